/*
 * Compares the bilinear remap drivers with OpenCV's own remap, then with flat pictures whose
 * result is known beforehand. A two-channel float map holds normalised source positions, and a
 * destination pixel takes either the sample found there or a fill colour. The later tests settle
 * which pixels may be written: those inside given rectangles, and none when the source is empty or
 * a type does not match the driver. Those tests preset the destination, so an untouched pixel can
 * be told from a written one.
 */
#include "stitch/seamless/remap_drivers.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

namespace tvq::stitcher {
namespace {

// The blender's choice: the map clamped in pixels, the source clamped and normalised.
constexpr int kMapWrap = 0, kMapNormalized = 0, kImageWrap = 0, kImageNormalized = 1;

// Upscales coarse noise about eightfold, so neighbouring pixels differ little and a small
// difference in interpolation weights moves the result by only a level or so. The fixed seed makes
// each run see the same picture.
cv::Mat SmoothImage(int rows, int cols, int type, unsigned seed) {
  cv::Mat noise(rows / 8 + 2, cols / 8 + 2, type);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
  return image;
}

TEST(RemapDrivers, MatchAnIndependentBilinearRemap) {
  const cv::Mat gray = SmoothImage(300, 280, CV_8UC1, 1);
  const cv::Mat colour = SmoothImage(300, 280, CV_8UC3, 2);
  // Normalised positions well inside the source, on a map of half the destination's size.
  cv::Mat map(60, 45, CV_32FC2);
  std::mt19937 random(3);
  // The margin keeps every sample and its neighbours off the border, where the two implementations
  // could follow different rules: in a source 280 wide, x runs from 14 to 266.
  std::uniform_real_distribution<float> inside(0.05f, 0.95f);
  for (auto& entry : cv::Mat_<cv::Vec2f>(map)) entry = cv::Vec2f(inside(random), inside(random));

  for (const bool same_size : {true, false}) {
    SCOPED_TRACE(same_size ? "map of the destination's size" : "map of half the size");
    const cv::Size size = same_size ? map.size() : map.size() * 2;
    cv::Mat dense;
    if (same_size) {
      dense = map;
    } else {
      // Destination (j, i) reads the map at (j / 2, i / 2): a bilinear upscale by pixel centres.
      dense.create(size, CV_32FC2);
      for (int i = 0; i < size.height; ++i) {
        for (int j = 0; j < size.width; ++j) {
          // The clamp repeats the last map entry at the far edge: with 45 columns, j = 89 gives x0
          // = 44 and x1 = 44, so the half weight mixes that entry with itself.
          const int x0 = std::min(j / 2, map.cols - 1), x1 = std::min(x0 + 1, map.cols - 1);
          const int y0 = std::min(i / 2, map.rows - 1), y1 = std::min(y0 + 1, map.rows - 1);
          // Even destination pixels fall on a map entry and odd ones halfway to the next: j = 5
          // gives x0 = 2 and fx = 0.5.
          const float fx = (j % 2) * 0.5f, fy = (i % 2) * 0.5f;
          dense.at<cv::Vec2f>(i, j) =
              (1 - fy) * ((1 - fx) * map.at<cv::Vec2f>(y0, x0) + fx * map.at<cv::Vec2f>(y0, x1)) +
              fy * ((1 - fx) * map.at<cv::Vec2f>(y1, x0) + fx * map.at<cv::Vec2f>(y1, x1));
        }
      }
    }
    std::vector<cv::Mat> xy;
    cv::split(dense, xy);
    // cv::remap expects positions in source pixels, so the normalised ones are scaled here: 0.5
    // becomes column 140 of 280. The drivers get the unscaled map and are told so by the flags.
    xy[0] *= gray.cols;
    xy[1] *= gray.rows;
    cv::Mat reference_gray, reference_colour;
    cv::remap(gray, reference_gray, xy[0], xy[1], cv::INTER_LINEAR);
    cv::remap(colour, reference_colour, xy[0], xy[1], cv::INTER_LINEAR);

    cv::Mat ours_gray(size, CV_8UC1), ours_colour(size, CV_8UC3);
    remapByMap<unsigned char>(gray, ours_gray, map, 0, kMapWrap, kMapNormalized, kImageWrap,
                              kImageNormalized);
    remapByMap<cv::Vec3b>(colour, ours_colour, map, cv::Vec3b(0, 0, 0), kMapWrap, kMapNormalized,
                          kImageWrap, kImageNormalized);
    // Ours truncates, OpenCV rounds fixed-point weights.
    EXPECT_LE(cv::norm(ours_gray, reference_gray, cv::NORM_INF), 2);
    EXPECT_LE(cv::norm(ours_colour, reference_colour, cv::NORM_INF), 2);
    // Subtraction of 8-bit matrices saturates at zero, so this mean counts only the pixels where
    // ours is darker, which is the side that truncation errs on.
    EXPECT_LT(cv::mean(reference_gray - ours_gray)[0], 1.0);
  }
}

TEST(RemapDrivers, EntriesWithoutSourceGetTheFill) {
  const cv::Mat source(10, 10, CV_8UC3, cv::Scalar(100, 110, 120));
  const cv::Vec3b fill(1, 2, 3);
  // One bad coordinate is enough to lose the source: (0, 0.7) is filled although 0.7 alone would
  // be valid, and zero itself already counts as bad.
  const struct {
    cv::Vec2f entry;
    bool filled;
  } cases[] = {
      {{0.5f, 0.5f}, false}, {{0.0f, 0.7f}, true}, {{0.3f, -0.1f}, true}, {{NAN, 0.5f}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entry);
    const cv::Mat map(4, 4, CV_32FC2, cv::Scalar(c.entry[0], c.entry[1]));
    // The 9s differ from both the fill and the source colour, so a pixel that was skipped matches
    // neither expected value.
    cv::Mat out(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
    remapByMap(source, out, map, fill, kMapWrap, kMapNormalized, kImageWrap, kImageNormalized);
    EXPECT_EQ(out.at<cv::Vec3b>(3, 3), c.filled ? fill : cv::Vec3b(100, 110, 120));
  }
  // An empty map fills everything; an empty source or destination writes nothing.
  cv::Mat out(3, 3, CV_8UC3, cv::Scalar(9, 9, 9));
  remapByMap(source, out, cv::Mat(), fill, kMapWrap, kMapNormalized, kImageWrap, kImageNormalized);
  EXPECT_EQ(out.at<cv::Vec3b>(2, 1), fill);
  out.setTo(cv::Scalar(9, 9, 9));
  // Source and map are both empty here, and the empty source decides: not even the fill is
  // written.
  remapByMap(cv::Mat(), out, cv::Mat(), fill, kMapWrap, kMapNormalized, kImageWrap,
             kImageNormalized);
  EXPECT_EQ(out.at<cv::Vec3b>(2, 1), cv::Vec3b(9, 9, 9));
}

TEST(RemapDrivers, RectanglesLimitTheWrittenPixels) {
  const cv::Mat source(40, 40, CV_8UC1, cv::Scalar(200));
  // Every entry points at the middle of a flat source, so a written pixel is 200 wherever it lies
  // and counting is enough.
  const cv::Mat map(30, 30, CV_32FC2, cv::Scalar(0.5, 0.5));
  // Overlaps count once, 16 + 16 - 4 = 28, and rectangles are clipped to the destination: the one
  // at (27, 28) keeps 3 columns and 2 rows, so 6. An empty list means no pixels, not the whole
  // picture.
  const struct {
    const char* rects_name;
    std::vector<cv::Rect> rects;
    int written;
  } cases[] = {
      {"none", {}, 0},
      {"ten pixels", {{10, 20, 5, 2}}, 10},
      {"overlapping", {{0, 0, 4, 4}, {2, 2, 4, 4}}, 28},
      {"reaching outside", {{27, 28, 10, 10}}, 6},
      {"wholly outside", {{-10, -10, 5, 5}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rects_name);
    cv::Mat out(30, 30, CV_8UC1, cv::Scalar(7));
    remapByMapInRects(source, out, map, c.rects, 0, kMapWrap, kMapNormalized, kImageWrap,
                      kImageNormalized);
    EXPECT_EQ(cv::countNonZero(out == 200), c.written);
    // With the count above this accounts for all 30 * 30 pixels, so none can hold a third value.
    EXPECT_EQ(cv::countNonZero(out == 7), 900 - c.written);
  }
}

TEST(RemapDrivers, ImagesAndMapsOfAnotherTypeAreRefused) {
  const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(100));
  const cv::Mat colour(10, 10, CV_8UC3, cv::Scalar(100, 110, 120));
  const cv::Mat map(4, 4, CV_32FC2, cv::Scalar(0.5, 0.5));
  const cv::Mat one_channel_map(4, 4, CV_32FC1, cv::Scalar(0.5));
  // Each case breaks a single type and keeps the others right, so a refusal can only come from
  // that mismatch. Lambdas without captures convert to plain function pointers, which lets
  // different template instantiations share one table.
  const struct {
    const char* mismatch;
    void (*remap)(const cv::Mat& source, cv::Mat& out, const cv::Mat& map);
    const cv::Mat& source;
    const cv::Mat& map;
    int out_type;
  } cases[] = {
      {"colour driver, grey destination",
       [](const cv::Mat& s, cv::Mat& o, const cv::Mat& m) {
         remapByMap(s, o, m, cv::Vec3b(0, 0, 0), kMapWrap, kMapNormalized, kImageWrap,
                    kImageNormalized);
       },
       colour, map, CV_8UC1},
      {"colour driver, grey source",
       [](const cv::Mat& s, cv::Mat& o, const cv::Mat& m) {
         remapByMap(s, o, m, cv::Vec3b(0, 0, 0), kMapWrap, kMapNormalized, kImageWrap,
                    kImageNormalized);
       },
       grey, map, CV_8UC3},
      {"grey driver, colour source",
       [](const cv::Mat& s, cv::Mat& o, const cv::Mat& m) {
         remapByMap<unsigned char>(s, o, m, 0, kMapWrap, kMapNormalized, kImageWrap,
                                   kImageNormalized);
       },
       colour, map, CV_8UC1},
      {"grey driver, one-channel map",
       [](const cv::Mat& s, cv::Mat& o, const cv::Mat& m) {
         remapByMap<unsigned char>(s, o, m, 0, kMapWrap, kMapNormalized, kImageWrap,
                                   kImageNormalized);
       },
       grey, one_channel_map, CV_8UC1},
      {"rectangles, colour destination",
       [](const cv::Mat& s, cv::Mat& o, const cv::Mat& m) {
         remapByMapInRects(s, o, m, {{0, 0, 4, 4}}, 0, kMapWrap, kMapNormalized, kImageWrap,
                           kImageNormalized);
       },
       grey, map, CV_8UC3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mismatch);
    cv::Mat out(4, 4, c.out_type, cv::Scalar::all(9));
    c.remap(c.source, out, c.map);
    // countNonZero takes one channel only; reshape(1) lays the channels out as extra columns, so
    // each of them is checked.
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 9), 0);
  }
}

}  // namespace
}  // namespace tvq::stitcher
