// The per-format CPU template blenders. They differ only in how a logo picture becomes the logo
// planes that the blend composes into the output; the passes follow the image types they get.
// A logo is 8-bit with 1, 3 or 4 channels; any other is refused with a log line and the logo set
// before stays.
#pragma once

#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {

// 8-bit BGR output. A four-channel logo keeps its alpha as the logo mask.
class TemplateBlenderBGR : public TemplateBlenderImpl {
 public:
  TemplateBlenderBGR() = default;
  ~TemplateBlenderBGR() override;

  void setLogoImage(cv::InputArray logo) override;
};

// NV12 output: the Y plane and the interleaved UV plane are blended as separate outputs. The logo
// becomes a Y and a full-size UV plane and is composed opaque.
class TemplateBlenderNV12 : public TemplateBlenderImpl {
 public:
  TemplateBlenderNV12() = default;
  ~TemplateBlenderNV12() override;

  void setLogoImage(cv::InputArray logo) override;
};

// Planar YUV 4:2:0 output: the Y, U and V planes are blended as separate outputs. The logo
// becomes three full-size planes and is composed opaque.
class TemplateBlenderYUV420P : public TemplateBlenderImpl {
 public:
  TemplateBlenderYUV420P() = default;
  ~TemplateBlenderYUV420P() override;

  void setLogoImage(cv::InputArray logo) override;
};

}  // namespace tvq::stitcher
