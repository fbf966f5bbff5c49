// The CPU seamless blenders of each pixel format. They differ in the template blender that does
// the blending and, for BGR frames, in how a frame becomes the grey image the maps are refined
// from.
#pragma once

#include <memory>

#include "stitch/seamless/seamless_blender_impl.h"
#include "vision/isp/raw_params.h"

namespace tvq::stitcher {

// BGR frames: the maps are refined from their grey conversion.
class SeamlessBlenderBGR : public SeamlessBlenderImpl {
 public:
  ~SeamlessBlenderBGR() override;

  void setLogoImage(cv::InputArray logo) override;
  // A three-channel frame; prints the time the refinement took on success.
  int setImage(cv::InputArray input) override;
  // A three-channel frame is converted to grey, a one-channel frame used as it is.
  int setFrame(cv::InputArray input) override;
  void createTemplateBlender() override;
  using SeamlessBlenderImpl::setFrame;
  using SeamlessBlenderImpl::setImage;
};

// NV12 frames: the maps are refined from the luminance plane.
class SeamlessBlenderNV12 : public SeamlessBlenderImpl {
 public:
  ~SeamlessBlenderNV12() override;

  void setLogoImage(cv::InputArray logo) override;
  void createTemplateBlender() override;
};

// Planar YUV 4:2:0 frames (the Y, U and V planes as a list): the maps are refined from the Y
// plane and every plane is blended.
class SeamlessBlenderYUV420P : public SeamlessBlenderImpl {
 public:
  ~SeamlessBlenderYUV420P() override;

  void setLogoImage(cv::InputArray logo) override;
  void createTemplateBlender() override;
};

// Raw frames: one 16-bit Bayer mosaic of both lenses. Each frame is developed by the template
// blender, the maps are refined from its tone-mapped 8-bit grey, and the developed frame is
// blended into the caller's 16-bit BGR panorama. Nothing is blended when the refinement fails.
class SeamlessBlenderRaw : public SeamlessBlenderImpl {
 public:
  ~SeamlessBlenderRaw() override;

  // Kept for every later frame; the record's image shares its pixels with the argument's.
  void setDngImageParams(const hqc::DngImageParams& params) override;
  // 0, or -1 without DNG parameters or init, when the mosaic cannot be developed, the
  // refinement fails, or `output` is not an allocated CV_16UC3 image.
  int blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) override;
  int blendImage(cv::InputArray input, cv::OutputArray output) override;
  int blendFrame(cv::InputArray input, cv::OutputArray output) override;
  void createTemplateBlender() override;
  using SeamlessBlenderImpl::blendFrame;
  using SeamlessBlenderImpl::blendImage;

  std::shared_ptr<hqc::DngImageParams> dngImageParams;
};

}  // namespace tvq::stitcher
