// The faster forms of the dynamic stitcher's steps against the plain forms they stand for: the
// integer blur and masks against OpenCV's passes, the stitcher's banded preparation and its
// one-pass map enlargement against its whole-image paths, the matcher's vector scores against
// a plain loop over the windows, and its transform split into rows and columns against OpenCV's
// 2-D plan.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "belts.h"
#include "stitch/dynamic/detail_masks.h"
#include "stitch/dynamic/dynamic_stitcher.h"
#include "stitch/dynamic/split_spectrum.h"
#include "stitch/dynamic/template_matcher.h"
#include "stitch/dynamic/template_scores_wide.h"
#include "support/digest.h"

namespace tvq {
namespace {

using testing_belts::BeltPair;
using testing_belts::ShiftedPair;
using testing_belts::Texture;

bool Identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && support::Digest(a) == support::Digest(b);
}

// Random 8-bit contents of five kinds: uniform noise, only 0 and 255 (the largest sums and
// derivatives either way), all 255, all 0, and noise of a few levels, whose differences and
// derivatives meet the masks' thresholds exactly.
cv::Mat Contents(cv::Size size, int kind, cv::RNG& rng) {
  cv::Mat image(size, CV_8UC1);
  switch (kind) {
    case 0:
      rng.fill(image, cv::RNG::UNIFORM, 0, 256);
      break;
    case 1:
      rng.fill(image, cv::RNG::UNIFORM, 0, 2);
      image *= 255;
      break;
    case 2:
      image.setTo(255);
      break;
    case 4:
      rng.fill(image, cv::RNG::UNIFORM, 120, 132);
      break;
    default:
      image.setTo(0);
      break;
  }
  return image;
}

// The same pixels behind a header whose rows are further apart than their width, as a caller's
// belt with padded rows is: not a region of a larger image, so OpenCV blurs it as a whole image.
cv::Mat Padded(const cv::Mat& image, std::vector<uchar>& storage) {
  const size_t step = static_cast<size_t>(image.cols) + 13;
  storage.assign(step * static_cast<size_t>(image.rows), 77);
  cv::Mat padded(image.size(), CV_8UC1, storage.data(), step);
  image.copyTo(padded);
  return padded;
}

// Every width up to past two vector lengths and every height that folds the borders, so that each
// vector loop meets each length of tail, on contiguous and padded rows.
TEST(SpeedForms, BlurAndMasksMatchOpenCvAtEveryWidth) {
  cv::RNG rng(1207);
  std::vector<uchar> storage;
  for (int rows = 1; rows <= 7; ++rows) {
    for (int cols = 1; cols <= 40; ++cols) {
      for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(testing::Message() << cols << " x " << rows << " kind " << kind);
        const cv::Mat image = Padded(Contents({cols, rows}, kind, rng), storage);
        cv::Mat expected;
        cv::GaussianBlur(image, expected, {5, 5}, 1.0);
        cv::Mat blurred(image.size(), CV_8UC1, cv::Scalar(7));
        for (int y = 0; y < rows; ++y) dynamic_stitcher::GaussianRow(image, y, blurred.ptr(y));
        ASSERT_TRUE(Identical(blurred, expected));

        // The masks of unrelated source and blurred rows, as the whole-image passes make them.
        const cv::Mat other = Contents({cols, rows}, kind == 4 ? 4 : rng.uniform(0, 2), rng);
        cv::Mat texture;
        cv::absdiff(image, other, texture);
        cv::threshold(texture, texture, 8, 255, cv::THRESH_BINARY);
        cv::Mat gx;
        cv::Mat gy;
        cv::Sobel(other, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(other, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::threshold(gx, gx, 10, 255, cv::THRESH_BINARY);
        cv::threshold(gy, gy, 10, 255, cv::THRESH_BINARY);
        const cv::Mat detail = gx | gy | texture;
        cv::Mat tex(image.size(), CV_8UC1, cv::Scalar(7));
        cv::Mat det(image.size(), CV_8UC1, cv::Scalar(7));
        for (int y = 0; y < rows; ++y) {
          dynamic_stitcher::DetailMaskRow(image.ptr(y), other.ptr(std::max(y - 1, 0)), other.ptr(y),
                                          other.ptr(std::min(y + 1, rows - 1)), tex.ptr(y),
                                          det.ptr(y), cols);
        }
        ASSERT_TRUE(Identical(tex, texture));
        ASSERT_TRUE(Identical(det, detail));
      }
    }
  }
}

void InitDefault(DynamicSticher& s) {
  s.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, 400.0f / 1080);
}

struct Frame {
  cv::Mat left;
  cv::Mat right;
  cv::Mat left_map;
  cv::Mat right_map;
  std::vector<float> texture;
};

// Two frames of the pair through one stitcher that measures row texture, the maps either images
// of their own or the two halves of one image, which takes the enlargement by cv::resize.
std::vector<Frame> StitchTwice(const BeltPair& pair, bool shared_maps) {
  DynamicSticher s;
  InitDefault(s);
  s.setMeasureTexture(1);
  std::vector<Frame> frames;
  for (int frame = 0; frame < 2; ++frame) {
    Frame f;
    f.left = pair.left.clone();
    f.right = pair.right.clone();
    cv::Mat both;
    if (shared_maps) {
      both = cv::Mat::zeros(2 * pair.left.rows, pair.left.cols, CV_32FC2);
      f.left_map = both.rowRange(0, pair.left.rows);
      f.right_map = both.rowRange(pair.left.rows, 2 * pair.left.rows);
    } else {
      f.left_map = cv::Mat::zeros(pair.left.size(), CV_32FC2);
      f.right_map = cv::Mat::zeros(pair.left.size(), CV_32FC2);
    }
    s.stitch(f.left, f.right, f.left_map, f.right_map, 0);
    s.getRowTexture(f.texture);
    frames.push_back(f);
  }
  return frames;
}

// A pair of uniform noise with flat, black and white patches, the right belt showing the left one
// moved by dx per row.
BeltPair NoisePair(const std::vector<int>& dx, int seed) {
  constexpr int kMargin = 20;
  cv::RNG rng(seed);
  cv::Mat scene = Contents({60 + 2 * kMargin, 1080}, 0, rng);
  scene.rowRange(500, 640).colRange(0, 70) = 0;
  scene.rowRange(100, 180).colRange(50, 100) = 255;
  scene.rowRange(800, 830) = 128;
  BeltPair pair{scene.colRange(kMargin, kMargin + 60).clone(), cv::Mat(1080, 60, CV_8UC1)};
  for (int y = 0; y < 1080; ++y) {
    scene.row(y).colRange(kMargin - dx[y], kMargin - dx[y] + 60).copyTo(pair.right.row(y));
  }
  return pair;
}

// The stitcher's banded blur, masks and block counts, and its one-pass maps, over a full search
// and a tracking frame: the belts that the caller gets back are cv::GaussianBlur's, the maps are
// those of cv::resize, and the maps and row texture are pinned to the values of the whole-image
// passes that the banded ones replaced.
TEST(SpeedForms, BandedPreparationKeepsItsValues) {
  std::vector<int> dx(1080);
  for (int y = 0; y < 1080; ++y) dx[y] = y < 300 ? -6 : y < 700 ? -3 : -8;
  const struct {
    const char* what;
    BeltPair pair;
    uint64_t digest;
  } cases[] = {{"shifted texture", ShiftedPair({60, 1080}, dx, 1, 71), 601817486953129837ull},
               {"shifted noise", NoisePair(dx, 5), 10564490476479055345ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Frame> fast = StitchTwice(c.pair, false);
    const std::vector<Frame> resized = StitchTwice(c.pair, true);
    cv::Mat left;
    cv::Mat right;
    cv::GaussianBlur(c.pair.left, left, {5, 5}, 1.0);
    cv::GaussianBlur(c.pair.right, right, {5, 5}, 1.0);
    uint64_t h = support::kDigestStart;
    for (size_t f = 0; f < fast.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      EXPECT_TRUE(Identical(fast[f].left, left));
      EXPECT_TRUE(Identical(fast[f].right, right));
      EXPECT_TRUE(Identical(fast[f].left_map, resized[f].left_map));
      EXPECT_TRUE(Identical(fast[f].right_map, resized[f].right_map));
      EXPECT_EQ(fast[f].texture, resized[f].texture);
      EXPECT_GT(cv::norm(fast[f].left_map, cv::NORM_INF), 0);
      h = support::Digest(fast[f].left_map, h);
      h = support::Digest(fast[f].texture.data(), fast[f].texture.size() * sizeof(float), h);
    }
    EXPECT_EQ(h, c.digest);
  }
}

// The enlarged maps against cv::resize and convertTo at sizes from just past one coarse cell to
// past the belt's, odd ones among them, so that every column and row meets each edge rule.
TEST(SpeedForms, EnlargedMapsMatchResize) {
  std::vector<int> dx(1080);
  for (int y = 0; y < 1080; ++y) dx[y] = y < 400 ? -7 : y < 800 ? -2 : -5;
  const BeltPair pair = ShiftedPair({60, 1080}, dx, 0, 49);
  const cv::Size sizes[] = {{10, 10},  {11, 11},   {19, 25},   {10, 1080}, {60, 19},
                            {33, 517}, {61, 1081}, {97, 2163}, {247, 1090}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size);
    std::vector<cv::Mat> results;
    for (const bool shared : {false, true}) {
      DynamicSticher s;
      InitDefault(s);
      cv::Mat both = cv::Mat::zeros(2 * size.height, size.width, CV_32FC2);
      cv::Mat left_map = shared ? both.rowRange(0, size.height) : cv::Mat::zeros(size, CV_32FC2);
      cv::Mat right_map =
          shared ? both.rowRange(size.height, 2 * size.height) : cv::Mat::zeros(size, CV_32FC2);
      cv::Mat left = pair.left.clone();
      cv::Mat right = pair.right.clone();
      s.stitch(left, right, left_map, right_map, 0);
      results.push_back(left_map);
      results.push_back(right_map);
    }
    EXPECT_TRUE(Identical(results[0], results[2]));
    EXPECT_TRUE(Identical(results[1], results[3]));
    EXPECT_GT(cv::norm(results[0], cv::NORM_INF), 0);
  }
}

// TM_CCOEFF_NORMED of a single-channel 8-bit image as a plain loop over the windows: the matcher's
// own plain correlation, then per position the window sums and the scalar double steps, in order.
cv::Mat ReferenceScores(const cv::Mat& image, const cv::Mat& templ) {
  myMatchTemplate matcher;
  cv::Mat corr;
  matcher.run(image, templ, corr, cv::TM_CCORR);
  uint64_t total = 0;
  uint64_t squares = 0;
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) {
      total += templ.at<uchar>(y, x);
      squares += static_cast<uint64_t>(templ.at<uchar>(y, x)) * templ.at<uchar>(y, x);
    }
  }
  const double inv_area = 1.0 / (static_cast<double>(templ.rows) * templ.cols);
  const double scale = 1.0 / static_cast<double>(templ.total());
  const double mean = static_cast<double>(total) * scale;
  const double sdv = std::sqrt(std::max(static_cast<double>(squares) * scale - mean * mean, 0.0));
  double norm = sdv * sdv + 0.0 * 0.0 + 0.0 * 0.0 + 0.0 * 0.0;
  if (norm < DBL_EPSILON) return cv::Mat(corr.size(), CV_32FC1, cv::Scalar(1));
  norm = std::sqrt(norm) / std::sqrt(inv_area);
  cv::Mat out(corr.size(), CV_32FC1);
  for (int i = 0; i < corr.rows; ++i) {
    for (int j = 0; j < corr.cols; ++j) {
      double s = 0;
      double q = 0;
      for (int y = 0; y < templ.rows; ++y) {
        for (int x = 0; x < templ.cols; ++x) {
          const double v = image.at<uchar>(i + y, j + x);
          s += v;
          q += v * v;
        }
      }
      double num = corr.at<float>(i, j);
      double m2 = 0;
      m2 += s * s;
      num -= s * mean;
      m2 *= inv_area;
      const double d = std::max(q - m2, 0.0);
      const double t = d <= std::min(0.5, 1.1920928955078125e-6 * q) ? 0 : std::sqrt(d) * norm;
      if (std::fabs(num) < t) {
        num /= t;
      } else if (std::fabs(num) < t * 1.125) {
        num = num > 0 ? 1 : -1;
      } else {
        num = 0;
      }
      out.at<float>(i, j) = static_cast<float>(num);
    }
  }
  return out;
}

// The normalised scores of both vector forms against the plain loop, to the bit, for one template
// and for several over one search image: result rows of every length up to past two of the wide
// form's steps, noise with flat and black patches, constant images and flat templates.
TEST(SpeedForms, NormalisedScoresMatchAPlainLoop) {
  cv::RNG rng(31);
  const bool had_wide = internal::WideScoresEnabled();
  for (int kind = 0; kind < 4; ++kind) {
    for (int width = 5; width <= 17; ++width) {
      const cv::Size templ_size(5, 4);
      cv::Mat image = Contents({width + templ_size.width - 1, 13}, kind, rng);
      if (kind == 0) {
        image(cv::Rect(0, 0, std::min(width, 7), 6)) = 90;
        image.row(9) = 0;
      }
      const std::vector<cv::Rect> rects{{0, 0, 5, 4}, {1, 2, 5, 4}, {width - 1, 7, 5, 4}};
      for (const bool wide : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << kind << " width " << width << (wide ? " wide" : " baseline"));
        internal::EnableWideScores(wide);
        myMatchTemplate matcher;
        std::vector<cv::Mat> results(rects.size());
        matcher.run(image, image, results, rects, cv::TM_CCOEFF_NORMED);
        for (size_t i = 0; i < rects.size(); ++i) {
          const cv::Mat templ = image(rects[i]).clone();
          const cv::Mat expected = ReferenceScores(image, templ);
          cv::Mat single;
          myMatchTemplate one;
          one.run(image, templ, single, cv::TM_CCOEFF_NORMED);
          EXPECT_TRUE(Identical(single, expected)) << i;
          EXPECT_TRUE(Identical(results[i], expected)) << i;
        }
      }
    }
  }
  internal::EnableWideScores(had_wide);
}

// The transform split into its row and column passes gives the 2-D plan's values to the bit, for
// the templates and the search strips of block searches over belts of several shapes: their
// widths even and odd, their transform heights even and odd, every content kind, with rows
// transformed both in whole chunks and one by one.
TEST(SpeedForms, SplitTransformIsThe2DPlansToTheBit) {
  const struct {
    int belt_width, belt_height, block_rows, blocks_per_row;
  } belts[] = {{60, 1080, 60, 7}, {30, 540, 60, 7}, {64, 720, 40, 8},
               {90, 1080, 30, 6}, {45, 400, 20, 5}, {61, 500, 24, 6}};
  cv::RNG rng(3);
  internal::RowSpectra rows_pass;
  internal::ColumnSpectra columns_pass;
  for (const auto& b : belts) {
    const cv::Size block(b.belt_width / b.blocks_per_row, 2 * b.belt_height / (b.block_rows + 1));
    const cv::Size search(b.belt_width, static_cast<int>(block.height * 1.5));
    const cv::Size dft = myMatchTemplate::transformSize(search, block);
    columns_pass.prepare(dft);
    rows_pass.prepare(dft.width);
    // A template fills its block's columns and rows; a strip the whole search window.
    for (const cv::Size filled : {block, search}) {
      SCOPED_TRACE(testing::Message()
                   << b.belt_width << "x" << b.belt_height << " belt, " << filled << " in " << dft);
      const auto plan =
          cv::hal::DFT2D::create(dft.width, dft.height, CV_32F, 1, 1, 0, filled.height);
      for (int kind = 0; kind < 5; ++kind) {
        cv::Mat plane = cv::Mat::zeros(dft, CV_32FC1);
        Contents(filled, kind, rng).convertTo(plane(cv::Rect({0, 0}, filled)), CV_32F);
        cv::Mat expected(dft, CV_32FC1);
        plan->apply(plane.data, plane.step, expected.data, expected.step);
        cv::Mat rows(filled.height, dft.width, CV_32FC1);
        rows_pass.apply(plane.rowRange(0, filled.height), rows);
        cv::Mat split(dft, CV_32FC1, cv::Scalar(-1));
        columns_pass.apply(rows, split);
        ASSERT_TRUE(Identical(split, expected)) << "kind " << kind;
      }
    }
  }
}

// One matcher kept over many runs, as each task of the block search keeps its own, with a new
// search image and new templates each time: every template's scores are those of a run of that
// template alone, so no template is matched with spectra left from an earlier run or before
// its own or the search image's exist.
TEST(SpeedForms, AKeptMatcherMatchesEachRunsOwnSpectra) {
  cv::RNG rng(77);
  myMatchTemplate kept;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const cv::Mat image = Texture({60, 52}, 100 + round);
    std::vector<cv::Rect> rects;
    for (int i = 0; i < 7; ++i) rects.emplace_back(rng.uniform(0, 52), rng.uniform(0, 17), 8, 35);
    std::vector<cv::Mat> results(rects.size());
    kept.setNeedPrepare(round % 10 == 0);
    kept.run(image, image, results, rects, cv::TM_CCOEFF_NORMED);
    for (size_t i = 0; i < rects.size(); ++i) {
      myMatchTemplate one;
      cv::Mat single;
      one.run(image, image(rects[i]).clone(), single, cv::TM_CCOEFF_NORMED);
      ASSERT_TRUE(Identical(results[i], single)) << i;
    }
  }
}

}  // namespace
}  // namespace tvq
