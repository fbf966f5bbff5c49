// What the current GL context can do: probed once per process right after the first context is
// current, logged, and never reset, so a later graphics set-up in the process reuses it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gfx/gfx_types.h"

namespace qelengine::_priv {

class glCaps {
 public:
  enum Flavour : int32_t { GL_3_3_CORE = 0, GLES2 = 1, GLES3 = 2, InvalidFlavour = 3 };

  // Only the first call in the process that finds a current context has an effect; one before
  // the entry points are loaded, or without a context, does nothing.
  static void Setup(Flavour flavour);
  static void Discard() {}
  static bool IsValid() { return state.valid; }
  static Flavour GetFlavour() { return state.flavour; }

  static bool HasFeature(GfxFeature::Code feature);
  // False for a code that names no pixel format, None among them.
  static bool HasTextureFormat(PixelFormat::Code format);

  static int32_t MaxTextureSize() { return state.maxTextureSize; }
  static int32_t MaxCubeMapTextureSize() { return state.maxCubeMapTextureSize; }
  static int32_t MaxViewportWidth() { return state.maxViewportWidth; }
  static int32_t MaxViewportHeight() { return state.maxViewportHeight; }
  static int32_t MaxVertexAttribs() { return state.maxVertexAttribs; }
  static int32_t MaxVertexUniformComponents() { return state.maxVertexUniformComponents; }
  static int32_t MaxCombinedTextureImageUnits() { return state.maxCombinedTextureImageUnits; }
  static int32_t MaxVertexTextureImageUnits() { return state.maxVertexTextureImageUnits; }
  static int32_t MaxFragmentUniformComponents() { return state.maxFragmentUniformComponents; }
  static bool HasMultisampledRenderToTexture() { return state.multisampledRenderToTexture; }

  // Severity 0 high, 1 medium, 2 low, anything else all; only where the extension probe found
  // debug output. Enabling registers the callback, with messages delivered in step with the calls
  // that raise them, and switches GL's debug output on; disabling switches the output off, also on
  // a context made with the debug flag. Where the context lacks the output switch (debug output
  // without KHR_debug), only a debug context delivers. The desktop 3.3 flavour probes no
  // extensions, so there these do nothing; the display manager's debug logger is the way to GL's
  // messages there.
  static void EnableDebugOutput(int32_t level);
  static void DisableDebugOutput();
  static bool IsDebugOutputEnabled() { return state.debugCallbackSet; }

  // GL's divisor and repeat-count draws, called only where repeated draws are supported.
  static void VertexAttribDivisor(uint32_t index, uint32_t divisor);
  static void DrawArraysRepeated(uint32_t mode, int32_t first, int32_t count, int32_t repeats);
  static void DrawElementsRepeated(uint32_t mode, int32_t count, uint32_t type, const void* indices,
                                   int32_t repeats);

  static std::string RendererName();

  static void printString(uint32_t glName, const char* name, bool splitWords);
  static void printInt(uint32_t glName, const char* name, int32_t dim);

 private:
  struct record {
    bool valid = false;
    bool debugCallbackSet = false;
    Flavour flavour = InvalidFlavour;
    int32_t maxTextureSize = 0;
    int32_t maxCubeMapTextureSize = 0;
    int32_t maxViewportWidth = 0;
    int32_t maxViewportHeight = 0;
    int32_t maxVertexAttribs = 0;
    int32_t maxVertexUniformComponents = 0;
    int32_t maxCombinedTextureImageUnits = 0;
    int32_t maxVertexTextureImageUnits = 0;
    int32_t maxFragmentUniformComponents = 0;
    // Indexed by GfxFeature code; the constant answers are not kept here.
    bool features[GfxFeature::NumFeatures] = {};
    bool debugOutput = false;
    // GL_DEBUG_OUTPUT can be switched (KHR_debug).
    bool debugOutputSwitch = false;
    bool multisampledRenderToTexture = false;
  };

  static void setupFeatures(Flavour flavour);
  static void setupLimits(Flavour flavour);
  static void printInfo(Flavour flavour);

  static record state;
};

}  // namespace qelengine::_priv
