#include "stitch/seamless/template_search.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace tvq::stitcher {
namespace {

constexpr int kWidth = 180, kHeight = 1600;

cv::Mat Texture(unsigned seed) {
  cv::Mat noise(kHeight / 4, kWidth / 4, CV_8UC1);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
  return image;
}

// The second image holds the first's content moved right and down by (dx, dy), wrapping rows.
cv::Mat Shifted(const cv::Mat& image, int dx, int dy) {
  cv::Mat moved;
  cv::Mat translation = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::warpAffine(image, moved, translation, image.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
  cv::Mat wrapped(image.size(), image.type());
  for (int r = 0; r < image.rows; ++r)
    moved.row((r - dy + image.rows) % image.rows).copyTo(wrapped.row(r));
  return wrapped;
}

TEST(TemplateSearch, FindsAKnownShiftInEveryRow) {
  const cv::Mat first = Texture(11);
  for (const auto& [dx, dy] : {std::pair{3, 2}, {-4, 0}, {0, -3}}) {
    SCOPED_TRACE(testing::Message() << "shift " << dx << ", " << dy);
    cv::Mat a = first.clone();
    cv::Mat b = Shifted(first, dx, dy);
    cv::Mat first_map(kHeight, kWidth, CV_32FC2, cv::Scalar(9, 9));
    cv::Mat second_map(kHeight, kWidth, CV_32FC2, cv::Scalar(9, 9));
    searchSeamOffsetsByTemplate(a, b, first_map, second_map, false);
    for (int r = 0; r < kHeight; r += 7) {
      const cv::Vec2f d = first_map.at<cv::Vec2f>(r, r % kWidth);
      ASSERT_NEAR(d[0], dx, 1.0) << "row " << r;
      ASSERT_NEAR(d[1], dy, 1.0) << "row " << r;
      ASSERT_EQ(second_map.at<cv::Vec2f>(r, 5), cv::Vec2f(0, 0));
    }
    EXPECT_GT(cv::countNonZero(a == 255), 0);  // the markers
  }
}

TEST(TemplateSearch, DelayedMapsAreThoseOfTwoCallsEarlier) {
  const cv::Mat first = Texture(12);
  const int shifts[] = {1, 3, -2, 4};
  std::vector<float> returned;
  for (const int dx : shifts) {
    cv::Mat a = first.clone();
    cv::Mat b = Shifted(first, dx, 0);
    cv::Mat first_map(kHeight, kWidth, CV_32FC2), second_map(kHeight, kWidth, CV_32FC2);
    searchSeamOffsetsByTemplate(a, b, first_map, second_map, true);
    returned.push_back(first_map.at<cv::Vec2f>(800, 0)[0]);
  }
  ASSERT_EQ(returned.size(), 4u);
  EXPECT_NEAR(returned[0], 1, 1.0);
  EXPECT_NEAR(returned[1], 1, 1.0);
  EXPECT_NEAR(returned[2], 1, 1.0);
  EXPECT_NEAR(returned[3], 3, 1.0);
}

TEST(TemplateSearch, MergedScoresAverageOnlyTheMapsThatCover) {
  std::vector<cv::Mat> scores;
  for (int n = 0; n < 9; ++n) scores.emplace_back(4, 10, CV_32F, cv::Scalar(n == 4 ? 1.0 : 0.0));
  // One step apart: the corner position (0, 1) is covered by the centre, the right and lower
  // neighbours and the lower-right corner, all but the centre with 0.
  const cv::Mat merged = combinePatchScores(scores, 1, 1);
  ASSERT_EQ(merged.size(), cv::Size(8, 4));
  EXPECT_NEAR(merged.at<float>(0, 0), 1.0 / (1 + 0.9 * 3 + 0.8 * 2), 1e-6);
  EXPECT_NEAR(merged.at<float>(1, 3), 1.0 / (1 + 0.9 * 4 + 0.8 * 4), 1e-6);
}

// Nine CV_32FC1 maps or nothing: before, fewer were read past the list's end.
TEST(TemplateSearch, FewerOrOtherScoreMapsMergeToNothing) {
  const cv::Mat map(4, 10, CV_32F, cv::Scalar(1));
  std::vector<cv::Mat> others(9, map);
  others[7] = cv::Mat(4, 10, CV_8U, cv::Scalar(1));
  for (const auto& scores :
       {std::vector<cv::Mat>{}, std::vector<cv::Mat>{map}, std::vector<cv::Mat>(8, map), others}) {
    SCOPED_TRACE(scores.size());
    EXPECT_TRUE(combinePatchScores(scores, 1, 1).empty());
  }
  EXPECT_EQ(combinePatchScores(std::vector<cv::Mat>(9, map), 1, 1).size(), cv::Size(8, 4));
  EXPECT_TRUE(combinePatchScores(std::vector<cv::Mat>(9, map), -1, 1).empty());
  EXPECT_EQ(combinePatchScores(std::vector<cv::Mat>(9, map), 1, -1).size(), cv::Size(8, 4));
}

// Every strip's map is read at the first one's positions as floats: maps of another type or size
// give no path, in all three forms, rather than a read past a map.
TEST(TemplateSearch, ScoreMapsThatDoNotFitGiveNoPath) {
  const cv::Mat map(5, 30, CV_32F, cv::Scalar(0.5));
  const struct {
    const char* what;
    int strip;
    cv::Mat replacement;
  } cases[] = {{"an 8-bit map", 7, cv::Mat(5, 30, CV_8U, cv::Scalar(1))},
               {"a smaller map", 39, cv::Mat(2, 3, CV_32F, cv::Scalar(0.5))},
               {"a larger first map", 0, cv::Mat(50, 300, CV_32F, cv::Scalar(0.5))},
               {"an empty map", 20, cv::Mat()}};
  using Finder = void (*)(const std::vector<cv::Mat>&, std::vector<cv::Point>&);
  for (const Finder find :
       {Finder{findOffsetPath}, Finder{findOffsetPathWide}, Finder{findOffsetPathStrict}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<cv::Mat> scores(40, map);
      scores[static_cast<size_t>(c.strip)] = c.replacement;
      std::vector<cv::Point> path(3);
      find(scores, path);
      EXPECT_TRUE(path.empty());
    }
    std::vector<cv::Point> path;
    find(std::vector<cv::Mat>(40, map), path);
    EXPECT_EQ(path.size(), 41u);
  }
}

// The search reads both images as one patch type and writes both maps row by row: inputs that do
// not fit leave images and maps as they were.
TEST(TemplateSearch, InputsThatDoNotFitChangeNothing) {
  const cv::Mat first = Texture(11);
  const cv::Mat map(kHeight, kWidth, CV_32FC2, cv::Scalar(9, 9));
  cv::Mat colour;
  cv::cvtColor(first, colour, cv::COLOR_GRAY2BGR);
  const struct {
    const char* what;
    cv::Mat second, first_map, second_map;
  } cases[] = {
      {"a second image of three channels", colour, map, map},
      {"a second image of 16 bits", cv::Mat(kHeight, kWidth, CV_16UC1, cv::Scalar(1)), map, map},
      {"a first map of another size", first, cv::Mat(3, 3, CV_32FC2, cv::Scalar(9, 9)), map},
      {"an empty second map", first, map, cv::Mat()},
      {"a first map of one channel", first, cv::Mat(kHeight, kWidth, CV_32FC1, cv::Scalar(9)), map},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat a = first.clone(), b = c.second.clone();
    cv::Mat first_map = c.first_map.clone(), second_map = c.second_map.clone();
    EXPECT_NO_THROW(searchSeamOffsetsByTemplate(a, b, first_map, second_map, false));
    EXPECT_EQ(cv::norm(a, first, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(b, c.second, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(first_map, c.first_map, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(second_map, c.second_map, cv::NORM_INF), 0);
  }
}

TEST(TemplateSearch, ShiftsOnlyFloatImages) {
  cv::Mat in(3, 4, CV_32F);
  for (int i = 0; i < 12; ++i) in.at<float>(i / 4, i % 4) = static_cast<float>(i);
  cv::Mat out;
  shiftRowsClamped(out, in, 1, -1);
  EXPECT_EQ(out.at<float>(0, 0), 1);  // row clamped to 0, column 1
  EXPECT_EQ(out.at<float>(2, 3), 7);  // row 1, column clamped to 3
  const cv::Mat kept(2, 2, CV_8U, cv::Scalar(9));
  out = kept.clone();
  shiftRowsClamped(out, cv::Mat(50, 50, CV_8U, cv::Scalar(1)), 1, 1);
  EXPECT_EQ(cv::norm(out, kept, cv::NORM_INF), 0);
}

TEST(TemplateSearch, ReliableStripsFixThePathAndWeakOnesFollow) {
  std::vector<cv::Mat> scores(40);
  for (int s = 0; s < 40; ++s) {
    scores[static_cast<size_t>(s)] = cv::Mat(5, 30, CV_32F, cv::Scalar(0.1));
    scores[static_cast<size_t>(s)].at<float>(2, 12) = 0.9f;  // reliable at column 12
  }
  scores[20] = cv::Mat(5, 30, CV_32F, cv::Scalar(0.2));  // a weak strip in between
  std::vector<cv::Point> path;
  findOffsetPath(scores, path);
  ASSERT_EQ(path.size(), 41u);
  for (int s = 0; s < 40; ++s) EXPECT_EQ(path[static_cast<size_t>(s)], cv::Point(12, 2)) << s;
}

}  // namespace
}  // namespace tvq::stitcher
