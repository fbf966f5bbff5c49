#include "vision/blockflow/block_flow.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/log_capture.h"

namespace hqc {
namespace {

TEST(BlockFlow, GridAndLevelsOfFullHd) {
  const struct {
    const char* setting;
    bool recalculate;
    int overlap;
    int blocksX, blocksY, levels;
  } cases[] = {
      {"analysis with overlap", false, 8, 239, 134, 7},
      {"recalculated on the overlapping grid", true, 8, 239, 134, 7},
      {"no overlap", false, 0, 120, 67, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    BlockFlow flow(1920, 1080, false, 16, c.overlap, c.recalculate, 8, 150, 2);
    EXPECT_TRUE(flow.Usable());
    EXPECT_EQ(flow.BlockCountX(), c.blocksX);
    EXPECT_EQ(flow.BlockCountY(), c.blocksY);
    EXPECT_EQ(flow.LevelCount(), c.levels);
  }
}

}  // namespace
}  // namespace hqc
