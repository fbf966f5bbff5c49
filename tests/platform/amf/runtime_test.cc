/*
 * Checks how a variant becomes a 64-bit integer, with 0 as the answer for what can't be converted,
 * and that a failed load leaves the runtime pointer null.
 */
#include "platform/amf/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::amf {
namespace {

TEST(Amf, ToInt64TakesOnlyWholeNumbersThatFit) {
  const struct {
    const char* value;
    Variant variant;
    int64_t expected;
  } cases[] = {
      {"nothing", std::monostate{}, 0},
      {"true", true, 1},
      {"an integer", int64_t{-7}, -7},
      {"a double, truncated", 2.9, 2},
      {"the lowest double that fits", -0x1p63, std::numeric_limits<int64_t>::min()},
      {"a double past the range", 0x1p63, 0},
      {"NaN", std::nan(""), 0},
      {"infinity", -INFINITY, 0},
      {"a number as text", std::string("150000000"), 150000000},
      {"text with a number in front", std::string("12abc"), 0},
      {"text with a space in front", std::string(" 12"), 0},
      {"text past the range", std::string("99999999999999999999"), 0},
      {"empty text", std::string(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt64(c.variant), c.expected) << c.value;
}

TEST(Amf, ThereIsNoRuntimeToLoad) {
  std::shared_ptr<Runtime> runtime;
  EXPECT_EQ(LoadRuntime(runtime), kFailed);
  EXPECT_EQ(runtime, nullptr);
}

}  // namespace
}  // namespace platform::amf
