/*
 * Turns the options a caller gives for a URL into ones that FFmpeg acts on, editing the dictionary
 * in place just before an open. The URL's scheme decides whether a network id is logged and
 * whether the RTMP time-outs are resolved. The certificate path is process-wide state behind a
 * mutex and is read on each preparation, so a new path counts for later opens and leaves earlier
 * ones as they were.
 */
#include "media/ffmpeg/network_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

namespace tvq {
namespace {

// Lies below -1, so an absent option matches neither branch of `LogNetworkId` and gives just its
// first line.
constexpr long long kUnsetNetworkId = std::numeric_limits<int32_t>::min();
constexpr long long kNoGlobalNetworkId = -1;

std::mutex trust_mutex;
std::string trusted_certificate_file;

bool SchemeStartsWith(std::string_view url, std::string_view prefix) {
  return url.starts_with(prefix) && url.find("://") != std::string_view::npos;
}

bool UsesTcp(std::string_view url) {
  constexpr std::array kFamilies = {"tcp", "tls", "http", "rtmp", "rtsp"};
  return std::ranges::any_of(kFamilies,
                             [&](const char* family) { return SchemeStartsWith(url, family); });
}

long long ToInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

void LogNetworkId(long long id) {
  av_log(nullptr, AV_LOG_INFO, "global network id: %lld, local %lld\n", kNoGlobalNetworkId, id);
  if (id == kNoGlobalNetworkId) {
    av_log(nullptr, AV_LOG_INFO, "User explicit disable global network id in current session");
  } else if (id >= 0) {
    av_log(nullptr, AV_LOG_INFO, "local network id %lld, override global id\n", id);
    av_log(nullptr, AV_LOG_ERROR, "bind socket to network: %lld success\n", id);
  }
}

// To RTMP, "timeout" means waiting for an incoming connection.
void ResolveRtmpTimeout(Dictionary& options) {
  for (const char* key : {"timeout", "rtmp_tcp_timeout"}) {
    const auto timeout = options.Take(key);
    // The later key wins: 5000000 under "timeout" and 3000000 under "rtmp_tcp_timeout" give an
    // `rw_timeout` of 3000000. Zero, a negative number or text without leading digits, which
    // parses as 0, changes nothing.
    if (timeout && ToInteger(*timeout) > 0) options.Set("rw_timeout", *timeout);
  }
}

}  // namespace

void SetTrustedCertificateFile(std::string path) {
  const std::lock_guard lock(trust_mutex);
  trusted_certificate_file = std::move(path);
}

std::string TrustedCertificateFile() {
  // The copy is made under the lock, so the caller's string stays whole while another thread sets
  // a new path.
  const std::lock_guard lock(trust_mutex);
  return trusted_certificate_file;
}

void PrepareNetworkOptions(std::string_view url, Dictionary& options) {
  // Whatever the scheme: redirects and playlists can lead from anywhere to TLS.
  options.Set("tls_verify", "1");
  if (const std::string file = TrustedCertificateFile(); !file.empty())
    options.Set("ca_file", file);

  // Taken before the scheme is tested, so that the key is dealt with for local files too.
  const auto network_id = options.Take("network_id");
  if (UsesTcp(url)) LogNetworkId(network_id ? ToInteger(*network_id) : kUnsetNetworkId);

  if (SchemeStartsWith(url, "rtmp")) ResolveRtmpTimeout(options);
  if (const auto timeout = options.Take("stimeout")) options.Set("timeout", *timeout);
}

}  // namespace tvq
