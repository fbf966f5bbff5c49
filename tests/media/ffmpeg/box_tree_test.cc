#include "media/ffmpeg/mp4/box_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tvq::mp4 {
namespace {

TEST(BoxTree, FieldsPastTheEndReadZeroAndAreNotWritten) {
  BoxTree box{.type = FourCc("mdhd"), .fields = std::vector<uint8_t>(8, 0x11)};
  box.SetField(4, 4, 0xA1B2C3D4);
  EXPECT_EQ(box.Field(4, 4), 0xA1B2C3D4u);
  EXPECT_EQ(box.Field(0, 8), 0x11111111A1B2C3D4u);

  const std::vector<uint8_t> before = box.fields;
  constexpr size_t kFar = std::numeric_limits<size_t>::max();
  const struct {
    const char* where;
    size_t offset, size;
  } cases[] = {
      {"across the end", 6, 4},
      {"after the end", 9, 1},
      {"so far that the end wraps round", kFar, 1},
      {"so far that the end wraps into the fields", kFar - 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    box.SetField(c.offset, c.size, 0xFFFFFFFF);
    EXPECT_EQ(box.fields, before);
    EXPECT_EQ(box.Field(c.offset, c.size), 0u);
  }
}

}  // namespace
}  // namespace tvq::mp4
