// A cube playlist as it is stored. It describes one panoramic video that is streamed as a pyramid
// of tiled cube maps, drawn over low-resolution background videos.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/ffmpeg/av.h"
#include "media/ffmpeg/error.h"

namespace tvq {

// Codes of kCubePlaylistErrorDomain.
inline constexpr int kCubePlaylistIoError = -57012401;
inline constexpr int kCubePlaylistInvalidContent = -57012402;

inline ErrorPtr MakeCubePlaylistError(int code, const std::string& description) {
  return MakeError(code, kCubePlaylistErrorDomain, description);
}

// A cube-map frame holds the six faces in 3 columns by 2 rows.
enum DynsLayerType : int32_t {
  kDynsLayerNone = 0,
  kDynsLayerPanorama = 1,
  kDynsLayerCubeMap = 2,
  kDynsLayerEquiAngularCubeMap = 3,
};

struct ServerUrls {
  std::vector<std::string> tileVideoUrls;
  std::vector<std::string> backgroundVideoUrls;
  std::string audioUrl;
};

struct BaseVideoConfig {
  int32_t panoWidth = 0;        // Of the full-resolution panorama, in pixels.
  int32_t cubeWidthExtend = 0;  // Pixels added on each side of a face.
  bool enableEac = false;       // The cube maps are equi-angular.
  bool hasAudio = false;
  double durationMs = 0;
  AVRational framerate = {0, 0};
};

// One level of the pyramid.
struct DynsVideoLayerTiled {
  int32_t sliceGridCol = 0;
  int32_t sliceGridRow = 0;
  float resizeRate = 0;  // Its scale against the full-resolution cube.
  int64_t bitrate = 0;
};

struct TiledVideoConfig {
  int32_t sliceWidth = 0;    // Slices are square.
  int32_t sliceOverlap = 0;  // Pixels that neighbouring slices share.
  std::vector<DynsVideoLayerTiled> pyramidLayers;
};

// One background video.
struct DynsVideoLayerNormal {
  int32_t projectionType = kDynsLayerNone;
  int32_t width = 0;
  int32_t height = 0;
  int64_t bitrate = 0;
};

struct PlayConfig {
  BaseVideoConfig baseVideoConfig;
  TiledVideoConfig tiledVideoConfig;
  std::vector<DynsVideoLayerNormal> backgroundLayers;
};

}  // namespace tvq
