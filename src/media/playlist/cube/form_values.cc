/*
 * Checks the version and parses resize rates for both the JSON and the binary reader, so that the
 * two forms accept the same values.
 */
#include "media/playlist/cube/form_values.h"

#include <stdexcept>

#include "base/log.h"
#include "base/scoped_locale.h"
#include "media/playlist/cube/cube_playlist.h"

namespace tvq {

bool CheckCplVersion(int major, int minor, const char* separator) {
  constexpr int kMajor = CubePlaylist::GetMajorVersion();
  constexpr int kMinor = CubePlaylist::GetMinorVersion();
  if (major == kMajor && minor == kMinor) return true;
  LOG(V) << "cpl version not match, expect: " << kMajor << "." << kMinor << ", current: " << major
         << separator << minor;
  return false;
}

float ParseResizeRate(const std::string& text) {
  // stof() follows the C locale in force: where the decimal point is a comma, "0.5" would stop at
  // the point and give 0.
  const auto locale = chisel::ScopedLocale::Classic();
  // The library's own messages say no more than "stof".
  try {
    return std::stof(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stof argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stof argument out of range");
  }
}

}  // namespace tvq
