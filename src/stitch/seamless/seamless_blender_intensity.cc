// Intensity equalisation of the two belt images before their displacement is measured.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "stitch/seamless/intensity_grid.h"
#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {
namespace {

// Evens out the brightness of two belt images before they are compared, measuring at the reduced
// scale intensityGridScale. calcIntensityGrids turns the overlap mask into one list of comparison
// rectangles per reduced row; adjustIntensityOfInputImage takes the trimmed means of
// calcRectMeanVal over these lists and adds their difference to the darker belt in place. The
// grids must be built first and for the same belt height, since a list of another length is
// refused.
constexpr char kSource[] = "seamless_blender_intensity.cc";

// Bodies run in parallel and in no fixed order, so each may write only to what belongs to its own
// row.
template <typename Body>
void ForEachRow(int rows, const Body& body) {
  if (rows <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) body(r);
  });
}

}  // namespace

void SeamlessBlenderImpl::calcIntensityGrids(const cv::Mat& mask,
                                             std::vector<std::vector<cv::Rect>>& grids) const {
  const int width = static_cast<int>(static_cast<float>(overlapRect.width) * intensityGridScale);
  const int height = static_cast<int>(static_cast<float>(beltHeight) * intensityGridScale);
  grids.assign(static_cast<size_t>(std::max(height, 0)), {});
  if (width <= 0 || height <= 0) return;
  std::vector<std::pair<int, int>> extents(static_cast<size_t>(height), {0, width});
  if (!mask.empty()) {
    cv::Mat small;
    cv::resize(mask, small, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    for (int r = 0; r < height; ++r) {
      const auto* row = small.ptr<uchar>(r);
      int first = 0;
      while (first < width && row[first] == 0) ++first;
      int last = width - 1;
      while (last >= 0 && row[last] == 0) --last;
      // The span runs from the first to the last non-zero pixel and ignores gaps: 0 0 9 9 0 9 0
      // gives 2 and 5. A row without overlap shrinks to the middle column.
      extents[static_cast<size_t>(r)] =
          first < width ? std::pair{first, last} : std::pair{width / 2, width / 2};
    }
  }
  ForEachRow(height, [&](int row) { buildIntensityGridRects(row, height, width, extents, grids); });
}

// All accepted rectangles share one histogram, so a pixel under two of them counts twice. A
// rectangle that sticks out of the image is skipped whole, not clipped.
float SeamlessBlenderImpl::calcRectMeanVal(const cv::Mat& image,
                                           const std::vector<cv::Rect>& rects) {
  if (image.channels() != 1 || image.depth() != CV_8U) return 0;
  int histogram[256] = {};
  long count = 0;
  const cv::Rect whole(0, 0, image.cols, image.rows);
  for (const cv::Rect& rect : rects) {
    if (rect.area() <= 0 || (rect & whole) != rect) {
      LogMessage(kSource, "tvq::stitcher::SeamlessBlenderImpl::calcRectMeanVal", __LINE__, VERBOSE)
          << "rect is out of range: rects[i].area=" << rect.area() << ", rects: " << rect.x << " "
          << rect.y << " " << rect.width << " " << rect.height;
      continue;
    }
    for (int r = rect.y; r < rect.y + rect.height; ++r) {
      const auto* row = image.ptr<uchar>(r);
      for (int c = rect.x; c < rect.x + rect.width; ++c) ++histogram[row[c]];
    }
    count += rect.area();
  }
  if (count == 0) return 0;
  // The mean of the values between the first and the third quartile.
  const auto lo = static_cast<long>(static_cast<double>(count) * 0.25);
  const auto hi = static_cast<long>(static_cast<double>(count) * 0.75);
  long running = 0, taken = 0;
  double sum = 0;
  // Each bin adds only its part between the ranks lo and hi. With three 10s, two 20s and three
  // 30s, lo is 2 and hi is 6; the weights are 1, 2 and 1, and the mean is 80 / 4 = 20.
  for (int b = 0; b < 256; ++b) {
    running += histogram[b];
    if (running < lo) continue;
    long weight;
    if (running <= hi) {
      weight = running - taken - lo;
    } else {
      weight = hi - taken - lo;
    }
    taken += weight;
    sum += static_cast<double>(b) * static_cast<double>(weight);
    if (running > hi) break;
  }
  // A single pixel gives lo = hi = 0 and takes nothing, hence the test before the division.
  return taken > 0 ? static_cast<float>(sum) / static_cast<float>(taken) : 0.0f;
}

// Needs one-channel 8-bit belts, because the gain has one channel and the means are 0 for other
// types.
void SeamlessBlenderImpl::adjustIntensityOfInputImage(
    cv::Mat& left, cv::Mat& right, const std::vector<std::vector<cv::Rect>>& grids) const {
  const int small_h = static_cast<int>(static_cast<float>(left.rows) * intensityGridScale);
  const int small_w = static_cast<int>(static_cast<float>(left.cols) * intensityGridScale);
  if (static_cast<int>(grids.size()) != small_h) {
    LogMessage(kSource, "tvq::stitcher::SeamlessBlenderImpl::adjustIntensityOfInputImage", __LINE__,
               VERBOSE)
        << "grids.size() != small_h, grids.size()=" << grids.size() << ", small_h=" << small_h;
    return;
  }
  if (small_h <= 0 || small_w <= 0 || right.size() != left.size()) return;
  cv::Mat small_left, small_right;
  cv::resize(left, small_left, cv::Size(small_w, small_h), 0, 0, cv::INTER_LINEAR);
  cv::resize(right, small_right, cv::Size(small_w, small_h), 0, 0, cv::INTER_LINEAR);
  std::vector<float> differences(static_cast<size_t>(small_h));
  ForEachRow(small_h, [&](int i) {
    const auto& window = grids[static_cast<size_t>(i)];
    differences[static_cast<size_t>(i)] =
        calcRectMeanVal(small_left, window) - calcRectMeanVal(small_right, window);
  });
  float mean = 0;
  for (const float d : differences) mean += d;
  mean /= static_cast<float>(small_h);
  // Only the image that is darker on average is brightened, row by row.
  const float sign = mean > 0 ? 1.0f : -1.0f;
  // Differences are left minus right. With 6, 2 and -2 the mean is 2, so the right belt gets +6,
  // +2 and -2: single rows of it may also become darker.
  cv::Mat& darker = mean > 0 ? right : left;
  cv::Mat gain(small_h, small_w, CV_32FC1);
  for (int i = 0; i < small_h; ++i) gain.row(i).setTo(sign * differences[static_cast<size_t>(i)]);
  cv::Mat full_gain, as_float;
  // Linear stretching blends the corrections of neighbouring rows instead of leaving steps.
  cv::resize(gain, full_gain, darker.size(), 0, 0, cv::INTER_LINEAR);
  darker.convertTo(as_float, CV_32F);
  as_float += full_gain;
  // The conversion saturates, so 250 + 10 becomes 255 and does not wrap.
  as_float.convertTo(darker, CV_8U);
}

}  // namespace tvq::stitcher
