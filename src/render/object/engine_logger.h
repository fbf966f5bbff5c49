// Carries the engine's log into the program log, with the program's severities.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/core/log.h"

namespace qelrender {

class EngineLogger : public qelengine::Logger {
 public:
  // Engine levels 1 error, 2 warning, 3 info, 4 debug; anything else is written as info.
  void VPrint(int32_t level, const char* format, va_list args) override;
  // "ASSERT <condition> fail: <message>. [<file>#<line> <function>]" at error severity.
  void AssertMsg(const char* condition, const char* message, const char* file, int32_t line,
                 const char* function) override;
};

// Registers one EngineLogger with the engine's log, once per process; later calls do nothing.
void RegisterEngineLogger();

}  // namespace qelrender
