/*
 * Checks the template matcher's single-template and rectangle-list forms against three references:
 * scores computed directly from their definitions, OpenCV's own matcher and spectrum product, and
 * one recorded digest. Inputs come from seeded generators, so a given size, range and seed yields
 * the same pixels on each call. Most tests cut the template out of the search image, which puts
 * the expected peak at the rectangle's corner. The rectangle form needs a result vector already as
 * long as the rectangle list, and setNeedPrepare(true) is normally called before its first run on
 * new sizes. EnableWideScores is a switch outside the matcher, so the tests that turn it off turn
 * it on again before they end.
 */
#include "stitch/dynamic/template_matcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "stitch/dynamic/template_scores_wide.h"
#include "support/digest.h"

namespace tvq {
namespace {

using testing::HasSubstr;

// The generator is built afresh from the seed, so equal arguments give equal images. For integer
// types the upper bound is exclusive: 0 and 256 cover all byte values, while 215 and 256 give 215
// to 255.
cv::Mat Noise(cv::Size size, int type, double low, double high, int seed = 3) {
  cv::Mat image(size, type);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, low, high);
  return image;
}

// Band-limited noise: a texture whose correlation peak is a few pixels wide.
cv::Mat Texture(cv::Size size, int seed = 5) {
  cv::Mat noise = Noise(size, CV_32FC1, 0, 255, seed);
  cv::GaussianBlur(noise, noise, {0, 0}, 1.2);
  cv::Mat out;
  // Stretching to 20..235 restores the contrast that the blur took away and keeps the bytes clear
  // of 0 and 255, so the conversion below does not saturate.
  cv::normalize(noise, noise, 20, 235, cv::NORM_MINMAX);
  noise.convertTo(out, CV_8U);
  return out;
}

// The scores by their definitions, in double precision.
cv::Mat BruteForce(const cv::Mat& img, const cv::Mat& templ, int method) {
  cv::Mat image;
  cv::Mat t;
  img.convertTo(image, CV_64F);
  templ.convertTo(t, CV_64F);
  const cv::Scalar t_mean = cv::mean(t);
  cv::Mat t0 = t - t_mean;
  // One score for each placement of the template fully inside the image: a 60 x 52 image and an 8
  // x 35 template give 60 - 8 + 1 = 53 columns and 52 - 35 + 1 = 18 rows.
  cv::Mat out(img.rows - templ.rows + 1, img.cols - templ.cols + 1, CV_64F);
  for (int i = 0; i < out.rows; ++i) {
    for (int j = 0; j < out.cols; ++j) {
      const cv::Mat w = image(cv::Rect(j, i, templ.cols, templ.rows));
      double value = 0;
      switch (method) {
        case cv::TM_SQDIFF:
        case cv::TM_SQDIFF_NORMED: {
          const double d = cv::norm(w, t, cv::NORM_L2SQR);
          // There is no guard for a zero denominator here or in the other normalised cases, so
          // callers must pass images whose windows have energy and, for the coefficient, some
          // variation.
          value = method == cv::TM_SQDIFF ? d : d / std::sqrt(w.dot(w) * t.dot(t));
          break;
        }
        case cv::TM_CCORR:
          value = w.dot(t);
          break;
        case cv::TM_CCORR_NORMED:
          value = w.dot(t) / std::sqrt(w.dot(w) * t.dot(t));
          break;
        // Reached by TM_CCOEFF and TM_CCOEFF_NORMED. The mean is taken anew for each window, while
        // the template's was removed once before the loops.
        default: {
          const cv::Mat w0 = w - cv::mean(w);
          value = method == cv::TM_CCOEFF ? w0.dot(t0)
                                          : w0.dot(t0) / std::sqrt(w0.dot(w0) * t0.dot(t0));
        }
      }
      out.at<double>(i, j) = value;
    }
  }
  return out;
}

// The largest difference, relative to the largest reference value for unnormalised methods.
double Deviation(const cv::Mat& result, const cv::Mat& reference, int method) {
  cv::Mat r;
  result.convertTo(r, CV_64F);
  // OpenCV numbers the methods 0 to 5 with each normalised one directly after its plain form, so
  // the odd numbers are the normalised ones. Their scores are of order one and need no scaling.
  const bool normed = method % 2 == 1;
  const double scale = normed ? 1 : cv::norm(reference, cv::NORM_INF);
  return cv::norm(r, reference, cv::NORM_INF) / scale;
}

cv::Point Peak(const cv::Mat& scores, int method) {
  cv::Point low;
  cv::Point high;
  cv::minMaxLoc(scores, nullptr, nullptr, &low, &high);
  // The squared-difference methods, 0 and 1, are best at their minimum; the correlation and
  // coefficient methods are best at their maximum.
  return method <= cv::TM_SQDIFF_NORMED ? low : high;
}

// Returns an empty string when the call throws nothing, and leaves the code untouched in that
// case, so callers must set it beforehand. Exceptions other than cv::Exception pass through and
// fail the test.
std::string ErrorText(const std::function<void()>& call, int* code = nullptr) {
  try {
    call();
  } catch (const cv::Exception& e) {
    if (code) *code = e.code;
    return e.err + " in " + e.func;
  }
  return "";
}

// Both forms against the definitions, on one tile and on several.
TEST(TemplateMatcher, BothFormsScoreEveryMethodByItsDefinition) {
  const struct {
    cv::Size image;
    cv::Rect templ;
  } cases[] = {
      {{60, 52}, {8, 9, 8, 35}},       // one block of the stitcher's belt
      {{300, 700}, {40, 333, 9, 35}},  // several tiles each way
  };
  for (const auto& c : cases) {
    const cv::Mat image = Texture(c.image);
    // The clone gives the single form a template with its own continuous storage; the rectangle
    // form below reads the same pixels as a window of the image.
    const cv::Mat templ = image(c.templ).clone();
    for (int method = cv::TM_SQDIFF; method <= cv::TM_CCOEFF_NORMED; ++method) {
      SCOPED_TRACE(testing::Message() << c.image << " method " << method);
      const cv::Mat reference = BruteForce(image, templ, method);
      myMatchTemplate matcher;
      cv::Mat single;
      matcher.run(image, templ, single, method);
      ASSERT_EQ(single.type(), CV_32FC1);
      ASSERT_EQ(single.size(), reference.size());
      EXPECT_LT(Deviation(single, reference, method), 1e-3);
      EXPECT_EQ(Peak(single, method), Peak(reference, method));

      // The vector is sized before the call because run requires as many results as rectangles;
      // the plane inside may still be empty.
      std::vector<cv::Mat> results(1);
      matcher.setNeedPrepare(true);
      matcher.run(image, image, results, {c.templ}, method);
      EXPECT_LT(Deviation(results[0], reference, method), 1e-3);
      EXPECT_EQ(Peak(results[0], method), Peak(reference, method));
      // A window identical to the template scores a perfect 0 or 1 only when normalised. Plain
      // correlation can be larger over a brighter window, so its peak need not lie where the
      // template was cut.
      if (method % 2 == 1) {
        EXPECT_EQ(Peak(results[0], method), c.templ.tl());
      }
    }
  }
}

TEST(TemplateMatcher, MultiRectangleRunMatchesSingleRuns) {
  const cv::Mat strip = Texture({60, 52}, 8);
  const cv::Mat left = Texture({60, 100}, 9);
  std::vector<cv::Rect> rects;
  // Gives x = 0, 8, ..., 48: seven adjoining blocks, the last ending at column 56 of 60.
  for (int x = 0; x <= 52; x += 8) rects.push_back({x, 30, 8, 35});
  myMatchTemplate matcher;
  std::vector<cv::Mat> results(rects.size());
  for (int round = 0; round < 2; ++round) {
    // The second round runs without the flag, after the single runs have used the same matcher, so
    // it also shows that those runs do not disturb what the first round prepared.
    matcher.setNeedPrepare(round == 0);
    matcher.run(strip, left, results, rects, cv::TM_CCOEFF_NORMED);
    for (size_t i = 0; i < rects.size(); ++i) {
      cv::Mat single;
      matcher.run(strip, left(rects[i]), single, cv::TM_CCOEFF_NORMED);
      EXPECT_LT(cv::norm(single, results[i], cv::NORM_INF), 1e-5) << i;
    }
  }
}

// The scores of both forms, every method, on one tile and on several, recorded to the bit: a
// faster normalisation or correlation must give the same floats.
TEST(TemplateMatcher, ScoresKeepTheirValuesToTheBit) {
  const cv::Mat strip = Texture({60, 52}, 10);
  const cv::Mat left = Texture({60, 100}, 11);
  const cv::Mat wide = Texture({300, 700}, 12);
  std::vector<cv::Rect> rects;
  for (int x = 0; x <= 52; x += 8) rects.push_back({x, 30, 8, 35});
  // The digest is passed on from plane to plane: seven block results and one single result for
  // each of six methods, 48 planes in all. Changing the order, the rectangles or the seeds changes
  // the recorded number as well.
  uint64_t h = support::kDigestStart;
  myMatchTemplate matcher;
  for (int method = cv::TM_SQDIFF; method <= cv::TM_CCOEFF_NORMED; ++method) {
    std::vector<cv::Mat> results(rects.size());
    matcher.setNeedPrepare(true);
    matcher.run(strip, left, results, rects, method);
    for (const cv::Mat& r : results) h = support::Digest(r, h);
    cv::Mat single;
    matcher.run(wide, wide(cv::Rect(40, 333, 9, 35)), single, method);
    h = support::Digest(single, h);
  }
  // Compared exactly, with no tolerance: a change in the last bit of one score is enough to fail.
  EXPECT_EQ(h, 2907907299355472719ull);
}

// The four-position AVX2 scores against the two-position baseline form, to the bit: textured and
// noisy search images with flat and black stripes, so that windows reach every branch (a flat
// window, a score at or near one), and rows whose lengths leave tails for both forms.
TEST(TemplateMatcher, WideScoresMatchTheBaselineForm) {
  cv::Mat striped = Noise({71, 64}, CV_8UC1, 0, 256, 13);
  // Columns 20 to 39 become flat, then rows 40 to 51 become black across the full width, the
  // crossing included. The template at (25, 10), 9 x 9, lies wholly in the flat stripe, while the
  // one at (3, 3) holds only noise.
  striped.colRange(20, 40) = 90;
  striped.rowRange(40, 52) = 0;
  const struct {
    const char* what;
    cv::Mat image;
    cv::Rect templ;
  } cases[] = {
      {"texture", Texture({60, 52}, 14), {8, 9, 8, 35}},
      {"striped noise", striped, {25, 10, 9, 9}},
      {"template from the noise", striped, {3, 3, 7, 5}},
      {"narrow", Texture({13, 40}, 15), {2, 4, 5, 9}},
  };
  // The cases give rows of 53, 63, 65 and 9 scores. All are odd, so neither two nor four scores at
  // a time fill a row evenly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat templ = c.image(c.templ).clone();
    std::vector<cv::Mat> results;
    for (const bool wide : {false, true}) {
      // Set before the matcher is built, so that all three results of this pass come from the same
      // form.
      internal::EnableWideScores(wide);
      myMatchTemplate matcher;
      cv::Mat single;
      matcher.run(c.image, templ, single, cv::TM_CCOEFF_NORMED);
      std::vector<cv::Mat> multi(2);
      matcher.setNeedPrepare(true);
      // The second rectangle is the first moved one pixel right, which exercises a list with two
      // different templates of one size.
      matcher.run(c.image, c.image, multi, {c.templ, c.templ + cv::Point(1, 0)},
                  cv::TM_CCOEFF_NORMED);
      results.push_back(single);
      results.push_back(multi[0]);
      results.push_back(multi[1]);
    }
    internal::EnableWideScores(true);
    // Results 0 to 2 come from the baseline pass and 3 to 5 from the wide pass in the same order,
    // so i and i + 3 are the same computation.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(support::Digest(results[i]), support::Digest(results[i + 3])) << i;
    }
  }
}

// The product of packed spectra against cv::mulSpectrums, to the bit, in both forms: even and odd
// widths and heights (the packed columns and the last row differ), the block search's size, rows
// whose numbers leave tails for the four-number form, spectra of real transforms and of noise over
// a wide range, spectra that are row ranges of a taller plane, as the search's are, and planes of
// NaNs, infinities, zeros of both signs, subnormals and numbers whose products overflow. The
// product goes into a plane of its size, a window of a wider plane, the first spectrum itself and
// an empty plane; single rows and columns and complex planes are left to cv::mulSpectrums.
TEST(TemplateMatcher, SpectrumProductsMatchOpenCv) {
  // The places where two float planes differ in their bits, but for NaNs, whose sign and payload
  // follow the order in which the compiler takes the operands of each product.
  const auto differences = [](const cv::Mat& x, const cv::Mat& y) {
    // A mismatch in size or type gives -1, which fails the comparison with 0 and also keeps the
    // loops from reading past the smaller plane.
    if (x.size() != y.size() || x.type() != y.type()) return -1;
    int count = 0;
    for (int r = 0; r < x.rows; ++r) {
      const auto* px = x.ptr<float>(r);
      const auto* py = y.ptr<float>(r);
      for (int k = 0; k < x.cols * x.channels(); ++k) {
        // Comparing bytes tells 0.0 from -0.0, which == would not. Two NaNs count as equal
        // whatever their bits, but a NaN against a number is a difference.
        count += std::memcmp(&px[k], &py[k], sizeof(float)) != 0 &&
                 !(std::isnan(px[k]) && std::isnan(py[k]));
      }
    }
    return count;
  };
  // Products of these reach the limits of float: 3e38 times 1.5 overflows to infinity, 1e-30 times
  // itself underflows to zero, and infinity times zero gives NaN. -3e-39 is already below the
  // smallest normal float.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -3e-39f,
                            1e-30f,
                            3e38f,
                            -2e38f,
                            1.5f,
                            -7.25f};
  const auto special_plane = [&](cv::Size size, int seed) {
    cv::RNG rng(seed);
    cv::Mat plane(size, CV_32FC1);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        plane.at<float>(y, x) = specials[rng.uniform(0, static_cast<int>(std::size(specials)))];
      }
    }
    return plane;
  };
  // Width comes first. In OpenCV's packed layout a 61-wide row has column 0 alone and then the
  // pairs 1-2 to 59-60, whereas a 60-wide row ends with column 59 alone as well. Height parity
  // changes those lone columns in the same way.
  const cv::Size sizes[] = {{60, 54}, {61, 54}, {60, 53}, {61, 53}, {2, 2}, {3, 2}, {2, 3},
                            {9, 5},   {10, 4},  {17, 7},  {64, 64}, {1, 6}, {7, 1}, {1, 1}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    cv::Mat a;
    cv::Mat b;
    // A forward transform of a real plane yields a packed real plane of the same size, the layout
    // that both products take. The texture below has to become float first, as cv::dft does not
    // accept bytes.
    cv::dft(Noise(size, CV_32FC1, 0, 255, size.width), a);
    Texture(size, size.height + 1).convertTo(b, CV_32F);
    cv::dft(b, b);
    const cv::Mat tall = Noise({size.width, 3 * size.height}, CV_32FC1, -1e6, 1e6, 9);
    // The five extra columns let the pair below take windows starting at columns 1 and 3. Their
    // rows are not contiguous and start at different offsets, so a product that ignored the row
    // step would read wrong numbers.
    const cv::Mat wide_plane = Noise({size.width + 5, size.height}, CV_32FC1, -1e3, 1e3, 4);
    const struct {
      cv::Mat a;
      cv::Mat b;
    } pairs[] = {{a, b},
                 {tall.rowRange(size.height, 2 * size.height), a},
                 {tall.rowRange(0, size.height), tall.rowRange(2 * size.height, 3 * size.height)},
                 {wide_plane.colRange(1, size.width + 1), wide_plane.colRange(3, size.width + 3)},
                 {special_plane(size, 1), special_plane(size, 2)},
                 {special_plane(size, 3), a}};
    for (const auto& pair : pairs) {
      cv::Mat expected;
      // The last argument conjugates the second spectrum, which turns the product into a
      // correlation instead of a convolution.
      cv::mulSpectrums(pair.a, pair.b, expected, 0, true);
      for (const bool wide : {false, true}) {
        internal::EnableWideScores(wide);
        // Filled with 7 so that a number the product fails to write shows up as a difference.
        cv::Mat product(size, CV_32FC1, cv::Scalar(7));
        internal::MulConjSpectra(pair.a, pair.b, product);
        EXPECT_EQ(differences(product, expected), 0) << wide;
        // The window has a margin of one row above and below, one column on the left and two on
        // the right. Two opposite corners must still hold 7 afterwards, which catches writes
        // beyond the window there.
        cv::Mat parent(size.height + 2, size.width + 3, CV_32FC1, cv::Scalar(7));
        cv::Mat window = parent(cv::Rect({1, 1}, size));
        internal::MulConjSpectra(pair.a, pair.b, window);
        EXPECT_EQ(differences(window, expected), 0) << wide;
        EXPECT_EQ(parent.at<float>(0, 0), 7);
        EXPECT_EQ(parent.at<float>(size.height + 1, size.width + 2), 7);
        // Cloned because the product overwrites its first input, and pair.a is needed unchanged
        // for the other form. Writing into a shared plane could also alter other pairs.
        cv::Mat in_place = pair.a.clone();
        internal::MulConjSpectra(in_place, pair.b, in_place);
        EXPECT_EQ(differences(in_place, expected), 0) << wide;
        // The call has to allocate this plane itself; if it stayed empty, the size check would
        // report -1.
        cv::Mat empty;
        internal::MulConjSpectra(pair.a, pair.b, empty);
        EXPECT_EQ(differences(empty, expected), 0) << wide;
      }
      internal::EnableWideScores(true);
    }
  }
  // Two-channel planes hold full complex spectra with no packed columns, so they check the path
  // outside the packed form.
  const cv::Mat a = Noise({9, 6}, CV_32FC2, -10, 10, 5);
  const cv::Mat b = Noise({9, 6}, CV_32FC2, -10, 10, 6);
  cv::Mat expected;
  cv::mulSpectrums(a, b, expected, 0, true);
  cv::Mat product(a.size(), CV_32FC2, cv::Scalar(7, 7));
  internal::MulConjSpectra(a, b, product);
  EXPECT_EQ(differences(product, expected), 0);
}

// Colour images of 8-bit and plain correlation of floats against OpenCV's own matcher.
TEST(TemplateMatcher, AgreesWithOpenCvOnColourAndFloatInput) {
  const cv::Mat colour = Noise({90, 70}, CV_8UC3, 0, 256);
  const cv::Mat part = colour(cv::Rect(10, 20, 12, 9)).clone();
  myMatchTemplate matcher;
  for (int method = cv::TM_SQDIFF; method <= cv::TM_CCOEFF_NORMED; ++method) {
    cv::Mat ours;
    cv::Mat theirs;
    matcher.run(colour, part, ours, method);
    cv::matchTemplate(colour, part, theirs, method);
    // Plain scores grow with the template's area and brightness, so their error is taken relative
    // to OpenCV's largest score; normalised scores are compared as they stand.
    const double scale = method % 2 == 1 ? 1 : cv::norm(theirs, cv::NORM_INF);
    EXPECT_LT(cv::norm(ours, theirs, cv::NORM_INF) / scale, 1e-4) << method;
  }
  const cv::Mat floats = Noise({80, 60}, CV_32FC1, -1, 1);
  cv::Mat ours;
  cv::Mat theirs;
  // The template is passed as a window of the float plane, without a clone, so its rows are not
  // contiguous.
  matcher.run(floats, floats(cv::Rect(5, 5, 10, 10)), ours, cv::TM_CCORR);
  cv::matchTemplate(floats, floats(cv::Rect(5, 5, 10, 10)), theirs, cv::TM_CCORR);
  EXPECT_LT(cv::norm(ours, theirs, cv::NORM_INF), 1e-4);
  // Starts at 0 so that a run that throws nothing fails the check. Squared difference on floats is
  // refused with the unsupported-format code, not with the assertion code used for bad arguments.
  int code = 0;
  ErrorText([&] { matcher.run(floats, floats(cv::Rect(5, 5, 10, 10)), ours, cv::TM_SQDIFF); },
            &code);
  EXPECT_EQ(code, cv::Error::StsUnsupportedFormat);
}

// 180 x 3240 bright pixels: the squared sums of the whole strip pass 2^32, and the scores are
// still those of OpenCV's matcher, whose integral images are 64-bit. (Against the definition,
// float spectra of bright, low-contrast blocks are good to about 2e-3 in either.)
TEST(TemplateMatcher, BrightStripScoresAsWithWideSums) {
  // With at least 215 in each of the 583200 pixels, the squares sum to about 2.7e10 or more, over
  // six times 2^32.
  cv::Mat strip = Noise({180, 3240}, CV_8UC1, 215, 256, 4);
  cv::GaussianBlur(strip, strip, {5, 5}, 1.0);
  const cv::Rect block(40, 3000, 24, 105);
  const cv::Mat search = strip(cv::Rect(0, 2940, 180, 300));
  myMatchTemplate matcher;
  std::vector<cv::Mat> results(1);
  matcher.setNeedPrepare(true);
  matcher.run(search, strip, results, {block}, cv::TM_CCOEFF_NORMED);
  cv::Mat theirs;
  cv::matchTemplate(search, strip(block), theirs, cv::TM_CCOEFF_NORMED);
  EXPECT_LT(cv::norm(theirs, results[0], cv::NORM_INF), 1e-5);
  // The search image starts at row 2940 of the strip and the block at row 3000, so the match lies
  // at row 60; the column stays 40.
  EXPECT_EQ(Peak(results[0], cv::TM_CCOEFF_NORMED), cv::Point(40, 60));

  cv::Mat whole;
  // A window of 180 x 366 holds 65880 pixels, whose squares sum to at most 4283847000, just under
  // 2^32 = 4294967296; one more row could pass it. Each window's sum thus fits 32 bits although
  // the whole strip's does not.
  matcher.run(strip, strip(cv::Rect(0, 1500, 180, 366)), whole, cv::TM_SQDIFF_NORMED);
  cv::matchTemplate(strip, strip(cv::Rect(0, 1500, 180, 366)), theirs, cv::TM_SQDIFF_NORMED);
  EXPECT_LT(cv::norm(theirs, whole, cv::NORM_INF), 1e-5);
}

// Equal sizes leave one placement, so the single score can be checked against a plain dot product.
// The tolerance for correlation is relative because the sum runs into the millions.
TEST(TemplateMatcher, SameSizeTemplateIsOneSumOfProducts) {
  const cv::Mat a = Noise({8, 35}, CV_8UC1, 0, 256, 1);
  const cv::Mat b = Noise({8, 35}, CV_8UC1, 0, 256, 2);
  myMatchTemplate matcher;
  cv::Mat result;
  matcher.run(a, b, result, cv::TM_CCORR);
  ASSERT_EQ(result.size(), cv::Size(1, 1));
  cv::Mat fa;
  cv::Mat fb;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  EXPECT_NEAR(result.at<float>(0), fa.dot(fb), 1e-6 * fa.dot(fb));
  matcher.run(a, b, result, cv::TM_CCOEFF_NORMED);
  EXPECT_NEAR(result.at<float>(0), BruteForce(a, b, cv::TM_CCOEFF_NORMED).at<double>(0), 1e-4);
}

// When the first image fits inside the second, run slides the first over the second. The result
// has 20 - 10 + 1 = 11 columns and 30 - 20 + 1 = 11 rows, with its peak at (3, 4), where the small
// image was cut.
TEST(TemplateMatcher, LargerTemplateSwapsRoles) {
  const cv::Mat big = Noise({20, 30}, CV_8UC1, 0, 256);
  const cv::Mat small = big(cv::Rect(3, 4, 10, 20)).clone();
  myMatchTemplate matcher;
  cv::Mat result;
  matcher.run(small, big, result, cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(result.size(), cv::Size(11, 11));
  EXPECT_EQ(Peak(result, cv::TM_CCOEFF_NORMED), cv::Point(3, 4));
  // Equal widths are allowed as long as the heights do not point the other way: the result is one
  // column wide and 30 - 20 + 1 = 11 rows high.
  matcher.run(big(cv::Rect(0, 0, 20, 20)), big(cv::Rect(0, 0, 20, 30)), result, cv::TM_CCORR);
  EXPECT_EQ(result.size(), cv::Size(1, 11));
}

TEST(TemplateMatcher, SpecialWindowsAndTemplates) {
  myMatchTemplate matcher;
  cv::Mat result;
  const cv::Mat flat(6, 5, CV_8UC1, cv::Scalar(90));
  matcher.run(Noise({20, 20}, CV_8UC1, 0, 256), flat, result, cv::TM_CCOEFF_NORMED);
  // A flat template has no variance, so the coefficient would be 0 / 0. The rule is a score of
  // exactly 1 at all positions, whatever the window.
  EXPECT_EQ(cv::countNonZero(result != 1), 0);

  // Left half zero, right half constant, under a textured template.
  cv::Mat image(10, 20, CV_8UC1, cv::Scalar(0));
  // A 4 x 4 window at column 2 covers columns 2 to 5, all black, and one at column 12 covers 12 to
  // 15, all 77. The first has no energy and the second no variance, so each makes its method's
  // denominator zero and must give the fixed score listed below.
  image.colRange(10, 20) = 77;
  const cv::Mat templ = Noise({4, 4}, CV_8UC1, 10, 250);
  const struct {
    int method;
    int column;
    float expected;
  } cases[] = {
      {cv::TM_CCORR_NORMED, 2, 0}, {cv::TM_SQDIFF_NORMED, 2, 1}, {cv::TM_CCOEFF_NORMED, 12, 0}};
  for (const auto& c : cases) {
    matcher.run(image, templ, result, c.method);
    EXPECT_EQ(result.at<float>(3, c.column), c.expected) << c.method;
  }
  // Both calls use the same size and seed, so the template is an exact part of the search image.
  // The bounds below are exact: rounding must not push a normalised score past 1 or below -1, even
  // at the perfect match.
  matcher.run(Texture({50, 40}), Texture({50, 40})(cv::Rect(7, 3, 9, 9)), result,
              cv::TM_CCOEFF_NORMED);
  double low;
  double high;
  cv::minMaxLoc(result, &low, &high);
  EXPECT_GE(low, -1);
  EXPECT_LE(high, 1);
  EXPECT_NEAR(result.at<float>(3, 7), 1, 1e-5);
}

TEST(TemplateMatcher, RefusesBadArguments) {
  myMatchTemplate matcher;
  const cv::Mat image = Noise({20, 20}, CV_8UC1, 0, 256);
  cv::Mat result;
  std::vector<cv::Mat> results(2);
  int code = 0;
  // The texts are the failed assertion expressions themselves, so rewording a check in run means
  // changing them here too. Those naming _img belong to the single form and those naming img to
  // the rectangle form.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {"method 6", [&] { matcher.run(image, image(cv::Rect(0, 0, 4, 4)), result, 6); },
       "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED in tvq::myMatchTemplate::run"},
      {"method -1",
       [&] {
         matcher.run(image, image, results, {{0, 0, 4, 4}, {1, 1, 4, 4}}, -1);
       },
       "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED"},
      {"types", [&] { matcher.run(image, cv::Mat(4, 4, CV_8UC3), result, 0); },
       "(depth == CV_8U || depth == CV_32F) && type == _templ.type() && _img.dims() <= 2"},
      {"16-bit",
       [&] {
         // The rectangle list is empty as well, so this also fixes the order of checks: the type
         // is tested before the count.
         matcher.run(cv::Mat(8, 8, CV_16U), cv::Mat(8, 8, CV_16U), results, std::vector<cv::Rect>{},
                     0);
       },
       "(depth == CV_8U || depth == CV_32F) && type == templ.type() && img.dims <= 2"},
      {"crossed sizes", [&] { matcher.run(image, cv::Mat(30, 10, CV_8UC1), result, 0); },
       "_img.size().height <= _templ.size().height && _img.size().width <= _templ.size().width"},
      {"no rectangles", [&] { matcher.run(image, image, results, std::vector<cv::Rect>{}, 5); },
       "trects.size() != 0 && trects.size() == results.size()"},
      {"counts differ",
       [&] {
         // One rectangle against two results; an equal count is required, not just enough room.
         matcher.run(image, image, results, {{0, 0, 4, 4}}, 5);
       },
       "trects.size() != 0 && trects.size() == results.size()"},
      {"rectangle too high",
       [&] {
         matcher.run(image.rowRange(0, 5), image, results, {{0, 0, 4, 6}, {1, 1, 4, 6}}, 5);
       },
       "img.rows >= trects[0].height && img.cols >= trects[0].width"},
      {"rectangles differ",
       [&] {
         // The rectangles of one call must share a size; here the second is 5 wide against the
         // first's 4.
         matcher.run(image, image, results, {{0, 0, 4, 4}, {0, 0, 5, 4}}, 5);
       },
       "rect.size() == templ_size"},
  };
  for (const auto& c : cases) {
    // Reset for each case, or one that throws nothing would still carry the assertion code of the
    // case before it.
    code = 0;
    EXPECT_THAT(ErrorText(c.call, &code), HasSubstr(c.text)) << c.what;
    EXPECT_EQ(code, cv::Error::StsAssert) << c.what;
  }
}

TEST(TemplateMatcher, CreatesOnlyMissingResultsAndSaysSo) {
  const cv::Mat strip = Texture({60, 52});
  std::vector<cv::Rect> rects(5, cv::Rect(8, 9, 8, 35));
  std::vector<cv::Mat> results(5, cv::Mat());
  // 18 rows by 53 columns is the size these rectangles give on a 60 x 52 image, so the four planes
  // kept can be used as they are.
  for (int i = 0; i < 5; ++i) results[i].create(18, 53, CV_32FC1);
  results[3].release();
  myMatchTemplate matcher;
  matcher.setNeedPrepare(true);
  testing::internal::CaptureStdout();
  matcher.run(strip, strip, results, rects, cv::TM_CCOEFF_NORMED);
  matcher.run(strip, strip, results, rects, cv::TM_CCOEFF_NORMED);
  // The first run allocates plane 3 and prints its index. The second finds all five in place and
  // must print nothing, so exactly one line is captured over both runs.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------------------------- 3\n");
}

// After release, or with other sizes, the next run prepares its plans itself.
TEST(TemplateMatcher, PreparesAgainWhenPlansAreGoneOrSizesChange) {
  const cv::Mat left = Texture({200, 200}, 21);
  const cv::Mat small = Texture({60, 52}, 22);
  const cv::Mat large = Texture({90, 80}, 23);
  myMatchTemplate matcher;
  std::vector<cv::Mat> results(1);
  // The flag is not set here, so the rectangle run has to notice by itself that preparation is
  // due. A failed ASSERT leaves only this lambda, and the checks after it still run.
  const auto check = [&](const cv::Mat& search, cv::Rect rect) {
    matcher.run(search, left, results, {rect}, cv::TM_CCOEFF_NORMED);
    cv::Mat single;
    matcher.run(search, left(rect), single, cv::TM_CCOEFF_NORMED);
    ASSERT_EQ(results[0].size(), single.size());
    EXPECT_LT(cv::norm(single, results[0], cv::NORM_INF), 1e-5);
  };
  check(small, {10, 10, 8, 35});  // never flagged
  // The sizes before and after are the same, so only the release can make the next run prepare
  // again. The two later checks change first the search size, then the rectangle size, each alone.
  matcher.release();
  check(small, {10, 10, 8, 35});
  check(large, {10, 10, 8, 35});
  check(large, {10, 10, 12, 20});
}

}  // namespace
}  // namespace tvq
