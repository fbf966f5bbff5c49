// Engine checks. A failed check reports its condition through Log::AssertMsg and aborts; checks
// stay on in optimised builds, since the engine relies on them to stop on broken invariants.
#pragma once

namespace qelengine::_priv {

// Reports the failed condition (`message` may be null) and aborts.
[[noreturn]] void CheckFailed(const char* condition, const char* message, const char* file,
                              int line, const char* function);

// Logs `format` at error level and aborts.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qelengine::_priv

#define QEL_ASSERT(condition)                                                  \
  do {                                                                         \
    if (!(condition)) [[unlikely]]                                             \
      ::qelengine::_priv::CheckFailed(#condition, nullptr, __FILE__, __LINE__, \
                                      __PRETTY_FUNCTION__);                    \
  } while (false)

#define QEL_ASSERT_MSG(condition, message)                                     \
  do {                                                                         \
    if (!(condition)) [[unlikely]]                                             \
      ::qelengine::_priv::CheckFailed(#condition, message, __FILE__, __LINE__, \
                                      __PRETTY_FUNCTION__);                    \
  } while (false)

// Logs at error level and aborts; the format carries its own line feed.
#define QEL_ERROR(...) ::qelengine::_priv::FatalError(__VA_ARGS__)
