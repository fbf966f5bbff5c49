/*
 * Runs the CUMat operations on noise and compares the downloaded results with OpenCV, or with a
 * reference worked out here where OpenCV rounds or weighs differently. Operands come from Upload
 * and destinations mostly from Blank, and both hand out views into noise-filled parents that the
 * fixture keeps. Once a test body ends, the fixture's destructor downloads those parents and
 * checks the margins, so a test also fails for a write outside its views. The Gaussian reference
 * builds normalised weights, then filters rows and columns in turn with the image's own type in
 * between.
 */
#include <deque>
#include <opencv2/imgproc.hpp>

#include "cuda_test.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc {
namespace {

constexpr int kTypes[] = {CV_8UC1, CV_16UC1, CV_32FC1, CV_8UC3, CV_16UC3, CV_32FC3};

// Every operand is a view inside a larger matrix, whose margin must stay as it was.
class Operation : public CudaTest {
 protected:
  // Puts the original noise back over the inside of each downloaded parent, so that a remaining
  // difference can come from the margin alone. The parents are released after this body and before
  // the base destructor, which on the host build expects no live device memory.
  ~Operation() override {
    for (const auto& [device, before] : parents_) {
      const cv::Mat after = device.download();
      const cv::Rect inside(kMargin, after.size() - cv::Size(kMargin * 2));
      before(inside).copyTo(after(inside));
      EXPECT_EQ(Difference(after, before), 0) << "wrote outside a view";
    }
  }

  // Gives a view that starts as noise rather than zeros, so an operation that writes nothing is
  // noticed. A 37 × 21 view sits in a 43 × 23 parent, with three columns and one row to spare on
  // each side.
  CUMat Blank(cv::Size size, int type) {
    const cv::Mat noise = Noise(size + cv::Size(kMargin * 2), type);
    return parents_.emplace_back(CUMat(noise), noise).first({kMargin, size});
  }

  // The upload has to write through the view into its parent; in memory of its own, the margin
  // would prove nothing.
  CUMat Upload(const cv::Mat& image) {
    CUMat view = Blank(image.size(), image.type());
    view.upload(image);
    return view;
  }

  // The tolerance for integers, or a hundred-thousandth of the scale for floats.
  static double Within(int steps, int type) {
    // For floats this is 1e-5 × 255 = 0.00255, whatever `steps` is.
    return CV_MAT_DEPTH(type) == CV_32F ? 1e-5 * FullScale(type) : steps;
  }

 private:
  const cv::Point kMargin{3, 1};
  std::deque<std::pair<CUMat, cv::Mat>> parents_;
};

TEST_F(Operation, ArithmeticSaturatesLikeOpenCv) {
  const struct {
    void (*ours)(const CUMat&, const CUMat&, CUMat&);
    CUMat& (CUMat::*in_place)(const CUMat&);
    cv::MatExpr (*exact)(const cv::Mat&, const cv::Mat&);
  } operations[] = {
      {add, &CUMat::operator+=, [](const cv::Mat& a, const cv::Mat& b) { return a + b; }},
      {subtract, &CUMat::operator-=, [](const cv::Mat& a, const cv::Mat& b) { return a - b; }},
      {multiply, &CUMat::operator*=, [](const cv::Mat& a, const cv::Mat& b) { return a.mul(b); }},
  };
  for (const int type : kTypes) {
    const cv::Mat a = Noise(kSize, type), b = Noise(kSize, type);
    // The first ten rows of b end up between 0 and about 4, so 60 × 4 = 240 fits 8 bits while 200
    // × 4 = 800 saturates.
    b.rowRange(0, 10) /= FullScale(type) / 4;  // So that some products are in range.
    for (const auto& operation : operations) {
      cv::Mat wide_a, wide_b, expected;
      a.convertTo(wide_a, CV_32F);
      b.convertTo(wide_b, CV_32F);
      // The largest 16-bit product, 65535² or about 4.29e9, does not fit the int that OpenCV
      // rounds through. The cap of 1e9 does fit and still saturates to 65535, and float products,
      // at most about 65536, stay below it.
      cv::Mat(cv::min(operation.exact(wide_a, wide_b), 1e9)).convertTo(expected, type);

      CUMat left = Upload(a), result = Blank(kSize, type);
      // The three-operand form runs first and must leave `left` as it was, because the in-place
      // form then starts from it.
      operation.ours(left, Upload(b), result);
      (left.*operation.in_place)(Upload(b));
      EXPECT_EQ(Difference(result.download(), expected), 0) << type;
      EXPECT_EQ(Difference(left.download(), expected), 0) << type;
    }
  }
}

TEST_F(Operation, ResizesLikeOpenCv) {
  // From 36 × 21, the sizes cover enlarging and shrinking, whole ratios (108 is three times 36, 12
  // × 7 takes blocks of 3 × 3) and fractional ones (25 × 10 takes 1.44 × 2.1 pixels).
  const struct {
    int ours, theirs;
    cv::Size size;
  } cases[] = {
      {kResizeLinear, cv::INTER_LINEAR, {101, 50}},
      {kResizeLinear, cv::INTER_LINEAR, {17, 9}},
      {kResizeNearest, cv::INTER_NEAREST_EXACT, {108, 7}},
      {kResizeSuperSampling, cv::INTER_AREA, {12, 7}},
      {kResizeSuperSampling, cv::INTER_AREA, {25, 10}},
  };
  for (const int type : kTypes) {
    const cv::Mat source = Noise({36, 21}, type);
    for (const auto& c : cases) {
      cv::Mat expected;
      cv::resize(source, expected, c.size, 0, 0, c.theirs);
      CUMat result = Blank(c.size, type);
      resize(Upload(source), result, c.ours);
      EXPECT_LE(Difference(result.download(), expected), Within(1, type)) << type << c.size;
    }
  }
}

TEST_F(Operation, LanczosFollowsASineThatLinearCuts) {
  const auto sine = [](int width) {
    cv::Mat1f wave(3, width);
    // The phase is taken at pixel centres and relative to the width, so 40 and 150 columns sample
    // the same wave. At 40 columns neighbours are one radian apart, and halfway between two
    // samples around a peak linear interpolation gives cos(0.5) = 0.88 instead of 1, hence the
    // error above 0.1.
    wave.forEach([&](float& v, const int* at) { v = std::sin(40 * (at[1] + 0.5) / width); });
    return wave;
  };
  const auto error = [&](int interpolation) {
    CUMat result = Blank({150, 3}, CV_32FC1);
    resize(Upload(sine(40)), result, interpolation);
    // Twelve columns of 150 are 3.2 source pixels, left out at both ends because the wave does not
    // continue past the border.
    return Difference(result.download().colRange(12, 138), sine(150).colRange(12, 138));
  };
  EXPECT_LT(error(kResizeLanczos), 0.02);
  EXPECT_GT(error(kResizeLinear), 0.1);
}

TEST_F(Operation, BothGaussiansMatchOpenCv) {
  for (const int type : kTypes) {
    SCOPED_TRACE(type);
    const cv::Mat source = Noise(kSize, type);
    cv::Mat wide, expected;
    source.convertTo(wide, CV_32F);
    CUMat result = Blank(kSize, type), buffer = Blank(kSize, type);
    // Blurs the float copy and converts to the image's type once at the end, so the expected value
    // is rounded a single time. It reads `result` when called, so the blur under test must run
    // first.
    const auto difference = [&](cv::Size ksize, double sigma_x, double sigma_y) {
      cv::GaussianBlur(wide, expected, ksize, sigma_x, sigma_y, cv::BORDER_REPLICATE);
      expected.convertTo(expected, type);
      return Difference(result.download(), expected);
    };

    // An even size of 4 must act as 5. Passing sigma 0 makes OpenCV derive it from the kernel
    // size, which the overload without a sigma has to match.
    for (const auto& [asked, used] : {std::pair{3, 3}, {15, 15}, {4, 5}}) {
      gaussian(Upload(source), result, asked);
      EXPECT_LE(difference({used, used}, 0, 0), Within(1, type));
    }
    // A sigma_y of 0 stands for sigma_x on both sides. Two steps are allowed here because the
    // stored intermediate pass loses fractions as well.
    for (const float sigma_y : {0.0F, 2.5F}) {
      gaussian(Upload(source), result, buffer, {5, 9}, 1.2F, sigma_y);
      EXPECT_LE(difference({5, 9}, 1.2, sigma_y), Within(2, type));
    }
  }
}

// The weights of one axis: exp(-d² / ((σ + σ)·σ)) in single precision, each divided by their sum.
std::vector<float> GaussianWeights(int taps, float sigma) {
  std::vector<float> weights(taps);
  float sum = 0;
  for (int i = 0; i < taps; ++i) {
    // Integer division puts the centre at taps / 2, so four taps have offsets -2, -1, 0 and 1, one
    // more to the left than to the right.
    const int d = i - taps / 2;
    weights[i] = std::exp(-static_cast<float>(d * d) / ((sigma + sigma) * sigma));
    // Float addition depends on its order, and the exact comparison below relies on adding from
    // the first tap on.
    sum += weights[i];
  }
  for (float& weight : weights) weight /= sum;
  return weights;
}

// One pass along rows or columns: a float sum of weight × pixel from the first tap on, over a
// replicated border, stored in the image's own type (integers truncated toward zero).
template <typename T>
cv::Mat GaussianPass(const cv::Mat& src, const std::vector<float>& weights, bool along_rows) {
  cv::Mat dst(src.size(), src.type());
  const int channels = src.channels(), taps = static_cast<int>(weights.size());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      for (int c = 0; c < channels; ++c) {
        float sum = 0;
        for (int i = 0; i < taps; ++i) {
          const int at = (along_rows ? x : y) + i - taps / 2;
          // Repeats the edge pixel: at x = 0 four taps ask for -2, -1, 0 and 1 and read 0, 0, 0
          // and 1.
          const int clamped = std::clamp(at, 0, (along_rows ? src.cols : src.rows) - 1);
          const T* row = src.ptr<T>(along_rows ? y : clamped);
          sum += weights[i] * row[(along_rows ? clamped : x) * channels + c];
        }
        // The cast drops the fraction, so 51.7 is stored as 51. The weights are positive and sum
        // to about 1, which keeps integer results within T.
        dst.ptr<T>(y)[x * channels + c] = static_cast<T>(sum);
      }
    }
  }
  return dst;
}

cv::Mat GaussianModel(const cv::Mat& src, cv::Size ksize, float sigma_x, float sigma_y) {
  if (sigma_y == 0) sigma_y = sigma_x;
  // The argument's value is unused; its type selects T for both passes. The row pass is already
  // truncated to T when the column pass reads it, so swapping the passes could change integer
  // results.
  const auto filter = [&]<typename T>(T) {
    const cv::Mat rows = GaussianPass<T>(src, GaussianWeights(ksize.width, sigma_x), true);
    return GaussianPass<T>(rows, GaussianWeights(ksize.height, sigma_y), false);
  };
  switch (src.depth()) {
    case CV_8U:
      return filter(uint8_t{});
    case CV_16U:
      return filter(uint16_t{});
    // Other depths are read as float, so the source must be CV_8U, CV_16U or CV_32F.
    default:
      return filter(float{});
  }
}

TEST_F(Operation, KernelGaussianFollowsItsDefinitionExactly) {
  // The cases include sigma_y falling back to sigma_x, a width of one tap, whose weight is exactly
  // 1 and leaves rows unchanged, and an even width.
  const struct {
    cv::Size ksize;
    float sigma_x, sigma_y;
  } cases[] = {{{5, 9}, 1.2F, 0}, {{5, 9}, 1.2F, 2.5F}, {{1, 15}, 0.7F, 3.1F}, {{4, 3}, 2, 0.5F}};
  for (const int type : kTypes) {
    const cv::Mat source = Noise(kSize, type);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << type << c.ksize << c.sigma_x << " " << c.sigma_y);
      CUMat result = Blank(kSize, type), buffer = Blank(kSize, type);
      gaussian(Upload(source), result, buffer, c.ksize, c.sigma_x, c.sigma_y);
      EXPECT_EQ(Difference(result.download(), GaussianModel(source, c.ksize, c.sigma_x, c.sigma_y)),
                0);
    }
  }
}

TEST_F(Operation, AnEvenGaussianLeansLeftAndTruncates) {
  // A pixel reads from two to its left up to one to its right, so the impulse at column 3 reaches
  // columns 2 to 5 and its faint tail lies at column 5.
  const cv::Mat1b impulse({1, 7}, {0, 0, 0, 200, 0, 0, 0});
  CUMat result = Blank({7, 1}, CV_8UC1), buffer = Blank({7, 1}, CV_8UC1);
  gaussian(Upload(impulse), result, buffer, {4, 1}, 1, 0);
  // 200 × (e^-0.5, 1, e^-0.5, e^-2) / their sum = 51.7, 85.2, 51.7, 11.5.
  EXPECT_EQ(Difference(result.download(), cv::Mat1b({1, 7}, {0, 0, 51, 85, 51, 11, 0})), 0);
  // The even size is reported in the log but still computed, unlike the refused calls in the last
  // test.
  EXPECT_TRUE(log_.Contains("kernel size must be odd."));
}

TEST_F(Operation, CopiesAChannelOfAnyWidth) {
  // Channels of 1, 2, 4 and 8 bytes.
  for (const int depth : {CV_8S, CV_16U, CV_32S, CV_64F}) {
    const cv::Mat source = Noise(kSize, CV_MAKETYPE(depth, 3));
    cv::Mat expected = Noise(kSize, CV_MAKETYPE(depth, 2));
    CUMat result = Upload(expected);
    // Channel 2 of the source goes to channel 1 of the destination, whose channel 0 must keep its
    // noise.
    Upload(source).copyChannelTo(result, 2, 1);
    cv::mixChannels(source, expected, {2, 1});
    EXPECT_EQ(Difference(result.download(), expected), 0) << depth;
  }
}

TEST_F(Operation, ConvertsDepthsWithoutScaling) {
  std::vector<std::pair<int, int>> conversions = {{CV_8UC1, CV_16SC1}};
  for (const int from : {CV_8U, CV_16U, CV_32F}) {
    for (const int to : {CV_8U, CV_16U, CV_32F}) {
      for (const int n : {1, 3, 4})
        conversions.emplace_back(CV_MAKETYPE(from, n), CV_MAKETYPE(to, n));
    }
  }
  for (const auto& [from, to] : conversions) {
    const cv::Mat source = Noise(kSize, from);
    cv::Mat expected;
    source.convertTo(expected, to);
    CUMat result = Blank(kSize, to);
    Upload(source).convertTo(result);
    EXPECT_EQ(Difference(result.download(), expected), 0) << from << " to " << to;
  }

  CUMat rounded = Blank({7, 1}, CV_8UC1);
  // Halves round up here, 0.5 to 1 and 2.5 to 3, where OpenCV would round to the even 0 and 2, so
  // the expected values are written out. The first input guards against adding 0.5 and truncating:
  // in single precision that sum rounds to 1, though the answer is 0. Negative values and NaN give
  // 0, and 300 saturates.
  Upload(cv::Mat1f({1, 7}, {0.49999997F, 0.5F, 1.5F, 2.5F, -3, 300, NAN})).convertTo(rounded);
  EXPECT_EQ(Difference(rounded.download(), cv::Mat1b({1, 7}, {0, 1, 2, 3, 0, 255, 0})), 0);
}

TEST_F(Operation, ConvertsColours) {
  for (const int depth : {CV_8U, CV_16U, CV_32F}) {
    const cv::Mat rgb = Noise(kSize, CV_MAKETYPE(depth, 3));
    cv::Mat bgr, grey;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // These weights are not the 0.299, 0.587 and 0.114 of cv::cvtColor, so the reference is a
    // plain matrix transform.
    cv::transform(rgb, grey, cv::Matx13f(0.2126F, 0.7152F, 0.0722F));

    CUMat colour = Upload(rgb), from_rgb = Blank(kSize, depth), from_bgr = Blank(kSize, depth);
    colour.cvtColorTo(from_rgb, kRgbToGray);
    // Source and destination are the same view, so a pixel must be read whole before it is
    // written. The grey image from RGB has to be taken before this swap and the one from BGR after
    // it; both must match the same reference.
    colour.cvtColorTo(colour, kRgbToBgr);
    colour.cvtColorTo(from_bgr, kBgrToGray);
    EXPECT_EQ(Difference(colour.download(), bgr), 0);
    EXPECT_LE(Difference(from_rgb.download(), grey), Within(1, depth));
    EXPECT_LE(Difference(from_bgr.download(), grey), Within(1, depth));
  }
}

TEST_F(Operation, WhatIsRefusedIsLoggedAndLeavesTheDestinationAlone) {
  const CUMat grey = Blank(kSize, CV_8UC1), colour = Blank(kSize, CV_8UC3);
  const CUMat shorts = Blank(kSize, CV_16SC3);
  CUMat buffer = Blank(kSize, CV_8UC1);
  // `type` is the destination's type, chosen so that a case breaks one rule. The texts are matched
  // to the blank: those of add and += differ by a space before the line end.
  const struct {
    int type;
    const char* text;
    std::function<void(CUMat&)> run;
  } cases[] = {
      {CV_8UC1, "data type/dimension not matching\n", [&](CUMat& d) { add(grey, colour, d); }},
      {CV_8UC1, "data type/dimension not matching \n", [&](CUMat& d) { d += colour; }},
      {CV_16SC3, "unknown data type", [&](CUMat& d) { d *= shorts; }},
      {CV_8UC1, "src and dst type not matching. ", [&](CUMat& d) { resize(colour, d, 0); }},
      {CV_8UC1, "unknown interpolation 3", [&](CUMat& d) { resize(grey, d, 3); }},
      {CV_8UC1, "invalid argument", [&](CUMat& d) { resize(CUMat(), d, 0); }},
      {CV_16SC3, "unknown data type", [&](CUMat& d) { resize(shorts, d, 0); }},
      {CV_8UC1, "size not matching. ", [&](CUMat& d) { gaussian(colour, d, 3); }},
      {CV_8UC3, "size/type not matching.",
       [&](CUMat& d) {
         // Source and destination agree here; the single-channel buffer is what does not match.
         gaussian(colour, d, buffer, {3, 3}, 1, 1);
       }},
      {CV_8UC1, "must be positive",
       [&](CUMat& d) {
         // A zero sigma_y falls back to sigma_x, which is zero too, so no positive sigma is left.
         gaussian(grey, d, buffer, {3, 3}, 0, 0);
       }},
      {CV_16UC1, "size or depth not matching. ", [&](CUMat& d) { colour.copyChannelTo(d, 0, 0); }},
      {CV_8UC1, "incorrect channel ID. ", [&](CUMat& d) { colour.copyChannelTo(d, 3, 0); }},
      {CV_16UC1, "channels/size not matching", [&](CUMat& d) { colour.convertTo(d); }},
      {CV_16SC3, "unsupported depth0", [&](CUMat& d) { colour.convertTo(d); }},
      {CV_8UC3, "Channels/Size not matching ", [&](CUMat& d) { colour.cvtColorTo(d, 1); }},
      {CV_16SC3, "unknown data type", [&](CUMat& d) { shorts.cvtColorTo(d, 0); }},
  };
  for (const auto& c : cases) {
    const cv::Mat before = Noise(kSize, c.type);
    CUMat destination = Upload(before);
    // Searching just the text logged from here on keeps an earlier case's message from satisfying
    // this one.
    const size_t logged = log_.text().size();
    c.run(destination);
    EXPECT_THAT(log_.text().substr(logged), testing::HasSubstr(c.text));
    EXPECT_EQ(Difference(destination.download(), before), 0) << c.text;
  }
}

}  // namespace
}  // namespace hqc
