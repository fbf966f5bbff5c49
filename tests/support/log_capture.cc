/*
 * Points the shared log sink at a file in a temporary folder, and at /dev/null when the capture
 * ends.
 */
#include "support/log_capture.h"

#include <stdexcept>

#include "base/log.h"

namespace support {

LogCapture::LogCapture() {
  if (!tvq::LogSink::Instance().Open(path(), /*append=*/true)) {
    throw std::runtime_error("cannot capture the log");
  }
}

LogCapture::~LogCapture() { tvq::LogSink::Instance().Open("/dev/null", /*append=*/true); }

}  // namespace support
