/*
 * Describes a panorama on its stream twice, as metadata strings and as FFmpeg side data. The
 * tables turn the caller's names into FFmpeg's values, and the projection and the stereo type are
 * handled independently, so an unknown name for one does not hold back the other.
 */
#include "media/toolbox/mux/panorama_metadata.h"

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "base/log.h"
#include "base/name_table.h"

namespace tvq {
namespace {

constexpr chisel::Named<AVSphericalProjection> kProjections[] = {
    {AV_SPHERICAL_EQUIRECTANGULAR, "equirectangular"},
    {AV_SPHERICAL_CUBEMAP, "cubemap"},
    {AV_SPHERICAL_EQUIRECTANGULAR_TILE, "tiled equirectangular"},
};

constexpr chisel::Named<AVStereo3DType> kStereoTypes[] = {
    {AV_STEREO3D_2D, "mono"},
    {AV_STEREO3D_SIDEBYSIDE, "left-right"},
    {AV_STEREO3D_TOPBOTTOM, "top-bottom"},
};

// In 0.32 fixed point.
constexpr uint32_t kQuarter = 0x40000000;

void AttachProjection(AVStream& stream, AVSphericalProjection projection) {
  size_t size = 0;
  AVSphericalMapping* mapping = av_spherical_alloc(&size);
  CHECK(mapping != nullptr);
  mapping->projection = projection;
  if (projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE) {
    // 0x40000000 / 2^32 is 0.25, so a quarter is cut from the left and from the right. Of 360
    // degrees the middle 180 remain.
    mapping->bound_left = mapping->bound_right = kQuarter;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(mapping);
  // From here the stream owns the allocation, so it is not freed here.
  CHECK_EQ(av_stream_add_side_data(&stream, AV_PKT_DATA_SPHERICAL, bytes, size), 0);
}

void AttachStereoType(AVStream& stream, AVStereo3DType type) {
  AVStereo3D* stereo = av_stereo3d_alloc();
  CHECK(stereo != nullptr);
  stereo->type = type;
  auto* bytes = reinterpret_cast<uint8_t*>(stereo);
  CHECK_EQ(av_stream_add_side_data(&stream, AV_PKT_DATA_STEREO3D, bytes, sizeof(*stereo)), 0);
}

}  // namespace

void MarkAsPanorama(AVStream& stream, const std::string& spherical_type,
                    const std::string& stereo_type) {
  const auto projection = chisel::ValueOf(kProjections, spherical_type);
  // An unknown name leaves `projection` empty, which equals no value, so its text goes into the
  // metadata unchanged. Only "tiled equirectangular" is renamed.
  const bool half = projection == AV_SPHERICAL_EQUIRECTANGULAR_TILE;
  av_dict_set(&stream.metadata, kSphericalMappingKey,
              half ? "half_equirectangular" : spherical_type.c_str(), 0);
  av_dict_set(&stream.metadata, kStereo3dKey, stereo_type.c_str(), 0);

  if (projection) {
    AttachProjection(stream, *projection);
  } else {
    LOG(E) << "unknown spherical type: " << spherical_type;
  }
  if (const auto stereo = chisel::ValueOf(kStereoTypes, stereo_type)) {
    AttachStereoType(stream, *stereo);
  } else {
    LOG(E) << "unknown stereo type:" << stereo_type;
  }
}

}  // namespace tvq
