#include "base/url.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "base/path.h"
#include "base/strings.h"

namespace chisel {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr size_t npos = std::string_view::npos;

using Halves = std::pair<std::string_view, std::string_view>;

// The text before and after position `at`; with npos, the whole text and nothing.
Halves SplitAround(std::string_view text, size_t at) {
  return {text.substr(0, at), at == npos ? std::string_view() : text.substr(at + 1)};
}

Halves SplitAtFirst(std::string_view text, char c) { return SplitAround(text, text.find(c)); }

// The authority, and the rest from its slash on.
Halves SplitAuthority(std::string_view after_scheme) {
  const size_t slash = std::min(after_scheme.find('/'), after_scheme.size());
  return {after_scheme.substr(0, slash), after_scheme.substr(slash)};
}

// The colons of a bracketed IPv6 address belong to the host.
size_t FindPortColon(std::string_view server) {
  return server.find(':', server.starts_with('[') ? server.find(']') : 0);
}

bool IsHttpScheme(std::string_view lower_case) {
  return lower_case == "http" || lower_case == "https";
}

}  // namespace

Url::Url(std::string text) : text_(std::move(text)) {
  const bool is_backslash_path = text_.find(":\\") != npos || text_.starts_with("\\\\");
  const size_t scheme_end = text_.find(kSchemeEnd);
  if (is_backslash_path || scheme_end == npos) {
    path_ = text_;
    if (is_backslash_path) separator_ = '\\';
    return;
  }

  const std::string_view view = text_;
  scheme_ = ToLower(view.substr(0, scheme_end));
  const auto [authority, rest] = SplitAuthority(view.substr(scheme_end + kSchemeEnd.size()));
  std::tie(path_, query_) = SplitAtFirst(rest, '?');

  // To a client, an '@' behind a '?' or '#' ends no user part: it must not name the cache's server.
  const size_t at = authority.rfind('@', authority.find_first_of("?#"));
  const std::string_view server = authority.substr(at + 1);
  if (server.ends_with(':')) return;
  const auto [host, port] = SplitAround(server, FindPortColon(server));
  host_ = host;
  uint16_t number;
  if (std::from_chars(port.data(), port.data() + port.size(), number).ec == std::errc()) {
    port_ = number;
  }
}

std::string Url::WithoutQuery() const {
  if (!IsHttpScheme(scheme_)) return text_;
  // Without a host the key would be shared by every server.
  if (host_.empty()) return text_.substr(0, text_.find('?'));
  const std::string port = port_ == kNoPort ? "" : ":" + std::to_string(port_);
  return scheme_ + std::string(kSchemeEnd) + host_ + port + path_;
}

bool IsHttpsLocation(std::string_view location) { return StartsWithIgnoreCase(location, "https:"); }

std::string Url::FileName() const { return BaseName(path_); }

std::string Url::FileNameWithoutExtension() const {
  const std::string name = FileName();
  return name.substr(0, name.rfind('.'));
}

std::string Url::Extension() const {
  const std::string name = FileName();
  return std::string(SplitAround(name, name.rfind('.')).second);
}

UrlParts::UrlParts(std::string text) : url(std::move(text)) {
  const std::string_view view = url;
  const size_t colon = view.find(':');
  if (colon == npos) return;
  scheme = view.substr(0, colon);
  if (!view.substr(colon).starts_with(kSchemeEnd) || !IsHttpScheme(ToLower(scheme))) return;

  const auto [authority, rest] = SplitAuthority(view.substr(colon + kSchemeEnd.size()));
  target = rest.empty() ? "/" : rest;
  const auto [resource, after_hash] = SplitAtFirst(target, '#');
  fragment = after_hash;
  std::tie(path, query) = SplitAtFirst(resource, '?');

  const size_t at = authority.find('@');
  if (at != npos) user = authority.substr(0, at);
  const std::string_view server = authority.substr(at + 1);
  const auto [host_text, port_text] = SplitAround(server, FindPortColon(server));
  host = host_text;
  bool port_fits = true;
  if (port_text.empty()) {
    port = ToLower(scheme) == "http" ? kHttpPort : kHttpsPort;
  } else {
    const int number = std::stoi(std::string(port_text));
    port = static_cast<uint16_t>(number);
    // Its low bits would name another server.
    port_fits = number >= 0 && number <= std::numeric_limits<uint16_t>::max();
  }
  valid = !host.empty() && port_fits;
}

std::string MaskUrlCredentials(std::string_view location) {
  std::string masked(location);
  // A location may hold several URLs, as an inline playlist does.
  for (size_t start = 0; (start = masked.find(kSchemeEnd, start)) != npos;) {
    start += kSchemeEnd.size();
    const size_t at = SplitAuthority(std::string_view(masked).substr(start)).first.rfind('@');
    if (at != npos) masked.replace(start, at, "***");
  }
  return masked;
}

}  // namespace chisel
