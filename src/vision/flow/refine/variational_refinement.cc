/*
 * Refines a given flow by repeatedly building a 2x2 linear system per pixel and relaxing it. calc
 * splits the two-channel flow and hands its planes to calcUV, where prepareBuffers warps the
 * second image once with the incoming flow and takes all derivatives. The passes then talk to each
 * other only through the member images: the data pass overwrites the system, the horizontal pass
 * adds to it and writes the edge weights, the vertical pass reuses those weights, and the solver
 * reads everything. That order is therefore fixed within an iteration.
 */
#include "vision/flow/refine/variational_refinement.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/check.h"

namespace hqc::flow {
namespace {

constexpr char kCalc[] = "hqc::flow::VariationalRefinementImpl::calc";
constexpr char kCalcUV[] = "hqc::flow::VariationalRefinementImpl::calcUV";

// Rows [begin, end) of a stripe range, with stripes of ceil(rows / count) rows.
cv::Range StripeRows(const cv::Range& stripes, int count, int rows) {
  // Rounding up lets the stripes cover every row, and the clamps below shorten or empty the last
  // ones. With 10 rows and 4 stripes the size is 3, giving [0,3), [3,6), [6,9) and [9,10).
  const int size = static_cast<int>(std::ceil(rows / static_cast<double>(count)));
  return {std::min(stripes.start * size, rows), std::min(stripes.end * size, rows)};
}

}  // namespace

// The fields are kept as whole images; a pass of one colour visits the pixels whose row plus
// column has that parity, in the same order and with the same arithmetic as a packed red-black
// layout, so cells outside the image read as the pixel itself for the flow and as zero for the
// increments and the smoothness weights.
class VariationalRefinementImpl final : public VariationalRefinement {
 public:
  void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow) override;
  void releaseBuffers() override;
  void calcUV(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow_u,
              cv::InputOutputArray flow_v) override;

  int getFixedPointIterations() const override { return fixedPointIterations; }
  void setFixedPointIterations(int value) override { fixedPointIterations = value; }
  int getSorIterations() const override { return sorIterations; }
  void setSorIterations(int value) override { sorIterations = value; }
  float getOmega() const override { return omega; }
  void setOmega(float value) override { omega = value; }
  float getAlpha() const override { return alpha; }
  void setAlpha(float value) override { alpha = value; }
  float getDelta() const override { return delta; }
  void setDelta(float value) override { delta = value; }
  float getGamma() const override { return gamma; }
  void setGamma(float value) override { gamma = value; }

 private:
  // The passes are nested classes so that they can reach the private buffers and parameters of
  // their owner.
  class ComputeDataTerm_ParBody;
  class ComputeSmoothnessTermHorPass_ParBody;
  class ComputeSmoothnessTermVertPass_ParBody;
  class RedBlackSOR_ParBody;

  // Must run before the first pass, since it sizes the system and computes the derivatives at the
  // flow Wu, Wv.
  void prepareBuffers(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& Wu, const cv::Mat& Wv);
  template <typename Body>
  void RunPasses(int rows, int stripes);

  // Outer iterations, each of which rebuilds the system; 0 leaves the flow as it came in.
  int fixedPointIterations = 5;
  // Red-black solver sweeps per outer iteration.
  int sorIterations = 5;
  // Over-relaxation factor of the solver: 1 is plain Gauss-Seidel, and values above it overshoot
  // each update.
  float omega = 1.6f;
  float alpha = 20.0f;
  float delta = 5.0f;
  float gamma = 10.0f;
  // Its square bounds the gradient normalisers away from zero and is added to the diagonal of the
  // system.
  float zeta = 0.1f;
  // Its square under each root keeps the robust weights finite where a residual or flow gradient
  // is zero.
  float epsilon = 0.001f;

  // Derivatives of the averaged and the difference image, plus the sampling positions of the warp;
  // constant during the iterations.
  cv::Mat Ix, Iy, Iz, Ixx, Ixy, Iyy, Ixz, Iyz, mapX, mapY;
  // The symmetric system per pixel, [A11 A12; A12 A22] (du, dv) = (b1, b2), and the smoothness
  // weight that a pixel shares with its right and lower neighbours.
  cv::Mat A11, A12, A22, b1, b2, weights;
  // Wu_rb and Wv_rb hold the incoming flow, dWu and dWv the increment being solved for, and curWu
  // and curWv their sum after the latest iteration.
  cv::Mat curWu, curWv, dWu, dWv, Wu_rb, Wv_rb;
};

// Every body handles the pixels of one colour in the rows of its stripes.
class VariationalRefinementImpl::ComputeDataTerm_ParBody : public cv::ParallelLoopBody {
 public:
  ComputeDataTerm_ParBody(VariationalRefinementImpl& owner, int stripes, int rows, bool red)
      : var(owner), nstripes(stripes), h(rows), red_pass(red) {}

  void operator()(const cv::Range& range) const override {
    const cv::Range rows = StripeRows(range, nstripes, h);
    const float zeta2 = var.zeta * var.zeta;
    const float eps2 = var.epsilon * var.epsilon;
    // The derivative of delta * sqrt(s + eps2) by s is (delta / 2) / sqrt(s + eps2), hence the
    // halves. The factor 2 from differentiating the squared residuals is dropped here and in the
    // smoothness term alike, so their balance holds.
    const float half_delta = var.delta / 2;
    const float half_gamma = var.gamma / 2;
    const int width = var.Ix.cols;
    for (int i = rows.start; i < rows.end; ++i) {
      const float* ix = var.Ix.ptr<float>(i);
      const float* iy = var.Iy.ptr<float>(i);
      const float* iz = var.Iz.ptr<float>(i);
      const float* ixx = var.Ixx.ptr<float>(i);
      const float* ixy = var.Ixy.ptr<float>(i);
      const float* iyy = var.Iyy.ptr<float>(i);
      const float* ixz = var.Ixz.ptr<float>(i);
      const float* iyz = var.Iyz.ptr<float>(i);
      const float* du_row = var.dWu.ptr<float>(i);
      const float* dv_row = var.dWv.ptr<float>(i);
      float* a11 = var.A11.ptr<float>(i);
      float* a12 = var.A12.ptr<float>(i);
      float* a22 = var.A22.ptr<float>(i);
      float* rhs1 = var.b1.ptr<float>(i);
      float* rhs2 = var.b2.ptr<float>(i);
      // The first column of the wanted colour: in row 3 red starts at column 1 and black at column
      // 0.
      for (int j = (i + (red_pass ? 0 : 1)) & 1; j < width; j += 2) {
        const float du = du_row[j];
        const float dv = dv_row[j];
        const float n = ix[j] * ix[j] + iy[j] * iy[j] + zeta2;
        // Brightness residual extrapolated linearly from the incoming flow; the image is not
        // warped again as du and dv grow.
        const float r = iz[j] + ix[j] * du + iy[j] * dv;
        // Large residuals get a small weight. With delta 5, ix 3, iy 4 and r 5, n is 25.01 and w
        // is about 2.5 / 1 / 25 = 0.1. In a flat spot n falls to zeta2, so the division stays
        // finite.
        const float w = half_delta / std::sqrt(r * r / n + eps2) / n;
        // Plain assignment discards the sums of the previous iteration, so this pass has to come
        // before both smoothness passes. The added zeta2 keeps the diagonal, by which the solver
        // divides, above zero in textureless areas.
        a11[j] = w * ix[j] * ix[j] + zeta2;
        a12[j] = w * ix[j] * iy[j];
        a22[j] = w * iy[j] * iy[j] + zeta2;
        // Only the constant part of the residual goes to the right side; its du and dv parts are
        // carried by the matrix.
        rhs1[j] = -w * iz[j] * ix[j];
        rhs2[j] = -w * iz[j] * iy[j];

        // The x and y gradient residuals have separate normalisers, the squared gradients of Ix
        // and of Iy.
        const float nx = ixx[j] * ixx[j] + ixy[j] * ixy[j] + zeta2;
        const float ny = iyy[j] * iyy[j] + ixy[j] * ixy[j] + zeta2;
        const float rx = ixz[j] + ixx[j] * du + ixy[j] * dv;
        const float ry = iyz[j] + ixy[j] * du + iyy[j] * dv;
        // One robust weight covers both gradient residuals. The normalisers are not part of it, so
        // each product below divides by its own nx or ny.
        const float wg = half_gamma / std::sqrt(rx * rx / nx + ry * ry / ny + eps2);
        a11[j] += wg * (ixx[j] * ixx[j] / nx + ixy[j] * ixy[j] / ny);
        a12[j] += wg * (ixx[j] * ixy[j] / nx + ixy[j] * iyy[j] / ny);
        a22[j] += wg * (ixy[j] * ixy[j] / nx + iyy[j] * iyy[j] / ny);
        rhs1[j] -= wg * (ixx[j] * ixz[j] / nx + ixy[j] * iyz[j] / ny);
        rhs2[j] -= wg * (ixy[j] * ixz[j] / nx + iyy[j] * iyz[j] / ny);
      }
    }
  }

 private:
  VariationalRefinementImpl& var;
  int nstripes;
  int h;
  bool red_pass;
};

// Computes the smoothness weight of each pixel from the current flow and adds the edges between
// horizontal neighbours to the system.
class VariationalRefinementImpl::ComputeSmoothnessTermHorPass_ParBody
    : public cv::ParallelLoopBody {
 public:
  ComputeSmoothnessTermHorPass_ParBody(VariationalRefinementImpl& owner, int stripes, int rows,
                                       bool red)
      : var(owner), nstripes(stripes), h(rows), red_pass(red) {}

  void operator()(const cv::Range& range) const override {
    const cv::Range rows = StripeRows(range, nstripes, h);
    const float eps2 = var.epsilon * var.epsilon;
    const float half_alpha = var.alpha / 2;
    const int width = var.curWu.cols;
    for (int i = rows.start; i < rows.end; ++i) {
      // On the last row this is the row itself, which makes the downward difference zero; the
      // column clamp below does the same at the right edge.
      const int below = std::min(i + 1, h - 1);
      const float* cu = var.curWu.ptr<float>(i);
      const float* cv_ = var.curWv.ptr<float>(i);
      const float* cu_down = var.curWu.ptr<float>(below);
      const float* cv_down = var.curWv.ptr<float>(below);
      const float* wu = var.Wu_rb.ptr<float>(i);
      const float* wv = var.Wv_rb.ptr<float>(i);
      float* weight = var.weights.ptr<float>(i);
      float* a11 = var.A11.ptr<float>(i);
      float* a22 = var.A22.ptr<float>(i);
      float* rhs1 = var.b1.ptr<float>(i);
      float* rhs2 = var.b2.ptr<float>(i);
      for (int j = (i + (red_pass ? 0 : 1)) & 1; j < width; j += 2) {
        const int right = std::min(j + 1, width - 1);
        const float ux = cu[right] - cu[j];
        const float vx = cv_[right] - cv_[j];
        const float uy = cu_down[j] - cu[j];
        const float vy = cv_down[j] - cv_[j];
        // Lowers smoothing across flow jumps. With alpha 20 and epsilon 0.001 a constant flow
        // gives 10 / 0.001 = 10000, while a step of one pixel gives about 10.
        weight[j] = half_alpha / std::sqrt(ux * ux + vx * vx + uy * uy + vy * vy + eps2);
        // The last column has no edge to its right, but its weight is still needed by the vertical
        // pass, so the skip comes after the assignment.
        if (j == width - 1) continue;
        // Uses the incoming flow, not the current one: the share of the increments enters in the
        // solver through the neighbour sums.
        const float su = weight[j] * (wu[j + 1] - wu[j]);
        const float sv = weight[j] * (wv[j + 1] - wv[j]);
        a11[j] += weight[j];
        a22[j] += weight[j];
        rhs1[j] += su;
        rhs2[j] += sv;
        // An edge acts on both its ends with opposite signs. The right end has the other colour
        // but lies in the same row, so the write stays within this stripe.
        a11[j + 1] += weight[j];
        a22[j + 1] += weight[j];
        rhs1[j + 1] -= su;
        rhs2[j + 1] -= sv;
      }
    }
  }

 private:
  VariationalRefinementImpl& var;
  int nstripes;
  int h;
  bool red_pass;
};

// Adds the edges between vertical neighbours, using the weights that the horizontal pass has just
// stored.
class VariationalRefinementImpl::ComputeSmoothnessTermVertPass_ParBody
    : public cv::ParallelLoopBody {
 public:
  // `rows` is the image height less one: the last row has no lower edge.
  ComputeSmoothnessTermVertPass_ParBody(VariationalRefinementImpl& owner, int stripes, int rows,
                                        bool red)
      : var(owner), nstripes(stripes), h(rows - 1), red_pass(red) {}

  void operator()(const cv::Range& range) const override {
    // An image of one row gives h = 0, hence empty stripes and no work.
    const cv::Range rows = StripeRows(range, nstripes, std::max(h, 0));
    const int width = var.Wu_rb.cols;
    for (int i = rows.start; i < rows.end; ++i) {
      const float* wu = var.Wu_rb.ptr<float>(i);
      const float* wv = var.Wv_rb.ptr<float>(i);
      const float* wu_down = var.Wu_rb.ptr<float>(i + 1);
      const float* wv_down = var.Wv_rb.ptr<float>(i + 1);
      const float* weight = var.weights.ptr<float>(i);
      float* a11 = var.A11.ptr<float>(i);
      float* a22 = var.A22.ptr<float>(i);
      float* rhs1 = var.b1.ptr<float>(i);
      float* rhs2 = var.b2.ptr<float>(i);
      // Row i + 1 may belong to the next stripe. The cells written there have the other colour,
      // and each is reached only from the pixel straight above it, so no two threads update the
      // same cell.
      float* a11_down = var.A11.ptr<float>(i + 1);
      float* a22_down = var.A22.ptr<float>(i + 1);
      float* rhs1_down = var.b1.ptr<float>(i + 1);
      float* rhs2_down = var.b2.ptr<float>(i + 1);
      for (int j = (i + (red_pass ? 0 : 1)) & 1; j < width; j += 2) {
        const float su = weight[j] * (wu_down[j] - wu[j]);
        const float sv = weight[j] * (wv_down[j] - wv[j]);
        a11[j] += weight[j];
        a22[j] += weight[j];
        rhs1[j] += su;
        rhs2[j] += sv;
        a11_down[j] += weight[j];
        a22_down[j] += weight[j];
        rhs1_down[j] -= su;
        rhs2_down[j] -= sv;
      }
    }
  }

 private:
  VariationalRefinementImpl& var;
  int nstripes;
  int h;
  bool red_pass;
};

// One over-relaxed Gauss-Seidel half sweep. A pixel reads the increments of its four neighbours,
// which are all of the other colour, so the order of pixels within a pass does not matter.
class VariationalRefinementImpl::RedBlackSOR_ParBody : public cv::ParallelLoopBody {
 public:
  RedBlackSOR_ParBody(VariationalRefinementImpl& owner, int stripes, int rows, bool red)
      : var(owner), nstripes(stripes), h(rows), red_pass(red) {}

  void operator()(const cv::Range& range) const override {
    const cv::Range rows = StripeRows(range, nstripes, h);
    const int width = var.dWu.cols;
    const float omega = var.omega;
    for (int i = rows.start; i < rows.end; ++i) {
      float* du = var.dWu.ptr<float>(i);
      float* dv = var.dWv.ptr<float>(i);
      const float* weight = var.weights.ptr<float>(i);
      // Null stands for a row outside the image, whose values are read as zero below.
      const float* weight_up = i > 0 ? var.weights.ptr<float>(i - 1) : nullptr;
      const float* du_up = i > 0 ? var.dWu.ptr<float>(i - 1) : nullptr;
      const float* dv_up = i > 0 ? var.dWv.ptr<float>(i - 1) : nullptr;
      const float* du_down = i + 1 < h ? var.dWu.ptr<float>(i + 1) : nullptr;
      const float* dv_down = i + 1 < h ? var.dWv.ptr<float>(i + 1) : nullptr;
      const float* a11 = var.A11.ptr<float>(i);
      const float* a12 = var.A12.ptr<float>(i);
      const float* a22 = var.A22.ptr<float>(i);
      const float* rhs1 = var.b1.ptr<float>(i);
      const float* rhs2 = var.b2.ptr<float>(i);
      for (int j = (i + (red_pass ? 0 : 1)) & 1; j < width; j += 2) {
        const float wl = j > 0 ? weight[j - 1] : 0.0f;
        const float ul = j > 0 ? du[j - 1] : 0.0f;
        const float vl = j > 0 ? dv[j - 1] : 0.0f;
        const float ur = j + 1 < width ? du[j + 1] : 0.0f;
        const float vr = j + 1 < width ? dv[j + 1] : 0.0f;
        const float wu = weight_up ? weight_up[j] : 0.0f;
        const float uu = du_up ? du_up[j] : 0.0f;
        const float vu = dv_up ? dv_up[j] : 0.0f;
        const float ud = du_down ? du_down[j] : 0.0f;
        const float vd = dv_down ? dv_down[j] : 0.0f;
        // An edge's weight is stored at its left or upper pixel: the left and upper edges take it
        // from the neighbour, the right and lower ones from this pixel. At the right and bottom
        // border the absent neighbour's increment is zero and the diagonal holds no such edge, so
        // the weight has no effect there.
        const float sigma_u = wl * ul + weight[j] * ur + wu * uu + weight[j] * ud;
        const float sigma_v = wl * vl + weight[j] * vr + wu * vu + weight[j] * vd;
        // Moves past the solved value by the factor omega: with du 1, a solution of 2 and omega
        // 1.6 the result is 1 + 1.6 * 1 = 2.6.
        du[j] += omega * ((sigma_u + rhs1[j] - a12[j] * dv[j]) / a11[j] - du[j]);
        // Already uses the du updated one line above, so the two lines cannot be swapped without
        // changing the result.
        dv[j] += omega * ((sigma_v + rhs2[j] - a12[j] * du[j]) / a22[j] - dv[j]);
      }
    }
  }

 private:
  VariationalRefinementImpl& var;
  int nstripes;
  int h;
  bool red_pass;
};

// Runs a pass for red and then for black. parallel_for_ returns when all stripes are done, so the
// black half sees the finished red half.
template <typename Body>
void VariationalRefinementImpl::RunPasses(int rows, int stripes) {
  cv::parallel_for_(cv::Range(0, stripes), Body(*this, stripes, rows, true));
  cv::parallel_for_(cv::Range(0, stripes), Body(*this, stripes, rows, false));
}

void VariationalRefinementImpl::calc(cv::InputArray I0, cv::InputArray I1,
                                     cv::InputOutputArray flow) {
  HQC_FLOW_CHECK(!I0.empty() && I0.channels() == 1, kCalc);
  HQC_FLOW_CHECK(!I1.empty() && I1.channels() == 1, kCalc);
  HQC_FLOW_CHECK(I0.sameSize(I1), kCalc);
  HQC_FLOW_CHECK((I0.depth() == CV_8U && I1.depth() == CV_8U) ||
                     (I0.depth() == CV_32F && I1.depth() == CV_32F),
                 kCalc);
  HQC_FLOW_CHECK(!flow.empty() && flow.depth() == CV_32F && flow.channels() == 2, kCalc);
  HQC_FLOW_CHECK(I0.sameSize(flow), kCalc);

  // split copies the channels, calcUV refines the copies in place, and merge writes them back into
  // the caller's flow.
  cv::Mat planes[2];
  cv::split(flow.getMat(), planes);
  calcUV(I0, I1, planes[0], planes[1]);
  cv::merge(planes, 2, flow);
}

void VariationalRefinementImpl::calcUV(cv::InputArray I0, cv::InputArray I1,
                                       cv::InputOutputArray flow_u, cv::InputOutputArray flow_v) {
  HQC_FLOW_CHECK(!I0.empty() && I0.channels() == 1, kCalcUV);
  HQC_FLOW_CHECK(!I1.empty() && I1.channels() == 1, kCalcUV);
  HQC_FLOW_CHECK(I0.sameSize(I1), kCalcUV);
  HQC_FLOW_CHECK((I0.depth() == CV_8U && I1.depth() == CV_8U) ||
                     (I0.depth() == CV_32F && I1.depth() == CV_32F),
                 kCalcUV);
  HQC_FLOW_CHECK(!flow_u.empty() && flow_u.depth() == CV_32F && flow_u.channels() == 1, kCalcUV);
  HQC_FLOW_CHECK(!flow_v.empty() && flow_v.depth() == CV_32F && flow_v.channels() == 1, kCalcUV);
  HQC_FLOW_CHECK(I0.sameSize(flow_u), kCalcUV);
  HQC_FLOW_CHECK(flow_u.sameSize(flow_v), kCalcUV);

  const int stripes = cv::getNumThreads();
  // These headers share the caller's pixels, so the copies at the end of the function write the
  // result straight into the arguments.
  cv::Mat u = flow_u.getMat();
  cv::Mat v = flow_v.getMat();
  prepareBuffers(I0.getMat(), I1.getMat(), u, v);
  u.copyTo(Wu_rb);
  v.copyTo(Wv_rb);
  // With a zero increment the current flow equals the incoming one, which is what the first
  // smoothness weights are computed from.
  Wu_rb.copyTo(curWu);
  Wv_rb.copyTo(curWv);
  dWu.create(u.size(), CV_32F);
  dWv.create(u.size(), CV_32F);
  dWu.setTo(0);
  dWv.setTo(0);

  const int rows = u.rows;
  for (int i = 0; i < fixedPointIterations; ++i) {
    RunPasses<ComputeDataTerm_ParBody>(rows, stripes);
    RunPasses<ComputeSmoothnessTermHorPass_ParBody>(rows, stripes);
    RunPasses<ComputeSmoothnessTermVertPass_ParBody>(rows, stripes);
    // The increment is not reset between outer iterations, so each solve starts from the last
    // solution.
    for (int j = 0; j < sorIterations; ++j) RunPasses<RedBlackSOR_ParBody>(rows, stripes);
    // The sum feeds the smoothness weights of the next iteration and, after the last one, is the
    // result.
    cv::add(Wu_rb, dWu, curWu);
    cv::add(Wv_rb, dWv, curWv);
  }
  curWu.copyTo(u);
  curWv.copyTo(v);
}

void VariationalRefinementImpl::prepareBuffers(const cv::Mat& I0, const cv::Mat& I1,
                                               const cv::Mat& Wu, const cv::Mat& Wv) {
  const cv::Size size = I0.size();
  // create reallocates only when the size changes, so repeated calls on images of one size reuse
  // the memory.
  for (cv::Mat* m : {&Ix, &Iy, &Iz, &Ixx, &Ixy, &Iyy, &Ixz, &Iyz, &mapX, &mapY, &A11, &A12, &A22,
                     &b1, &b2, &weights}) {
    m->create(size, CV_32F);
  }
  weights.setTo(0);

  cv::Mat I1f;
  // remap returns the type of its source; in float the interpolated values keep their fractions.
  I1.convertTo(I1f, CV_32F);
  for (int i = 0; i < size.height; ++i) {
    const float* u = Wu.ptr<float>(i);
    const float* v = Wv.ptr<float>(i);
    float* mx = mapX.ptr<float>(i);
    float* my = mapY.ptr<float>(i);
    for (int j = 0; j < size.width; ++j) {
      // A pixel at column 10, row 4 with flow (2.5, -1) samples the second image at column 12.5,
      // row 3.
      mx[j] = j + u[j];
      my[j] = i + v[j];
    }
  }
  cv::Mat warped;
  cv::remap(I1f, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

  cv::Mat I0f;
  I0.convertTo(I0f, CV_32F);
  cv::Mat averaged;
  // Spatial derivatives are taken from the mean of both images, so neither is favoured.
  cv::addWeighted(I0f, 0.5, warped, 0.5, 0.0, averaged, CV_32F);
  // Second image minus first; the signs of the right-hand sides rely on this order.
  cv::subtract(warped, I0f, Iz, cv::noArray(), CV_32F);

  const auto dx = [](const cv::Mat& src, cv::Mat& dst) {
    // Aperture 1 applies a three-tap difference along one axis with no smoothing across the other.
    cv::Sobel(src, dst, CV_32F, 1, 0, 1, 1, 0, cv::BORDER_REPLICATE);
  };
  const auto dy = [](const cv::Mat& src, cv::Mat& dst) {
    cv::Sobel(src, dst, CV_32F, 0, 1, 1, 1, 0, cv::BORDER_REPLICATE);
  };
  dx(averaged, Ix);
  dy(averaged, Iy);
  dx(Iz, Ixz);
  dy(Iz, Iyz);
  dx(Ix, Ixx);
  dy(Ix, Ixy);
  dy(Iy, Iyy);
}

// Frees the working memory but keeps the parameters; the next call allocates the buffers again.
void VariationalRefinementImpl::releaseBuffers() {
  for (cv::Mat* m :
       {&Ix,  &Iy,  &Iz, &Ixx, &Ixy,     &Iyy,   &Ixz,   &Iyz, &mapX, &mapY,  &A11,
        &A12, &A22, &b1, &b2,  &weights, &curWu, &curWv, &dWu, &dWv,  &Wu_rb, &Wv_rb}) {
    m->release();
  }
}

std::shared_ptr<VariationalRefinement> CreateVariationalRefinement() {
  return std::make_shared<VariationalRefinementImpl>();
}

}  // namespace hqc::flow
