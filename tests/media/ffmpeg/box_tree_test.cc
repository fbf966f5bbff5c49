/*
 * Checks the byte-level access to MP4 box fields: big-endian reads and writes, their behaviour
 * outside the field bytes, and the layout of the spatial audio box as seen through the same
 * accessor.
 */
#include "media/ffmpeg/mp4/box_tree.h"

#include "media/ffmpeg/mp4/spatial_boxes.h"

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
  // A check of offset + size against the 8 bytes would be fooled here: kFar + 1 wraps to 0, and
  // kFar - 1 + 4 wraps to 2, which looks like an end inside the fields.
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

TEST(BoxTree, WideFieldsAreAppendedWithLeadingZeros) {
  std::vector<uint8_t> bytes;
  // Ten bytes are wider than the value. Shifting a 64-bit number by 72 or 64 bits is undefined, so
  // the two leading zeros can't come from a plain shift.
  AppendBigEndian(bytes, 0x0102030405060708, 10);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  bytes.clear();
  AppendBigEndian(bytes, 0x0102, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
}

TEST(SpatialAudioBox, ANegativeChannelCountIsNone) {
  for (const int channels : {-3, 0}) {
    SCOPED_TRACE(channels);
    const BoxTree box = SpatialAudioBox(channels);
    EXPECT_EQ(box.fields.size(), 12u);
    EXPECT_EQ(box.Field(2, 4), 0u);  // The ambisonic order.
    EXPECT_EQ(box.Field(8, 4), 0u);  // The channels.
  }
  // Four channels are (1 + 1) squared, hence order 1. Each channel adds four bytes to the fixed
  // 12.
  const BoxTree box = SpatialAudioBox(4);
  EXPECT_EQ(box.Field(2, 4), 1u);
  EXPECT_EQ(box.Field(8, 4), 4u);
  EXPECT_EQ(box.fields.size(), 12u + 4 * 4);
}

}  // namespace
}  // namespace tvq::mp4
