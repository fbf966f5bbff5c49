#pragma once

#include <string>

#include "media/ffmpeg/av.h"

namespace tvq {

// Stream metadata that asks the MP4 family for its spatial boxes. A video track needs both keys.
inline constexpr char kSphericalMappingKey[] = "spherical_mapping";
inline constexpr char kStereo3dKey[] = "stereo_3d";
inline constexpr char kSpatialAudioKey[] = "spatial_audio";  // With the value "1".

// Describes a video stream as a panorama, in its metadata and its side data.
//   spherical_type  "equirectangular", "cubemap" or "tiled equirectangular" (the front half)
//   stereo_type     "mono", "left-right" or "top-bottom"
// Any other type is logged, and goes into the metadata only.
void MarkAsPanorama(AVStream& stream, const std::string& spherical_type,
                    const std::string& stereo_type);

}  // namespace tvq
