/*
 * Runs the variational flow refiner through calc, which takes a two-channel flow, and calcUV,
 * which takes two planes, both refining the starting flow in place. The strictest check is
 * ModelRefine, a slow double-precision solver built from the small grid helpers above it, which
 * gets the same images, start and settings as the refiner and must end within a tiny distance of
 * it. The remaining tests need no model: they look for a smaller error on a known motion, an
 * untouched flow where no work is asked for, equal results on different thread counts, a refusal
 * of mixed depths, and finite output on very thin images.
 */
#include "vision/flow/refine/variational_refinement.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"

namespace hqc::flow {
namespace {

TEST(VariationalRefinement, LowersTheErrorOfANoisyTrueFlow) {
  const cv::Mat I0 = flow_test::MakeTexture({160, 120}, 8, 3.0);
  const flow_test::Motion motion{{1.5f, -0.75f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  const cv::Mat truth = flow_test::TrueFlow(I0.size(), motion);
  cv::Mat noise(truth.size(), CV_32FC2);
  cv::RNG rng(17);
  // Noise of deviation 0.4 in both components has a mean length of 0.4 * sqrt(pi / 2), about 0.5
  // pixel, so the refined flow has to come down to roughly a quarter of a pixel.
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.4);
  cv::Mat flow = truth + noise;
  const double before = flow_test::MeanEndPointError(flow, truth, 8);
  auto refiner = CreateVariationalRefinement();
  refiner->calc(I0, I1, flow);
  const double after = flow_test::MeanEndPointError(flow, truth, 8);
  EXPECT_LT(after, 0.5 * before);
}

// A model of the refinement written on the plain image grid in double precision: the linearised
// data terms and the smoothness edges of each pixel, solved by over-relaxation of all red pixels,
// then all black ones.
struct ModelSettings {
  // The first six values are handed to the refiner through its setters, but zeta and epsilon are
  // not, so the comparison holds only while these two equal what the refiner uses itself.
  int fixed_point = 5, sor = 5;
  double omega = 1.6, alpha = 20, delta = 5, gamma = 10;
  double zeta = 0.1, epsilon = 0.001;
};

using Grid = cv::Mat_<double>;

// With a replicated border.
double At(const Grid& f, int i, int j) {
  return f(std::clamp(i, 0, f.rows - 1), std::clamp(j, 0, f.cols - 1));
}

double Bilinear(const Grid& f, double x, double y) {
  // floor, not truncation, keeps the fractions in [0, 1) left of the image too: x = -0.25 gives j
  // = -1 and a = 0.75, and At clamps column -1 to column 0.
  const int j = static_cast<int>(std::floor(x)), i = static_cast<int>(std::floor(y));
  const double a = x - j, b = y - i;
  return (1 - b) * ((1 - a) * At(f, i, j) + a * At(f, i, j + 1)) +
         b * ((1 - a) * At(f, i + 1, j) + a * At(f, i + 1, j + 1));
}

// Calls value(row, column) once per cell in row order, which a callback drawing from a random
// generator relies on to be repeatable.
template <typename Value>
Grid MakeGrid(cv::Size size, Value value) {
  Grid g(size);
  for (int i = 0; i < size.height; ++i)
    for (int j = 0; j < size.width; ++j) g(i, j) = value(i, j);
  return g;
}

// The difference over two pixels is not halved, so a ramp of slope 1 gives 2 inside and 1 at the
// border, where the clamped neighbour is the pixel itself. The scale matters, because zeta is
// added to squares of these values.
Grid CentralX(const Grid& f) {
  return MakeGrid(f.size(), [&](int i, int j) { return At(f, i, j + 1) - At(f, i, j - 1); });
}

Grid CentralY(const Grid& f) {
  return MakeGrid(f.size(), [&](int i, int j) { return At(f, i + 1, j) - At(f, i - 1, j); });
}

// Takes the starting flow in u and v and replaces it with the refined one. The images are warped
// and differentiated once, at the starting flow; after that only the increments du and dv change.
// The outer loop recomputes the robust weights from the latest increments, and the inner loop
// relaxes the linear system those weights give.
void ModelRefine(const Grid& I0, const Grid& I1, Grid& u, Grid& v, const ModelSettings& s) {
  const cv::Size size = I0.size();
  const Grid warped =
      MakeGrid(size, [&](int i, int j) { return Bilinear(I1, j + u(i, j), i + v(i, j)); });
  const Grid average = 0.5 * I0 + 0.5 * warped;
  const Grid Iz = warped - I0;
  const Grid Ix = CentralX(average), Iy = CentralY(average);
  const Grid Ixz = CentralX(Iz), Iyz = CentralY(Iz);
  const Grid Ixx = CentralX(Ix), Ixy = CentralY(Ix), Iyy = CentralY(Iy);
  const double zeta2 = s.zeta * s.zeta, epsilon2 = s.epsilon * s.epsilon;

  // The increments outlive an outer iteration, so the next solve continues from the last one. u
  // and v must keep the starting flow until the end, as add_edge takes its differences from them;
  // current_u and current_v serve the smoothness weights.
  Grid du = Grid::zeros(size), dv = Grid::zeros(size);
  Grid current_u = u.clone(), current_v = v.clone();
  for (int iteration = 0; iteration < s.fixed_point; ++iteration) {
    Grid A11(size), A12(size), A22(size), b1(size), b2(size), weight(size);
    for (int i = 0; i < size.height; ++i) {
      for (int j = 0; j < size.width; ++j) {
        const double x = Ix(i, j), y = Iy(i, j), z = Iz(i, j);
        const double n = x * x + y * y + zeta2;
        // The brightness difference predicted after moving by the increment; in the first
        // iteration it is just z. Dividing its square by n stops strong gradients from dominating,
        // and zeta2 keeps n above zero in flat areas.
        const double r = z + x * du(i, j) + y * dv(i, j);
        // The derivative of the penalty delta * sqrt(s + epsilon2) at s = r * r / n, so large
        // residuals count less. With a zero residual epsilon bounds it: the default delta gives
        // 2.5 / 0.001 before the division by n.
        const double w = s.delta / 2 / std::sqrt(r * r / n + epsilon2) / n;
        const double xx = Ixx(i, j), xy = Ixy(i, j), yy = Iyy(i, j);
        const double nx = xx * xx + xy * xy + zeta2, ny = yy * yy + xy * xy + zeta2;
        const double rx = Ixz(i, j) + xx * du(i, j) + xy * dv(i, j);
        const double ry = Iyz(i, j) + xy * du(i, j) + yy * dv(i, j);
        // Both gradient residuals share one root and so one weight; their separate normalisers nx
        // and ny are applied in the sums below.
        const double g = s.gamma / 2 / std::sqrt(rx * rx / nx + ry * ry / ny + epsilon2);
        // zeta2 on the diagonal keeps A11 and A22 positive without any texture, so the relaxation
        // can divide by them.
        A11(i, j) = w * x * x + zeta2 + g * (xx * xx / nx + xy * xy / ny);
        A12(i, j) = w * x * y + g * (xx * xy / nx + xy * yy / ny);
        A22(i, j) = w * y * y + zeta2 + g * (xy * xy / nx + yy * yy / ny);
        b1(i, j) = -w * z * x - g * (xx * Ixz(i, j) / nx + xy * Iyz(i, j) / ny);
        b2(i, j) = -w * z * y - g * (xy * Ixz(i, j) / nx + yy * Iyz(i, j) / ny);

        const double ux = At(current_u, i, j + 1) - current_u(i, j);
        const double vx = At(current_v, i, j + 1) - current_v(i, j);
        const double uy = At(current_u, i + 1, j) - current_u(i, j);
        const double vy = At(current_v, i + 1, j) - current_v(i, j);
        // Measured on the whole flow, not the increment. In the last column or row the clamped
        // difference is 0, and where the flow is constant the default alpha gives 10 / 0.001 =
        // 10000.
        weight(i, j) = s.alpha / 2 / std::sqrt(ux * ux + vx * vx + uy * uy + vy * vy + epsilon2);
      }
    }
    // An edge to the right or below carries the weight of the pixel it starts from, and pulls
    // both ends towards the input flow's difference.
    const auto add_edge = [&](cv::Point p, cv::Point q) {
      const double w = weight(p);
      const double su = w * (u(q) - u(p)), sv = w * (v(q) - v(p));
      A11(p) += w, A22(p) += w, b1(p) += su, b2(p) += sv;
      A11(q) += w, A22(q) += w, b1(q) -= su, b2(q) -= sv;
    };
    for (int i = 0; i < size.height; ++i) {
      for (int j = 0; j < size.width; ++j) {
        if (j + 1 < size.width) add_edge({j, i}, {j + 1, i});
        if (i + 1 < size.height) add_edge({j, i}, {j, i + 1});
      }
    }
    for (int step = 0; step < s.sor; ++step) {
      for (const int colour : {0, 1}) {
        for (int i = 0; i < size.height; ++i) {
          // Row 0 starts at column 0 for the first colour and row 1 at column 1, so the neighbours
          // of a pixel all have the other colour and the order within a colour does not affect the
          // result.
          for (int j = (i + colour) % 2; j < size.width; j += 2) {
            double su = 0, sv = 0;
            // (ei, ej) is the pixel that owns the edge: the neighbour for left and upper edges,
            // the pixel itself for right and lower ones. The bounds test must come first, since an
            // owner outside the grid has no weight to read.
            const auto pull = [&](int ei, int ej, int qi, int qj) {
              if (qi < 0 || qj < 0 || qi >= size.height || qj >= size.width) return;
              su += weight(ei, ej) * du(qi, qj), sv += weight(ei, ej) * dv(qi, qj);
            };
            pull(i, j - 1, i, j - 1);
            pull(i, j, i, j + 1);
            pull(i - 1, j, i - 1, j);
            pull(i, j, i + 1, j);
            du(i, j) += s.omega * ((su + b1(i, j) - A12(i, j) * dv(i, j)) / A11(i, j) - du(i, j));
            // Uses the du updated just above; taking the old value would give different iterates
            // from the same equations.
            dv(i, j) += s.omega * ((sv + b2(i, j) - A12(i, j) * du(i, j)) / A22(i, j) - dv(i, j));
          }
        }
      }
    }
    current_u = u + du;
    current_v = v + dv;
  }
  u = current_u;
  v = current_v;
}

TEST(VariationalRefinement, FollowsAModelOfItsEquations) {
  const struct {
    cv::Size size;
    int depth;
    ModelSettings settings;
  } cases[] = {
      {{7, 5},
       CV_8U,
       {.fixed_point = 3, .sor = 4, .omega = 1.4, .alpha = 12, .delta = 4, .gamma = 7}},
      {{6, 4}, CV_32F, {}},
      {{1, 6}, CV_8U, {.fixed_point = 2, .sor = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A smooth pattern and the same moved by a fraction of a pixel, quantised to 8 bits when the
    // images are.
    const auto pattern = [&](double x, double y) {
      // Stays within 28 to 228, so the conversion to 8 bits clips nothing.
      const double value =
          128 + 60 * std::sin(0.9 * x + 0.4 * y) + 40 * std::cos(0.7 * y - 0.3 * x);
      return c.depth == CV_8U ? std::round(value) : value;
    };
    const Grid I0 = MakeGrid(c.size, [&](int i, int j) { return pattern(j, i); });
    // The second image at (x, y) shows the first at (x - 0.6, y + 0.3), a true flow of (0.6,
    // -0.3).
    const Grid I1 = MakeGrid(c.size, [&](int i, int j) { return pattern(j - 0.6, i + 0.3); });
    // Whole eighths, which the warp's tables of 32 steps hold exactly.
    cv::RNG rng(5);
    const auto eighths = [&](int, int) { return rng.uniform(-8, 9) / 8.0; };
    Grid u = MakeGrid(c.size, eighths), v = MakeGrid(c.size, eighths);

    cv::Mat image0, image1, flow_u, flow_v;
    I0.convertTo(image0, c.depth);
    I1.convertTo(image1, c.depth);
    u.convertTo(flow_u, CV_32F);
    v.convertTo(flow_v, CV_32F);
    const auto refiner = CreateVariationalRefinement();
    refiner->setFixedPointIterations(c.settings.fixed_point);
    refiner->setSorIterations(c.settings.sor);
    refiner->setOmega(static_cast<float>(c.settings.omega));
    refiner->setAlpha(static_cast<float>(c.settings.alpha));
    refiner->setDelta(static_cast<float>(c.settings.delta));
    refiner->setGamma(static_cast<float>(c.settings.gamma));
    refiner->calcUV(image0, image1, flow_u, flow_v);

    const Grid start_u = u.clone();
    ModelRefine(I0, I1, u, v, c.settings);
    // Agreement would say little if the refinement hardly moved the start.
    EXPECT_GT(cv::norm(u, start_u, cv::NORM_INF), 0.05);
    Grid ours_u, ours_v;
    flow_u.convertTo(ours_u, CV_64F);
    flow_v.convertTo(ours_v, CV_64F);
    // Single precision against double, in other orders of summation: a few millionths of a pixel.
    EXPECT_LT(cv::norm(ours_u, u, cv::NORM_INF), 2e-5);
    EXPECT_LT(cv::norm(ours_v, v, cv::NORM_INF), 2e-5);
  }
}

// Equal images with zero flow leave every right-hand side at zero, so the increments stay exactly
// zero. The random start in the other cases would betray any smoothing or reset, and the
// comparison allows no rounding.
TEST(VariationalRefinement, LeavesTheFlowWhenThereIsNothingToDo) {
  const cv::Mat I0 = flow_test::MakeTexture({37, 21}, 3);
  const cv::Mat shifted = flow_test::Move(I0, {{1.0f, 0.0f}, 0});
  cv::Mat start(I0.size(), CV_32FC2);
  cv::randu(start, -1.0, 1.0);
  const struct {
    const char* what;
    cv::Mat I1, flow;
    int fixed_point, sor;
  } cases[] = {
      {"equal images, zero flow", I0, cv::Mat::zeros(I0.size(), CV_32FC2), 5, 5},
      {"no fixed-point iteration", shifted, start, 0, 5},
      {"no relaxation step", shifted, start, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refiner = CreateVariationalRefinement();
    refiner->setFixedPointIterations(c.fixed_point);
    refiner->setSorIterations(c.sor);
    // Both shifted cases share the pixels of start, so refining without a clone would spoil the
    // reference.
    cv::Mat flow = c.flow.clone();
    refiner->calc(I0, c.I1, flow);
    EXPECT_EQ(cv::norm(flow, c.flow, cv::NORM_INF), 0.0);
  }
}

TEST(VariationalRefinement, GivesTheSameResultOnAnyThreadCount) {
  const cv::Mat I0 = flow_test::MakeTexture({101, 63}, 4);
  const cv::Mat I1 = flow_test::Move(I0, {{0.7f, 0.3f}, 0.02});
  cv::Mat results[2];
  const int threads[] = {1, 7};
  for (int k = 0; k < 2; ++k) {
    cv::setNumThreads(threads[k]);
    cv::Mat u = cv::Mat::zeros(I0.size(), CV_32F);
    cv::Mat v = cv::Mat::zeros(I0.size(), CV_32F);
    CreateVariationalRefinement()->calcUV(I0, I1, u, v);
    cv::merge(std::vector<cv::Mat>{u, v}, results[k]);
  }
  // The thread count is global to the process; a negative number returns OpenCV to its default for
  // the tests that follow.
  cv::setNumThreads(-1);
  EXPECT_GT(cv::norm(results[0], cv::NORM_INF), 0.01);
  EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0.0);
}

TEST(VariationalRefinement, RefusesMixedDepthsWithTheRule) {
  const cv::Mat I0(16, 16, CV_8U, cv::Scalar(3));
  const cv::Mat I1(16, 16, CV_32F, cv::Scalar(3));
  cv::Mat flow = cv::Mat::zeros(16, 16, CV_32FC2);
  try {
    CreateVariationalRefinement()->calc(I0, I1, flow);
    // Leaves the test as failed when nothing is thrown; without it a refiner that accepted the mix
    // would pass.
    FAIL();
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    // Compared literally, so rewording the condition or moving the check out of calc breaks this
    // test.
    EXPECT_NE(e.err.find("(I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && "
                         "I1.depth() == CV_32F)"),
              std::string::npos);
    EXPECT_EQ(e.func, "hqc::flow::VariationalRefinementImpl::calc");
  }
}

// The images are unrelated noise, so no flow is right; checkRange only rules out NaN and infinity,
// which a missing neighbour in a single row or column could bring.
TEST(VariationalRefinement, HandlesOneColumnAndOneRow) {
  for (const cv::Size size : {cv::Size(1, 9), cv::Size(9, 1), cv::Size(5, 4)}) {
    SCOPED_TRACE(size);
    cv::Mat I0(size, CV_8U);
    cv::randu(I0, 0, 256);
    cv::Mat I1(size, CV_8U);
    cv::randu(I1, 0, 256);
    cv::Mat flow = cv::Mat::zeros(size, CV_32FC2);
    CreateVariationalRefinement()->calc(I0, I1, flow);
    EXPECT_TRUE(cv::checkRange(flow));
  }
}

}  // namespace
}  // namespace hqc::flow
