/*
 * Hands the engine's log calls to the program log, one entry for each call: printed messages with
 * their level mapped to a program severity, failed assertions at error severity.
 */
#include "render/object/engine_logger.h"

#include <mutex>
#include <string>

#include "base/log.h"
#include "base/string_printf.h"

namespace qelrender {
namespace {

int ProgramSeverity(int32_t level) {
  switch (level) {
    case 1:
      return tvq::ERROR;
    case 2:
      return tvq::WARNING;
    case 3:
      return tvq::INFO;
    case 4:
      return tvq::VERBOSE;
    default:
      return tvq::INFO;
  }
}

}  // namespace

void EngineLogger::VPrint(int32_t level, const char* format, va_list args) {
  std::string text;
  // The text is formatted in full before the log entry is opened, so a message of several
  // arguments stays one entry.
  StringAppendPrintfV(&text, format, args);
  ::tvq::LogMessage(__FILE__, "qelrender::EngineLogger::VPrint", __LINE__, ProgramSeverity(level))
      << text;
}

void EngineLogger::AssertMsg(const char* condition, const char* message, const char* file,
                             int32_t line, const char* function) {
  ::tvq::LogMessage(__FILE__, "qelrender::EngineLogger::AssertMsg", __LINE__, tvq::ERROR)
      << "ASSERT " << (condition ? condition : "null") << " fail: " << (message ? message : "")
      << ". [" << (file ? file : "null") << "#" << line << " " << (function ? function : "null")
      << "]";
}

void RegisterEngineLogger() {
  // One flag serves the whole process: a thread that calls while the first registration is still
  // running waits until it has ended.
  static std::once_flag once;
  std::call_once(
      once, [] { qelengine::Log::AddLogger(qelengine::Ptr<qelengine::Logger>(new EngineLogger)); });
}

}  // namespace qelrender
