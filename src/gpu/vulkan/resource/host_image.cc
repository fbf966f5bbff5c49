/*
 * Copies pixels between a cv::Mat and mapped device memory, in both directions. A PixelPlacement
 * turns a region or a channel into a byte offset and two pitches; WritePixels and ReadPixels pair
 * it with the layout of the Mat and leave the loops to CopyPixels. The copies check no bounds, so
 * CheckRegion or CheckChannel has to approve the same arguments beforehand.
 */
#include "gpu/vulkan/resource/host_image.h"

#include <cstring>

#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

template <typename Byte>
struct Pixels {
  Byte* data;
  // Bytes from one row to the next, padding included. The pixel pitch likewise exceeds the bytes
  // copied when a single channel is picked out of interleaved pixels.
  size_t row_pitch;
  size_t pixel_pitch;
};

// With a `kBytes` other than 0, which must equal `bytes`, each pixel is a single move.
template <size_t kBytes>
void CopyEachPixel(Pixels<const uint8_t> from, Pixels<uint8_t> to, cv::Size size, size_t bytes) {
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* source = from.data + y * from.row_pitch;
    uint8_t* target = to.data + y * to.row_pitch;
    for (int x = 0; x < size.width; ++x) {
      // Touches only the pixel's own bytes, so writing one channel leaves its neighbours in the
      // target as they were.
      std::memcpy(target + x * to.pixel_pitch, source + x * from.pixel_pitch,
                  kBytes ? kBytes : bytes);
    }
  }
}

void CopyPixels(Pixels<const uint8_t> from, Pixels<uint8_t> to, cv::Size size, size_t bytes) {
  const size_t row_bytes = size.width * bytes;
  // One side is always a Mat, whose pixels are packed. Equal pixel pitches therefore mean that
  // both sides are packed within a row, and whole rows can be moved at once.
  if (from.pixel_pitch != to.pixel_pitch) {
    const auto copy = bytes == 1   ? CopyEachPixel<1>
                      : bytes == 4 ? CopyEachPixel<4>
                                   : CopyEachPixel<0>;
    copy(from, to, size, bytes);
  } else if (from.row_pitch == row_bytes && to.row_pitch == row_bytes) {
    // Neither side has padding: 64 by 64 pixels of 4 bytes go as one block of 16384 bytes.
    std::memcpy(to.data, from.data, row_bytes * size.height);
  } else {
    for (int y = 0; y < size.height; ++y) {
      // Padding is skipped on both sides: 100 pixels of 4 bytes in a pitch of 512 move 400 bytes
      // and leave the other 112 alone.
      std::memcpy(to.data + y * to.row_pitch, from.data + y * from.row_pitch, row_bytes);
    }
  }
}

}  // namespace

PixelPlacement PixelPlacement::Region(const cv::Mat& image, size_t base, size_t row_pitch, int x,
                                      int y) {
  // With 4 bytes per pixel, a row pitch of 256 and base 0, position x 3, y 2 gives 2 * 256 + 3 * 4
  // = 524. Negative positions would wrap around, which is why CheckRegion refuses them.
  return {base + y * row_pitch + x * PixelBytes(image), row_pitch, PixelBytes(image)};
}

PixelPlacement PixelPlacement::Channel(const cv::Mat& image, size_t base, size_t row_pitch,
                                       int channel) {
  // For 8-bit data and four device channels, channel 2 starts at byte 2 and recurs every 4 bytes.
  // An image of several channels fills the consecutive ones from there.
  return {base + channel * image.elemSize1(), row_pitch, kDeviceChannels * image.elemSize1()};
}

Status WritePixels(const cv::Mat& image, DeviceMemory& memory, const PixelPlacement& placement) {
  // An empty image succeeds without mapping anything, so even memory that the host cannot see
  // raises no error.
  if (image.empty()) return {};
  return memory.Write([&](uint8_t* bytes) {
    CopyPixels({image.data, image.step[0], image.elemSize()},
               {bytes + placement.offset, placement.row_pitch, placement.pixel_pitch}, image.size(),
               image.elemSize());
  });
}

// `image` has to be allocated already: its size and type determine how much is read, and an empty
// one reads nothing.
Status ReadPixels(const DeviceMemory& memory, const PixelPlacement& placement, cv::Mat& image) {
  if (image.empty()) return {};
  return memory.Read([&](const uint8_t* bytes) {
    CopyPixels({bytes + placement.offset, placement.row_pitch, placement.pixel_pitch},
               {image.data, image.step[0], image.elemSize()}, image.size(), image.elemSize());
  });
}

Status CheckRegion(std::string_view function, const std::string& name, const cv::Mat& image,
                   int offset_x, int offset_y, const NamedExtent& extent) {
  // A Mat of more than two dimensions has -1 for rows and cols and would slip through the extent
  // checks. The sums are made in 64 bits, so a large offset cannot overflow. Touching the edge is
  // allowed: 16 rows at offset 48 fit a height of 64, at 49 they do not.
  return Refuse(function, {{image.dims > 2, name + ".dims > 2"},
                           {offset_x < 0 || offset_y < 0, "offset_x < 0 || offset_y < 0"},
                           {int64_t{image.rows} + offset_y > extent.height,
                            name + ".rows + offset_y > " + extent.height_name},
                           {int64_t{image.cols} + offset_x > extent.width,
                            name + ".cols + offset_x > " + extent.width_name}});
}

Status CheckChannel(std::string_view function, const std::string& name, const cv::Mat& image,
                    int channel) {
  // Subtracting avoids an overflow of channel plus count. With four device channels, a
  // three-channel image may start at 0 or 1; one of five channels makes the limit -1, so every
  // start is refused.
  return Refuse(function, {{image.dims > 2, name + ".dims > 2"},
                           {channel < 0 || channel > kDeviceChannels - image.channels(),
                            "channel < 0 || channel + " + name + ".channels() > 4"}});
}

}  // namespace hqc
