#include "vision/isp/white_balance/black_level_fix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/curve/histogram.h"

namespace hqc::isp {
namespace {

constexpr int kBlurSide = 11;
constexpr int kBands = 6;
constexpr int kDarkLevels = 100;
constexpr int kFewestDarkPixels = 10;
constexpr float kLargestCast = 7;

int StepFor(int rows) { return rows / 2000 * 2 + 2; }

struct Offsets {
  uint16_t blue, red;
};

// The offsets that bring the dark pixels' red and blue to green, or nothing to do.
bool DarkOffsets(const cv::Mat& blurred, const float gains[3], int step, int dark_levels,
                 Offsets& offsets) {
  float sums[3] = {0, 0, 0};
  int count = 0;
  for (int y = 0; y < blurred.rows; y += step) {
    const uint16_t* row = blurred.ptr<uint16_t>(y);
    for (int x = 0; x < blurred.cols; x += step) {
      if (row[3 * x + 1] >= dark_levels) continue;
      for (int c = 0; c < 3; ++c) sums[c] += row[3 * x + c];
      ++count;
    }
  }
  if (count < kFewestDarkPixels) return false;
  const float mean_b = sums[0] / static_cast<float>(count);
  const float mean_g = sums[1] / static_cast<float>(count);
  const float mean_r = sums[2] / static_cast<float>(count);
  float rx = (mean_r - mean_g) * gains[0];
  float bx = (mean_b - mean_g) * gains[2];
  if (rx < 1 || bx < 1 || rx / bx > kLargestCast || rx / bx < 1 / kLargestCast) return false;
  if (std::fabs(rx - bx) > 10) {
    const float l = std::sqrt(bx * rx);
    rx = std::sqrt(l * rx);
    bx = std::sqrt(l * bx);
  }
  offsets.red = static_cast<uint16_t>(static_cast<int>(rx / gains[0] + 0.5F));
  offsets.blue = static_cast<uint16_t>(static_cast<int>(bx / gains[2] + 0.5F));
  return true;
}

// The number of first bins that hold at least `target` samples, at most 100.
int DarkLevels(const Curve<uint32_t>& histogram, int target) {
  int added = 0;
  int64_t count = 0;
  while (count < target && added < kDarkLevels && added < histogram.size()) {
    count += histogram[added++];
  }
  return added;
}

float Total(const Curve<uint32_t>& histogram) {
  float total = 0;
  for (int i = 0; i < histogram.size(); ++i) total += static_cast<float>(histogram[i]);
  return total;
}

void Subtract(cv::Mat& image, Offsets offsets) {
  ForEachRow(image.rows, [&](int y) {
    uint16_t* row = image.ptr<uint16_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      row[3 * x] = static_cast<uint16_t>(std::max(0, row[3 * x] - offsets.blue));
      row[3 * x + 2] = static_cast<uint16_t>(std::max(0, row[3 * x + 2] - offsets.red));
    }
  });
}

bool AreValidGains(const float gains[3]) {
  return gains[0] > 0 && gains[2] > 0 && std::isfinite(gains[0]) && std::isfinite(gains[2]);
}

// The histogram count that counts as dark. A share of 0 counts nothing in both forms; the plain
// form rounds and takes at least one sample of any other. Counts past the int range reach the
// 100-level limit all the same.
int DarkTarget(float total, float dark_fraction, bool rounded) {
  if (dark_fraction == 0) return 0;
  const float wanted = rounded ? total * dark_fraction + 0.5F : total * dark_fraction;
  const int target = wanted < static_cast<float>(std::numeric_limits<int>::max())
                         ? static_cast<int>(wanted)
                         : std::numeric_limits<int>::max();
  return rounded ? std::max(1, target) : target;
}

Status CheckImage(const cv::Mat& image, const float gains[3], float dark_fraction) {
  // A one-channel or empty image is refused by the histogram with its own line.
  if (!image.empty() && image.channels() == 3 && image.type() != CV_16UC3) {
    LOG(V) << "hqc: input should be CV_16UC3";
    return Status(kInvalidParam);
  }
  if (!AreValidGains(gains)) {
    LOG(V) << "hqc: gains should be positive.";
    return Status(kInvalidParam);
  }
  if (!(dark_fraction >= 0) || !std::isfinite(dark_fraction)) {
    LOG(V) << "hqc: the dark fraction should be finite and not negative.";
    return Status(kInvalidParam);
  }
  return Status();
}

}  // namespace

Status BoxBlurHpc(const cv::Mat& src, cv::Mat& dst, cv::Size kernel, int parts) {
  if (src.empty() || parts < 1 || kernel.width < 1 || kernel.height < 1) {
    LOG(V) << "hqc: an image, a part count and a kernel size of at least 1 are needed";
    return Status(kInvalidParam);
  }
  const int bands = std::min(parts, kBands);
  const int kh = kernel.height, km = std::max(kernel.width, kernel.height);
  // In 64 bits: a kernel taller than the image is the caller's to choose.
  if (src.rows <= int64_t{2} * bands * km) {
    // One far larger than the image can need more work memory than there is.
    try {
      cv::blur(src, dst, kernel, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    } catch (const std::exception& error) {
      LOG(V) << "hqc: no box blur of " << kernel << ": " << error.what();
      return Status(kOpenCvError);
    }
    return Status();
  }
  dst.create(src.size(), src.type());
  // In place, a band would read rows that its neighbour has already blurred: blur from a copy.
  const std::less<const uchar*> before;
  const bool overlaps = before(src.datastart, dst.dataend) && before(dst.datastart, src.dataend);
  const cv::Mat source = overlaps ? src.clone() : src;
  const int band_rows = source.rows / bands;
  std::vector<cv::Mat> strips(bands - 1);
  ParallelIndices(0, 2 * bands - 1, [&](int task) {
    if (task < bands) {
      const int begin = task * band_rows;
      const int end = task == bands - 1 ? source.rows : begin + band_rows;
      cv::Mat band = dst.rowRange(begin, end);
      cv::blur(source.rowRange(begin, end), band, kernel, cv::Point(-1, -1),
               cv::BORDER_REFLECT_101);
    } else {
      const int seam = task - bands;
      const int boundary = (seam + 1) * band_rows;
      cv::blur(source.rowRange(boundary - kh, boundary + kh), strips[seam], kernel,
               cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    }
  });
  // The rows whose kernel window crosses a seam, taken from the strip blurred with context. A
  // kernel one row tall has none, and copying an empty range would throw.
  const int first = (kh + 1) / 2;
  if (kh > 1) {
    ParallelIndices(0, bands - 1, [&](int seam) {
      const int boundary = (seam + 1) * band_rows;
      strips[seam]
          .rowRange(first, first + kh - 1)
          .copyTo(dst.rowRange(boundary - kh + first, boundary - kh + first + kh - 1));
    });
  }
  return Status();
}

Status BgrBlackLevelFix(cv::InputOutputArray image_array, const float gains[3], float dark_fraction,
                        cv::InputArray mask) {
  if (!IsHost(image_array)) {
    LOG(V) << "hqc: not supported. ";
    return Status(kUnsupported);
  }
  cv::Mat image = image_array.getMat();
  if (Status status = CheckImage(image, gains, dark_fraction); !status.ok()) return status;
  cv::Mat blurred;
  if (!image.empty()) {
    cv::blur(image, blurred, {kBlurSide, kBlurSide}, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  }
  const int step = StepFor(image.rows);
  Curve<uint32_t> histogram;
  if (Status status = MakeHistogram(blurred, histogram, 65535, 1, step, mask, {0, 0}, 1, 0);
      !status.ok()) {
    return status;
  }
  const int target = DarkTarget(Total(histogram), dark_fraction, true);
  Offsets offsets{};
  if (!DarkOffsets(blurred, gains, step, DarkLevels(histogram, target), offsets)) {
    return Status();
  }
  Subtract(image, offsets);
  return Status();
}

Status BgrBlackLevelFixHpc(cv::Mat image, const float gains[3], float dark_fraction, cv::Mat mask) {
  if (Status status = CheckImage(image, gains, dark_fraction); !status.ok()) return status;
  cv::Mat blurred;
  if (!image.empty()) (void)BoxBlurHpc(image, blurred, {kBlurSide, kBlurSide}, kBands);
  const int step = StepFor(image.rows);
  Curve<uint32_t> histogram;
  if (Status status = MakeHistogram(blurred, histogram, 65535, 1, step, mask, {0, 0}, 1, 0);
      !status.ok()) {
    LOG(V) << "hqc: "
           << "MakeHistogram error!";
    return status;
  }
  const int target = DarkTarget(Total(histogram), dark_fraction, false);
  Offsets offsets{};
  if (!DarkOffsets(blurred, gains, step, DarkLevels(histogram, target), offsets)) {
    return Status();
  }
  Subtract(image, offsets);
  return Status();
}

}  // namespace hqc::isp
