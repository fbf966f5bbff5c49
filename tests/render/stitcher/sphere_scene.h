// Two fisheye pictures of a textured analytic sphere, made by sphere_fixture.py from the lens
// polynomial of a calibration offset, and the frames a render model hands the stitcher for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "media/ffmpeg/handles.h"
#include "media/playlist/time/sample_time.h"
#include "render/model/frame_texture_data.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/stitch_fusion.h"
#include "render/stitcher/stitch_records.h"
#include "support/files.h"

namespace qelrender::testing {

// Two 200-degree lenses back to back, each in a 480 x 480 half of a 960 x 480 picture.
inline constexpr char kSphereOffset[] =
    "2_235.000_240.000_240.000_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_960_480_41_235.000_720.000_240.000_0.000_0.000_0.000_"
    "0.000000_0.000000_0.000000_1.00000000_-0.15885615_0.27797046_-0.11422986_960_480_41_134144";
inline constexpr int kLensSize = 480;

// The stitcher the suites build over the scene: the size of its maps, its seam band and the two
// blender types they use.
inline constexpr int kMapWidth = 256;
inline constexpr int kMapHeight = 128;
inline constexpr double kBlendAngle = 0.10472;  // 6 degrees
inline constexpr int kVideo = static_cast<int>(DynamicStitchType::VIDEO);
inline constexpr int kTemplate = static_cast<int>(DynamicStitchType::TEMPLATE);

class SphereScene {
 public:
  explicit SphereScene(const std::string& offset = kSphereOffset);

  // The two lenses' grey pictures; `turnDegrees` turns the world about the body's z axis and
  // `parallaxDegrees` turns it further for the right lens only.
  // With `degreesPerSecond` the world keeps turning while the rows are read, top to bottom over
  // `sweepSeconds`; `turnDegrees` holds in the middle of the readout.
  std::vector<cv::Mat> Render(double turnDegrees = 0, double parallaxDegrees = 0,
                              double degreesPerSecond = 0, double sweepSeconds = 0) const;
  // PSNR of the panorama that the maps make of the last rendered pictures, poles excluded.
  double Score(const cv::Mat& left, const cv::Mat& right, const cv::Mat& alpha,
               double turnDegrees = 0) const;
  double Score(const StitchResult& result, double turnDegrees = 0) const;
  // Mean absolute difference of the two lenses' resampled pictures where the alpha blends them.
  double SeamDifference(const StitchResult& result) const;

  // The seam of colour-fused lenses: per channel (red, green, blue) the mean absolute difference
  // of the two lenses where the alpha blends them, before and after the fusion's scales, and last
  // the largest deviation of a scale from 1. The right lens's `channel` is its picture times
  // `gain`.
  std::vector<double> FusedSeam(const StitchResult& result, const FusionInfo& fusion, int channel,
                                double gain) const;

  const std::string& dir() const { return dir_.path(); }

 private:
  support::TempDir dir_;
  std::string lensFile_;
};

// A YUV420P frame (or NV12) whose luma is `grey`, chroma neutral; or a software RGBA frame.
tvq::FramePtr YuvFrame(const cv::Mat& grey, int format);
// The frame data of one picture: one side-by-side texture, or one texture per lens. The sample
// metadata carries frame keys that make each `frameNumber` a frame of its own.
std::shared_ptr<FrameTextureData> FrameOf(const std::vector<cv::Mat>& lenses, bool twoTextures,
                                          int frameNumber, int format);
// The time of frame `frameNumber` at 30 frames a second, in the clip and in its source.
tvq::ClipTime TimeOf(int frameNumber);

}  // namespace qelrender::testing
