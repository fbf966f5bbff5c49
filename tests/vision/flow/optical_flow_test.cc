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
  const cv::Rect judged(12, 12, hidden.x - 12 - 24, size.height - 24);
  for (int frame = 0; frame < 30; ++frame) {
    SCOPED_TRACE(frame);
    cv::Mat I0 = scene(cv::Rect(frame, 0, size.width, size.height)).clone();
    cv::Mat I1 = flow_test::Move(I0, {{disparity[0], disparity[1]}, 0});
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
  for (cv::Mat* m : {&I0, &I1, &P0, &P1}) rng.fill(*m, cv::RNG::UNIFORM, 100, 112);
  I0(cv::Rect(5, 5, 12, 20)).setTo(200);
  I1(cv::Rect(30, 15, 9, 9)).setTo(0);
  OpticalFlow of(0, false);
  cv::Mat out;
  of.ComputeChangeMask(I0, I1, P0, P1, out);

  std::ostringstream input;
  for (const cv::Mat* m : {&I0, &I1, &P0, &P1}) {
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) input << int(m->at<uint8_t>(y, x)) << ' ';
    }
  }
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
  moved.at<uint8_t>(20, 30) = 90;
  cv::Mat out;
  of.ComputeChangeMask(moved, still, still, still, out);
  EXPECT_EQ(out.at<uint8_t>(20, 30), 1);
  EXPECT_EQ(out.at<uint8_t>(20, 31), 0);
  EXPECT_EQ(cv::countNonZero(out), 1);
  // A window of one row holds no pixel, so every pixel counts as changed.
  const cv::Mat row(1, 30, CV_8U, cv::Scalar(50));
  of.ComputeChangeMask(row, row, row, row, out);
  EXPECT_EQ(cv::countNonZero(out == 255), 30);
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
  of.SetRegions({});
  ASSERT_EQ(of.flowMasks.size(), 2u);
  EXPECT_EQ(cv::countNonZero(of.flowMasks[0]), 0);
  EXPECT_FALSE(of.fds.forward->reuseMasks);
  EXPECT_TRUE(of.fds.backward->keepRowMotion);

  of.SetRegions({cv::Rect(10, 5, 20, 10)});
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
  ASSERT_EQ(spans.size(), 78u);
  EXPECT_EQ(spans.front(), cv::Vec2i(0, 16));
  EXPECT_EQ(spans[1], cv::Vec2i(6, 22));
  EXPECT_EQ(spans.back(), cv::Vec2i(462, 478));
}

struct MapCall {
  cv::Mat image0, image1, map0, map1, forward, backward, reference0, reference1, valid;
  int map_rows;
  float scale_x = 0.5f, scale_y = 1.0f;
};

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
    of.CalcFlowMaps(c.image0, c.image1, c.map0, c.map1, c.forward, c.backward, c.reference0,
                    c.reference1, c.valid, c.map_rows, 0.25f, 1.0f, true, false, -1);
    EXPECT_FLOAT_EQ(c.map0.at<cv::Vec2f>(8, 16)[0], k.map0);
    EXPECT_FLOAT_EQ(c.map1.at<cv::Vec2f>(8, 16)[0], k.map1);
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
    const float expected = y >= 291 && y <= 309 ? 0.1f : y >= 289 && y <= 311 ? 0.5f : 1.0f;
    EXPECT_EQ(of.rowWeights[y], expected) << y;
  }
}

TEST(OpticalFlow, MapsRefuseInputsThatDoNotFit) {
  const struct {
    const char* what;
    int map_rows, reference_rows, reference_cols, fill_mode;
    cv::Size valid;
    bool fits;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpticalFlow of(4, false);
    MapCall call = MakeMapCall({40, 10}, c.map_rows, {1, 0});
    call.reference0 = Constant({c.reference_cols, c.reference_rows}, {1, 2});
    call.reference1 = call.reference0.clone();
    call.valid = cv::Mat(c.valid, CV_8U, cv::Scalar(255));
    const cv::Mat forward = call.forward.clone();
    const auto run = [&] {
      of.CalcFlowMaps(call.image0, call.image1, call.map0, call.map1, call.forward, call.backward,
                      call.reference0, call.reference1, call.valid, c.map_rows, 0.5f, 1.0f, true,
                      false, c.fill_mode);
    };
    if (c.fits) {
      EXPECT_NO_THROW(run());
    } else {
      EXPECT_THROW(run(), cv::Exception);
      EXPECT_EQ(cv::norm(call.forward, forward, cv::NORM_INF), 0.0);
    }
  }
}

}  // namespace
}  // namespace hqc::of
