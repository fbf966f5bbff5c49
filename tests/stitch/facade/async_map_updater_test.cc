/*
 * Checks how an AsyncMapUpdater bends the two lens blocks of a map by flows measured on the belt
 * along the seam. An updater is given geometry, by setMaps or updateFromBlender, then flows, and
 * getMaps rewrites both blocks in place. The expected values come from the untouched blocks, from
 * a bilinear lookup worked out in the test, or from the map that a SeamlessBlender refines for
 * itself. The CUDA kind is held to the CPU kind on the same input. Geometry, flows or belt sizes
 * that do not fit must leave the blocks exactly as they were.
 */
#include "stitch/facade/async_map_updater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "stitch/facade/seamless_blender.h"
#include "stitch/seamless/map_kernels.h"
#include "support/cuda.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

// The geometry of a blender on a small sphere grid and the speed-0 belt, built by the kernels.
struct Geometry {
  // The kernels run in the order of their inputs: the seam alpha needs the directions, and the
  // line-to-sphere map needs both. The two belt maps need only the sizes in g.
  Geometry() {
    g.mapWidth = 400;
    g.mapHeight = 200;
    g.beltWidth = 60;
    g.beltHeight = 1080;
    directions.create(g.mapHeight, g.mapWidth, CV_32FC3);
    for (int r = 0; r < g.mapHeight; ++r) {
      for (int c = 0; c < g.mapWidth; ++c) {
        // The columns divide by the full width, so column 400 would repeat column 0 and the last
        // one stands at 359.1 degrees. The rows divide by the height less one, so rows 0 and 199
        // are exactly the poles.
        const double phi = 2 * std::numbers::pi * c / g.mapWidth;
        const double theta = std::numbers::pi * r / (g.mapHeight - 1);
        // A unit vector with z as the pole axis. In row 0 sin(theta) is 0, so all its columns
        // share the direction (0, 0, 1); column 100, a quarter turn, points towards -y.
        directions.at<cv::Vec3f>(r, c) =
            cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                      static_cast<float>(-std::sin(theta) * std::sin(phi)),
                      static_cast<float>(std::cos(theta)));
      }
    }
    left_alpha = cv::Mat::zeros(g.mapHeight, g.mapWidth, CV_32F);
    calcSeamAlpha(g, directions, left_alpha, 1);
    // The two weights add up to 1 at each pixel, so a pixel strictly between 0 and 1 in one is so
    // in the other. The tests can therefore find the blend zone of both lenses from left_alpha
    // alone.
    right_alpha = 1.0 - left_alpha;
    line2sphere = cv::Mat::zeros(g.mapHeight, g.mapWidth, CV_32FC2);
    calcLine2SphereMapLeft(g, directions, line2sphere, left_alpha, 0);
    left_s2l = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
    right_s2l = left_s2l.clone();
    calcSphere2LineMapLeft(g, left_s2l, 0);
    calcSphere2LineMapRight(g, right_s2l, 1);
  }

  // A smooth stand-in for a lens block: normalised coordinates that follow the sphere grid.
  cv::Mat Block(float x0, float y0) const {
    cv::Mat block(g.mapHeight, g.mapWidth, CV_32FC2);
    for (int r = 0; r < g.mapHeight; ++r) {
      for (int c = 0; c < g.mapWidth; ++c) {
        // Both channels are linear in the pixel position: a column is worth 0.4 / 400 = 0.001 and
        // a row 0.4 / 200 = 0.002. A tolerance of 2e-4 is thus a fifth of a column or a tenth of a
        // row.
        block.at<cv::Vec2f>(r, c) =
            cv::Vec2f(x0 + 0.4f * c / g.mapWidth, y0 + 0.4f * r / g.mapHeight);
      }
    }
    return block;
  }

  SeamGeometry g;
  // The lookups run against the names: line2sphere is indexed by sphere pixel and holds a belt
  // position, while left_s2l and right_s2l are indexed by belt pixel and hold a sphere position.
  // Swapping the two reads past the smaller matrix.
  cv::Mat directions, left_alpha, right_alpha, line2sphere, left_s2l, right_s2l;
};

TEST(AsyncMapUpdater, ZeroFlowKeepsTheBlocksAndOnlyTheBlendZoneIsWritten) {
  const Geometry geometry;
  const SeamGeometry& g = geometry.g;
  AsyncMapUpdater updater(AsyncMapUpdater::kCpu);
  ASSERT_TRUE(updater.hasImplementation());
  updater.setMaps(geometry.left_s2l, geometry.right_s2l, geometry.line2sphere, geometry.left_alpha,
                  geometry.right_alpha, g.beltWidth, g.beltHeight);
  // Zero flows are not the same as no flows: without a call of setFlowMaps the blocks would stay
  // untouched, and the round trip through the belt would never run.
  const cv::Mat zero = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
  updater.setFlowMaps(zero, zero);

  const cv::Mat left_before = geometry.Block(0.1f, 0.2f), right_before = geometry.Block(0.5f, 0.3f);
  cv::Mat left = left_before.clone(), right = right_before.clone();
  updater.getMaps(left, right);

  int moved = 0;
  for (int r = 0; r < g.mapHeight; ++r) {
    for (int c = 0; c < g.mapWidth; ++c) {
      const float a = geometry.left_alpha.at<float>(r, c);
      for (const auto& [after, before] :
           {std::pair{&left, &left_before}, {&right, &right_before}}) {
        const cv::Vec2f got = after->at<cv::Vec2f>(r, c);
        const cv::Vec2f was = before->at<cv::Vec2f>(r, c);
        // Written as a negation so that a NaN alpha, which fails both comparisons, counts as
        // outside the zone.
        if (!(a > 0 && a < 1)) {
          ASSERT_EQ(got, was) << "outside the blend zone at " << r << ", " << c;
          continue;
        }
        // An exact comparison on purpose: the rounding of the round trip is enough to count.
        // Without this tally an updater that did nothing would pass the checks on closeness.
        moved += got != was;
        // Away from the column wrap and the poles, the round trip through the belt lands on the
        // pixel itself.
        if (c > 2 && c < g.mapWidth - 3 && r > g.mapHeight / 10 && r < g.mapHeight * 9 / 10) {
          ASSERT_NEAR(got[0], was[0], 2e-4) << r << ", " << c;
          ASSERT_NEAR(got[1], was[1], 2e-4) << r << ", " << c;
        }
      }
    }
  }
  EXPECT_GT(moved, 100);
}

// The right flow alone is not zero, so the left block has to move while the right block serves as
// the control.
TEST(AsyncMapUpdater, AFlowAcrossTheSeamMovesTheSampleAlongTheBelt) {
  const Geometry geometry;
  const SeamGeometry& g = geometry.g;
  AsyncMapUpdater updater(AsyncMapUpdater::kCpu);
  updater.setMaps(geometry.left_s2l, geometry.right_s2l, geometry.line2sphere, geometry.left_alpha,
                  geometry.right_alpha, g.beltWidth, g.beltHeight);
  // Lens 0 follows the right flow: a shift of 3 belt columns, taken in the share 1 - alpha.
  const cv::Mat shift(g.beltHeight, g.beltWidth, CV_32FC2, cv::Scalar(3, 0));
  const cv::Mat zero = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
  updater.setFlowMaps(zero, shift);
  cv::Mat left = geometry.Block(0.1f, 0.2f), right = geometry.Block(0.5f, 0.3f);
  const cv::Mat right_before = right.clone();
  updater.getMaps(left, right);
  const cv::Rect no_poles(0, g.mapHeight / 10, g.mapWidth, g.mapHeight * 8 / 10);
  EXPECT_LT(cv::norm(right(no_poles), right_before(no_poles), cv::NORM_INF), 2e-4);  // no flow

  // The refined entry is the block at the sphere position of the shifted belt position.
  const auto bilinear = [](const cv::Mat& map, float x, float y) {
    // Four neighbours are read, so x and y must lie from 0 to below the last column and row. The
    // cast cuts towards zero, which equals rounding down only for values that are not negative.
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = x - x0, fy = y - y0;
    const auto at = [&](int dy, int dx) { return map.at<cv::Vec2f>(y0 + dy, x0 + dx); };
    return (1 - fy) * ((1 - fx) * at(0, 0) + fx * at(0, 1)) +
           fy * ((1 - fx) * at(1, 0) + fx * at(1, 1));
  };
  int checked = 0, visible = 0;
  for (int r = g.mapHeight / 4; r < g.mapHeight * 3 / 4; ++r) {
    for (int c = 3; c < g.mapWidth - 3; ++c) {
      const float a = geometry.left_alpha.at<float>(r, c);
      if (!(a > 0 && a < 1)) continue;
      const cv::Vec2f belt = geometry.line2sphere.at<cv::Vec2f>(r, c);
      // With an alpha of 0.25 the share is 0.75, and the sample moves 0.75 * 3 = 2.25 belt
      // columns.
      const cv::Vec2f sphere = bilinear(geometry.left_s2l, belt[0] + (1 - a) * 3, belt[1]);
      // Interpolating between the last and the first columns of the sphere gives a column far from
      // both: halfway between 399 and 1 is 200. Such values say nothing about the flow.
      if (std::abs(sphere[0] - c) > 5) continue;  // across the column wrap
      const float expected = 0.1f + 0.4f * sphere[0] / g.mapWidth;
      ASSERT_NEAR(left.at<cv::Vec2f>(r, c)[0], expected, 2e-5) << r << ", " << c;
      // Counts the entries that the flow moves by more than a fifth of a column, ten times the
      // tolerance above, so the comparison cannot pass on unmoved values.
      visible += std::abs(expected - (0.1f + 0.4f * c / g.mapWidth)) > 2e-4f;
      ++checked;
    }
  }
  EXPECT_GT(visible, 100);
  EXPECT_GT(checked, 4);
}

TEST(AsyncMapUpdater, MatchesTheBlendersOwnRefinement) {
  for (const int flow_type : {4, 5}) {
    SCOPED_TRACE(flow_type);
    SeamlessBlender blender(BGR_CPU, 0);
    blender.setSpeed(0);
    blender.setOptFlowType(flow_type);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    // Flow type 4 works by a dynamic stitcher, set up on a blender that is already initialised;
    // type 5 gets no such call here.
    if (flow_type == 4) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
    cv::Mat map;
    blender.getFish2SphereMap(map);
    // The clone is needed because map shares its pixels with the blender: setImage refines them in
    // place, which the check after it relies on.
    const cv::Mat unrefined = map.clone();
    cv::Mat noise(61, 121, CV_8UC1), frame;
    cv::RNG(8).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::resize(noise, frame, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
    ASSERT_EQ(blender.setImage(frame, false), 0);
    ASSERT_GT(cv::norm(map, unrefined, cv::NORM_INF), 1e-4);  // the flow did move the seam

    AsyncMapUpdater updater(AsyncMapUpdater::kCpu);
    updater.updateFromBlender(blender);
    cv::Mat left_flow, right_flow;
    blender.getFlow(left_flow, right_flow);
    updater.setFlowMaps(left_flow, right_flow);
    // The map stacks the lenses, the left one in rows 0 to 399 and the right one in rows 400 to
    // 799. A rowRange shares pixels, so each is cloned before getMaps writes to it.
    cv::Mat left = unrefined.rowRange(0, 400).clone(), right = unrefined.rowRange(400, 800).clone();
    updater.getMaps(left, right);
    EXPECT_LE(cv::norm(left, map.rowRange(0, 400), cv::NORM_INF), 1e-5);
    EXPECT_LE(cv::norm(right, map.rowRange(400, 800), cv::NORM_INF), 1e-5);
  }
}

TEST(AsyncMapUpdater, TheDeviceRefinesAsTheCpuDoes) {
  support::UseCudaDevice();
  for (const int flow_type : {4, 5}) {
    SCOPED_TRACE(flow_type);
    SeamlessBlender blender(BGR_CPU, 0);
    blender.setSpeed(0);
    blender.setOptFlowType(flow_type);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    if (flow_type == 4) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
    cv::Mat map;
    blender.getFish2SphereMap(map);
    const cv::Mat unrefined = map.clone();
    cv::Mat noise(61, 121, CV_8UC1), frame;
    cv::RNG(8).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::resize(noise, frame, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
    ASSERT_EQ(blender.setImage(frame, false), 0);
    cv::Mat left_flow, right_flow;
    blender.getFlow(left_flow, right_flow);

    AsyncMapUpdater cpu(AsyncMapUpdater::kCpu), gpu(AsyncMapUpdater::kCuda);
    ASSERT_TRUE(gpu.hasImplementation());
    cpu.updateFromBlender(blender);
    gpu.updateFromBlender(blender);
    cpu.setFlowMaps(left_flow, right_flow);
    const hqc::CUMat left_flow_gpu(left_flow), right_flow_gpu(right_flow);
    gpu.setFlowMaps(left_flow_gpu.toGpuMat(), right_flow_gpu.toGpuMat());
    cv::Mat left = unrefined.rowRange(0, 400).clone(), right = unrefined.rowRange(400, 800).clone();
    // The upload has to precede cpu.getMaps, which rewrites left and right in place; after it the
    // device would start from blocks already refined.
    hqc::CUMat left_gpu(left), right_gpu(right);
    cv::cuda::GpuMat left_header = left_gpu.toGpuMat(), right_header = right_gpu.toGpuMat();
    cpu.getMaps(left, right);
    gpu.getMaps(left_header, right_header);
    // The device clamps the sphere row where the CPU wraps it, and cuts to (0, 0) where the CPU
    // writes its own mark: compare away from the last rows, where both have a value.
    const cv::Mat before[] = {unrefined.rowRange(0, 400), unrefined.rowRange(400, 800)};
    const cv::Mat results[][2] = {{left_gpu.download(), left}, {right_gpu.download(), right}};
    for (int lens = 0; lens < 2; ++lens) {
      const cv::Mat& ours = results[lens][0];
      const cv::Mat& theirs = results[lens][1];
      const cv::Rect body(0, 0, 800, 398);
      cv::Mat difference = cv::abs(ours(body) - theirs(body));
      // The comparisons give 0 or 255 for each channel, so the inverted mask clears the difference
      // wherever either side holds no positive value.
      cv::Mat valid = (ours(body) > 0) & (theirs(body) > 0);
      difference.setTo(0, ~valid);
      EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1e-5);
      EXPECT_GT(cv::norm(ours, before[lens], cv::NORM_INF), 1e-4) << lens;
    }
  }
}

TEST(AsyncMapUpdater, WithoutGeometryOrImplementationNothingChanges) {
  const Geometry geometry;
  const cv::Mat block = geometry.Block(0.1f, 0.2f);
  cv::Mat left = block.clone(), right = block.clone();
  AsyncMapUpdater before_maps(AsyncMapUpdater::kCpu);
  before_maps.getMaps(left, right);
  EXPECT_EQ(cv::norm(left, block, cv::NORM_INF), 0.0);

  // Blocks of another size than the geometry are refused rather than read past their end.
  AsyncMapUpdater updater(AsyncMapUpdater::kCpu);
  updater.setMaps(geometry.left_s2l, geometry.right_s2l, geometry.line2sphere, geometry.left_alpha,
                  geometry.right_alpha, 60, 1080);
  cv::Mat small(10, 10, CV_32FC2, cv::Scalar(0.5, 0.5)), small_right = small.clone();
  updater.getMaps(small, small_right);
  EXPECT_EQ(small.at<cv::Vec2f>(9, 9), cv::Vec2f(0.5f, 0.5f));

  // Flows or sphere-to-line maps that do not fit the belt leave both blocks as they are.
  const cv::Mat flow = cv::Mat::zeros(1080, 60, CV_32FC2);
  const cv::Mat one_channel = cv::Mat::zeros(1080, 60, CV_32FC1);
  const cv::Mat short_flow = cv::Mat::zeros(540, 60, CV_32FC2);
  // The maps passed on are those of the 60 x 1080 belt in each case, so the last case is wrong
  // only in the size it claims. Null flows mean that setFlowMaps is not called. One short flow on
  // the right must keep the left block unchanged too.
  const struct {
    const char* fault;
    int belt_width, belt_height;
    const cv::Mat *left_flow, *right_flow;
  } cases[] = {
      {"no flows yet", 60, 1080, nullptr, nullptr},
      {"one-channel flows", 60, 1080, &one_channel, &one_channel},
      {"a flow shorter than the belt", 60, 1080, &flow, &short_flow},
      {"maps of another belt", 30, 540, &flow, &flow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    AsyncMapUpdater refused(AsyncMapUpdater::kCpu);
    refused.setMaps(geometry.left_s2l, geometry.right_s2l, geometry.line2sphere,
                    geometry.left_alpha, geometry.right_alpha, c.belt_width, c.belt_height);
    if (c.left_flow) refused.setFlowMaps(*c.left_flow, *c.right_flow);
    cv::Mat l = block.clone(), r = block.clone();
    refused.getMaps(l, r);
    EXPECT_EQ(cv::norm(l, block, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(r, block, cv::NORM_INF), 0.0);
  }

  for (const int kind : {1, 3, -1}) {
    AsyncMapUpdater none(kind);
    EXPECT_FALSE(none.hasImplementation());
    none.setBeltSize(60, 1080);
    none.getMaps(left, right);
    EXPECT_EQ(cv::norm(left, block, cv::NORM_INF), 0.0);
  }
}

// A belt size from the caller that no maps back (one no matrix could hold) is refused like any
// other unfit geometry, on both kinds, before anything of its size is allocated.
TEST(AsyncMapUpdater, ABeltSizeWithoutItsMapsAllocatesNothing) {
  support::UseCudaDevice();
  const Geometry geometry;
  const cv::Mat block = geometry.Block(0.1f, 0.2f);
  const cv::Mat flow = cv::Mat::zeros(1080, 60, CV_32FC2);
  // The areas do not fit 32 bits: 2^60 and 2^40 would wrap to 0, and 10^10 to 1410065408, which
  // looks like an ordinary size. The third case has maps and flows that agree with each other, so
  // only the claimed size is at odds.
  const struct {
    const char* belt;
    int width, height;
    bool with_maps;
  } cases[] = {
      {"2^30 squared, no maps", 1 << 30, 1 << 30, false},
      {"100000 squared, no maps", 100000, 100000, false},
      {"2^20 squared over the maps of 60 x 1080", 1 << 20, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.belt);
    AsyncMapUpdater cpu(AsyncMapUpdater::kCpu), gpu(AsyncMapUpdater::kCuda);
    if (c.with_maps) {
      for (AsyncMapUpdater* updater : {&cpu, &gpu}) {
        updater->setMaps(geometry.left_s2l, geometry.right_s2l, geometry.line2sphere,
                         geometry.left_alpha, geometry.right_alpha, c.width, c.height);
        updater->setFlowMaps(flow, flow);
      }
    } else {
      cpu.setBeltSize(c.width, c.height);
      gpu.setBeltSize(c.width, c.height);
    }
    cv::Mat left = block.clone(), right = block.clone();
    EXPECT_NO_THROW(cpu.getMaps(left, right));
    EXPECT_EQ(cv::norm(left, block, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(right, block, cv::NORM_INF), 0.0);
    hqc::CUMat left_gpu(block), right_gpu(block);
    cv::cuda::GpuMat left_header = left_gpu.toGpuMat(), right_header = right_gpu.toGpuMat();
    EXPECT_NO_THROW(gpu.getMaps(left_header, right_header));
    EXPECT_EQ(cv::norm(left_gpu.download(), block, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(right_gpu.download(), block, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace tvq::stitcher
