/*
 * Checks the in-place packing of remap tables, whose two-float entries are normalised source
 * coordinates, for a frame holding two lens images side by side or one above the other. Upper map
 * rows go to the first image and lower rows to the second, which halves one coordinate and adds
 * 0.5 for the lower rows. A hand-worked table covers single entries, and random maps cover the
 * round trip and sub-matrices.
 */
#include "geometry/dual_fisheye_packing.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace hqc {
namespace {

// One entry in the upper or lower half of a two-row map, before and after.
struct EntryCase {
  cv::Vec2f entry;
  bool lower;
  cv::Vec2f side_by_side, top_and_bottom;
};

TEST(DualFisheyePacking, MovesEntriesWithASourceIntoTheirLensHalf) {
  const EntryCase cases[] = {
      {{-1, -1}, true, {-1, -1}, {-1, -1}},
      {{0, 0}, true, {0, 0}, {0, 0}},
      {{0.4f, 0.7f}, true, {0.7f, 0.7f}, {0.4f, 0.85f}},
      {{0.4f, 0.7f}, false, {0.2f, 0.7f}, {0.4f, 0.35f}},
      {{0, 0.7f}, true, {0.5f, 0.7f}, {0, 0.85f}},
      {{0.6f, -1}, false, {0.3f, -1}, {0.6f, -0.5f}},
      {{1, 1}, true, {1, 1}, {1, 1}},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entry << (c.lower ? " below" : " above"));
    cv::Mat map(2, 3, CV_32FC2, cv::Scalar(-1, -1));
    // The bool serves as the row index. An x of 0.4 becomes 0.5 + 0.4 / 2 = 0.7 in the lower row
    // and 0.2 in the upper one. In this table (-1, -1) and (0, 0) stay put, yet (0, 0.7) moves.
    map.at<cv::Vec2f>(c.lower, 1) = c.entry;
    cv::Mat packed = map.clone();
    PackMapToDualFisheyeHorizontal(packed, 4);
    EXPECT_EQ(packed.at<cv::Vec2f>(c.lower, 1), c.side_by_side);
    UnpackMapFromDualFisheyeHorizontal(packed);
    EXPECT_LE(cv::norm(packed, map, cv::NORM_INF), 1e-6);
    PackMapToDualFisheyeVertical(map);
    EXPECT_EQ(map.at<cv::Vec2f>(c.lower, 1), c.top_and_bottom);
  }
}

TEST(DualFisheyePacking, AnOddRowCountPutsTheMiddleRowInTheLowerHalf) {
  cv::Mat map(5, 2, CV_32FC2, cv::Scalar(0.4, 0.7));
  PackMapToDualFisheyeHorizontal(map, 4);
  // 5 / 2 = 2, so rows 0 and 1 form the upper half and rows 2 to 4 the lower.
  for (int r = 0; r < 5; ++r) EXPECT_FLOAT_EQ(map.at<cv::Vec2f>(r, 1)[0], r < 2 ? 0.2f : 0.7f);
}

TEST(DualFisheyePacking, UnpackingUndoesPacking) {
  cv::Mat map(64, 48, CV_32FC2);
  cv::RNG(3).fill(map, cv::RNG::UNIFORM, 0.001, 1);
  cv::Mat packed = map.clone();
  PackMapToDualFisheyeHorizontal(packed, 4);
  EXPECT_GT(cv::norm(packed, map, cv::NORM_INF), 0.4);
  UnpackMapFromDualFisheyeHorizontal(packed);
  EXPECT_LE(cv::norm(packed, map, cv::NORM_INF), 1e-6);
}

TEST(DualFisheyePacking, ARegionOfALargerMapChangesOnlyItsOwnRows) {
  using Pack = void (*)(cv::Mat&);
  const Pack forms[] = {[](cv::Mat& m) { PackMapToDualFisheyeHorizontal(m, 4); },
                        UnpackMapFromDualFisheyeHorizontal, PackMapToDualFisheyeVertical};
  for (const Pack pack : forms) {
    cv::Mat whole(30, 20, CV_32FC2);
    cv::RNG(5).fill(whole, cv::RNG::UNIFORM, -0.2, 1);
    const cv::Mat original = whole.clone();
    // The region shares memory with the larger map, and its rows are 20 entries apart though only
    // 9 wide, so a loop that took the data for one block would write outside it.
    cv::Mat region = whole(cv::Rect(4, 3, 9, 11));
    cv::Mat expected = region.clone();
    pack(expected);
    pack(region);
    EXPECT_EQ(cv::norm(region, expected, cv::NORM_INF), 0);
    // Blanking the same rectangle on both sides leaves only changes outside it to be found.
    region.setTo(0);
    cv::Mat outside = original.clone();
    outside(cv::Rect(4, 3, 9, 11)).setTo(0);
    EXPECT_EQ(cv::norm(whole, outside, cv::NORM_INF), 0);
  }
}

TEST(DualFisheyePacking, LeavesMatricesOfAnotherTypeAlone) {
  cv::Mat map(4, 4, CV_32FC1, cv::Scalar(0.4));
  PackMapToDualFisheyeHorizontal(map, 4);
  UnpackMapFromDualFisheyeHorizontal(map);
  PackMapToDualFisheyeVertical(map);
  EXPECT_EQ(cv::countNonZero(map != 0.4f), 0);
}

}  // namespace
}  // namespace hqc
