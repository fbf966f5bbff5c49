/*
 * Builds a log line from libcurl's timers and from what the header lines said about a cache.
 * `Describe` reports the cache state noted so far, so the lines have to be fed in before it is
 * called.
 */
#include "media/iosource/net/transfer_timing.h"

#include <locale>
#include <sstream>

#include "base/name_table.h"
#include "base/strings.h"

namespace tvq {

void TransferTiming::NoteHeaderLine(std::string_view line) {
  const std::string lower = chisel::ToLower(line);
  // Header names ignore case, hence the lower-casing. Other lines leave the value alone, so after
  // redirects the last reply that names a hit or miss counts.
  if (lower.find("x-cache: hit") != std::string::npos) xcache_ = 1;
  if (lower.find("x-cache: miss") != std::string::npos) xcache_ = 0;
}

std::string TransferTiming::Describe(CURL* handle) const {
  constexpr chisel::Named<CURLINFO> kTimes[] = {
      {CURLINFO_TOTAL_TIME, "total"},
      {CURLINFO_STARTTRANSFER_TIME, "client recv first byte"},
      {CURLINFO_PRETRANSFER_TIME, "file transfer about to begin"},
      {CURLINFO_APPCONNECT_TIME, "ssl handshake completed"},
      {CURLINFO_CONNECT_TIME, "remote socket connected"},
      {CURLINFO_NAMELOOKUP_TIME, "name look time cost"},
      {CURLINFO_REDIRECT_TIME, "redirect"},
  };
  std::ostringstream text;
  // Keeps the decimal point whatever the global locale is.
  text.imbue(std::locale::classic());
  text << "curl this: " << handle;
  for (const auto& [info, name] : kTimes) {
    // Stays -1 in the log if libcurl cannot give the time.
    double seconds = -1.0;
    curl_easy_getinfo(handle, info, &seconds);
    text << " " << name << ": " << seconds;
  }
  long redirects = -1;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  text << " redirect count: " << redirects << " xcache: " << xcache_;
  return text.str();
}

}  // namespace tvq
