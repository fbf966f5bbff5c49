/*
 * Computes dense flow from coarse to fine on gradient images. calc checks its input, builds the
 * gradient pyramids, starts the coarsest level at zero, and lets computeLevel refine one level
 * after another, enlarging and rescaling the flow in between. The pyramids are members that
 * buildGradientPyramids fills and computeLevel reads, so they must be built first, and
 * flowPyramid[n] must hold its starting flow before level n runs. A mask from setMasks flattens
 * the gradients outside it, which leaves those pixels to follow their neighbours.
 */
#include "vision/flow/pyramid/ods_flow.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr float kLevelScale = 0.9f;
constexpr int kMedianAperture = 5;
constexpr float kZeroGradient = 128.0f;
constexpr float kStepSize = 0.3f;
constexpr float kSmoothnessWeight = 10.0f;

// The Scharr weights add up to 16 per side, so a ramp of 10 grey levels per pixel gives 20 * 16 /
// 64 + 128 = 133. Even a full step from 0 to 255 stays within 64 to 192, so nothing saturates.
void Scharr8(const cv::Mat& src, cv::Mat& dx, cv::Mat& dy) {
  cv::Scharr(src, dx, CV_8U, 1, 0, 1.0 / 64, 128, cv::BORDER_REFLECT_101);
  cv::Scharr(src, dy, CV_8U, 0, 1, 1.0 / 64, 128, cv::BORDER_REFLECT_101);
}

// One level's images and the pixel arithmetic of the search. The gradients are held as floats,
// interleaved per pixel, so that one bilinear footprint serves both of them (and all four second
// derivatives); the arithmetic is that of the 8-bit values.
struct Level {
  const float* i0;  // I0x, I0y
  const float* i1;  // I1x, I1y
  const float* d;   // Dx(I1x), Dy(I1x), Dx(I1y), Dy(I1y)
  int cols, rows;
  float smooth;  // 10 / W^2

  struct Sample {
    int o00, o10, o01, o11;  // pixel offsets of the footprint
    float w00, w10, w01, w11;
    template <int kChannels>
    float At(const float* m, int channel) const {
      // kChannels is the stride of the interleaved image: 2 for i0 and i1, 4 for d.
      return w00 * m[o00 * kChannels + channel] + w10 * m[o10 * kChannels + channel] +
             w01 * m[o01 * kChannels + channel] + w11 * m[o11 * kChannels + channel];
    }
  };

  // The sampling point is kept inside the level, also for vectors inherited from the coarser
  // level before this level first clamps them.
  Sample SampleAt(int x, int y, float u, float v) const {
    const float px = std::clamp(x + u, 0.0f, static_cast<float>(cols - 1));
    const float py = std::clamp(y + v, 0.0f, static_cast<float>(rows - 1));
    const int x0 = static_cast<int>(px);
    const int y0 = static_cast<int>(py);
    // On the last column x0 + 1 would leave the row, so both columns become the same one.
    // Elsewhere x = 5 with u = 0.25 gives x0 = 5 and fx = 0.25, that is weights 0.75 and 0.25.
    const int x1 = std::min(cols - 1, x0 + 1);
    const int y1 = std::min(rows - 1, y0 + 1);
    const float fx = px - x0;
    const float fy = py - y0;
    Sample s;
    s.o00 = y0 * cols + x0;
    s.o10 = y0 * cols + x1;
    s.o01 = y1 * cols + x0;
    s.o11 = y1 * cols + x1;
    s.w00 = (1 - fx) * (1 - fy);
    s.w10 = fx * (1 - fy);
    s.w01 = (1 - fx) * fy;
    s.w11 = fx * fy;
    return s;
  }

  float Cost(int x, int y, cv::Vec2f f, cv::Vec2f prior) const {
    const Sample s = SampleAt(x, y, f[0], f[1]);
    const float* g0 = i0 + 2 * (y * cols + x);
    const float ex = g0[0] - s.At<2>(i1, 0);
    const float ey = g0[1] - s.At<2>(i1, 1);
    const float du = f[0] - prior[0];
    const float dv = f[1] - prior[1];
    return ex * ex + ey * ey + smooth * (du * du + dv * dv);
  }

  // The direction in which Cost rises: each gradient error times its derivative, plus the pull
  // away from the prior. The 128 offsets cancel in rx and ry but must be taken off the derivatives
  // in d. computeLevel keeps the resulting step only if Cost falls, so this need not be an exact
  // derivative.
  cv::Vec2f Gradient(int x, int y, cv::Vec2f f, cv::Vec2f prior) const {
    const Sample s = SampleAt(x, y, f[0], f[1]);
    const float* g0 = i0 + 2 * (y * cols + x);
    const float rx = s.At<2>(i1, 0) - g0[0];
    const float ry = s.At<2>(i1, 1) - g0[1];
    const float gx = ry * 2 * (s.At<4>(d, 2) - kZeroGradient) +
                     rx * 2 * (s.At<4>(d, 0) - kZeroGradient) + (f[0] - prior[0]) * smooth;
    const float gy = ry * 2 * (s.At<4>(d, 3) - kZeroGradient) +
                     rx * 2 * (s.At<4>(d, 1) - kZeroGradient) + (f[1] - prior[1]) * smooth;
    return {gx, gy};
  }

  // Limits the vector so that its end point stays in the level: at x = 3 of 10 columns, u may run
  // from -3 to 6.
  cv::Vec2f Clamp(int x, int y, cv::Vec2f f) const {
    return {std::clamp(f[0], static_cast<float>(-x), static_cast<float>(cols - 1 - x)),
            std::clamp(f[1], static_cast<float>(-y), static_cast<float>(rows - 1 - y))};
  }
};

// Interleaves 8-bit planes into one float image.
cv::Mat Interleave(std::initializer_list<cv::Mat> planes) {
  std::vector<cv::Mat> floats;
  for (const cv::Mat& p : planes) {
    floats.emplace_back();
    p.convertTo(floats.back(), CV_32F);
  }
  // The order of the planes becomes the channel order that Sample::At is asked for. A freshly
  // allocated Mat has no gaps between rows, which Level relies on when it indexes by y * cols + x.
  cv::Mat merged;
  cv::merge(floats, merged);
  return merged;
}

}  // namespace

std::shared_ptr<ODSFlow> CreateODSFlow() { return std::make_shared<ODSFlowImpl>(); }

Status ODSFlowImpl::setMasks(cv::InputArray m0, cv::InputArray m1) {
  cv::Mat combined;
  // The minimum keeps what both masks allow. The dilation closes small holes, and since it grows a
  // region by 1 pixel and the erosion takes 3, a straight edge ends up 2 pixels further in.
  cv::min(m0.getMat(), m1.getMat(), combined);
  cv::dilate(combined, combined, cv::Mat::ones(3, 3, CV_8U));
  cv::erode(combined, mask, cv::Mat::ones(7, 7, CV_8U));
  return Status();
}

Status ODSFlowImpl::reset() {
  resetPending = true;
  return Status();
}

void ODSFlowImpl::buildGradientPyramids(const cv::Mat& I0, const cv::Mat& I1, bool use_masks) {
  cv::Mat level0, level1;
  for (int k = 0; k < kLevels; ++k) {
    // Sizes are cut, not rounded: 75 columns at scale 0.9 give 67.5, hence 67. Both images get the
    // same size, so from level 0 on an I1 of another size matches I0.
    const cv::Size size(static_cast<int>(width * scaleFactors[k]),
                        static_cast<int>(height * scaleFactors[k]));
    const cv::Mat& from0 = k == 0 ? I0 : level0;
    const cv::Mat& from1 = k == 0 ? I1 : level1;
    cv::Mat next0, next1;
    cv::resize(from0, next0, size, 0, 0, cv::INTER_AREA);
    cv::resize(from1, next1, size, 0, 0, cv::INTER_AREA);
    level0 = next0;
    level1 = next1;
    Scharr8(level0, i0xGradPyramid[k], i0yGradPyramid[k]);
    Scharr8(level1, i1xGradPyramid[k], i1yGradPyramid[k]);
    if (use_masks) {
      cv::resize(mask, maskPyramid[k], size, 0, 0, cv::INTER_NEAREST);
      // A pixel survives only if its whole 3x3 neighbourhood lies in the mask. That is also the
      // Scharr window, so no remaining gradient mixes in content from outside. The default border
      // value keeps the image's own edge from being eroded.
      cv::erode(maskPyramid[k], maskPyramid[k], cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 1,
                cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
      const cv::Mat outside = maskPyramid[k] == 0;
      for (cv::Mat* g :
           {&i0xGradPyramid[k], &i0yGradPyramid[k], &i1xGradPyramid[k], &i1yGradPyramid[k]}) {
        g->setTo(static_cast<int>(kZeroGradient), outside);
      }
    }
  }
}

void ODSFlowImpl::computeLevel(int n) {
  cv::Mat& flow = flowPyramid[n];
  cv::Mat d_i1x_x, d_i1x_y, d_i1y_x, d_i1y_y;
  // Second derivatives come from the 8-bit gradient images and so carry the 128 offset too.
  Scharr8(i1xGradPyramid[n], d_i1x_x, d_i1x_y);
  Scharr8(i1yGradPyramid[n], d_i1y_x, d_i1y_y);
  const cv::Mat i0 = Interleave({i0xGradPyramid[n], i0yGradPyramid[n]});
  const cv::Mat i1 = Interleave({i1xGradPyramid[n], i1yGradPyramid[n]});
  const cv::Mat d = Interleave({d_i1x_x, d_i1x_y, d_i1y_x, d_i1y_y});
  Level level{i0.ptr<float>(), i1.ptr<float>(), d.ptr<float>(), flow.cols, flow.rows, 0};
  level.smooth = kSmoothnessWeight / (static_cast<float>(level.cols) * level.cols);
  // The search radius grows with the logarithm of the width: 64 columns give 6 - 4.5, cut to 1,
  // and 1024 give 5. It sets both the blur window of 2r + 1 and the reach of the neighbours, 2r.
  const int r = std::max(1, static_cast<int>(std::log2(static_cast<double>(level.cols)) - 4.5));
  // The coarsest level pulls toward the flow as it runs; the others toward their blurred start.
  cv::Mat blurred;
  if (n < kLevels - 1) {
    cv::boxFilter(flow, blurred, -1, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT_101);
  }
  const cv::Mat& prior = n < kLevels - 1 ? blurred : flow;
  const cv::Point offsets[] = {{2 * r, 0},  {r, -2 * r}, {-r, -2 * r},
                               {-2 * r, 0}, {-r, 2 * r}, {r, 2 * r}};
  // This comes to n + 2: 21 sweeps on the coarsest level, 2 on the finest.
  const int sweeps = static_cast<int>((n + 1) * 20.0f / 20.0f + 1);
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        cv::Vec2f& f = flow.at<cv::Vec2f>(y, x);
        // A copy, because on the coarsest level the prior is the flow itself. The pull there is
        // measured from the vector the pixel had when this visit began, even after f changes.
        const cv::Vec2f p = prior.at<cv::Vec2f>(y, x);
        float best = level.Cost(x, y, f, p);
        for (const cv::Point& o : offsets) {
          const int nx = x + o.x;
          const int ny = y + o.y;
          if (nx < 0 || ny < 0 || nx >= level.cols || ny >= level.rows) continue;
          // A neighbour's vector may lead out of the level from here, so it is clamped before it
          // is costed. The flow is updated in place, so neighbours visited earlier in the sweep
          // offer their improved vectors.
          const cv::Vec2f candidate = level.Clamp(x, y, flow.at<cv::Vec2f>(ny, nx));
          // The current vector costs `best` already and cannot be strictly cheaper.
          if (candidate == f) continue;
          const float c = level.Cost(x, y, candidate, p);
          if (c < best) {
            f = candidate;
            best = c;
          }
        }
        const float* g0 = level.i0 + 2 * (y * level.cols + x);
        // A pixel of I0 with no gradient takes no descent step; its vector can still come from the
        // neighbours or the median.
        if (g0[0] != kZeroGradient || g0[1] != kZeroGradient) {
          const cv::Vec2f g = level.Gradient(x, y, f, p);
          const cv::Vec2f candidate = level.Clamp(x, y, f - kStepSize * g);
          if (level.Cost(x, y, candidate, p) < best) f = candidate;
        }
      }
    }
    MedianFilterFlow(flow, kMedianAperture);
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        cv::Vec2f& f = flow.at<cv::Vec2f>(y, x);
        f = level.Clamp(x, y, f);
      }
    }
  }
}

Status ODSFlowImpl::calc(cv::InputArray I0_, cv::InputArray I1_, cv::OutputArray flow_) {
  if (I0_.kind() != cv::_InputArray::MAT || I0_.empty() || I1_.empty() || I0_.type() != CV_8UC1 ||
      I0_.type() != I1_.type()) {
    LOG(V) << "hqc: the ODS flow needs two 8-bit grey images";
    return Status(kInvalidParam);
  }
  const cv::Mat I0 = I0_.getMat();
  const cv::Mat I1 = I1_.getMat();
  // Every level must keep a pixel: a side under 8 vanishes before the coarsest.
  float coarsest = 1.0f;
  // 0.9 to the 19th power is about 0.135, so 8 pixels leave 1.08 and 7 leave 0.95, which is cut to
  // 0.
  for (int k = 1; k < kLevels; ++k) coarsest *= kLevelScale;
  if (static_cast<int>(I0.cols * coarsest) < 1 || static_cast<int>(I0.rows * coarsest) < 1) {
    LOG(V) << "hqc: the ODS flow needs images of at least 8 x 8 pixels";
    return Status(kInvalidParam);
  }
  const bool use_masks = !mask.empty();
  if (resetPending) {
    width = I0.cols;
    height = I0.rows;
    scaleFactors.assign(1, 1.0f);
    for (int k = 1; k < kLevels; ++k) scaleFactors.push_back(scaleFactors.back() * kLevelScale);
    for (auto* pyramid :
         {&i0xGradPyramid, &i0yGradPyramid, &i1xGradPyramid, &i1yGradPyramid, &flowPyramid}) {
      pyramid->resize(kLevels);
    }
    if (use_masks) maskPyramid.resize(kLevels);
  }
  buildGradientPyramids(I0, I1, use_masks && maskPyramid.size() == kLevels);
  for (int n = kLevels - 1; n >= 0; --n) {
    if (n == kLevels - 1) flowPyramid[n] = cv::Mat::zeros(i0xGradPyramid[n].size(), CV_32FC2);
    computeLevel(n);
    if (n > 0) {
      cv::resize(flowPyramid[n], flowPyramid[n - 1], i0xGradPyramid[n - 1].size(), 0, 0,
                 cv::INTER_LINEAR);
      // Resizing changes the grid but not the vectors' lengths, so they are scaled by 1 / 0.9: 9
      // pixels become 10.
      flowPyramid[n - 1] *= scaleFactors[n - 1] / scaleFactors[n];
    }
  }
  cv::Mat result;
  cv::resize(flowPyramid[0], result, I0.size(), 0, 0, cv::INTER_LANCZOS4);
  result *= 1.0f / scaleFactors[0];
  result.copyTo(flow_);
  return Status();
}

void ODSFlowImpl::smoothFlowAt(const cv::Mat& A, const cv::Mat& B, const cv::Mat& A_prev,
                               const cv::Mat& B_prev, const cv::Mat& F_prev, int x, int y,
                               cv::Mat& F) const {
  constexpr int kSimilar = 5;
  const int a = A.at<uint8_t>(y, x);
  const int b = B.at<uint8_t>(y, x);
  double sum_x = 0, sum_y = 0;
  int count = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = std::clamp(x + dx, 0, A.cols - 1);
      const int ny = std::clamp(y + dy, 0, A.rows - 1);
      // The centre differs from itself by 0 and passes, so count is at least 1. At the border the
      // clamped coordinates count edge pixels more than once.
      if (std::abs(A.at<uint8_t>(ny, nx) - a) >= kSimilar ||
          std::abs(B.at<uint8_t>(ny, nx) - b) >= kSimilar) {
        continue;
      }
      // F is read and written in place, so neighbours already smoothed enter with their new values
      // and the visiting order matters.
      sum_x += F.at<cv::Vec2f>(ny, nx)[0];
      sum_y += F.at<cv::Vec2f>(ny, nx)[1];
      ++count;
    }
  }
  cv::Vec2f& f = F.at<cv::Vec2f>(y, x);
  f = cv::Vec2f(static_cast<float>(sum_x / count), static_cast<float>(sum_y / count));
  if (!F_prev.empty() && std::abs(A_prev.at<uint8_t>(y, x) - a) < kSimilar &&
      std::abs(B_prev.at<uint8_t>(y, x) - b) < kSimilar) {
    // With 10 now and 5 before, this gives 2 + 4 = 6.
    f = 0.2f * f + 0.8f * F_prev.at<cv::Vec2f>(y, x);
  }
  f[0] = std::clamp(f[0], static_cast<float>(-x), static_cast<float>(F.cols - 1 - x));
  f[1] = std::clamp(f[1], static_cast<float>(-y), static_cast<float>(F.rows - 1 - y));
}

}  // namespace hqc::flow
