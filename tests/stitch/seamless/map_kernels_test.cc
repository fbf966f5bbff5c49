/*
 * Checks the kernels that build and refine the sphere, belt and fisheye maps against values worked
 * out here on their own, from closed formulas or from maps linear in position. Directions gives
 * the direction of every sphere pixel and SeamAlpha turns it into blend weights; both feed the
 * kernels that send sphere pixels to belt positions, so they must be made first. RoundTrip then
 * chains such a map with its inverse and compares the pixel that comes back. Entries a kernel must
 * leave alone hold marker values beforehand, such as (-7, -7), so a stray write shows.
 */
#include "stitch/seamless/map_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <random>

namespace tvq::stitcher {
namespace {

constexpr double kPi = std::numbers::pi;

// The direction of every sphere pixel, from the grid's own definition.
cv::Mat Directions(int width, int height) {
  cv::Mat table(height, width, CV_32FC3);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const double phi = 2 * kPi * c / width;
      // Rows include both poles, hence height - 1, while columns wrap, so the turn is divided by
      // width and the last column stops one step short of column 0. On the equator column 0 is +x
      // and column width / 4 is -y.
      const double theta = kPi * r / (height - 1);
      table.at<cv::Vec3f>(r, c) = cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                            static_cast<float>(-std::sin(theta) * std::sin(phi)),
                                            static_cast<float>(std::cos(theta)));
    }
  }
  return table;
}

// Plain bilinear interpolation in double precision, the position inside the map.
cv::Vec2d Bilinear(const cv::Mat& map, double x, double y) {
  // The base entry is held one short of the last, so a position on the last column still has a
  // right-hand neighbour: with 180 columns, x = 179 gives x0 = 178 and fx = 1. The cast truncates,
  // so positions must not be negative, and the map needs at least two rows and columns.
  const int x0 = std::min(static_cast<int>(x), map.cols - 2);
  const int y0 = std::min(static_cast<int>(y), map.rows - 2);
  const double fx = x - x0, fy = y - y0;
  const auto at = [&](int dy, int dx) { return cv::Vec2d(map.at<cv::Vec2f>(y0 + dy, x0 + dx)); };
  return (1 - fy) * ((1 - fx) * at(0, 0) + fx * at(0, 1)) +
         fy * ((1 - fx) * at(1, 0) + fx * at(1, 1));
}

cv::Mat SeamAlpha(const SeamGeometry& g, const cv::Mat& directions) {
  cv::Mat alpha = cv::Mat::zeros(g.mapHeight, g.mapWidth, CV_32F);
  calcSeamAlpha(g, directions, alpha, 1);
  return alpha;
}

TEST(MapKernels, LeftSeamOfUnturnedLensIsTheMeridianThroughThePoles) {
  // One belt row per degree from -180 to 180 and a seam line on column 1.
  SeamGeometry g;
  g.beltWidth = 3;
  g.beltHeight = 361;
  g.longitudeMin = -180;
  g.longitudeMax = 180;
  g.lensCount = 2;
  cv::Mat map = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
  calcSphere2LineMapLeft(g, map, 0);
  const auto at = [&](int degrees) { return map.at<cv::Vec2f>(degrees + 180, 1); };
  // Longitude 0 is the pole of row 0, where every column is the same point, so only the row is
  // compared. At 90 and -90 the seam crosses the equator, a quarter and three quarters of the way
  // across the sphere map.
  EXPECT_NEAR(at(0)[1], 0.0f, 1e-3);
  EXPECT_NEAR(at(90)[0], g.mapWidth / 4.0f, 1e-3);
  EXPECT_NEAR(at(90)[1], (g.mapHeight - 1) / 2.0f, 1e-3);
  EXPECT_NEAR(at(-90)[0], 3 * g.mapWidth / 4.0f, 1e-3);
  EXPECT_NEAR(at(-90)[1], (g.mapHeight - 1) / 2.0f, 1e-3);
  // The right lens's belt runs the other way round the same circle.
  calcSphere2LineMapRight(g, map, 0);
  EXPECT_NEAR(at(90)[0], 3 * g.mapWidth / 4.0f, 1e-3);
}

TEST(MapKernels, SeamAlphaIsALinearRampAcrossTheBand) {
  const struct {
    int lens_type;
    float blend_angle;
  } cases[] = {{41, 16}, {41, 28}, {13, 16}, {17, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.lens_type << ", angle " << c.blend_angle);
    SeamGeometry g;
    g.firstLensType = c.lens_type;
    g.blendAngle = c.blend_angle;
    const cv::Mat directions = Directions(g.mapWidth, g.mapHeight);
    const cv::Mat alpha = SeamAlpha(g, directions);
    const bool narrowing = c.lens_type == 13 || c.lens_type == 17;
    for (int r = 0; r < g.mapHeight; r += 3) {
      for (int col = 0; col < g.mapWidth; col += 3) {
        const cv::Vec3f d = directions.at<cv::Vec3f>(r, col);
        // The axis of lens 1 is +x turned by 180 degrees, and minus that is +x.
        const double angle = std::acos(std::clamp<double>(d[0], -1, 1)) * 180 / kPi;
        double half = c.blend_angle / 2;
        // For types 13 and 17 the band shrinks below the equator, down to 1 degree each side at
        // the bottom pole. With a blend angle of 16, half is 8 at d[2] = 0, 4.5 at -0.5 and 1 at
        // -1.
        if (narrowing && d[2] < 0) half += (half - 1.0) * d[2];
        // Alpha is 0.5 on the seam, 90 degrees from +x, and rises towards +x: for half = 8, an
        // angle of 86 gives 0.5 + 4 / 16 = 0.75, and 82 or less gives 1.
        const double expected = std::clamp(0.5 + (90 - angle) / (2 * half), 0.0, 1.0);
        ASSERT_NEAR(alpha.at<float>(r, col), expected, 1e-4) << "row " << r << " col " << col;
      }
    }
  }
}

// Sends every blend-zone sphere pixel to the belt by `line2sphere` and back by `sphere2line`,
// which must return it within 0.1 px away from the poles and the column wrap. Belt rows must lie
// in [lowest, highest); those beyond the belt's last row are counted, not sent back.
void RoundTrip(const SeamGeometry& g, const cv::Mat& line2sphere, const cv::Mat& sphere2line,
               const cv::Mat& alpha, float lowest, float highest, int& checked, int& beyond) {
  // A failed ASSERT leaves only this function, so the callers' checks of the counters still run.
  // Those checks also keep a test from passing when nearly all pixels were skipped.
  checked = beyond = 0;
  for (int r = 0; r < g.mapHeight; ++r) {
    const double latitude = 90 - 180.0 * r / (g.mapHeight - 1);
    for (int c = 0; c < g.mapWidth; ++c) {
      const cv::Vec2f belt = line2sphere.at<cv::Vec2f>(r, c);
      const float a = alpha.at<float>(r, c);
      if (!(a > 0 && a < 1)) {
        ASSERT_EQ(belt, cv::Vec2f(-7, -7));
        continue;
      }
      ASSERT_GE(belt[1], lowest - 1e-2f);
      ASSERT_LT(belt[1], highest + 1e-2f);
      ASSERT_GE(belt[0], 0);
      ASSERT_LE(belt[0], g.beltWidth - 1);
      if (belt[1] > g.beltHeight - 1) {
        ++beyond;
        continue;
      }
      // Close to a pole a tiny error in direction spans many columns, and beside the wrap the
      // interpolation can mix columns near 0 with columns near the map's width, giving one in the
      // middle.
      if (std::abs(latitude) > 80 || c < 2 || c > g.mapWidth - 3) continue;
      const cv::Vec2d back = Bilinear(sphere2line, belt[0], belt[1]);
      if (std::abs(back[0] - c) > g.mapWidth / 2) continue;  // across the column wrap
      ASSERT_NEAR(back[0], c, 0.1) << "row " << r << " col " << c;
      ASSERT_NEAR(back[1], r, 0.1) << "row " << r << " col " << c;
      ++checked;
    }
  }
}

TEST(MapKernels, LineToSphereInvertsSphereToLine) {
  for (const auto& [min, max] : {std::pair{-200.0f, 200.0f}, {-290.0f, 110.0f}, {-380.0f, 20.0f}}) {
    SCOPED_TRACE(testing::Message() << "[" << min << ", " << max << "]");
    SeamGeometry g;
    g.longitudeMin = min;
    g.longitudeMax = max;
    const cv::Mat directions = Directions(g.mapWidth, g.mapHeight);
    const cv::Mat alpha = SeamAlpha(g, directions);
    cv::Mat line2sphere(g.mapHeight, g.mapWidth, CV_32FC2, cv::Scalar(-7, -7));
    calcLine2SphereMapLeft(g, directions, line2sphere, alpha, 0);
    cv::Mat sphere2line = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
    calcSphere2LineMapLeft(g, sphere2line, 0);
    // Beyond a full turn the overlap is split evenly between the two ends of the belt.
    const float step = g.rowStep();
    // The belt spans 400 degrees in each case, so 40 are left over and the turn is laid from 20
    // degrees after the start to 20 before the end. It fits whole, which is why beyond must be 0.
    const float lowest = ((max - min) - 360) / 2 / step;
    int checked, beyond;
    RoundTrip(g, line2sphere, sphere2line, alpha, lowest, lowest + 360 / step, checked, beyond);
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(beyond, 0);
  }
}

TEST(MapKernels, RightTwinInvertsTheRightBeltWhereItsRowsLie) {
  // Without the window of the left kernel a longitude lands at (mu - l0) / D, in [0, 360) from
  // the belt's start, so only the part of a turn that the belt spans comes back.
  SeamGeometry g;
  const cv::Mat directions = Directions(g.mapWidth, g.mapHeight);
  const cv::Mat alpha = SeamAlpha(g, directions);
  cv::Mat line2sphere(g.mapHeight, g.mapWidth, CV_32FC2, cv::Scalar(-7, -7));
  calcLine2SphereMapRight(g, directions, line2sphere, alpha, 1);
  cv::Mat sphere2line = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2);
  calcSphere2LineMapRight(g, sphere2line, 1);
  const float step = g.rowStep();
  int checked, beyond;
  // With mu in [0, 360), a belt from -200 to 200 would get positions from 200 to 560 degrees after
  // its start. Those past 400 have no row, so here pixels beyond the belt are expected.
  RoundTrip(g, line2sphere, sphere2line, alpha, -g.longitudeMin / step,
            (360 - g.longitudeMin) / step, checked, beyond);
  EXPECT_GT(checked, 1000);
  EXPECT_GT(beyond, 1000);
}

// A fisheye-to-line map that is linear in the belt position, so that bilinear samples are exact.
cv::Vec2f LinearEntry(float x, float y) { return {0.25f + 0.001f * x, 0.5f + 0.0001f * y}; }

TEST(MapKernels, FlowMovesOnlyBlendZoneEntriesAlongTheBelt) {
  constexpr int kBeltW = 20, kBeltH = 50, kSize = 8;
  cv::Mat fish2line(kBeltH, kBeltW, CV_32FC2);
  for (int y = 0; y < kBeltH; ++y) {
    for (int x = 0; x < kBeltW; ++x) {
      fish2line.at<cv::Vec2f>(y, x) = LinearEntry(static_cast<float>(x), static_cast<float>(y));
    }
  }
  fish2line.at<cv::Vec2f>(40, 10) = cv::Vec2f(0, 0.5f);  // no source here

  const cv::Vec2f flow_value(2.0f, -1.5f);
  const cv::Mat flow(kBeltH, kBeltW, CV_32FC2, cv::Scalar(flow_value[0], flow_value[1]));
  cv::Mat alpha(kSize, kSize, CV_32F);
  cv::Mat line2sphere(kSize, kSize, CV_32FC2);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) {
      alpha.at<float>(r, c) = (c == 0) ? 0.0f : (c == 1) ? 1.0f : unit(random);
      line2sphere.at<cv::Vec2f>(r, c) = cv::Vec2f(2 + unit(random) * 12, 2 + unit(random) * 30);
    }
  }
  line2sphere.at<cv::Vec2f>(3, 5) = cv::Vec2f(19.5f, 0.5f);   // pushed off the belt's corner
  // Bilinear sampling at (10.3, 40.6) reads the entry at row 40, column 10, whose x of 0 marks it
  // as having no source; the output must then keep its earlier value. An alpha just under 1 stops
  // the flow from carrying the position away.
  line2sphere.at<cv::Vec2f>(4, 6) = cv::Vec2f(10.3f, 40.6f);  // next to the entry without source
  alpha.at<float>(4, 6) = 0.999999f;                          // and barely moved

  // On this belt LinearEntry gives at most 0.269 and 0.505, so an entry left at 0.9 cannot be
  // mistaken for a written one.
  const cv::Mat before(kSize, kSize, CV_32FC2, cv::Scalar(0.9, 0.9));
  cv::Mat out = before.clone();
  refineSphereMapWithFlow(fish2line, flow, alpha, line2sphere, out);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
      const float a = alpha.at<float>(r, c);
      const cv::Vec2f got = out.at<cv::Vec2f>(r, c);
      if (c < 2 || (r == 4 && c == 6)) {
        EXPECT_EQ(got, before.at<cv::Vec2f>(r, c));
        continue;
      }
      // The flow counts by 1 - a: at alpha 0.25 a pixel moves by (1.5, -1.125). The entry at row
      // 3, column 5 starts past the last column, at 19.5, and is clamped to 19.
      cv::Vec2f p = line2sphere.at<cv::Vec2f>(r, c) + (1 - a) * flow_value;
      p[0] = std::clamp(p[0], 0.0f, kBeltW - 1.0f);
      p[1] = std::clamp(p[1], 0.0f, kBeltH - 1.0f);
      const cv::Vec2f expected = LinearEntry(p[0], p[1]);
      EXPECT_NEAR(got[0], expected[0], 1e-5);
      EXPECT_NEAR(got[1], expected[1], 1e-5);
    }
  }
}

TEST(MapKernels, MapsAreCutBeyondTheFirstJumpOutwardFromTheMiddle) {
  constexpr int kCols = 20, kHalf = kCols / 2;
  const cv::Vec2f cut(-20, -20);
  cv::Mat left(3, kCols, CV_32FC2), right(3, kCols, CV_32FC2);
  for (int c = 0; c < kCols; ++c) {
    left.col(c).setTo(cv::Scalar(0.3 + 0.004 * c, 0.5));
    right.col(c).setTo(cv::Scalar(0.3 + 0.004 * c, 0.5));
  }
  // Neighbours normally differ by 0.004 in x, so 0.1 stands out as a jump. Only column 15 is
  // changed, yet 15 to 19 must all be cut: past a jump, everything further out goes. The right map
  // is cut the other way, from column 7 down to 0.
  left.at<cv::Vec2f>(1, kHalf + 5)[0] += 0.1f;
  right.at<cv::Vec2f>(2, kHalf - 3)[0] -= 0.1f;
  left.at<cv::Vec2f>(0, kHalf - 4)[0] += 0.1f;  // on the near side: kept
  const cv::Mat left_before = left.clone(), right_before = right.clone();
  cutMapDiscontinuities(left, right);
  for (int c = 0; c < kCols; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(left.at<cv::Vec2f>(0, c), left_before.at<cv::Vec2f>(0, c));
    EXPECT_EQ(left.at<cv::Vec2f>(1, c), c >= kHalf + 5 ? cut : left_before.at<cv::Vec2f>(1, c));
    EXPECT_EQ(right.at<cv::Vec2f>(1, c), right_before.at<cv::Vec2f>(1, c));
    EXPECT_EQ(right.at<cv::Vec2f>(2, c), c <= kHalf - 3 ? cut : right_before.at<cv::Vec2f>(2, c));
  }
  // Belts of one or two columns have nothing or one pair to compare.
  for (const int cols : {1, 2}) {
    cv::Mat a(2, cols, CV_32FC2, cv::Scalar(0.5, 0.5)), b = a.clone();
    cutMapDiscontinuities(a, b);
    EXPECT_EQ(cv::countNonZero(a.reshape(1) != 0.5f), 0);
  }
}

TEST(MapKernels, ComposedBeltMapsSampleTheBlocksAtTheirSpherePositions) {
  SeamGeometry g;
  g.beltWidth = 60;
  g.beltHeight = 1080;
  // Blocks linear in the sphere position, the two lenses told apart.
  cv::Mat left_block(g.mapHeight, g.mapWidth, CV_32FC2),
      right_block(g.mapHeight, g.mapWidth, CV_32FC2);
  for (int r = 0; r < g.mapHeight; ++r) {
    for (int c = 0; c < g.mapWidth; ++c) {
      // The first component depends on the row only and the second on the column only, so swapped
      // axes or lenses would give wrong values below.
      left_block.at<cv::Vec2f>(r, c) = cv::Vec2f(0.1f + 0.001f * r, 0.2f + 0.0005f * c);
      right_block.at<cv::Vec2f>(r, c) = cv::Vec2f(0.6f + 0.0002f * r, 0.3f + 0.0001f * c);
    }
  }
  cv::Mat left_s2l = cv::Mat::zeros(g.beltHeight, g.beltWidth, CV_32FC2),
          right_s2l = left_s2l.clone();
  calcSphere2LineMapLeft(g, left_s2l, 0);
  calcSphere2LineMapRight(g, right_s2l, 1);
  cv::Mat left_out, right_out;
  composeFisheye2LineMaps(left_block, right_block, left_s2l, right_s2l, left_out, right_out);
  ASSERT_EQ(left_out.size(), left_s2l.size());
  int checked = 0;
  for (int j = 0; j < g.beltHeight; j += 5) {
    for (int i = 0; i < g.beltWidth; ++i) {
      const cv::Vec2f p = left_s2l.at<cv::Vec2f>(j, i);
      const cv::Vec2f q = right_s2l.at<cv::Vec2f>(j, i);
      // Away from the wrap of the grid, where the blocks are linear.
      if (p[0] < g.mapWidth - 1 && p[1] < g.mapHeight - 1 && q[0] < g.mapWidth - 1 &&
          q[1] < g.mapHeight - 1) {
        const cv::Vec2f l = left_out.at<cv::Vec2f>(j, i), r = right_out.at<cv::Vec2f>(j, i);
        if (l[0] < 0 || r[0] < 0) continue;  // cut at a jump
        ASSERT_NEAR(l[0], 0.1f + 0.001f * p[1], 1e-5);
        ASSERT_NEAR(l[1], 0.2f + 0.0005f * p[0], 1e-5);
        ASSERT_NEAR(r[0], 0.6f + 0.0002f * q[1], 1e-5);
        ASSERT_NEAR(r[1], 0.3f + 0.0001f * q[0], 1e-5);
        ++checked;
      }
    }
  }
  // Every fifth of 1080 rows gives 216 rows of 60 entries, 12960 in all; the bound makes sure the
  // skips above still leave a good share compared.
  EXPECT_GT(checked, 5000);
}

TEST(MapKernels, ShiftsChangeOnlyValidEntries) {
  const float dx = 0.01f, dy = 0.02f;
  const struct {
    const char* kernel;
    void (*shift)(float*, int, int, float, float);
    cv::Vec2f in, out;
  } cases[] = {
      {"shift", shiftNormalisedMap, {0.3f, 0.4f}, {0.31f, 0.42f}},
      {"left half", unpackLeftHalfMap, {0.2f, 0.4f}, {0.41f, 0.42f}},
      {"right half", unpackRightHalfMap, {0.75f, 0.4f}, {0.51f, 0.42f}},
      {"right half of a left coordinate", unpackRightHalfMap, {0.25f, 0.4f}, {-0.49f, 0.42f}},
      {"no source", shiftNormalisedMap, {0.0f, 0.4f}, {0.0f, 0.4f}},
      {"negative", unpackLeftHalfMap, {-0.2f, 0.4f}, {-0.2f, 0.4f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernel);
    cv::Mat map(2, 3, CV_32FC2, cv::Scalar(c.in[0], c.in[1]));
    // Unpacking doubles x before the shift, and the right half also subtracts 1: 0.2 gives 0.4 +
    // 0.01 and 0.75 gives 0.5 + 0.01. A left coordinate given to the right half is not rejected:
    // 0.25 becomes -0.49. Validity is judged on the incoming x, so 0 or a negative value leaves
    // both components as they are.
    c.shift(map.ptr<float>(), map.rows, map.cols, dx, dy);
    for (int e = 0; e < 6; ++e) {
      EXPECT_NEAR(map.at<cv::Vec2f>(e / 3, e % 3)[0], c.out[0], 1e-6);
      EXPECT_NEAR(map.at<cv::Vec2f>(e / 3, e % 3)[1], c.out[1], 1e-6);
    }
  }
}

}  // namespace
}  // namespace tvq::stitcher
