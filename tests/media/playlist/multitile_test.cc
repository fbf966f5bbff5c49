/*
 * Checks the arithmetic behind tiled and cube video: face widths, layer sizes, cell counts and
 * fields of view. A panorama's width gives the nominal face width, the extension widens it to the
 * real one, and layers are then measured against both. Sizes that break the layout or exceed 32
 * bits must show up as an invalid config or a zero side, not as a wrapped number.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <sstream>

#include "geometry/angles.h"
#include "media/playlist/multitile/frame_param.h"
#include "media/playlist/multitile/view_param.h"

namespace tvq {
namespace {

TEST(CubeGeometry, NominalFaceWidthIsEven) {
  const std::pair<int, int> cases[] = {
      {2880, 832}, {3840, 1110}, {5760, 1664}, {7680, 2218}, {11520, 3326}};
  for (const auto& [pano, face] : cases) EXPECT_EQ(NominalCubeWidth(pano), face);
  // The extension is added on both sides of a face: 1110 + 2 * 3 = 1116.
  EXPECT_EQ(DynsBaseVideoConfig({.panoWidth = 3840, .cubeWidthExtend = 3}).cubeWidthReal, 1116);
  EXPECT_FALSE(DynsBaseVideoConfig({.panoWidth = 3840, .cubeWidthExtend = INT32_MAX}).IsValid());
}

TEST(CubeGeometry, OneBadBackgroundLayerEmptiesTheList) {
  const DynsBaseVideoConfig base({.panoWidth = 3840, .cubeWidthExtend = 3});
  // Three faces across and two down: 3330 / 3 = 2220 / 2 = 1110.
  const DynsVideoLayerNormal cube = {2, 3330, 2220};
  const DynsBackgroundVideoConfig good(base, {cube, {1, 5, 7}});
  ASSERT_EQ(good.layers.size(), 2);
  EXPECT_FLOAT_EQ(good.layers[0].cubeInfo.resizeRate, 1110 / 1116.0);
  // The layer shows 1116 units in 1110 pixels, so the nominal face takes 1110 * 1110 / 1116 =
  // 1104.03 of them.
  EXPECT_NEAR(good.layers[0].GetCubeWidth(), 1104.03, 0.01);

  const DynsVideoLayerNormal bad_layers[] = {{2, 3331, 2220}, {3, 3330, 2221}, {2, 3330, 2222},
                                             {0, 3330, 2220}, {4, 3330, 2220}, {1, 0, 7}};
  // Each row breaks one rule: a width not divisible by 3, a height not divisible by 2, faces of
  // 1110 by 1111, the unknown types 0 and 4, and a width of 0. The good layer in front shows that
  // one bad entry discards it too.
  for (const auto& bad : bad_layers) {
    EXPECT_FALSE(DynsBackgroundVideoConfig(base, {cube, bad}).IsValid())
        << bad.projectionType << " " << bad.width << "x" << bad.height;
  }
  EXPECT_TRUE(DynsVideoLayer({1, 5, 7}).IsValid());
  // A cube layer is invalid without face information, while type 1 above needs only its size.
  EXPECT_FALSE(DynsVideoLayer(cube).IsValid());
}

TEST(CubeGeometry, ASliceGridBeyond32BitsHasNoFrame) {
  DynsCubeInfo face(kDynsLayerCubeMap);
  face.SetCubeFace(3840, 3, 1116);
  const struct {
    int32_t slice_width, columns, rows, width, height;
  } cases[] = {
      {256, 27, 18, 6912, 4608},
      {INT32_MAX, 3, 2, 0, 0},
      {1 << 20, 4096, 1, 0, 1 << 20},
  };
  // 256 * 27 = 6912 fits. (1 << 20) * 4096 is 2^32, so the width becomes 0, while the height of
  // one row still fits and is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slice_width);
    const DynsVideoLayerTiled level = {.sliceGridCol = c.columns, .sliceGridRow = c.rows};
    const DynsVideoLayer layer(kDynsLayerCubeMap, level, c.slice_width, face);
    EXPECT_EQ(layer.width, c.width);
    EXPECT_EQ(layer.height, c.height);
  }
  EXPECT_FALSE(
      DynsVideoLayer(kDynsLayerCubeMap, {.sliceGridCol = 3, .sliceGridRow = 2}, INT32_MAX, face)
          .IsValid());
}

TEST(MultiTileParam, CountsCellsAndTextures) {
  MultiTileParam param;
  param.decodeConfig = MtsDecodeConfig({MtsGrid{9, 9}});
  // Replaces the 9x9 grid. The cells are 3 * 2 + 4 * 1 = 10, and the index 7 given here is
  // overwritten by the position in the list.
  param.decodeConfig.SetGrids({{3, 2, 7}, {4, 1, 7}});
  EXPECT_EQ((std::ostringstream() << param.decodeConfig).str(), "{ max=10 grids=[3x2,4x1,]}");
  EXPECT_EQ(param.decodeConfig.GetGrid(1).index, 1);
  EXPECT_DEATH(param.decodeConfig.GetGrid(2), "index >= 0 && index < grids_.size");
  // Sides below 1 give no cells, and the count stops at the largest int32.
  const struct {
    std::vector<MtsGrid> grids;
    int32_t cells;
  } counts[] = {
      {{{3, 2}, {-5, 3}, {4, 0}}, 6},
      {{{-2, -3}}, 0},
      {{{100000, 100000}, {1, 1}}, INT32_MAX},
  };
  // Two negative sides must not multiply to a positive count: -2 by -3 gives 0, not 6. 100000 *
  // 100000 exceeds int32 and is capped, and the further cell must not wrap it.
  for (const auto& c : counts) EXPECT_EQ(MtsDecodeConfig(c.grids).max(), c.cells);

  param.tileTextureCount = 2;
  EXPECT_FALSE(param.IsValid());
  param.cubeInfo = DynsCubeInfo(kDynsLayerPanorama);
  EXPECT_TRUE(param.IsValid());
  // The total is one more than the two tile textures.
  EXPECT_EQ(param.GetTextureCount(), 3);
}

TEST(ViewParam, ConvertsBetweenFieldsOfView) {
  const auto view = ViewParam::FromDegreesXFov(30, -10, 0, 90, 0.5, 1920, 1080, 0);
  // Half of 90 degrees has a tangent of 1, so the vertical angle follows from the aspect ratio
  // alone.
  const double y_fov = 2 * std::atan(1080 / 1920.0);
  EXPECT_NEAR(view.yFov, y_fov, 1e-6);
  // The last argument differs, but without roll it changes nothing.
  EXPECT_EQ(view, ViewParam::FromDegreesYFov(30, -10, 0, ToDegrees(y_fov), 0.5, 1920, 1080, 1));
  EXPECT_NE(view, ViewParam::FromDegreesXFov(30, -10, 0.01, 90, 0.5, 1920, 1080, 0));
  EXPECT_EQ(view.ToString(), "yawD: 30 pitchD:-10 xFovD:90 dis:400 w:1920 h:1080");
  // From a point on a circle, an arc is seen under half its angle.
  EXPECT_NEAR(WidenFovByDistance(50, 1), 100, 1e-4);
}

TEST(ViewParam, DegreesTellAnUpsideDownViewAsPitchedOverThePole) {
  const struct {
    float roll;
    int mode;
    float yaw, pitch;
  } cases[] = {{45, 0, 30, 20}, {45, 1, -150, 20}, {120, 0, -150, 160}};
  // A roll of 120 is past upright, so the yaw turns by 180 to -150 and the pitch becomes 180 - 20
  // = 160. Mode 1 turns the yaw but leaves the pitch at 20. The field of view of 60 doubles at
  // distance 1.
  for (const auto& c : cases) {
    const ViewParamDeg shown(ViewParam::FromDegreesXFov(30, 20, c.roll, 60, 1, 640, 480, c.mode));
    EXPECT_NEAR(shown.yawd, c.yaw, 1e-3);
    EXPECT_NEAR(shown.pitchd, c.pitch, 1e-3);
    EXPECT_NEAR(shown.rolld, c.roll, 1e-3);
    EXPECT_NEAR(shown.hFov, 120, 1e-3);
  }
}

}  // namespace
}  // namespace tvq
