/*
 * Checks the conversion from a radius on the lens to an angle against roots found separately in
 * Python, and its result at and beyond the full radius. The first test writes one line of input
 * per case, runs the script once and reads the answers back in the same order, so `cases` and
 * `input` must grow together.
 */
#include "render/object/lens_content_angle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "lens/curve/vision_table.h"
#include "support/process.h"

namespace qelrender {
namespace {

// For each line "c0 c1 c2 c3 c4 target high": the real roots of the curve minus the target in
// 0..high, by numpy's eigenvalue method.
constexpr char kRoots[] = R"py(
import sys
import numpy as np
for line in sys.stdin:
    c0, c1, c2, c3, c4, target, high = map(float, line.split())
    roots = np.roots([c4, c3, c2, c1, c0 - target])
    real = [r.real for r in roots if abs(r.imag) < 1e-7 * max(1.0, abs(r)) and -1e-4 < r.real < high + 1e-4]
    print(len(real), *real)
)py";

TEST(LensContentAngleTest, InvertsEveryLensCurveLikeAnIndependentRootFinder) {
  struct Case {
    int type;
    float lensRadius, contentRadius;
  };
  std::vector<Case> cases;
  std::ostringstream input;
  input.precision(17);
  for (int type = 1; type < 256; ++type) {
    if (hqc::GetLensFov(type) <= 0) continue;
    std::vector<double> c;
    hqc::GetLensDistortion(c, type);
    const float half = static_cast<float>(hqc::GetLensFov(type)) * 0.5f;
    const double h = half;
    // The quartic at half the field of view, in Horner form: the radius at the edge of the lens.
    const double maxRadius = c[0] + h * (c[1] + h * (c[2] + h * (c[3] + h * c[4])));
    for (const float share : {0.25f, 0.6f, 0.95f}) {
      const float a = 1500.0f, b = a * share;
      cases.push_back({type, a, b});
      // Scales the content radius to the units of the curve. A share of 0.25 gives b = 375, and
      // 375 * (maxRadius / 1500) is a quarter of maxRadius.
      const float target = b * (static_cast<float>(maxRadius) / a);
      input << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << ' ' << target
            << ' ' << static_cast<double>(static_cast<float>(hqc::GetLensFov(type))) * 0.5 << '\n';
    }
  }
  // Three shares per lens type, so this asks for at least 11 types with a field of view and keeps
  // the loop below from passing on next to nothing.
  ASSERT_GT(cases.size(), 30u);
  std::istringstream output(support::RunPython(kRoots, {}, input.str()));
  bool sawType63 = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "lens type " << c.type << ", share " << c.contentRadius / c.lensRadius);
    int count = 0;
    // Each answer is a count followed by that many roots. A script that printed too few lines
    // stops the test here.
    ASSERT_TRUE(output >> count);
    std::vector<double> roots(static_cast<size_t>(count));
    for (double& r : roots) output >> r;
    // A monotonic curve crosses the target once.
    ASSERT_EQ(count, 1);
    // `roots[0]` exists because the count was asserted to be 1 just above.
    EXPECT_NEAR(ContentAngleFromLensRadius(c.lensRadius, c.contentRadius, c.type), roots[0], 1e-6);
    sawType63 |= c.type == 63;
  }
  EXPECT_TRUE(sawType63);
}

// A content radius equal to the lens radius or larger (1200 against 1000) must give exactly half
// the field of view, so the angle stops there instead of following the curve outwards. The
// comparison is exact, hence `half` is computed in float before it widens to double.
TEST(LensContentAngleTest, WholeCircleGivesHalfTheFieldOfView) {
  for (int type : {3, 12, 63}) {
    const double half = static_cast<float>(hqc::GetLensFov(type)) * 0.5f;
    EXPECT_EQ(ContentAngleFromLensRadius(1000, 1000, type), half);
    EXPECT_EQ(ContentAngleFromLensRadius(1000, 1200, type), half);
  }
}

}  // namespace
}  // namespace qelrender
