// The calibration text through both blenders' set-up, and a picture of any size, type and content
// through a seamless blender's blend.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "stitch/facade/seamless_blender.h"
#include "stitch/facade/template_blender.h"
#include "support/offsets.h"

namespace fuzz {
namespace {

using tvq::stitcher::BGR_CPU;

// Small panoramas and belts keep each input quick; the geometry does not depend on their size.
constexpr int kMapWidth = 64, kMapHeight = 32;
constexpr int kBeltWidth = 60, kBeltHeight = 540;

cv::Mat Picture(int rows, int cols, int type, const uint8_t* data, size_t size) {
  cv::Mat picture(rows, cols, type);
  if (picture.empty()) return picture;
  // Floating-point pictures may so hold NaN and infinities, as a damaged file would give.
  uint8_t* bytes = picture.data;
  const size_t total = picture.total() * picture.elemSize();
  for (size_t i = 0; i < total; ++i) bytes[i] = size ? data[i % size] : 0;
  return picture;
}

}  // namespace

void Calibration(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tvq::stitcher::TemplateBlender plain(BGR_CPU, 0);
  plain.setMapSize(kMapWidth, kMapHeight);
  if (plain.init(text).ok()) {
    cv::Mat picture(kMapHeight, kMapWidth * 2, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat out(kMapHeight, kMapWidth, CV_8UC3);
    plain.blendImage(picture, out);
  }
  tvq::stitcher::SeamlessBlender seamless(BGR_CPU, 0);
  seamless.setBeltSize(kBeltWidth, kBeltHeight);
  seamless.setSpeed(0);
  seamless.setMapSize(kMapWidth, kMapHeight);
  if (seamless.init(text).ok()) {
    cv::Mat picture(kMapHeight * 4, kMapWidth * 8, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::Mat out(kMapHeight, kMapWidth, CV_8UC3);
    seamless.blendImage(picture, out);
  }
}

// Input: rows, columns, a type, an entry point, then the pixels' bytes (repeated to fill).
void BlendPicture(const uint8_t* data, size_t size) {
  constexpr int kTypes[] = {CV_8UC1,  CV_8UC3,  CV_8UC4,  CV_8UC2,  CV_8SC3,  CV_16UC1,
                            CV_16UC3, CV_16SC3, CV_32FC1, CV_32FC3, CV_64FC3, CV_32SC3};
  constexpr size_t kHeader = 4;
  if (size < kHeader) return;
  static tvq::stitcher::SeamlessBlender* const blender = [] {
    auto* made = new tvq::stitcher::SeamlessBlender(BGR_CPU, 0);
    made->setBeltSize(kBeltWidth, kBeltHeight);  // before the speed, which scales it
    made->setSpeed(0);
    made->setMapSize(kMapWidth, kMapHeight);
    return made->init(support::kPairOffsetV1).ok() ? made : nullptr;
  }();
  if (!blender) return;
  const int rows = data[0], cols = 2 * data[1];
  const int type = kTypes[data[2] % std::size(kTypes)];
  const uint8_t* pixels = data + kHeader;
  const size_t length = size - kHeader;
  const cv::Mat picture = Picture(rows, cols, type, pixels, length);
  cv::Mat out(kMapHeight, kMapWidth, type);
  switch (data[3] % 4) {
    case 0:
      blender->blendImage(picture, out);
      break;
    case 1:
      blender->blendImage(Picture(rows, cols / 2, type, pixels, length),
                          Picture(rows, cols / 2, type, pixels + length / 2, length - length / 2),
                          out, false);
      break;
    case 2:
      blender->blendImage(std::vector<cv::Mat>{picture}, out);
      break;
    default:
      blender->setImage(picture);
      blender->blendImageWithNotSetImage(picture, out);
      break;
  }
}

}  // namespace fuzz
