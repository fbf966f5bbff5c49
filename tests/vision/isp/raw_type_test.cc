/*
 * Checks how raw types become packed colour codes, how ColorAt reads those codes by row and
 * column, and how RawParams derives its usable range. Known types must give the same code through
 * both look-up functions, and unknown ones fall back to code 0.
 */
#include "vision/isp/common/raw_type.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {
namespace {

// Two bits per position, lowest first: 0x94 splits into 0, 1, 1, 2, which is red, green, green,
// blue.
TEST(RawType, CodesReadTheirPatternEverywhere) {
  // Colours of the top-left cell, row by row, by raw type.
  const struct {
    int raw_type;
    uint32_t code;
    int cell[4];
  } cases[] = {
      {0, 0x61616161, {kColorGreen, kColorRed, kColorBlue, kColorGreen}},
      {1, 0x94949494, {kColorRed, kColorGreen, kColorGreen, kColorBlue}},
      {2, 0x16161616, {kColorBlue, kColorGreen, kColorGreen, kColorRed}},
      {3, 0x49494949, {kColorGreen, kColorBlue, kColorRed, kColorGreen}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_type);
    uint32_t filter = 0;
    ASSERT_TRUE(GetFilterFromRawType(c.raw_type, &filter).ok());
    EXPECT_EQ(filter, c.code);
    EXPECT_EQ(FilterCodeFromRawType(c.raw_type), c.code);
    // Eight rows of two columns use up the sixteen fields of a 32-bit code; the further columns
    // check that the pattern repeats.
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 6; ++column) {
        ASSERT_EQ(ColorAt(filter, row, column), c.cell[2 * (row % 2) + column % 2]);
      }
    }
  }
  EXPECT_EQ(ColorAt(0x94949494, 5, 7), kColorBlue);
}

TEST(RawType, UnknownTypesReadRedAndSaySo) {
  for (const int raw_type : {4, -1}) {
    support::LogCapture log;
    // Starts non-zero, so the 0 expected below must have been written by the failing call.
    uint32_t filter = 7;
    const Status status = GetFilterFromRawType(raw_type, &filter);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.domain, "hqc");
    EXPECT_EQ(filter, 0U);
    EXPECT_EQ(FilterCodeFromRawType(raw_type), 0U);
    EXPECT_TRUE(log.Contains(" E ") && log.Contains("hqc: unknown raw type."));
  }
}

TEST(RawParams, UsableRangeIsAboveTheHighestBlackLevel) {
  RawParams params;
  // The highest level is neither first nor last, and 4095 - 70 = 4025.
  const float levels[4] = {64, 64, 70, 64};
  std::copy(levels, levels + 4, params.blackLevel);
  params.whiteLevel = 4095;
  EXPECT_FLOAT_EQ(params.UsableRange(), 4025);
}

}  // namespace
}  // namespace hqc::isp
