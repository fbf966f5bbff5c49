/*
 * Defines the GL function pointers, all null at first, and lists them in one table of name, slot
 * address and required flag. The slots have to be filled before the two checks at the end mean
 * anything, and the version check also needs a current context.
 */
#include <cstdio>

#include "engine/core/log.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_loader.h"

// Each name expands to its qualified pointer; the parentheses keep the type apart from it.
#pragma GCC diagnostic ignored "-Wparentheses"
#define QEL_GL_DEFINE(type, name) type(name) = nullptr;
QEL_GL_DIRECT_FUNCS(QEL_GL_DEFINE)
QEL_GL_CORE_FUNCS(QEL_GL_DEFINE)
QEL_GL_DEBUG_FUNCS(QEL_GL_DEFINE)
#undef QEL_GL_DEFINE

namespace qelengine::_priv {
namespace {

#define QEL_GL_REQUIRED(type, name) {#name, reinterpret_cast<void (**)()>(&(name)), true},
// A missing debug function doesn't fail requiredEntryPointsPresent.
#define QEL_GL_OPTIONAL(type, name) {#name, reinterpret_cast<void (**)()>(&(name)), false},
const glEntryPoint kEntryPoints[] = {QEL_GL_DIRECT_FUNCS(QEL_GL_REQUIRED) QEL_GL_CORE_FUNCS(
    QEL_GL_REQUIRED) QEL_GL_DEBUG_FUNCS(QEL_GL_OPTIONAL)};
#undef QEL_GL_REQUIRED
#undef QEL_GL_OPTIONAL

}  // namespace

int32_t numGLEntryPoints() { return sizeof(kEntryPoints) / sizeof(kEntryPoints[0]); }
const glEntryPoint* glEntryPoints() { return kEntryPoints; }

int checkGLVersion() {
  if (glGetIntegerv == nullptr) return 0;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Folds the version into one number: 3.2 gives 32 and fails, 4.0 gives 40 and passes. If the
  // queries fail, both stay 0 and the version is refused.
  if (major * 10 + minor < 33) {
    std::fprintf(stderr, "Error: OpenGL version 3.3 not supported.\n");
    std::fprintf(stderr, "       Your version is %d.%d.\n", major, minor);
    std::fprintf(stderr, "       Try updating your graphics driver.\n");
    return 0;
  }
  return 1;
}

bool requiredEntryPointsPresent() {
  bool present = true;
  // Goes on after a miss so that the log names each absent function.
  for (const glEntryPoint& entry : kEntryPoints) {
    if (entry.required && *entry.slot == nullptr) {
      Log::Warn("OpenGL entry point %s is missing\n", entry.name);
      present = false;
    }
  }
  return present;
}

}  // namespace qelengine::_priv
