// Geometry's own OpenCV is the core; the picture codecs come from the package beside it.
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "geometry/angles.h"

int main() {
  const cv::Mat picture(8, 8, CV_8UC1, cv::Scalar(tvq::ToDegrees(tvq::kPi / 2)));
  std::vector<unsigned char> png;
  if (!cv::imencode(".png", picture, png) ||
      cv::imdecode(png, cv::IMREAD_GRAYSCALE).at<unsigned char>(7, 7) != 90) {
    std::fputs("the picture did not survive PNG\n", stderr);
    return 1;
  }
  return 0;
}
