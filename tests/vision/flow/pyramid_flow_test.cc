/*
 * Checks two dense optical flow estimators against motions known in advance, against refused
 * inputs and against independent rebuilds of their arithmetic. The ODS estimator reports bad input
 * through a Status, while SweepFlow raises cv::Exception. SweepFlow is tested from the outside in:
 * whole calc runs first, then single steps such as the search window, pyramid, initial search and
 * blend, then calc reassembled from those steps, and last the costs and sweeps against a numpy
 * script. That last test needs a Python with numpy at run time. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>

#include "fixtures.h"
#include "support/process.h"
#include "vision/flow/pyramid/ods_flow.h"
#include "vision/flow/pyramid/sweep_flow.h"
#include "vision/flow/stitch/optical_flow.h"

namespace hqc::flow {
namespace {

using flow_test::MeanEndPointError;
using flow_test::Motion;

TEST(OdsFlow, FindsShiftAndRotationOfTexture) {
  const cv::Mat I0 = flow_test::MakeTexture({200, 150}, 7);
  const Motion motion{{3.5f, -2.25f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  // The cast exposes flowPyramid, which the test reads after calc. It is unchecked, so it holds
  // only while CreateODSFlow returns an ODSFlowImpl.
  auto ods = std::static_pointer_cast<ODSFlowImpl>(CreateODSFlow());
  cv::Mat flow;
  ASSERT_EQ(ods->calc(I0, I1, flow).code, 0);
  EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 1.0);
  // Every level ends with its vectors inside the level.
  for (const cv::Mat& level : ods->flowPyramid) {
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        const cv::Vec2f f = level.at<cv::Vec2f>(y, x);
        // A fatal assertion ends the test at the first bad vector instead of printing one failure
        // per pixel. At x = 0 the x component must be 0 or more, at the last column 0 or less.
        ASSERT_GE(x + f[0], 0);
        ASSERT_LE(x + f[0], level.cols - 1);
        ASSERT_GE(y + f[1], 0);
        ASSERT_LE(y + f[1], level.rows - 1);
      }
    }
  }
  // The size agrees with a shrink of 0.9 per level from 200 x 150: 0.9 to the power 19 is about
  // 0.135, which gives 27.0 x 20.3.
  EXPECT_EQ(ods->flowPyramid[19].size(), cv::Size(27, 20));
}

TEST(OdsFlow, RefusesWhatIsNotTwoGreyImages) {
  const cv::Mat grey(40, 40, CV_8U, cv::Scalar(1));
  // cv::Mat takes rows before columns, so cv::Mat(40, 7) is 7 pixels wide and cv::Mat(7, 40) is 7
  // pixels high.
  const struct {
    const char* what;
    cv::Mat I0, I1;
  } cases[] = {{"colour", cv::Mat(40, 40, CV_8UC3), cv::Mat(40, 40, CV_8UC3)},
               {"empty second", grey, cv::Mat()},
               {"types differ", grey, cv::Mat(40, 40, CV_16U)},
               {"too narrow for the coarsest level", cv::Mat(40, 7, CV_8U), grey},
               {"too low for the coarsest level", cv::Mat(7, 40, CV_8U), grey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The output starts as a 3 x 3 field, a size that no input has, so a refused call that resized
    // or released it would show up below.
    cv::Mat flow(3, 3, CV_32FC2, cv::Scalar(7, 7));
    const Status status = CreateODSFlow()->calc(c.I0, c.I1, flow);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.domain, "hqc");
    EXPECT_EQ(flow.size(), cv::Size(3, 3));
  }
}

// The front end discards the status: a picture too small for the levels leaves its flows alone.
TEST(OdsFlow, SmallestPicturesThroughTheFrontEnd) {
  for (const cv::Size size : {cv::Size(7, 7), cv::Size(8, 8), cv::Size(40, 7), cv::Size(8, 40)}) {
    SCOPED_TRACE(size);
    of::OpticalFlow front(2, false);
    cv::Mat I0 = flow_test::MakeTexture(size, 3), I1 = flow_test::MakeTexture(size, 4);
    cv::Mat forward, backward;
    ASSERT_NO_THROW(front.CalcFlow(I0, I1, forward, backward));
    // Both sides need at least 8 pixels. cv::Size is width first, so 40 x 7 fails on its height
    // and must leave two empty flows, while 8 x 40 just fits.
    const bool fits = size.width >= 8 && size.height >= 8;
    EXPECT_EQ(forward.size(), fits ? size : cv::Size());
    EXPECT_EQ(backward.size(), fits ? size : cv::Size());
  }
}

TEST(SweepFlow, FindsShiftAndBlendsWithThePreviousFlow) {
  const cv::Mat I0 = flow_test::MakeTexture({320, 160}, 9);
  const Motion motion{{3.0f, -1.5f}, 0};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  SweepFlow sweep;
  // Direction 5 opens the search window to both sides on both axes, which the shift needs because
  // its components have opposite signs.
  sweep.direction = 5;
  cv::Mat flow;
  // With an empty mask there is no previous flow to follow, so an empty flow is accepted here and
  // calc allocates it.
  sweep.calc(I0, I1, flow, cv::Mat());
  ASSERT_EQ(flow.size(), I0.size());
  EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 1.0);

  // Where nothing changed, the previous flow keeps 90 % at the end.
  const cv::Mat previous(I0.size(), CV_32FC2, cv::Scalar(1, 1));
  // calc reads the previous flow from the same matrix it writes the result to, hence the clone.
  cv::Mat kept = previous.clone();
  sweep.calc(I0, I1, kept, cv::Mat(I0.size(), CV_8U, cv::Scalar(0)));
  // The rectangle leaves out a border of 16 pixels on each side of the 320 x 160 field, where
  // matches can point outside the picture.
  const cv::Scalar mean = cv::mean(kept(cv::Rect(16, 16, 288, 128)));
  // With a shift of (3, -1.5) the blend should average (1.2, 0.75). A flow that ignored the mask
  // would average near (3, -1.5), far outside the tolerance.
  EXPECT_NEAR(mean[0], 0.9 * 1 + 0.1 * motion.shift.x, 0.1);
  EXPECT_NEAR(mean[1], 0.9 * 1 + 0.1 * motion.shift.y, 0.1);
}

TEST(SweepFlow, RefusesAPreviousFlowOrMaskOfAnotherSize) {
  const cv::Mat I0 = flow_test::MakeTexture({64, 48}, 3);
  SweepFlow sweep;
  const struct {
    const char* what;
    cv::Size flow, mask;
  } cases[] = {{"small flow", {32, 24}, {64, 48}}, {"small mask", {64, 48}, {32, 24}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat previous(c.flow, CV_32FC2, cv::Scalar(1, 1));
    const cv::Mat mask(c.mask, CV_8U, cv::Scalar(0));
    try {
      // The same valid image is passed twice, so the size of the flow or the mask is the only
      // thing left to refuse.
      sweep.calc(I0, I0, previous, mask);
      ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      // CV_Assert stores the text of the failed condition in err. Rewording that condition in
      // calc, or renaming its variables, breaks this test even if the behaviour stays the same.
      EXPECT_EQ(e.err, "flow.size() == I0.size() && mask.size() == I0.size()");
    }
    EXPECT_EQ(previous.size(), c.flow);
  }
}

TEST(SweepFlow, RefusesImagesThatAreNotGreyBytesOfOneSize) {
  const cv::Mat grey = flow_test::MakeTexture({64, 48}, 3);
  cv::Mat colour, floats;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  grey.convertTo(floats, CV_32F);
  const cv::Mat smaller = flow_test::MakeTexture({64, 40}, 3);
  SweepFlow sweep;
  const struct {
    const char* what;
    const cv::Mat& I0;
    const cv::Mat& I1;
  } cases[] = {{"colour", colour, colour},
               {"float", floats, floats},
               {"one colour", grey, colour},
               {"another size", grey, smaller}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat flow(3, 3, CV_32FC2, cv::Scalar(7, 7));
    // The buffer address is kept because an equal size and equal values alone would not reveal
    // that calc had reallocated the caller's matrix before refusing.
    const uchar* const data = flow.data;
    try {
      sweep.calc(c.I0, c.I1, flow, cv::Mat());
      ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
    }
    EXPECT_EQ(flow.data, data);
    EXPECT_EQ(flow.size(), cv::Size(3, 3));
    EXPECT_EQ(cv::norm(flow - cv::Scalar(7, 7), cv::NORM_INF), 0);
  }
}

TEST(SweepFlow, SearchWindowsByDirection) {
  // Each window is x, y, width, height with the far end excluded. Direction 1 therefore tries x
  // from 0 to 5 and y from -1 to 1, and direction 5 tries -5 to 4 on both axes. Values outside 1
  // to 5 give an empty window.
  const struct {
    int direction;
    cv::Rect window;
  } cases[] = {{1, {0, -1, 6, 3}},    {2, {-1, 0, 3, 6}}, {3, {-5, -1, 6, 3}}, {4, {-1, -5, 3, 6}},
               {5, {-5, -5, 10, 10}}, {0, {0, 0, 0, 0}},  {6, {0, 0, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(SweepFlow::searchWindow(c.direction), c.window);
}

TEST(SweepFlow, PyramidLevelsShrinkByANinthUntilASideReaches24) {
  // The input itself counts as the first level, and a further level is kept only while both sides
  // stay above 24. From 28 the next side is 25.2, kept as 25; the one after would be 22.5, so
  // there are 2 levels.
  const struct {
    cv::Size half;
    size_t levels;
    cv::Size coarsest;
  } cases[] = {
      {{960, 480}, 29, {50, 26}},  // a 1920 x 960 input
      {{50, 25}, 1, {50, 25}},     // a 100 x 50 input
      {{28, 28}, 2, {25, 25}},
      {{27, 27}, 1, {27, 27}},  // 24.8 rounds to 24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.half);
    // The matrix is left uninitialised because only the sizes of the levels are checked.
    const std::vector<cv::Mat> levels = SweepFlow::buildPyramid(cv::Mat(c.half, CV_32F));
    EXPECT_EQ(levels.size(), c.levels);
    EXPECT_EQ(levels.back().size(), c.coarsest);
  }
}

TEST(SweepFlow, InitialSearchReachesWhatItsWindowHolds) {
  const cv::Mat texture = flow_test::MakeTexture({48, 40}, 11);
  cv::Mat I0;
  texture.convertTo(I0, CV_32F, 1.0 / 255);
  const struct {
    int direction;
    cv::Point shift;
    cv::Vec2f found;
  } cases[] = {
      {5, {3, -2}, {3, -2}}, {5, {-5, 4}, {-5, 4}}, {1, {5, 1}, {5, 1}}, {3, {-4, -1}, {-4, -1}},
      {2, {1, 5}, {1, 5}},   {4, {0, -5}, {0, -5}}, {0, {2, 2}, {0, 0}},  // no window, no search
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.shift);
    // I1(p + shift) = I0(p), wrapped around, so that both images sum alike and the brightness
    // ratio is 1.
    cv::Mat I1;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, c.shift.x, 0, 1, c.shift.y);
    // Nearest-neighbour sampling at whole-pixel shifts copies values unchanged, so the right
    // candidate matches exactly and the found flow can be compared for equality.
    cv::warpAffine(I0, I1, move, I0.size(), cv::INTER_NEAREST, cv::BORDER_WRAP);
    SweepFlow sweep;
    sweep.direction = c.direction;
    cv::Mat flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    sweep.initialSearch(I0, I1, flow);
    // A margin of 8 covers the longest shift, 5, plus the patch radius, 2. From x = 8 the search
    // reaches down to 1, so no compared pixel depends on clipped patches or on wrapped content.
    const cv::Rect inside(8, 8, I0.cols - 16, I0.rows - 16);
    EXPECT_EQ(cv::norm(flow(inside), cv::Mat(inside.size(), CV_32FC2, c.found), cv::NORM_INF), 0);
  }
  // The window of all directions stops at +4: a shift of +5 is not found.
  cv::Mat I1;
  const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, 5, 0, 1, 0);
  cv::warpAffine(I0, I1, move, I0.size(), cv::INTER_NEAREST, cv::BORDER_WRAP);
  SweepFlow sweep;
  sweep.direction = 5;
  cv::Mat flow = cv::Mat::zeros(I0.size(), CV_32FC2);
  sweep.initialSearch(I0, I1, flow);
  cv::Mat x_flow;
  cv::extractChannel(flow, x_flow, 0);
  // The threshold lies between the last candidate, 4, and the shift that must stay out of reach,
  // 5.
  EXPECT_EQ(cv::countNonZero(x_flow > 4.5), 0);
  // A black second image makes the brightness ratio infinite: nothing wins, the flow stays zero.
  flow.setTo(cv::Scalar(0, 0));
  sweep.initialSearch(I0, cv::Mat::zeros(I0.size(), CV_32F), flow);
  // countNonZero accepts one channel only, so the two-channel flow is viewed as a single one.
  EXPECT_EQ(cv::countNonZero(flow.reshape(1)), 0);
}

TEST(SweepFlow, BlendKeepsNineTenthsOfThePreviousFlowWhereNothingChanged) {
  cv::Mat flow(1, 3, CV_32FC2, cv::Scalar(2, -4));
  const cv::Mat previous(1, 3, CV_32FC2, cv::Scalar(10, 20));
  // The mask is a switch, not a weight: 1 must act just like 255. Only the pixel with 0 is
  // blended, from (2, -4) and (10, 20) to (9.2, 17.6), and the other two must stay bit for bit as
  // they were.
  const cv::Mat mask = (cv::Mat_<uint8_t>(1, 3) << 0, 1, 255);
  SweepFlow::blendWithMask(flow, previous, mask);
  EXPECT_NEAR(flow.at<cv::Vec2f>(0, 0)[0], 0.1 * 2 + 0.9 * 10, 1e-5);
  EXPECT_NEAR(flow.at<cv::Vec2f>(0, 0)[1], 0.1 * -4 + 0.9 * 20, 1e-5);
  EXPECT_EQ(flow.at<cv::Vec2f>(0, 1), cv::Vec2f(2, -4));
  EXPECT_EQ(flow.at<cv::Vec2f>(0, 2), cv::Vec2f(2, -4));
}

// The costs and one sweep each way against a float32 numpy model of their rules.
// The whole of calc rebuilt from its steps as the rules give them, with OpenCV's own median blur:
// the levels' order, the 5 x 5 medians between and after the sweeps, the upscaling factors and the
// final blur.
TEST(SweepFlow, CalcComposesItsStepsLevelByLevel) {
  const cv::Mat I0 = flow_test::MakeTexture({66, 61}, 12);
  const cv::Mat I1 = flow_test::MakeTexture({66, 61}, 13);
  SweepFlow engine;
  engine.direction = 5;
  cv::Mat flow;
  engine.calc(I0, I1, flow, cv::Mat());

  // Half of 61 is cut down to 30, so the odd height also covers the rounding of the half size.
  const cv::Size half(33, 30);
  std::vector<cv::Mat> levels[2];
  for (int i = 0; i < 2; ++i) {
    cv::Mat level;
    // The resize runs on bytes, so its cubic result is rounded and clamped to 0..255 before
    // scaling. Converting to float first would give other values and miss the 1e-6 match at the
    // end.
    cv::resize(i == 0 ? I0 : I1, level, half, 0, 0, cv::INTER_CUBIC);
    level.convertTo(level, CV_32F, 1.0f / 255);
    cv::GaussianBlur(level, level, {5, 5}, 0.25);
    levels[i] = SweepFlow::buildPyramid(level);
  }
  ASSERT_EQ(levels[0].size(), 2u);  // 33 x 30, then 30 x 27; 27 x 24 would be too small
  // cv::medianBlur does not take two-channel images, so x and y are filtered separately and each
  // output vector may combine components of two different pixels.
  const auto median = [](cv::Mat& f) {
    std::vector<cv::Mat> planes;
    cv::split(f, planes);
    for (cv::Mat& p : planes) cv::medianBlur(p, p, 5);
    cv::merge(planes, f);
  };
  cv::Mat working;
  for (int level = 1; level >= 0; --level) {
    SweepFlow::Images im{levels[0][level], levels[1][level], {}, {}, {}, {}};
    const std::pair<cv::Mat*, cv::Mat*> gradients[] = {
        {&im.I0, &im.I0x}, {&im.I0, &im.I0y}, {&im.I1, &im.I1x}, {&im.I1, &im.I1y}};
    for (int g = 0; g < 4; ++g) {
      // Even g takes the x derivative and odd g the y derivative. With kernel size 1, Sobel is the
      // plain difference of the two neighbours without smoothing, and the replicated border makes
      // it one-sided at the edges.
      cv::Sobel(*gradients[g].first, *gradients[g].second, -1, 1 - g % 2, g % 2, 1, 1, 0,
                cv::BORDER_REPLICATE);
      cv::GaussianBlur(*gradients[g].second, *gradients[g].second, {3, 3}, 0.5);
    }
    // The search runs once, on the coarsest level; finer levels start from the upscaled flow of
    // the level before.
    if (working.empty()) {
      working = cv::Mat::zeros(im.I0.size(), CV_32FC2);
      engine.initialSearch(im.I0, im.I1, working);
    }
    cv::Mat blurred;
    // The blurred flow is taken once per level, before the forward sweep, and serves both sweeps.
    // Refreshing it between them would change the smoothness cost of the backward sweep.
    cv::GaussianBlur(working, blurred, {15, 15}, 8.0);
    SweepFlow::sweepForward(im, working, cv::Mat(), blurred);
    median(working);
    SweepFlow::sweepBackward(im, working, cv::Mat(), blurred);
    median(working);
    if (level > 0) {
      cv::resize(working, working, levels[0][level - 1].size(), 0, 0, cv::INTER_CUBIC);
      // Vectors are measured in pixels of their own level, so they grow with the picture: 0.9
      // pixels on the 30 x 27 level become 1 pixel on the 33 x 30 one.
      working *= 1.0f / 0.9f;
    }
  }
  cv::Mat expected;
  cv::resize(working, expected, I0.size(), 0, 0, cv::INTER_LINEAR);
  // Both components are doubled, although the height grows from 30 to 61, slightly more than
  // twice.
  expected *= 2.0f;
  cv::GaussianBlur(expected, expected, {3, 3}, 1.0);
  ASSERT_EQ(flow.size(), I0.size());
  // Guards against an empty success: two flows that were both zero would pass the comparison
  // below.
  EXPECT_GT(cv::norm(expected, cv::NORM_INF), 0.5);
  EXPECT_LE(cv::norm(flow, expected, cv::NORM_INF), 1e-6);
}

TEST(SweepFlow, CostsAndSweepsMatchANumpyModel) {
  const cv::Size size(7, 5);
  cv::RNG rng(21);
  SweepFlow::Images im;
  for (cv::Mat* m : {&im.I0, &im.I1, &im.I0x, &im.I0y, &im.I1x, &im.I1y}) {
    m->create(size, CV_32F);
    rng.fill(*m, cv::RNG::UNIFORM, -1, 1);
  }
  // Only the images are made non-negative; the gradients keep both signs.
  im.I0 = cv::abs(im.I0);
  im.I1 = cv::abs(im.I1);
  cv::Mat flow(size, CV_32FC2), blurred(size, CV_32FC2), previous(size, CV_32FC2);
  rng.fill(flow, cv::RNG::UNIFORM, -1.5, 1.5);
  rng.fill(blurred, cv::RNG::UNIFORM, -1.5, 1.5);
  rng.fill(previous, cv::RNG::UNIFORM, -1.5, 1.5);

  std::ostringstream input;
  // Nine significant digits are enough to carry a float through text and back unchanged, so both
  // sides compute from identical inputs.
  input.precision(9);
  // The script slices its input by position, so this order must match its unpacking: six planes of
  // 35 values, then three fields of 70 with x and y interleaved, 420 numbers in all.
  for (const cv::Mat& m : {im.I0, im.I1, im.I0x, im.I0y, im.I1x, im.I1y, flow, blurred, previous}) {
    const cv::Mat flat = m.reshape(1, 1);
    for (int k = 0; k < flat.cols; ++k) input << flat.at<float>(0, k) << ' ';
  }
  // Patches, displacements and sample points of the cost checks.
  const int patches[][4] = {{3, 2, 3, 2}, {0, 0, 2, 1}, {6, 4, 0, 0}, {1, 3, 6, 4}, {4, 1, 5, 0}};
  const cv::Vec2f samples[] = {
      {1.25f, 0.5f}, {-0.5f, 3.75f}, {6.9f, 4.2f}, {2.0f, 2.0f}, {0.0f, -3.0f}};
  std::ostringstream got;
  got.precision(9);
  for (const auto& p : patches)
    got << SweepFlow::patchCost(im.I0, im.I1, p[0], p[1], p[2], p[3]) << ' ';
  // The same pair serves as a position for sampleBilinear and as a displacement from pixel (3, 2)
  // for matchCost. As a position, (6.9, 4.2) is clamped to the last pixel, (6, 4).
  for (const cv::Vec2f& c : samples) {
    got << SweepFlow::sampleBilinear(im.I1, c[0], c[1]) << ' ';
    got << SweepFlow::matchCost(im, 3, 2, blurred.at<cv::Vec2f>(2, 3), c) << ' ';
  }
  for (const bool with_previous : {false, true}) {
    cv::Mat swept = flow.clone();
    const cv::Mat prior = with_previous ? previous : cv::Mat();
    SweepFlow::sweepForward(im, swept, prior, blurred);
    // The backward sweep overwrites the field in place, so the forward result is copied first. No
    // median filter runs in between, here or in the script.
    const cv::Mat forward = swept.clone();
    SweepFlow::sweepBackward(im, swept, prior, blurred);
    for (const cv::Mat& m : {forward, swept}) {
      const cv::Mat flat = m.reshape(1, 1);
      for (int k = 0; k < flat.cols; ++k) got << flat.at<float>(0, k) << ' ';
    }
  }

  // The model rounds to float32 after nearly every operation, since a float64 model would drift
  // from the C++ results. Each pixel takes the cheapest proposal, where a tie keeps the current
  // vector, and then moves against the cost slope: if the cost rises by 0.0002 over a step of
  // 0.001, the component drops by 0.5 * 0.0002 / 0.001 = 0.1. Neighbours are read from the field
  // being updated, so the visiting order affects the result.
  const std::string script = R"(
import sys
import numpy as np
f32 = np.float32
v = np.array(sys.stdin.read().split(), dtype=np.float64).astype(f32)
H, W = 5, 7
n = H * W
I0, I1, I0x, I0y, I1x, I1y = (v[i * n:(i + 1) * n].reshape(H, W) for i in range(6))
flow, blurred, previous = (v[6 * n + i * 2 * n:6 * n + (i + 1) * 2 * n].reshape(H, W, 2) for i in range(3))

def patch_cost(x0, y0, x1, y1):
    total, count = f32(0), 0
    for k in range(-2, 3):
        for m in range(-2, 3):
            ax, ay = x0 + m, y0 + k
            if ax < 0 or ay < 0 or ax >= W or ay >= H:
                continue
            bx, by = min(max(x1 + m, 0), W - 1), min(max(y1 + k, 0), H - 1)
            total = f32(total + abs(I0[ay, ax] - I1[by, bx]))
            count += 1
    mean = f32(total / f32(count))
    d = f32(np.sqrt(float((x1 - x0) ** 2 + (y1 - y0) ** 2)))
    return f32((d / f32(5) + f32(1)) * mean)

def sample(img, x, y):
    x = min(x, f32(W - 1)) if x > 0 else f32(0)
    y = min(y, f32(H - 1)) if y > 0 else f32(0)
    x0, y0 = int(x), int(y)
    x1, y1 = min(x0 + 1, W - 1), min(y0 + 1, H - 1)
    fx, fy = f32(x - f32(x0)), f32(y - f32(y0))
    one = f32(1)
    return f32(f32(f32((one - fx) * (one - fy)) * img[y0, x0]) + f32(f32(fx * (one - fy)) * img[y0, x1])
               + f32(f32((one - fx) * fy) * img[y1, x0]) + f32(f32(fx * fy) * img[y1, x1]))

def match_cost(x, y, b, c):
    px, py = f32(f32(x) + c[0]), f32(f32(y) + c[1])
    di = f32(I0[y, x] - sample(I1, px, py))
    dx = f32(I0x[y, x] - sample(I1x, px, py))
    dy = f32(I0y[y, x] - sample(I1y, px, py))
    data = f32(np.sqrt(f32(f32(f32(f32(0.005) * di) * di) + f32(dx * dx)) + f32(dy * dy)))
    w = f32(W)
    e = b - c
    smooth = f32(f32(0.001) * f32(np.sqrt(f32(f32(e[0] * e[0]) + f32(e[1] * e[1])))))
    return f32(f32(f32(data + smooth) + f32(f32(f32(0.5) * abs(c[1])) / w)) + f32(f32(f32(0.05) * abs(c[0])) / w))

step = f32(0.001)
def visit(f, y, x, proposals):
    b = blurred[y, x]
    best = match_cost(x, y, b, f[y, x])
    for p in proposals:
        c = match_cost(x, y, b, p)
        if c < best:
            f[y, x], best = p.copy(), c
    g = f[y, x].copy()
    ex = match_cost(x, y, b, np.array([g[0] + step, g[1]], f32))
    ey = match_cost(x, y, b, np.array([g[0], g[1] + step], f32))
    f[y, x] = [f32(g[0] - f32(f32(f32(0.5) * f32(ex - best)) / step)),
               f32(g[1] - f32(f32(f32(0.5) * f32(ey - best)) / step))]

def sweep(f, prev, forward):
    ys = range(H) if forward else range(H - 1, -1, -1)
    xs = range(W) if forward else range(W - 1, -1, -1)
    s = -1 if forward else 1
    for y in ys:
        for x in xs:
            props = []
            if prev is not None:
                props.append(prev[y, x])
            if 0 <= x + s < W:
                props.append(f[y, x + s].copy())
                if prev is not None:
                    props.append(prev[y, x + s])
            if 0 <= y + s < H:
                props.append(f[y + s, x].copy())
                if prev is not None:
                    props.append(prev[y + s, x])
            visit(f, y, x, props)

out = [patch_cost(*p) for p in [(3, 2, 3, 2), (0, 0, 2, 1), (6, 4, 0, 0), (1, 3, 6, 4), (4, 1, 5, 0)]]
for c in [(1.25, 0.5), (-0.5, 3.75), (6.9, 4.2), (2.0, 2.0), (0.0, -3.0)]:
    c = np.array(c, f32)
    out += [sample(I1, c[0], c[1]), match_cost(3, 2, blurred[2, 3], c)]
for prev in (None, previous):
    f = flow.copy()
    sweep(f, prev, True)
    out += list(f.ravel())
    sweep(f, prev, False)
    out += list(f.ravel())
print(' '.join(repr(float(x)) for x in out))
)";
  const std::vector<double> expected =
      support::ParseNumbers(support::RunPython(script, {}, input.str()));
  const std::vector<double> actual = support::ParseNumbers(got.str());
  // The counts must agree before the loop indexes both lists: 15 costs and samples plus four
  // fields of 70 values make 295.
  ASSERT_EQ(actual.size(), expected.size());
  // The first 15 numbers are plain costs and samples. The rest went through the gradient step,
  // which multiplies a cost error by 500, so 1e-6 can grow to 5e-4; hence the wider tolerance.
  for (size_t k = 0; k < actual.size(); ++k) {
    // The gradient step divides cost differences by 0.001, so the last bits of a cost count.
    ASSERT_NEAR(actual[k], expected[k], k < 15 ? 1e-6 : 1e-3) << k;
  }
}

}  // namespace
}  // namespace hqc::flow
