// The parameters of the graphics module and of its display, and what a display or render target
// is once it exists.
#pragma once

#include <cstdint>

#include "engine/core/string/string.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/texture_setup.h"

class QOpenGLContext;

namespace qelengine {

class DisplayInfo {
 public:
  DisplayInfo() = default;
  // A render target's size and formats; not windowed.
  static DisplayInfo FromTexture(const TextureAttrs& attrs);

  int32_t WindowWidth = 0;
  int32_t WindowHeight = 0;
  int32_t WindowPosX = 0;
  int32_t WindowPosY = 0;
  // Viewports are sized from these.
  int32_t FramebufferWidth = 0;
  int32_t FramebufferHeight = 0;
  double DevicePixelRatio = 1.0;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::DEPTHSTENCIL;
  int32_t SampleCount = 1;
  bool Windowed = true;
  int32_t SwapInterval = 1;
  String WindowTitle;
};

class GfxSetup {
 public:
  GfxSetup();
  static GfxSetup Window(int32_t width, int32_t height, const String& title);
  static GfxSetup Fullscreen(int32_t width, int32_t height, const String& title);
  static GfxSetup WindowMSAA4(int32_t width, int32_t height, const String& title);
  static GfxSetup FullscreenMSAA4(int32_t width, int32_t height, const String& title);
  // The display manager makes its own context on an offscreen surface, sharing the objects of
  // `shareContext` when it is not null.
  static GfxSetup Offscreen(QOpenGLContext* shareContext = nullptr, int64_t nativeHandle = 0);

  DisplayInfo GetDisplayInfo() const;

  int32_t Width = 640;
  int32_t Height = 400;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::DEPTH;
  int32_t SampleCount = 1;
  bool Windowed = true;
  bool Offscreen_ = false;
  int32_t SwapInterval = 1;
  String Title;
  // Fields marked "carried along" are kept for callers; the engine reads none of them.
  bool ReservedFlag0 = true;  // carried along
  PassClearValues DefaultClearValues;
  int32_t ReservedInt = 0;  // carried along
  String HtmlElement;       // carried along
  int32_t ResourcePoolSize[GfxResourceType::NumResourceTypes];
  int32_t ResourceThrottling[GfxResourceType::NumResourceTypes];  // carried along
  // Reserved at the start, at most as many as the pools have slots; both grow on demand.
  int32_t ResourceLabelStackCapacity = 256;
  int32_t ResourceRegistryCapacity = 256;
  int32_t ReservedSizes[3] = {0x80000, 0x10000, 4096};  // carried along
  QOpenGLContext* ShareContext = nullptr;
  int64_t NativeHandle = 0;
  bool ReservedFlag1 = false;  // carried along
  // Offscreen mode: without a free offscreen surface, set-up fails with a warning instead of
  // stopping the process.
  bool TolerateNoSurface = false;
  bool ReservedFlag2 = false;  // carried along

  static constexpr int32_t DefaultPoolSize = 128;
};

}  // namespace qelengine
