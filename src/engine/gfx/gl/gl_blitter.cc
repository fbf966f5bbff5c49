/*
 * Copies a rectangle of colour between framebuffers and textures, with an optional turn, flip or
 * change of channel order. A plain copy between two framebuffers goes through glBlitFramebuffer;
 * otherwise blit draws one textured triangle over the destination, after copying a source that has
 * no texture into a cached one. setup must come first, as it makes the programs, sampler, vertex
 * array and framebuffer pool that blit uses, and discard releases them. All three need the GL
 * context current and run under a stateGuard, which puts saved GL state back on every return.
 * Vertex buffers and intermediate textures stay cached between blits.
 */
#include "engine/gfx/gl/gl_blitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/display/qt_display_mgr.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_types.h"

namespace qelengine::_priv {
namespace {

// One attribute carries both position (xy, in clip space) and texture coordinate (zw). The
// transform turns the position alone, so the image turns on the destination while the sampled
// region stays the same.
constexpr const char* kVertexSource =
    "#version 330 core\nin vec4 pos;\nout vec2 uv;\nuniform mat4 transform;\nvoid main() {\n"
    "    gl_Position = transform * vec4(pos.x, pos.y, 0.0, 1.0);\n    uv = pos.zw;\n}\n";

// The policy arrives as a float holding exactly 0, 1 or 2, so comparing with == is reliable. blit
// maps the ColorChannelPolicy codes to these numbers, and both fragment shaders must agree with
// it.
constexpr const char* kFragmentSource2D =
    "#version 330 core\nprecision mediump float;\nuniform sampler2D sampler;\nin vec2 uv;\n"
    "out vec4 fragColor;\nuniform float colorChannelPolicy;\nvoid main() {\n"
    "    fragColor = texture(sampler, uv);\n    if (colorChannelPolicy == 1.0f) {\n"
    "        fragColor = fragColor.bgra;\n    }\n    if (colorChannelPolicy == 2.0f) {\n"
    "        fragColor = fragColor.argb;\n    }\n}\n";

// A sampler2DRect reads by texel rather than by 0 to 1 coordinates, which is why blit leaves the
// coordinates undivided for rectangle textures.
constexpr const char* kFragmentSourceRect =
    "#version 330 core\nprecision mediump float;\nuniform sampler2DRect sampler;\nin vec2 uv;\n"
    "out vec4 fragColor;\nuniform float colorChannelPolicy;\nvoid main() {\n"
    "    fragColor = texture(sampler, uv);\n    if (colorChannelPolicy == 1.0f) {\n"
    "        fragColor = fragColor.bgra;\n    }\n    if (colorChannelPolicy == 2.0f) {\n"
    "        fragColor = fragColor.argb;\n    }\n}\n";

constexpr int32_t kProgram2D = 0;
// setup builds no program for this slot. A slot that holds 0 makes blit log a warning and copy
// nothing.
constexpr int32_t kProgramExternal = 1;
constexpr int32_t kProgramRect = 2;

const char* glErrorName(GLenum error) {
  switch (error) {
    case GL_NO_ERROR:
      return "GL_NO_ERROR";
    case 0x0500:
      return "GL_INVALID_ENUM";
    case 0x0501:
      return "GL_INVALID_VALUE";
    case 0x0502:
      return "GL_INVALID_OPERATION";
    case 0x0503:
      return "GL_STACK_OVERFLOW";
    case 0x0504:
      return "GL_STACK_UNDERFLOW";
    case 0x0505:
    case 0x0507:
      return "GL_OUT_OF_MEMORY";
    case 0x0506:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x8031:
      return "GL_TABLE_TOO_LARGE";
    default:
      return "Unknown error";
  }
}

// Saves on entry and restores on exit the GL state that blits disturb.
class stateGuard {
 public:
  // Besides saving, this sets the state that a blit relies on: tests, culling and blending off,
  // all colour channels writable, texture unit 0 active. Culling has to be off because the
  // triangle's corners run clockwise and a flip reverses them.
  stateGuard() {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    scissor = glIsEnabled(GL_SCISSOR_TEST);
    stencil = glIsEnabled(GL_STENCIL_TEST);
    cull = glIsEnabled(GL_CULL_FACE);
    blend = glIsEnabled(GL_BLEND);
    depth = glIsEnabled(GL_DEPTH_TEST);
    // The caller's active unit is read before the switch to unit 0. The sampler and texture
    // queries that follow answer for the active unit, so they save what unit 0 holds.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D);
    // Attribute 0 belongs to whichever vertex array is bound.
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &attrib0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // A blit copies colour: the depth test that the last pipeline left would hide its quad behind
    // nearer geometry of a destination with a depth buffer, and write the quad's depth there.
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  ~stateGuard() {
    // Comes before attribute 0 is restored, since that flag lives in the bound vertex array; the
    // other order would change the blitter's own array instead of the caller's.
    glBindVertexArray(vertexArray);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    // The constructor switched these five off and no blit switches them on, so only those that
    // were on need a call.
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    if (cull) glEnable(GL_CULL_FACE);
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
    // Binds both the read and the draw target to the framebuffer that was bound for drawing on
    // entry.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (attrib0)
      glEnableVertexAttribArray(0);
    else
      glDisableVertexAttribArray(0);
    // The saved texture belongs to unit 0, so that unit is made active for the rebinding, and the
    // caller's own unit comes back last.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture2D);
    glBindSampler(0, sampler);
    glActiveTexture(activeTexture);
  }
  stateGuard(const stateGuard&) = delete;
  stateGuard& operator=(const stateGuard&) = delete;

 private:
  GLint vertexArray = 0, framebuffer = 0, arrayBuffer = 0, program = 0;
  GLint viewport[4] = {};
  GLboolean colorMask[4] = {};
  GLboolean scissor = 0, stencil = 0, cull = 0, blend = 0, depth = 0;
  GLint activeTexture = GL_TEXTURE0, sampler = 0, texture2D = 0, attrib0 = 0;
};

}  // namespace

std::string OpenGLBlitter::BlitArgs::Attachment::toString() const {
  return "{color:" + std::to_string(colorTexture) + ",fbo:" + std::to_string(fbo) +
         ",texType:" + std::to_string(colorTextureType) + ",region:{" + std::to_string(x0) + "," +
         std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1) +
         "},level:" + std::to_string(int(level)) + ",sampleCount:" + std::to_string(sampleCount) +
         "}";
}

std::string OpenGLBlitter::BlitArgs::toString() const {
  return "{source:" + source.toString() + ",destination:" + destination.toString() +
         ",filter:" + std::to_string(filter) + "}";
}

// Links the shared vertex shader with the given fragment shader and returns the program, which the
// caller owns. The program is left in use, so callers hold a stateGuard.
uint32_t OpenGLBlitter::buildProgram(const char* fragmentSource) {
  const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
  glShaderSource(vs, 1, &kVertexSource, nullptr);
  glCompileShader(vs);
  const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(fs, 1, &fragmentSource, nullptr);
  glCompileShader(fs);
  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // glUniform calls act on the program in use, so this precedes them. Sampler value 0 means
  // texture unit 0, where blit binds its source.
  glUseProgram(prog);
  glUniform1i(glGetUniformLocation(prog, "sampler"), 0);
  glUniform1f(glGetUniformLocation(prog, "colorChannelPolicy"), 0.0f);
  // An attached shader is only marked for deletion and goes when the program does, so discard has
  // just the programs to delete.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return prog;
}

// Keeps a copy of the pointers, as bindToFrameBuffer needs the display manager later. The filters
// set here are starting values that each drawn blit replaces; clamping keeps linear filtering from
// wrapping round at the surface's edges.
void OpenGLBlitter::setup(const gfxPointers& ptrs) {
  pointers = ptrs;
  stateGuard guard;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glGenVertexArrays(1, &vertexArray);
  // glGenVertexArrays only reserves a name; the first bind creates the object.
  glBindVertexArray(vertexArray);
  glBindVertexArray(0);
  programs[kProgram2D] = buildProgram(kFragmentSource2D);
  programs[kProgramRect] = buildProgram(kFragmentSourceRect);
  glGenFramebuffers(NumFramebuffers, framebuffers);
}

// Sets the GL names back to 0 after deletion, so a second call deletes nothing and setup may run
// again. The counters of created buffers and textures keep their values.
void OpenGLBlitter::discard() {
  stateGuard guard;
  if (sampler) glDeleteSamplers(1, &sampler);
  glDeleteFramebuffers(NumFramebuffers, framebuffers);
  for (uint32_t& prog : programs) {
    if (prog) glDeleteProgram(prog);
    prog = 0;
  }
  for (bufferEntry& entry : bufferCache) {
    if (entry.buffer) glDeleteBuffers(1, &entry.buffer);
    entry.buffer = 0;
    entry.length = 0;
    entry.stamp = 0;
  }
  for (textureEntry& entry : textureCache) {
    if (entry.texture) glDeleteTextures(1, &entry.texture);
    entry = textureEntry();
  }
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  vertexArray = 0;
  sampler = 0;
  for (uint32_t& fb : framebuffers) fb = 0;
  useCounter = 0;
}

// Takes its arguments by value because it rewrites them on the way: a source without a texture is
// replaced by an intermediate one, and pool framebuffers are noted in the attachments. Clearing
// the in-use flags gives every call the whole framebuffer pool.
void OpenGLBlitter::blit(BlitArgs args) {
  for (bool& inUse : framebufferInUse) inUse = false;
  stateGuard guard;
  glBindVertexArray(vertexArray);

  BlitArgs::Attachment& src = args.source;
  BlitArgs::Attachment& dst = args.destination;
  // glBlitFramebuffer can neither scale nor move multisampled pixels, nor turn or reorder
  // channels. A 4-sample copy to 4 samples is therefore fast only with equal regions, and one from
  // 4 samples to 1 takes the path below, where the intermediate copy resolves it. Framebuffer 0 is
  // the default one and qualifies; NoFramebuffer does not.
  const bool sameRegion =
      src.x0 == dst.x0 && src.y0 == dst.y0 && src.x1 == dst.x1 && src.y1 == dst.y1;
  if (src.fbo != NoFramebuffer && dst.fbo != NoFramebuffer &&
      (sameRegion || src.sampleCount <= 1) && src.sampleCount == dst.sampleCount &&
      args.transMode == BlitTransMode::None &&
      args.colorChannelPolicy == ColorChannelPolicy::Keep) {
    if (fastBlit(args)) return;
    Log::Warn("fast blit failed, fallback to normal blit, blit args: %s\n",
              args.toString().c_str());
    for (bool& inUse : framebufferInUse) inUse = false;
  }

  // Drawing needs a texture to sample, so the whole source surface is first copied into one of the
  // same size. Equal regions on both sides let that copy resolve multisampling as well.
  if (src.colorTexture == 0) {
    BlitArgs transient = args;
    transient.source.x0 = transient.source.y0 = 0;
    transient.source.x1 = src.width;
    transient.source.y1 = src.height;
    BlitArgs::Attachment& to = transient.destination;
    to.colorTexture = getTexture(src.width, src.height);
    to.fbo = NoFramebuffer;
    to.colorTextureType = GL_TEXTURE_2D;
    to.x0 = to.y0 = 0;
    to.x1 = src.width;
    to.y1 = src.height;
    to.level = 0;
    to.sampleCount = 1;
    to.width = src.width;
    to.height = src.height;
    if (!fastBlit(transient)) {
      Log::Warn("error, transient blit failed, blit args: %s\n", transient.toString().c_str());
      return;
    }
    // The source now names the intermediate texture. Its region and size stay as they were,
    // because the copy put each pixel at the same place.
    src.colorTexture = to.colorTexture;
    src.fbo = NoFramebuffer;
    src.colorTextureType = GL_TEXTURE_2D;
    src.sampleCount = 1;
  }

  int32_t index = -1;
  if (src.colorTextureType == GL_TEXTURE_2D) index = kProgram2D;
  if (src.colorTextureType == GL_TEXTURE_EXTERNAL_OES) index = kProgramExternal;
  if (src.colorTextureType == GL_TEXTURE_RECTANGLE) index = kProgramRect;
  if (index < 0 || programs[index] == 0) {
    Log::Warn("Blit program for texture type: %d not created. Blit fail.\n",
              static_cast<int>(src.colorTextureType));
    return;
  }

  float s0 = float(src.x0), t0 = float(src.y0), s1 = float(src.x1), t1 = float(src.y1);
  if (src.colorTextureType != GL_TEXTURE_RECTANGLE) {
    // Divided by the surface's size, so that a sub-region reads its own texels.
    const float w = float(src.width), h = float(src.height);
    // With a surface 400 wide, x from 100 to 300 becomes 0.25 to 0.75.
    s0 /= w;
    s1 /= w;
    t0 /= h;
    t1 /= h;
  }
  // The corners are a caller's: their distance may lie past the int range, and GL keeps the
  // viewport within its largest size in any case.
  const auto span = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(
        std::min<int64_t>(std::abs(int64_t{b} - a), std::numeric_limits<int32_t>::max()));
  };
  // A viewport needs its lower corner and a size that is not negative. A destination from x 200 to
  // 100 becomes x 100, width 100, and swapping s0 and s1 below mirrors the image instead. A source
  // reversed as well cancels this out.
  const int32_t vx = std::min(dst.x0, dst.x1), vy = std::min(dst.y0, dst.y1);
  const int32_t vw = span(dst.x0, dst.x1), vh = span(dst.y0, dst.y1);
  if (dst.x1 < dst.x0) std::swap(s0, s1);
  if (dst.y1 < dst.y0) std::swap(t0, t1);

  // Three corners of position and texture coordinate. The triangle reaches to 3, twice the width
  // of clip space, so it covers the viewport and is clipped to it. Its far coordinates are
  // extrapolated to match: with s0 = 0.25 and s1 = 0.75 the far corner gets 1.25, and halfway, at
  // the viewport's edge, the value is 0.75.
  const float vertices[12] = {-1.0f, -1.0f,       s0,   t0,    -1.0f,       3.0f,
                              s0,    2 * t1 - t0, 3.0f, -1.0f, 2 * s1 - s0, t0};
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, args.filter);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, args.filter);
  // A bound sampler object overrides the texture's own filter and wrap settings, so the source
  // texture's parameters are left untouched.
  glBindSampler(0, sampler);
  glBindTexture(src.colorTextureType, src.colorTexture);
  bindToFrameBuffer(dst, GL_FRAMEBUFFER);
  // getBuffer leaves a cached buffer unbound, hence the explicit bind. glVertexAttribPointer
  // records the buffer bound at that moment, so the bind must precede it and the pointer is set
  // anew for every draw.
  glBindBuffer(GL_ARRAY_BUFFER, getBuffer(vertices, sizeof vertices));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  const GLuint prog = programs[index];
  glUseProgram(prog);

  // Each transform maps the clip-space square onto itself, so the triangle still covers the
  // viewport. Positive angles turn counter-clockwise with y up. Width and height are not exchanged
  // here: to keep its proportions, a 400x200 source turned by 90 degrees needs a 200x400
  // destination.
  glm::mat4 transform(1.0f);
  switch (args.transMode) {
    case BlitTransMode::Rotate90:
      transform = glm::rotate(transform, glm::half_pi<float>(), glm::vec3(0, 0, 1));
      break;
    case BlitTransMode::Rotate180:
      transform = glm::rotate(transform, glm::pi<float>(), glm::vec3(0, 0, 1));
      break;
    case BlitTransMode::Rotate270:
      transform = glm::rotate(transform, 3 * glm::half_pi<float>(), glm::vec3(0, 0, 1));
      break;
    case BlitTransMode::FlipHorizontal:
      transform = glm::rotate(transform, glm::pi<float>(), glm::vec3(0, 1, 0));
      break;
    case BlitTransMode::FlipVertical:
      transform = glm::rotate(transform, glm::pi<float>(), glm::vec3(1, 0, 0));
      break;
    default:
      break;
  }
  glUniformMatrix4fv(glGetUniformLocation(prog, "transform"), 1, GL_FALSE,
                     glm::value_ptr(transform));
  const float policy = args.colorChannelPolicy == ColorChannelPolicy::SwapRB         ? 1.0f
                       : args.colorChannelPolicy == ColorChannelPolicy::RotateToARGB ? 2.0f
                                                                                     : 0.0f;
  glUniform1f(glGetUniformLocation(prog, "colorChannelPolicy"), policy);
  glViewport(vx, vy, vw, vh);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Binds both sides and copies colour with glBlitFramebuffer; true means that GL reported no error.
// The bindings stay changed, and an attachment without a framebuffer gets one from the pool.
bool OpenGLBlitter::fastBlit(BlitArgs& args) {
  bindToFrameBuffer(args.source, GL_READ_FRAMEBUFFER);
  bindToFrameBuffer(args.destination, GL_DRAW_FRAMEBUFFER);
  const BlitArgs::Attachment& s = args.source;
  const BlitArgs::Attachment& d = args.destination;
  glBlitFramebuffer(s.x0, s.y0, s.x1, s.y1, d.x0, d.y0, d.x1, d.y1, GL_COLOR_BUFFER_BIT,
                    args.filter);
  bool clean = true;
  int32_t index = 0;
  // Reads until the queue is empty, as GL can hold several errors. One left over from an earlier
  // GL call also turns the answer to false.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
    Log::Warn("%s met error(index=%d): %s\n", "fastBlit", index++, glErrorName(error));
    clean = false;
  }
  return clean;
}

// Binds the attachment's framebuffer to the target. A bare texture is attached to a pool
// framebuffer, whose name is written back so that a later bind of the same attachment reuses it.
void OpenGLBlitter::bindToFrameBuffer(BlitArgs::Attachment& attachment, uint32_t target) {
  // Under Qt the default framebuffer may have a GL name other than 0, so the display manager does
  // the binding.
  if (attachment.fbo == 0) {
    pointers.displayManager->glBindDefaultFramebuffer(target);
    return;
  }
  if (attachment.fbo != NoFramebuffer) {
    glBindFramebuffer(target, attachment.fbo);
    return;
  }
  QEL_ASSERT(attachment.colorTextureType == GL_TEXTURE_2D);
  const GLuint fbo = getFBO();
  glBindFramebuffer(target, fbo);
  if (attachment.sampleCount > 1)
    QEL_ERROR(
        "msaa texture only supports gles3 with EXT_multisampled_render_to_texture extension\n");
  glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, attachment.colorTexture, 0);
  const GLenum status = glCheckFramebufferStatus(target);
  // Only a warning: an attempt to use the incomplete framebuffer raises a GL error, which fastBlit
  // then reports as failure.
  if (status != GL_FRAMEBUFFER_COMPLETE)
    Log::Warn("glBlitter: framebuffer completeness check failed with '%s'\n",
              glTypes::framebufferStatusName(status));
  attachment.fbo = fbo;
}

// Hands out the first free pool framebuffer; blit alone frees them, all at once. Copying from a
// surface without a texture to a bare texture takes two, one for the intermediate texture and one
// for the destination.
uint32_t OpenGLBlitter::getFBO() {
  bool found = false;
  int32_t i = 0;
  for (; i < NumFramebuffers; ++i) {
    if (!framebufferInUse[i]) {
      found = true;
      break;
    }
  }
  QEL_ASSERT(found);
  framebufferInUse[i] = true;
  return framebuffers[i];
}

// Finds a buffer by its content, so repeated blits with the same coordinates upload nothing. The
// cache owns the result; it may be deleted by a later call, so callers must not keep the name.
uint32_t OpenGLBlitter::getBuffer(const void* data, int32_t length) {
  ++useCounter;
  for (bufferEntry& entry : bufferCache) {
    if (entry.buffer && entry.length == length && std::memcmp(entry.mem, data, length) == 0) {
      entry.stamp = useCounter;
      return entry.buffer;
    }
  }
  bufferEntry* victim = nullptr;
  for (bufferEntry& entry : bufferCache)
    if (entry.buffer == 0) {
      victim = &entry;
      break;
    }
  // With no empty entry left, the one used longest ago gives way: of the stamps 7, 3 and 9, the
  // entry with 3 is replaced.
  if (victim == nullptr) {
    victim = &bufferCache[0];
    for (bufferEntry& entry : bufferCache)
      if (entry.stamp < victim->stamp) victim = &entry;
  }
  // The entry keeps a copy of the bytes for later comparison, so the data has to fit in it.
  QEL_ASSERT(length <= MaxBufferBytes);
  if (victim->buffer) glDeleteBuffers(1, &victim->buffer);
  glGenBuffers(1, &victim->buffer);
  ++buffersCreated;
  glBindBuffer(GL_ARRAY_BUFFER, victim->buffer);
  glBufferData(GL_ARRAY_BUFFER, length, data, GL_STATIC_DRAW);
  std::memcpy(victim->mem, data, length);
  victim->length = length;
  victim->stamp = useCounter;
  return victim->buffer;
}

// Returns an RGBA8 texture of exactly this size, so a source with more bits per channel loses
// precision on the way through it. A cached texture still holds its former pixels; blit overwrites
// the whole surface before sampling.
uint32_t OpenGLBlitter::getTexture(int32_t width, int32_t height) {
  ++useCounter;
  for (textureEntry& entry : textureCache) {
    if (entry.texture && entry.width == width && entry.height == height) {
      entry.stamp = useCounter;
      return entry.texture;
    }
  }
  textureEntry* victim = nullptr;
  for (textureEntry& entry : textureCache)
    if (entry.texture == 0) {
      victim = &entry;
      break;
    }
  if (victim == nullptr) {
    victim = &textureCache[0];
    for (textureEntry& entry : textureCache)
      if (entry.stamp < victim->stamp) victim = &entry;
  }
  if (victim->texture) glDeleteTextures(1, &victim->texture);
  glGenTextures(1, &victim->texture);
  ++texturesCreated;
  glBindTexture(GL_TEXTURE_2D, victim->texture);
  // The texture has one level, and GL's default minification filter expects mipmaps; without this
  // it would count as incomplete when used without a sampler object.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  victim->width = width;
  victim->height = height;
  victim->stamp = useCounter;
  return victim->texture;
}

}  // namespace qelengine::_priv
