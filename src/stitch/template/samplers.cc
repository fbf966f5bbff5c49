/*
 * Looks up a two-channel float map bilinearly in three stages that both entry points share: a
 * position picks four taps and their weights, the taps are edited for missing entries and seams,
 * and then they are summed. The entry points differ around these stages, in how they take negative
 * or normalised positions and in when they divide by the weights.
 */
#include "stitch/template/samplers.h"

#include <cmath>

namespace tvq::stitcher {
namespace {

// Brings one coordinate into the image and gives its two taps.
void Place(float& v, int size, bool wrap, int& first, int& second) {
  const auto extent = static_cast<float>(size);
  if (wrap) {
    if (!std::isfinite(v)) v = 0;
    if (v < 0) {
      v = std::fmod(v, extent) + extent;
      // A tiny negative such as -1e-9 rounds up to the full extent in the addition, and an exact
      // multiple of the extent gives it too; both go to 0, so that `first` stays below `size`.
      if (v >= extent) v = 0;
    } else if (v >= extent) {
      v = std::fmod(v, extent);
    }
  } else {
    if (extent - 1 <= v) v = extent - 1;
    // Written as a negated test so that NaN, which fails both comparisons, also becomes 0 before
    // the cast to int.
    if (!(v > 0)) v = 0;
  }
  first = static_cast<int>(v);
  second = first + 1;
  // With 8 columns, 7.75 has the taps 7 and 0 when wrapped; clamped, it becomes 7 with both taps
  // on 7.
  if (wrap && second >= size) second -= size;
  second = std::min(second, size - 1);
}

struct Taps {
  cv::Vec2f value[4];
  float weight[4];
};

Taps Gather(const cv::Mat& image, float x, float y, bool wrapX, bool wrapY) {
  int x0, x1, y0, y1;
  Place(x, image.cols, wrapX, x0, x1);
  Place(y, image.rows, wrapY, y0, y1);
  // `a` and `b` are the shares of x0 and y0. For x = 2.25 and y = 5.5 they are 0.75 and 0.5, and
  // the weights come out as 0.375, 0.125, 0.375 and 0.125, in the order of the values below.
  const float a = (1 - x) + static_cast<float>(x0);
  const float b = (1 - y) + static_cast<float>(y0);
  Taps taps;
  taps.weight[0] = a * b;
  taps.weight[1] = b - taps.weight[0];
  taps.weight[2] = a - taps.weight[0];
  taps.weight[3] = ((1 - a) - b) + taps.weight[0];
  taps.value[0] = image.at<cv::Vec2f>(y0, x0);
  taps.value[1] = image.at<cv::Vec2f>(y0, x1);
  taps.value[2] = image.at<cv::Vec2f>(y1, x0);
  taps.value[3] = image.at<cv::Vec2f>(y1, x1);
  return taps;
}

void Condition(Taps& taps, const float invalid[2], const float period[2], const float threshold[2],
               bool skipInvalid, bool unwrap) {
  // The match with `invalid` is exact, so it has to come before the unwrapping, which changes tap
  // values.
  if (skipInvalid) {
    for (int i = 0; i < 4; ++i) {
      if (taps.value[i][0] == invalid[0] && taps.value[i][1] == invalid[1]) taps.weight[i] = 0;
    }
  }
  if (!unwrap) return;
  for (int i = 0; i < 4; ++i) {
    for (int j = i; j < 4; ++j) {
      for (int ch = 0; ch < 2; ++ch) {
        // With a period of 360 and a threshold of 180, taps 359 and 1 become 359 and 361, with a
        // mean of 360 and not 180. The references carry a shift into the later pairs.
        float& p = taps.value[i][ch];
        float& q = taps.value[j][ch];
        if (std::fabs(p - q) > threshold[ch]) (p < q ? p : q) += period[ch];
      }
    }
  }
}

// The weighted sum of the taps into `sum`; returns the sum of the weights.
float WeightedSum(const Taps& taps, float sum[2]) {
  sum[0] = 0;
  sum[1] = 0;
  float weights = 0;
  for (int i = 0; i < 4; ++i) {
    sum[0] += taps.weight[i] * taps.value[i][0];
    sum[1] += taps.weight[i] * taps.value[i][1];
    weights += taps.weight[i];
  }
  return weights;
}

}  // namespace

void sampleBilinearVec2fEx(const cv::Mat& image, const float position[2], float out[2],
                           const float invalid[2], const float period[2], const float threshold[2],
                           bool wrapX, bool wrapY, bool skipInvalid, bool unwrap) {
  if (position[0] < 0 || position[1] < 0) {
    out[0] = invalid[0];
    out[1] = invalid[1];
    return;
  }
  if (image.empty() || image.type() != CV_32FC2) return;
  Taps taps = Gather(image, position[0], position[1], wrapX, wrapY);
  Condition(taps, invalid, period, threshold, skipInvalid, unwrap);
  float sum[2];
  const float weights = WeightedSum(taps, sum);
  // At a whole-number position one tap holds all the weight, so if that tap was skipped the sum is
  // exactly 0.
  if (weights == 0) {
    out[0] = invalid[0];
    out[1] = invalid[1];
    return;
  }
  out[0] = sum[0] / weights;
  out[1] = sum[1] / weights;
}

void sampleBilinearVec2fOpt(const cv::Mat& image, const float position[2], float out[2], bool wrapX,
                            bool wrapY, bool normalized, bool skipInvalid, const float invalid[2],
                            bool unwrap, const float period[2], const float threshold[2]) {
  if (image.empty() || image.type() != CV_32FC2) return;
  float x = position[0];
  float y = position[1];
  if (normalized) {
    x *= static_cast<float>(image.cols);
    y *= static_cast<float>(image.rows);
  }
  Taps taps = Gather(image, x, y, wrapX, wrapY);
  Condition(taps, invalid, period, threshold, skipInvalid, unwrap);
  float sum[2];
  const float weights = WeightedSum(taps, sum);
  // Without skipping, the four weights add up to 1 but for rounding, so no division is needed.
  if (!skipInvalid) {
    out[0] = sum[0];
    out[1] = sum[1];
  } else if (weights == 0) {
    out[0] = invalid[0];
    out[1] = invalid[1];
  } else {
    out[0] = sum[0] / weights;
    out[1] = sum[1] / weights;
  }
}

}  // namespace tvq::stitcher
