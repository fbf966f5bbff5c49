#include "stitch/template/seam_finder.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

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
  const int column = static_cast<int>(86.0 / 360 * kMap.width);
  const cv::Vec2f at = map0.at<cv::Vec2f>(kMap.height / 2, column);
  cv::Mat frame(256, 512, CV_8UC3, cv::Scalar::all(100));
  cv::circle(frame, cv::Point(static_cast<int>(at[0] * 512), static_cast<int>(at[1] * 256)), 5,
             cv::Scalar(0, 0, 255), -1);

  cv::Mat first;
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
        if (p[2] < 200 || p[0] > 50) continue;
        (alpha0.at<float>(r, c) > 0 ? inside : outside)++;
      }
    }
    EXPECT_GT(inside + outside, 10);
    EXPECT_TRUE(inside == 0 || outside == 0) << inside << " " << outside;
    for (int k = 0; k < 2; ++k) {
      const cv::Mat live = blender.getBlendAlpha()(blender.lensRects[k]);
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
