/*
 * Slice selection for a cube-map pyramid is checked here against numbers worked out by hand and
 * against an independent ray caster. The decoder is initialised with a panorama width, a slice
 * size and overlap, and a list of rates, and Update then fills a set with the slice numbers a view
 * needs. CastRays gets a comparable set from the opposite direction, by sending rays out of the
 * view and asking SliceOf where each one lands. Other tests feed in values that must be refused,
 * and call the face sampler and the field-of-view helper directly.
 */
#include <gmock/gmock.h>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <random>

#include "geometry/angles.h"
#include "media/playlist/multitile/cube_decoder.h"
#include "media/playlist/multitile/cube_decoder_impl.h"
#include "media/playlist/multitile/face_sampler.h"

namespace tvq {
namespace {

using Eigen::AngleAxisd;
using Eigen::Vector3d;
using Slices = std::set<int32_t>;
using testing::AllOf;
using testing::Each;
using testing::Ge;
using testing::Lt;

// One rate per pyramid level, finest first; the expected stored widths of 2224, 1556 and 1090
// pixels follow these proportions.
const std::vector<float> kRates = {1, 0.7, 0.49};

struct View {
  float yaw, pitch, roll, h_fov, distance;
};

// The slice of level 0 of a 7680-pixel panorama that holds a direction.
int32_t SliceOf(const Vector3d& direction, bool eac) {
  int axis;
  // Dividing by the largest component puts the point on the surface of a cube of side 1, so the
  // other two coordinates lie in -0.5..0.5. The same call stores which axis was largest in axis. A
  // zero vector would divide by zero; callers pass points on the unit sphere.
  const Vector3d p = direction * 0.5 / direction.cwiseAbs().maxCoeff(&axis);
  const double x = p.x(), y = p.y(), z = p.z();
  struct OnFace {
    int cell;
    double a, b;
  };
  // By the face's axis, negative side first.
  const OnFace plain[] = {{0, y, -z}, {2, -y, -z}, {3, -x, -z},
                          {1, x, -z}, {5, -y, -x}, {4, -y, x}};
  const OnFace angular[] = {{1, y, -z}, {4, z, -y}, {0, -x, -z},
                            {2, x, -z}, {3, x, -y}, {5, -x, -y}};
  // Picks the row by axis and sign: the direction (1, 0, 0) has axis 0 and is positive, so it
  // takes entry 1, which is cell 2 in the plain layout.
  const auto [cell, a, b] = (eac ? angular : plain)[2 * axis + (p[axis] > 0)];
  const auto slice = [&](int face, double q) {
    // Turns the position on the face into an angle, rescaled so that 0 and both edges stay put:
    // 0.5 gives atan(1) * 2 / pi = 0.5, while 0.25 moves out to about 0.295.
    if (eac) q = std::atan(2 * q) * 2 / kPi;
    // A face is stored 2224 pixels wide, with a 3-pixel border on both sides of its 2218-pixel
    // picture. Slices of 256 pixels that overlap by 1 start every 255 pixels. The cast binds
    // before the division, so the division is between integers and rounds down.
    return static_cast<int>(face * 2224 + 3 + (q + 0.5) * 2218) / 255;
  };
  // Faces lie three across and two down, and slices are numbered row by row, 27 to a row. The
  // centre of cell 2 is at pixel 5560 across and 1112 down, so column 21 and row 4, which is slice
  // 4 * 27 + 21 = 129.
  return slice(cell / 3, b) * 27 + slice(cell % 3, a);
}

// Works the other way round from the selector: casts a ray through each of many view pixels.
Slices CastRays(const View& view, bool eac) {
  const auto turn = [](double degrees, const Vector3d& axis) {
    return AngleAxisd(ToRadians(degrees), axis);
  };
  // The view looks along +z with x to the right and y down. With all angles zero this maps forward
  // to -x, right to +y and down to -z in the world, which is the middle of cell 0 in the plain
  // layout. Roll is applied first, then pitch, then yaw.
  const Eigen::Matrix3d to_world = (turn(view.yaw, {0, 0, 1}) * turn(view.pitch, {0, 1, 0}) *
                                    turn(view.roll - 90, {1, 0, 0}) * turn(-90, {0, 1, 0}))
                                       .matrix();
  const double half = ToRadians(view.h_fov) / 2;
  // The field of view is measured at the centre of the sphere, while the eye sits further back by
  // the distance. This is half the view's width on a plane one unit before the eye; at distance 0
  // it is simply the tangent of the half angle.
  const double half_width = std::sin(half) / (std::cos(half) + view.distance);
  const Vector3d eye(0, 0, -view.distance);

  Slices slices;
  for (int row = -54; row <= 54; ++row) {
    for (int column = -96; column <= 96; ++column) {
      // Rows are divided by 96 as well, so the spacing is the same both ways and the view is 16:9.
      const Vector3d ray =
          Vector3d(half_width * column / 96, half_width * row / 96, 1).normalized();
      const double along = eye.dot(ray);
      // The positive root of |eye + length * ray| = 1. The eye must be inside the sphere, so that
      // the ray meets it exactly once in front; at distance 1 or more the root may be missing or
      // ambiguous.
      const double length = std::sqrt(along * along + 1 - eye.squaredNorm()) - along;
      slices.insert(SliceOf(to_world * (eye + length * ray), eac));
    }
  }
  return slices;
}

TEST(CubePyramid, HasTheKnownLevels) {
  DynamicStreamCubeDecoder decoder;
  ASSERT_TRUE(decoder.Init(7680, 256, 1, false, kRates));
  // The width is the stored width less the extension on both sides: 2224 - 2 * 3 = 2218. The
  // extension shrinks with the level, as 3 * 1556 / 2224 = 2.0989. The layer's height is in
  // pixels, hence the rows times 256.
  const struct {
    int stored_width;
    float extension, width;
    int columns, rows;
  } expected[] = {
      {2224, 3, 2218, 27, 18}, {1556, 2.0989, 1551.80, 19, 13}, {1090, 1.4703, 1087.06, 13, 9}};
  for (size_t i = 0; i < 3; ++i) {
    const DynsVideoLayer& layer = decoder.GetTiledConfig().pyramidLayers.at(i);
    EXPECT_EQ(layer.cubeInfo.cubeWidthReal, expected[i].stored_width);
    EXPECT_NEAR(layer.cubeInfo.extendWidth, expected[i].extension, 1e-4);
    EXPECT_NEAR(layer.GetCubeWidth(), expected[i].width, 1e-2);
    EXPECT_EQ(std::tuple(layer.sliceGridCol, layer.height),
              std::tuple(expected[i].columns, expected[i].rows * 256));
  }
}

TEST(CubePyramid, ImpossibleValuesChangeNothing) {
  // The last two cases pass the 32-bit range by count: rate 10 gives about 66720 by 44480
  // one-pixel slices, near 3 billion. Rate 7 gives about 1.45 billion, which fits once but not
  // twice. The wide frame needs two columns of 2^30 pixels.
  const struct {
    const char* flaw;
    int32_t pano, slice, overlap;
    std::vector<float> rates;
  } cases[] = {
      {"no rates", 7680, 256, 1, {}},
      {"no panorama", 0, 256, 1, {1}},
      {"slices that do not advance", 7680, 0, 0, {1}},
      {"negative overlap", 7680, 256, -1, {1}},
      {"zero rate", 7680, 256, 1, {1, 0}},
      {"rate that is no number", 7680, 256, 1, {NAN}},
      {"infinite rate", 7680, 256, 1, {INFINITY}},
      {"negative grid", 7680, 256, 250, {0.01}},
      {"frame too wide", 7680, 1 << 30, 0, {200000}},
      {"too many slices in a level", 7680, 1, 0, {10}},
      {"too many slices in all", 7680, 1, 0, {7, 7}},
  };
  DynamicStreamCubeDecoder decoder;
  // The marker -1 shows that an Update before any successful Init leaves the caller's set as it
  // was, not even cleared.
  Slices slices = {-1};
  EXPECT_FALSE(decoder.Update(slices, 0, 0, 0, 90, 0));
  EXPECT_EQ(slices, Slices{-1});
  ASSERT_TRUE(decoder.Init(3840, 256, 1, false, {1}));
  for (const auto& c : cases) {
    EXPECT_FALSE(decoder.Init(c.pano, c.slice, c.overlap, false, c.rates)) << c.flaw;
    // The width from the one successful Init must survive every refusal, so a failed Init may not
    // write part of its configuration.
    EXPECT_EQ(decoder.GetTiledConfig().panoWidth, 3840);
  }
}

TEST(FaceSampler, FacesOutsideTheCubeAndSlicesThatDoNotAdvanceCoverNothing) {
  hqc::CubePyramidParams params{.resize_rate_pyramid = {1}, .cube_width = 960};
  for (const int index : {-1, 1, INT32_MAX}) EXPECT_FALSE(hqc::MakeCubePyramidLevel(params, index));
  const auto level = hqc::MakeCubePyramidLevel(params, 0);
  ASSERT_TRUE(level);
  const hqc::SphereView view(0, 0, 0, 90, 60, 0);
  const hqc::FaceSampler sampler(*level, false);
  std::set<int32_t> slices;
  cv::Mat1b mask;
  for (const int face : {-1, 6, 1 << 30}) {
    SCOPED_TRACE(face);
    sampler.MarkVisible(face, view, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    mask.setTo(255);
    sampler.CollectSlices(face, mask, 0, slices);
    EXPECT_TRUE(slices.empty());
  }
  // Face 0 is in view.
  sampler.MarkVisible(0, view, mask);
  sampler.CollectSlices(0, mask, 0, slices);
  EXPECT_FALSE(slices.empty());

  hqc::CubePyramidLevel still = *level;
  // An overlap as large as the slice leaves a step of zero from one slice to the next. The same
  // face and view gave slices just above, so an empty result here comes from the step alone.
  still.slice_overlap = still.slice_width;
  slices.clear();
  const hqc::FaceSampler stuck(still, false);
  stuck.MarkVisible(0, view, mask);
  stuck.CollectSlices(0, mask, 0, slices);
  EXPECT_TRUE(slices.empty());
}

TEST(SliceSelection, TakesTheLevelThatSuitsTheView) {
  DynamicStreamCubeDecoder decoder;
  ASSERT_TRUE(decoder.Init(7680, 256, 1, false, kRates));
  // Slice numbers run on from level to level: 27 * 18 = 486 for the first, 19 * 13 = 247 more up
  // to 733, then 13 * 9 = 117 up to 850. The range of the numbers therefore tells which level was
  // chosen.
  const struct {
    int view_width;
    float h_fov;
    int first, end;
  } cases[] = {{1920, 100, 0, 486},
               {1920, 110, 486, 733},
               {1920, 200, 733, 850},
               {1920, 400, 0, 486},
               {960, 100, 733, 850}};
  for (const auto& c : cases) {
    Slices slices;
    decoder.SetViewSize(c.view_width, 1080);
    ASSERT_TRUE(decoder.Update(slices, 0, 0, 0, c.h_fov, 0.8));
    EXPECT_THAT(slices,
                AllOf(testing::Not(testing::IsEmpty()), Each(AllOf(Ge(c.first), Lt(c.end)))))
        << c.h_fov;
  }
}

TEST(SliceSelection, FallsToACoarserLevelOverBudget) {
  // The view needs more than the single slice allowed at level 0. Level 1 has 247 slices in all,
  // so its budget cannot be exceeded and the search ends there.
  hqc::DynamicStreamCubeDecoderImpl impl(
      {.slice_budgets = {1, 247, 1}, .pano_width = 7680, .pano_height = 3840});
  ASSERT_TRUE(impl.InitCubePyramid().ok());
  Slices slices;
  impl.Update(slices, 0, 0, 0, 90, 0);
  EXPECT_THAT(slices, AllOf(testing::SizeIs(Ge(2)), Each(AllOf(Ge(486), Lt(733)))));
}

TEST(SliceSelection, ADistantSphereCoversABandOfATallView) {
  // From two radii the sphere's edge is 30 degrees off the axis and 120 degrees round the sphere,
  // so a view that spans that arc is exactly as wide as the sphere.
  float visible_height = 0;
  // 240 degrees is that arc taken on both sides of the axis. The outline is a circle, so at 1000
  // wide it is also 1000 tall and fills only part of the 4000.
  hqc::CalcSphereFov(2, ToRadians(240), 1000, 4000, visible_height);
  EXPECT_NEAR(visible_height, 1000, 0.01);
}

TEST(SliceSelection, CoversWhatRaysThroughTheViewHit) {
  for (const bool eac : {false, true}) {
    DynamicStreamCubeDecoder decoder;
    // With a single level Update has no other to pick, so its numbers can be compared with those
    // of SliceOf, which knows level 0 only.
    ASSERT_TRUE(decoder.Init(7680, 256, 1, eac, {1}));
    std::mt19937 random(1);
    const auto between = [&](float low, float high) {
      return std::uniform_real_distribution(low, high)(random);
    };
    size_t needed_total = 0;
    size_t missed_total = 0;
    double worst_excess = 0;
    for (int i = 0; i < 120; ++i) {
      // Braces evaluate their items left to right, so the random draws happen in a fixed order.
      // Even rounds put the eye at the centre, odd ones move it back by up to 0.8, still inside
      // the sphere.
      const View view = {between(-180, 180), between(-90, 90), between(-180, 180), between(60, 120),
                         i % 2 ? between(0, 0.8) : 0};
      Slices selected;
      ASSERT_TRUE(
          decoder.Update(selected, view.yaw, view.pitch, view.roll, view.h_fov, view.distance));
      const Slices needed = CastRays(view, eac);
      needed_total += needed.size();
      // Misses are summed over all views and allowed up to 0.5 percent, while the excess is judged
      // by the worst single view, so one very wasteful selection cannot hide in an average.
      for (const int32_t slice : needed) missed_total += !selected.contains(slice);
      // From a distance, some slices behind the viewer are selected as well.
      if (view.distance == 0) {
        worst_excess = std::max(worst_excess, 1.0 * selected.size() / needed.size());
      }
    }
    EXPECT_LT(1.0 * missed_total / needed_total, 0.005) << "eac " << eac;
    EXPECT_LT(worst_excess, 1.6) << "eac " << eac;
  }
}

}  // namespace
}  // namespace tvq
