#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "media/playlist/multitile/video_config.h"

namespace hqc {
class DynamicStreamCubeDecoderImpl;
}

namespace tvq {

// Lays out the pyramid of a cube-tile stream and tells a player which slices a view needs.
// Slices are numbered level after level, and row by row within a level. Not thread-safe.
class DynamicStreamCubeDecoder {
 public:
  // One level per rate. Needs slice_width > slice_overlap >= 0, positive finite rates, and frames
  // and slice counts that fit 32 bits. A failure changes nothing.
  [[nodiscard]] bool Init(int32_t pano_width, int32_t slice_width, int32_t slice_overlap,
                          bool enable_eac, const std::vector<float>& resize_rates);

  // In pixels. It decides the view's shape and which level is sharp enough.
  void SetViewSize(int32_t width, int32_t height);

  // Replaces `slices`. Angles are degrees, `h_fov` is the arc seen on the sphere, and `distance`
  // is in radii behind its centre. False, with `slices` untouched, until Init() has succeeded.
  [[nodiscard]] bool Update(std::set<int32_t>& slices, float yaw, float pitch, float roll,
                            float h_fov, float distance);

  const DynsTiledVideoConfig& GetTiledConfig() const { return tiledConfig_; }

 private:
  int32_t viewWidth_ = 1920;
  int32_t viewHeight_ = 1080;
  DynsTiledVideoConfig tiledConfig_;
  std::shared_ptr<hqc::DynamicStreamCubeDecoderImpl> impl_;
};

}  // namespace tvq
