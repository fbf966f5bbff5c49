#pragma once

#include <string>

#include "support/files.h"

namespace support {

// Collects the log lines written while it lives, from every thread. One at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  std::string text() const { return ReadFile(path()); }
  bool Contains(std::string_view part) const { return text().find(part) != std::string::npos; }
  std::string path() const { return dir_ / "log"; }

 private:
  TempDir dir_;
};

}  // namespace support
