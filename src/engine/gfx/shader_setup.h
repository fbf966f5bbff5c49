// A shader program: per-language sources or byte code, the vertex input it expects, its uniform
// blocks and its texture bindings. The OpenGL 3.3 back end uses language slot 1.
#pragma once

#include <cstdint>

#include "engine/core/resource/id.h"
#include "engine/core/string/string.h"
#include "engine/core/string/string_atom.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/vertex_layout.h"

namespace qelengine {

class ShaderSetup {
 public:
  struct ByteCode {
    const void* Ptr = nullptr;
    int32_t Size = 0;
  };
  struct UniformBlockEntry {
    // The uniform array that the GL program is asked for.
    StringAtom Name;
    // The block's variable name in generated shader text.
    StringAtom BlockVarName;
    uint32_t LayoutHash = 0;
    int32_t ByteSize = 0;
    ShaderStage::Code BindStage = ShaderStage::InvalidShaderStage;
    int32_t BindSlot = -1;  // 0-3
  };
  struct TextureEntry {
    StringAtom Name;
    qelengine::TextureType::Code Type = qelengine::TextureType::InvalidTextureType;
    ShaderStage::Code BindStage = ShaderStage::InvalidShaderStage;
    int32_t BindSlot = -1;  // 0-7 in the vertex stage, 0-15 in the fragment stage
  };

  ShaderSetup() = default;
  explicit ShaderSetup(const qelengine::Locator& loc) : Locator(loc) {}

  void SetSources(int32_t slot, const String& vertexSource, const String& fragmentSource);
  // Null entry names leave the names empty.
  void SetByteCode(int32_t slot, const void* vertexCode, int32_t vertexSize,
                   const void* fragmentCode, int32_t fragmentSize, const char* vertexFunc = nullptr,
                   const char* fragmentFunc = nullptr);
  void SetInputLayout(const VertexLayout& layout) { InputLayout_ = layout; }
  // At most eight blocks and 24 textures; more fail a check.
  void AddUniformBlock(const StringAtom& name, const StringAtom& varName, uint32_t layoutHash,
                       int32_t byteSize, ShaderStage::Code bindStage, int32_t bindSlot);
  void AddTexture(const StringAtom& name, qelengine::TextureType::Code type,
                  ShaderStage::Code bindStage, int32_t bindSlot);

  // Readers of a language slot outside 0-4, or of a block or texture past the table, answer an
  // empty entry: no source, no name, no code.
  const String& VertexSource(int32_t slot) const {
    return langSlot(slot) ? VertexSources[slot] : emptyString();
  }
  const String& FragmentSource(int32_t slot) const {
    return langSlot(slot) ? FragmentSources[slot] : emptyString();
  }
  const StringAtom& VertexFunc(int32_t slot) const {
    return langSlot(slot) ? VertexFuncs[slot] : emptyAtom();
  }
  const StringAtom& FragmentFunc(int32_t slot) const {
    return langSlot(slot) ? FragmentFuncs[slot] : emptyAtom();
  }
  void VertexByteCode(int32_t slot, const void*& outPtr, int32_t& outSize) const;
  void FragmentByteCode(int32_t slot, const void*& outPtr, int32_t& outSize) const;
  const VertexLayout& InputLayout() const { return InputLayout_; }

  int32_t NumUniformBlocks() const { return NumUniformBlocks_; }
  const StringAtom& UniformBlockName(int32_t i) const { return block(i).Name; }
  const StringAtom& UniformBlockVarName(int32_t i) const { return block(i).BlockVarName; }
  uint32_t UniformBlockLayoutHash(int32_t i) const { return block(i).LayoutHash; }
  int32_t UniformBlockByteSize(int32_t i) const { return block(i).ByteSize; }
  ShaderStage::Code UniformBlockBindStage(int32_t i) const { return block(i).BindStage; }
  int32_t UniformBlockBindSlot(int32_t i) const { return block(i).BindSlot; }
  // The first block or texture at that stage and slot, or -1.
  int32_t FindUniformBlockIndex(ShaderStage::Code bindStage, int32_t bindSlot) const;

  int32_t NumTextures() const { return NumTextures_; }
  const StringAtom& TextureName(int32_t i) const { return texture(i).Name; }
  qelengine::TextureType::Code TextureType(int32_t i) const { return texture(i).Type; }
  ShaderStage::Code TextureBindStage(int32_t i) const { return texture(i).BindStage; }
  int32_t TextureBindSlot(int32_t i) const { return texture(i).BindSlot; }
  int32_t FindTextureIndex(ShaderStage::Code bindStage, int32_t bindSlot) const;
  // Names compare as atoms.
  int32_t FindTexture(ShaderStage::Code bindStage, const StringAtom& name) const;

  qelengine::Locator Locator;
  String VertexSources[GfxConfig::MaxNumShaderLangs];
  String FragmentSources[GfxConfig::MaxNumShaderLangs];
  StringAtom VertexFuncs[GfxConfig::MaxNumShaderLangs];
  StringAtom FragmentFuncs[GfxConfig::MaxNumShaderLangs];
  ByteCode VertexByteCode_[GfxConfig::MaxNumShaderLangs];
  ByteCode FragmentByteCode_[GfxConfig::MaxNumShaderLangs];
  VertexLayout InputLayout_;
  int32_t NumUniformBlocks_ = 0;
  UniformBlockEntry UniformBlocks[GfxConfig::MaxNumUniformBlocks];
  int32_t NumTextures_ = 0;
  TextureEntry Textures[GfxConfig::MaxNumShaderTextures];

 private:
  static bool langSlot(int32_t slot) { return slot >= 0 && slot < GfxConfig::MaxNumShaderLangs; }
  static const String& emptyString();
  static const StringAtom& emptyAtom();
  const UniformBlockEntry& block(int32_t i) const;
  const TextureEntry& texture(int32_t i) const;
};

}  // namespace qelengine
