// Colour-fusion maps of a dual-fisheye frame: per-pixel colour ratios for each lens that the
// stitch shaders apply so that both halves of the panorama match in brightness and tint.
//
// Threads: one render thread at a time; no lock of its own.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "render/stitcher/stitch_records.h"

namespace qelrender {

class FrameTextureData;
class StitchFusionImpl;

// FLOAT4 images of the map size, usage 3 (left) and 4 (right).
struct FusionInfo {
  std::shared_ptr<ImageCPUData> leftFusionMapData;
  std::shared_ptr<ImageCPUData> rightFusionMapData;
};

class StitchFusion {
 public:
  // `hwAccelFlags`: 1 allows CUDA, 8 the hardware-buffer path.
  explicit StitchFusion(int hwAccelFlags);
  ~StitchFusion();
  StitchFusion(const StitchFusion&) = delete;
  StitchFusion& operator=(const StitchFusion&) = delete;

  // The fisheye-to-sphere maps are CV_32FC2 panoramas; the left one's size is the map size. A
  // repeated frame with the same maps hands back the previous images. On false `out` is unchanged;
  // false, after an error line, also for a frame of other than one or two entries or with an entry
  // without a decoded picture.
  bool Process(const std::shared_ptr<FrameTextureData>& frameTexture, const cv::Mat& leftMap,
               const cv::Mat& rightMap, FusionInfo& out);
  // A level of 10 or more switches timing lines on for good.
  void SetDebugLevel(int level, const std::string& text);

  StitchFusionImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<StitchFusionImpl> impl_;
};

}  // namespace qelrender
