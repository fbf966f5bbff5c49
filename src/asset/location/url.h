#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelrender {

// The location of an asset, taken apart. Every text gives some split; for one that is no URL the
// path is the whole text.
struct Url {
  Url() = default;
  explicit Url(const std::string& location);

  std::string GetPath() const { return path; }
  std::string GetFileName() const;
  std::string GetFileNameWithoutExtension() const;
  // Without the dot.
  std::string GetExtension() const;

  std::string text;
  std::string scheme;  // In lower case.
  std::string host;
  int16_t port = 0;  // 0 if none is given; at most 32767, so connect by `text`.
  std::string path;
  std::string query;
  char separator = '/';  // A backslash for drive and UNC paths.
};

// Appends the pieces of `text`. A separator at the very end starts no further piece.
void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces);

}  // namespace qelrender
