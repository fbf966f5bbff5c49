// The state of a stitch fusion: the fusion object and the input it was built for, the cache of the
// last result, and the probes that choose the compute back-end.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/vision_enums.h"
#include "media/ffmpeg/handles.h"
#include "media/playlist/sample/media_sample.h"
#include "render/stitcher/stitch_fusion.h"

struct CUctx_st;

namespace hqc {
class FisheyeImageFusion;
namespace cud {
class CudBuffer2D;
}  // namespace cud
}  // namespace hqc

namespace qelrender {

// Hardware-buffer formats of platforms that have them; FFmpeg here knows neither.
inline constexpr int kPixFmtImageReaderHardwareBuffer = 500;
inline constexpr int kPixFmtHardwareBuffer = 502;

struct FusionConfig {
  bool limitedRange = false;
  hqc::PixelFormat pixelFormat = hqc::PixelFormat::kUnknown;
  hqc::DeviceType computeType = hqc::DeviceType::kCpu;
};

// What the machine offers; tests replace them.
struct FusionProbes {
  std::function<bool()> cudaAvailable;
  std::function<bool(hqc::DeviceType)> computeTypeSupported;
};
FusionProbes DefaultFusionProbes();

class StitchFusionImpl {
 public:
  using DevicePlanes = std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>;

  explicit StitchFusionImpl(int hwAccelFlags);
  ~StitchFusionImpl();

  bool Process(const std::shared_ptr<FrameTextureData>& frameTexture, const cv::Mat& leftMap,
               const cv::Mat& rightMap, FusionInfo& out);
  void SetDebugLevel(int level, const std::string& text);

  FusionConfig ChooseFusionConfig(const tvq::MediaSample& sample) const;
  void SetProbes(FusionProbes probes) { probes_ = std::move(probes); }

  bool IsInited() const { return initialised_; }
  bool IsDownloading() const { return download_; }
  const std::shared_ptr<hqc::FisheyeImageFusion>& fusion() const { return fusion_; }

 private:
  void SureInit(int width, int height, const tvq::FramePtr& bestFrame, const FusionConfig& config);
  // The maps as the fusion reads them, for the pictures of the samples.
  void ToFusionReading(const std::vector<std::shared_ptr<tvq::MediaSample>>& samples,
                       const cv::Mat& leftMap, const cv::Mat& rightMap, cv::Mat& fusionLeft,
                       cv::Mat& fusionRight) const;
  bool CheckSamplesFormatSame(const std::vector<std::shared_ptr<tvq::MediaSample>>& samples) const;
  static void MakeNeutralFusionMaps(FusionInfo& out, int width, int height);
  bool GetFusionMapFromFrame(const std::vector<std::shared_ptr<tvq::MediaSample>>& samples,
                             cv::Mat& left, cv::Mat& right);
  std::vector<DevicePlanes> GetCudaBuffersFromMediaSamples(
      const std::vector<std::shared_ptr<tvq::MediaSample>>& samples) const;
  bool GetFusionMapFromCudaBuffers(const std::vector<DevicePlanes>& cudaBuffers, cv::Mat& left,
                                   cv::Mat& right);
  std::vector<std::vector<cv::Mat>> GetMatFromMediaSamples(
      const std::vector<std::shared_ptr<tvq::MediaSample>>& samples);
  bool GetFusionMapFromMat(const std::vector<std::vector<cv::Mat>>& mats, cv::Mat& left,
                           cv::Mat& right);

  int hwAccelFlags_;
  hqc::DeviceType computeType_ = hqc::DeviceType::kUnknown;
  hqc::PixelFormat pixelFormat_ = hqc::PixelFormat::kUnknown;
  int limitedRange_ = 1;
  int bt709_ = 0;
  std::shared_ptr<hqc::FisheyeImageFusion> fusion_;
  bool initialised_ = false;
  int lastFormat_ = -1;
  int lastColorRange_ = 0;
  int lastColorSpace_ = 2;
  bool download_ = false;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  tvq::FramePtr hostFrames_[2];
  CUctx_st* cudaContext_ = nullptr;
  bool perfTrace_ = false;
  int debugLevel_ = 0;
  std::string debugText_;
  tvq::MediaSampleMeta lastMeta_;
  FusionInfo cached_;
  cv::Mat lastLeftMap_;
  cv::Mat lastRightMap_;
  FusionProbes probes_;
};

// The frame that a compute type works on: the stage frame (or the frame) for CUDA and Vulkan, the
// frame for the CPU.
tvq::FramePtr GetBestFrame(const tvq::MediaSample& sample, hqc::DeviceType computeType);
// (c0, c1, c2) per pixel of a CV_32FC3 map to (c2, c1, c0, 0), rows packed in `destination`.
void FloatMapFromFusionMap(const cv::Mat& map, float* destination);
// Same size and type, and the first two floats of every element within 1e-5.
bool IsSameMap(const cv::Mat& a, const cv::Mat& b);

}  // namespace qelrender
