/*
 * Feeds IMU samples to the two orientation estimators and compares the matrices they report with a
 * known truth. That truth is a synthetic camera motion, a yaw worked out by hand, or a numpy model
 * of the extended estimator's steps. The estimators keep their state between calls: a sample is
 * judged by its time relative to the one before, so the order of the samples matters. The
 * remaining tests cover the choice made by the factory and the saving and loading of state.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "geometry/angles.h"
#include "stabilizer/estimator/orientation_akf.h"
#include "stabilizer/estimator/orientation_akf_plus.h"
#include "support/camera_motion.h"
#include "support/process.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using support::CameraMotion;

const CameraMotion kShaky = CameraMotion::Shaky();
// The reading of a level camera at rest, in units of g. With it the true tilt is that of the
// identity.
const Vector3d kDown(0, 0, -1);

double Tilt(const IGyroFilterBase& estimator, const Quaterniond& truth) {
  return ToDegrees(support::TiltBetween(Quaterniond(estimator.orientation()), truth));
}

// In a matrix that turns vectors by an angle about z, entry (0, 1) is minus the sine. The
// estimators report the inverse of that, so without a minus sign the yaw grows with a positive z
// rate.
double Yaw(const IGyroFilterBase& estimator) {
  return std::atan2(estimator.orientation()(0, 1), estimator.orientation()(0, 0));
}

// The largest tilt error, in degrees, after the first two seconds of a noisy recording.
double WorstTilt(IGyroFilterBase& estimator, const Vector3d& gyro_bias) {
  std::mt19937 random(2);
  std::normal_distribution<double> noise(0, 0.01);
  double worst = 0;
  // The sample is a copy, so noise and bias reach the estimator but not the truth it is compared
  // with.
  for (ImuSample sample : kShaky.Samples(40, 500)) {
    for (double& axis : sample.accel) axis += noise(random);
    sample.gyro += gyro_bias;
    estimator.ProcessSample(sample);
    // The first two seconds are left out because the estimate is still settling.
    if (sample.time > 2) worst = std::max(Tilt(estimator, kShaky.Orientation(sample.time)), worst);
  }
  // Comparisons with NaN are false, so std::max can lose one. An estimate that ends without finite
  // numbers is reported as infinity, which no EXPECT_LT accepts.
  return estimator.orientation().allFinite() ? worst : INFINITY;
}

// The type alone does not decide. With flag 1, types 0 and 5 give no filter and 13 gives the
// extended one, but the same 13 with flag 0 and 5 with flag 2 give the adaptive one. So do types
// such as -1 and 6, which means that a null result is not the answer to every odd type.
TEST(Estimator, FactoryChoosesByTypeAndFlag) {
  EXPECT_EQ(CreateGyroFilter(0, 1), nullptr);
  EXPECT_EQ(CreateGyroFilter(5, 1), nullptr);
  EXPECT_TRUE(dynamic_cast<OrientationAKFPlus*>(CreateGyroFilter(13, 1).get()));
  for (const auto& [type, flag] :
       {std::pair(13, 0), std::pair(5, 2), std::pair(-1, 1), std::pair(6, 1)}) {
    EXPECT_TRUE(dynamic_cast<OrientationAKF*>(CreateGyroFilter(type, flag).get()));
  }
}

TEST(AdaptiveEstimator, HoldsTheTiltAgainstNoiseAndBias) {
  const Vector3d bias(0.01, 0, 0);
  OrientationAKF estimator;
  EXPECT_LT(WorstTilt(estimator, Vector3d::Zero()), 0.5);
  estimator.Reset();
  EXPECT_LT(WorstTilt(estimator, bias), 2);
  // The rate is now off by 0.1 rad/s, ten times as much as before, but the estimator has been told
  // so and must be as good as without a bias. Reset() is not called in between, although the
  // sample times start at 0 again.
  estimator.SetNoiseAndBiases(Matrix3d::Zero(), Matrix3d::Zero(), 10 * bias, Vector3d::Zero());
  EXPECT_LT(WorstTilt(estimator, 10 * bias), 0.5);
}

TEST(AdaptiveEstimator, DistrustsAccelerationsFarFromOneG) {
  const auto tilt_after_push = [](double length) {
    OrientationAKF estimator;
    for (int i = 0; i < 3000; ++i) {
      // Five seconds at rest, then one second in a direction of length 1 (0.36 + 0.64) that leans
      // atan(0.6 / 0.8), about 37 degrees. At length 1 it could pass for gravity, at length 2 it
      // cannot.
      const Vector3d accel = i < 2500 ? kDown : length * Vector3d(0.6, 0, -0.8);
      // The slow turn about z changes the heading and leaves the tilt alone. It also keeps the
      // camera from being quite still.
      estimator.ProcessSample({.accel = accel, .gyro = {0, 0, 0.01}, .time = i * 0.002});
    }
    return Tilt(estimator, Quaterniond::Identity());
  };
  // The comparison is strict, so an estimator that ignored both pushes, with a tilt of 0 each
  // time, would fail too.
  EXPECT_LT(tilt_after_push(2), tilt_after_push(1) / 5);
}

TEST(AdaptiveEstimator, BridgesShortGapsEitherWayAndSkipsLongOnes) {
  // The rate rises from 1 to 3 rad/s. Each step uses the rate at its later end.
  const struct {
    // A gap of 0.003 s is one step: 3 * 0.003 = 0.009, or backwards 1 * -0.003, since the later
    // end is then the first sample. A gap of 0.6 s is bridged in 300 steps of 0.002 s with a
    // rising rate: the mean rate gives 2 * 0.6 = 1.2, and taking the later end adds 0.002 forwards
    // and takes off 0.002 backwards. After 0.9 s nothing is added. Near 1e15 doubles are 0.125
    // apart, so a step of 0.002 s would not advance the time, and one step gives 3 * 0.25.
    double start, gap, yaw;
  } cases[] = {{1, 0.003, 0.009}, {1, -0.003, -0.003}, {1, 0.6, 1.202},
               {1, -0.6, -1.198}, {1, 0.9, 0},         {1e15, 0.25, 0.75}};
  for (const auto& c : cases) {
    OrientationAKF estimator;
    // Two samples at the same time leave no interval to integrate, so the yaw is still 0 when the
    // gap comes.
    for (int i = 0; i < 2; ++i)
      estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 1}, .time = c.start});
    estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 3}, .time = c.start + c.gap});
    EXPECT_NEAR(Yaw(estimator), c.yaw, 1e-9) << c.gap;
  }
}

TEST(AdaptiveEstimator, FreezesWhenStill) {
  OrientationAKF estimator;
  for (int i = 0; i < 2100; ++i)
    estimator.ProcessSample({.accel = kDown, .gyro = {0, 0, 0.005}, .time = i * 0.002});
  // Each step adds 0.002 s * 0.005 rad/s = 1e-5 rad, and only the first 99 count. Without the
  // freeze all 2099 would, about 0.021 rad.
  EXPECT_NEAR(Yaw(estimator), 99 * 0.002 * 0.005, 1e-12);
  EXPECT_NEAR(estimator.GetTimeResolution(), 0.0012, 1e-9);
  const Matrix3d frozen = estimator.orientation();
  // One g sideways, at the very next sampling time. A running estimator would start to tilt, a
  // frozen one may not change by a single bit.
  estimator.ProcessSample({.accel = {1, 0, 0}, .time = 4.2});
  EXPECT_EQ(estimator.orientation(), frozen);
}

TEST(AdaptiveEstimator, HeadingConvergesOnTheMeasuredDirection) {
  OrientationAKF estimator;
  estimator.ProcessSample({.accel = kDown});
  // The yaw wanted is the angle of the vector's x and y parts, measured from the y axis: atan2(sin
  // 0.3, cos 0.3). Its z part of 0.5 must not shift the result.
  for (int i = 1; i < 200; ++i) estimator.CorrectHeading({std::sin(0.3), std::cos(0.3), 0.5}, i);
  EXPECT_NEAR(Yaw(estimator), 0.3, 0.005);
}

TEST(AdaptiveEstimator, ASnapshotContinuesInAnotherObject) {
  OrientationAKF original;
  OrientationAKF copy;
  for (const ImuSample& sample : kShaky.Samples(0.1, 500)) original.ProcessSample(sample);
  void* snapshot = nullptr;
  // SaveState() is given the address of a null pointer, puts a block there and returns its size.
  // The block then belongs to the caller, who releases it with std::free.
  EXPECT_EQ(original.SaveState(&snapshot), original.GetStateSize());
  copy.LoadState(&snapshot);
  // Freed before the copy goes on, so LoadState() must have taken over the contents and not the
  // pointer.
  std::free(snapshot);
  // This sample comes after a gap, so both objects agree exactly only if the snapshot also carries
  // the last time and rate, not just the orientation.
  original.ProcessSample(kShaky.Sample(0.12));
  copy.ProcessSample(kShaky.Sample(0.12));
  EXPECT_EQ(copy.orientation(), original.orientation());
}

// Both kinds of null are tried: a pointer to a null block and a null pointer itself. The answer is
// 0 bytes, and the state stays as it was.
TEST(Estimators, ANullSnapshotIsRefused) {
  const std::shared_ptr<IGyroFilterBase> estimators[] = {std::make_shared<OrientationAKF>(),
                                                         std::make_shared<OrientationAKFPlus>()};
  for (const auto& estimator : estimators) {
    for (const ImuSample& sample : kShaky.Samples(0.1, 500)) estimator->ProcessSample(sample);
    const Eigen::Matrix3d before = estimator->orientation();
    void* none = nullptr;
    EXPECT_EQ(estimator->LoadState(&none), 0);
    EXPECT_EQ(estimator->LoadState(nullptr), 0);
    EXPECT_EQ(estimator->SaveState(nullptr), 0);
    EXPECT_EQ(estimator->orientation(), before);
  }
}

TEST(ExtendedEstimator, ShowsItsAlignmentFromTheSecondSample) {
  const CameraMotion tilted{.pitch = {.offset = 0.4}, .roll = {.offset = -0.7}};
  OrientationAKFPlus estimator;
  estimator.ProcessSample(tilted.Sample(0));
  // The matrix for a sample is formed before that sample's acceleration corrects the alignment, as
  // in the numpy model below. The first result is therefore the identity, however the camera is
  // held.
  EXPECT_TRUE(estimator.orientation().isIdentity());
  estimator.ProcessSample(tilted.Sample(0.002));
  // The motion consists of constant offsets only, so the truth at 0 also holds at 0.002 s.
  EXPECT_LT(Tilt(estimator, tilted.Orientation(0)), 0.01);
}

// The extended estimator's steps in numpy, one IMU sample (t, gyro, accel) a line in, its
// orientation matrix after each sample out. Quaternions are x, y, z, w.
constexpr char kExtendedModel[] = R"(
import sys
import numpy as np
def product(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw*bx + ax*bw + ay*bz - az*by, aw*by - ax*bz + ay*bw + az*bx,
                     aw*bz + ax*by - ay*bx + az*bw, aw*bw - ax*bx - ay*by - az*bz])
def conjugate(q):
    return q * np.array([-1, -1, -1, 1])
def rotate(q, v):
    return product(product(q, np.append(v, 0)), conjugate(q))[:3]
def matrix(q):
    x, y, z, w = q
    return np.array([[1 - 2*(y*y + z*z), 2*(x*y - z*w), 2*(x*z + y*w)],
                     [2*(x*y + z*w), 1 - 2*(x*x + z*z), 2*(y*z - x*w)],
                     [2*(x*z - y*w), 2*(y*z + x*w), 1 - 2*(x*x + y*y)]])
def normalised(q):
    n = np.linalg.norm(q)
    return q / n if n > 0 else q
def from_rotation_vector(t):
    c = np.linalg.norm(t)
    if c > 1e-7:
        return np.append(np.sin(c / 2) * t / c, np.cos(c / 2))
    return normalised(np.append(t / 2, 1 - c * c / 8))
def shortest_arc(a, b):
    a, b = a / np.linalg.norm(a), b / np.linalg.norm(b)
    s = np.sqrt((1 + a @ b) * 2)
    return np.append(np.cross(a, b) / s, s / 2)
def inverse(m):
    cofactors = np.array([
        [m[1,1]*m[2,2] - m[1,2]*m[2,1], m[1,2]*m[2,0] - m[1,0]*m[2,2], m[1,0]*m[2,1] - m[1,1]*m[2,0]],
        [m[0,2]*m[2,1] - m[0,1]*m[2,2], m[0,0]*m[2,2] - m[0,2]*m[2,0], m[0,1]*m[2,0] - m[0,0]*m[2,1]],
        [m[0,1]*m[1,2] - m[0,2]*m[1,1], m[0,2]*m[1,0] - m[0,0]*m[1,2], m[0,0]*m[1,1] - m[0,1]*m[1,0]]])
    return cofactors.T / (m[0] @ cofactors[0])
def cross_matrix(u):
    return np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]])

b = np.array([0.0099993768241, -0.019998745753, 0.0099993768241])
a = np.array([-1.9998749661083, 0.9998749740035])
inputs, outputs = [np.zeros(3)] * 3, [np.zeros(3)] * 2
def step(x):
    global inputs, outputs
    inputs = [x] + inputs[:-1]
    y = sum(b[i] * inputs[i] for i in range(3)) - sum(a[j] * outputs[j] for j in range(2))
    outputs = [y] + outputs[:-1]
    return y

reference = np.array([0.0, 0, -1])
q_gyro, q_align = np.array([0.0, 0, 0, 1]), np.array([0.0, 0, 0, 1])
P, Q, Rn = 10 * np.eye(3), np.eye(3), 20 * np.eye(3)
sums, window = [], 15000
initialised, has_sample, last_rate, last_time = False, False, None, 0
for line in sys.stdin:
    t, *values = map(float, line.split())
    rate, accel = np.array(values[:3]), np.array(values[3:])
    dt = 0
    if has_sample:
        dt = t - last_time
        q_gyro = normalised(product(from_rotation_vector(-(last_rate + rate) / 2 * dt), q_gyro))
    has_sample, last_rate, last_time = True, rate, t
    R = matrix(product(q_gyro, q_align))
    P = P + dt * dt * Q

    sums.append(sums[-1] + rotate(conjugate(q_gyro), accel) if sums else
                rotate(conjugate(q_gyro), accel))
    if len(sums) < window:
        m = sums[-1] / len(sums)
    else:
        m = (sums[-1] - sums[0]) / (len(sums) - 1)
        sums.pop(0)
    gravity = m / np.linalg.norm(m) if np.linalg.norm(m) > 0 else m
    if not initialised:
        for _ in range(1000):
            gravity = step(gravity)
    gravity = step(gravity)
    if not initialised:
        q_align, initialised = shortest_arc(reference, gravity), True
    else:
        p = rotate(q_align, reference)
        H = -matrix(q_align) @ cross_matrix(reference)
        K = P @ H.T @ inverse(H @ P @ H.T + Rn)
        delta = K @ (gravity / np.linalg.norm(gravity) - p)
        P = (np.eye(3) - K @ H) @ P
        L = np.linalg.norm(delta)
        dq = (np.append(np.sin(L / 2) * delta / L, np.cos(L / 2)) if L > 1e-7 else
              normalised(np.append(delta / 2, 1)))
        q_align = product(q_align, dq)
    print(" ".join(repr(v) for v in R.flatten()))
)";

TEST(ExtendedEstimator, FollowsItsStepsSampleBySample) {
  // 80 seconds, so that the window of 15000 sums fills and then slides.
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0, 0.02);
  // At 500 samples a second the window is full after 30 seconds and slides for the remaining 50.
  std::vector<ImuSample> samples = kShaky.Samples(80, 500);
  std::string lines;
  // A number in %.17g takes at most 24 characters, so seven with their separators need at most
  // 175.
  char line[256];
  for (ImuSample& sample : samples) {
    for (double& axis : sample.accel) axis += noise(random);
    // Seventeen significant digits bring a double back exactly, so the model starts from the same
    // bits as the estimator.
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", sample.time,
                  sample.gyro.x(), sample.gyro.y(), sample.gyro.z(), sample.accel.x(),
                  sample.accel.y(), sample.accel.z());
    lines += line;
  }
  const std::vector<double> model =
      support::ParseNumbers(support::RunPython(kExtendedModel, {}, lines));
  // The loop below indexes the model's output by sample, so a script that failed or stopped early
  // has to end the test here.
  ASSERT_EQ(model.size(), 9 * samples.size());
  OrientationAKFPlus estimator;
  double largest = 0;
  size_t worst = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    estimator.ProcessSample(samples[i]);
    // The model prints its matrix row by row, while Eigen stores columns first by default. Without
    // RowMajor the transpose would be compared.
    const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> expected(&model[9 * i]);
    const double difference = (estimator.orientation() - expected).cwiseAbs().maxCoeff();
    // Written as a negation because a comparison with NaN is false: a NaN difference is taken over
    // here, where a plain `>` would pass it by.
    if (!(difference <= largest)) {
      largest = difference;
      worst = i;
    }
  }
  // The gravity low-pass has a double pole near 1, which grows the two sides' rounding to some
  // 1e-11; a change to a step (a window one longer, one warm-up step fewer, a measurement noise
  // larger by 5e-5) moves R by 1e-8 or more.
  EXPECT_LT(largest, 1e-10) << "at sample " << worst << " of " << samples.size();
}

TEST(ExtendedEstimator, RecoversFromABadFirstReading) {
  OrientationAKFPlus estimator;
  // This acceleration lies about 8 degrees from straight down, and the first reading sets the
  // initial alignment. By 40 seconds the window has slid past it, and the corrections must have
  // removed its effect.
  estimator.ProcessSample({.accel = {0.1, 0.1, -1}, .gyro = kShaky.Sample(0).gyro});
  for (const ImuSample& sample : kShaky.Samples(40, 500)) estimator.ProcessSample(sample);
  EXPECT_LT(Tilt(estimator, kShaky.Orientation(40)), 0.1);
}

}  // namespace
}  // namespace tvq::Stabilizer
