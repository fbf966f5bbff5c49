// The least use of the stitching facade: a picture whose two lenses show one colour each becomes
// a panorama that shows lens 0's colour where lens 0 looks (+x, the first column) and lens 1's
// where lens 1 looks (-x, the middle column).
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>

#include "stitch/facade/template_blender.h"
#include "stitch/seamless/kernels/fish2line.comp.h"

namespace {

// Two 200-degree lenses back to back, side by side in a 6080 x 3040 picture.
constexpr char kOffset[] =
    "2_1480.000_1520.000_1520.000_0.000_0.000_180.000_1480.000_4560.000_1520.000_0.000_0.000_0.000_"
    "6080_3040_3113";
constexpr uint32_t kSpirvMagic = 0x07230203;

bool Near(const cv::Vec3b& pixel, const cv::Scalar& colour) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(pixel[c] - colour[c]) > 2) return false;
  }
  return true;
}

}  // namespace

int main() {
  if (tvq::stitcher::kFish2LineKernel[0] != kSpirvMagic) {
    std::fputs("the installed kernel is no SPIR-V\n", stderr);
    return 1;
  }
  const cv::Scalar front(200, 40, 10), back(20, 90, 220);
  cv::Mat picture(304, 608, CV_8UC3);
  picture.colRange(0, 304).setTo(front);
  picture.colRange(304, 608).setTo(back);

  tvq::stitcher::TemplateBlender blender(tvq::stitcher::BGR_CPU, 0);
  blender.setMapSize(400, 200);
  if (const hqc::Status status = blender.init(kOffset); !status.ok()) {
    std::fprintf(stderr, "init: %s\n", status.ToString().c_str());
    return 1;
  }
  cv::Mat panorama(200, 400, CV_8UC3, cv::Scalar::all(0));
  if (blender.blendImage(picture, panorama) != 0) {
    std::fputs("blendImage failed\n", stderr);
    return 1;
  }
  if (!Near(panorama.at<cv::Vec3b>(100, 0), front) ||
      !Near(panorama.at<cv::Vec3b>(100, 200), back)) {
    std::fputs("the lenses are not where the offset puts them\n", stderr);
    return 1;
  }
  return 0;
}
