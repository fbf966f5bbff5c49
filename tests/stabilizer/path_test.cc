/*
 * Checks the path smoothers and view-angle helpers against answers worked out by hand. Most
 * quaternion tests feed in a sinusoidal turn about a single axis, where rotations combine like
 * plain angles, so a symmetric averaging pass only scales the amplitude and the result can be
 * written as another such wave. Expected and actual paths are then compared by their largest angle
 * apart, away from the ends where neighbours run out. The direction and view tests instead use
 * axis vectors and small turns whose results follow from trigonometry.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "geometry/angles.h"
#include "geometry/rotation.h"
#include "stabilizer/path/direction_smoothing.h"
#include "stabilizer/path/quaternion_smoothing.h"
#include "stabilizer/path/view_angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

const Vector3d kX = Vector3d::UnitX();
const Vector3d kY = Vector3d::UnitY();
const Vector3d kZ = Vector3d::UnitZ();
constexpr double kOmega = 0.7;  // Radians a sample.

Quaterniond Turn(double angle, const Vector3d& axis = kZ) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis));
}

// A sinusoid about one axis, with signs that alternate.
QuaternionPath Wave(double amplitude, size_t size = 100) {
  QuaternionPath path;
  // The extra whole turns add pi * i to the half angle, so odd samples have their four
  // coefficients negated while the rotation stays the same. Averaging raw coefficients without
  // aligning signs would nearly cancel neighbours.
  for (size_t i = 0; i < size; ++i)
    path.push_back(Turn(amplitude * std::sin(kOmega * i) + 2 * kPi * i));
  return path;
}

double Distance(const QuaternionPath& a, const QuaternionPath& b, size_t begin, size_t end) {
  double largest = 0;
  for (size_t i = begin; i < end; ++i) {
    const double angle = a.at(i).angularDistance(b.at(i));
    // A NaN angle becomes infinity, because std::max could otherwise drop it and let a broken path
    // pass. An empty range gives 0.
    largest = std::isnan(angle) ? INFINITY : std::max(largest, angle);
  }
  return largest;
}

TEST(QuaternionPath, PassesScaleASinusoidByTheirKernelsGain) {
  const QuaternionPath wave = Wave(0.5);
  QuaternionPath half, third = wave, midpoint = wave;
  SmoothQuaternionPathUnlimited(wave, half, 3);
  SmoothQuaternionPathWithMaxLimit(third, wave, {}, 3, 2);
  SmoothQuaternionPathWithAngleLimit(midpoint, 90, 0);
  const double cosine = std::cos(kOmega);
  // One 1-2-1 pass scales the wave by (1 + cos 0.7) / 2, about 0.882, so three passes leave about
  // 0.687 of it. The fixed ends reach one sample further inward with each pass, hence the range 3
  // to 97.
  EXPECT_LT(Distance(half, Wave(0.5 * std::pow((1 + cosine) / 2, 3)), 3, 97), 1e-7);
  EXPECT_LT(Distance(third, Wave(0.5 * std::pow((1 + 2 * cosine) / 3, 2)), 2, 98), 1e-7);
  // The mean of two neighbours alone has gain cos 0.7, about 0.765.
  EXPECT_LT(Distance(midpoint, Wave(0.5 * cosine), 1, 99), 1e-7);
  EXPECT_EQ(half.back(), wave.back());
}

TEST(QuaternionPath, MaskedSamplesRestInTheLastPasses) {
  QuaternionPath masked, eight_passes;
  std::vector<uint8_t> mask(100);
  mask[50] = 0xFF;
  SmoothQuaternionPathMasked(10, mask, Wave(0.5), masked);
  SmoothQuaternionPathUnlimited(Wave(0.5), eight_passes, 8);
  // Sample 50 moves in the first eight of ten passes and then holds, so it must equal the
  // eight-pass result exactly. The range below stops at 45 to stay clear of its influence.
  EXPECT_EQ(masked[50], eight_passes[50]);
  EXPECT_LT(Distance(masked, Wave(0.5 * std::pow((1 + std::cos(kOmega)) / 2, 10)), 10, 45), 1e-7);
}

TEST(QuaternionPath, LimitsAreReachedButNotExceeded) {
  const QuaternionPath wave = Wave(0.5);
  // Covers the first 30 samples only; later ones fall back to the scalar limit of 0.1.
  const std::vector<double> limits(30, 0.05);
  QuaternionPath smoothed = wave, averaged = wave, by_angle = wave;
  SmoothQuaternionPathWithMaxLimit(smoothed, wave, limits, 0.1, 20);
  LimitQuaternionPathWithMaxLimit(averaged, wave, limits, 0.1, 10);
  SmoothQuaternionPathWithAngleLimit(by_angle, 4, 20);
  for (const QuaternionPath& path : {smoothed, averaged}) {
    // Nearness to the limit tests both sides: the largest deviation must touch it and may not pass
    // it.
    EXPECT_NEAR(Distance(path, wave, 0, 30), 0.05, 1e-12);
    EXPECT_NEAR(Distance(path, wave, 30, 100), 0.1, 1e-12);
  }
  EXPECT_NEAR(Distance(by_angle, wave, 0, 100), ToRadians(4), 1e-12);

  // A shorter reference has no sample for some of the path: it stays as it is.
  for (const size_t length : {size_t{0}, size_t{30}, size_t{99}}) {
    SCOPED_TRACE(length);
    const QuaternionPath reference = Wave(0.5, length);
    QuaternionPath other = Wave(0.3), again = other;
    SmoothQuaternionPathWithMaxLimit(other, reference, limits, 0.1, 20);
    LimitQuaternionPathWithMaxLimit(again, reference, limits, 0.1, 10);
    EXPECT_EQ(other, Wave(0.3));
    EXPECT_EQ(again, Wave(0.3));
  }
}

TEST(QuaternionPath, ThreadsDoNotChangeTheBits) {
  QuaternionPath alone, together;
  // An arena of one slot keeps the work on a single thread. The comparison is exact, with no
  // tolerance for a different order of arithmetic.
  tbb::task_arena(1).execute([&] { SmoothQuaternionPathUnlimited(Wave(0.5, 3000), alone, 10); });
  SmoothQuaternionPathUnlimited(Wave(0.5, 3000), together, 10);
  EXPECT_TRUE(alone == together);
}

TEST(QuaternionPath, WindowedMeanIsTheCircularMeanOfEachWindow) {
  QuaternionPath means;
  WindowedQuaternionMean(Wave(0.5), means, 3);
  // Twelve samples are too few for a window of 10. The output is reused from the call before, so
  // nothing left there may survive.
  WindowedQuaternionMean(Wave(0.5, 12), means, 10);
  EXPECT_TRUE(means.empty());
  WindowedQuaternionMean(Wave(0.5), means, 10);
  // The window shrinks evenly near the ends: centre 3 averages samples 0 to 6, and centre 98
  // averages 97 to 99.
  for (const auto& [centre, reach] :
       {std::pair(0, 0), std::pair(3, 3), std::pair(50, 5), std::pair(98, 1)}) {
    std::complex<double> sum;
    for (int i = centre - reach; i <= centre + reach; ++i)
      sum += std::polar(1.0, 0.5 * std::sin(kOmega * i));
    EXPECT_LT(means.at(centre).angularDistance(Turn(std::arg(sum))), 1e-12) << centre;
  }
}

TEST(QuaternionPath, ANonFiniteSampleSpoilsOnlyTheWindowsThatHoldIt) {
  constexpr int kWindow = 10;
  constexpr int kHalf = kWindow / 2;
  constexpr int kDamaged = 20;
  for (const double damage : {NAN, INFINITY}) {
    QuaternionPath path = Wave(0.5, 200);
    path[kDamaged].x() = damage;
    QuaternionPath means;
    WindowedQuaternionMean(path, means, kWindow);
    ASSERT_EQ(means.size(), path.size());
    for (int centre = 0; centre < 200; ++centre) {
      // With a half width of 5, the centres 15 to 25 hold sample 20. A running sum could not
      // subtract the damage again, since NaN minus NaN is still NaN, so centres from 26 on would
      // fail.
      const int reach = std::min({kHalf, centre, 199 - centre});
      Eigen::Matrix4d sum = Eigen::Matrix4d::Zero();
      for (int i = centre - reach; i <= centre + reach; ++i)
        sum += path[i].coeffs() * path[i].coeffs().transpose();
      const bool holds_damage = std::abs(centre - kDamaged) <= reach;
      ASSERT_EQ(sum.allFinite(), !holds_damage) << centre;
      EXPECT_LT(means[centre].angularDistance(DominantQuaternion(sum)), 1e-9)
          << "damage " << damage << " centre " << centre;
    }
  }
}

TEST(DirectionPath, MidpointsAndTheirPullBack) {
  const std::vector<Vector3d> corner = {kX, kY, kZ};
  const Vector3d midpoint = (kX + kZ).normalized();
  // The midpoint is a quarter turn from where the middle direction was.
  const auto pulled = [&](double share) -> Vector3d {
    return std::cos(share * kPi / 2) * midpoint + std::sin(share * kPi / 2) * kY;
  };
  auto plain = corner, weighted = corner, limited = corner, loose = corner, closed = corner;
  SmoothDirectionPathPlain(plain, 0);
  SmoothDirectionPathWeighted(weighted, 0.5f, 3);
  SmoothDirectionPath(limited, 60, 2);
  SmoothDirectionPath(loose, 100, 1);
  SmoothClosedDirectionPath(closed, 100, 1);
  EXPECT_TRUE(plain[1].isApprox(midpoint));
  EXPECT_TRUE(weighted[1].isApprox(pulled(0.5)));
  EXPECT_TRUE(limited[1].isApprox(pulled(0.25)));
  // A limit of 100 degrees exceeds the quarter turn moved, so the midpoint is taken whole.
  EXPECT_EQ(loose, plain);
  EXPECT_EQ(limited[0], kX);
  // On a closed path the ends are neighbours. The last result uses the old kX, so updates must not
  // feed into the same pass.
  EXPECT_TRUE(closed[0].isApprox((kY + kZ).normalized()));
  EXPECT_TRUE(closed[2].isApprox((kX + kY).normalized()));

  std::vector<Vector3d> single = {kX};
  SmoothClosedDirectionPath(single, 5, 1);
  EXPECT_EQ(single[0], kX);
}

TEST(ViewAngles, FollowAViewRoundAndOverThePole) {
  Vector2d angles(0, 0);
  for (int i = 0; i < 100; ++i) {
    const Vector2d truth(0.04 * i, -0.07 * i);
    // Pitch passes the pole between steps 39 and 40 (1.56 to 1.60). The same view also fits pitch
    // pi - p with yaw turned by pi, so the previous angles must be fed back to pick the continuous
    // branch.
    angles = ChooseContinuousViewAngles(Turn(truth.y(), kZ) * Turn(truth.x(), kY) * Turn(0.2, kX),
                                        angles);
    ASSERT_NEAR(std::remainder(angles.x() - truth.x(), 2 * kPi), 0, 1e-9) << i;
    ASSERT_NEAR(std::remainder(angles.y() - truth.y(), 2 * kPi), 0, 1e-9) << i;
  }
}

TEST(ViewAngles, ShiftTestIsSigned) {
  EXPECT_TRUE(IsRotationWithinShift({kZ}, Turn(0.09, kY), 0.1, 0.01));
  EXPECT_FALSE(IsRotationWithinShift({kZ}, Turn(0.11, kY), 0.1, 1));
  EXPECT_FALSE(IsRotationWithinShift({kZ}, Turn(-0.11, kX), 1, 0.1));
  // This turn shifts kZ by about -0.48 in x, far beyond 0.1 in size, yet passes because negative
  // shifts are not bounded.
  EXPECT_TRUE(IsRotationWithinShift({kZ}, Turn(-0.5, kY), 0.1, 0.1));
}

TEST(ViewAngles, LevellingSnapsTheRollToQuarterTurns) {
  const struct {
    // In degrees. A roll of 40 is over 38 from both 0 and 90 and stays, as does a roll of 10 when
    // the pitch is as steep as 80.
    double pitch, roll, levelled;
  } cases[] = {{20, 10, 0},   {20, 80, 90}, {-50, -100, -90},
               {0, 170, 180}, {20, 40, 40}, {80, 10, 10}};
  for (const auto& c : cases) {
    const Quaterniond view = Turn(1, kZ) * Turn(ToRadians(c.pitch), kY);
    const Quaterniond q =
        LevelOrientation(view * Turn(ToRadians(c.roll), kX), std::cos(ToRadians(38)), 0.966);
    EXPECT_LT(q.angularDistance(view * Turn(ToRadians(c.levelled), kX)), 1e-12) << c.roll;
  }
}

}  // namespace
}  // namespace tvq
