/*
 * Checks the index arithmetic for tiled cube-map frames, the shader parameters filled from such a
 * frame, and the sampler names the cube objects ask for. Two small builders make one valid
 * three-level frame, which tests read as it stands or damage in a single field to provoke a
 * refusal. Refusals show twice, in the return value and in the log, so a log capture is made ahead
 * of the call it watches. The render objects are queried for names and modes without being
 * initialised.
 */
#include "render/object/cube_map_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "render/object/cubemap_render_object.h"
#include "render/object/cubetile_render_object.h"

#include "support/log_capture.h"

namespace qelrender {
namespace {

tvq::DynsVideoLayer Level(int cols, int rows, float cubeWidth, float offset, int real) {
  tvq::DynsVideoLayer layer;
  layer.sliceGridCol = cols;
  layer.sliceGridRow = rows;
  layer.cubeInfo.cubeWidth = cubeWidth;
  layer.cubeInfo.extendWidth = offset;
  layer.cubeInfo.cubeWidthReal = real;
  return layer;
}

// The baseline that the tests below compute from: two textures holding 4x4 and 4x2 cells of 256,
// and levels of 4x2, 8x4 and 16x8 slices with level 1 selected. The levels differ in every number,
// so a value taken from the wrong level shows up. Changing a number here changes the expected
// values in several tests.
tvq::VideoFrameMeta TiledFrame() {
  tvq::VideoFrameMeta meta;
  meta.tileTextureCount = 2;
  meta.grids = {{4, 4}, {4, 2}};
  meta.sideData.pyrLevelIdx = 1;
  meta.sideData.tiling.sliceWidth = 256;
  meta.sideData.tiling.sliceOverlap = 2;
  meta.sideData.tiling.pyramidLayers = {Level(4, 2, 500, 3, 512), Level(8, 4, 1000, 6, 1024),
                                        Level(16, 8, 2000, 12, 2048)};
  return meta;
}

TEST(CubeMapUtilsTest, SliceAndCellStarts) {
  const auto layers = TiledFrame().sideData.tiling.pyramidLayers;
  // A level starts after the slices of all the levels before it: level 1 at 4 * 2 = 8, level 2 at
  // 8 + 8 * 4 = 40.
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(layers, 0), 0);
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(layers, 1), 8);
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(layers, 2), 40);
  const support::LogCapture log;
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(layers, 3), -1);
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(layers, -1), -1);
  EXPECT_TRUE(log.Contains("pyrLevelIdx >= 0 && pyrLevelIdx < pyramids.size()"));

  const tvq::MtsDecodeConfig config({{4, 4}, {4, 2}});
  // Texture 1 starts after the 4 * 4 = 16 cells of texture 0. Index 2 equals the number of
  // textures and already counts as out of range.
  const int want[][2] = {{0, 0}, {1, 16}, {2, -1}, {-1, -1}};
  for (const auto& [n, start] : want)
    EXPECT_EQ(CubeMapUtils::GetTextureStartIdx(config, n), start) << n;
}

// Grids from a stream's metadata whose slice or cell numbers 32 bits cannot hold.
TEST(CubeMapUtilsTest, StartsPastThirtyTwoBits) {
  const support::LogCapture log;
  // 46340 squared is 2147395600, the largest square below INT32_MAX (2147483647), so this start
  // must still be returned exactly and without a complaint in the log.
  const std::vector<tvq::DynsVideoLayer> largest = {Level(46340, 46340, 1, 0, 1),
                                                    Level(1, 1, 1, 0, 1)};
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(largest, 1), 2147395600);
  EXPECT_FALSE(log.Contains("more than 32 bits"));
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits; a product taken in 32 bits would pass for
  // a valid start instead of giving -1.
  const std::vector<tvq::DynsVideoLayer> wide = {Level(65536, 65536, 1, 0, 1),
                                                 Level(1, 1, 1, 0, 1)};
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(wide, 1), -1);
  // Each level fits by itself, but two of them add up to 4294791200, so the running sum needs the
  // range check as well as each product.
  const std::vector<tvq::DynsVideoLayer> summed = {
      Level(46340, 46340, 1, 0, 1), Level(46340, 46340, 1, 0, 1), Level(1, 1, 1, 0, 1)};
  EXPECT_EQ(CubeMapUtils::GetSliceStartIdx(summed, 2), -1);
  EXPECT_TRUE(log.Contains("number more than 32 bits hold"));

  EXPECT_EQ(CubeMapUtils::GetTextureStartIdx(tvq::MtsDecodeConfig({{46340, 46340}, {1, 1}}), 1),
            2147395600);
  // Cell starts saturate at INT32_MAX where slice starts turn into -1. Index 2 shows that adding
  // another cell to a saturated start leaves it there instead of wrapping.
  const tvq::MtsDecodeConfig cells({{65536, 65536}, {1, 1}, {1, 1}});
  EXPECT_EQ(CubeMapUtils::GetTextureStartIdx(cells, 1), INT32_MAX);
  EXPECT_EQ(CubeMapUtils::GetTextureStartIdx(cells, 2), INT32_MAX);
  EXPECT_EQ(CubeMapUtils::GetTextureStartIdx(cells, 1), cells.max());
}

TEST(CubeMapUtilsTest, TileParametersOfATiledFrameOverABackground) {
  tvq::VideoFrameMeta meta = TiledFrame();
  meta.layer.type = tvq::kDynsLayerEquiAngularCubeMap;
  meta.layer.cubeWidth = 700;
  meta.layer.extendWidth = 4;
  meta.layer.cubeWidthReal = 708;
  CubeTilePanoramaFSParam param;
  // Sentinels: the 9 must survive, since this slot belongs to the caller, while the 5 sits in the
  // slot of a third texture the frame does not have and must be overwritten.
  param.v[0] = glm::vec4(9);  // the caller's
  param.v[6] = glm::vec4(5);
  ASSERT_TRUE(CubeMapUtils::UpdateParam(param, meta, 1024));
  EXPECT_EQ(param.v[0], glm::vec4(9));
  EXPECT_EQ(param.v[4], glm::vec4(256, 1024, 1024, 4));
  // The second grid in pixels is 4 * 256 = 1024 by 2 * 256 = 512, followed by its 4 columns and
  // its first cell, 16. The slot after it has no texture and gets the out-of-range start, -1.
  EXPECT_EQ(param.v[5], glm::vec4(1024, 512, 4, 16));
  EXPECT_EQ(param.v[6], glm::vec4(0, 0, 0, -1));
  EXPECT_EQ(param.v[7], glm::vec4(1000, 6, 1024, 8));
  EXPECT_EQ(param.v[8], glm::vec4(4, 2, 1024, 1));  // equi-angular from the background alone
  EXPECT_EQ(param.v[9], glm::vec4(3, 700, 4, 708));

  // A plain panorama background: only its type; no tiles, no checks.
  tvq::VideoFrameMeta plain;
  plain.layer.type = tvq::kDynsLayerPanorama;
  // Set only to show that it is ignored: the width stays 0 in v[9] below, because a panorama
  // background passes on nothing but its type.
  plain.layer.cubeWidth = 700;
  CubeTileEquiPlaneFSParam equi;
  ASSERT_TRUE(CubeMapUtils::UpdateParam(equi, plain, 1024));
  EXPECT_EQ(equi.v[4].x, 0.0f);
  EXPECT_EQ(equi.v[9], glm::vec4(1, 0, 0, 0));
  EXPECT_EQ(equi.v[8], glm::vec4(0));
}

TEST(CubeMapUtilsTest, TilesThatCannotBeDrawnAreRefusedWithoutReadingPastThePyramid) {
  // Each row breaks one field of an otherwise valid frame, so the expected message can only come
  // from that field. Level 3 is one past the last of the three, and the per-level rows damage
  // level 1 because that is the one the frame selects.
  const struct {
    const char* name;
    void (*damage)(tvq::VideoFrameMeta&);
    const char* message;
  } cases[] = {
      {"level past the pyramid", [](tvq::VideoFrameMeta& m) { m.sideData.pyrLevelIdx = 3; },
       "pyrLevelIdx >= 0"},
      {"no pyramid", [](tvq::VideoFrameMeta& m) { m.sideData.tiling.pyramidLayers.clear(); },
       "pyrLevelIdx >= 0"},
      {"slice width 0", [](tvq::VideoFrameMeta& m) { m.sideData.tiling.sliceWidth = 0; },
       "CHECK_OP(sliceWidth , 0, >)"},
      {"cube width 0",
       [](tvq::VideoFrameMeta& m) { m.sideData.tiling.pyramidLayers[1].cubeInfo.cubeWidth = 0; },
       "CHECK_OP(pyramidLayer.GetCubeWidth() , 0, >)"},
      {"no grid rows",
       [](tvq::VideoFrameMeta& m) { m.sideData.tiling.pyramidLayers[1].sliceGridRow = 0; },
       "GetSliceGridRow"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps an earlier case's message from satisfying this one.
    const support::LogCapture log;
    tvq::VideoFrameMeta meta = TiledFrame();
    c.damage(meta);
    CubeTilePanoramaFSParam param;
    EXPECT_FALSE(CubeMapUtils::UpdateParam(param, meta, 1024)) << c.name;
    EXPECT_TRUE(log.Contains(c.message)) << c.name;
    // Still zero after a refusal: the checks come before the selected level's cube values are
    // written.
    EXPECT_EQ(param.v[7], glm::vec4(0)) << c.name;
  }
}

// A tile object given a frame's description without a frame.
class DescribedTiles : public CubeTilePanoramaRenderObject {
 public:
  DescribedTiles() : CubeTilePanoramaRenderObject("CubeSlice") {}
  // Sets the protected state that TextureNames checks its count against. A background of 0 means
  // none; another value adds one texture to the expected count.
  void Describe(int32_t background, int32_t tiles) {
    multiTileParam_.layer = tvq::DynsCubeInfo(background);
    multiTileParam_.tileTextureCount = tiles;
  }
};

// The cube objects name their samplers from their own programs: the cube map from
// "samplerImage0", the tiles from "samplerImage1" unless the frame has a background.
TEST(CubeObjectsTest, SamplerNamesModesAndBoxSize) {
  CubemapPanoramaRenderObject cube("Cubemap");
  EXPECT_EQ(cube.TextureNames(1), (std::vector<std::string>{"samplerImage0"}));
  EXPECT_TRUE(cube.TextureNames(0).empty());
  EXPECT_EQ(cube.IsSupportedMode(1), true);
  EXPECT_EQ(cube.IsSupportedMode(0), false);
  EXPECT_EQ(cube.IsSupportedMode(2), false);
  EXPECT_EQ(cube.GetFilteringBoxSize(3840, 1920), glm::vec2(1.0f));
  // The values before any frame has been given: type 0, with -1 standing for widths not yet known.
  EXPECT_EQ(cube.GetRenderParams().type, 0);
  EXPECT_EQ(cube.GetRenderParams().panoWidth, -1);
  EXPECT_EQ(cube.GetRenderParams().cubeWidthExtend, -1);

  DescribedTiles tiles;
  EXPECT_TRUE(tiles.IsSupportedMode(0));
  EXPECT_EQ(tiles.GetFilteringBoxSize(3840, 1920), glm::vec2(1.0f));
  // The count must equal the tiles plus one for a background, so background 1 with 2 tiles expects
  // 3 and refuses 2. Four textures pass when one is the background, which takes samplerImage0;
  // four tiles alone would need a samplerImage4 and are refused.
  const struct {
    int32_t background, tiles, count;
    std::vector<std::string> names;
    const char* message;
  } cases[] = {
      {0, 1, 1, {"samplerImage1"}, nullptr},
      {0, 3, 3, {"samplerImage1", "samplerImage2", "samplerImage3"}, nullptr},
      {2, 2, 3, {"samplerImage0", "samplerImage1", "samplerImage2"}, nullptr},
      {1, 3, 4, {"samplerImage0", "samplerImage1", "samplerImage2", "samplerImage3"}, nullptr},
      {1, 2, 2, {}, "Check failed (texCount == validTextureCount) got:2 expected:3"},
      {0, 4, 4, {}, "Check failed (texCount <= supportTexCount) 4"},
      {0, 1, 0, {}, nullptr},
  };
  // One object is described anew for each row, so the names must follow the current description
  // and keep nothing from the row before.
  for (const auto& c : cases) {
    const support::LogCapture log;
    tiles.Describe(c.background, c.tiles);
    EXPECT_EQ(tiles.TextureNames(c.count), c.names) << c.background << " " << c.tiles;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.Contains(c.message)) << log.text();
    }
  }
}

// The image samplers of a range are those the setup declares at the fragment stage under the
// names the range spells, in index order, however wide the range: the widest ask no more than
// the setup's few textures, where each index was spelled, interned and looked up in turn.
TEST(CubeObjectsTest, DeclaredImageSamplersOfAnyRange) {
  using qelengine::ShaderStage;
  using qelengine::TextureType;
  qelengine::ShaderSetup setup;
  // Declared out of order, so the results must be sorted by number: 2 comes before 10, which text
  // order would reverse. "samplerImage01", "samplerImage" and "samplerImageX" are not what any
  // integer spells after the prefix and must never appear.
  for (const char* name : {"samplerImage10", "samplerImage2", "samplerImage01", "samplerImage",
                           "samplerImage0", "samplerImage-1", "samplerImageX", "tex"}) {
    setup.AddTexture(name, TextureType::Texture2D, ShaderStage::FS, setup.NumTextures());
  }
  // Declared at the vertex stage only, which is why index 1 is absent from the ranges below that
  // include it.
  setup.AddTexture("samplerImage1", TextureType::Texture2D, ShaderStage::VS, 0);
  using Names = std::vector<std::string>;
  // The edges matter most here: a reversed range is empty, and a range ending at INT_MAX would
  // overflow an int counter that steps past its last index.
  const struct {
    int32_t first, last;
    Names names;
  } cases[] = {
      {0, 0, {"samplerImage0"}},
      {0, 3, {"samplerImage0", "samplerImage2"}},
      {1, 3, {"samplerImage2"}},
      {-5, 20, {"samplerImage-1", "samplerImage0", "samplerImage2", "samplerImage10"}},
      {3, -5, {}},
      {0, INT_MAX, {"samplerImage0", "samplerImage2", "samplerImage10"}},
      {INT_MIN, INT_MAX, {"samplerImage-1", "samplerImage0", "samplerImage2", "samplerImage10"}},
      {INT_MAX - 1, INT_MAX, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeclaredImageSamplers(setup, c.first, c.last), c.names) << c.first << ".." << c.last;
  }
  // A frame count no program samples is refused at once.
  CubemapPanoramaRenderObject cube("Cubemap");
  const support::LogCapture log;
  EXPECT_TRUE(cube.TextureNames(INT_MAX).empty());
  EXPECT_TRUE(log.Contains("no pre-defined texture name"));
  // Four textures still get four names, so the refusal above concerns the size of the count and
  // not every count above one.
  EXPECT_EQ(cube.TextureNames(4).size(), 4u);
}

}  // namespace
}  // namespace qelrender
