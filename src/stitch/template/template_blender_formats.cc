#include "stitch/template/template_blender_formats.h"

#include <opencv2/imgproc.hpp>

#include "base/log.h"

namespace tvq::stitcher {
namespace {

// The logo as three-channel BGR, with its alpha plane when it has one. False for a channel count
// that is not 1, 3 or 4, and for a logo that is not 8-bit: the blend composes only 8-bit logos,
// and the colour conversions take no 64-bit or signed ones.
bool ToBgr(const cv::Mat& logo, cv::Mat& bgr, cv::Mat& alpha) {
  if (!logo.empty() && logo.depth() != CV_8U) {
    LOG(I) << "setLogoImage depth = " << logo.depth() << ", not supported!";
    return false;
  }
  switch (logo.channels()) {
    case 4: {
      std::vector<cv::Mat> planes;
      cv::split(logo, planes);
      alpha = planes[3];
      planes.pop_back();
      cv::merge(planes, bgr);
      return true;
    }
    case 1:
      if (logo.empty()) {
        bgr = logo;
      } else {
        cv::cvtColor(logo, bgr, cv::COLOR_GRAY2BGR);
      }
      return true;
    case 3:
      bgr = logo;
      return true;
    default:
      LOG(I) << "setLogoImage channels = " << logo.channels() << ", not supported!";
      return false;
  }
}

cv::Mat OpaqueMask(const cv::Mat& logo) { return cv::Mat(logo.size(), CV_8UC1, cv::Scalar(255)); }

// The Y, U and V planes of a BGR logo; three empty planes for an empty one.
std::vector<cv::Mat> YuvPlanes(const cv::Mat& bgr) {
  std::vector<cv::Mat> yuv(3);
  if (!bgr.empty()) {
    cv::Mat full;
    cv::cvtColor(bgr, full, cv::COLOR_BGR2YUV);
    cv::split(full, yuv);
  }
  return yuv;
}

}  // namespace

TemplateBlenderBGR::~TemplateBlenderBGR() = default;
TemplateBlenderNV12::~TemplateBlenderNV12() = default;
TemplateBlenderYUV420P::~TemplateBlenderYUV420P() = default;

void TemplateBlenderBGR::setLogoImage(cv::InputArray image) {
  cv::Mat logo, bgr, mask;
  if (!HostMatrixOf(image, logo, "setLogoImage") || !ToBgr(logo, bgr, mask)) return;
  if (mask.empty()) mask = OpaqueMask(bgr);
  setLogoImages({bgr}, {mask});
}

void TemplateBlenderNV12::setLogoImage(cv::InputArray image) {
  cv::Mat logo, bgr, alpha;
  if (!HostMatrixOf(image, logo, "setLogoImage") || !ToBgr(logo, bgr, alpha)) return;
  const std::vector<cv::Mat> yuv = YuvPlanes(bgr);
  const cv::Mat mask = OpaqueMask(bgr);
  cv::Mat uv;
  if (!bgr.empty()) cv::merge(std::vector<cv::Mat>{yuv[1], yuv[2]}, uv);
  setLogoImages({yuv[0], uv}, {mask, mask});
}

void TemplateBlenderYUV420P::setLogoImage(cv::InputArray image) {
  cv::Mat logo, bgr, alpha;
  if (!HostMatrixOf(image, logo, "setLogoImage") || !ToBgr(logo, bgr, alpha)) return;
  const std::vector<cv::Mat> yuv = YuvPlanes(bgr);
  const cv::Mat mask = OpaqueMask(bgr);
  setLogoImages(yuv, {mask, mask, mask});
}

}  // namespace tvq::stitcher
