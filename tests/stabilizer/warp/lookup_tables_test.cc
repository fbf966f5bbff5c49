/*
 * Checks the lookup tables, which hold one block per lens, stacked from top to bottom, for a fixed
 * rotation and no readout. Good calibrations are compared with ReferenceLens node by node. Bad
 * arguments must leave a prefilled map as it was, which is the only sign of refusal the test looks
 * at.
 */
#include "stabilizer/warp/lookup_tables.h"

#include "fixtures.h"
#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {
namespace {

const Eigen::Quaterniond kRotation = SteadyTurn(1)(1);

TEST(LookupTables, ShowTheTurnedGridFromLongitudePi) {
  // A miss is pixel (-1, -1) after normalization, here -1/2879 and -1/2399, unlike the plain -1 of
  // kMiss.
  const cv::Vec2f miss(-1.0 / (kImageSize.width - 1), -1.0 / (kImageSize.height - 1));
  for (const char* offset : {support::kPairOffsetV1, support::kPairOffsetV3,
                             support::kSingleOffsetV3, support::kRingOffsetLong}) {
    SCOPED_TRACE(offset);
    const auto lenses = LensesOf(offset);
    const int count = static_cast<int>(lenses.size());
    // The largest remainder that still leaves 100 rows per lens: a pair gets 201 rows, and 201 / 2
    // = 100. The last row must then stay unwritten. A single lens has none to spare.
    const int spare_rows = count - 1;
    cv::Mat2f map = BlankMap(1, {kMapSize.width, count * kMapSize.height + spare_rows});
    BuildFisheyeLookupTables(offset, kImageSize, kRotation, MapView::Of(map));

    const auto direction_at = [](int column, int row) {
      // Half the width further on is half a turn. Columns past 199 need no wrapping, since the
      // angle is periodic.
      return kRotation * DirectionOf(column + kMapSize.width / 2, row);
    };
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(Shows(BlockOf(map, i), ReferenceLens(lenses, i), direction_at, {.miss = miss}));
    }
    for (int i = 1; i <= spare_rows; ++i) EXPECT_TRUE(IsBlank(map.row(map.rows - i)));
  }
}

TEST(LookupTables, StayUnwrittenForBadArguments) {
  cv::Mat2f map = BlankMap(2, {4, 2});
  MapView one_row_each = MapView::Of(map);
  // Three rows for two lenses leave one each, too few for a step from pole to pole.
  one_row_each.rows = 3;
  BuildFisheyeLookupTables("2_1_2", kImageSize, kRotation, MapView::Of(map));
  FillFisheyeLookupTables({}, kImageSize, kRotation, MapView::Of(map));
  // A width of 1 would make the divisor width - 1 zero.
  BuildFisheyeLookupTables(support::kPairOffsetV1, {1, 100}, kRotation, MapView::Of(map));
  BuildFisheyeLookupTables(support::kPairOffsetV1, kImageSize, kRotation, one_row_each);
  // Tables without memory, or whose rows overlap, have no cells to write.
  MapView no_cells = MapView::Of(map), overlapping = MapView::Of(map);
  no_cells.data = nullptr;
  // With a stride of 3 for 4 columns, the last cell of a row is also the first of the next.
  overlapping.stride = overlapping.cols - 1;
  for (const MapView& view : {no_cells, overlapping}) {
    BuildFisheyeLookupTables(support::kPairOffsetV1, kImageSize, kRotation, view);
    const auto lenses = LensesOf(support::kPairOffsetV1);
    FillLensLookupTable(view, *CreateLensModel(lenses[0], kImageSize),
                        GridSteps::Sphere(view.cols, 2), Eigen::Matrix3d::Identity(), kImageSize);
  }
  // No call above resets the map, so one look at the end covers them all.
  EXPECT_TRUE(IsBlank(map));
}

}  // namespace
}  // namespace calmtrack
