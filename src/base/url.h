#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chisel {

// Any media location (URL, drive path, UNC path or plain path) taken apart. Every text gives some
// split; for one that is no URL the path is the whole text.
class Url {
 public:
  static constexpr int kNoPort = -1;

  Url() = default;
  explicit Url(std::string text);

  const std::string& text() const { return text_; }
  // In lower case.
  const std::string& scheme() const { return scheme_; }
  // Without any "user:password@".
  const std::string& host() const { return host_; }
  // kNoPort unless the text gives a number from 0 to 65535.
  int port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  char separator() const { return separator_; }

  // The key under which the caches file a source: an HTTP(S) URL without its query and user, so
  // that signed links to one file share a cache. Any other location is its own key.
  std::string WithoutQuery() const;

  std::string FileName() const;
  std::string FileNameWithoutExtension() const;
  // Without the dot.
  std::string Extension() const;

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  int port_ = kNoPort;
  std::string path_;
  std::string query_;
  char separator_ = '/';
};

// An HTTP(S) URL taken apart for one request.
struct UrlParts {
  // Throws std::invalid_argument for a port that is no number and std::out_of_range for one that
  // exceeds an int. Every other unusable text, a port above 65535 among them, clears `valid`.
  explicit UrlParts(std::string text);

  std::string host;
  uint16_t port = 0;   // The scheme's default if the URL gives none.
  std::string scheme;  // As written.
  std::string user;    // May be "name:password".
  std::string path;
  std::string query;
  std::string fragment;
  std::string target;  // Path, query and fragment as written; at least "/".
  std::string url;
  bool valid = false;
};

// Whether the location's scheme is https ("https:", in any letter case), which only a network
// source reads. A local name that merely begins with those letters, as "https_clip.mp4", is no URL.
bool IsHttpsLocation(std::string_view location);

// The location with any "user:password@" replaced by "***@". Use it for every logged location.
std::string MaskUrlCredentials(std::string_view location);

}  // namespace chisel
