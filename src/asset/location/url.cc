/*
 * Splits a location once, on construction, and derives file name and extension from the stored
 * path on each call.
 */
#include "asset/location/url.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "base/url.h"

namespace qelrender {

Url::Url(const std::string& location) : text(location) {
  const chisel::Url parsed(location);
  scheme = parsed.scheme();
  host = parsed.host();
  // A port of 40000 becomes 32767 here instead of wrapping to a negative number.
  port =
      static_cast<int16_t>(std::clamp<int>(parsed.port(), 0, std::numeric_limits<int16_t>::max()));
  path = parsed.path();
  query = parsed.query();
  separator = parsed.separator();
}

std::string Url::GetFileName() const {
  std::vector<std::string> pieces;
  // For "a/b/" the last piece is "b", not an empty name.
  SplitString(path, separator, pieces);
  return pieces.empty() ? std::string() : pieces.back();
}

std::string Url::GetFileNameWithoutExtension() const {
  const std::string name = GetFileName();
  // Without a dot, rfind gives npos and substr keeps the whole name; "a.tar.gz" gives "a.tar".
  return name.substr(0, name.rfind('.'));
}

std::string Url::GetExtension() const {
  const std::string name = GetFileName();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

void SplitString(const std::string& text, char separator, std::vector<std::string>& pieces) {
  std::istringstream stream(text);
  for (std::string piece; std::getline(stream, piece, separator);) pieces.push_back(piece);
}

}  // namespace qelrender
