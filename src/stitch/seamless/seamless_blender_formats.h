// The CPU seamless blenders of each pixel format. They differ in the template blender that does
// the blending and, for BGR frames, in how a frame becomes the grey image the maps are refined
// from.
#pragma once

#include "stitch/seamless/seamless_blender_impl.h"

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

}  // namespace tvq::stitcher
