/*
 * Checks the plane filters, the padded plane and the super-frame builder, mostly by comparing
 * their pixels with a numpy program that spells out the same arithmetic. The program is held in a
 * string and run through Python, so these tests need an interpreter with numpy. A random plane
 * goes to the C++ code directly and to Python as packed bytes, and the answer is wrapped in a
 * matrix and compared for exact equality. Super frames are checked by walking their stacked levels
 * in the order in which the reference emits them. The remaining tests pin refusals, the order and
 * single run of plane steps, and small helpers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "support/process.h"
#include "vision/blockflow/pyramid/interpolate.h"
#include "vision/blockflow/pyramid/padded_plane.h"
#include "vision/blockflow/pyramid/plane_ops.h"
#include "vision/blockflow/pyramid/reduce.h"
#include "vision/blockflow/pyramid/super.h"

namespace hqc::block_flow {
namespace {

// numpy forms of the reduce and half-sample filters. Usage:
//   filter NAME WIDTH HEIGHT < planes        the destination of WIDTH x HEIGHT
//   pyramid WIDTH HEIGHT HPAD VPAD PEL LEVELS < image
// Planes arrive as bytes, row after row; reducers get a source of 2 * HEIGHT + 1 rows and
// 2 * WIDTH + 1 columns, whose last row and column they must not read.
constexpr char kReference[] = R"(
import sys
import numpy as np

def mean2(a, b):
    return (a + b + 1) >> 1

def six_taps(s, x, taps, rounding, shift):
    return (sum(t * s[:, x + i - 2] for i, t in enumerate(taps)) + rounding) >> shift

def horizontal(s, kind):
    h, w = s.shape
    out = np.empty_like(s)
    out[:, :w - 1] = mean2(s[:, :w - 1], s[:, 1:])
    out[:, w - 1] = s[:, w - 1]
    if kind == 'bicubic':
        for x in range(1, w - 3):
            out[:, x] = np.clip((-s[:, x - 1] + 9 * s[:, x] + 9 * s[:, x + 1] - s[:, x + 2] + 8) >> 4, 0, 255)
    if kind == 'sixtap':
        for x in range(2, w - 4):
            out[:, x] = np.clip(six_taps(s, x, [1, -5, 20, 20, -5, 1], 16, 5), 0, 255)
    return out

def diagonal(s):
    h, w = s.shape
    out = np.empty_like(s)
    out[:h - 1, :w - 1] = (s[:-1, :-1] + s[:-1, 1:] + s[1:, :-1] + s[1:, 1:] + 2) >> 2
    out[:h - 1, w - 1] = mean2(s[:-1, w - 1], s[1:, w - 1])
    out[h - 1] = horizontal(s[h - 1:], 'bilinear')[0]
    return out

def reduce_rows(a, n, kind):
    out = np.empty((n, a.shape[1]), np.int64)
    for y in range(n):
        if kind == '121':
            out[y] = mean2(a[0], a[1]) if y == 0 else (a[2*y - 1] + 2 * a[2*y] + a[2*y + 1] + 2) >> 2
            continue
        if y == 0 or (y == n - 1 and n >= 2):
            out[y] = mean2(a[2*y], a[2*y + 1])
        elif kind == '1331':
            out[y] = (a[2*y - 1] + 3 * a[2*y] + 3 * a[2*y + 1] + a[2*y + 2] + 4) >> 3
        else:
            taps, rounding, shift = {'quadratic': ([1, 9, 22, 22, 9, 1], 32, 6),
                                     'cubic': ([1, 5, 10, 10, 5, 1], 16, 5)}[kind]
            out[y] = (sum(t * a[2*y - 2 + i] for i, t in enumerate(taps)) + rounding) >> shift
    return out

def reduce(s, w, h, kind):
    if kind == 'box':
        return (s[0:2*h:2, 0:2*w:2] + s[0:2*h:2, 1:2*w:2] + s[1:2*h:2, 0:2*w:2] + s[1:2*h:2, 1:2*w:2] + 2) >> 2
    vertical = reduce_rows(s[:2*h, :2*w], h, kind)
    return reduce_rows(vertical.T, w, kind).T

def coarser(size, pad):
    return (size + (1 if pad >= 1 else 0)) // 2

data = np.frombuffer(sys.stdin.buffer.read(), np.uint8).astype(np.int64)
out = []
if sys.argv[1] == 'filter':
    name, w, h = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if name.startswith('reduce'):
        source = data.reshape(2 * h + 1, 2 * w + 1)
        out.append(reduce(source, w, h, name[len('reduce'):]))
    elif name == 'average':
        a, b = data.reshape(2, h, w)
        out.append(mean2(a, b))
    else:
        s = data.reshape(h, w)
        kind, axis = name.split('_')
        if kind == 'diagonal':
            out.append(diagonal(s))
        elif axis == 'h':
            out.append(horizontal(s, kind))
        else:
            out.append(horizontal(s.T, kind).T)
else:
    w, h, hp, vp, pel, levels = map(int, sys.argv[2:8])
    plane = np.pad(data.reshape(h, w), ((vp, vp), (hp, hp)), mode='edge')
    out.append(plane)
    if pel == 2:
        down = horizontal(plane.T, 'sixtap').T
        out += [horizontal(plane, 'sixtap'), down, horizontal(down, 'sixtap')]
    for level in range(1, levels):
        cw, ch = coarser(w, hp), coarser(h, vp)
        reduced = reduce(plane[vp:vp + 2 * ch, hp:hp + 2 * cw], cw, ch, '1331')
        plane = np.pad(reduced, ((vp, vp), (hp, hp)), mode='edge')
        out.append(plane)
        w, h = cw, ch
sys.stdout.buffer.write(b''.join(np.ascontiguousarray(p, np.uint8).tobytes() for p in out))
)";

// The upper bound of a uniform fill is exclusive, so 256 gives the full range 0 to 255. The
// generator is built anew from the seed on each call, so the same size and seed give the same
// plane on every run.
cv::Mat RandomPlane(int rows, int cols, unsigned seed) {
  cv::Mat plane(rows, cols, CV_8UC1);
  cv::RNG(seed).fill(plane, cv::RNG::UNIFORM, 0, 256);
  return plane;
}

// Cloning a view yields a continuous matrix, which drops any gap between rows before the memory is
// read as one run. The length is counted in elements, which equals bytes only for single-channel
// 8-bit planes.
std::string Bytes(const cv::Mat& plane) {
  const cv::Mat packed = plane.clone();
  return {reinterpret_cast<const char*>(packed.data), packed.total()};
}

// Runs the reference in its "filter" mode; width and height are those of the destination, not of
// the input. A wrong output length is reported without stopping the test, and the copy is then
// skipped so that a longer answer cannot run past the matrix.
cv::Mat Reference(const std::string& name, int width, int height, const std::string& input) {
  const std::string out = support::RunPython(
      kReference, {"filter", name, std::to_string(width), std::to_string(height)}, input);
  EXPECT_EQ(out.size(), static_cast<size_t>(width) * height) << name;
  cv::Mat result(height, width, CV_8UC1);
  if (out.size() == result.total()) std::copy(out.begin(), out.end(), result.data);
  return result;
}

// Destinations sit inside larger matrices with a margin that no filter may touch.
struct Destination {
  // The area starts at row 1, column 2 of the storage, which leaves one guard row above and below
  // and at least two guard columns on each side. pitchWidth sets the row length apart from the
  // visible width: width 13 with pitchWidth 18 gives rows of 22 bytes.
  Destination(int width, int height, int pitchWidth)
      : storage(height + 2, pitchWidth + 4, CV_8UC1, cv::Scalar(0xA5)),
        area(storage(cv::Rect(2, 1, width, height))) {}
  // Paints the columns a filter was allowed to write back to the fill value in a copy, then
  // requires that value everywhere. written may be larger than the area's width, because the
  // reductions use columns to its right as scratch space. For a 6x5 destination with pitchWidth 12
  // and written 12, columns 0, 1, 14 and 15 and rows 0 and 6 must still hold the fill.
  bool MarginUntouched(int written) const {
    cv::Mat check = storage.clone();
    check(cv::Rect(2, 1, written, area.rows)).setTo(0xA5);
    return cv::countNonZero(check != 0xA5) == 0;
  }
  // Must stay declared before area: members are initialised in declaration order, and area is a
  // view into this matrix.
  cv::Mat storage;
  cv::Mat area;
};

TEST(PyramidFilters, InterpolationMatchesTheFormulas) {
  using Filter = void (*)(uint8_t*, const uint8_t*, int, int, int, int);
  const struct {
    // Doubles as the reference's filter name, which Python splits at the underscore into kind and
    // axis. The split must give exactly two parts, so the diagonal filter carries a suffix too,
    // although its axis is not used.
    const char* name;
    Filter filter;
  } filters[] = {
      {"bilinear_h", InterpolateHorizontalBilinear}, {"bilinear_v", InterpolateVerticalBilinear},
      {"diagonal_d", InterpolateDiagonalBilinear},   {"bicubic_h", InterpolateHorizontalBicubic},
      {"bicubic_v", InterpolateVerticalBicubic},     {"sixtap_h", InterpolateHorizontalSixTap},
      {"sixtap_v", InterpolateVerticalSixTap},
  };
  for (const auto& f : filters) {
    for (const cv::Size size : {cv::Size(24, 18), cv::Size(13, 11)}) {
      SCOPED_TRACE(testing::Message() << f.name << " " << size);
      const cv::Mat source = RandomPlane(size.height, size.width, 21);
      // The five extra columns make the destination pitch differ from the source pitch, 22 against
      // 13 for the smaller size, so a filter that mixes up the two pitches fails.
      Destination out(size.width, size.height, size.width + 5);
      f.filter(out.area.data, source.data, static_cast<int>(out.area.step[0]),
               static_cast<int>(source.step[0]), size.width, size.height);
      const cv::Mat expected = Reference(f.name, size.width, size.height, Bytes(source));
      EXPECT_EQ(cv::countNonZero(out.area != expected), 0);
      EXPECT_TRUE(out.MarginUntouched(size.width));
    }
  }
}

TEST(PyramidFilters, ReductionsMatchTheFormulas) {
  using Ranged = void (*)(uint8_t*, const uint8_t*, int, int, int, int, int, int);
  const struct {
    const char* name;
    Ranged filter;
  } filters[] = {
      {"reduce1331", ReduceTaps1331},
      {"reducebox", [](uint8_t* d, const uint8_t* s, int dp, int sp, int w, int h, int b,
                       int e) { ReduceBox2x2(d, s, dp, sp, w, h, b, e); }},
      {"reduce121", ReduceTaps121},
      {"reducequadratic", ReduceQuadratic6},
      {"reducecubic", ReduceCubic6},
  };
  for (const auto& f : filters) {
    // The small sizes reach the border rules: with one destination row or column only the
    // first-line rule applies, and with two there is a first and a last line but no interior one.
    for (const cv::Size size : {cv::Size(17, 12), cv::Size(6, 5), cv::Size(1, 1), cv::Size(2, 1)}) {
      SCOPED_TRACE(testing::Message() << f.name << " " << size);
      // An odd source: its last row and column must not be read.
      const cv::Mat source = RandomPlane(2 * size.height + 1, 2 * size.width + 1, 9);
      const cv::Mat expected = Reference(f.name, size.width, size.height, Bytes(source));
      // The destination needs room for twice its width, because the vertical pass can store rows
      // at full source width there before the horizontal pass narrows them. The first pitch leaves
      // just that room plus the margin, the second adds slack.
      for (const int pitchWidth : {2 * size.width, 2 * size.width + 9}) {
        Destination out(size.width, size.height, pitchWidth);
        const int pitch = static_cast<int>(out.storage.step[0]);
        f.filter(out.area.data, source.data, pitch, static_cast<int>(source.step[0]), size.width,
                 size.height, 0, size.height);
        EXPECT_EQ(cv::countNonZero(out.area != expected), 0) << pitchWidth;
        // Columns from width up to twice the width may hold leftovers of the vertical pass, so
        // only what lies beyond them is checked.
        EXPECT_TRUE(out.MarginUntouched(2 * size.width));
        // With a single row the middle would be 0 and the first range empty, so there is nothing
        // to split.
        if (size.height < 2) continue;
        // The same destination produced in two row ranges.
        Destination split(size.width, size.height, pitchWidth);
        // Rows 0 to middle - 1 come from the first call and the rest from the second: height 5
        // splits into rows 0-1 and 2-4. The full height is passed both times, so that a filter can
        // tell the real last row from the end of a range.
        const int middle = size.height / 2;
        f.filter(split.area.data, source.data, pitch, static_cast<int>(source.step[0]), size.width,
                 size.height, 0, middle);
        f.filter(split.area.data, source.data, pitch, static_cast<int>(source.step[0]), size.width,
                 size.height, middle, size.height);
        // ReduceTaps1331 is also called in two ranges, but its joined result is not compared; for
        // that filter the test asserts equality only for a single call over all rows.
        if (f.filter != ReduceTaps1331) {
          EXPECT_EQ(cv::countNonZero(split.area != expected), 0);
        }
      }
    }
  }
}

// The vertical pass halves the rows and keeps all 600 columns, then the horizontal pass works in
// place and halves the columns to 300. The horizontal call therefore takes no source, and the
// order cannot be swapped.
TEST(PyramidFilters, ReductionPassesAloneMakeTheSamePlane) {
  const cv::Mat source = RandomPlane(2 * 37 + 1, 2 * 300 + 1, 4);
  cv::Mat whole(37, 600, CV_8UC1, cv::Scalar(0)), passes(37, 600, CV_8UC1, cv::Scalar(0));
  ReduceTaps1331(whole.data, source.data, 600, static_cast<int>(source.step[0]), 300, 37, 0, 37);
  ReduceTaps1331Vertical(passes.data, source.data, 600, static_cast<int>(source.step[0]), 600, 37);
  ReduceTaps1331Horizontal(passes.data, 600, 300, 37);
  // Columns 300 to 599 are scratch space whose final contents are not part of the result, so they
  // are left out of the comparison.
  EXPECT_EQ(cv::countNonZero(whole.colRange(0, 300) != passes.colRange(0, 300)), 0);
}

TEST(PyramidFilters, AveragePlanesRounds) {
  const cv::Mat a = RandomPlane(7, 9, 1), b = RandomPlane(7, 9, 2);
  cv::Mat out(7, 9, CV_8UC1);
  AveragePlanes(out.data, a.data, b.data, 9, 9, 7);
  // The reference expects both planes in one input, the first followed directly by the second.
  // Halves round up: 1 and 2 average to (1 + 2 + 1) >> 1 = 2.
  EXPECT_EQ(cv::countNonZero(out != Reference("average", 9, 7, Bytes(a) + Bytes(b))), 0);
}

TEST(PyramidFilters, StepEdgeOvershootIsClamped) {
  cv::Mat step(4, 16, CV_8UC1, cv::Scalar(0));
  step.colRange(8, 16).setTo(255);
  cv::Mat out(4, 16, CV_8UC1);
  // At column 6 the sum is -5 * 255 + 255 = -1020, which is negative after rounding and shifting
  // and clamps to 0. At column 8 it is 36 * 255 = 9180, and (9180 + 16) >> 5 = 287 clamps to 255.
  InterpolateHorizontalSixTap(out.data, step.data, 16, 16, 16, 4);
  // Taps 1 -5 20 20 -5 1 over 0 0 0 0 255 255 and 0 0 255 255 255 255 leave the range.
  EXPECT_EQ(out.at<uint8_t>(0, 6), 0);
  // Here the taps 20, -5 and 1 fall on the bright side: 16 * 255 = 4080, and (4080 + 16) >> 5 =
  // 128, so this value needs no clamping.
  EXPECT_EQ(out.at<uint8_t>(0, 7), 128);
  EXPECT_EQ(out.at<uint8_t>(0, 8), 255);
  EXPECT_EQ(cv::countNonZero(out != Reference("sixtap_h", 16, 4, Bytes(step))), 0);
  // The four-tap filter overshoots at the same columns: (-255 + 8) >> 4 = -16 at column 6 and (17
  // * 255 + 8) >> 4 = 271 at column 8.
  InterpolateHorizontalBicubic(out.data, step.data, 16, 16, 16, 4);
  EXPECT_EQ(out.at<uint8_t>(0, 6), 0);
  EXPECT_EQ(out.at<uint8_t>(0, 8), 255);
}

// The level heights of a pyramid by the halving rule, with and without padding.
int LevelSizeByRule(int size, int level, int pad) {
  // Rounding happens at every halving, not once at the end. With padding an odd size rounds up,
  // because the missing source line can come from the border: 23 becomes 12, which reads 24 lines.
  // Without padding it becomes 11 and the last line is dropped.
  for (int k = 0; k < level; ++k) size = (size + (pad >= 1 ? 1 : 0)) / 2;
  return size;
}

TEST(SuperFrame, MatchesTheReferencePyramid) {
  const struct {
    // A levels value of 0 asks for as many levels as the frame allows, so the loop below takes the
    // real number from LevelCount and hands the same number to the reference.
    int width, height, pad, pel, levels;
  } cases[] = {{40, 30, 4, 2, 0}, {37, 23, 3, 2, 0}, {37, 23, 0, 1, 0}, {64, 48, 8, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pad " << c.pad);
    const cv::Mat image = RandomPlane(c.height, c.width, 33);
    Super super(c.width, c.height, false, c.pad, c.pad, c.levels, c.pel, 2, 2);
    std::vector<cv::Mat> planes;
    ASSERT_TRUE(super.GetFrame(image, planes));
    ASSERT_EQ(planes.size(), 1u);
    const int levels = super.LevelCount();
    const std::string expected = support::RunPython(
        kReference,
        {"pyramid", std::to_string(c.width), std::to_string(c.height), std::to_string(c.pad),
         std::to_string(c.pad), std::to_string(c.pel), std::to_string(levels)},
        Bytes(image));

    // Two cursors advance together: at is a byte offset into the reference output, where planes
    // follow each other without gaps, and row is the line in the super frame where the plane
    // begins. For 40x30 with pad 4, level 0 takes four copies of 38 rows, so level 1 starts at row
    // 152.
    size_t at = 0;
    int row = 0;
    for (int level = 0; level < levels; ++level) {
      const int w = LevelSizeByRule(c.width, level, c.pad) + 2 * c.pad;
      const int h = LevelSizeByRule(c.height, level, c.pad) + 2 * c.pad;
      // Only the finest level carries sub-pel copies: four for pel 2 and one for pel 1. Coarser
      // levels have a single plane.
      for (int copy = 0; copy < (level == 0 ? c.pel * c.pel : 1); ++copy) {
        SCOPED_TRACE(testing::Message() << "level " << level << " copy " << copy);
        // Stops the test before the matrix below can wrap memory past the end of the reference
        // output.
        ASSERT_LE(at + static_cast<size_t>(w) * h, expected.size());
        // Wraps the reference bytes without copying them, so expected must outlive it. The
        // const_cast is there because the constructor takes a writable pointer; the data is only
        // read.
        const cv::Mat want(h, w, CV_8UC1, const_cast<char*>(expected.data() + at));
        // Every plane starts at column 0, so narrower levels leave columns to their right, which
        // are not compared.
        EXPECT_EQ(cv::countNonZero(planes[0](cv::Rect(0, row, w, h)) != want), 0);
        at += static_cast<size_t>(w) * h;
        row += h;
      }
    }
    // All reference bytes must have been used; a leftover would mean that the two sides disagree
    // on sizes or on the number of planes.
    EXPECT_EQ(at, expected.size());
    // The super frame may be taller than the planes stacked in it, so this is an upper bound and
    // not an equality.
    EXPECT_LE(row, planes[0].rows);
  }
}

TEST(SuperFrame, RefusesFramesItCannotHold) {
  const cv::Mat image(30, 40, CV_8UC1, cv::Scalar(1));
  // A small plane put in beforehand shows whether a refusal touches the caller's output: after
  // each failed call there must still be one plane of 2x2.
  std::vector<cv::Mat> planes(1, cv::Mat(2, 2, CV_8UC1, cv::Scalar(5)));
  // Image cases have the right rows and columns except "wrong size", so channels, sample depth or
  // stride must cause the refusal. A 40x30 frame in 4:2:0 needs 30 * 3 / 2 = 45 rows. The view
  // ends at its parent's last row and column, at 2 + 45 = 47 and 24 + 40 = 64.
  struct {
    const char* case_;
    Super super;
    cv::Mat image;
  } cases[] = {
      {"no pel", Super(40, 30, false, 4, 4, 0, 0, 2, 2), image},
      {"no level", Super(1, 1, false, 4, 4, 0, 2, 2, 2), cv::Mat(1, 1, CV_8UC1)},
      {"two channels", Super(40, 30, false, 4, 4, 0, 2, 2, 2), cv::Mat(30, 40, CV_8UC2)},
      {"wrong size", Super(40, 30, false, 4, 4, 0, 2, 2, 2), cv::Mat(31, 40, CV_8UC1)},
      // Read as bytes, a 16-bit row of the right size was taken as half a row of noise.
      {"16-bit samples", Super(40, 30, false, 4, 4, 0, 2, 2, 2), cv::Mat(30, 40, CV_16UC1)},
      {"float samples", Super(40, 30, false, 4, 4, 0, 2, 2, 2), cv::Mat(30, 40, CV_32FC1)},
      {"16-bit 4:2:0", Super(40, 30, true, 4, 4, 0, 2, 2, 2), cv::Mat(45, 40, CV_16UC1)},
      // Its chroma rows were read at half the parent's stride, the last ones past the buffer.
      {"4:2:0 view into a wider frame", Super(40, 30, true, 4, 4, 0, 2, 2, 2),
       cv::Mat(47, 64, CV_8UC1, cv::Scalar(1))(cv::Rect(24, 2, 40, 45))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.case_);
    EXPECT_FALSE(c.super.GetFrame(c.image, planes));
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].size(), cv::Size(2, 2));
  }
}

TEST(SuperFrame, FlatOddImageStaysFlatOnEveryLevel) {
  // The filter weights add up to their divisor, so a constant image must survive every step: (8 *
  // 77 + 4) >> 3 is 77 again. With odd sizes, any other value would show that a border or a
  // rounded-up line was read from outside the padded image.
  const cv::Mat flat(23, 37, CV_8UC1, cv::Scalar(77));
  Super super(37, 23, false, 4, 4, 0, 2, 2, 2);
  std::vector<cv::Mat> planes;
  ASSERT_TRUE(super.GetFrame(flat, planes));
  int row = 0;
  for (int level = 0; level < super.LevelCount(); ++level) {
    const int w = LevelSizeByRule(37, level, 4) + 8, h = LevelSizeByRule(23, level, 4) + 8;
    // With pel 2 the first level is four stacked planes; they are checked as one block, so the
    // sub-pel copies must be flat too.
    const int rows = (level == 0 ? 4 : 1) * h;
    const cv::Mat area = planes[0](cv::Rect(0, row, w, rows));
    EXPECT_EQ(cv::countNonZero(area != 77), 0) << "level " << level;
    row += rows;
  }
}

TEST(SuperFrame, FullHdLayout) {
  Super grey(1920, 1080, false, 8, 8, 7, 2, 2, 2);
  EXPECT_EQ(Super::LargestLevelCount(1920, 1080, 8, 8, 1, 1), 11);
  EXPECT_EQ(grey.LevelCount(), 7);
  EXPECT_EQ(grey.SuperWidth(), 1936);
  // Level 0 takes 4 * (1080 + 16) = 4384 rows, and the six coarser levels take 556 + 286 + 151 +
  // 84 + 50 + 33 = 1160, which makes 5544.
  EXPECT_EQ(grey.SuperHeight(), 5544);
  // The two lists part at the first odd size: 135 becomes 68 with padding and 67 without.
  const int padded[] = {1080, 540, 270, 135, 68, 34, 17};
  const int unpadded[] = {1080, 540, 270, 135, 67, 33, 16};
  for (int level = 0; level < 7; ++level) {
    EXPECT_EQ(LevelSize(1080, level, 1, 8), padded[level]);
    EXPECT_EQ(LevelSize(1080, level, 1, 0), unpadded[level]);
  }
  // Zero, a negative number and one above the largest possible count all fall back to the largest
  // count.
  for (const int requested : {0, 12, -1}) {
    EXPECT_EQ(Super(1920, 1080, false, 8, 8, requested, 2, 2, 2).LevelCount(), 11) << requested;
  }

  // I420 in one matrix: Y, then U from row 1080, then V 270 rows later.
  Super yuv(1920, 1080, true, 8, 8, 7, 2, 2, 2);
  // Chroma halves the padding along with the picture: 960 + 2 * 4 = 968.
  EXPECT_EQ(yuv.ChromaSuperWidth(), 968);
  // Each chroma plane has 960 * 540 bytes, which fills 270 rows of 1920. The whole frame is thus
  // 1080 + 270 + 270 = 1620 rows, and three distinct values reveal swapped or shifted planes.
  cv::Mat image(1620, 1920, CV_8UC1, cv::Scalar(10));
  image.rowRange(1080, 1350).setTo(100);
  image.rowRange(1350, 1620).setTo(200);
  std::vector<cv::Mat> planes;
  ASSERT_TRUE(yuv.GetFrame(image, planes));
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_EQ(planes[1].cols, 968);
  EXPECT_EQ(planes[1].rows, yuv.ChromaSuperHeight());
  const cv::Rect visible(4, 4, 960, 540);
  EXPECT_EQ(cv::countNonZero(planes[0](cv::Rect(8, 8, 1920, 1080)) != 10), 0);
  EXPECT_EQ(cv::countNonZero(planes[1](visible) != 100), 0);
  EXPECT_EQ(cv::countNonZero(planes[2](visible) != 200), 0);
  // A frame with luma rows only is refused when chroma is expected.
  EXPECT_FALSE(yuv.GetFrame(cv::Mat(1080, 1920, CV_8UC1), planes));
}

TEST(PaddedPlane, RefinesWithTheFiltersOfItsKind) {
  using Filter = void (*)(uint8_t*, const uint8_t*, int, int, int, int);
  const struct {
    int kind;
    Filter right, down, both;
    // Tells which plane the fourth one is derived from. The bilinear kind filters the full-pel
    // plane diagonally in one step; the other two run the horizontal filter over the plane already
    // shifted down, so that one has to be made first.
    bool bothFromDown;
  } kinds[] = {
      {0, InterpolateHorizontalBilinear, InterpolateVerticalBilinear, InterpolateDiagonalBilinear,
       false},
      {1, InterpolateHorizontalBicubic, InterpolateVerticalBicubic, InterpolateHorizontalBicubic,
       true},
      {2, InterpolateHorizontalSixTap, InterpolateVerticalSixTap, InterpolateHorizontalSixTap,
       true},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    PaddedPlane plane(20, 12, 2, 3, 2);
    // Room for four sub-planes stacked vertically, each ExtendedHeight rows high at a pitch of 32.
    // The plane works directly in this memory, so the buffer must live as long as the plane is
    // used.
    cv::Mat buffer = cv::Mat::zeros(4 * plane.ExtendedHeight(), 32, CV_8UC1);
    plane.Update(buffer.data, 32);
    const cv::Mat source = RandomPlane(12, 20, 6);
    plane.SetInterpolation(2, k.kind);
    // The order matters: padding extends the pixels set here, and refinement filters the whole
    // extended plane, so it needs the borders filled.
    plane.SetPlane(source.data, 20);
    plane.Pad();
    plane.Refine();
    ASSERT_TRUE(plane.IsFilled() && plane.IsPadded() && plane.IsRefined());
    const int w = plane.ExtendedWidth(), h = plane.ExtendedHeight();
    // Returns a view and not a copy, so comparisons see what the plane wrote into the buffer.
    auto sub = [&](int i) { return buffer(cv::Rect(0, i * h, w, h)); };
    cv::Mat expected(h, w, CV_8UC1);
    k.right(expected.data, sub(0).data, w, 32, w, h);
    EXPECT_EQ(cv::countNonZero(sub(1) != expected), 0);
    k.down(expected.data, sub(0).data, w, 32, w, h);
    EXPECT_EQ(cv::countNonZero(sub(2) != expected), 0);
    k.both(expected.data, sub(k.bothFromDown ? 2 : 0).data, w, 32, w, h);
    EXPECT_EQ(cv::countNonZero(sub(3) != expected), 0);

    // Each step runs once per update.
    const cv::Mat before = buffer.clone();
    // The plane is already filled, so a second image must be ignored until the next Update; the
    // different seed makes an accidental overwrite visible.
    plane.SetPlane(RandomPlane(12, 20, 7).data, 20);
    EXPECT_EQ(cv::countNonZero(buffer != before), 0);
    std::vector<cv::Mat> copies;
    plane.ExportPlanes(copies);
    ASSERT_EQ(copies.size(), 4u);
    // Exported planes span the full 32-byte pitch, including the columns beyond the extended
    // width, since the comparison needs equal sizes.
    EXPECT_EQ(cv::countNonZero(copies[3] != buffer.rowRange(3 * h, 4 * h)), 0);
    EXPECT_EQ(cv::countNonZero(plane.ExportStacked() != buffer), 0);
  }
}

// A plane has no buffer before its first Update, or after one without a buffer: its steps do
// nothing and the plane stays unfilled, where they wrote through a null pointer.
TEST(PaddedPlane, StepsWithoutABufferDoNothing) {
  const cv::Mat source = RandomPlane(12, 20, 9);
  // A plane that does have a buffer and pixels, used below as a valid source, so that the second
  // reduction can be stopped only by the missing destination buffer.
  PaddedPlane filled(10, 6, 1, 2, 2);
  cv::Mat buffer = cv::Mat::zeros(filled.ExtendedHeight(), 16, CV_8UC1);
  filled.Update(buffer.data, 16);
  filled.SetPlane(source.data, 20);
  for (const bool updated : {false, true}) {
    SCOPED_TRACE(updated ? "null buffer" : "never updated");
    PaddedPlane plane(20, 12, 2, 3, 2);
    if (updated) plane.Update(nullptr, 32);
    plane.SetPlane(source.data, 20);
    plane.Pad();
    plane.Refine();
    // Called apart from Refine, as this entry point must also do nothing without a buffer.
    plane.RefineAlways();
    EXPECT_FALSE(plane.IsFilled() || plane.IsPadded() || plane.IsRefined());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    plane.WriteRows(file);
    // A position of zero in a new file proves that no byte was written.
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
    // Neither side of a reduction may lack its buffer.
    PaddedPlane coarser(5, 3, 1, 2, 2);
    plane.ReduceTo(coarser);
    filled.ReduceTo(coarser);
    EXPECT_FALSE(coarser.IsFilled());
  }
}

TEST(PlaneHelpers, FillCopyAndWriteRows) {
  std::vector<uint16_t> wide(4 * 6, 1);
  // The value is wider than 16 bits, so only its low half, 0x2345, is stored. Offset and size
  // count samples while the pitch counts bytes: 6 samples of 2 bytes make 12.
  FillRect16(wide.data(), 0x12345, 3, 2, 1, 1, 12);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = y >= 1 && y < 3 && x >= 1 && x < 4;
      EXPECT_EQ(wide[y * 6 + x], inside ? 0x2345 : 1) << y << "," << x;
    }
  }
  cv::Mat bytes(4, 6, CV_8UC1, cv::Scalar(1));
  // Fills 2 columns by 3 rows from column 4, row 1, which reaches the right and bottom edges. The
  // count of 6 below shows that nothing else was written.
  FillRect8(bytes.data, 9, 2, 3, 4, 1, 6);
  EXPECT_EQ(cv::countNonZero(bytes(cv::Rect(4, 1, 2, 3)) != 9), 0);
  EXPECT_EQ(cv::countNonZero(bytes == 9), 6);
  // A height of zero must write nothing, not even a first row.
  FillRect8(bytes.data, 7, 2, 0, 0, 0, 6);
  EXPECT_EQ(cv::countNonZero(bytes == 7), 0);

  const cv::Mat source = RandomPlane(5, 7, 8);
  cv::Mat copy(5, 9, CV_8UC1, cv::Scalar(0));
  CopyPlane(copy.data, 9, source.data, 7, 7, 5);
  EXPECT_EQ(cv::countNonZero(copy.colRange(0, 7) != source), 0);
  // The destination pitch is two bytes longer than the copied width, and those bytes must keep
  // their zeros.
  EXPECT_EQ(cv::countNonZero(copy.colRange(7, 9)), 0);

  PaddedPlane plane(7, 5, 1, 2, 2);
  cv::Mat buffer = cv::Mat::zeros(9, 11, CV_8UC1);
  plane.Update(buffer.data, 11);
  plane.SetPlane(source.data, 7);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  plane.WriteRows(file);
  // Only the visible 7 x 5 pixels are written, 35 bytes, although the buffer holds 9 rows of 11
  // with the borders.
  EXPECT_EQ(std::ftell(file), 35);
  // Moves back to the start; C also requires repositioning between writing to a stream and reading
  // from it.
  std::rewind(file);
  cv::Mat written(5, 7, CV_8UC1);
  EXPECT_EQ(std::fread(written.data, 1, 35, file), 35u);
  std::fclose(file);
  EXPECT_EQ(cv::countNonZero(written != source), 0);
}

}  // namespace
}  // namespace hqc::block_flow
