/*
 * Estimates flow between two grey images at half size by passing good vectors from pixel to pixel.
 * calc builds the image pyramids, lets refineLevel work from the coarsest level up, and doubles
 * the result for full size. refineLevel searches patches only when it is given an empty flow, then
 * sweeps forward and backward, with matchCost judging the proposals. If a mask is passed, the
 * incoming flow is also an input: its pyramid supplies proposals and is blended in after each
 * enlargement and once more at the end.
 */
#include "vision/flow/pyramid/sweep_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "vision/flow/check.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr float kLevelScale = 0.9f;
constexpr int kMedianAperture = 5;
constexpr int kMinLevelSide = 24;
constexpr int kMaxLevels = 1000;
constexpr float kStep = 0.001f;
constexpr float kUnchangedKeep = 0.1f;

const cv::Vec2f& StepX() {
  static const cv::Vec2f step(kStep, 0.0f);
  return step;
}
const cv::Vec2f& StepY() {
  static const cv::Vec2f step(0.0f, kStep);
  return step;
}

}  // namespace

// The rectangle holds offsets, not pixels: direction 1 tries dx 0 to 5 and dy -1 to 1, and
// direction 5 tries -5 to 4 both ways. An empty window makes initialSearch leave the flow at zero.
cv::Rect SweepFlow::searchWindow(int direction) {
  switch (direction) {
    case 1:
      return {0, -1, 6, 3};
    case 2:
      return {-1, 0, 3, 6};
    case 3:
      return {-5, -1, 6, 3};
    case 4:
      return {-1, -5, 3, 6};
    case 5:
      return {-5, -5, 10, 10};
    default:
      return {0, 0, 0, 0};
  }
}

std::vector<cv::Mat> SweepFlow::buildPyramid(const cv::Mat& image) {
  // Level 0 is the given image itself and shares its pixels, so the pyramid has at least one
  // level.
  std::vector<cv::Mat> pyramid{image};
  while (pyramid.size() < kMaxLevels) {
    const cv::Mat& last = pyramid.back();
    const int w = static_cast<int>(last.cols * kLevelScale + 0.5f);
    const int h = static_cast<int>(last.rows * kLevelScale + 0.5f);
    // Levels stay larger than 24 on both sides: from 30 x 30 comes 27 x 27, and the next would be
    // 24 x 24, so it ends there. Sizes depend on the input size alone, which is why image, flow
    // and mask pyramids match level by level.
    if (w <= kMinLevelSide || h <= kMinLevelSide) break;
    cv::Mat next;
    cv::resize(last, next, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    pyramid.push_back(next);
  }
  return pyramid;
}

void SweepFlow::calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                     const cv::Mat& mask) const {
  // Other images would be read as grey bytes of another layout and give a flow of nothing.
  HQC_FLOW_CHECK(I0.type() == CV_8UC1 && I1.type() == CV_8UC1 && I1.size() == I0.size(),
                 "hqc::flow::SweepFlow::calc");
  const cv::Size half(static_cast<int>(I0.cols * 0.5f), static_cast<int>(I0.rows * 0.5f));
  cv::Mat a, b;
  cv::resize(I0, a, half, 0, 0, cv::INTER_CUBIC);
  cv::resize(I1, b, half, 0, 0, cv::INTER_CUBIC);
  a.convertTo(a, CV_32F, 1.0f / 255);
  b.convertTo(b, CV_32F, 1.0f / 255);
  cv::GaussianBlur(a, a, cv::Size(5, 5), 0.25);
  cv::GaussianBlur(b, b, cv::Size(5, 5), 0.25);

  const bool temporal = !mask.empty();
  cv::Mat half_mask, half_flow;
  if (temporal) {
    // The final blend reads the previous flow and the mask pixel by pixel at I0's size.
    HQC_FLOW_CHECK(flow.size() == I0.size() && mask.size() == I0.size(),
                   "hqc::flow::SweepFlow::calc");
    // Interpolation leaves in-between values along the mask's edges, and blendWithMask treats any
    // nonzero one as set.
    cv::resize(mask, half_mask, half, 0, 0, cv::INTER_LINEAR);
    cv::resize(flow, half_flow, half, 0, 0, cv::INTER_LINEAR);
    // The vectors must shrink with the grid; both components use the ratio of the heights, which
    // is a little under a half when the row count is odd.
    half_flow *= static_cast<float>(half.height) / static_cast<float>(I0.rows);
  }
  const std::vector<cv::Mat> p0 = buildPyramid(a);
  const std::vector<cv::Mat> p1 = buildPyramid(b);
  // Without a mask these stay empty Mats, which the code below takes as no previous flow and no
  // blending.
  std::vector<cv::Mat> previous(p0.size());
  std::vector<cv::Mat> masks(p0.size());
  if (temporal) {
    previous = buildPyramid(half_flow);
    for (size_t i = 1; i < previous.size(); ++i) {
      // Scaled once the whole pyramid exists and relative to level 0, so factors do not pile up:
      // 90 rows out of 100 turn a vector of 10 into 9.
      previous[i] *= static_cast<float>(previous[i].rows) / static_cast<float>(previous[0].rows);
    }
    masks = buildPyramid(half_mask);
  }
  // The last blur writes into flow, so the final blend needs its own copy of the old values.
  const cv::Mat incoming = temporal ? flow.clone() : cv::Mat();

  cv::Mat working;
  for (int level = static_cast<int>(p0.size()) - 1; level >= 0; --level) {
    refineLevel(p0[level], p1[level], working,
                level < static_cast<int>(previous.size()) ? previous[level] : cv::Mat());
    if (level > 0) {
      cv::resize(working, working, p0[level - 1].size(), 0, 0, cv::INTER_CUBIC);
      // Vectors grow with the grid, and must do so before they are blended with previous[level -
      // 1], which is already in that level's pixels.
      working *= 1.0f / kLevelScale;
      if (level - 1 < static_cast<int>(masks.size()) && !masks[level - 1].empty()) {
        blendWithMask(working, previous[level - 1], masks[level - 1]);
      }
    }
  }
  cv::Mat full;
  cv::resize(working, full, I0.size(), 0, 0, cv::INTER_LINEAR);
  full *= 2.0f;
  cv::GaussianBlur(full, flow, cv::Size(3, 3), 1.0);
  if (temporal) blendWithMask(flow, incoming, mask);
}

void SweepFlow::refineLevel(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                            const cv::Mat& previous) const {
  Images images{I0, I1, {}, {}, {}, {}};
  const auto gradient = [](const cv::Mat& src, cv::Mat& dst, int dx, int dy) {
    // Aperture 1 is a plain difference of the two neighbours, right minus left, not halved. Depth
    // -1 keeps the float type, so negative slopes survive.
    cv::Sobel(src, dst, -1, dx, dy, 1, 1, 0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(dst, dst, cv::Size(3, 3), 0.5);
  };
  gradient(I0, images.I0x, 1, 0);
  gradient(I0, images.I0y, 0, 1);
  gradient(I1, images.I1x, 1, 0);
  gradient(I1, images.I1y, 0, 1);
  if (flow.empty()) {
    flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    initialSearch(I0, I1, flow);
  }
  cv::Mat blurred;
  // Both sweeps are held to this one blurred copy, taken before either of them changes the flow.
  cv::GaussianBlur(flow, blurred, cv::Size(15, 15), 8.0);
  sweepForward(images, flow, previous, blurred);
  MedianFilterFlow(flow, kMedianAperture);
  sweepBackward(images, flow, previous, blurred);
  MedianFilterFlow(flow, kMedianAperture);
}

void SweepFlow::initialSearch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow) const {
  cv::Mat s0, s1;
  cv::integral(I0, s0, CV_32F);
  cv::integral(I1, s1, CV_32F);
  // The last element of an integral image is the sum of the whole image, so the ratio brings I1 to
  // the overall brightness of I0 before patches are compared.
  const float ratio =
      s0.at<float>(s0.rows - 1, s0.cols - 1) / s1.at<float>(s1.rows - 1, s1.cols - 1);
  const cv::Mat I1n = I1 * ratio;
  const cv::Rect window = searchWindow(direction);
  if (window.width == 0 || window.height == 0) return;
  for (int y = 0; y < I0.rows; ++y) {
    for (int x = 0; x < I0.cols; ++x) {
      // Standing still gets a 20 percent discount: with a cost of 0.10 at rest, a moved patch must
      // come in below 0.08.
      float best = 0.8f * patchCost(I0, I1n, x, y, x, y);
      int bx = x;
      int by = y;
      for (int dy = window.y; dy < window.y + window.height; ++dy) {
        for (int dx = window.x; dx < window.x + window.width; ++dx) {
          const int x1 = x + dx;
          const int y1 = y + dy;
          if (x1 < 0 || x1 >= I1.cols || y1 < 0 || y1 >= I1.rows) continue;
          const float c = patchCost(I0, I1n, x, y, x1, y1);
          if (c < best) {
            best = c;
            bx = x1;
            by = y1;
          }
        }
      }
      flow.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(bx - x), static_cast<float>(by - y));
    }
  }
}

float SweepFlow::patchCost(const cv::Mat& I0, const cv::Mat& I1n, int x0, int y0, int x1, int y1) {
  float sum = 0;
  int count = 0;
  for (int k = -2; k <= 2; ++k) {
    for (int m = -2; m <= 2; ++m) {
      const int ax = x0 + m;
      const int ay = y0 + k;
      // Patch pixels outside I0 are skipped, while those outside I1 are read from its edge. The
      // centre lies inside I0, so count is at least 1 and the mean does not depend on how much was
      // cut off.
      if (ax < 0 || ay < 0 || ax >= I0.cols || ay >= I0.rows) continue;
      const int bx = std::clamp(x1 + m, 0, I1n.cols - 1);
      const int by = std::clamp(y1 + k, 0, I1n.rows - 1);
      sum += std::abs(I0.at<float>(ay, ax) - I1n.at<float>(by, bx));
      ++count;
    }
  }
  const float mean = sum / count;
  const float d = static_cast<float>(std::sqrt(static_cast<double>(x1 - x0) * (x1 - x0) +
                                               static_cast<double>(y1 - y0) * (y1 - y0)));
  // Distance makes a match dearer: an offset of (3, 4) has length 5 and doubles the mean.
  return (d / 5 + 1) * mean;
}

float SweepFlow::sampleBilinear(const cv::Mat& image, float x, float y) {
  // Written as a test for greater than zero so that a NaN coordinate also falls to 0, instead of
  // reaching the integer cast.
  x = x > 0 ? std::min(x, static_cast<float>(image.cols - 1)) : 0.0f;
  y = y > 0 ? std::min(y, static_cast<float>(image.rows - 1)) : 0.0f;
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, image.cols - 1);
  const int y1 = std::min(y0 + 1, image.rows - 1);
  const float fx = x - x0;
  const float fy = y - y0;
  return (1 - fx) * (1 - fy) * image.at<float>(y0, x0) + fx * (1 - fy) * image.at<float>(y0, x1) +
         (1 - fx) * fy * image.at<float>(y1, x0) + fx * fy * image.at<float>(y1, x1);
}

float SweepFlow::matchCost(const Images& im, int x, int y, cv::Vec2f b, cv::Vec2f c) {
  const float px = x + c[0];
  const float py = y + c[1];
  const float di = im.I0.at<float>(y, x) - sampleBilinear(im.I1, px, py);
  const float dx = im.I0x.at<float>(y, x) - sampleBilinear(im.I1x, px, py);
  const float dy = im.I0y.at<float>(y, x) - sampleBilinear(im.I1y, px, py);
  // Gradient differences dominate, as the squared brightness difference counts only 0.005.
  const float data = std::sqrt(0.005f * di * di + dx * dx + dy * dy);
  const float w = static_cast<float>(im.I0x.cols);
  // b is the blurred flow at the pixel and c the candidate. Beyond the pull toward b, vertical
  // motion costs ten times as much as horizontal: on a level 100 wide, 10 pixels add 0.05 against
  // 0.005.
  const cv::Vec2f diff = b - c;
  return data + 0.001f * std::sqrt(diff[0] * diff[0] + diff[1] * diff[1]) +
         0.5f * std::abs(c[1]) / w + 0.05f * std::abs(c[0]) / w;
}

namespace {

// One pixel of a sweep: the proposals, in order, then the gradient step.
template <typename Cost>
void VisitPixel(cv::Vec2f& f, const cv::Vec2f* const* proposals, int count, const Cost& cost) {
  float best = cost(f);
  for (int k = 0; k < count; ++k) {
    // A null entry stands for a neighbour beyond the edge or a missing previous flow.
    if (!proposals[k]) continue;
    const float c = cost(*proposals[k]);
    if (c < best) {
      f = *proposals[k];
      best = c;
    }
  }
  // best must by now be the cost of f, since both slopes are measured from it. A rise of 0.0002
  // over the 0.001 step is a slope of 0.2 and moves that component by -0.1.
  const float ex = cost(f + StepX());
  const float ey = cost(f + StepY());
  f = cv::Vec2f(f[0] - 0.5f * (ex - best) / kStep, f[1] - 0.5f * (ey - best) / kStep);
}

}  // namespace

void SweepFlow::sweepForward(const Images& images, cv::Mat& flow, const cv::Mat& previous,
                             const cv::Mat& blurred) {
  const bool has_previous = !previous.empty();
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const cv::Vec2f b = blurred.at<cv::Vec2f>(y, x);
      const auto cost = [&](cv::Vec2f c) { return matchCost(images, x, y, b, c); };
      // The left and upper neighbours were visited earlier in this sweep, so a good vector can
      // travel right and down across the whole level in one pass.
      const cv::Vec2f* proposals[] = {
          has_previous ? &previous.at<cv::Vec2f>(y, x) : nullptr,
          x > 0 ? &flow.at<cv::Vec2f>(y, x - 1) : nullptr,
          x > 0 && has_previous ? &previous.at<cv::Vec2f>(y, x - 1) : nullptr,
          y > 0 ? &flow.at<cv::Vec2f>(y - 1, x) : nullptr,
          y > 0 && has_previous ? &previous.at<cv::Vec2f>(y - 1, x) : nullptr,
      };
      VisitPixel(flow.at<cv::Vec2f>(y, x), proposals, 5, cost);
    }
  }
}

void SweepFlow::sweepBackward(const Images& images, cv::Mat& flow, const cv::Mat& previous,
                              const cv::Mat& blurred) {
  const bool has_previous = !previous.empty();
  // The reverse order makes the right and lower neighbours the finished ones, which carries
  // vectors the way the forward sweep cannot.
  for (int y = flow.rows - 1; y >= 0; --y) {
    for (int x = flow.cols - 1; x >= 0; --x) {
      const cv::Vec2f b = blurred.at<cv::Vec2f>(y, x);
      const auto cost = [&](cv::Vec2f c) { return matchCost(images, x, y, b, c); };
      const bool right = x < flow.cols - 1;
      const bool below = y < flow.rows - 1;
      const cv::Vec2f* proposals[] = {
          has_previous ? &previous.at<cv::Vec2f>(y, x) : nullptr,
          right ? &flow.at<cv::Vec2f>(y, x + 1) : nullptr,
          right && has_previous ? &previous.at<cv::Vec2f>(y, x + 1) : nullptr,
          below ? &flow.at<cv::Vec2f>(y + 1, x) : nullptr,
          below && has_previous ? &previous.at<cv::Vec2f>(y + 1, x) : nullptr,
      };
      VisitPixel(flow.at<cv::Vec2f>(y, x), proposals, 5, cost);
    }
  }
}

void SweepFlow::blendWithMask(cv::Mat& flow, const cv::Mat& previous, const cv::Mat& mask) {
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const float c = mask.at<uint8_t>(y, x) ? 1.0f : kUnchangedKeep;
      cv::Vec2f& f = flow.at<cv::Vec2f>(y, x);
      // Where the mask is set the new vector stands; elsewhere a tenth of it remains: new 10 and
      // previous 0 give 1.
      f = c * f + (1 - c) * previous.at<cv::Vec2f>(y, x);
    }
  }
}

double SweepFlow::printSumRatio(const cv::Mat& A, const cv::Mat& B) {
  double a = 0, b = 0;
  for (int y = 0; y < A.rows; ++y) {
    for (int x = 0; x < A.cols; ++x) {
      a += A.at<float>(y, x);
      b += B.at<float>(y, x);
    }
  }
  std::printf("%g, sum 1:%g\n", a, b);
  // Both images must be CV_32F, and B at least as large as A. If B sums to zero, the result is
  // infinite or NaN.
  return a / b;
}

void SweepFlow::neighbourhoodSearch(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow,
                                    const cv::Mat& previous, const cv::Mat& blurred) {
  Images images{I0, I1, {}, {}, {}, {}};
  for (auto [src, dst, dx, dy] :
       {std::tuple{&I0, &images.I0x, 1, 0}, std::tuple{&I0, &images.I0y, 0, 1},
        std::tuple{&I1, &images.I1x, 1, 0}, std::tuple{&I1, &images.I1y, 0, 1}}) {
    cv::Sobel(*src, *dst, -1, dx, dy, 1, 1, 0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(*dst, *dst, cv::Size(3, 3), 0.5);
  }
  cv::Mat costs(flow.size(), CV_32F);
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      // Costs can be taken up front because a pixel's vector changes only during its own visit
      // below, so the stored cost still fits when the visit starts.
      costs.at<float>(y, x) =
          matchCost(images, x, y, blurred.at<cv::Vec2f>(y, x), flow.at<cv::Vec2f>(y, x));
    }
  }
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const cv::Vec2f b = blurred.at<cv::Vec2f>(y, x);
      float& best = costs.at<float>(y, x);
      cv::Vec2f& f = flow.at<cv::Vec2f>(y, x);
      if (!previous.empty()) {
        const float c = matchCost(images, x, y, b, previous.at<cv::Vec2f>(y, x));
        if (c < best) {
          best = c;
          f = previous.at<cv::Vec2f>(y, x);
        }
      }
      for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
          // Held by value, since f is an element of the same flow. Neighbours above and to the
          // left already have their new vectors, and the centre ties with best at most, so it
          // changes nothing.
          const cv::Vec2f candidate = flow.at<cv::Vec2f>(std::clamp(y + dy, 0, flow.rows - 1),
                                                         std::clamp(x + dx, 0, flow.cols - 1));
          const float c = matchCost(images, x, y, b, candidate);
          if (c < best) {
            best = c;
            f = candidate;
          }
        }
      }
    }
  }
}

}  // namespace hqc::flow
