#include "metadata/source/http_source.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "base/strings.h"

namespace extra_info {
namespace {

constexpr int kFailed = -1;
constexpr long kSizeTimeoutSeconds = 7;
constexpr long kPartialContent = 206;
// A read has no limit as a whole, so that a slow server is waited for; a silent one is not.
constexpr std::chrono::seconds kLongestSilence{30};

using Request = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Body {
  std::span<char> unfilled;
  bool too_long = false;
};

// Gives up at the first surplus byte: a server that ignores the range would send the whole video.
size_t Receive(char* data, size_t /*always 1*/, size_t count, void* state) {
  auto& body = *static_cast<Body*>(state);
  if (count > body.unfilled.size()) {
    body.too_long = true;
    return 0;
  }
  std::copy_n(data, count, body.unfilled.data());
  body.unfilled = body.unfilled.subspan(count);
  return count;
}

// Ends a transfer once it has received nothing for kLongestSilence. libcurl's low-speed limit
// would not do: it judges an average over the last seconds, and so also ends a server that sends
// a byte every few seconds.
struct SilenceWatch {
  using Clock = std::chrono::steady_clock;

  curl_off_t received = 0;
  Clock::time_point last_byte = Clock::now();
  bool expired = false;
};

// libcurl calls it at least once a second, whether or not bytes arrive.
int WatchSilence(void* state, curl_off_t /*expected*/, curl_off_t received, curl_off_t /*to_send*/,
                 curl_off_t /*sent*/) {
  auto& watch = *static_cast<SilenceWatch*>(state);
  const auto now = SilenceWatch::Clock::now();
  if (received != watch.received) {
    watch.received = received;
    watch.last_byte = now;
  }
  watch.expired = now - watch.last_byte >= kLongestSilence;
  return watch.expired ? 1 : 0;
}

Request NewRequest(const std::string& url) {
  Request request(curl_easy_init(), curl_easy_cleanup);
  if (request) {
    curl_easy_setopt(request.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(request.get(), CURLOPT_NOSIGNAL, 1L);
  }
  return request;
}

// Returns 0 for a 2xx reply.
int ReadStatus(CURL* request, long* status) {
  if (const CURLcode error = curl_easy_getinfo(request, CURLINFO_RESPONSE_CODE, status)) {
    return error;
  }
  if (*status == 0) return kFailed;
  return *status / 100 == 2 ? 0 : static_cast<int>(*status);
}

bool BodyStartsAt(CURL* request, long status, int64_t pos) {
  if (status != kPartialContent) return pos == 0;
  curl_header* range = nullptr;
  return curl_easy_header(request, "Content-Range", 0, CURLH_HEADER, -1, &range) == CURLHE_OK &&
         chisel::StartsWithIgnoreCase(range->value, "bytes " + std::to_string(pos) + "-");
}

}  // namespace

HttpSource::HttpSource(std::string url, int64_t network_id)
    : url_(std::move(url)), network_id_(network_id) {}

int HttpSource::GetSize(int64_t* size) {
  const Request request = NewRequest(url_);
  if (!request) return CURLE_FAILED_INIT;
  curl_easy_setopt(request.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(request.get(), CURLOPT_TIMEOUT, kSizeTimeoutSeconds);
  if (const CURLcode error = curl_easy_perform(request.get())) return error;

  long status = 0;
  if (const int error = ReadStatus(request.get(), &status)) return error;
  curl_off_t length = -1;
  curl_easy_getinfo(request.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return kFailed;
  *size = length;
  return 0;
}

int HttpSource::Read(void* dst, int len, int64_t pos) {
  if (len < 0 || pos < 0 || pos > std::numeric_limits<int64_t>::max() - len) return kFailed;
  if (len == 0) return 0;  // HTTP has no empty range.

  const std::string range =
      "Range: bytes=" + std::to_string(pos) + "-" + std::to_string(pos + len - 1);
  const HeaderList headers(curl_slist_append(nullptr, range.c_str()), curl_slist_free_all);
  const Request request = NewRequest(url_);
  if (!request || !headers) return CURLE_FAILED_INIT;
  Body body{.unfilled = {static_cast<char*>(dst), static_cast<size_t>(len)}};
  curl_easy_setopt(request.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &body);
  SilenceWatch watch;
  curl_easy_setopt(request.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFOFUNCTION, WatchSilence);
  curl_easy_setopt(request.get(), CURLOPT_XFERINFODATA, &watch);
  const CURLcode result = curl_easy_perform(request.get());
  if (watch.expired) return CURLE_OPERATION_TIMEDOUT;
  // The status of a long error page says more than our having broken it off.
  if (result != CURLE_OK && !body.too_long) return result;

  long status = 0;
  if (const int error = ReadStatus(request.get(), &status)) return error;
  const bool exact = !body.too_long && body.unfilled.empty();
  return exact && BodyStartsAt(request.get(), status, pos) ? 0 : kFailed;
}

int HttpSource::Write(const void* /*src*/, int /*len*/, int64_t /*pos*/) { return kFailed; }

int HttpSource::Truncate(int64_t /*size*/) { return kFailed; }

}  // namespace extra_info
