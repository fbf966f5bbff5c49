// What a render pass draws into and what it does to its attachments when it begins.
#pragma once

#include <cstdint>
#include <initializer_list>

#include <glm/vec4.hpp>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"

namespace qelengine {

// Flags: bit i clears colour attachment i, bit 4+i keeps its contents, bit 8 clears depth and
// stencil, bit 9 keeps them. An attachment with neither bit starts undefined.
class PassClearValues {
 public:
  static constexpr uint16_t ClearColorBits = 0x00F;
  static constexpr uint16_t LoadColorBits = 0x0F0;
  static constexpr uint16_t ClearDepthStencilBit = 0x100;
  static constexpr uint16_t LoadDepthStencilBit = 0x200;

  PassClearValues();
  static PassClearValues Clear(const glm::vec4& color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                               float depth = 1.0f, uint8_t stencil = 0);
  // At most four colours, into attachments 0, 1, ... in order.
  static PassClearValues Clear(std::initializer_list<glm::vec4> colors, float depth = 1.0f,
                               uint8_t stencil = 0);
  static PassClearValues Load();
  static PassClearValues DontCare();

  PassClearValues& ClearColor(int32_t index, const glm::vec4& color);
  PassClearValues& ClearDepthStencil(float depth, uint8_t stencil);
  PassClearValues& DontCareColor(int32_t index);
  PassClearValues& DontCareDepthStencil();
  PassClearValues& LoadColor(int32_t index);
  PassClearValues& LoadDepthStencil();

  glm::vec4 Colors[GfxConfig::MaxNumColorAttachments];
  float Depth = 1.0f;
  uint8_t Stencil = 0;
  uint16_t Flags = ClearColorBits | ClearDepthStencilBit;
};

class PassSetup {
 public:
  struct Attachment {
    Id Texture;
    uint16_t MipLevel = 0;
    // Cube face, array layer or 3D slice.
    uint16_t Slice = 0;
  };

  PassSetup() = default;
  static PassSetup From(Id colorTexture, Id depthStencilTexture = Id::InvalidId());
  // At most four colour textures, in attachment order.
  static PassSetup From(std::initializer_list<Id> colorTextures,
                        Id depthStencilTexture = Id::InvalidId());

  qelengine::Locator Locator;
  Attachment ColorAttachments[GfxConfig::MaxNumColorAttachments];
  Id DepthStencilTexture;
  // Carried along; nothing reads it.
  int32_t Reserved = 1;
  PassClearValues DefaultClearValues;
};

}  // namespace qelengine
