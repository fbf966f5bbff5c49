#include "stitch/seamless/intensity_grid.h"

#include <gtest/gtest.h>

namespace tvq::stitcher {
namespace {

std::vector<std::vector<cv::Rect>> BuildAll(int height, int width,
                                            const std::vector<std::pair<int, int>>& extents) {
  std::vector<std::vector<cv::Rect>> rects(static_cast<size_t>(height));
  for (int row = 0; row < height; ++row)
    buildIntensityGridRects(row, height, width, extents, rects);
  return rects;
}

TEST(IntensityGrid, WindowsWrapAroundTheBeltAndKeepToTheMiddleBand) {
  const std::vector<std::pair<int, int>> full(100, {0, 90});
  const auto rects = BuildAll(100, 90, full);
  const struct {
    int row;
    std::vector<cv::Rect> expected;
  } cases[] = {
      {0, {{15, 96, 60, 4}, {15, 0, 60, 4}}},
      {98, {{15, 0, 60, 2}, {15, 94, 60, 6}}},
      {50, {{15, 46, 60, 8}}},
      {99, {{15, 0, 60, 3}, {15, 95, 60, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(rects[static_cast<size_t>(c.row)], c.expected);
  }
}

// A row outside the grid or the list, or extents for fewer rows than the grid, append nothing
// (before, the list and the extents were read and written past their ends).
TEST(IntensityGrid, RowsOutsideTheGridOrItsListsAppendNothing) {
  const std::vector<std::pair<int, int>> full(100, {0, 90});
  const std::vector<std::pair<int, int>> short_extents(10, {0, 90});
  const struct {
    int row, height;
    size_t list_rows;
    const std::vector<std::pair<int, int>>& extents;
  } cases[] = {
      {-1, 100, 100, full}, {100, 100, 200, full},         {150, 100, 100, full},
      {50, 100, 40, full},  {50, 100, 100, short_extents},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << " " << c.list_rows << " " << c.extents.size());
    std::vector<std::vector<cv::Rect>> rects(c.list_rows);
    buildIntensityGridRects(c.row, c.height, 90, c.extents, rects);
    for (const auto& row : rects) EXPECT_TRUE(row.empty());
  }
}

TEST(IntensityGrid, ColumnsAreThoseAllRowsOfTheWindowShare) {
  std::vector<std::pair<int, int>> extents(40, {0, 90});
  extents[20] = {30, 70};
  extents[22] = {20, 60};
  extents[10] = {50, 40};  // no common part with itself
  extents[30] = {0, 10};   // wholly left of the band
  const auto rects = BuildAll(40, 90, extents);
  EXPECT_EQ(rects[21], std::vector<cv::Rect>({{30, 17, 30, 8}}));
  // A window without a common part, or one outside the band, has nothing to compare.
  EXPECT_TRUE(rects[10].empty());
  EXPECT_TRUE(rects[30].empty());
}

TEST(IntensityGrid, NarrowGridsGiveRectanglesInsideTheGrid) {
  for (const auto& [height, width] : {std::pair{3, 2}, {1, 1}, {5, 90}, {7, 3}}) {
    SCOPED_TRACE(testing::Message() << height << " x " << width);
    const std::vector<std::pair<int, int>> full(static_cast<size_t>(height), {0, width});
    const auto rects = BuildAll(height, width, full);
    for (const auto& row : rects) {
      for (const cv::Rect& rect : row) {
        EXPECT_FALSE(rect.empty());
        EXPECT_EQ(rect & cv::Rect(0, 0, width, height), rect);
      }
    }
  }
}

}  // namespace
}  // namespace tvq::stitcher
