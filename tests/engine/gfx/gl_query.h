// Contexts and GL functions of Qt's own for the GL suites, kept apart from the engine's GL header,
// whose function names are macros.
#pragma once

#include <memory>

namespace qelengine::testing_gl {

// A GL function of the current context as Qt resolves it, for read-backs the engine never makes;
// null when there is none.
void (*GLFunction(const char* name))();

// Loads the entry points from a context of its own, which is gone again when this returns.
bool LoadEntryPointsOnAPassingContext();

// A context of Qt's default format, which has an extension string, made with the debug flag or
// without it; current on a surface of its own while this lives.
class DefaultFormatContext {
 public:
  explicit DefaultFormatContext(bool debug);
  ~DefaultFormatContext();
  bool IsCurrent() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qelengine::testing_gl
