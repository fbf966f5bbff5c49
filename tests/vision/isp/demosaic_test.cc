/*
 * Exercises the reduction of colour images to Bayer mosaics and their reconstruction, on the host
 * and on the GPU. Many tests build a scene, sample it with the NumPy helper so that the reference
 * does not rest on the code under test, demosaic it, and compare the result with the scene, with a
 * model written from the rules, or with another backend. Others pass bad arguments and check the
 * status, the log and that the output keeps its contents. GPU tests select a device first. The row
 * kernel form and TBB's parallelism limit outlast a single call, so tests that change them put
 * them back.
 */
#include "vision/isp/demosaic/demosaic.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "vision/isp/common/row_kernels.h"
#include "vision/isp/demosaic/mosaic_kernel.h"
#include "vision/isp/demosaic/rcd_kernels.h"
#include "vision/isp/demosaic/tiles.h"
#include "vision/isp/white_balance/white_balance_kernels.h"

namespace hqc::isp {
namespace {

// The largest 16-bit sample. With it as the maximum, clamping can only catch interpolated values
// that leave the 16-bit range.
constexpr float kMax = 65535;
// These numbers go straight to the calls as the algorithm argument, so they must match what the
// front end accepts; 5, one past the last, is refused further down.
constexpr int kRcd = 0, kDfpd = 1, kSimple = 2, kLdi = 3, kLinear = 4;
constexpr int kAlgorithms[] = {kRcd, kDfpd, kSimple, kLdi, kLinear};

// Hands over an empty output, so the call under test allocates it. A failed status is recorded
// with EXPECT, which lets the test go on with whatever the output then holds, possibly an empty
// image.
cv::Mat Demosaiced(const cv::Mat& raw, int raw_type, int algorithm, int rgb_order = 0,
                   float max = kMax) {
  cv::Mat out;
  const Status status = DemosaicOnce(raw, out, raw_type, max, algorithm, rgb_order);
  EXPECT_TRUE(status.ok()) << status;
  return out;
}

// Reverses the channel order, to give the expected image for calls with rgb_order 1; scenes are
// kept in BGR.
cv::Mat Swapped(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The rectangle left after cutting `border` pixels from each side, for comparisons that leave out
// the edge band. A 190 x 150 image with border 6 gives 178 x 138 at (6, 6). Both extents must
// exceed twice the border, or the rectangle has no area.
cv::Rect Inside(cv::Size size, int border) {
  return {border, border, size.width - 2 * border, size.height - 2 * border};
}

TEST(Mosaic, EqualsNumpySlicingOnTheHostAndTheGpu) {
  support::UseCudaDevice();
  const cv::Mat parent = isp_test::SmoothScene(40, 52, 3);
  // A view into a wider parent has gaps between its rows, so the host path must honour the row
  // step. The odd row offset matters too: the pattern has to start at the view's own first pixel,
  // and a phase taken from the parent would be one row off.
  const cv::Mat view = parent(cv::Rect(2, 3, 46, 34));
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const cv::Mat expected = isp_test::MosaicInNumpy(view.clone(), raw_type);
    cv::Mat host;
    ASSERT_TRUE(MosaicOnce(view, host, raw_type).ok());
    EXPECT_EQ(cv::norm(host, expected, cv::NORM_INF), 0);

    // The GPU form does not allocate its output, as the next test shows, so the target is made at
    // full size and type beforehand.
    CUMat source(view.clone()), target(view.rows, view.cols, CV_16UC1);
    cv::cuda::GpuMat source_header = source.toGpuMat(), target_header = target.toGpuMat();
    ASSERT_TRUE(MosaicOnce(source_header, target_header, raw_type).ok());
    // CUDA kernels run asynchronously; waiting here makes sure that the result is complete and
    // that an error raised during execution shows up before the comparison.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cv::norm(target.download(), expected, cv::NORM_INF), 0);
  }
}

// An output that exists with the wrong size is refused rather than reallocated, and its old
// contents must survive. Host and GPU report different codes: kInvalidParam for a host output of
// the wrong size, kUninited for an empty GPU header, and kUnsupported when one side is on the host
// and the other on the GPU.
TEST(Mosaic, RefusesWhatItCannotWrite) {
  support::UseCudaDevice();
  const cv::Mat colour(4, 4, CV_16UC3, cv::Scalar(1, 2, 3));
  cv::Mat other(2, 2, CV_16UC1, cv::Scalar(9));
  {
    support::LogCapture log;
    EXPECT_EQ(MosaicOnce(colour, other, 1).code, kInvalidParam);
    EXPECT_TRUE(log.Contains("hqc: output not pre-allocated"));
    EXPECT_EQ(other.at<uint16_t>(0, 0), 9);
  }
  cv::Mat out;
  // The source has one channel where three are needed. Its pixels are left uninitialised because
  // only the type matters to a call that is refused.
  EXPECT_EQ(MosaicOnce(cv::Mat(4, 4, CV_16UC1), out, 1).code, kInvalidParam);
  EXPECT_TRUE(out.empty());
  CUMat source(colour);
  cv::cuda::GpuMat source_header = source.toGpuMat(), empty_header;
  support::LogCapture log;
  EXPECT_EQ(MosaicOnce(source_header, empty_header, 1).code, kUninited);
  EXPECT_TRUE(log.Contains("hqc: output not pre-allocated"));
  EXPECT_EQ(MosaicOnce(colour, source_header, 1).code, kUnsupported);
}

// On a grey flat field every sample and every mean is 12345, so any deviation comes from a wrong
// weight, a pixel left unwritten or a read outside the image. Channel order cannot show here, so
// alternating it with the raw type merely runs both settings.
TEST(Demosaic, FlatMosaicsComeBackExactly) {
  cv::Mat out;
  for (const int algorithm : kAlgorithms) {
    for (int raw_type = 0; raw_type < 4; ++raw_type) {
      SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type);
      const cv::Mat flat(70, 90, CV_16UC1, cv::Scalar(12345));
      out = Demosaiced(flat, raw_type, algorithm, raw_type % 2);
      EXPECT_EQ(cv::norm(out, cv::Mat(flat.size(), CV_16UC3, cv::Scalar::all(12345)), cv::NORM_INF),
                0);
    }
  }
}

// A flat colour has constant colour differences, which every algorithm reproduces exactly.
TEST(Demosaic, FlatColoursComeBackInTheirChannels) {
  // Three different values, in BGR order, so that a swapped channel or a wrong pattern phase gives
  // a large error instead of passing unseen.
  const cv::Mat scene(48, 66, CV_16UC3, cv::Scalar(3000, 5000, 7000));
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    for (const int algorithm : kAlgorithms) {
      for (const int order : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type
                                        << " order " << order);
        const cv::Mat expected = order == 1 ? Swapped(scene) : scene;
        EXPECT_EQ(cv::norm(Demosaiced(raw, raw_type, algorithm, order), expected, cv::NORM_INF), 0);
      }
    }
  }
}

// Six pixels per side are left out because the edge is filled with plain 3 × 3 means, in a band
// four or five wide in the models below, which are less accurate than the interior.
TEST(Demosaic, SmoothScenesReach40DecibelsInEveryPatternAndOrder) {
  const cv::Mat scene = isp_test::SmoothScene(150, 190, 11);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    for (const int algorithm : kAlgorithms) {
      for (const int order : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type
                                        << " order " << order);
        const cv::Mat out = Demosaiced(raw, raw_type, algorithm, order);
        const cv::Mat reference = order == 1 ? Swapped(scene) : scene;
        EXPECT_GT(isp_test::Psnr(out, reference, Inside(scene.size(), 6)), 40);
      }
    }
  }
}

TEST(Demosaic, LinearMatchesTheBilinearBayerCode) {
  // The codes name the pattern from the second row and column on.
  const int codes[] = {cv::COLOR_BayerGB2BGR, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerRG2BGR,
                       cv::COLOR_BayerGR2BGR};
  // Example for the table above: raw type 1 starts with red, green over green, blue, so from the
  // second row and column on it reads blue, green, which is the BG code.
  const cv::Mat scene = isp_test::SmoothScene(64, 80, 5);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    cv::Mat reference;
    cv::cvtColor(raw, reference, codes[raw_type]);
    const cv::Rect inside = Inside(scene.size(), 5);
    // The one level of tolerance is for rounding: the shifts used here truncate, while OpenCV adds
    // half first. Four samples that sum to 7 give 7 >> 2 = 1 here and (7 + 2) >> 2 = 2 there. The
    // border of 5 keeps the 3 × 3 band out of the comparison.
    EXPECT_LE(cv::norm(Demosaiced(raw, raw_type, kLinear)(inside), reference(inside), cv::NORM_INF),
              1);
  }
}

// Linear pixel by pixel from its rules: the bilinear means over the tiles' union (rows and columns
// 4 to extent - 5, when the extent holds a tile) and the 3 × 3 means of each colour outside it.
// A colour absent from a pixel's window leaves its channel at `unwritten`.
cv::Mat LinearByTheRules(const cv::Mat& raw, int raw_type, int order, uint16_t unwritten) {
  // One word per raw type, two bits per pixel: 0 is red, 1 green, 2 blue. For raw type 1 the low
  // byte 0x94 is 10 01 01 00 in binary, so (0, 0) at shift 0 gives 0, (0, 1) at shift 2 gives 1,
  // (1, 0) at shift 4 gives 1 and (1, 1) at shift 6 gives 2.
  const uint32_t filters[] = {0x61616161, 0x94949494, 0x16161616, 0x49494949};
  const auto colour = [&](int r, int c) {
    // The index takes the low three bits of the row and the lowest bit of the column, which gives
    // 0 to 15 and a shift of at most 30. The pattern thus repeats every eight rows and two
    // columns, and any coordinate is valid.
    return static_cast<int>((filters[raw_type] >> ((((r << 1) & 14) | (c & 1)) << 1)) & 3);
  };
  const int h = raw.rows, w = raw.cols;
  // Widened to int because four full-range samples add up to 262140, which 16 bits cannot hold.
  const auto in = [&](int r, int c) { return static_cast<int>(raw.at<uint16_t>(r, c)); };
  cv::Mat out(raw.size(), CV_16UC3, cv::Scalar::all(unwritten));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      cv::Vec3w& pixel = out.at<cv::Vec3w>(r, c);
      const int own = colour(r, c);
      // Colours count red, green, blue while pixels are stored as BGR, hence 2 - own. The sample
      // itself is copied unchanged and is not averaged with its neighbours.
      pixel[2 - own] = raw.at<uint16_t>(r, c);
      // At an extent of 11 the interior is rows or columns 4 to 6. At 10 the index range would
      // still hold 4 and 5, but no tile fits, so the whole image takes the 3 × 3 means; the
      // explicit 11 is what keeps those two pixels out.
      if (h >= 11 && w >= 11 && r >= 4 && r < h - 4 && c >= 4 && c < w - 4) {
        // At a green pixel the left and right neighbours share one colour and those above and
        // below share the other, so each missing channel is a mean of two.
        if (own == 1) {
          pixel[2 - colour(r, c + 1)] = (in(r, c - 1) + in(r, c + 1)) >> 1;
          pixel[2 - colour(r + 1, c)] = (in(r - 1, c) + in(r + 1, c)) >> 1;
        } else {
          // At a red or blue pixel the four direct neighbours are green and the four diagonal ones
          // are the opposite colour. The opposite of `own` is 2 - own, whose BGR slot is 2 - (2 -
          // own) = own, so red pixels fill slot 0, blue.
          pixel[1] = (in(r - 1, c) + in(r + 1, c) + in(r, c - 1) + in(r, c + 1)) >> 2;
          pixel[own] =
              (in(r - 1, c - 1) + in(r - 1, c + 1) + in(r + 1, c - 1) + in(r + 1, c + 1)) >> 2;
        }
      } else {
        int sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
        // The window is cut off at the image edge instead of mirrored. A corner therefore sees
        // four pixels: at (0, 0) of raw type 1 these are one red, two green and one blue.
        for (int y = std::max(r - 1, 0); y <= std::min(r + 1, h - 1); ++y) {
          for (int x = std::max(c - 1, 0); x <= std::min(c + 1, w - 1); ++x) {
            sums[colour(y, x)] += in(y, x);
            ++counts[colour(y, x)];
          }
        }
        for (int k = 0; k < 3; ++k) {
          // Skipping `own` keeps the raw sample from being replaced by a mean, and the count test
          // avoids dividing by zero and leaves an absent colour at `unwritten`.
          if (k != own && counts[k] > 0) pixel[2 - k] = sums[k] / counts[k];
        }
      }
      // Swapping comes last, since the slot arithmetic above assumes BGR.
      if (order == 1) std::swap(pixel[0], pixel[2]);
    }
  }
  return out;
}

TEST(Demosaic, LinearFollowsItsRulesExactlyInEveryForm) {
  // Full-range noise, so that every sum of four comes near its largest; views in and out, so
  // that rows are not contiguous and a write beside the image shows. Sizes of several tiles (odd,
  // with a short last tile), one tile and none; interiors shorter than a vector of either form,
  // or one vector and a tail; bands that meet or are cut short by the image, and images smaller
  // than a cell.
  const struct {
    int rows, cols;
  } sizes[] = {{70, 134}, {67, 131}, {12, 11}, {11, 20}, {13, 27},
               {10, 24},  {14, 7},   {12, 3},  {3, 2},   {1, 1}};
  constexpr uint16_t kUnwritten = 12345;
  for (const RowKernelForm form : {RowKernelForm::kBaseline, RowKernelForm::kAvx2}) {
    // A form that cannot be selected is passed over, so on such a machine the test covers only the
    // other one.
    if (!UseRowKernelForm(form)) continue;
    for (const auto& size : sizes) {
      cv::Mat whole(size.rows + 2, size.cols + 6, CV_16UC1);
      // The upper bound is exclusive, so samples span 0 to 65535. Seeding with the column count
      // gives both forms the same noise for a given size.
      cv::RNG(size.cols).fill(whole, cv::RNG::UNIFORM, 0, 65536);
      const cv::Mat raw = whole(cv::Rect(4, 1, size.cols, size.rows));
      // The view sits at column 3, row 2 of the canvas, which leaves two columns on its right and
      // two rows below. Writes past any side thus land on sentinel samples.
      const cv::Rect inside(3, 2, size.cols, size.rows);
      for (int raw_type = 0; raw_type < 4; ++raw_type) {
        for (const int order : {0, 1}) {
          SCOPED_TRACE(testing::Message()
                       << (form == RowKernelForm::kAvx2 ? "AVX2 " : "baseline ") << size.rows
                       << " x " << size.cols << " raw type " << raw_type << " order " << order);
          cv::Mat canvas(size.rows + 4, size.cols + 5, CV_16UC3, cv::Scalar::all(kUnwritten));
          cv::Mat out = canvas(inside);
          ASSERT_TRUE(DemosaicOnce(raw, out, raw_type, kMax, kLinear, order).ok());
          // The call must fill the view it was given. Had it allocated a new image, the check for
          // writes outside the view would look at a buffer that was never used.
          ASSERT_EQ(out.data, canvas(inside).data);
          EXPECT_EQ(cv::norm(out, LinearByTheRules(raw, raw_type, order, kUnwritten), cv::NORM_INF),
                    0);
          // Painting the view back to the sentinel after the comparison means that any other value
          // still found in the canvas was written outside it.
          canvas(inside).setTo(cv::Scalar::all(kUnwritten));
          EXPECT_EQ(cv::countNonZero(canvas.reshape(1) != kUnwritten), 0);
        }
      }
    }
  }
  // The selected form stays in force after the loop, so the fastest one is chosen again for the
  // tests that follow.
  UseRowKernelForm(FastestRowKernelForm());
}

TEST(Demosaic, EdgeAwareAlgorithmsBeatLinearOnSharpGreyEdges) {
  // Grey squares of two levels with a slanted boundary through them.
  cv::Mat grey(160, 160, CV_16UC1);
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      // Integer divisions make the pattern: at y = 0 the level changes from 8000 to 50000 between
      // x = 16 and x = 17, every third row moves that edge one pixel to the left, and every 23
      // rows the two levels trade places.
      grey.at<uint16_t>(y, x) = ((x + y / 3) / 17 + y / 23) % 2 ? 50000 : 8000;
    }
  }
  cv::Mat scene;
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, scene);
  // In a grey scene all channels change at the same place, so estimates that follow the edge
  // should win. Linear averages across it, and its score on the same mosaic is the bar, which
  // avoids a fixed threshold.
  const cv::Mat raw = isp_test::MosaicInNumpy(scene, 1);
  const cv::Rect inside = Inside(scene.size(), 8);
  const double linear = isp_test::Psnr(Demosaiced(raw, 1, kLinear), scene, inside);
  EXPECT_GT(isp_test::Psnr(Demosaiced(raw, 1, kRcd), scene, inside), linear);
  EXPECT_GT(isp_test::Psnr(Demosaiced(raw, 1, kDfpd), scene, inside), linear);
}

// Directional filtering with a posteriori decision, step by step in plain Python integers, for
// a picture of one tile (rows and columns 4 to extent - 5) inside the border band of 3 × 3
// means. C++ division truncates toward zero; the 16-bit differences wrap.
constexpr char kPythonDfpd[] = R"(
raw = images[0].astype(np.int64)
H, W = rows, cols
colour = lambda r, c: (filters >> ((((r << 1) & 14) | (c & 1)) << 1)) & 3
clamp = lambda v: 0 if v < 0 else min(v, top)
tdiv = lambda a, b: -((-a) // b) if a < 0 else a // b
wrap16 = lambda v: (v + 32768) % 65536 - 32768
out = np.zeros((H, W, 3), np.int64)
for r in range(H):
    for c in range(W):
        if 5 <= r < H - 5 and 5 <= c < W - 5:
            continue
        sums, counts = [0] * 3, [0] * 3
        for y in range(max(0, r - 1), min(H, r + 2)):
            for x in range(max(0, c - 1), min(W, c + 2)):
                sums[colour(y, x)] += raw[y, x]
                counts[colour(y, x)] += 1
        for k in range(3):
            out[r, c, 2 - k] = raw[r, c] if k == colour(r, c) else sums[k] // counts[k]
ty, tx, th, tw = 4, 4, H - 8, W - 8
P = lambda i, j: raw[ty + i, tx + j]
green = lambda i, j: colour(ty + i, tx + j) == 1
gh, gv, dh, dv = {}, {}, {}, {}
for i in range(-2, th + 2):
    for j in range(-2, tw + 2):
        if green(i, j):
            continue
        X = P(i, j)
        gh[i, j] = clamp(((P(i, j - 1) + P(i, j + 1) + X) >> 1) - ((P(i, j - 2) + P(i, j + 2)) >> 2))
        gv[i, j] = clamp(((P(i - 1, j) + P(i + 1, j) + X) >> 1) - ((P(i - 2, j) + P(i + 2, j)) >> 2))
        dh[i, j], dv[i, j] = wrap16(X - gh[i, j]), wrap16(X - gv[i, j])
gradh, gradv = {}, {}
for i in range(th):
    for j in range(tw):
        if not green(i, j):
            gradh[i, j] = abs(dh[i, j] - dh[i, j + 2])
            gradv[i, j] = abs(dv[i, j] - dv[i + 2, j])
window = [(a, b) for a in (-2, 0, 2) for b in (-2, 0, 2)] + [(a, b) for a in (-1, 1) for b in (-1, 1)]
vertical = {}
for i in range(th):
    for j in range(tw):
        if green(i, j):
            out[ty + i, tx + j, 1] = P(i, j)
            continue
        sh = sv = 0
        for a, b in window:
            if 0 <= i + a < th and 0 <= j + b < tw:
                sh += gradh[i + a, j + b] * (3 if a == 0 else 1)
                sv += gradv[i + a, j + b] * (3 if b == 0 else 1)
        vertical[i, j] = sv < sh
        out[ty + i, tx + j, 1] = gv[i, j] if vertical[i, j] else gh[i, j]
for i in range(th):
    for j in range(tw):
        if not green(i, j):
            continue
        r, c, X = ty + i, tx + j, P(i, j)
        g = lambda dr, dc: out[r + dr, c + dc, 1]
        out[r, c, 2 - colour(r, c + 1)] = clamp(tdiv(raw[r, c - 1] + raw[r, c + 1] - g(0, 1) - g(0, -1), 2) + X)
        out[r, c, 2 - colour(r + 1, c)] = clamp(tdiv(raw[r + 1, c] + raw[r - 1, c] - g(-1, 0) - g(1, 0), 2) + X)
for i in range(th):
    for j in range(tw):
        if green(i, j):
            continue
        r, c, X, k = ty + i, tx + j, P(i, j), colour(ty + i, tx + j)
        def ends(v):
            return (out[r - 1, c], out[r + 1, c]) if v else (out[r, c - 1], out[r, c + 1])
        A, B = ends(vertical[i, j])
        out[r, c, k] = clamp(X + tdiv(A[k] + B[k] - A[2 - k] - B[2 - k], 2))
        out[r, c, 2 - k] = X
        d_v = 2 * X - out[r - 1, c, 2 - k] - out[r + 1, c, 2 - k]
        d_h = 2 * X - out[r, c - 1, 2 - k] - out[r, c + 1, 2 - k]
        v = abs(d_v) < abs(d_h)
        A, B = ends(v)
        own = (A[2 - k] + X + B[2 - k]) // 3
        out[r, c, 1] = clamp(X + (A[1] + (gv[i, j] if v else gh[i, j]) + B[1]) // 3 - own)
        out[r, c, k] = clamp(X + (A[k] + out[r, c, k] + B[k]) // 3 - own)
if rgb:
    out = out[..., ::-1]
sys.stdout.buffer.write(np.ascontiguousarray(out).astype(np.uint16).tobytes())
)";

// One tile of texture with edges in both directions and sharp noise, so that both decisions go
// either way; a low maximum clamps interpolated values while raw ones pass.
TEST(Demosaic, DfpdFollowsItsStepsExactlyOnOneTile) {
  // At 46 x 62 the model's single tile covers rows 4 to 41 and columns 4 to 57. Its border band is
  // five wide, so the ring at 4 is written twice and the tile's values stand; the band comes first
  // because the tile's outermost pixels read band values next to them. Before clipping, samples
  // lie between 3600 and 47000, and the noise differs per channel, so colour differences are not
  // constant.
  const cv::Mat scene = isp_test::FromNumpy(
      "rng = np.random.default_rng(11)\n"
      "y, x = np.mgrid[0:rows, 0:cols]\n"
      "v = 20000 + 9000 * np.sin(x / 3.0) * np.cos(y / 5.0) + 15000 * ((x + 2 * y) % 23 < 9)\n"
      "out = np.stack([v * 0.6, v, v * 0.8], -1) + rng.uniform(-3000, 3000, (rows, cols, 3))\n"
      "sys.stdout.buffer.write(np.clip(out, 0, 65535).astype(np.uint16).tobytes())\n",
      46, 62, CV_16UC3);
  // Each raw type appears once, with both channel orders among them. The case with maximum 30000
  // is below the brightest samples, which reach towards 47000, so it tells clamped values from raw
  // ones.
  const struct {
    int raw_type, rgb_order;
    float max;
  } cases[] = {{0, 0, kMax}, {1, 1, kMax}, {2, 0, 30000}, {3, 1, kMax}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw type " << c.raw_type << ", rgb order " << c.rgb_order
                                    << ", maximum " << c.max);
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, c.raw_type);
    const cv::Mat ours = Demosaiced(raw, c.raw_type, kDfpd, c.rgb_order, c.max);
    const uint32_t filters[] = {0x61616161, 0x94949494, 0x16161616, 0x49494949};
    // The script reads its parameters from a first line put in front of it; for the third case
    // this is "filters, top, rgb = 370546198, 30000, 0". The mosaic goes in as images[0], and
    // `rows` and `cols` come from the extents passed here.
    const cv::Mat model =
        isp_test::FromNumpy("filters, top, rgb = " + std::to_string(filters[c.raw_type]) + ", " +
                                std::to_string(static_cast<int>(c.max)) + ", " +
                                std::to_string(c.rgb_order) + "\n" + kPythonDfpd,
                            raw.rows, raw.cols, CV_16UC3, {raw});
    // Comparing three-channel images gives a three-channel mask, which must be reshaped to one
    // channel because countNonZero takes no more. Counting samples also shows how widespread a
    // mismatch is.
    const cv::Mat differs = ours != model;
    EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0) << "samples unlike the model's";
  }
}

TEST(Demosaic, SmallAndOddExtentsFillEveryPixel) {
  // Sizes are width by height. The list straddles the limit where a tile first fits (10 and 11),
  // has strips too thin for any interior, and odd extents of several tiles. As the output starts
  // out empty, a pixel that no pass fills would differ from 777.
  const cv::Size sizes[] = {{30, 4}, {4, 30}, {10, 10}, {11, 11}, {71, 71}, {131, 73}, {3, 3}};
  for (const cv::Size size : sizes) {
    for (const int algorithm : kAlgorithms) {
      SCOPED_TRACE(testing::Message() << size << " algorithm " << algorithm);
      const cv::Mat flat(size, CV_16UC1, cv::Scalar(777));
      EXPECT_EQ(cv::norm(Demosaiced(flat, 2, algorithm, 1),
                         cv::Mat(size, CV_16UC3, cv::Scalar::all(777)), cv::NORM_INF),
                0);
    }
  }
}

// A mosaic of one row or column lacks a colour everywhere, whose channel the border pass leaves
// unwritten: an output that the call allocates holds 0 there, not what its memory held before.
TEST(Demosaic, ChannelsWithoutASampleAreZeroInAFreshOutput) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(9, 1), cv::Size(1, 9)}) {
    const cv::Mat line(size, CV_16UC1, cv::Scalar(777));
    for (const int algorithm : kAlgorithms) {
      SCOPED_TRACE(testing::Message() << size << " algorithm " << algorithm);
      // Freed memory of the output's size, marked, which the next allocation is likely to reuse.
      { cv::Mat(size, CV_16UC3, cv::Scalar::all(4321)); }
      // The same call goes into an empty output and into one filled with 5. In the second, a
      // sample still at 5 was not written, which tells untouched channels from written ones.
      cv::Mat fresh, given(size, CV_16UC3, cv::Scalar::all(5));
      ASSERT_TRUE(DemosaicOnce(line, fresh, 1, kMax, algorithm, 0).ok());
      ASSERT_TRUE(DemosaicOnce(line, given, 1, kMax, algorithm, 0).ok());
      cv::Mat written = fresh.reshape(1) != 0;
      // Written samples are 777, neither 0 nor 5, so both counts measure the same set. By the 3 ×
      // 3 rule, a 9 x 1 line of raw type 1 holds only red and green, and 18 of its 27 samples are
      // written.
      EXPECT_EQ(cv::countNonZero(written), cv::countNonZero(given.reshape(1) != 5));
      // Where the call wrote, both agree.
      EXPECT_EQ(cv::norm(fresh.reshape(1), given.reshape(1), cv::NORM_INF, written), 0);
    }
  }
}

// The own regions of the tiles, whose sizes the demosaicers use, cover every pixel at least 4
// from the edge exactly once and nothing else, and each tile lies inside the image; a tile no
// larger than the overlap steps nowhere and gives no tiles, where it divided by zero.
TEST(TileGrid, OwnRegionsCoverTheInteriorOnce) {
  for (const int tile : {64, 128, 256}) {
    for (const int overlap : {2, 4}) {
      for (int extent = 0; extent < 600; ++extent) {
        SCOPED_TRACE(testing::Message() << tile << " " << overlap << " " << extent);
        // Only the width varies; the height of 16 equals the tile height. Walking every extent up
        // to 599 reaches each way the last tile can be cut short.
        const TileGrid grid = MakeTileGrid(extent, 16, tile, 16, overlap);
        ASSERT_EQ(grid.own.size(), grid.tiles.size());
        std::vector<int> cover(extent, 0);
        for (size_t i = 0; i < grid.own.size(); ++i) {
          const TileRect& t = grid.tiles[i];
          const TileRect& own = grid.own[i];
          ASSERT_TRUE(t.x >= 0 && t.width > 0 && t.x + t.width <= extent);
          ASSERT_TRUE(own.x >= t.x && own.x + own.width <= t.x + t.width);
          // Coverage is counted along x only, so own regions in a different row from the first are
          // skipped; they would count the same columns again.
          if (own.y != grid.own[0].y) continue;
          for (int x = own.x; x < own.x + own.width; ++x) ++cover[x];
        }
        // An extent too small for a tile yields an empty grid, and there is then no coverage to
        // check.
        if (grid.tiles.empty()) continue;
        // The comparison gives 0 or 1, so it catches gaps (0 inside), overlaps (2) and regions
        // that reach the margin. For an extent of 100, columns 4 to 95 must be covered exactly
        // once.
        for (int x = 0; x < extent; ++x) ASSERT_EQ(cover[x], x >= 4 && x < extent - 4) << x;
      }
    }
  }
  for (const int overlap : {2, 4}) {
    EXPECT_TRUE(MakeTileGrid(100, 100, overlap, overlap, overlap).tiles.empty());
  }
  // A negative overlap left a gap after every tile that the next one's own region took in, and
  // sums near the ends of int overflowed.
  const struct {
    // In several rows the step, tile minus overlap, does not fit an int: 16 - INT32_MIN lies above
    // the range and INT32_MIN - INT32_MAX below it.
    int extent, tile, overlap;
  } refused[] = {{100, 16, -1},
                 {100, 16, INT32_MIN},
                 {INT32_MIN, INT32_MIN, 0},
                 {100, INT32_MIN, INT32_MAX},
                 {INT32_MAX, 16, INT32_MAX}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.extent << " " << c.tile << " " << c.overlap);
    EXPECT_TRUE(MakeTileGrid(c.extent, 100, c.tile, 16, c.overlap).tiles.empty());
  }
  // One tile of the most an int holds reaches 4 short of the end.
  const TileGrid widest = MakeTileGrid(INT32_MAX, 100, INT32_MAX, 100, 0);
  ASSERT_EQ(widest.tiles.size(), 1u);
  EXPECT_EQ(widest.tiles[0].x + widest.tiles[0].width, INT32_MAX - 4);
}

TEST(Demosaic, ThreadCountDoesNotChangeTheResult) {
  // The image is large enough for several tiles, so an order-dependent write where tiles meet
  // could show as a difference between one thread and eight.
  const cv::Mat raw = isp_test::MosaicInNumpy(isp_test::SmoothScene(200, 300, 8), 3);
  for (const int algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm);
    cv::Mat one, eight;
    {
      // Each limit lives in its own scope because TBB applies the smallest one alive. If this were
      // still in force, the second run would be held to one thread as well.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = Demosaiced(raw, 3, algorithm, 1);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      eight = Demosaiced(raw, 3, algorithm, 1);
    }
    EXPECT_EQ(cv::norm(one, eight, cv::NORM_INF), 0);
  }
}

TEST(Demosaic, ClampsInterpolationToTheMaximum) {
  const cv::Mat flat(40, 40, CV_16UC1, cv::Scalar(2000));
  const cv::Mat out = Demosaiced(flat, 1, kSimple, 0, 1000);
  // With kSimple even the channel sampled at this pixel comes back as 1000. The DFPD model above
  // differs: there a pixel's own raw sample passes unclamped.
  EXPECT_EQ(out.at<cv::Vec3w>(20, 20), cv::Vec3w(1000, 1000, 1000));
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(2000, 2000, 2000));  // The band is not clamped.
}

// Covers the order of duties at the entry points: a refused call returns its code and neither
// allocates an empty output nor alters a filled one.
TEST(Demosaic, TheFrontEndRefusesBadCalls) {
  support::UseCudaDevice();
  EXPECT_EQ(Demosaic::Create(1, kMax, 5, 0), nullptr);
  const cv::Mat raw(8, 8, CV_16UC1, cv::Scalar(5));
  cv::Mat out;
  EXPECT_EQ(DemosaicOnce(raw, out, 1, kMax, 5, 0).code, kNotImplement);
  EXPECT_TRUE(out.empty());
  {
    support::LogCapture log;
    // A maximum below 1000 is reported but not refused: the call still succeeds and produces a
    // 16-bit three-channel image.
    ASSERT_TRUE(DemosaicOnce(raw, out, 1, 999, kLinear, 0).ok());
    EXPECT_TRUE(log.Contains("hqc: invalid max value (<1000)"));
    EXPECT_EQ(out.type(), CV_16UC3);
  }
  cv::Mat wrong_size(4, 8, CV_16UC3, cv::Scalar::all(1));
  EXPECT_EQ(DemosaicOnce(raw, wrong_size, 1, kMax, kRcd, 0).code, kInvalidParam);
  EXPECT_EQ(wrong_size.at<cv::Vec3w>(0, 0), cv::Vec3w(1, 1, 1));
  cv::Mat fresh;
  EXPECT_EQ(DemosaicOnce(cv::Mat(8, 8, CV_8UC1), fresh, 1, kMax, kRcd, 0).code, kInvalidParam);
  EXPECT_TRUE(fresh.empty());
  // The values on either side of the valid range 0 to 3. Both directions must reject them, since a
  // raw type selects the pattern.
  for (const int raw_type : {-1, 4}) {
    support::LogCapture log;
    EXPECT_EQ(DemosaicOnce(raw, fresh, raw_type, kMax, kRcd, 0).code, kInvalidParam);
    EXPECT_EQ(MosaicOnce(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)), fresh, raw_type).code,
              kInvalidParam);
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(log.Contains("hqc: unknown raw type."));
  }

  CUMat gpu_out(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(3)));
  cv::cuda::GpuMat gpu_header = gpu_out.toGpuMat(), empty_header;
  EXPECT_EQ(DemosaicOnce(raw, gpu_header, 1, kMax, kRcd, 0).code, kUnsupported);
  CUMat gpu_raw(raw);
  cv::cuda::GpuMat raw_header = gpu_raw.toGpuMat();
  EXPECT_EQ(DemosaicOnce(raw_header, empty_header, 1, kMax, kRcd, 0).code, kUninited);
  // RCD is the only one of these algorithms that runs on GPU images; the others must say so and
  // leave the output at 3, as the check below confirms for all the refused calls.
  for (const int algorithm : {kDfpd, kSimple, kLdi, kLinear}) {
    EXPECT_EQ(DemosaicOnce(raw_header, gpu_header, 1, kMax, algorithm, 0).code, kNotImplement);
  }
  EXPECT_EQ(cv::norm(gpu_out.download(), cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(3)), cv::NORM_INF),
            0);
}

TEST(RcdGpu, FollowsTheCpuAwayFromItsBorderAndSeams) {
  support::UseCudaDevice();
  const cv::Mat scene = isp_test::SmoothScene(150, 200, 21);
  for (const int order : {0, 1}) {
    SCOPED_TRACE(order);
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, 0);
    const cv::Mat cpu = Demosaiced(raw, 0, kRcd, order);
    const auto demosaic = Demosaic::Create(0, kMax, kRcd, order);
    CUMat in(raw), out(raw.rows, raw.cols, CV_16UC3);
    cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
    ASSERT_TRUE(demosaic->Run(in_header, out_header).ok());
    // The comparison uses the output of this second run, so state left in the work images by the
    // first would show.
    ASSERT_TRUE(demosaic->Run(in_header, out_header).ok());  // Reuses its work images.
    const cv::Mat gpu = out.download();
    int compared = 0;
    for (int y = 12; y < raw.rows - 12; ++y) {
      for (int x = 12; x < raw.cols - 12; ++x) {
        // Gives the distance to the nearest of 6, 66, 126 and so on, and skips anything within 4.
        // For v = 66, (66 - 6 + 30) % 60 - 30 = 0 is a seam; 62 to 70 are skipped and 71, at
        // distance 5, is compared. The loops start at 12, so the remainder is never taken of a
        // negative number.
        const auto near_seam = [](int v) { return std::abs((v - 6 + 30) % 60 - 30) <= 4; };
        if (near_seam(x) || near_seam(y)) continue;
        ++compared;
        // Converted to double first because subtracting unsigned vectors saturates at 0 and would
        // hide every pixel where the GPU is below the CPU.
        ASSERT_LE(cv::norm(cv::Vec3d(gpu.at<cv::Vec3w>(y, x)) - cv::Vec3d(cpu.at<cv::Vec3w>(y, x)),
                           cv::NORM_INF),
                  2)
            << y << ", " << x;
      }
    }
    // Guards against a skip rule that leaves almost nothing to compare. At this size 108 rows and
    // 152 columns remain, or 16416 pixels.
    EXPECT_GT(compared, 10000);
    // Unlike the loop above, this score includes the seams, so a coarse fault there still counts.
    EXPECT_GT(isp_test::Psnr(gpu, order == 1 ? Swapped(scene) : scene, Inside(scene.size(), 6)),
              40);
  }
}

// The GPU conversions read the source at each destination pixel: images of other sizes or types
// launch nothing and leave the destination, where they read past the source.
TEST(DemosaicKernels, ImagesOfAnotherSizeOrTypeLaunchNothing) {
  support::UseCudaDevice();
  using Launch = cudaError_t (*)(const primitives::Image&, const primitives::Image&);
  // Lambdas without captures convert to plain function pointers, which lets launchers with
  // different extra arguments share one table. The extra arguments are valid, so only the images
  // can be the reason for a refusal.
  const Launch mosaic = [](const primitives::Image& s, const primitives::Image& d) {
    return LaunchMosaic(s, d, 0x94949494);
  };
  const Launch to_float = [](const primitives::Image& s, const primitives::Image& d) {
    return rcd::LaunchToFloat(s, d, 1);
  };
  const Launch to_sixteen = [](const primitives::Image& s, const primitives::Image& d) {
    return rcd::LaunchToSixteenBit(s, d, 1);
  };
  const Launch white_balance = [](const primitives::Image& s, const primitives::Image& d) {
    return internal::LaunchWhiteBalance(s, d, internal::CellBalance{{}, {1, 1, 1, 1}, 65535},
                                        false);
  };
  // Every row breaks one condition only, either a size or a type, so that no check can hide behind
  // another. Sizes are width by height.
  const struct {
    const char* what;
    Launch launch;
    int src_type, dst_type;
    cv::Size src_size, dst_size;
  } cases[] = {
      {"mosaic into a larger image", mosaic, CV_16UC3, CV_16UC1, {8, 4}, {16, 8}},
      {"mosaic into 8 bits", mosaic, CV_16UC3, CV_8UC1, {8, 4}, {8, 4}},
      {"mosaic of one channel", mosaic, CV_16UC1, CV_16UC1, {8, 4}, {8, 4}},
      {"to float into a larger image", to_float, CV_16UC1, CV_32FC1, {8, 4}, {8, 9}},
      {"to float of floats", to_float, CV_32FC1, CV_32FC1, {8, 4}, {8, 4}},
      {"to 16 bits into a larger image", to_sixteen, CV_32FC3, CV_16UC3, {8, 4}, {9, 4}},
      {"to 16 bits of one channel", to_sixteen, CV_32FC1, CV_16UC3, {8, 4}, {8, 4}},
      {"white balance into a larger image", white_balance, CV_16UC1, CV_16UC1, {8, 4}, {8, 9}},
      {"white balance of 8 bits", white_balance, CV_8UC1, CV_16UC1, {8, 4}, {8, 4}},
      {"white balance into 3 channels", white_balance, CV_16UC1, CV_16UC3, {8, 4}, {8, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CUMat src(cv::Mat(c.src_size, c.src_type, cv::Scalar::all(7)));
    const cv::Mat untouched(c.dst_size, c.dst_type, cv::Scalar::all(3));
    CUMat dst(untouched);
    EXPECT_EQ(c.launch(src.storage().image(), dst.storage().image()), cudaErrorInvalidValue);
    // Waits for the device, so that a kernel launched in spite of the returned error would have
    // written its pixels before they are compared.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cv::norm(dst.download(), untouched, cv::NORM_INF), 0);
  }
}

// The ratio corrected kernels read and write all five work images at the mosaic's pixels.
TEST(DemosaicKernels, RcdWorkImagesOfAnotherSizeOrTypeLaunchNothing) {
  support::UseCudaDevice();
  const cv::Size size(16, 8);
  // `image` is the position in the work set: 0 is the mosaic, 1 the three-channel result, 2 and 3
  // the statistics and 4 the low pass.
  const struct {
    const char* what;
    int image, type;
    cv::Size size;
  } cases[] = {
      {"a smaller result", 1, CV_32FC3, {16, 7}},
      {"a result of one channel", 1, CV_32FC1, size},
      {"a narrower statistic", 2, CV_32FC1, {15, 8}},
      {"a statistic of three channels", 3, CV_32FC3, size},
      {"a 16-bit low pass", 4, CV_16UC1, size},
      {"a larger mosaic", 0, CV_32FC1, {17, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CUMat> images;
    for (int i = 0; i < 5; ++i) {
      // Only the image named by the case departs from the valid set, in which the result has three
      // float channels and the rest have one.
      const int type = i == c.image ? c.type : (i == 1 ? CV_32FC3 : CV_32FC1);
      images.emplace_back(cv::Mat(i == c.image ? c.size : size, type, cv::Scalar::all(3)));
    }
    // Taken from the device rather than built anew, because in some cases the result itself has
    // the unusual size or type.
    const cv::Mat untouched = images[1].download();
    const rcd::WorkImages work{images[0].storage().image(), images[1].storage().image(),
                               images[2].storage().image(), images[3].storage().image(),
                               images[4].storage().image()};
    EXPECT_EQ(rcd::LaunchRcd(work, 0x94949494, 1e-5f, 1e-10f, 4, nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cv::norm(images[1].download(), untouched, cv::NORM_INF), 0);
  }
}

#ifndef TELVANOR_CUDA_DEVICE
// Makes one CUDA call fail, first an allocation and then a kernel launch, and expects the same
// outcome from both: code -1, an error in the log and an output still filled with 4. It relies on
// the hostcuda hooks, so it is built only when TELVANOR_CUDA_DEVICE is not defined.
TEST(RcdGpu, FailuresAreLoggedAndLeaveTheOutput) {
  support::UseCudaDevice();
  const cv::Mat raw = isp_test::MosaicInNumpy(isp_test::SmoothScene(32, 32, 2), 1);
  const cv::Mat untouched(raw.size(), CV_16UC3, cv::Scalar::all(4));
  for (const char* call : {"cudaMallocPitch", "cudaLaunchKernel"}) {
    SCOPED_TRACE(call);
    CUMat in(raw), out(untouched);
    cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
    support::LogCapture log;
    // Armed after both images exist, so that the failure falls inside the demosaicing call and not
    // in their own set-up.
    hostcuda::FailNextCall(call, cudaErrorMemoryAllocation);
    EXPECT_EQ(DemosaicOnce(in_header, out_header, 1, kMax, kRcd, 0).code, -1);
    EXPECT_TRUE(log.Contains(" E ") && log.Contains("hqc: cuda error: "));
    EXPECT_EQ(cv::norm(out.download(), untouched, cv::NORM_INF), 0);
  }
}
#endif

}  // namespace
}  // namespace hqc::isp
