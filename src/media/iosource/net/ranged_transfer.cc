/*
 * Runs one libcurl easy handle on a multi handle that the caller drives. libcurl hands header
 * lines and body pieces to the static callbacks, which pass them to `OnHeaderLine` and `OnBody` of
 * the object given as their user data. The blank line after a final reply's headers leads to
 * `Judge`, and its verdict decides whether the transfer goes on. From then on `body_position_`
 * says where in the file the body stands, which lets `OnBody` cut off what lies before the offset.
 */
#include "media/iosource/net/ranged_transfer.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "media/ffmpeg/network_options.h"
#include "media/iosource/net/cloud_referer.h"

namespace tvq {
namespace {

constexpr char kUserAgent[] = "telvanor/cli";
constexpr int kPartialContent = 206;

// The status's first digit.
constexpr int kInformational = 1, kSuccessful = 2, kRedirection = 3;

// A header of the latest reply; empty when it has none.
std::string_view HeaderValue(CURL* handle, const char* name) {
  // Request -1 is the last of a redirect chain, and `CURLH_HEADER` leaves out trailers and the
  // headers of 1xx and CONNECT replies. The memory belongs to libcurl, so the view is for use at
  // once.
  curl_header* header = nullptr;
  const bool found = curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) == CURLHE_OK;
  return found ? header->value : "";
}

// The count that `text` begins with.
std::optional<int64_t> LeadingCount(std::string_view text) {
  // Parsing stops at the first character that is no digit, so "100-199/1000" gives 100. "*", an
  // empty text, a negative number and one too large for 64 bits give none.
  int64_t count = 0;
  const bool valid = std::from_chars(text.begin(), text.end(), count).ec == std::errc();
  return valid && count >= 0 ? std::optional(count) : std::nullopt;
}

struct ContentRange {
  std::optional<int64_t> first;
  std::optional<int64_t> total;
};

// "bytes first-last/total", where the total may be "*".
ContentRange ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  const size_t slash = text.find('/');
  if (!chisel::StartsWithIgnoreCase(text, kUnit) || slash == std::string_view::npos) return {};
  return {LeadingCount(text.substr(kUnit.size())), LeadingCount(text.substr(slash + 1))};
}

}  // namespace

CurlMultiPtr NewCurlMulti() {
  [[maybe_unused]] static const CURLcode set_up = curl_global_init(CURL_GLOBAL_ALL);
  CurlMultiPtr multi(curl_multi_init());
  CHECK(multi != nullptr);
  return multi;
}

RangedTransfer::RangedTransfer(Listener& listener, const std::string& url, int64_t offset,
                               int64_t known_size)
    : listener_(listener), offset_(offset), known_size_(known_size), handle_(curl_easy_init()) {
  CHECK(handle_ != nullptr);
  // libcurl copies string options, so the temporaries passed here and in `RequestRange` need not
  // outlive the call.
  Set(CURLOPT_URL, url.c_str());
  Set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which does not go together with several
  // threads.
  Set(CURLOPT_NOSIGNAL, 1L);
  Set(CURLOPT_HEADERFUNCTION, HeaderCallback);
  Set(CURLOPT_HEADERDATA, this);
  Set(CURLOPT_WRITEFUNCTION, WriteCallback);
  Set(CURLOPT_WRITEDATA, this);
  Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // A proxy's "200" is not the file's.
  Set(CURLOPT_SSL_VERIFYPEER, 1L);
  Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (const std::string file = TrustedCertificateFile(); !file.empty()) {
    Set(CURLOPT_CAINFO, file.c_str());
  }
  Set(CURLOPT_USERAGENT, kUserAgent);
  Set(CURLOPT_REFERER, CloudReferer().c_str());
}

RangedTransfer::~RangedTransfer() {
  // On a shared connection, libcurl 7.88 leaks what it holds back for a paused transfer.
  abandoned_ = true;
  // Unpausing can call `WriteCallback` at once with the held bytes. `abandoned_` must be set by
  // then, so that they are swallowed and do not reach a listener that may itself be half
  // destroyed.
  if (paused_) curl_easy_pause(handle(), CURLPAUSE_CONT);
  // Must come before the member `handle_` is cleaned up, which happens after this body. `multi_`
  // is null if the handle was not added.
  if (multi_) curl_multi_remove_handle(multi_, handle());
}

void RangedTransfer::RequestRange() { Set(CURLOPT_RANGE, (std::to_string(offset_) + "-").c_str()); }

void RangedTransfer::FollowRedirects() {
  constexpr long kMaxRedirects = 30;  // This libcurl would follow a loop for ever.
  Set(CURLOPT_FOLLOWLOCATION, 1L);
  Set(CURLOPT_MAXREDIRS, kMaxRedirects);
  follows_redirects_ = true;
}

CURLMcode RangedTransfer::Start(CURLM* multi) {
  const CURLMcode result = curl_multi_add_handle(multi, handle());
  if (result == CURLM_OK) multi_ = multi;
  return result;
}

void RangedTransfer::Pause() {
  paused_ = true;
  curl_easy_pause(handle(), CURLPAUSE_RECV);
}

bool RangedTransfer::Resume() {
  // Cleared before the call, since `OnData` may run inside it and pause again; clearing it
  // afterwards would wipe out that new pause.
  paused_ = false;
  return curl_easy_pause(handle(), CURLPAUSE_CONT) == CURLE_OK;
}

bool RangedTransfer::IsShort() const {
  // Unknown sizes are -1 and drop out of the maximum. With offset 500 and size 1000, a body that
  // ended at 800 is short; with no size known, one that reached 500 is not.
  return verdict_ != Verdict::kAccepted ||
         body_position_ < std::max({offset_, file_size_, known_size_});
}

size_t RangedTransfer::HeaderCallback(char* data, size_t size, size_t count, void* self) {
  const bool go_on = static_cast<RangedTransfer*>(self)->OnHeaderLine({data, size * count});
  // A return value other than the number of bytes given makes libcurl fail the transfer.
  return go_on ? size * count : CURL_WRITEFUNC_ERROR;
}

size_t RangedTransfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
  const bool go_on = static_cast<RangedTransfer*>(self)->OnBody({data, size * count});
  return go_on ? size * count : CURL_WRITEFUNC_ERROR;
}

bool RangedTransfer::OnHeaderLine(std::string_view line) {
  if (abandoned_) return true;
  listener_.OnReceived(line.size(), /*body=*/false);
  timing_.NoteHeaderLine(line);
  // After the verdict come only the trailers of a chunked body.
  if ((line != "\r\n" && line != "\n") || verdict_ != Verdict::kPending) return true;

  long status = 0;
  curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
  status_ = static_cast<int>(status);
  listener_.OnHeadersEnd(timing_.Describe(handle()));
  // The verdict stays pending, so the blank line of the next reply comes through here again.
  if (!IsFinalReply()) return true;
  verdict_ = Judge();
  listener_.OnVerdict();
  return verdict_ == Verdict::kAccepted;
}

bool RangedTransfer::IsFinalReply() const {
  if (status_ / 100 == kInformational) return false;
  // A 3xx without a Location leads nowhere, so it is final even when redirects are followed, and
  // ends as `kBadStatus`.
  return status_ / 100 != kRedirection || !follows_redirects_ ||
         HeaderValue(handle(), "Location").empty();
}

RangedTransfer::Verdict RangedTransfer::Judge() {
  if (status_ / 100 != kSuccessful) return Verdict::kBadStatus;
  if (status_ == kPartialContent) {
    const ContentRange range = ParseContentRange(HeaderValue(handle(), "Content-Range"));
    if (range.first != offset_) return Verdict::kWrongRange;
    body_position_ = offset_;
    file_size_ = range.total.value_or(kUnknownSize);
  } else {
    // The body is the whole file from byte 0, where `body_position_` already stands.
    range_ignored_ = offset_ > 0;
    // With a transfer coding, Content-Length does not give the body's length, so the size stays
    // unknown.
    if (HeaderValue(handle(), "Transfer-Encoding").empty()) {
      file_size_ = LeadingCount(HeaderValue(handle(), "Content-Length")).value_or(kUnknownSize);
    }
  }
  const bool changed = known_size_ >= 0 && file_size_ >= 0 && file_size_ != known_size_;
  return changed ? Verdict::kSizeChanged : Verdict::kAccepted;
}

bool RangedTransfer::OnBody(std::string_view bytes) {
  if (abandoned_) return true;
  listener_.OnReceived(bytes.size(), /*body=*/true);
  if (verdict_ != Verdict::kAccepted) return false;
  // With offset 1000 and the body at 600, a piece of 500 bytes loses its first 400 and passes on
  // 100. The position still advances by all 500, to 1100, after which nothing more is cut.
  const int64_t unwanted = std::clamp<int64_t>(offset_ - body_position_, 0, std::ssize(bytes));
  body_position_ += std::ssize(bytes);
  bytes.remove_prefix(unwanted);
  if (!bytes.empty()) listener_.OnData(bytes);
  return true;
}

}  // namespace tvq
