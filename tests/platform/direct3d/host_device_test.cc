#include "platform/direct3d/host_device.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::d3d {
namespace {

// Fills every row of a slice, luma then chroma, with bytes that name the slice, row and column.
void Paint(Texture2D& texture, int slice) {
  const TextureDesc desc = texture.GetDesc();
  const auto [data, pitch] = HostDevice::SliceOf(texture, slice);
  for (int row = 0; row < desc.height + (desc.height + 1) / 2; ++row) {
    for (int x = 0; x < pitch; ++x)
      data[row * pitch + x] = static_cast<uint8_t>(slice * 64 + row + x);
  }
}

TEST(HostDevice, CopiesTheCornerOfOneSlice) {
  HostDevice device;
  auto pool = device.CreateTexture2D({.width = 8, .height = 6, .array_size = 3});
  auto corner = device.CreateTexture2D({.width = 4, .height = 2});
  ASSERT_TRUE(pool && corner);
  for (int slice = 0; slice < 3; ++slice) Paint(*pool, slice);
  device.CopySubresourceRegion(*corner, *pool, 2);
  const auto from = HostDevice::SliceOf(*pool, 2);
  const auto to = HostDevice::SliceOf(*corner, 0);
  // Two luma rows and one chroma row, the chroma starting after the source's six luma rows.
  for (const auto& [to_row, from_row] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 6}}) {
    SCOPED_TRACE(to_row);
    EXPECT_EQ(
        std::memcmp(to.data + to_row * to.row_pitch, from.data + from_row * from.row_pitch, 4), 0);
  }
}

// A copy that cannot be made leaves the destination as it was, and the process running.
TEST(HostDevice, RefusesSlicesItLacksAndAnotherFormat) {
  HostDevice device;
  auto nv12 = device.CreateTexture2D({.width = 8, .height = 4, .array_size = 2});
  auto p010 = device.CreateTexture2D({.width = 8, .height = 4, .format = Format::kP010});
  auto target = device.CreateTexture2D({.width = 8, .height = 4});
  Paint(*nv12, 0);
  Paint(*nv12, 1);
  Paint(*p010, 0);
  const struct {
    const char* copy;
    const Texture2D& source;
    int slice;
  } cases[] = {
      {"a negative slice", *nv12, -1},
      {"the slice past the last", *nv12, 2},
      {"another format", *p010, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    const auto [data, pitch] = HostDevice::SliceOf(*target, 0);
    std::memset(data, 0xAB, pitch * 6);
    device.CopySubresourceRegion(*target, c.source, c.slice);
    for (int k = 0; k < pitch * 6; ++k) ASSERT_EQ(data[k], 0xAB) << k;
  }
  for (const int slice : {-1, 2}) {
    EXPECT_EQ(HostDevice::SliceOf(*nv12, slice).data, nullptr) << slice;
  }
}

// Sizes, formats and usages past those named, and textures larger than memory, make no texture.
TEST(HostDevice, RefusesTexturesOutOfRangeOrLargerThanMemory) {
  HostDevice device;
  const TextureDesc refused[] = {
      {.width = 0, .height = 4},
      {.width = 4, .height = 16385},
      {.width = 4, .height = 4, .array_size = 0},
      {.width = 4, .height = 4, .format = static_cast<Format>(2)},
      {.width = 4, .height = 4, .format = static_cast<Format>(-1)},
      {.width = 4, .height = 4, .usage = static_cast<Usage>(1)},
      {.width = 4, .height = 4, .usage = static_cast<Usage>(4)},
      // 1.6 TB, beyond any host memory this runs on.
      {.width = 16384, .height = 16384, .array_size = 2048, .format = Format::kP010},
  };
  for (const TextureDesc& desc : refused) {
    EXPECT_EQ(device.CreateTexture2D(desc), nullptr)
        << desc.width << "x" << desc.height << " format " << static_cast<int>(desc.format)
        << " usage " << static_cast<int>(desc.usage);
  }
}

TEST(HostDevice, MapsOnlyReadableStagingTexturesOnce) {
  HostDevice device;
  auto staging = device.CreateTexture2D(
      {.width = 4, .height = 4, .usage = Usage::kStaging, .cpu_access_flags = kCpuAccessRead});
  auto plain = device.CreateTexture2D({.width = 4, .height = 4});
  MappedSlice mapped;
  EXPECT_EQ(device.Map(*plain, mapped), kInvalidArgument);
  ASSERT_EQ(device.Map(*staging, mapped), kOk);
  EXPECT_EQ(mapped.row_pitch, 64);
  EXPECT_EQ(device.Map(*staging, mapped), kInvalidArgument);
  device.Unmap(*staging);
  EXPECT_EQ(device.Map(*staging, mapped), kOk);
}

}  // namespace
}  // namespace platform::d3d
