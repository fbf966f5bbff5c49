/*
 * Asks the current GL context what it can do, once, and keeps the answers in one static record.
 * Setup fills it in order: features first, then limits, then a log dump that reads the features
 * just found. Later queries, repeated draws and the debug switches are gated by the record's flags
 * instead of probing again. Until a Setup call finds a context, the flags are false and the limits
 * zero, so the gated calls do nothing.
 */
#include "engine/gfx/gl/gl_caps.h"

#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/gl/gl.h"

namespace qelengine::_priv {

glCaps::record glCaps::state;

namespace {

// glGetString returns null on an error, which would be undefined behaviour in a std::string
// constructor. An empty string instead makes every extension search below come out false.
std::string glString(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Plain substring search, so the names are given without their vendor prefix: "_instanced_arrays"
// is found in both GL_EXT_instanced_arrays and GL_ANGLE_instanced_arrays. One hit is enough, and
// an empty list gives false.
bool hasAny(const std::string& extensions, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (extensions.find(name) != std::string::npos) return true;
  return false;
}

const char* debugTypeName(GLenum type) {
  switch (type) {
    case GL_DEBUG_TYPE_ERROR_ARB:
      return "ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR_ARB:
      return "DEPRECATED_BEHAVIOR";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR_ARB:
      return "UNDEFINED_BEHAVIOR";
    case GL_DEBUG_TYPE_PORTABILITY_ARB:
      return "PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE_ARB:
      return "PERFORMANCE";
    case GL_DEBUG_TYPE_OTHER_ARB:
      return "OTHER";
    default:
      return "<unknown>";
  }
}

const char* debugSeverityName(GLenum severity) {
  switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH_ARB:
      return "HIGH";
    case GL_DEBUG_SEVERITY_MEDIUM_ARB:
      return "MEDIUM";
    case GL_DEBUG_SEVERITY_LOW_ARB:
      return "LOW";
    default:
      return "<unknown>";
  }
}

// GL calls this through a C function pointer, so the signature and the APIENTRY calling convention
// must match what glDebugMessageCallbackARB expects. The length can be ignored because GL
// terminates the message with a null character.
void APIENTRY debugCallback(GLenum /*source*/, GLenum type, GLuint id, GLenum severity,
                            GLsizei /*length*/, const GLchar* message, const void* /*user*/) {
  Log::Warn("##### OpenGL Debug Message:\ntype: %s, id: %d, severity: %s\nmsg: %s\n",
            debugTypeName(type), static_cast<int>(id), debugSeverityName(severity), message);
}

}  // namespace

void glCaps::Setup(Flavour flavour) {
  static std::mutex mutex;
  static bool probed = false;
  // The lock covers the whole probe, so a second thread calling at the same time waits and then
  // finds it done.
  std::lock_guard lock(mutex);
  if (probed) return;
  // Before the entry points are loaded, or while no context is current, there is nothing to ask:
  // the probe waits for a call that has a context.
  if (glGetIntegerv == nullptr || glGetString == nullptr || glGetString(GL_VERSION) == nullptr)
    return;
  // Set only after the context check above, so a call that came too early does not use up the
  // single probe.
  probed = true;
  state = record();
  state.valid = true;
  state.flavour = flavour;
  setupFeatures(flavour);
  setupLimits(flavour);
  printInfo(flavour);
}

// Flags not set here keep the false they got from the fresh record. On desktop that leaves PVRTC,
// ATC, ETC2 and debug output off, since that branch reads no extensions.
void glCaps::setupFeatures(Flavour flavour) {
  bool* f = state.features;
  if (flavour == GL_3_3_CORE) {
    // A core-profile context has no single extension string; GL 3.3 guarantees these.
    for (GfxFeature::Code code :
         {GfxFeature::TextureCompressionDXT, GfxFeature::TextureFloat, GfxFeature::RepeatedDraws,
          GfxFeature::MSAARenderTargets, GfxFeature::Reserved10, GfxFeature::MultipleRenderTargets,
          GfxFeature::Texture3D, GfxFeature::TextureArray, GfxFeature::TextureFormatBGRA8})
      f[code] = true;
  } else {
    const std::string ext = glString(GL_EXTENSIONS);
    f[GfxFeature::TextureCompressionDXT] = hasAny(
        ext,
        {"_texture_compression_s3tc", "_compressed_texture_s3tc", "_texture_compression_dxt1"});
    f[GfxFeature::TextureCompressionPVRTC] =
        hasAny(ext, {"_texture_compression_pvrtc", "_compressed_texture_pvrtc"});
    f[GfxFeature::TextureCompressionATC] =
        hasAny(ext, {"_compressed_ATC_texture", "_compressed_texture_atc"});
    f[GfxFeature::TextureFloat] = hasAny(ext, {"_texture_float"});
    f[GfxFeature::TextureHalfFloat] =
        flavour == GLES2 ? hasAny(ext, {"_texture_half_float"}) : hasAny(ext, {"_texture_float"});
    f[GfxFeature::RepeatedDraws] = hasAny(ext, {"_instanced_arrays"});
    f[GfxFeature::TextureFormatBGRA8] = hasAny(ext, {"_texture_format_BGRA8888"});
    state.debugOutput = hasAny(ext, {"_debug_output"});
    // The switch needs both names in the list: KHR_debug is what makes GL_DEBUG_OUTPUT a legal
    // argument to glEnable and glDisable.
    state.debugOutputSwitch = state.debugOutput && hasAny(ext, {"_KHR_debug"});
    // Runs after the extension tests because it overrides them. ES 3 has instanced draws in its
    // core, so a driver that doesn't list "_instanced_arrays" gets false above and true here.
    // BGRA8 is not in this list and keeps its probed answer.
    if (flavour == GLES3) {
      for (GfxFeature::Code code :
           {GfxFeature::TextureCompressionETC2, GfxFeature::TextureFloat, GfxFeature::RepeatedDraws,
            GfxFeature::MSAARenderTargets, GfxFeature::Reserved10,
            GfxFeature::MultipleRenderTargets, GfxFeature::Texture3D, GfxFeature::TextureArray})
        f[code] = true;
      const std::string fresh = glString(GL_EXTENSIONS);
      f[GfxFeature::YUVTarget] = hasAny(fresh, {"EXT_YUV_target"});
      f[GfxFeature::TextureExternalImage] = hasAny(fresh, {"OES_EGL_image_external"});
      state.multisampledRenderToTexture = hasAny(fresh, {"_multisampled_render_to_texture"});
    }
  }
  Log::Info("has gl_multisampled_render_to_texture feature ? %s\n",
            state.multisampledRenderToTexture ? "yes" : "no");
}

void glCaps::setupLimits(Flavour flavour) {
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &state.maxTextureSize);
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &state.maxCubeMapTextureSize);
  // GL_MAX_VIEWPORT_DIMS writes two integers, width then height, so it needs an array and can't go
  // straight into one field.
  GLint dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  state.maxViewportWidth = dims[0];
  state.maxViewportHeight = dims[1];
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &state.maxVertexAttribs);
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &state.maxCombinedTextureImageUnits);
  glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &state.maxVertexTextureImageUnits);
  // ES 2 has no component-count queries, only vector counts under other names. Asking would raise
  // GL_INVALID_ENUM, so both fields stay 0 there.
  if (flavour != GLES2) {
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &state.maxVertexUniformComponents);
    glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, &state.maxFragmentUniformComponents);
  }
}

void glCaps::printInfo(Flavour flavour) {
  printString(GL_VERSION, "GL_VERSION", false);
  printString(GL_VENDOR, "GL_VENDOR", false);
  printString(GL_RENDERER, "GL_RENDERER", false);
  printString(GL_SHADING_LANGUAGE_VERSION, "GL_SHADING_LANGUAGE_VERSION", false);
  printInt(GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE", 1);
  printInt(GL_MAX_CUBE_MAP_TEXTURE_SIZE, "GL_MAX_CUBE_MAP_TEXTURE_SIZE", 1);
  printInt(GL_MAX_VIEWPORT_DIMS, "GL_MAX_VIEWPORT_DIMS", 2);
  printInt(GL_MAX_VERTEX_ATTRIBS, "GL_MAX_VERTEX_ATTRIBS", 1);
  printInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, "GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS", 1);
  printInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, "GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS", 1);
  if (flavour != GLES2) {
    printInt(GL_MAX_VERTEX_UNIFORM_COMPONENTS, "GL_MAX_VERTEX_UNIFORM_COMPONENTS", 1);
    printInt(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, "GL_MAX_FRAGMENT_UNIFORM_COMPONENTS", 1);
  }
  // This and the 3D size are asked only where the feature was found, so setupFeatures must already
  // have run.
  if (state.features[GfxFeature::MultipleRenderTargets])
    printInt(GL_MAX_COLOR_ATTACHMENTS, "GL_MAX_COLOR_ATTACHMENTS", 1);
  if (state.features[GfxFeature::Texture3D])
    printInt(GL_MAX_3D_TEXTURE_SIZE, "GL_MAX_3D_TEXTURE_SIZE", 1);
  // A core profile rejects GL_EXTENSIONS in glGetString, which would leave an error pending and
  // log a warning.
  if (flavour != GL_3_3_CORE) printString(GL_EXTENSIONS, "GL_EXTENSIONS", true);
}

bool glCaps::HasFeature(GfxFeature::Code feature) {
  switch (feature) {
    case GfxFeature::AlwaysSupported7:
    case GfxFeature::AlwaysSupported14:
      return true;
    case GfxFeature::NeverSupported8:
      return false;
    default:
      // The range test comes before the index, so a negative code or one at NumFeatures or above
      // gives false instead of reading outside the array.
      return feature >= 0 && feature < GfxFeature::NumFeatures && state.features[feature];
  }
}

bool glCaps::HasTextureFormat(PixelFormat::Code format) {
  // No format (the colour of a depth-only target) and codes past the table name nothing to hold.
  if (!PixelFormat::IsValid(format)) return false;
  // Compressed families and BGRA8 depend on a probed flag; a valid format that matches none of
  // these tests is reported as supported without consulting the record.
  if (PixelFormat::IsDXT(format)) return state.features[GfxFeature::TextureCompressionDXT];
  if (PixelFormat::IsPVRTC(format)) return state.features[GfxFeature::TextureCompressionPVRTC];
  if (PixelFormat::IsETC2(format)) return state.features[GfxFeature::TextureCompressionETC2];
  if (format == PixelFormat::BGRA8) return state.features[GfxFeature::TextureFormatBGRA8];
  return true;
}

void glCaps::EnableDebugOutput(int32_t level) {
  if (!state.debugOutput) return;
  GLenum severity;
  switch (level) {
    case 0:
      severity = GL_DEBUG_SEVERITY_HIGH_ARB;
      break;
    case 1:
      severity = GL_DEBUG_SEVERITY_MEDIUM_ARB;
      break;
    case 2:
      severity = GL_DEBUG_SEVERITY_LOW_ARB;
      break;
    default:
      severity = GL_DONT_CARE;
      break;
  }
  glDebugMessageControlARB(GL_DONT_CARE, GL_DONT_CARE, severity, 0, nullptr, GL_TRUE);
  if (!state.debugCallbackSet) {
    // Synchronous delivery runs the callback inside the GL call that raised the message, so a
    // breakpoint there shows the offending caller on the stack.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
    glDebugMessageCallbackARB(debugCallback, nullptr);
    state.debugCallbackSet = true;
  }
  // A context made without the debug flag starts with the output off, and the callback alone
  // would hear nothing.
  if (state.debugOutputSwitch) glEnable(GL_DEBUG_OUTPUT);
}

void glCaps::DisableDebugOutput() {
  if (!state.debugOutput) return;
  // Without the output itself off, a debug context goes on delivering, only no longer in step.
  if (state.debugOutputSwitch) glDisable(GL_DEBUG_OUTPUT);
  glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
  // The callback itself stays registered in GL. Clearing the flag makes the next EnableDebugOutput
  // turn synchronous delivery on again and register once more.
  state.debugCallbackSet = false;
}

void glCaps::VertexAttribDivisor(uint32_t index, uint32_t divisor) {
  if (state.features[GfxFeature::RepeatedDraws]) glVertexAttribDivisor(index, divisor);
}

void glCaps::DrawArraysRepeated(uint32_t mode, int32_t first, int32_t count, int32_t repeats) {
  // Without the feature nothing is drawn at all; there is no fallback loop, so callers need to
  // check HasFeature first.
  if (state.features[GfxFeature::RepeatedDraws]) glDrawArraysInstanced(mode, first, count, repeats);
}

void glCaps::DrawElementsRepeated(uint32_t mode, int32_t count, uint32_t type, const void* indices,
                                  int32_t repeats) {
  if (state.features[GfxFeature::RepeatedDraws])
    glDrawElementsInstanced(mode, count, type, indices, repeats);
}

std::string glCaps::RendererName() { return glString(GL_RENDERER); }

void glCaps::printString(uint32_t glName, const char* name, bool splitWords) {
  QEL_ASSERT(name);
  const GLubyte* answer = glGetString(glName);
  if (answer == nullptr) {
    Log::Warn("::glGetString() returned nullptr!\n");
    return;
  }
  std::string text = reinterpret_cast<const char*>(answer);
  if (splitWords) {
    // The leading space becomes a newline too, so "A B" turns into "\nA\nB" and each extension
    // sits on its own line below the name.
    text.insert(text.begin(), ' ');
    for (char& c : text)
      if (c == ' ') c = '\n';
  }
  Log::Info("%s: %s\n", name, text.c_str());
}

void glCaps::printInt(uint32_t glName, const char* name, int32_t dim) {
  QEL_ASSERT(name);
  QEL_ASSERT((dim >= 0) && (dim < 4));
  if (dim == 0) return;
  GLint values[3] = {0, 0, 0};
  // GL writes as many values as the parameter has, whatever dim says, so glName must not name one
  // with more than three.
  glGetIntegerv(glName, values);
  if (dim == 1) Log::Info("%s: %d\n", name, values[0]);
  if (dim == 2) Log::Info("%s: %d %d\n", name, values[0], values[1]);
  if (dim == 3) Log::Info("%s: %d %d %d\n", name, values[0], values[1], values[2]);
}

}  // namespace qelengine::_priv
