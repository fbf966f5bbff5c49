/*
 * Checks the name printers, cache and offset tests, render-space conversion and unit helpers
 * against tables of known answers and SciPy, then the levelling of a picture from one
 * accelerometer sample. A levelling test builds a SingleGyroStabilizer from a record, sets
 * gyroType, picks the mode with SetStabType, and then reads the quaternion or the result of
 * LoadData. StoredRotation turns that quaternion back into a plain rotation, so the assertions can
 * be written about gravity directions. Where a load is refused, the tests expect the identity
 * rotation to remain.
 */
#include "render/stabilization/stabilizer.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "geometry/gyro_type.h"
#include "geometry/imu_sample.h"
#include "render/stabilization/single_gyro_stabilizer.h"
#include "render/stabilization/stabilizer_util.h"
#include "render/stabilization/type_names.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"

namespace qelrender {
namespace {

TEST(TypeNames, FirstListedNameWinsAndOthersAreNotNamed) {
  // The printers share one signature, so a single table drives them all. A value with no name
  // prints as "Not named(n)", yet -1 is a named entry in both the stabilisation and the gyro
  // table, so it must not fall through to that form.
  const struct {
    std::ostream& (*print)(std::ostream&, int);
    int value;
    const char* name;
  } cases[] = {
      {PrintStabTypeName, -1, "kStabOff"},
      {PrintStabTypeName, 3, "Not named(3)"},
      {PrintStabTypeName, 8, "TVQ_RELATIVE_HORIZON_LINE_REFINE"},
      {PrintGyroTypeName, 7, "TVQ_WEARABLE_B2I"},
      {PrintGyroTypeName, 17, "TVQ_MARROW_FISHEYE_577"},
      {PrintGyroTypeName, 18, "TVQ_MARROW_WIDEANGLE_283"},
      {PrintGyroTypeName, 20, "TVQ_MARROW_WIDEANGLE_283_REVERSE"},
      {PrintGyroTypeName, 32, "TVQ_MARROW_WIDEANGLE"},
      {PrintGyroTypeName, 5, "Not named(5)"},
      {PrintGyroTypeName, -1, "TVQ_UNKNOW"},
      {PrintGyroEstimatorName, 10, "TVQ_BRUTE_INTEGRATE"},
      {PrintFootageFilterName, 4, "Auto Fov"},
      {PrintOnlineFilterName, 5, "Not named(5)"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    c.print(out, c.value);
    EXPECT_EQ(out.str(), c.name);
  }
  // Both constructors take w first, but the text lists x, y, z, w, each number with a space before
  // it. So (w 0.5, x -0.5, y 0.25, z 1) prints -0.5, 0.25, 1, 0.5, and the leading space belongs
  // to the expected string.
  EXPECT_EQ(QuaternionToString(glm::quat(1, 0, 0, 0)), " 0.000000 0.000000 0.000000 1.000000");
  EXPECT_EQ(QuaternionToString(Eigen::Quaterniond(0.5, -0.5, 0.25, 1)),
            " -0.500000 0.250000 1.000000 0.500000");
  EXPECT_EQ(BoolToString(false), "false");
}

TEST(StabilizerUtil, CacheChecksRefuseWithoutThrowing) {
  support::LogCapture log;
  EXPECT_FALSE(StabilizerUtil::CanLoadStabFromCachedBuffer(0, 0, nullptr));
  EXPECT_FALSE(
      StabilizerUtil::CanLoadStabFromCachedBuffer(0, 0, std::make_shared<std::vector<char>>()));
  EXPECT_FALSE(StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(0, nullptr));
  support::TempDir dir;
  EXPECT_FALSE(StabilizerUtil::CanLoadStabFromCachedFile(0, 0, dir.path()));
  // Nothing to load (null, no bytes, or a directory in place of a file) is refused silently. This
  // has to be checked before the corrupt inputs below, which put "invalid" into the same log.
  EXPECT_EQ(log.text().find("invalid"), std::string::npos);

  const auto other = std::make_shared<std::vector<char>>(8, '\x01');
  EXPECT_FALSE(StabilizerUtil::CanLoadStabFromCachedBuffer(0, 0, other));
  EXPECT_TRUE(log.Contains("GyroData Cache Buff is invalid."));
  // Buffers of one to twenty zero bytes: the short ones would be overrun by a reader that takes a
  // multi-byte field before it compares the length.
  for (size_t length : {1, 3, 7, 8, 20}) {
    EXPECT_FALSE(StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(
        0, std::make_shared<std::vector<char>>(length, '\0')));
  }
  EXPECT_TRUE(log.Contains("BulletTime Cache Buff is invalid."));
  EXPECT_FALSE(StabilizerUtil::CanLoadStabFromCachedFile(
      0, 0, support::WriteFile(dir / "cache", std::string(8, '\x02'))));
  EXPECT_TRUE(log.Contains("GyroData Cache serialized file is invalid."));
}

TEST(StabilizerUtil, OffsetSuitsStabType) {
  // A single-lens offset suits types 4 and 5 but not 2; a pair offset suits 2 and 15 but not 4.
  // Text that does not parse as an offset is refused.
  const struct {
    const char* offset;
    int stabType;
    bool suits;
  } cases[] = {
      {"", 2, true},
      {support::kSingleOffsetV1, 4, true},
      {support::kSingleOffsetV1, 5, true},
      {support::kSingleOffsetV1, 2, false},
      {support::kPairOffsetV1, 2, true},
      {support::kPairOffsetV1, 4, false},
      {support::kPairOffsetV1, 15, true},
      {"not an offset", 2, false},
  };
  for (const auto& c : cases) {
    // Types and offsets repeat between rows, so a failing row is identified by both together.
    SCOPED_TRACE(std::string(c.offset) + " " + std::to_string(c.stabType));
    EXPECT_EQ(CheckOffsetSupportStabType(c.offset, c.stabType), c.suits);
  }
}

// Periods hold their bounds; the first listed (the strongest) wins where two overlap.
TEST(StabilizerUtil, SwingDirectionAtATime) {
  // Each period is written with its later bound first: {true, 2, 1} runs from 1 to 2. The flag
  // selects the answer, 1 for true and 2 for false, and a time in no period gives 0.
  const std::vector<SwingPeriod> periods = {{true, 2, 1}, {false, 5, 4}, {true, 4.5, 3.5}};
  // At 4.2 both {false, 5, 4} and {true, 4.5, 3.5} match, and the earlier entry gives 2. At 3.5
  // just the last one matches, which gives 1.
  const struct {
    double t;
    int direction;
  } cases[] = {{0.5, 0}, {1, 1}, {2, 1}, {3, 0}, {3.5, 1}, {4.2, 2}, {5, 2}, {5.1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SwingDirectionAt(periods, c.t), c.direction) << c.t;
  }
  EXPECT_EQ(SwingDirectionAt({}, 1), 0);
}

TEST(Stabilizer, RenderSpaceMatchesScipy) {
  // The conversion is a change of basis, inv(C) * q * C, so the identity has to come back
  // unchanged whatever C is.
  const glm::quat c = Stabilizer::ConvertQuatFromRenderSpace(glm::quat(1, 0, 0, 0));
  EXPECT_EQ(c, glm::quat(1, 0, 0, 0));
  // A fixed seed makes a failure repeatable. Four normal values scaled to unit length give
  // rotations spread evenly over all orientations.
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  std::vector<glm::quat> inputs;
  std::ostringstream text;
  // Nine significant digits are enough to bring a float back exactly, so the Python side works on
  // the same inputs.
  text.precision(9);
  for (int i = 0; i < 20; ++i) {
    inputs.push_back(
        glm::normalize(glm::quat(normal(random), normal(random), normal(random), normal(random))));
    // SciPy reads quaternions with the scalar last, hence w at the end.
    text << inputs.back().x << " " << inputs.back().y << " " << inputs.back().z << " "
         << inputs.back().w << "\n";
  }
  // C is the yaw-pitch-roll rotation of yaw -pi/2 about Y, then roll -pi/2 about Z.
  const auto expected = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
c = Rotation.from_euler("YXZ", [-np.pi / 2, 0, -np.pi / 2])
print(*c.as_quat())
for line in sys.argv[1].strip().split("\n"):
    q = Rotation.from_quat([float(v) for v in line.split()])
    print(*(c.inv() * q * c).as_quat())
)",
                                                                 {text.str()}));
  // Python prints C first and then one row per input: 4 * (20 + 1) = 84 numbers.
  ASSERT_EQ(expected.size(), 4 * (inputs.size() + 1));
  const Eigen::Vector4d constant(expected[0], expected[1], expected[2], expected[3]);
  // q and -q are the same rotation, so the absolute value of the dot product is compared with 1
  // and not the components one by one.
  EXPECT_NEAR(std::abs(constant.dot(Eigen::Vector4d(0.5, -0.5, -0.5, 0.5))), 1, 1e-6);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const glm::quat out = Stabilizer::ConvertQuatToRenderSpace(inputs[i]);
    // Row 0 holds C, so the answer for input i starts at 4 * (i + 1).
    const double* e = &expected[4 * (i + 1)];
    EXPECT_NEAR(std::abs(out.x * e[0] + out.y * e[1] + out.z * e[2] + out.w * e[3]), 1, 1e-6);
    // Unlike the comparison with SciPy, the round trip is compared component by component, so a
    // result with its sign flipped would fail here.
    const glm::quat back = Stabilizer::ConvertQuatFromRenderSpace(out);
    EXPECT_NEAR(glm::length(back - inputs[i]), 0, 1e-6);
  }
}

// The NTSC rate is called through this suite's own header, as the stabiliser's callers do.
TEST(Stabilizer, FreeFunctions) {
  // Rates of 15, 30 and 60 are divided by 1.001, while 45, 25 and 0 pass through. A rate 1e-7
  // below 30 still counts as 30, but is itself divided and not snapped first; 2e-6 below is
  // already too far. The 1e-9 tolerance is fine enough to show that difference.
  const struct {
    double rate, ntsc;
  } rates[] = {{30, 30000.0 / 1001},
               {60, 60000.0 / 1001},
               {15, 15000.0 / 1001},
               {45, 45},
               {25, 25},
               {0, 0},
               {29.9999999, 29.9999999 / 1.001},
               {29.999998, 29.999998}};
  for (const auto& r : rates) EXPECT_NEAR(ToNtscFrameRate(r.rate), r.ntsc, 1e-9) << r.rate;
  // 1.001 s at 30000 / 1001 frames per second is exactly 30 frames, so a product that lands a hair
  // below 30 must not be cut down to 29.
  EXPECT_EQ(TimeMsToNtscFrameIndex(1001, 30), 30);
  // An hour at rates a rounding error below 60 and 30, as a frame's duration gives them.
  EXPECT_EQ(TimeMsToNtscFrameIndex(3'600'000, 1e6 / 16666.666666666668), 215'784);
  // 3600 * 30000 / 1001 = 107,892.1. If the inexact rate were not recognised as 30, the answer
  // would be near 108,000.
  EXPECT_EQ(TimeMsToNtscFrameIndex(3'600'000, 1000 / (1000 / 30.0)), 107'892);
  // Frames beyond an int, and times and rates that are no number.
  EXPECT_EQ(TimeMsToNtscFrameIndex(1e300, 30), std::numeric_limits<int>::max());
  // Converting a double outside the range of int is undefined behaviour in C++, so the index has
  // to be clamped before the cast.
  EXPECT_EQ(TimeMsToNtscFrameIndex(-1e300, 30), std::numeric_limits<int>::min());
  EXPECT_EQ(TimeMsToNtscFrameIndex(1000, INFINITY), std::numeric_limits<int>::max());
  EXPECT_EQ(TimeMsToNtscFrameIndex(std::nan(""), 30), 0);
  EXPECT_EQ(TimeMsToNtscFrameIndex(1000, std::nan("")), 0);
  // Zero times infinity is not a number, so this falls under the same answer as the NaN inputs and
  // not under the clamp.
  EXPECT_EQ(TimeMsToNtscFrameIndex(0, INFINITY), 0);
  // Raw values are unsigned with zero at 0x8000: (raw - 32768) / 32768 * range. The top value
  // 0xFFFF gives 32767 / 32768 * 8 = 7.999755859375, so +8 is never reached, while 0 gives exactly
  // -8.
  EXPECT_EQ(ConvertRawAccel(0x8000, 8), 0.0);
  EXPECT_EQ(ConvertRawAccel(0xFFFF, 8), 7.999755859375);
  EXPECT_EQ(ConvertRawAccel(0, 8), -8.0);
  // The gyro range is given in degrees, the result comes in radians.
  EXPECT_DOUBLE_EQ(ConvertRawGyro(0, 2000), -2000 * M_PI / 180);
  // Negative angles wrap, so -90 degrees becomes 270. The float inputs are not exact quarter turns
  // and have to be rounded, and NaN maps to 0.
  const struct {
    float radians;
    int degrees;
  } angles[] = {{0, 0}, {1.5707964f, 90}, {3.1415927f, 180}, {-1.5707964f, 270}, {NAN, 0}};
  for (const auto& a : angles) EXPECT_EQ(Stabilizer::RadianToDegreeEnumFunc(a.radians), a.degrees);
  EXPECT_TRUE(IsBulletTimeStabType(7));
  EXPECT_FALSE(IsBulletTimeStabType(12));
  EXPECT_TRUE(IsPtsTypeAboveOne(2));
  EXPECT_FALSE(IsPtsTypeAboveOne(1));
  EXPECT_EQ(Stabilizer::GetMainRotationAngle2DWrapper({}, "not an offset", 0, 1), 0.0);
}

// Undoes what LoadData stores: the inverse in render space.
Eigen::Quaterniond StoredRotation(SingleGyroStabilizer& stabilizer) {
  // The inverse is undone inside the render-space conversion. The components are then copied by
  // hand because glm holds floats and Eigen doubles here; both constructors take w first.
  const glm::quat q =
      Stabilizer::ConvertQuatFromRenderSpace(glm::inverse(stabilizer.GetStabilizerQuaternion(0)));
  return Eigen::Quaterniond(q.w, q.x, q.y, q.z);
}

// A still picture is levelled: its rotation turns "up" onto the measured gravity direction.
TEST(SingleGyroStabilizer, StillTurnsUpOntoGravity) {
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  for (int i = 0; i < 40; ++i) {
    // The length of 0.98 is not 1 on purpose of the check: the reading has to be normalised before
    // it can serve as a direction.
    const Eigen::Vector3d gravity =
        Eigen::Vector3d(normal(random), normal(random), normal(random)).normalized() * 0.98;
    tvq::ImuSample sample;
    sample.accel = gravity;
    const auto raw = support::ToRawRecords({sample}).front();
    RawGyroItem record;
    record.acc = {gravity.x(), gravity.y(), gravity.z()};
    RawImuItem rawRecord;
    for (int k = 0; k < 3; ++k) {
      rawRecord.acc[k] = raw.accel[k];
      rawRecord.gyro[k] = raw.gyro[k];
    }
    // Applies the same axis remapping for gyro type 0 that the stabiliser is expected to apply, so
    // both sides are compared in remapped axes.
    const auto remapped = [](Eigen::Vector3d a) {
      tvq::ImuSample s;
      s.accel = a;
      tvq::RemapImuAxes(s, 0);
      return s.accel.normalized();
    };
    for (bool rawForm : {false, true}) {
      SCOPED_TRACE(rawForm ? "raw records" : "records");
      auto stabilizer = rawForm
                            ? SingleGyroStabilizer(rawRecord, &kCameraPallo, support::kPairOffsetV1)
                            : SingleGyroStabilizer(record, &kCameraPallo, support::kPairOffsetV1);
      stabilizer.gyroType = 0;
      stabilizer.SetStabType(kStill);
      // A raw record holds rounded integers, so its expectation is built from the decoded record.
      // The rounding error then does not count against the 1e-5 limit.
      const Eigen::Vector3d a = rawForm ? remapped(raw.ToImuSample().accel) : remapped(gravity);
      EXPECT_LT((StoredRotation(stabilizer) * Eigen::Vector3d(0, 0, -1) - a).norm(), 1e-5);
    }
  }
}

TEST(SingleGyroStabilizer, FixedAnswersAndRevisions) {
  RawGyroItem level;
  level.acc = {0, 0, -1};
  SingleGyroStabilizer stabilizer(level, &kCameraPallo, support::kPairOffsetV1);
  stabilizer.gyroType = support::kBodyAxesGyroType;
  int revision = -1;
  // The caller passes in the revision it last saw. A new stabiliser reports no change, nor does
  // setting kFullDirectional on it; the move to kStill does, and writes 1 into revision.
  EXPECT_FALSE(stabilizer.IsDataDirty(0, &revision));
  stabilizer.SetStabType(kFullDirectional);
  EXPECT_FALSE(stabilizer.IsDataDirty(0, &revision));
  stabilizer.SetStabType(kStill);
  EXPECT_TRUE(stabilizer.IsDataDirty(0, &revision));
  EXPECT_EQ(revision, 1);
  // The sample (0, 0, -1) already lies along the axis that this camera levels to, so no turn is
  // left.
  EXPECT_LT(glm::length(stabilizer.GetStabilizerQuaternion(5) - glm::quat(1, 0, 0, 0)), 1e-6);
  EXPECT_EQ(stabilizer.GetStabilizerMatrix(5), glm::mat4(1));

  // The same sample with the other camera needs a half turn: its reference axis is (0, 0, 1),
  // which must be carried onto (0, 0, -1).
  SingleGyroStabilizer mott(level, &kCameraMott, support::kPairOffsetV1);
  mott.gyroType = support::kBodyAxesGyroType;
  mott.SetStabType(kStill);
  EXPECT_LT((StoredRotation(mott) * Eigen::Vector3d(0, 0, 1) - Eigen::Vector3d(0, 0, -1)).norm(),
            1e-6);

  // One sample has no time line to search: reloading reports kNotLoaded, a time of 5 counts as out
  // of bounds, there are no inner stabilisers, and a segment time of 250 ms comes back as it is.
  EXPECT_EQ(stabilizer.ReloadData(), SingleGyroStabilizer::kNotLoaded);
  EXPECT_TRUE(stabilizer.CheckIfOutofBoundry(tvq::ClipTime(5.0), false));
  EXPECT_FALSE(stabilizer.GetGyroStabilizers()[0] || stabilizer.GetGyroStabilizers()[1]);
  EXPECT_TRUE(stabilizer.GetMultipleStabilizerQuaternions({1, 2}).empty());
  EXPECT_EQ(stabilizer.ToGyroTimeMs(tvq::ClipTime(1, 250.0), 0), 250.0);

  support::LogCapture log;
  SingleGyroStabilizer noOffset(level, &kCameraPallo, "");
  EXPECT_EQ(noOffset.LoadData(), SingleGyroStabilizer::kNotLoaded);
  // Text that is no offset makes LoadData fail, yet the quaternion can still be read and is the
  // identity.
  SingleGyroStabilizer unknown(level, &kCameraPallo, "not an offset");
  EXPECT_EQ(unknown.LoadData(), SingleGyroStabilizer::kNotLoaded);
  EXPECT_EQ(unknown.GetStabilizerQuaternion(0), glm::quat(1, 0, 0, 0));
  EXPECT_TRUE(log.Contains("offset is empty, can not create SingleGyroStabilizer"));
}

}  // namespace
// An acceleration of no length, too small to square, or of no number gives no gravity to level by:
// the types that level refuse it and keep the rotation, which stays a unit quaternion, where it
// was one of length 1.414 or no number with success. The types that do not level still load.
TEST(SingleGyroStabilizer, SampleWithoutGravityIsRefusedByTheLevellingTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1e-300 squared underflows to 0, so a length computed from squares is 0 although the vector is
  // not. Infinity divided by an infinite length gives NaN.
  const std::array<double, 3> readings[] = {{0, 0, 0}, {1e-300, 0, 0}, {nan, 0, -1}, {inf, 0, -1}};
  RawGyroItem tilted;
  // The control sample: tilted, and 0.95 long, so a usable reading shows that each type yields a
  // unit quaternion.
  tilted.acc = {0.3, 0, -0.9};
  for (const auto& reading : readings) {
    SCOPED_TRACE(::testing::Message() << reading[0] << " " << reading[1] << " " << reading[2]);
    RawGyroItem record;
    record.acc = reading;
    for (const int type : {kStill, kZDirectional, kFullDirectional}) {
      SingleGyroStabilizer stabilizer(tilted, &kCameraPallo, support::kPairOffsetV1);
      stabilizer.gyroType = support::kBodyAxesGyroType;
      stabilizer.SetStabType(type);
      const glm::quat loaded = stabilizer.GetStabilizerQuaternion(0);
      SingleGyroStabilizer refused(record, &kCameraPallo, support::kPairOffsetV1);
      refused.gyroType = support::kBodyAxesGyroType;
      refused.SetStabType(type);
      EXPECT_EQ(refused.LoadData(), SingleGyroStabilizer::kNotLoaded) << type;
      EXPECT_EQ(refused.GetStabilizerQuaternion(0), glm::quat(1, 0, 0, 0)) << type;
      EXPECT_EQ(refused.GetStabilizerMatrix(0), glm::mat4(1)) << type;
      EXPECT_NEAR(glm::length(loaded), 1, 1e-6) << type;
    }
    // The same bad reading loads in a mode that does not level, so the refusal depends on the type
    // and not on the record alone.
    SingleGyroStabilizer free(record, &kCameraPallo, support::kPairOffsetV1);
    free.gyroType = support::kBodyAxesGyroType;
    free.SetStabType(kFreeFootage);
    EXPECT_EQ(free.LoadData(), SingleGyroStabilizer::kLoaded);
    EXPECT_EQ(free.GetStabilizerQuaternion(0), glm::quat(1, 0, 0, 0));
  }
  // A raw record read with a range of 0 has no length either.
  RawImuItem raw{};
  // 30000 lies 2768 below the zero point 32768, so the vector vanishes through the zero range and
  // not through the reading. The range is set after construction, so it has to be applied at load
  // time.
  for (int k = 0; k < 3; ++k) raw.acc[k] = 30000;
  SingleGyroStabilizer noRange(raw, &kCameraPallo, support::kPairOffsetV1);
  noRange.gyroType = 0;
  noRange.accRange = 0;
  EXPECT_EQ(noRange.LoadData(), SingleGyroStabilizer::kNotLoaded);
}

}  // namespace qelrender
