// What the text of a media location says about its kind. Nothing here opens anything.
#pragma once

#include <string>
#include <string_view>

namespace tvq {

inline constexpr std::string_view kZarJsonPrefix = "ZarJson:";
inline constexpr std::string_view kCubePlaylistJsonSuffix = "ctpl";
inline constexpr std::string_view kCubePlaylistBinarySuffix = "ctbin";

// Whether it begins with "http://" or "https://", in any letter case.
bool IsRemoteLocation(std::string_view location);

enum ZarJsonProtocolType : int {
  kNotZarJson = 0,
  kZarJsonFile = 1,    // A path or URL that ends in ".json".
  kZarJsonInline = 2,  // kZarJsonPrefix, then the document itself.
};

ZarJsonProtocolType GetZarJsonProtocolType(std::string_view location);

// The location itself, or for an inline playlist a short name made of the two numbers.
std::string GetZarJsonUriName(const std::string& location, int first, int second);

enum CubePlaylistType : int {
  kNotCubePlaylist = 0,
  kCubePlaylistJson = 1,
  kCubePlaylistBinary = 2,
};

// Local locations go by their ending in any letter case. Remote ones go by their exact extension,
// of which a query is part; one that ends in "minorVersion=1" is binary.
CubePlaylistType GetCubePlaylistType(std::string_view location);

}  // namespace tvq
