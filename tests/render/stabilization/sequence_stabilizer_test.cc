#include "render/stabilization/sequence_stabilizer.h"

#include "clip_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "asset/video/video_asset.h"
#include "geometry/imu_sample.h"
#include "media/playlist/time/sample_time.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/trailer.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/analysis/camera_swing_motion.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

double Distance(const glm::quat& a, const Quaterniond& b) {
  const double dot = a.x * b.x() + a.y * b.y() + a.z * b.z() + a.w * b.w();
  return 1 - std::abs(dot);
}

ResolveGyroOptions Options(int stabType = 2) {
  ResolveGyroOptions options;
  options.stabType = stabType;
  options.filterType = 6;
  return options;
}

constexpr double kDegree = M_PI / 180;

// q (x) (0, 0, 1, 0), the half turn about z, in coefficients: (q.y, -q.x, q.w, -q.z).
Eigen::Vector4d WithZHalfTurn(const Quaterniond& q) { return {q.y(), -q.x(), q.w(), -q.z()}; }

// A camera pitched by p and rolled by r about its own axes, which this clip's gyro type hands the
// stabiliser as (y, z, -x). The offset's first lens, turned half round as one of a pair, takes
// those to (-z, y, x), and its centre at mid-height adds no turn, so the lens sees the world's up
// axis as v = (-sin p, cos p cos r, cos p sin r), whatever the heading.
support::CameraMotion Posed(double pitch, double roll) {
  support::CameraMotion motion;
  motion.pitch.offset = pitch;
  motion.roll.offset = roll;
  return motion;
}

class SequenceStabilizerClip : public ::testing::TestWithParam<bool> {};

// From the asset through loading to the facade: the answers are those of the gyro stabiliser fed
// the same samples directly.
TEST_P(SequenceStabilizerClip, AnswersAsTheGyroStabilizerFedDirectly) {
  const Clip clip(support::CameraMotion::Shaky(), GetParam());
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  EXPECT_EQ(facade->GetDirectionalQuaternion(0), glm::quat(1, 0, 0, 0));
  // The gyro record outlasts the 30-second video by a second, well within the hour allowed.
  ASSERT_EQ(facade->LoadData(), 0);
  EXPECT_EQ(facade->LoadData(), 1);

  const int gyroType = facade->GetPrecomputeStabilization()->GetGyroType();
  tvq::Stabilizer::GyroStabilizer direct(gyroType, 6, 1);
  direct.SetCacheSize(static_cast<int>(clip.samples().size()));
  direct.Process(clip.samples(), true, false);

  EXPECT_NEAR(facade->ToGyroTimeMs(tvq::ClipTime(1000.0), 0), kFirstFrameMs + 1000, 1e-6);
  for (double ms = 250; ms < kSeconds * 1000; ms += 977) {
    Quaterniond expected = Quaterniond::Identity();
    direct.GetQuaternion(ms / 1000, expected);
    EXPECT_LT(Distance(facade->GetStabilizerQuaternion(ms), Rendered(expected)), 1e-6) << ms;
  }
  const auto many = facade->GetMultipleStabilizerQuaternions({1000, 2000, 3000});
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[1], facade->GetStabilizerQuaternion(2000));
}

// For gentle motion each second's turn, which no fixed change of axes alters, is the true one.
TEST_P(SequenceStabilizerClip, OneSecondTurnsFollowTheTruth) {
  support::CameraMotion gentle;
  gentle.yaw = {.rate = 10 * M_PI / 180, .amplitude = M_PI / 180, .frequency = 5};
  gentle.pitch = {.offset = 0.1, .amplitude = 2 * M_PI / 180, .frequency = 0.5};
  const Clip clip(gentle, GetParam());
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  ASSERT_EQ(facade->LoadData(), 0);
  const auto angle = [](const Quaterniond& a, const Quaterniond& b) {
    return (a.conjugate() * b).normalized().vec().norm() * 2;
  };
  const auto track = [&](double s) {
    const glm::quat q = facade->GetStabilizerQuaternion(s * 1000);
    return Quaterniond(q.w, q.x, q.y, q.z);
  };
  for (double s = 2; s < kSeconds - 2; s += 1.7) {
    const double truth = angle(gentle.Orientation(s), gentle.Orientation(s + 1));
    EXPECT_NEAR(angle(track(s), track(s + 1)), truth, M_PI / 180) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(RecordForms, SequenceStabilizerClip, ::testing::Bool());

TEST(SequenceStabilizer, NoAssetOrAZeroScaleEndsNothing) {
  EXPECT_EQ(Stabilizer::ResolveSequenceStabilizer(nullptr, Options()), nullptr);
  // Nor does a render with a zero scale end anything, loaded or not.
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  facade->SetGyroFilterRenderFovAdjust(1, 0.5, 1, 0.5, 0, 1);
  ASSERT_EQ(facade->LoadData(), 0);
  facade->SetGyroFilterRenderFovAdjust(1, 0.5, 1, 0.5, 1, 0);
}

// The clip saved with margins, then windows of it loaded back, answer as the whole clip at every
// frame of the window.
TEST(SequenceStabilizer, SavedWindowsReplayTheWholeClip) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  ASSERT_EQ(facade->LoadData(), 0);
  const std::string path = clip.dir() / "cache";
  ASSERT_EQ(facade->GetPrecomputeStabilization()->SaveStabilizationCache(path, 2000), 0);
  const struct {
    double startS, lengthS;
  } windows[] = {{0, 2}, {10, 2}, {20, 5}, {0.2, 3}, {12, 0.3}, {25, -1}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.startS);
    const double endMs = w.lengthS < 0 ? -1 : (w.startS + w.lengthS) * 1000;
    auto loaded = std::make_shared<RuntimeStabRes>(path, w.startS * 1000, endMs);
    ASSERT_TRUE(loaded->gyroTimeS && !loaded->gyroTimeS->empty());
    for (size_t i = 1; i < loaded->gyroTimeS->size(); ++i) {
      ASSERT_LT((*loaded->gyroTimeS)[i - 1], (*loaded->gyroTimeS)[i]);
    }
    RuntimeStabilization replay(loaded);
    const double lastMs = w.lengthS < 0 ? kSeconds * 1000 : (w.startS + w.lengthS) * 1000;
    for (double ms = w.startS * 1000; ms <= lastMs; ms += 1000.0 / 30) {
      const double gyroMs = replay.ToGyroTimeMs(tvq::ClipTime(ms), 0);
      EXPECT_NEAR(gyroMs, facade->ToGyroTimeMs(tvq::ClipTime(ms), 0), 1e-6);
      const glm::quat a = replay.GetStabilizerQuaternion(gyroMs);
      const glm::quat b = facade->GetStabilizerQuaternion(gyroMs);
      ASSERT_LT(glm::length(a - b), 1e-6) << ms;
    }
  }
}

// The footage filter's track saved from one loaded clip and restored into another makes the second
// look as the first, with a new revision; a cache without a track is refused without one.
TEST(SequenceStabilizer, FootageFilterCacheSavesAndRestoresTheTrack) {
  support::CameraMotion turned = support::CameraMotion::Shaky();
  turned.yaw.rate = 0.5;
  const Clip first(support::CameraMotion::Shaky(), false);
  const Clip second(turned, false);
  // Free footage, whose view is the track itself; the directional types also follow up vectors of
  // the clip's own, which a cache does not hold.
  ResolveGyroOptions options = Options();
  options.stabType = 4;
  std::shared_ptr<SequenceStabilizer> facades[2];
  for (int i = 0; i < 2; ++i) {
    facades[i] = Stabilizer::ResolveSequenceStabilizer((i ? second : first).asset(), options);
    ASSERT_TRUE(facades[i]);
    facades[i]->SetGyroFilterRenderFovAdjust(1, 0.5, 70 * M_PI / 180, 0.5, 1, 1);
    ASSERT_EQ(facades[i]->LoadData(), 0);
  }
  const auto& [source, target] = facades;
  const auto angle = [](const glm::quat& a, const glm::quat& b) {
    return 2 * std::acos(std::min(1.0, std::abs(static_cast<double>(glm::dot(a, b)))));
  };
  ASSERT_GT(angle(source->GetDirectionalQuaternion(5000), target->GetDirectionalQuaternion(5000)),
            1);

  FootageFilterData data;
  ASSERT_TRUE(source->GetFootageFilterDataCache(&data));
  ASSERT_GT(data.times.size(), 500u);
  EXPECT_EQ(data.orientations.size(), data.times.size());
  for (size_t i = 1; i < data.times.size(); ++i) {
    EXPECT_NEAR(data.times[i] - data.times[i - 1], 0.05, 1e-9) << i;
  }
  EXPECT_EQ(data.stabType, 4);

  int revision = -1;
  target->IsDataDirty(0, &revision);
  EXPECT_FALSE(target->SetFootageFilterDataCache(FootageFilterData{}));
  EXPECT_FALSE(target->IsDataDirty(revision, nullptr));
  ASSERT_TRUE(target->SetFootageFilterDataCache(data));
  int restored = -1;
  target->IsDataDirty(0, &restored);
  EXPECT_EQ(restored, revision + 1);
  for (double ms = 1000; ms < kSeconds * 1000; ms += 1733) {
    const float dot =
        glm::dot(target->GetDirectionalQuaternion(ms), source->GetDirectionalQuaternion(ms));
    EXPECT_LT(1 - std::abs(dot), 1e-6) << ms;
  }
}

TEST(SequenceStabilizer, MembersBeforeAndAfterLoading) {
  const Clip clip(support::CameraMotion::Shaky(), true);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  support::LogCapture log;
  EXPECT_FALSE(facade->GetFilter());
  EXPECT_TRUE(log.Contains("GetFilter should call after load data"));
  EXPECT_FALSE(facade->IsDataDirty(0, nullptr));
  EXPECT_EQ(facade->GetGyroRange(), 2000);
  ASSERT_EQ(facade->LoadData(), 0);
  EXPECT_TRUE(facade->GetFilter());
  EXPECT_EQ(facade->GetGyroRange(), 2000);
  EXPECT_EQ(facade->GetAccelerationRange(), 8);
  EXPECT_TRUE(log.Contains("GetGyroRange should call befor loaddata"));
  facade->SetMultiBatch(true);
  EXPECT_TRUE(log.Contains("can only set use multi batch before load data."));

  const auto window = facade->Trim(tvq::ClipTime(1000.0), tvq::ClipTime(3000.0));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->GetBullettimePitch(), 0.0);
  EXPECT_TRUE(window->GetSwingMotionInfo().empty());
  EXPECT_EQ(window->ReloadData(), SequenceStabilizer::kNoData);
  EXPECT_FALSE(window->Trim(tvq::ClipTime(0.0), tvq::ClipTime(1000.0)));
  EXPECT_EQ(window->GetGyroDataTimeValue(), 0);
  EXPECT_EQ(window->LoadData(), 1);
}

// Every member answers in each state, unloaded, loaded and trimmed, without a crash.
TEST(SequenceStabilizer, EveryMemberAnswersInEveryState) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto unloaded = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  const auto loaded = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(unloaded && loaded);
  ASSERT_EQ(loaded->LoadData(), 0);
  const auto trimmed = loaded->Trim(tvq::ClipTime(2000.0), tvq::ClipTime(4000.0));
  ASSERT_TRUE(trimmed);
  const tvq::ClipTime at(3000.0);
  for (const auto& s : {unloaded, loaded, trimmed}) {
    const bool isLoaded = s->GetRuntimeStabilization() != nullptr;
    SCOPED_TRACE(isLoaded ? (s->GetPrecomputeStabilization() ? "loaded" : "trimmed") : "unloaded");
    EXPECT_EQ(s->GetFilter() != nullptr, isLoaded);
    EXPECT_EQ(s->GetFootageFilterType(), isLoaded ? 1 : -1);
    if (!isLoaded) {
      EXPECT_EQ(s->GetAutoHorizontalFovRad(at), 0.0);
    }
    EXPECT_EQ(s->Get2DImageRotationFixMatrix(3000, 64, 48).size() > 0, isLoaded);
    EXPECT_FALSE(s->Is360GravityCalibAvailable() && !isLoaded);
    EXPECT_EQ(s->GetMaxAvailableFovOf360GravityCalib() == 0.0 || isLoaded, true);
    int revision = -7;
    s->IsDataDirty(0, &revision);
    EXPECT_EQ(revision, isLoaded ? 0 : -7);
    EXPECT_NEAR(glm::length(s->GetDirectionalQuaternion(3000)), 1, 1e-5);
    EXPECT_NEAR(glm::length(s->GetStabilizerQuaternion(3000)), 1, 1e-5);
    EXPECT_EQ(s->GetStabilizerMatrix(3000), glm::mat4_cast(s->GetStabilizerQuaternion(3000)));
    EXPECT_TRUE(s->GetGyroStabilizer());
    EXPECT_FALSE(s->HasMultiImu());
    EXPECT_FALSE(s->GetMultiTvqStabilizerAligned());
    EXPECT_EQ(s->GetStabType(), 2);
    // At 3.5 s of gyro time the shaky camera is pitched by -0.04 and rolled by 0.02 (see Posed):
    // the lens sees the world's up axis along its y axis, pose 2. Unloaded, there is no track.
    EXPECT_EQ(s->CalcCameraPoseStatus(at), isLoaded ? 2 : -1);
    EXPECT_EQ(s->GetGyroQueueSize(), 0);
    EXPECT_FALSE(s->HasFixedTime());
    // No state has render parameters, without which no cache is given.
    FootageFilterData data;
    EXPECT_FALSE(s->GetFootageFilterDataCache(&data));
    s->CheckIfOutofBoundry(at, false);
    s->SetSweepTimeMs(4);
    EXPECT_EQ(s->GetSweepTimeMs(), 4);
    s->SetNightMode(true);
    EXPECT_TRUE(s->GetNightMode());
    s->SetFeedTimeList(std::vector<double>{2000, 2500, 3000});
    s->PrintInfo();
    s->RefreshFilter();
    s->SetOnlineKFCenterViewportAndSmoothFactor();
  }
}

// Still poses of the camera with the pose, the vertical and the main rotation that v (see Posed)
// gives: the largest of its components names the pose, and up or down stands only within 30
// degrees of the vertical, else the horizontal pose nearest v does.
TEST(SequenceStabilizer, CameraPoseOfAStillCamera) {
  const struct {
    double pitchDeg, rollDeg;
    int pose, upDown;
  } cases[] = {
      {0, 15, 2, 4},    // v = (0, 0.97, 0.26)
      {80, -15, 1, 5},  // v = (-0.98, 0.17, -0.05)
      {-80, 15, 3, 4},  // v = (0.98, 0.17, 0.05)
      {170, 15, 0, 5},  // v = (-0.17, -0.95, -0.26)
      {0, 80, 4, 4},    // v = (0, 0.17, 0.98)
      {0, -80, 5, 5},   // v = (0, 0.17, -0.98)
      {0, 50, 2, 4},    // v = (0, 0.64, 0.77): 40 degrees off the vertical
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pitchDeg << " " << c.rollDeg);
    const Clip clip(Posed(c.pitchDeg * kDegree, c.rollDeg * kDegree), false);
    const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
    ASSERT_TRUE(facade);
    const tvq::ClipTime at(4000.0);
    {
      support::LogCapture log;
      EXPECT_EQ(facade->CalcCameraPoseStatus(at), -1);
      EXPECT_EQ(facade->CalcCameraPoseUpDown(at), -1);
      EXPECT_TRUE(
          log.Contains("SequenceStabilizer not load data, can not calc camera pose status"));
      EXPECT_TRUE(
          log.Contains("SequenceStabilizer not load data, can not calc camera pose UpDown"));
    }
    ASSERT_EQ(facade->LoadData(), 0);
    const auto precompute = facade->GetPrecomputeStabilization();
    for (const auto& [name, pose, upDown] :
         {std::tuple("runtime", facade->CalcCameraPoseStatus(at), facade->CalcCameraPoseUpDown(at)),
          std::tuple("precomputed", precompute->CalcCameraPoseStatus(at),
                     precompute->CalcCameraPoseUpDown(at))}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(pose, c.pose);
      EXPECT_EQ(upDown, c.upDown);
    }
    // A horizontal pose k turns the picture by k quarter turns about x, in single precision.
    const int quarters = c.pose <= 3 ? c.pose : 0;
    const Quaterniond main(
        Eigen::AngleAxisd(static_cast<float>(quarters * M_PI / 2), Eigen::Vector3d::UnitX()));
    const auto whole = precompute->TrimWholeClip();
    ASSERT_TRUE(whole);
    EXPECT_LT((whole->mainRotation.coeffs() - main.coeffs()).norm(), 1e-7);
  }
}

// The main rotation adds, when asked, the lens's own roll: a quarter turn for this offset, whose
// first lens, turned half round, leaves the y axis where it is. The fit to the render scale leaves
// the rotation as it is, for the lens pictures of this offset are square (3040 x 3040).
TEST(SequenceStabilizer, MainRotationAddsTheLensRollWhenAsked) {
  const struct {
    double pitchDeg, rollDeg;
    bool openGL, autoRoll;
    int quarters;
  } cases[] = {
      {0, 0, false, false, 2},    {0, 0, true, false, 3},    {0, 0, false, true, 2},
      {80, -15, false, false, 1}, {80, -15, true, false, 2}, {80, -15, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pitchDeg << " " << c.openGL << " " << c.autoRoll);
    const Clip clip(Posed(c.pitchDeg * kDegree, c.rollDeg * kDegree), false);
    const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
    ASSERT_TRUE(facade);
    facade->SetOpenGLMode(c.openGL);
    facade->SetAutoRoll(c.autoRoll);
    ASSERT_EQ(facade->LoadData(), 0);
    const auto whole = facade->GetPrecomputeStabilization()->TrimWholeClip();
    ASSERT_TRUE(whole);
    const Quaterniond main(
        Eigen::AngleAxisd(static_cast<float>(c.quarters * M_PI / 2), Eigen::Vector3d::UnitX()));
    EXPECT_LT((whole->mainRotation.coeffs() - main.coeffs()).norm(), 1e-7);
  }
}

// A camera pitched on at 12 degrees a second turns v (see Posed) round the horizon as
// (-sin p, cos p, 0). A pose is kept until v is 60 degrees from its direction, so the answers
// change at 60, 150, 240 and 330 degrees, where the largest component alone would change them at
// 45, 135, 225 and 315.
TEST(SequenceStabilizer, CameraPoseKeepsItsClassForSixtyDegrees) {
  support::CameraMotion turning;
  turning.pitch.rate = 12 * kDegree;
  const Clip clip(turning, false);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  ASSERT_EQ(facade->LoadData(), 0);
  const auto precompute = facade->GetPrecomputeStabilization();
  const auto expected = [](double p) {
    return p < 60 ? 2 : p < 150 ? 1 : p < 240 ? 0 : p < 330 ? 3 : 2;
  };
  // 2.5 degrees from every border; the first frame is at p = 6 degrees.
  for (double p = 7.5; p < 366; p += 5) {
    SCOPED_TRACE(p);
    const tvq::ClipTime at(p / 12 * 1000 - kFirstFrameMs);
    EXPECT_EQ(facade->CalcCameraPoseStatus(at), expected(p));
    EXPECT_EQ(precompute->CalcCameraPoseStatus(at), expected(p));
  }
}

// The swing analysis runs at load only when it is asked for or in the swing-motion type. The shaky
// camera turns by less than half a turn, so an analysis finds no period in it.
TEST(SequenceStabilizer, SwingAnalysisRunsOnlyWhenAskedFor) {
  const struct {
    int stabType;
    bool asked, analysed;
  } cases[] = {{2, false, false}, {2, true, true}, {15, false, true}};
  const Clip clip(support::CameraMotion::Shaky(), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stabType << " " << c.asked);
    const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options(c.stabType));
    ASSERT_TRUE(facade);
    if (c.asked) facade->SetLoadSwingMotion(1, 2);
    ASSERT_EQ(facade->LoadData(), 0);
    support::LogCapture log;
    EXPECT_TRUE(facade->GetSwingMotionInfo().empty());
    EXPECT_EQ(log.Contains("video not have any cycle period"), c.analysed);
    EXPECT_EQ(log.Contains("cameraSwingMotion_ is empty"), !c.analysed);
  }
}

// Swings laid out by hand on a grid of 10 ms: a clockwise one that falls by 2 pi over 1 to 3 s, a
// counter-clockwise one that rises by 2.1 pi over 4 to 6.2 s and a clockwise one of 1.96 pi over 7
// to 9 s. All are longer than 1.95 pi and shorter than 2.16 pi, so each keeps its whole range, a
// rising one from its second index. The stabiliser keeps the two strongest, the strongest first,
// and the first frame lies 500 ms into the gyro time.
TEST(SequenceStabilizer, SwingPeriodsAndTheirRotations) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(facade);
  facade->SetLoadSwingMotion(1, 2);  // The two strongest periods.
  ASSERT_EQ(facade->LoadData(), 0);
  const auto precompute = facade->GetPrecomputeStabilization();

  auto motion = std::make_shared<tvq::CameraSwingMotion>(precompute->GetGyroStabilizer());
  const auto ramp = [&](int from, int to, double change) {
    const double start = motion->swingAngles_.back();
    for (int k = from + 1; k <= to; ++k) {
      motion->swingAngles_.push_back(start + change * (k - from) / (to - from));
    }
  };
  motion->swingAngles_ = {0};
  ramp(0, 100, 0);
  ramp(100, 300, -2 * M_PI);
  ramp(300, 400, 0);
  ramp(400, 620, 2.1 * M_PI);
  ramp(620, 700, 0);
  ramp(700, 900, -1.96 * M_PI);
  ramp(900, 1000, 0);
  for (int k = 0; k <= 1000; ++k) motion->gridTimes_.push_back(k * 0.01);
  motion->clockwiseSwings_ = {{100, 300}, {700, 900}};
  motion->counterClockwiseSwings_ = {{400, 620}};
  motion->clockwiseDirections_ = {{1, 0, 0}, {0, 0.6, 0.8}, {0, 1, 0}};
  motion->clockwiseDirectionTimes_ = {1, 2, 3};
  motion->clockwiseAxes_ = {{0.6, 0, 0.8}, {0, 0, 1}};
  motion->counterClockwiseDirections_ = {{0, 1, 0}, {0.8, 0, 0.6}};
  motion->counterClockwiseDirectionTimes_ = {4, 6.2};
  motion->counterClockwiseAxes_ = {{1, 0, 0}};
  // Both clockwise axes point against the plane's normal, so their swings take the angle turned.
  motion->planeNormal_ = {0, 0, -1};

  {
    support::LogCapture log;
    precompute->SetCameraSwingMotion(nullptr);
    EXPECT_TRUE(facade->GetSwingMotionInfo().empty());
    EXPECT_EQ(precompute->GetMotionTrail(2), 0);
    EXPECT_EQ(precompute->SwingMotionRotation(2).coeffs(), Quaterniond::Identity().coeffs());
    EXPECT_TRUE(log.Contains("cameraSwingMotion_ is empty"));
  }
  precompute->SetCameraSwingMotion(motion);
  const auto infos = facade->GetSwingMotionInfo();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_NEAR(infos[0].start, 4010 - kFirstFrameMs, 1e-6);
  EXPECT_NEAR(infos[0].end, 6200 - kFirstFrameMs, 1e-6);
  EXPECT_EQ(infos[0].direction, 2);
  EXPECT_NEAR(infos[1].start, 1000 - kFirstFrameMs, 1e-6);
  EXPECT_NEAR(infos[1].end, 3000 - kFirstFrameMs, 1e-6);
  EXPECT_EQ(infos[1].direction, 1);

  const struct {
    double t;
    int trail;
  } times[] = {{0.99, 0}, {1, 1},    {2, 1}, {2.5, 1}, {3, 1},   {3.5, 0},
               {4, 0},    {4.01, 2}, {5, 2}, {6.2, 2}, {6.3, 0}, {8, 0}};
  int notAboutZ = 0;
  for (const auto& [t, trail] : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(precompute->GetMotionTrail(t), trail);
    const Quaterniond q = precompute->SwingMotionRotation(t);
    if (trail == 0) {
      EXPECT_EQ(q.coeffs(), Quaterniond::Identity().coeffs());
      continue;
    }
    // The library's view in a period of that direction, turned half round about z after it.
    const Quaterniond library = motion->SwingMotionRotation(t, trail == 1);
    EXPECT_LT((q.coeffs() - WithZHalfTurn(library)).norm(), 1e-12);
    // Only a view that is no turn about z tells the two orders of the product apart.
    notAboutZ += std::hypot(library.x(), library.y()) > 0.1;
  }
  EXPECT_GE(notAboutZ, 5);

  // By hand: a quarter and three quarters of a turn into the first swing (-pi / 2 and -3 pi / 2,
  // turned), midway between path points, the library's view looks along the direction with the
  // world's up, then down, made square to it as its up axis; the half turn about that axis makes
  // the direction the stabiliser's first axis.
  const struct {
    double t;
    Eigen::Vector3d direction, up;
  } quarters[] = {
      {1.5, Eigen::Vector3d(1, 0.6, 0.8) / std::sqrt(2.0),
       Eigen::Vector3d(-0.4, -0.24, 0.68) / std::sqrt(0.68)},
      {2.5, Eigen::Vector3d(0, 2, 1) / std::sqrt(5.0), Eigen::Vector3d(0, 1, -2) / std::sqrt(5.0)},
  };
  for (const auto& [t, direction, up] : quarters) {
    SCOPED_TRACE(t);
    const Eigen::Matrix3d view = precompute->SwingMotionRotation(t).toRotationMatrix();
    EXPECT_LT((view.col(0) - direction).norm(), 1e-12);
    EXPECT_LT((view.col(2) - up).norm(), 1e-12);
  }

  // The trimmed result holds the same rotation at every gyro time of the track.
  const auto whole = precompute->TrimWholeClip();
  ASSERT_TRUE(whole && whole->swingMotions);
  ASSERT_EQ(whole->swingMotions->size(), whole->gyroTimeS->size());
  int inside = 0;
  for (size_t i = 0; i < whole->gyroTimeS->size(); i += 7) {
    const double t = (*whole->gyroTimeS)[i];
    inside += precompute->GetMotionTrail(t) != 0;
    EXPECT_EQ((*whole->swingMotions)[i].coeffs(), precompute->SwingMotionRotation(t).coeffs()) << t;
  }
  EXPECT_GT(inside, 100);
}

// The bullet-time view is the analysis's, restored from the buffer that the stabiliser hands out
// (which does not keep the pitch), turned half round about z after it; the pitch set on the
// stabiliser tilts it out of the swing plane.
TEST(SequenceStabilizer, BulletTimeRotationAndPitch) {
  constexpr double kPitch = 0.3;
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options(5));
  ASSERT_TRUE(facade);
  facade->SetBullettimePitch(kPitch);
  ASSERT_EQ(facade->LoadData(), 0);
  EXPECT_EQ(facade->GetBullettimePitch(), kPitch);
  const auto precompute = facade->GetPrecomputeStabilization();
  auto buffer = std::make_shared<std::vector<char>>();
  ASSERT_TRUE(facade->GetSerializedBulletTimeBuffer(buffer));
  tvq::BulletViewportAlys analysis(precompute->GetGyroType(), 1);
  ASSERT_TRUE(analysis.Deserialize(*buffer));
  ASSERT_FALSE(analysis.vertical);
  analysis.pitch = kPitch;
  for (double t : {1.0, 5.5, 12.25, 29.0}) {
    SCOPED_TRACE(t);
    const Quaterniond library = analysis.BulletRotation(t);
    // Not a turn about z, which would commute with the half turn.
    ASSERT_GT(std::hypot(library.x(), library.y()), 0.01);
    EXPECT_LT((precompute->BulletRotation(t).coeffs() - WithZHalfTurn(library)).norm(), 1e-12);
    // The pitch tilts the view out of the swing plane: with the half turn undone, the look-at's
    // first axis, the negated view, lies at the pitch below that plane, whose normal is the swing
    // axis (to within how far the interpolated direction and axis are from unit length).
    const Quaterniond lookAt = precompute->BulletRotation(t) * Quaterniond(0, 0, 0, -1);
    EXPECT_NEAR((lookAt * Eigen::Vector3d::UnitX()).dot(analysis.AxisAt(t).normalized()),
                -std::sin(kPitch), 1e-6);
    // The swing is horizontal, so the view's up axis is the world's up made square to the view:
    // the view stands upright, and the half turn about that axis keeps it so.
    EXPECT_GT((precompute->BulletRotation(t) * Eigen::Vector3d::UnitZ()).z(), 0);
  }
  const auto whole = precompute->TrimWholeClip();
  ASSERT_TRUE(whole && whole->bulletRotations);
  ASSERT_EQ(whole->bulletRotations->size(), whole->gyroTimeS->size());
  for (size_t i = 0; i < whole->gyroTimeS->size(); i += 101) {
    const double t = (*whole->gyroTimeS)[i];
    EXPECT_EQ((*whole->bulletRotations)[i].coeffs(), precompute->BulletRotation(t).coeffs()) << t;
  }

  // Without the bullet-time analysis: the identity and no pitch.
  const auto plain = Stabilizer::ResolveSequenceStabilizer(clip.asset(), Options());
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->LoadData(), 0);
  support::LogCapture log;
  EXPECT_EQ(plain->GetPrecomputeStabilization()->BulletRotation(5).coeffs(),
            Quaterniond::Identity().coeffs());
  EXPECT_EQ(plain->GetBullettimePitch(), 0.0);
  EXPECT_TRUE(log.Contains("bulletTime Alys is empty."));
  EXPECT_TRUE(
      log.Contains("GetBullettimePitch failed, make sure you are in bullet-time stab mode."));
}

}  // namespace
}  // namespace qelrender
