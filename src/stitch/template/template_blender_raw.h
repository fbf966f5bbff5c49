// The raw template blender: one 16-bit Bayer mosaic holding both fisheye images side by side is
// developed (raw processing, demosaicing, scaling to the white level), its rims are brightened
// for the lens types that need it, and it is blended into a 16-bit BGR panorama.
//
// Set the DNG parameters before init and before the first frame. One frame at a time.
#pragma once

#include <memory>

#include "stitch/template/template_blender_impl.h"
#include "vision/isp/demosaic/demosaic.h"
#include "vision/isp/raw_params.h"

namespace tvq::stitcher {

// Each channel c of a CV_16UC3 image becomes min(v factor[c], white), rounded half to even and
// saturated to 16 bits. Rows run in parallel.
void applyGainAndClip(cv::Mat& rgb, const float factor[3], float white);

class TemplateBlenderRaw : public TemplateBlenderImpl {
 public:
  TemplateBlenderRaw() = default;
  ~TemplateBlenderRaw() override;

  void setDngImageParams(const hqc::DngImageParams& params) override;
  // Develops the mosaic into 16-bit BGR in `rgb`: 0, or -1 without parameters, when the raw
  // processing fails or the white level is not above every black level.
  int rawPreprocess(const cv::Mat& raw, cv::Mat& rgb) override;
  using TemplateBlenderImpl::blendImage;
  // Develops, compensates and blends one frame into the allocated CV_16UC3 `out`: 0 or -1.
  int blendImage(cv::InputArray raw, cv::InputOutputArray out) override;
  void compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& images) override;
  void initColorAdjustment() override;

  // image := image x gain, rounded and saturated, where the mask is set (everywhere when it is
  // empty). The image is CV_16UC3, the gain CV_32FC1 and the mask CV_8UC1 of the same size.
  void applyGainMapOnFisheye(const cv::Mat& gain, cv::Mat& image, const cv::Mat& mask) const;

  std::shared_ptr<hqc::DngImageParams> dngParams;
  std::shared_ptr<hqc::isp::Demosaic> demosaicer;
  cv::Mat edgeGain;

 protected:
  void onInitBegin(const std::string& offset) override;

 private:
  // The Bayer pattern the demosaicer was made for.
  int demosaicRawType = -1;
};

}  // namespace tvq::stitcher
