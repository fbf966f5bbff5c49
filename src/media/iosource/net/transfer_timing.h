#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace tvq {

// Where the time of one transfer went, for the log.
class TransferTiming {
 public:
  // Notes whether a cache on the way had the file.
  void NoteHeaderLine(std::string_view line);
  // With the times up to now, in seconds.
  std::string Describe(CURL* handle) const;

 private:
  int xcache_ = -1;  // 1 for a hit, 0 for a miss.
};

}  // namespace tvq
