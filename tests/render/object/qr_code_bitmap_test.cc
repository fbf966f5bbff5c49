/*
 * Draws QR codes into square grey bitmaps and checks the result in three ways: single pixels at
 * the code's edges, the text that zbar reads back, and the corners that OpenCV finds. The size
 * comes back through a reference beside the pixels, and refused settings must leave both as they
 * were.
 */
#include "render/object/qr_code_bitmap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/objdetect.hpp>
#include <string>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

// The text that an outside reader (zbar) finds in a grey bitmap.
std::string Decode(const std::vector<uint8_t>& pixels, int32_t size) {
  const support::TempDir dir;
  const std::string path = dir / "code.pgm";
  std::ofstream out(path, std::ios::binary);
  // The header of a binary PGM: width, height and the largest grey level, followed by one byte per
  // pixel, so the bitmap goes out as it is.
  out << "P5\n" << size << " " << size << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
  // Closing flushes the file before the other process reads it.
  out.close();
  return support::CommandOutput({"/usr/bin/zbarimg", "--raw", "-q", path});
}

// Where OpenCV's detector finds the code's corners (it cannot decode: Debian's build lacks the
// decoder).
std::vector<cv::Point2f> Corners(std::vector<uint8_t>& pixels, int32_t size) {
  std::vector<cv::Point2f> corners;
  // The matrix wraps the vector's memory without a copy, which is why the parameter is not const;
  // it needs size * size bytes.
  cv::QRCodeDetector().detect(cv::Mat(size, size, CV_8UC1, pixels.data()), corners);
  return corners;
}

TEST(QrCodeBitmapTest, ChosenSizeCentresTheCodeWithALightBorder) {
  const qrcodegen::QrCode code =
      qrcodegen::QrCode::encodeText("1235", qrcodegen::QrCode::Ecc::HIGH);
  ASSERT_EQ(code.getSize(), 21);
  std::vector<uint8_t> pixels;
  int32_t size = 0;
  ASSERT_TRUE(QrCodeToGrayBitmap(code, 10, 16, 0, pixels, size));
  // The code takes 21 * 10 = 210 pixels, which leaves (304 - 210) / 2 = 47 on each side.
  EXPECT_EQ(size, 304);
  ASSERT_EQ(pixels.size(), 304u * 304u);
  EXPECT_EQ(pixels[0], 255);
  EXPECT_EQ(pixels[47 * 304 + 47], 0);  // the finder pattern's corner
  EXPECT_EQ(pixels[46 * 304 + 47], 255);
  // The code's last row is 47 + 209 = 256; row 257 is border again.
  EXPECT_EQ(pixels[(47 + 209) * 304 + 47], 0);  // bottom-left finder
  EXPECT_EQ(pixels[(47 + 210) * 304 + 47], 255);

  EXPECT_EQ(Decode(pixels, size), "1235\n");
  const std::vector<cv::Point2f> corners = Corners(pixels, size);
  ASSERT_EQ(corners.size(), 4u);
  for (const cv::Point2f& c : corners) {
    // The corners may come in any order, so each coordinate is measured against the nearer edge,
    // 47 or 47 + 210 = 257.
    EXPECT_NEAR(std::min(std::abs(c.x - 47), std::abs(c.x - 257)), 0, 2) << c.x;
    EXPECT_NEAR(std::min(std::abs(c.y - 47), std::abs(c.y - 257)), 0, 2) << c.y;
  }
}

TEST(QrCodeBitmapTest, GivenSizeKeepsOrRefuses) {
  const qrcodegen::QrCode small = qrcodegen::QrCode::encodeText("7", qrcodegen::QrCode::Ecc::HIGH);
  const qrcodegen::QrCode large =
      qrcodegen::QrCode::encodeText("12345678901234567890", qrcodegen::QrCode::Ecc::HIGH);
  ASSERT_EQ(large.getSize(), 25);
  std::vector<uint8_t> pixels;
  int32_t size = 0;
  ASSERT_TRUE(QrCodeToGrayBitmap(large, 10, 16, 336, pixels, size));
  EXPECT_EQ(size, 336);
  // 25 modules of 10 pixels in 336 leave a margin of (336 - 250) / 2 = 43, so pixel 42 is still
  // light and pixel 43 is the finder's first dark one.
  EXPECT_EQ(pixels[42 * 336 + 42], 255);
  EXPECT_EQ(pixels[43 * 336 + 43], 0);
  EXPECT_EQ(Decode(pixels, size), "12345678901234567890\n");

  const support::LogCapture log;
  const std::vector<uint8_t> before = pixels;
  EXPECT_FALSE(QrCodeToGrayBitmap(small, 10, 16, 200, pixels, size));
  EXPECT_TRUE(log.Contains("qrcode require size: 210, currently max size: 200"));
  EXPECT_EQ(size, 336);
  EXPECT_EQ(pixels, before);
}

// A scale below one, a negative border or size, or a chosen size past the int range draws nothing
// rather than throwing from the resize.
TEST(QrCodeBitmapTest, SettingsOutOfRangeAreRefused) {
  const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText("7", qrcodegen::QrCode::Ecc::HIGH);
  // With 21 modules, a scale of 1 << 27 needs 2,818,572,288 pixels, past the int32 range, and a
  // border of 1 << 30 passes it once doubled.
  const struct {
    int32_t scale, border, size;
  } cases[] = {{0, 16, 0},      {-10, 16, 0},     {10, -200, 0},
               {10, 16, -5},    {10, 1 << 30, 0}, {10, 16, kMaxQrBitmapSize + 1},
               {1 << 27, 16, 0}};
  const support::LogCapture log;
  for (const auto& c : cases) {
    // Recognisable contents, so that any write before the refusal shows.
    std::vector<uint8_t> pixels = {1, 2, 3};
    int32_t size = 7;
    EXPECT_FALSE(QrCodeToGrayBitmap(code, c.scale, c.border, c.size, pixels, size))
        << c.scale << " " << c.border << " " << c.size;
    EXPECT_EQ(size, 7);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace qelrender
