// Loading the GL entry points from the current Qt OpenGL context. Free of GL and Qt headers.
#pragma once

#include <cstdint>

namespace qelengine::_priv {

struct glEntryPoint {
  const char* name;
  void (**slot)();
  // Part of the GL 3.3 core profile (or of GL 1.1), which the back end calls without asking.
  bool required;
};

int32_t numGLEntryPoints();
const glEntryPoint* glEntryPoints();

// Fills every entry point from the current context, once per process (later calls only check);
// a call while no context is current asks GL nothing and answers 0, and a later one fills.
// Returns 1 when the context is GL 3.3 or newer and every required entry point is present; an
// older context writes three lines to standard error.
int loadEntryPoints();

// The checks of loadEntryPoints on the pointers as they stand.
int checkGLVersion();
bool requiredEntryPointsPresent();

}  // namespace qelengine::_priv
