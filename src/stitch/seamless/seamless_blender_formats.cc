#include "stitch/seamless/seamless_blender_formats.h"

#include <iostream>
#include <opencv2/imgproc.hpp>

#include "stitch/template/template_blender_formats.h"

namespace tvq::stitcher {
namespace {

// A one-channel frame as it is, a three-channel one as grey; nothing for other channel counts.
cv::Mat GreyFrame(const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat grey;
  if (frame.channels() == 3) cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

}  // namespace

SeamlessBlenderBGR::~SeamlessBlenderBGR() = default;

void SeamlessBlenderBGR::setLogoImage(cv::InputArray logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

int SeamlessBlenderBGR::setImage(cv::InputArray input) {
  const int64 start = cv::getTickCount();
  if (input.kind() != cv::_InputArray::MAT || input.channels() != 3) return -1;
  cv::Mat grey;
  cv::cvtColor(input.getMat(), grey, cv::COLOR_BGR2GRAY);
  if (!getOpFisheye2SphereMap(grey, fish2SphereMap, 0).ok()) return -1;
  std::cout << "tvq::stitcher::SeamlessBlenderBGR::setImage"
            << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

int SeamlessBlenderBGR::setFrame(cv::InputArray input) {
  if (input.kind() != cv::_InputArray::MAT) return -1;
  return getOpFisheye2SphereMap(GreyFrame(input.getMat()), fish2SphereMap, 1).ok() ? 0 : -1;
}

void SeamlessBlenderBGR::createTemplateBlender() {
  templateBlender = std::make_shared<TemplateBlenderBGR>();
}

SeamlessBlenderNV12::~SeamlessBlenderNV12() = default;

void SeamlessBlenderNV12::setLogoImage(cv::InputArray logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

void SeamlessBlenderNV12::createTemplateBlender() {
  templateBlender = std::make_shared<TemplateBlenderNV12>();
}

}  // namespace tvq::stitcher
