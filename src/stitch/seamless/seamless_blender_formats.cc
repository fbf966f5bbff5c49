/*
 * Adapts the shared seamless blending path to four pixel formats by giving each its own template
 * blender and, for BGR and raw input, its own way to the single-channel 8-bit image that the map
 * refinement accepts. createTemplateBlender has to run first: without it a logo is dropped and a
 * raw blend returns -1. Refinement writes fish2SphereMap, and its last argument tells a single
 * image (0) from a frame of a sequence (1). The raw path also needs DNG parameters beforehand, and
 * uses one developed picture both for refining the map and for blending.
 */
#include "stitch/seamless/seamless_blender_formats.h"

#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "stitch/template/template_blender_formats.h"
#include "stitch/template/template_blender_raw.h"
#include "vision/isp/curve/tone_curve.h"

namespace tvq::stitcher {
namespace {

constexpr char kSource[] = "seamless_blender_formats.cc";
constexpr char kRawBlend[] = "tvq::stitcher::SeamlessBlenderRaw::blendImage";

// A one-channel frame as it is, an 8-bit three-channel one as grey; nothing for others, which the
// colour conversion may throw on.
cv::Mat GreyFrame(const cv::Mat& frame) {
  // Returns a second header on the caller's pixels, not a copy.
  if (frame.channels() == 1) return frame;
  cv::Mat grey;
  if (frame.channels() == 3 && frame.depth() == CV_8U)
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // Still empty when neither case matched. The refinement refuses an empty source with a status,
  // so callers need no check of their own.
  return grey;
}

}  // namespace

SeamlessBlenderBGR::~SeamlessBlenderBGR() = default;

void SeamlessBlenderBGR::setLogoImage(cv::InputArray logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

int SeamlessBlenderBGR::setImage(cv::InputArray input) {
  const int64 start = cv::getTickCount();
  // The kind is tested first because getMat() without an index does not accept a list of images.
  // The -1 compares the picture with the whole calibrated size, not with one lens's share.
  if (input.kind() != cv::_InputArray::MAT || !holdsLenses(input.getMat(), -1)) return -1;
  const cv::Mat grey = GreyFrame(input.getMat());
  // The channel test stands before the refinement, so a one-channel picture, which setFrame
  // accepts, is refused here with the map untouched.
  if (input.channels() != 3 || !getOpFisheye2SphereMap(grey, fish2SphereMap, 0).ok()) return -1;
  std::cout << "tvq::stitcher::SeamlessBlenderBGR::setImage"
            << " time:" << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency()
            << std::endl;
  return 0;
}

int SeamlessBlenderBGR::setFrame(cv::InputArray input) {
  if (input.kind() != cv::_InputArray::MAT || !holdsLenses(input.getMat(), -1)) return -1;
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

SeamlessBlenderYUV420P::~SeamlessBlenderYUV420P() = default;

void SeamlessBlenderYUV420P::setLogoImage(cv::InputArray logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

void SeamlessBlenderYUV420P::createTemplateBlender() {
  templateBlender = std::make_shared<TemplateBlenderYUV420P>();
}

SeamlessBlenderRaw::~SeamlessBlenderRaw() = default;

void SeamlessBlenderRaw::setDngImageParams(const hqc::DngImageParams& params) {
  dngImageParams = std::make_shared<hqc::DngImageParams>(params);
}

int SeamlessBlenderRaw::blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) {
  if (!templateBlender || !dngImageParams || input.kind() != cv::_InputArray::MAT) {
    LogMessage(kSource, kRawBlend, __LINE__, ERROR) << "hqc: failed to preprocess raw";
    return -1;
  }
  const cv::Mat raw = input.getMat();
  // Handed over on every call and before rawPreprocess, so new parameters take effect with the
  // next frame.
  templateBlender->setDngImageParams(*dngImageParams);
  templateBlender->rawFlag = true;
  cv::Mat rgb;
  if (templateBlender->rawPreprocess(raw, rgb) < 0 || rgb.type() != CV_16UC3) {
    LogMessage(kSource, kRawBlend, __LINE__, ERROR) << "hqc: failed to preprocess raw";
    return -1;
  }
  // The maps are refined from the developed frame's grey, tone-mapped to 8 bits. A white level
  // beyond the 16-bit range would only make the table huge: the developed values end there.
  const float white = dngImageParams->whiteLevel;
  // Written as a negation so that NaN is refused too: it fails every comparison and could not be
  // converted to int below.
  if (!(white >= 1.0f)) return -1;
  hqc::isp::Curve<uint8_t> lut;
  if (!hqc::isp::BuildToneCurveLut(static_cast<int>(std::min(white, 65535.0f)), lut, false).ok()) {
    return -1;
  }
  cv::Mat grey, curved;
  cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
  if (!hqc::isp::UseCurve(grey, curved, CV_8UC1, lut).ok()) return -1;
  // A failed refinement ends the call here, unlike the base class's blendImage, which goes on with
  // the current map.
  if (!getOpFisheye2SphereMap(curved, fish2SphereMap, isFrame ? 1 : 0).ok()) return -1;

  if (output.kind() != cv::_InputArray::MAT || output.empty() || output.type() != CV_16UC3) {
    LogMessage(kSource, kRawBlend, __LINE__, ERROR)
        << "hqc: output is empty, init output image first. ";
    return -1;
  }
  cv::Mat& out = output.getMatRef();
  // The list holds a header on rgb's own pixels, so what the compensation changes in place is seen
  // by blend. It runs after the refinement, which therefore works on the uncompensated grey.
  std::vector<cv::Mat> developed = {rgb};
  templateBlender->compensateFisheyeEdgeIntensity(developed);
  return templateBlender->blend(rgb, out, 0) == 0 ? 0 : -1;
}

int SeamlessBlenderRaw::blendImage(cv::InputArray input, cv::OutputArray output) {
  return blendImage(input, output, false);
}

int SeamlessBlenderRaw::blendFrame(cv::InputArray input, cv::OutputArray output) {
  return blendImage(input, output, true);
}

void SeamlessBlenderRaw::createTemplateBlender() {
  templateBlender = std::make_shared<TemplateBlenderRaw>();
}

}  // namespace tvq::stitcher
