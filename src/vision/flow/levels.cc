/*
 * Prepares and finishes coarse-to-fine patch flow: it picks levels and patch size, checks images
 * and optional maps, halves maps into pyramids, sums gradients over a patch grid and spreads patch
 * vectors back to pixels. ReadFlowInputs fills a FlowInputs and TakeFlowOutput must follow it,
 * since it relies on the size and flag found there. StructureTensorSums and DensifyRows both
 * number patches as row * grid_width + column, so a level needs one patch size, stride and grid
 * width for both. No state is kept between calls.
 */
#include "vision/flow/levels.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/check.h"
#include "vision/flow/dis/patch_sweep.h"

namespace hqc::flow {

void ChooseScales(cv::Size size, int max_coarsest, ScaleChoice& choice, const char* function) {
  const int w = size.width;
  const int h = size.height;
  const int p = choice.patch_size;
  // A shorter side below the patch gives quotient 0, then INT_MIN, which forces the size error
  // below. For 640x480 and patch 8 the quotient is 60, so a is 5.
  const int quotient = p > 0 ? std::min(w, h) / p : 0;
  const int a = quotient > 0
                    ? static_cast<int>(std::log(static_cast<double>(quotient)) / std::log(2.0))
                    : INT_MIN;
  // The cast truncates toward zero: with patch 8, a 12x12 image gives about -0.9 and passes as
  // level 0, while 8x8 gives -1.5, so -1 and the error. 640x480 gives 4.8, so 4.
  const int b = static_cast<int>(std::log(std::max(w, h) / (4.0 * p)) / std::log(2.0) + 0.5);
  int coarsest = std::min(a, b);
  if (max_coarsest >= 0 && max_coarsest < coarsest) coarsest = max_coarsest;
  choice.coarsest = coarsest;
  if (coarsest < 0) {
    cv::error(cv::Error::StsBadSize, "The input image must have either width or height >= 12",
              function, __FILE__, __LINE__);
  }
  // Steps down until the shorter side holds the patch; level 0 is returned even when it does not.
  const auto limit = [&](int level, int patch) {
    level = std::min(level, kMaxCoarsestScale);
    while (level > 0 && (std::min(w, h) >> level) < patch) --level;
    return level;
  };
  // The pyramid's end is compared with the finest level after its limit: a finest level of 10
  // or more would otherwise lie past the last level built.
  if (const int limited = limit(coarsest, p); limited >= choice.finest) {
    choice.coarsest = limited;
    return;
  }
  // Too shallow a pyramid: patch size and scales from the width alone.
  const int patch = choice.finest == 3 || choice.finest == 4 ? 12 : 8;
  const int drop = choice.finest == 3 ? 4 : choice.finest == 4 ? 5 : 2;
  // For 160x120 with finest 3 and patch 12, the first choice ends at level 2. Here 320 / 60 gives
  // level 2 again, and the drop of 4 is clamped, so finest becomes 0.
  const int by_width = static_cast<int>(std::floor(std::log2(2.0f * w / (5.0f * patch))));
  choice.patch_size = patch;
  choice.coarsest = limit(std::max(by_width, 0), patch);
  choice.finest = std::max(choice.coarsest - drop, 0);
}

namespace {

bool IsByteMap(const cv::Mat& map) { return !map.empty() && map.type() == CV_8UC1; }

}  // namespace

FlowInputs ReadFlowInputs(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow_,
                          cv::InputArrayOfArrays masks_, cv::InputArray confidence_,
                          const char* function) {
  // The checks' texts are the error messages, so the arguments keep these names.
  HQC_FLOW_CHECK(!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1, function);
  HQC_FLOW_CHECK(!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1, function);
  HQC_FLOW_CHECK(I0.sameSize(I1), function);
  HQC_FLOW_CHECK(I0.isContinuous(), function);
  HQC_FLOW_CHECK(I1.isContinuous(), function);
  FlowInputs in;
  in.I0 = I0.getMat();
  in.I1 = I1.getMat();
  // Any other kind of argument leaves the masks empty, which the check below accepts.
  if (masks_.kind() == cv::_InputArray::STD_VECTOR_MAT) masks_.getMatVector(in.masks);
  if (confidence_.kind() == cv::_InputArray::MAT) in.confidence = confidence_.getMat();
  // Masks and confidence are read as one byte a pixel; only a pair of masks is used.
  HQC_FLOW_CHECK(in.masks.size() != 2 || (IsByteMap(in.masks[0]) && IsByteMap(in.masks[1])),
                 function);
  HQC_FLOW_CHECK(
      in.confidence.empty() || (IsByteMap(in.confidence) && in.confidence.size() == in.I0.size()),
      function);
  in.has_initial_flow = flow_.sameSize(I0) && flow_.depth() == CV_32F && flow_.channels() == 2;
  return in;
}

// Without an initial flow the new matrix is not cleared, so its pixels must be written before they
// are read.
void TakeFlowOutput(FlowInputs& in, cv::InputOutputArray flow_) {
  if (!in.has_initial_flow) flow_.create(in.I0.size(), CV_32FC2);
  in.flow = flow_.getMat();
}

bool PyramidIsStale(const std::vector<cv::Mat>& pyramid, cv::Size image, int finest, int levels,
                    int border) {
  for (int i = finest; i < std::min<int>(levels, pyramid.size()); ++i) {
    // Unfilled levels do not count as stale. With border 16, level 2 of a 640x480 image must
    // measure 192x152.
    if (pyramid[i].empty()) continue;
    if (pyramid[i].size() != LevelSize(image, i) + cv::Size(2 * border, 2 * border)) return true;
  }
  return false;
}

void ThinMasksByCoverage(std::vector<cv::Mat>& masks, int block, float ratio) {
  for (cv::Mat& mask : masks) {
    cv::Mat padded;
    // Padding by a whole block lets the window of the last row and column stay inside the integral
    // image.
    cv::copyMakeBorder(mask, padded, 0, block, 0, block, cv::BORDER_REPLICATE);
    // Zeroing a pixel changes only windows of pixels visited before it, so the counts can come
    // from the unchanged copy.
    cv::Mat integral;
    // The comparison yields 0 or 255, so dividing by 255 makes each sum a pixel count, whatever
    // the nonzero mask values are.
    cv::integral((padded != 0) / 255, integral, CV_32S);
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        const int count = integral.at<int>(y + block, x + block) - integral.at<int>(y, x + block) -
                          integral.at<int>(y + block, x) + integral.at<int>(y, x);
        // With block 8 and ratio 0.5, 31 of 64 pixels clear the mask pixel and 32 keep it with its
        // old value.
        if (static_cast<float>(count) / (block * block) < ratio) padded.at<uint8_t>(y, x) = 0;
      }
    }
    padded(cv::Rect(0, 0, mask.cols, mask.rows)).copyTo(mask);
  }
}

void MedianFilter(cv::Mat& plane, int aperture) { cv::medianBlur(plane.clone(), plane, aperture); }

void MedianFilterFlow(cv::Mat& flow, int aperture) {
  // Split fills one entry per channel, so the flow must have exactly two.
  cv::Mat planes[2];
  cv::split(flow, planes);
  for (cv::Mat& plane : planes) MedianFilter(plane, aperture);
  cv::merge(planes, 2, flow);
}

void BuildHalvingPyramid(const cv::Mat& map, int levels, std::vector<cv::Mat>& pyramid) {
  // A count below 1 leaves no levels, where resizing the vector to it would throw.
  pyramid.resize(static_cast<size_t>(std::max(levels, 0)));
  if (levels <= 0) return;
  // Level 0 shares its pixels with `map`, so writing to one changes the other.
  pyramid[0] = map;
  // Repeated integer halving gives the sizes of LevelSize. Neither side may reach 0, as the resize
  // would then raise an error.
  for (int i = 1; i < levels; ++i) {
    cv::resize(pyramid[i - 1], pyramid[i],
               cv::Size(pyramid[i - 1].cols / 2, pyramid[i - 1].rows / 2), 0, 0, cv::INTER_AREA);
  }
}

namespace {

// The first and last patch index covering each coordinate along one side, updated as the
// coordinate advances.
struct CoverTracker {
  int first = 0;
  int last = -1;
  // Must be called for every coordinate in order from 0. With size 22, patch 8 and stride 4,
  // coordinate 8 yields patches 1 to 2; at 20 the `first < last` test holds patch 3 for the
  // uncovered rest. A side shorter than the patch keeps last at -1, an empty range.
  void Advance(int coordinate, int patch_size, int stride, int size) {
    if (coordinate % stride == 0 && coordinate + patch_size <= size) ++last;
    if (coordinate - patch_size >= 0 && (coordinate - patch_size) % stride == 0 && first < last) {
      ++first;
    }
  }
};

}  // namespace

void DensifyRows(int patch_size, int stride, int width, int height, int grid_width, int y0, int y1,
                 const float* sx, const float* sy, const cv::Mat& I0, const cv::Mat& I1,
                 const cv::Mat* pixel_mask, cv::Mat& Ux, cv::Mat& Uy) {
  // Stopping just short of the last pixel keeps the upper neighbours xu and yu inside the image: a
  // width of 640 gives 638.999, so xl is at most 638.
  const float max_x = width - 1 - 0.001f;
  const float max_y = height - 1 - 0.001f;
  CoverTracker rows;
  for (int y = 0; y < y1; ++y) {
    rows.Advance(y, patch_size, stride, height);
    // Rows above the band still advance the tracker, so bands give the same result as one full
    // pass.
    if (y < y0) continue;
    const uint8_t* i0 = I0.ptr<uint8_t>(y);
    const uint8_t* mask =
        pixel_mask && !pixel_mask->empty() ? pixel_mask->ptr<uint8_t>(y) : nullptr;
    float* ux = Ux.ptr<float>(y);
    float* uy = Uy.ptr<float>(y);
    CoverTracker cols;
    for (int x = 0; x < width; ++x) {
      cols.Advance(x, patch_size, stride, width);
      // The skip comes after Advance, which must see every column. A skipped pixel keeps its
      // former value in Ux and Uy.
      if (mask && !mask[x]) continue;
      float sum_coef = 0;
      float sum_x = 0;
      float sum_y = 0;
      for (int is = rows.first; is <= rows.last; ++is) {
        for (int js = cols.first; js <= cols.last; ++js) {
          const int k = is * grid_width + js;
          const float xm = ClampPosition(x + sx[k], 0.0f, max_x);
          const float ym = ClampPosition(y + sy[k], 0.0f, max_y);
          const int xl = static_cast<int>(xm);
          const int yl = static_cast<int>(ym);
          const int xu = xl + 1;
          const int yu = yl + 1;
          const uint8_t* lower = I1.ptr<uint8_t>(yl);
          const uint8_t* upper = I1.ptr<uint8_t>(yu);
          // Bilinear sample of I1 minus the I0 pixel; at xm = 10.25 column 10 weighs 0.75 and
          // column 11 weighs 0.25.
          const float diff = (xm - xl) * (ym - yl) * upper[xu] + (xu - xm) * (ym - yl) * upper[xl] +
                             (xm - xl) * (yu - ym) * lower[xu] + (xu - xm) * (yu - ym) * lower[xl] -
                             i0[x];
          // The floor of 1 avoids division by zero and caps the weight. Vectors 2 and 6 with
          // differences 0 and 4 weigh 1 and 0.25, averaging 2.8.
          const float coef = 1 / std::max(1.0f, std::abs(diff));
          sum_coef += coef;
          sum_x += coef * sx[k];
          sum_y += coef * sy[k];
        }
      }
      // A level too small for a patch has no vectors to average.
      ux[x] = sum_coef > 0 ? sum_x / sum_coef : 0.0f;
      uy[x] = sum_coef > 0 ? sum_y / sum_coef : 0.0f;
    }
  }
}

void StructureTensorSums(int patch_size, int stride, const cv::Mat& gx, const cv::Mat& gy,
                         const cv::Mat* weights, int grid_width, int grid_height,
                         float* const* row_sums, float* const* sums) {
  const int count = weights && !weights->empty() ? 6 : 5;
  const int width = gx.cols;
  const int height = gx.rows;
  // An empty grid means a side shorter than the patch, where the first window would read past the
  // image.
  if (grid_width == 0 || grid_height == 0) return;
  for (int y = 0; y < height; ++y) {
    const int16_t* ix = gx.ptr<int16_t>(y);
    const int16_t* iy = gy.ptr<int16_t>(y);
    const float* wt = count == 6 ? weights->ptr<float>(y) : nullptr;
    const auto values = [&](int c, std::array<float, 6>& v) {
      v[0] = static_cast<float>(ix[c] * ix[c]);
      v[1] = static_cast<float>(iy[c] * iy[c]);
      v[2] = static_cast<float>(ix[c] * iy[c]);
      v[3] = ix[c];
      v[4] = iy[c];
      v[5] = wt ? wt[c] : 0.0f;
    };
    std::array<float, 6> running{};
    std::array<float, 6> v;
    for (int c = 0; c < patch_size; ++c) {
      values(c, v);
      for (int k = 0; k < count; ++k) running[k] += v[k];
    }
    int index = 0;
    for (int k = 0; k < count; ++k) row_sums[k][y * grid_width + index] = running[k];
    for (int c = patch_size; c < width; ++c) {
      values(c, v);
      std::array<float, 6> old;
      values(c - patch_size, old);
      for (int k = 0; k < count; ++k) running[k] = running[k] + v[k] - old[k];
      // The window ending at c starts at c - patch_size + 1. With patch 8 and stride 4, c = 11
      // stores index 1, so grid_width must agree with GridCount.
      if ((c - patch_size + 1) % stride == 0) {
        ++index;
        for (int k = 0; k < count; ++k) row_sums[k][y * grid_width + index] = running[k];
      }
    }
  }
  // One running sum per quantity and grid column, with the quantities laid end to end.
  std::vector<float> columns(static_cast<size_t>(count) * grid_width, 0.0f);
  for (int r = 0; r < patch_size; ++r) {
    for (int k = 0; k < count; ++k) {
      for (int j = 0; j < grid_width; ++j)
        columns[k * grid_width + j] += row_sums[k][r * grid_width + j];
    }
  }
  int index = 0;
  for (int k = 0; k < count; ++k) {
    std::copy_n(&columns[k * grid_width], grid_width, sums[k]);
  }
  for (int r = patch_size; r < height; ++r) {
    for (int k = 0; k < count; ++k) {
      const float* add = row_sums[k] + r * grid_width;
      // The leaving row is read again here, which is why row_sums keeps every image row instead of
      // only the sampled ones.
      const float* remove = row_sums[k] + (r - patch_size) * grid_width;
      for (int j = 0; j < grid_width; ++j) {
        columns[k * grid_width + j] = columns[k * grid_width + j] + add[j] - remove[j];
      }
    }
    // Every row updates the sums, but only windows starting on a multiple of the stride are
    // stored.
    if ((r - patch_size + 1) % stride == 0) {
      ++index;
      for (int k = 0; k < count; ++k) {
        std::copy_n(&columns[k * grid_width], grid_width, sums[k] + index * grid_width);
      }
    }
  }
}

}  // namespace hqc::flow
