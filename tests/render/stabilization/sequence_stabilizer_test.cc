#include "render/stabilization/sequence_stabilizer.h"

#include "clip_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "asset/video/video_asset.h"
#include "geometry/imu_sample.h"
#include "media/playlist/time/sample_time.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/trailer.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

double Distance(const glm::quat& a, const Quaterniond& b) {
  const double dot = a.x * b.x() + a.y * b.y() + a.z * b.z() + a.w * b.w();
  return 1 - std::abs(dot);
}

ResolveGyroOptions Options() {
  ResolveGyroOptions options;
  options.stabType = 2;
  options.filterType = 6;
  return options;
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
    EXPECT_GE(s->CalcCameraPoseStatus(at), isLoaded || s->GetPrecomputeStabilization() ? -1 : 0);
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

}  // namespace
}  // namespace qelrender
