// Synthetic belt pairs: band-limited noise seen by two lenses with a known displacement.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tvq::testing_belts {

// Noise blurred to a correlation length of a few pixels, spread over 20..235.
inline cv::Mat Texture(cv::Size size, int seed, double sigma = 1.5) {
  cv::Mat noise(size, CV_32FC1);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(noise, noise, {0, 0}, sigma);
  cv::normalize(noise, noise, 20, 235, cv::NORM_MINMAX);
  cv::Mat out;
  noise.convertTo(out, CV_8U);
  return out;
}

struct BeltPair {
  cv::Mat left;
  cv::Mat right;
};

// The right belt shows the left one's content moved by (dx, dy): right(y, x + dx) = left(y, x).
// `dx` may vary along the belt, per row.
inline BeltPair ShiftedPair(cv::Size size, const std::vector<int>& dx_per_row, int dy, int seed) {
  constexpr int kMargin = 40;
  const cv::Mat scene = Texture({size.width + 2 * kMargin, size.height + 2 * kMargin}, seed);
  BeltPair pair{scene(cv::Rect(kMargin, kMargin, size.width, size.height)).clone(),
                cv::Mat(size, CV_8UC1)};
  for (int y = 0; y < size.height; ++y) {
    const int dx = dx_per_row[y];
    scene.row(kMargin + y - dy)
        .colRange(kMargin - dx, kMargin - dx + size.width)
        .copyTo(pair.right.row(y));
  }
  return pair;
}

inline BeltPair ShiftedPair(cv::Size size, int dx, int dy, int seed) {
  return ShiftedPair(size, std::vector<int>(size.height, dx), dy, seed);
}

}  // namespace tvq::testing_belts
