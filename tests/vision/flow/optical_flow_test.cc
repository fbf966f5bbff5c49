/*
 * Checks OpticalFlow on textures moved by a known amount and on constant flows whose results can
 * be worked out by hand. The tests cover its stages: flows from an image pair, change masks,
 * region masks, and two maps composed from the flows and reference rows. For the maps, MakeMapCall
 * builds matching inputs, ModelComposedRows computes the expected rows independently of the class
 * and ExpectRows compares them. An OpticalFlow keeps state from call to call, so the map tests
 * make a new one for each case and repeat calls on it to see the blending.
 */
#include "vision/flow/stitch/optical_flow.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <sstream>

#include "fixtures.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "vision/flow/fds/fds_flow.h"

namespace hqc::of {
namespace {

using flow_test::MakeTexture;
using flow_test::MeanEndPointError;

cv::Mat Constant(cv::Size size, cv::Vec2f value) { return cv::Mat(size, CV_32FC2, value); }

// The blender's seam: FDS engines with its flow range and temporal filter, frame after frame.
TEST(OpticalFlow, FollowsTheBeltFromEmptyFlowsAndIgnoresTheMaskedArea) {
  const cv::Size size(480, 120);
  const cv::Vec2f disparity(3.0f, 0.5f);
  const float row_step = 0.07407f;  // belt angle per map row
  OpticalFlow of(4, false);
  // In map rows 0.7407 / 0.07407 is 10 and 1.4814 / 0.07407 is 20, so the range is {480, 10} one
  // way and {20, 10} the other, well beyond the disparity of (3, 0.5).
  of.SetFlowRange({static_cast<float>(size.width), 0.7407f / row_step},
                  {1.4814f / row_step, 0.7407f / row_step});
  of.SetTemporalFilterMode(2);
  of.blurSigma = 0.8f;
  of.Init(4, 0, 0);

  cv::Mat mask(size, CV_8U, cv::Scalar(255));
  const cv::Rect hidden(400, 0, 80, size.height);
  mask(hidden).setTo(0);
  of.SetFlowMasks({mask, mask});
  const cv::Mat scene = MakeTexture({size.width + 64, size.height}, 31);
  cv::RNG rng(8);
  cv::Mat forward, backward;
  // Columns 12 ... 375 and rows 12 ... 107, which leaves 24 columns between the judged area and
  // the hidden one at 400.
  const cv::Rect judged(12, 12, hidden.x - 12 - 24, size.height - 24);
  for (int frame = 0; frame < 30; ++frame) {
    SCOPED_TRACE(frame);
    // A clone, because the noise below would otherwise be written into the shared scene and show
    // up in later frames.
    cv::Mat I0 = scene(cv::Rect(frame, 0, size.width, size.height)).clone();
    cv::Mat I1 = flow_test::Move(I0, {{disparity[0], disparity[1]}, 0});
    // New, unrelated noise in both images gives the hidden columns no motion to follow; an engine
    // that used them could carry errors into the judged area.
    rng.fill(I0(hidden), cv::RNG::UNIFORM, 0, 256);
    rng.fill(I1(hidden), cv::RNG::UNIFORM, 0, 256);
    of.CalcFlowTemporal(I0, I1, forward, backward);
    ASSERT_EQ(forward.size(), size);
    EXPECT_LT(MeanEndPointError(forward(judged), Constant(judged.size(), disparity), 0), 0.5);
    EXPECT_LT(MeanEndPointError(backward(judged), Constant(judged.size(), -disparity), 0), 0.5);
  }
}

TEST(OpticalFlow, PlainFlowOfEveryEngineType) {
  const cv::Mat texture = MakeTexture({320, 160}, 12);
  const cv::Vec2f shift(2.5f, -1.0f);
  for (int type : {0, 1, 2, 4}) {
    SCOPED_TRACE(type);
    OpticalFlow of(type, false);
    of.Init(type, 0, 0);
    cv::Mat I0, I1;
    // CalcFlow turns the caller's colour images into one-channel ones in place, so both are made
    // afresh for each type.
    cv::cvtColor(texture, I0, cv::COLOR_GRAY2BGR);
    cv::cvtColor(flow_test::Move(texture, {{shift[0], shift[1]}, 0}), I1, cv::COLOR_GRAY2BGR);
    cv::Mat forward, backward;
    of.CalcFlow(I0, I1, forward, backward);
    EXPECT_EQ(I0.type(), CV_8UC1);
    EXPECT_EQ(I1.type(), CV_8UC1);
    const double tolerance = type == 4 ? 0.5 : 1.0;
    EXPECT_LT(MeanEndPointError(forward, Constant(forward.size(), shift), 16), tolerance);
    EXPECT_LT(MeanEndPointError(backward, Constant(backward.size(), -shift), 16), tolerance);
  }
}

TEST(OpticalFlow, TemporalFlowStartsOverOnANewImageSize) {
  const cv::Vec2f shift(2.0f, 0.0f);
  for (int type : {0, 1, 4}) {
    SCOPED_TRACE(type);
    OpticalFlow of(type, false);
    of.Init(type, 0, 0);
    cv::Mat forward, backward;
    // The repeated size runs a call on the flows of the one before; the third size then arrives
    // while the output arguments still hold flows of 160 x 96.
    for (const cv::Size size : {cv::Size(160, 96), cv::Size(160, 96), cv::Size(224, 128)}) {
      const cv::Mat texture = MakeTexture(size, 5);
      cv::Mat I0 = texture.clone();
      cv::Mat I1 = flow_test::Move(texture, {{shift[0], shift[1]}, 0});
      ASSERT_NO_THROW(of.CalcFlowTemporal(I0, I1, forward, backward));
      ASSERT_EQ(forward.size(), size);
      EXPECT_LT(MeanEndPointError(forward, Constant(size, shift), 16), 1.0);
    }
  }
}

TEST(OpticalFlow, TypesWithoutEnginesComputeNothing) {
  const cv::Mat texture = MakeTexture({96, 64}, 2);
  struct Case {
    const char* what;
    int type;
    bool single;
  };
  for (const Case& c : {Case{"ODS has no single flow", 2, false}, Case{"type 3", 3, false},
                        Case{"block flow", 5, false}, Case{"single direction", 4, true}}) {
    SCOPED_TRACE(c.what);
    OpticalFlow of(c.type, c.single);
    // (7, 7) marks pixels nobody wrote: identical images would give flows near 0, so an untouched
    // output can be told from a computed one.
    cv::Mat flow = Constant(texture.size(), {7, 7});
    cv::Mat I0 = texture.clone(), I1 = texture.clone();
    if (c.type != 4) {
      support::LogCapture log;
      of.calc(I0, I1, flow);
      EXPECT_TRUE(log.Contains("hqc: Unsupported Algorithm"));
      EXPECT_EQ(cv::norm(flow, Constant(texture.size(), {7, 7}), cv::NORM_INF), 0.0);
    }
    cv::Mat forward = flow.clone(), backward = flow.clone();
    for (int frame = 0; frame < 3; ++frame) of.CalcFlowTemporal(I0, I1, forward, backward);
    if (c.type == 2) {
      EXPECT_LT(cv::norm(forward, cv::NORM_INF), 1.0);  // ODS ran on the first frame only
    } else {
      EXPECT_EQ(cv::norm(forward, Constant(texture.size(), {7, 7}), cv::NORM_INF), 0.0);
    }
  }
}

TEST(OpticalFlow, InitMakesBlockFlowsOnlyForASize) {
  OpticalFlow of(5, false);
  testing::internal::CaptureStderr();
  of.Init(5, 0, 480);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: input width and height is needed for block flow\n");
  EXPECT_FALSE(of.blockFlow.forward);
  EXPECT_FALSE(of.blockFlow.backward);
  of.Init(5, 64, 48);
  EXPECT_TRUE(of.blockFlow.forward);
  EXPECT_TRUE(of.blockFlow.backward);
}

TEST(OpticalFlow, ChangeMaskEqualsNumpyWindowSums) {
  const cv::Size size(53, 41);
  cv::RNG rng(5);
  cv::Mat I0(size, CV_8U), I1(size, CV_8U), P0(size, CV_8U), P1(size, CV_8U);
  // Values 100 ... 111 differ by 10 or more in 6 of 144 pairs, so about 8 % of the pixels count as
  // changed. That is below the 20 % a window needs and leaves scattered pixels at 1; the two
  // blocks set below are dense enough for 255.
  for (cv::Mat* m : {&I0, &I1, &P0, &P1}) rng.fill(*m, cv::RNG::UNIFORM, 100, 112);
  I0(cv::Rect(5, 5, 12, 20)).setTo(200);
  I1(cv::Rect(30, 15, 9, 9)).setTo(0);
  OpticalFlow of(0, false);
  cv::Mat out;
  of.ComputeChangeMask(I0, I1, P0, P1, out);

  std::ostringstream input;
  // This order fixes the script's array, where a[0] is compared with a[2] and a[1] with a[3]. The
  // cast to int prints numbers, not characters.
  for (const cv::Mat* m : {&I0, &I1, &P0, &P1}) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) input << int(m->at<uint8_t>(y, x)) << ' ';
    }
  }
  // The window sums come from an integral image with a leading row and column of zeros. A window
  // leaves out its first row and column: away from the borders it holds 20 * 12 = 240 pixels, of
  // which int(240 * 0.2) = 48 must have changed for a 255, and at the top left corner 10 * 6 = 60,
  // of which 12 are enough. A pixel whose window falls short keeps its own 0 or 1.
  const std::string script = R"(
import sys, numpy as np
a = np.array(sys.stdin.read().split(), dtype=np.int32).reshape(4, 41, 53)
c = (np.maximum(abs(a[0] - a[2]), abs(a[1] - a[3])) >= 10).astype(np.int32)
s = np.zeros((42, 54), np.int64)
s[1:, 1:] = c.cumsum(0).cumsum(1)
out = c.copy()
for y in range(41):
    for x in range(53):
        y0, y1 = max(y - 10, 0), min(y + 10, 40)
        x0, x1 = max(x - 6, 0), min(x + 6, 52)
        total = s[y1 + 1, x1 + 1] - s[y0 + 1, x1 + 1] - s[y1 + 1, x0 + 1] + s[y0 + 1, x0 + 1]
        if total >= int(np.float32((x1 - x0) * (y1 - y0)) * np.float32(0.2)):
            out[y, x] = 255
print(' '.join(map(str, out.ravel())))
)";
  const std::vector<double> expected =
      support::ParseNumbers(support::RunPython(script, {}, input.str()));
  ASSERT_EQ(expected.size(), out.total());
  int mismatches = 0;
  for (size_t k = 0; k < expected.size(); ++k) mismatches += out.data[k] != expected[k];
  EXPECT_EQ(mismatches, 0);
  EXPECT_NE(cv::countNonZero(out == 255), 0);
  EXPECT_NE(cv::countNonZero(out == 1), 0);
}

TEST(OpticalFlow, ChangeMaskOfOnePixelAndOfOneRow) {
  OpticalFlow of(0, false);
  const cv::Mat still(40, 60, CV_8U, cv::Scalar(50));
  cv::Mat moved = still.clone();
  // A difference of 40 passes the limit of 10, but one changed pixel is far from the 48 a full
  // window needs, so the value stays 1.
  moved.at<uint8_t>(20, 30) = 90;
  cv::Mat out;
  of.ComputeChangeMask(moved, still, still, still, out);
  EXPECT_EQ(out.at<uint8_t>(20, 30), 1);
  EXPECT_EQ(out.at<uint8_t>(20, 31), 0);
  EXPECT_EQ(cv::countNonZero(out), 1);
  // A window of one row holds no pixel, so every pixel counts as changed.
  const cv::Mat row(1, 30, CV_8U, cv::Scalar(50));
  // With y1 equal to y0 the limit is int(0 * 0.2) = 0, and a sum of 0 reaches it even though
  // nothing moved.
  of.ComputeChangeMask(row, row, row, row, out);
  EXPECT_EQ(cv::countNonZero(out == 255), 30);
}

// The change masks read the images pixel by pixel, so images that do not match the first are
// refused rather than read past their ends.
TEST(OpticalFlow, ChangeMasksRefuseImagesThatDoNotMatch) {
  OpticalFlow of(0, false);
  const cv::Mat image(40, 60, CV_8U, cv::Scalar(50));
  const cv::Mat unfit[] = {cv::Mat(), cv::Mat(20, 30, CV_8U, cv::Scalar(50)),
                           cv::Mat(40, 60, CV_8UC3, cv::Scalar::all(50))};
  for (const cv::Mat& other : unfit) {
    SCOPED_TRACE(testing::Message() << other.size() << " type " << other.type());
    for (int slot = 0; slot < 3; ++slot) {
      const cv::Mat& p0 = slot == 0 ? other : image;
      const cv::Mat& p1 = slot == 1 ? other : image;
      const cv::Mat& i1 = slot == 2 ? other : image;
      cv::Mat out;
      EXPECT_THROW(of.ComputeChangeMask(image, i1, p0, p1, out), cv::Exception);
    }
  }
  cv::Mat small_out(10, 10, CV_32F, cv::Scalar(0));
  EXPECT_THROW(of.ComputeChangeMaskFloat(image, image, small_out), cv::Exception);
  EXPECT_EQ(small_out.size(), cv::Size(10, 10));
}

TEST(OpticalFlow, RegionsNarrowTheMasksAndSuppressChangesOutside) {
  OpticalFlow of(4, false);
  const cv::Mat none(40, 60, CV_8U, cv::Scalar(9));
  cv::Mat out;
  // The first regions come before any outside mask: nothing is suppressed then.
  of.suppressOutsideRegions = true;
  of.ComputeChangeMask(none, none, none + 50, none, out);
  EXPECT_EQ(cv::countNonZero(out), 40 * 60);

  of.SetRegions({cv::Rect(0, 0, 10, 10)});
  EXPECT_TRUE(of.flowMasks.empty());  // no flow masks to narrow yet

  const cv::Mat mask(40, 60, CV_8U, cv::Scalar(255));
  of.SetFlowMasks({mask, mask});
  // An empty list of regions lets nothing through: it clears the masks rather than lifting the
  // restriction.
  of.SetRegions({});
  ASSERT_EQ(of.flowMasks.size(), 2u);
  EXPECT_EQ(cv::countNonZero(of.flowMasks[0]), 0);
  EXPECT_FALSE(of.fds.forward->reuseMasks);
  EXPECT_TRUE(of.fds.backward->keepRowMotion);

  of.SetRegions({cv::Rect(10, 5, 20, 10)});
  // The masks were all 0 a moment ago, so these 20 * 10 pixels can come back only if regions
  // narrow the masks given to SetFlowMasks and not the result of the last narrowing.
  EXPECT_EQ(cv::countNonZero(of.flowMasks[1]), 200);
  of.ComputeChangeMask(none, none, none + 50, none, out);
  EXPECT_EQ(cv::countNonZero(out), 200);
}

TEST(OpticalFlow, PatchRowSpansAtFullResolution) {
  OpticalFlow of(4, false);
  of.SetPatchStride(3);
  of.Init(4, 0, 0);
  std::vector<cv::Vec2i> spans;
  of.GetPatchRowSpans(spans, 480);
  // Spans are 16 rows long and start 6 apart, twice the stride. (480 - 16) / 6 gives 77 whole
  // steps, so 78 spans; one more would end at 484, past the last row.
  ASSERT_EQ(spans.size(), 78u);
  EXPECT_EQ(spans.front(), cv::Vec2i(0, 16));
  EXPECT_EQ(spans[1], cv::Vec2i(6, 22));
  EXPECT_EQ(spans.back(), cv::Vec2i(462, 478));
}

// Arguments of one CalcFlowMaps call. Copying the struct copies cv::Mat headers, so the copies
// share pixels until a member is cloned or replaced. map_rows has no default and must be set, as
// MakeMapCall does.
struct MapCall {
  cv::Mat image0, image1, map0, map1, forward, backward, reference0, reference1, valid;
  int map_rows;
  float scale_x = 0.5f, scale_y = 1.0f;
};

// Builds inputs that fit together: images and valid mask have four times the flow size, maps and
// references are as wide as the images and map_rows high. A 40 x 10 flow with 80 map rows gives
// images of 160 x 40 and maps of 160 x 80, which start at zero.
MapCall MakeMapCall(cv::Size flow_size, int map_rows, cv::Vec2f d) {
  MapCall c;
  const cv::Size full(4 * flow_size.width, 4 * flow_size.height);
  c.image0 = MakeTexture(full, 1);
  c.image1 = MakeTexture(full, 2);
  c.map0 = Constant({full.width, map_rows}, {0, 0});
  c.map1 = c.map0.clone();
  c.forward = Constant(flow_size, d);
  c.backward = Constant(flow_size, -d);
  c.reference0 = Constant({full.width, map_rows}, {1, 2});
  c.reference1 = Constant({full.width, map_rows}, {-1, -2});
  c.valid = cv::Mat(full, CV_8U, cv::Scalar(255));
  c.map_rows = map_rows;
  return c;
}

TEST(OpticalFlow, MapsCarryTheScaledFlowInTheirBandAndStayFinite) {
  const cv::Vec2f d(2.0f, 0.5f);
  for (int fill_mode : {1, 2, 0, -1}) {
    SCOPED_TRACE(fill_mode);
    OpticalFlow of(4, false);
    MapCall c = MakeMapCall({40, 10}, 80, d);
    for (int frame = 0; frame < 2; ++frame) {
      // The flows get their own pixels because CalcFlowMaps hands back half-size flows through the
      // same arguments. The maps are passed from `c` itself, so the second frame meets the result
      // of the first.
      MapCall call = c;
      call.forward = c.forward.clone();
      call.backward = c.backward.clone();
      of.CalcFlowMaps(call.image0, call.image1, c.map0, c.map1, call.forward, call.backward,
                      call.reference0, call.reference1, call.valid, call.map_rows, call.scale_x,
                      call.scale_y, true, false, fill_mode);
      EXPECT_TRUE(cv::checkRange(c.map0));
      EXPECT_TRUE(cv::checkRange(c.map1));
      // The caller gets the half-size symmetric flow.
      ASSERT_EQ(call.forward.size(), cv::Size(20, 5));
      // Half the resolution halves the vectors as well: (2, 0.5) becomes (1, 0.25).
      EXPECT_LT(cv::norm(call.forward, Constant({20, 5}, d * 0.5f), cv::NORM_INF), 1e-5);
      EXPECT_LT(cv::norm(call.backward, Constant({20, 5}, -d * 0.5f), cv::NORM_INF), 1e-5);
    }
    // Rows 20 ... 59 of 80 are the band, the flow times 4 and the scales. With fill mode 1 a
    // centred block of reference rows (18 ... 63 here) covers its middle; with 0 the reference
    // rows ramp into it from above and below.
    const cv::Vec2f band(4 * c.scale_x * d[0], 4 * c.scale_y * d[1]);
    const cv::Vec2f reference(c.scale_x, 2 * c.scale_y);
    const cv::Vec2f middle = fill_mode > 0 ? reference : band;
    if (fill_mode == 0) continue;
    for (int y = 36; y < 44; ++y) {
      EXPECT_LT(cv::norm(c.map0.row(y), Constant({c.map0.cols, 1}, middle), cv::NORM_INF), 1e-5);
      EXPECT_LT(cv::norm(c.map1.row(y), Constant({c.map0.cols, 1}, -middle), cv::NORM_INF), 1e-5);
    }
  }
}

TEST(OpticalFlow, MapsSymmetriseTheLargerOfTwoHorizontalFlows) {
  // The larger magnitude decides and the other map gets its negative: of 1 and -4 the backward
  // flow wins, giving 4 and -4. On a tie, -2 and -2, the forward flow is kept.
  const struct {
    float forward, backward, map0, map1;
  } cases[] = {{3, -1, 3, -3}, {-2, -2, -2, 2}, {1, -4, 4, -4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.forward);
    OpticalFlow of(4, false);
    of.singleFrame = true;
    MapCall c = MakeMapCall({8, 4}, 16, {0, 0});
    c.forward = Constant({8, 4}, {k.forward, 0});
    c.backward = Constant({8, 4}, {k.backward, 0});
    // An x scale of 0.25 cancels the factor 4 between flow and image size, so the maps show flow
    // values directly. The band of 4 * 4 rows fills the 16 map rows.
    of.CalcFlowMaps(c.image0, c.image1, c.map0, c.map1, c.forward, c.backward, c.reference0,
                    c.reference1, c.valid, c.map_rows, 0.25f, 1.0f, true, false, -1);
    EXPECT_FLOAT_EQ(c.map0.at<cv::Vec2f>(8, 16)[0], k.map0);
    EXPECT_FLOAT_EQ(c.map1.at<cv::Vec2f>(8, 16)[0], k.map1);
    // With singleFrame set the flows come back empty, not halved.
    EXPECT_TRUE(c.forward.empty());
    EXPECT_TRUE(c.backward.empty());
  }
}

TEST(OpticalFlow, RowWeightsCalmTheMiddleRows) {
  OpticalFlow of(4, false);
  MapCall c = MakeMapCall({40, 10}, 80, {1, 0});
  c.map0 = Constant({160, 600}, {0, 0});
  c.map1 = c.map0.clone();
  for (int frame = 0; frame < 2; ++frame) {
    cv::Mat forward = c.forward.clone(), backward = c.backward.clone();
    of.CalcFlowMaps(c.image0, c.image1, c.map0, c.map1, forward, backward, c.reference0,
                    c.reference1, c.valid, c.map_rows, 1.0f, 7.5f, true, false, 1);
  }
  ASSERT_EQ(of.rowWeights.size(), 600u);
  for (int y = 0; y < 600; ++y) {
    // 600 / 60 = 10 rows around the middle row 300 set the weights: a distance below 10 gives 0.1,
    // below 12 gives 0.5, and the rest 1.
    const float expected = y >= 291 && y <= 309 ? 0.1f : y >= 289 && y <= 311 ? 0.5f : 1.0f;
    EXPECT_EQ(of.rowWeights[y], expected) << y;
  }
}

// Reference maps whose row r holds (1 + r / 2, -r / 4) in map 0 and (-1 - r / 4, r / 8) in map 1,
// so that a composed row tells which reference row reached it.
cv::Mat RowReference(int rows, int cols, float sx, float sy) {
  cv::Mat m(rows, cols, CV_32FC2);
  for (int r = 0; r < rows; ++r) m.row(r).setTo(cv::Scalar(1 + r * sx, r * sy));
  return m;
}

// The composed rows of one map by the steps of the flow maps, row by row: the band of the
// scaled flow in the middle, zero elsewhere, then the reference rows of the fill mode.
std::vector<cv::Vec2f> ModelComposedRows(int map_rows, int band_rows, cv::Vec2f band,
                                         const cv::Mat& reference, float scale_x, float scale_y,
                                         int fill_mode) {
  std::vector<cv::Vec2f> a(map_rows, cv::Vec2f(0, 0));
  const int y0 = (map_rows - band_rows) / 2;
  for (int y = y0; y < y0 + band_rows; ++y) a[y] = band;
  const int R = reference.rows;
  // Mixes reference row r into row y: w of 1 or more takes it whole, 0 or less leaves the row, and
  // 0.25 gives a quarter of the reference. The ramps below pass w unclamped; with E = 0 it is
  // infinite, or NaN for 0 / 0, which fails both tests and leaves the row.
  const auto blend = [&](int y, int r, float w) {
    const cv::Vec2f ref = reference.at<cv::Vec2f>(r, 0);
    const cv::Vec2f value(ref[0] * scale_x, ref[1] * scale_y);
    if (w >= 1) {
      a[y] = value;
    } else if (w > 0) {
      a[y] = w * value + (1 - w) * a[y];
    }
  };
  if (fill_mode > 0) {
    const int C = static_cast<int>(static_cast<float>((map_rows - R) / 2) + 0.5f);
    // The product has to stay in float: 0.03f lies just under 0.03, and 400 times it rounds to
    // 12.0f, while the same product in double, 11.9999997, would be cut to 11.
    const int D = fill_mode == 1 ? static_cast<int>(static_cast<float>(map_rows) * 0.03f) : 0;
    const int top = C + D + 16;
    // D drops out of the end again, so it moves just the upper ramp. With 120 map rows and R = 90,
    // C is 15 and D is 3: the loop covers rows 15 ... 103, the upper ramp reaches 1 at row 34, and
    // the lower one falls from 1 at row 88 to 1 / 16 at row 103.
    const int end = static_cast<int>(static_cast<float>(R + C + D) - 0.5f - static_cast<float>(D));
    for (int y = C; y < end; ++y) {
      const int v = y > map_rows / 2 ? y - (end - 16) : top - y;
      blend(y, y - C, 1 - static_cast<float>(v) / 16);
    }
  } else if (fill_mode == 0) {
    // The upper part skips the first Q reference rows, the lower part the last Q. With 80 map
    // rows, R = 60 and a band from row 20, Q is 15, E 22, U 43 and V 35: the upper part is whole
    // up to row 21 and gone at 43, the lower one starts at row 35 and is whole from 57.
    const int Q = static_cast<int>(static_cast<float>(R) * 0.25f + 0.5f);
    const int E = (R - Q - y0 - 2) / 2 * 2;
    const int U = (y0 - 1 + (R - Q)) / 2 + E / 2;
    const int V = map_rows - (R - Q);
    for (int y = 0; y < R - Q; ++y) blend(y, y + Q, static_cast<float>(U - y) / E);
    // Runs after the upper loop, so where both cover a row, as in rows 36 ... 42 of that example,
    // it mixes into the upper part's result; swapping the loops would change those rows.
    for (int y = V; y < map_rows; ++y) blend(y, y - V, static_cast<float>(y - V) / E);
  }
  return a;
}

// Each row is compared whole with one value, so a map that varies across its columns fails too.
void ExpectRows(const cv::Mat& map, const std::vector<cv::Vec2f>& rows, double tolerance) {
  ASSERT_EQ(map.rows, static_cast<int>(rows.size()));
  for (int y = 0; y < map.rows; ++y) {
    ASSERT_LT(cv::norm(map.row(y), Constant({map.cols, 1}, rows[y]), cv::NORM_INF), tolerance)
        << "row " << y << " " << map.at<cv::Vec2f>(y, 0) << " against " << rows[y];
  }
}

TEST(OpticalFlow, MapsComposeTheBandAndTheReferenceRowsOfEveryFillMode) {
  const struct {
    int map_rows, reference_rows, flow_rows, fill_mode;
  } cases[] = {
      {400, 200, 40, 1},  // C 100, D 12: rows 100 ... 298, ramps of 16 rows
      {400, 200, 40, 2},  // the same block without D
      {120, 90, 10, 1},  {96, 96, 20, 1},  {80, 60, 10, 0},
      {120, 100, 20, 0}, {64, 20, 10, 0},   // E is 0: rows before U and after V take the reference
      {80, 62, 10, 0},   {120, 99, 20, 0},  // a quarter of R rounded up, not truncated
      {80, 100, 10, -1},                    // no reference rows at all
  };
  const cv::Vec2f d(1.5f, 0.5f);
  const float sx = 0.5f, sy = 1.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.map_rows << " rows, " << c.reference_rows
                                    << " reference rows, fill mode " << c.fill_mode);
    OpticalFlow of(4, false);
    MapCall call = MakeMapCall({4, c.flow_rows}, c.map_rows, d);
    call.reference0 = RowReference(c.reference_rows, 16, 0.5f, -0.25f);
    call.reference1 = RowReference(c.reference_rows, 16, -0.25f, 0.125f) - cv::Scalar(2, 0);
    of.CalcFlowMaps(call.image0, call.image1, call.map0, call.map1, call.forward, call.backward,
                    call.reference0, call.reference1, call.valid, c.map_rows, sx, sy, false, false,
                    c.fill_mode);
    const cv::Vec2f band(4 * sx * d[0], 4 * sy * d[1]);
    ExpectRows(
        call.map0,
        ModelComposedRows(c.map_rows, 4 * c.flow_rows, band, call.reference0, sx, sy, c.fill_mode),
        1e-5);
    ExpectRows(
        call.map1,
        ModelComposedRows(c.map_rows, 4 * c.flow_rows, -band, call.reference1, sx, sy, c.fill_mode),
        1e-5);
  }
}

TEST(OpticalFlow, MapsWorkedRampOfFillModeOne) {
  // 400 map rows, 200 reference rows: C 100 and D 12, so the loop covers rows 100 ... 298; the
  // upper ramp rises over rows 113 ... 128 (rows 100 ... 112 stay), the lower one falls from row
  // 283 to row 298.
  OpticalFlow of(4, false);
  // A flow of zero leaves the band at 0, so a map value divided by its reference is the ramp
  // weight itself.
  MapCall call = MakeMapCall({4, 10}, 400, {0, 0});
  call.reference0 = Constant({16, 200}, {2, 4});
  call.reference1 = Constant({16, 200}, {-2, -4});
  of.CalcFlowMaps(call.image0, call.image1, call.map0, call.map1, call.forward, call.backward,
                  call.reference0, call.reference1, call.valid, 400, 1.0f, 1.0f, false, false, 1);
  const struct {
    int row;
    float weight;
  } rows[] = {{99, 0},           {100, 0},         {112, 0}, {113, 1 / 16.0f}, {120, 0.5f},
              {127, 15 / 16.0f}, {128, 1},         {200, 1}, {283, 1},         {284, 15 / 16.0f},
              {290, 9 / 16.0f},  {298, 1 / 16.0f}, {299, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_NEAR(call.map0.at<cv::Vec2f>(r.row, 3)[0], 2 * r.weight, 1e-6);
    EXPECT_NEAR(call.map1.at<cv::Vec2f>(r.row, 3)[1], -4 * r.weight, 1e-6);
  }
}

// Flow x of 3 keeps its partner at -1 once beyond the range; each case by hand from the rules:
// forward kept when -c0 <= f <= c1, backward when -c1 <= g <= c0, with c1 = P.x / 4 and
// c0 = 0.8 N.x / 4; the caller's half flow is (forward - backward) / 4 after the filter.
TEST(OpticalFlow, MapsKeepTheRangeOfFiniteFlowExtents) {
  const cv::Point2f unbounded(FLT_MAX, FLT_MAX);
  const struct {
    float f, g;
    cv::Point2f neg, pos;
    float map_f, map_g;
    cv::Vec2f half;
  } cases[] = {
      {3, -1, unbounded, unbounded, 3, -3, {1, 0.25f}},
      {3, -1, {10, 10}, {8, 8}, 3, -1, {0.25f, 0.125f}},         // f beyond c1 = 2
      {-3, 1, {10, 10}, {8, 8}, -3, 1, {-0.25f, 0.125f}},        // f below -c0 = -2
      {1.5f, -4, {10, 10}, {8, 8}, 1.5f, -4, {0.375f, 0.125f}},  // g below -c1
      {1.5f, -0.5f, {10, 10}, {8, 8}, 1.5f, -1.5f, {0.5f, 0.25f}},
      {-0.5f, 1.8f, {10, 10}, {8, 8}, -1.8f, 1.8f, {-0.575f, 0.25f}},
      {-2.2f, 0.5f, {10, 10}, {8, 8}, -2.2f, 0.5f, {-0.125f, 0.125f}},  // c0 is 0.8 N.x / 4
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.f << " " << k.g << " within " << k.pos.x);
    OpticalFlow of(4, false);
    of.flowExtentNeg = k.neg;
    of.flowExtentPos = k.pos;
    MapCall c = MakeMapCall({8, 4}, 16, {0, 0});
    // A flow outside its range counts as zero in both channels of the half flow: in the second
    // case 3 exceeds 8 / 4 = 2, which leaves (0 + 1) / 4 = 0.25 and (0 + 0.5) / 4 = 0.125, while
    // the maps keep 3 and -1 unpaired. In the last case -2.2 lies within 10 / 4 but not within 0.8
    // * 10 / 4 = 2.
    c.forward = Constant({8, 4}, {k.f, 0.5f});
    c.backward = Constant({8, 4}, {k.g, -0.5f});
    of.CalcFlowMaps(c.image0, c.image1, c.map0, c.map1, c.forward, c.backward, c.reference0,
                    c.reference1, c.valid, c.map_rows, 0.25f, 1.0f, false, false, -1);
    EXPECT_NEAR(c.map0.at<cv::Vec2f>(8, 16)[0], k.map_f, 1e-6);
    EXPECT_NEAR(c.map1.at<cv::Vec2f>(8, 16)[0], k.map_g, 1e-6);
    EXPECT_NEAR(c.map0.at<cv::Vec2f>(8, 16)[1], 2.0f, 1e-6);
    ASSERT_EQ(c.forward.size(), cv::Size(4, 2));
    // The half flow uses the flows before they are paired: 3 and -1 without bounds give 1, not
    // 1.5.
    EXPECT_LT(cv::norm(c.forward, Constant({4, 2}, k.half), cv::NORM_INF), 1e-6);
    EXPECT_LT(cv::norm(c.backward, Constant({4, 2}, -k.half), cv::NORM_INF), 1e-6);
  }
}

// The second temporal call on unchanged images: rows with a change-mask row move 2 % toward the
// new maps, the others by their row weight (fill mode 1) or all the way; values outside the
// extents leave the maps as they were.
TEST(OpticalFlow, MapsBlendUnchangedRowsTwoPercentTowardTheNewFlow) {
  const cv::Vec2f first(0.5f, 0.25f), second(0.75f, -0.45f);
  const cv::Point2f unbounded(FLT_MAX, FLT_MAX);
  const struct {
    const char* what;
    int fill_mode;
    float sy;
    cv::Point2f neg, pos;
  } cases[] = {
      {"fill mode 1", 1, 1.0f, unbounded, unbounded},
      {"fill mode 1, no change-mask rows", 1, 2.0f, unbounded, unbounded},
      {"fill mode 2, no row weights", 2, 2.0f, unbounded, unbounded},
      {"fill mode 0, finite extents", 0, 1.0f, {3, 1.5f}, {3.5f, 1.5f}},
      // The band alone: its second x lies inside the ranges only as they are, its y outside.
      {"no reference rows, finite extents", -1, 1.0f, {3, 1.5f}, {3.5f, 1.5f}},
  };
  // Map column x reads change-mask column x / sx: with 1 every column has one.
  const int map_rows = 120, flow_rows = 10, band_rows = 4 * flow_rows;
  const int y0 = (map_rows - band_rows) / 2;
  const float sx = 1.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpticalFlow of(4, false);
    of.flowExtentNeg = c.neg;
    of.flowExtentPos = c.pos;
    MapCall call = MakeMapCall({4, flow_rows}, map_rows, first);
    std::vector<cv::Vec2f> old0(map_rows, cv::Vec2f(0, 0)), old1 = old0;
    // Takes `next` where it lies inside the extents, blended with weight w.
    const auto update = [&](std::vector<cv::Vec2f>& old, const std::vector<cv::Vec2f>& next,
                            bool first_map, const std::vector<float>& w) {
      for (int y = 0; y < map_rows; ++y) {
        const cv::Vec2f n = next[y];
        // The x extents swap sides for the second map, whose flow runs the other way. x and y are
        // judged apart: in the last case the new band row (3, -1.8) passes in x, below 3.5, but
        // not in y, so a masked row goes from (2, 1) to (0.02 * 3 + 0.98 * 2, 1) = (2.02, 1).
        const bool x_in =
            first_map ? -c.neg.x < n[0] && n[0] < c.pos.x : -c.pos.x < n[0] && n[0] < c.neg.x;
        if (x_in) old[y][0] = w[y] * n[0] + (1 - w[y]) * old[y][0];
        if (std::abs(n[1]) < c.neg.y) old[y][1] = w[y] * n[1] + (1 - w[y]) * old[y][1];
      }
    };
    std::vector<float> weights(map_rows, 1.0f);
    for (const cv::Vec2f& d : {first, second}) {
      // The reference rows change too, so that the blend shows where they cover the band.
      call.reference0 = RowReference(100, 16, 0.5f * d[0], -0.01f);
      call.reference1 = RowReference(100, 16, -0.5f * d[0], 0.01f);
      cv::Mat forward = Constant({4, flow_rows}, d), backward = Constant({4, flow_rows}, -d);
      of.CalcFlowMaps(call.image0, call.image1, call.map0, call.map1, forward, backward,
                      call.reference0, call.reference1, call.valid, map_rows, sx, c.sy, true, false,
                      c.fill_mode);
      const cv::Vec2f band(4 * sx * d[0], 4 * c.sy * d[1]);
      update(old0,
             ModelComposedRows(map_rows, band_rows, band, call.reference0, sx, c.sy, c.fill_mode),
             true, weights);
      update(old1,
             ModelComposedRows(map_rows, band_rows, -band, call.reference1, sx, c.sy, c.fill_mode),
             false, weights);
      // From the second call on. Map row y has change-mask row y / sy - y0 when it lies at least
      // y0 sy rows inside the map; the mask is all 0 here.
      const int t = map_rows / 60;
      // With y0 = 40 and a y scale of 1 the edge is 40, and rows 40 ... 79 have mask rows 0 ...
      // 39. A scale of 2 puts the edge at 80 while rows must lie below 120 - 80 = 40, so no row is
      // masked.
      const int edge = static_cast<int>(y0 * c.sy);
      for (int y = 0; y < map_rows; ++y) {
        const int dist = std::abs(y - map_rows / 2);
        const int mask_row = static_cast<int>(y / c.sy - y0);
        const bool masked =
            edge <= y && y < map_rows - edge && mask_row >= 0 && mask_row < band_rows;
        const float row_weight = c.fill_mode != 1 ? 1.0f
                                 : dist < t       ? 0.1f
                                 : dist < t + 2   ? 0.5f
                                                  : 1.0f;
        // The change mask goes before the row weight: the middle row 60 moves by 0.02, not 0.1,
        // when it has a mask row. These weights take effect in the next round; the first one ran
        // with 1.
        weights[y] = masked ? 0.02f : row_weight;
      }
    }
    ExpectRows(call.map0, old0, 1e-5);
    ExpectRows(call.map1, old1, 1e-5);
  }
}

TEST(OpticalFlow, MapsRefuseInputsThatDoNotFit) {
  constexpr int kUnallocated = -1;
  // In fill mode 0 the rows left after skipping a quarter must fit the map: 108 rows skip 27 and
  // leave 81, too many for 80, while 106 also skip 27, rounded up from 26.5, and leave 79. The
  // band case needs 4 * 10 = 40 rows and has 36. Map 1 has to be allocated just where it is
  // blended into.
  const struct {
    const char* what;
    int map_rows, reference_rows, reference_cols, fill_mode;
    cv::Size valid;
    bool fits;
    int map_type = CV_32FC2;  // kUnallocated: an empty map.
    int map1_type = CV_32FC2;
    bool temporal = true;
  } cases[] = {
      {"100 reference rows into 80, fill mode 1", 80, 100, 160, 1, {160, 40}, false},
      {"120 reference rows into 80, fill mode 0", 80, 120, 160, 0, {160, 40}, false},
      {"108 reference rows into 80, fill mode 0", 80, 108, 160, 0, {160, 40}, false},
      {"106 reference rows into 80, fill mode 0", 80, 106, 160, 0, {160, 40}, true},
      {"80 reference rows into 80, fill mode 2", 80, 80, 160, 2, {160, 40}, true},
      {"100 reference rows unread, fill mode -1", 80, 100, 160, -1, {160, 40}, true},
      {"narrower reference", 80, 60, 100, 1, {160, 40}, false},
      {"band beyond the maps", 36, 20, 160, 1, {160, 40}, false},
      {"smaller valid mask", 80, 60, 160, 1, {160, 38}, false},
      {"unallocated map", 80, 60, 160, 1, {160, 40}, false, kUnallocated},
      {"8-bit map", 80, 60, 160, 1, {160, 40}, false, CV_8UC2},
      {"one-channel float map", 80, 60, 160, 1, {160, 40}, false, CV_32FC1},
      {"empty map1 to blend into", 80, 60, 160, 1, {160, 40}, false, CV_32FC2, kUnallocated},
      {"one-channel map1 to blend into", 80, 60, 160, 1, {160, 40}, false, CV_32FC2, CV_32FC1},
      {"empty map1, not blended", 80, 60, 160, 1, {160, 40}, true, CV_32FC2, kUnallocated, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpticalFlow of(4, false);
    MapCall call = MakeMapCall({40, 10}, c.map_rows, {1, 0});
    call.reference0 = Constant({c.reference_cols, c.reference_rows}, {1, 2});
    call.reference1 = call.reference0.clone();
    call.valid = cv::Mat(c.valid, CV_8U, cv::Scalar(255));
    if (c.map_type == kUnallocated) {
      call.map0.release();
    } else {
      call.map0 = cv::Mat::zeros(call.map0.size(), c.map_type);
    }
    if (c.map1_type == kUnallocated) {
      call.map1.release();
    } else {
      call.map1 = cv::Mat::zeros(call.map1.size(), c.map1_type);
    }
    const cv::Mat forward = call.forward.clone();
    const cv::Mat map1 = call.map1;
    const auto run = [&] {
      of.CalcFlowMaps(call.image0, call.image1, call.map0, call.map1, call.forward, call.backward,
                      call.reference0, call.reference1, call.valid, c.map_rows, 0.5f, 1.0f,
                      c.temporal, false, c.fill_mode);
    };
    if (c.fits) {
      EXPECT_NO_THROW(run());
      // An empty map 1 that is not blended into is allocated by the call, at the size of map 0.
      EXPECT_EQ(call.map1.size(), call.map0.size());
      EXPECT_TRUE(cv::checkRange(call.map1));
    } else {
      // The checks must come before these outputs are written: a refusal leaves the flow values
      // and the buffer of map 1 in place. The map1 header kept above shares that buffer, so
      // comparing pointers shows a reallocation.
      EXPECT_THROW(run(), cv::Exception);
      EXPECT_EQ(cv::norm(call.forward, forward, cv::NORM_INF), 0.0);
      EXPECT_EQ(call.map1.data, map1.data);
    }
  }
}

}  // namespace
}  // namespace hqc::of
