/*
 * Encodes pictures of random UYVY pixels with the ProRes encoder kit and inspects the bytes of the
 * resulting frames. Encode sizes its buffer by the kit's own bound, and the tests read header
 * fields or compare whole frames. They cover picture sizes, row direction, refused arguments and
 * encoder properties.
 */
#include "platform/prores/encoder_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace platform::prores {
namespace {

// UYVY stores two pixels in four bytes, so an odd width is rounded up to a whole pair: 17 pixels
// take 9 pairs, or 36 bytes a row.
struct Picture {
  Picture(int width, int height, unsigned seed)
      : width(width), height(height), row_bytes((width + 1) / 2 * 4), pixels(row_bytes * height) {
    std::mt19937 rng(seed);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
  }
  // The result points into `pixels`, so the Picture must outlive it.
  ProresEncodeSource Source() const { return {pixels.data(), row_bytes, kUyvy, width, height}; }

  // Members are initialised in the order of declaration, so row_bytes has to stay ahead of
  // `pixels`, whose size is computed from it.
  int width, height, row_bytes;
  std::vector<uint8_t> pixels;
};

std::vector<uint8_t> Encode(PREncoder* encoder, const ProresEncodeSource& source) {
  std::vector<uint8_t> out(PRGetCompressedFrameSize(kProres422, source.width, source.height));
  int size = 0;
  EXPECT_EQ(
      PREncodeFrame(encoder, kProres422, source, out.data(), static_cast<int>(out.size()), &size),
      0);
  // The buffer starts at the bound and is cut to the size the encoder reported, so two results can
  // be compared byte for byte.
  out.resize(size);
  return out;
}

// The high byte comes first: 2 and 208 give 2 * 256 + 208 = 720.
int BigEndian16(const std::vector<uint8_t>& frame, int at) {
  return frame[at] << 8 | frame[at + 1];
}

// Noise is the hardest content to compress; every frame still fits the stated bound.
TEST(ProresKit, NoiseOfEverySizeFitsTheBound) {
  EncoderPtr encoder = PROpenEncoder();
  ASSERT_TRUE(encoder);
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{17, 3}, std::pair{720, 576}}) {
    SCOPED_TRACE(w);
    const Picture picture(w, h, w * h);
    const std::vector<uint8_t> frame = Encode(encoder.get(), picture.Source());
    // This guards the fixed offsets read below.
    ASSERT_GT(frame.size(), 26u);
    EXPECT_EQ(std::memcmp(frame.data() + 4, "icpf", 4), 0);
    // The header holds the picture's true size, even for 1x1 and 17x3, and not one rounded up to
    // whole blocks.
    EXPECT_EQ(BigEndian16(frame, 16), w);
    EXPECT_EQ(BigEndian16(frame, 18), h);
  }
}

// Rows may run bottom up; rows shorter than the width, or nowhere to write, are refused.
TEST(ProresKit, ReadsRowsEitherWayAndRefusesShortOnes) {
  EncoderPtr encoder = PROpenEncoder();
  const Picture picture(17, 4, 7);
  std::vector<uint8_t> flipped(picture.pixels.size());
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(&flipped[(picture.height - 1 - y) * picture.row_bytes],
                &picture.pixels[y * picture.row_bytes], picture.row_bytes);
  }
  // The pointer goes to the start of the last row in memory, which is the top of the picture, and
  // the negative stride walks back from there.
  const ProresEncodeSource bottom_up{flipped.data() + (picture.height - 1) * picture.row_bytes,
                                     -picture.row_bytes, kUyvy, picture.width, picture.height};
  EXPECT_EQ(Encode(encoder.get(), bottom_up), Encode(encoder.get(), picture.Source()));

  std::vector<uint8_t> out(PRGetCompressedFrameSize(kProres422, 17, 4));
  // A value that no encode reports shows whether a refused call wrote to it.
  int size = -1;
  const int capacity = static_cast<int>(out.size());
  ProresEncodeSource short_rows = picture.Source();
  short_rows.row_bytes = 35;  // nine pairs take 36
  ProresEncodeSource short_bottom_up = bottom_up;
  short_bottom_up.row_bytes = -35;
  ProresEncodeSource wrong_format = picture.Source();
  wrong_format.pixel_format = kProres422;
  const struct {
    const char* call;
    ProresEncodeSource source;
    uint8_t* destination;
    int* encoded_size;
  } refused[] = {
      {"short rows", short_rows, out.data(), &size},
      {"short rows bottom up", short_bottom_up, out.data(), &size},
      {"another pixel format", wrong_format, out.data(), &size},
      {"no destination", picture.Source(), nullptr, &size},
      {"no size to report", picture.Source(), out.data(), nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(
        PREncodeFrame(encoder.get(), kProres422, c.source, c.destination, capacity, c.encoded_size),
        AVERROR(EINVAL));
    EXPECT_EQ(size, -1);
  }
  // The arguments are sound here and only the capacity is too small, which has an error code of
  // its own.
  EXPECT_EQ(PREncodeFrame(encoder.get(), kProres422, picture.Source(), out.data(), 16, &size),
            AVERROR_BUFFER_TOO_SMALL);
}

// The rate takes four bits of byte 21 and each colour a byte of its own.
TEST(ProresKit, PropertiesPastTheirRangeChangeNothing) {
  EncoderPtr encoder = PROpenEncoder();
  const Picture picture(16, 16, 3);
  const std::vector<uint8_t> plain = Encode(encoder.get(), picture.Source());
  PRSetEncoderProperty(encoder.get(), Property::kFrameRate, 4);
  PRSetEncoderProperty(encoder.get(), Property::kColorPrimaries, 1);
  PRSetEncoderProperty(encoder.get(), Property::kMatrixCoefficients, 6);
  const std::vector<uint8_t> tagged = Encode(encoder.get(), picture.Source());
  // The upper four bits of the byte belong to something else and must survive the change.
  EXPECT_EQ(tagged[21], (plain[21] & 0xF0) | 4);
  EXPECT_EQ(tagged[22], 1);
  EXPECT_EQ(tagged[23], plain[23]);
  EXPECT_EQ(tagged[24], 6);
  // 16 is the first rate that needs a fifth bit, and 0x109 cut to a byte would become 9, so either
  // one would show in the frame if it were masked instead of ignored.
  PRSetEncoderProperty(encoder.get(), Property::kFrameRate, 16);
  PRSetEncoderProperty(encoder.get(), Property::kColorPrimaries, 0x109);
  PRSetEncoderProperty(encoder.get(), static_cast<Property>(0x66666666), 9);
  PRSetEncoderProperty(nullptr, Property::kFrameRate, 1);
  EXPECT_EQ(Encode(encoder.get(), picture.Source()), tagged);
}

}  // namespace
}  // namespace platform::prores
