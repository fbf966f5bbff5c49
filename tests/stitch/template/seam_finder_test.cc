/*
 * Checks how the seam cut moves the border between overlapping lenses, first through a whole
 * blender and then on a bare SeamFinder. The bare finder is driven in a fixed order: sphere map,
 * alphas, fisheye maps, then find. setAlphas fills frozenAlphas, which serve here as the upper
 * bound for the cut weights. The tests read the weights back through the matrices they handed in,
 * because copies of a cv::Mat share pixels. The image helpers in seams and runWorkers are checked
 * along the way.
 */
#include "stitch/template/seam_finder.h"

#include <gtest/gtest.h>

#include <atomic>

#include <opencv2/imgproc.hpp>

#include "geometry/mat33.h"
#include "scene.h"
#include "stitch/template/template_blender_formats.h"

namespace tvq {
namespace {

using stitcher::testing::PairGeometry;

const cv::Size kMap(256, 128);

TEST(TemplateSeamFinder, CutGoesAroundWhatOnlyOneLensSees) {
  stitcher::TemplateBlenderBGR blender;
  blender.setBlenderType(0);
  blender.setMapSize(kMap.width, kMap.height);
  blender.setSeamFinderEnable(true);
  ASSERT_EQ(blender.init(PairGeometry().Offset()).code, 0);
  ASSERT_NE(blender.seamFinder, nullptr);
  std::vector<cv::Mat> frozen;
  for (const cv::Mat& a : blender.seamFinder->frozenAlphas) frozen.push_back(a.clone());

  // A red disc that lens 0 sees 86 degrees off its axis, at the equator; lens 1 sees grey there.
  const cv::Mat map0 = blender.getFisheye2SphereMap()(blender.lensRects[0]);
  // 86 / 360 x 256 = 61.2, so column 61. Lens 0 looks at column 0 and a quarter turn is column 64,
  // which puts the disc just on lens 0's side of the middle of the overlap.
  const int column = static_cast<int>(86.0 / 360 * kMap.width);
  const cv::Vec2f at = map0.at<cv::Vec2f>(kMap.height / 2, column);
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(100));
  cv::circle(frame, cv::Point(static_cast<int>(at[0] * 512), static_cast<int>(at[1] * 256)), 5,
             cv::Scalar(0, 0, 255), -1);

  cv::Mat first;
  // The second pass starts from whatever the first left in the blender, so a cut that built up
  // from frame to frame would show as a difference.
  for (int pass = 0; pass < 2; ++pass) {
    cv::Mat out(kMap, CV_8UC3);
    ASSERT_EQ(blender.blendImage(frame, out), 0);
    const cv::Mat alpha0 = blender.getBlendAlpha()(blender.lensRects[0]).clone();
    if (pass == 0) {
      first = alpha0;
    } else {
      EXPECT_EQ(cv::norm(first, alpha0, cv::NORM_INF), 0);  // the same input, the same seams
    }
    // The disc lies wholly on lens 0's side of the seam or wholly off it.
    cv::Mat lens0(kMap, CV_8UC3, cv::Scalar::all(0));
    stitcher::remapWithSampler(frame, lens0, map0, 0, 1);
    int inside = 0, outside = 0;
    for (int r = 0; r < kMap.height; ++r) {
      for (int c = 0; c < kMap.width; ++c) {
        const cv::Vec3b p = lens0.at<cv::Vec3b>(r, c);
        // Drops samples mixed with the grey around the disc: half red and half grey has a blue of
        // 50 but a red of about 177, which is below 200.
        if (p[2] < 200 || p[0] > 50) continue;
        (alpha0.at<float>(r, c) > 0 ? inside : outside)++;
      }
    }
    // Without this, a disc that was missed altogether would pass the next check with 0 on both
    // sides.
    EXPECT_GT(inside + outside, 10);
    EXPECT_TRUE(inside == 0 || outside == 0) << inside << " " << outside;
    for (int k = 0; k < 2; ++k) {
      const cv::Mat live = blender.getBlendAlpha()(blender.lensRects[k]);
      // The comparison gives 255 where a weight has grown. A cut may take weight from a lens but
      // not add to it.
      EXPECT_EQ(cv::countNonZero(live > frozen[k]), 0);
    }
  }
}

TEST(TemplateSeamFinder, AlphasAreNormalisedAndMaskedAtTwoTenths) {
  SeamFinder finder;
  cv::Mat sphere(4, 8, CV_32FC3);
  stitcher::TemplateBlenderImpl::fillSphereMap(sphere);
  finder.setSphereMap(sphere);
  cv::Mat a(4, 8, CV_32FC1, cv::Scalar(0.2f)), b(4, 8, CV_32FC1, cv::Scalar(0.8f));
  // Both weights are 0 here, so there is no sum to divide by; the pixel has to stay 0 and not turn
  // into NaN.
  a.at<float>(0, 0) = 0;
  b.at<float>(0, 0) = 0;
  finder.setAlphas({a, b});
  EXPECT_EQ(a.at<float>(0, 0), 0);
  EXPECT_FLOAT_EQ(a.at<float>(1, 1) + b.at<float>(1, 1), 1);
  EXPECT_EQ(finder.frozenAlphas.size(), 2u);
  EXPECT_EQ(finder.viewMasks.size(), 2u);
}

}  // namespace
}  // namespace tvq

namespace tvq::seams {
namespace {

TEST(TemplateSeamImages, PositiveRunOfTheFirstRow) {
  const struct {
    const char* name;
    std::vector<float> row;
    cv::Rect expected;
  } cases[] = {
      {"inside", {0, 0, 1, 2, 0, 0}, {2, 0, 2, 2}},
      {"across the right edge", {1, 0, 0, 0, 2, 3}, {4, 0, 3, 2}},
      {"everywhere", {1, 1, 1}, {0, 0, 3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(2, static_cast<int>(c.row.size()), CV_32FC1, cv::Scalar(0));
    // Values go into the first row and the second stays 0, yet the expected height is 2: the first
    // row decides the columns. A run may wrap: columns 4, 5 and 0 of 6 give x = 4 and width 3,
    // past the right edge.
    for (size_t i = 0; i < c.row.size(); ++i) image.at<float>(0, static_cast<int>(i)) = c.row[i];
    EXPECT_EQ(positiveColumnRange(image), c.expected);
  }
}

TEST(TemplateSeamImages, DiscAndPolarRoundTrip) {
  const int n = 101;
  const double c = (n - 1) / 2.0;
  // A pixel's value is its distance from the centre (50, 50), so a polar row holds one value along
  // its length and column 17 below is an arbitrary pick. Row 30 of 60 gives 50.5 x 30 / 59 = 25.7.
  cv::Mat disc(n, n, CV_32FC1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) disc.at<float>(i, j) = static_cast<float>(std::hypot(i - c, j - c));
  }
  const cv::Mat polar = discToPolar(disc, 60, n);
  // Rows are radii: row i lies at radius (n / 2) i / (rows - 1).
  EXPECT_NEAR(polar.at<float>(30, 17), n / 2.0 * 30 / 59, 0.05);
  const cv::Mat back = polarToDisc(polar);
  ASSERT_EQ(back.size(), cv::Size(n, n));
  EXPECT_NEAR(back.at<float>(50, 80), 30, 0.5);
  // The corner is 70.7 from the centre and so outside; (50, 0) is exactly 50 away and still
  // inside.
  EXPECT_EQ(makeDiscMask(n).at<uchar>(0, 0), 0);
  EXPECT_EQ(makeDiscMask(n).at<uchar>(50, 0), 255);
}

TEST(TemplateSeamImages, TurnedCoordinatesOfTheIdentityAreThePixel) {
  cv::Mat sphere(64, 128, CV_32FC3);
  stitcher::TemplateBlenderImpl::fillSphereMap(sphere);
  for (const cv::Point p : {cv::Point(10, 5), cv::Point(100, 40), cv::Point(64, 32)}) {
    const cv::Vec2f at = rotatedCoordinates(p.x, p.y, sphere, cv::Matx33f::eye(), 128, 64);
    EXPECT_NEAR(at[0], p.x, 1e-3);
    EXPECT_NEAR(at[1], p.y, 1e-3);
  }
  // Turned by 90 degrees about y, the direction +x goes to the bottom pole.
  std::array<float, 9> r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundY(90, r);
  // Row 31.5 of 64 is the equator: 31.5 x 180 / 63 = 90 degrees from the pole. The column is left
  // unchecked because longitude has no meaning at a pole.
  const cv::Vec2f at = rotatedCoordinates(0, 31.5f, sphere, cv::Matx33f(r.data()), 128, 64);
  EXPECT_NEAR(at[1], 63, 1e-2);
}

}  // namespace
}  // namespace tvq::seams

namespace tvq {
namespace {

TEST(TemplateSeamFinder, ErrorsInWorkersReachTheCaller) {
  std::atomic<int> finished{0};
  EXPECT_THROW(runWorkers(4,
                          [&](int i) {
                            if (i == 2) CV_Error(cv::Error::StsBadArg, "refused");
                            ++finished;
                          }),
               cv::Exception);
  EXPECT_EQ(finished.load(), 3);  // the others ran to their end before the rethrow
}

// Inputs of another kind are not read as the kind the finder works on (before, they were read and
// written past their bytes): the alphas stay as they were set.
TEST(TemplateSeamFinder, InputsOfAnotherKindLeaveTheAlphas) {
  cv::Mat sphere(64, 128, CV_32FC3);
  stitcher::TemplateBlenderImpl::fillSphereMap(sphere);
  const cv::Mat map(64, 128, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat frame(64, 128, CV_8UC3);
  cv::RNG(4).fill(frame, cv::RNG::UNIFORM, 0, 255);
  const struct {
    const char* what;
    std::vector<cv::Mat> alphas, maps, images;
  } cases[] = {
      {"alphas of two sizes",
       {cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5)), cv::Mat(8, 8, CV_32FC1, cv::Scalar(0.5))},
       {map, map},
       {frame, frame}},
      {"alphas of bytes",
       {cv::Mat(64, 128, CV_8UC1, cv::Scalar(1)), cv::Mat(64, 128, CV_8UC1, cv::Scalar(1))},
       {map, map},
       {frame, frame}},
      {"maps of bytes",
       {cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5)), cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5))},
       {cv::Mat(64, 128, CV_8UC2), cv::Mat(64, 128, CV_8UC2)},
       {frame, frame}},
      {"grey images",
       {cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5)), cv::Mat(64, 128, CV_32FC1, cv::Scalar(0.5))},
       {map, map},
       {cv::Mat(64, 128, CV_8UC1, cv::Scalar(9)), cv::Mat(64, 128, CV_8UC1, cv::Scalar(9))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeamFinder finder;
    finder.setSphereMap(sphere);
    std::vector<cv::Mat> alphas;
    for (const cv::Mat& a : c.alphas) alphas.push_back(a.clone());
    // Weights of 0.5 already add up to 1, so normalising them changes nothing and a difference
    // from these copies means an unwanted write.
    const std::vector<cv::Mat> before = {alphas[0].clone(), alphas[1].clone()};
    finder.setAlphas(alphas);
    finder.setFisheye2SphereMaps(c.maps);
    finder.find(c.images);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(cv::norm(alphas[k], before[k], cv::NORM_INF), 0) << k;
  }

  cv::Mat bytes(64, 128, CV_8UC1, cv::Scalar(3));
  seams::rotateImage(bytes, sphere);
  seams::rotateMap(bytes, sphere);
  cv::Mat floats(64, 128, CV_32FC1, cv::Scalar(3));
  seams::rotateMask(floats, sphere);
  EXPECT_EQ(cv::countNonZero(bytes != 3), 0);
  EXPECT_EQ(cv::countNonZero(floats != 3), 0);
  const cv::Vec2f at =
      seams::rotatedCoordinates(5, 5, cv::Mat(64, 128, CV_8UC1), cv::Matx33f::eye(), 128, 64);
  EXPECT_EQ(at, cv::Vec2f(0, 0));
  int runs = 0;
  // A negative count must run nothing rather than be taken as a large unsigned one.
  runWorkers(-1, [&](int) { ++runs; });
  EXPECT_EQ(runs, 0);
}

TEST(TemplateSeamFinder, ThreeLensesAreCutPairByPair) {
  SeamFinder finder;
  cv::Mat sphere(64, 128, CV_32FC3);
  stitcher::TemplateBlenderImpl::fillSphereMap(sphere);
  finder.setSphereMap(sphere);
  std::vector<cv::Mat> alphas, maps;
  // The three lenses cover the whole panorama with equal weight, so the pairs overlap everywhere;
  // their maps point at u = 0.25, 0.5 and 0.75.
  for (int k = 0; k < 3; ++k) {
    alphas.emplace_back(64, 128, CV_32FC1, cv::Scalar(1.0 / 3));
    maps.emplace_back(64, 128, CV_32FC2, cv::Scalar(0.25 + 0.25 * k, 0.5));
  }
  finder.setAlphas(alphas);
  finder.setFisheye2SphereMaps(maps);
  cv::Mat frame(64, 128, CV_8UC3);
  cv::RNG(3).fill(frame, cv::RNG::UNIFORM, 0, 255);
  finder.find({frame, frame, frame});
  for (int k = 0; k < 3; ++k) EXPECT_EQ(cv::countNonZero(alphas[k] > finder.frozenAlphas[k]), 0);
}

}  // namespace
}  // namespace tvq
