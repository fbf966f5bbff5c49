// The precomputed stabiliser's intake of gyro records, the results of its calculation, and the
// windows it trims, against answers worked out from the rules by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asset/asset_info.h"
#include "asset/parse_flags.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "clip_fixture.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/precompute_stabilization.h"
#include "render/stabilization/runtime_stabilization.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "viewpath/filter/footage_filter_base.h"
#include "viewpath/footage/spline_smooth_filter.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kFilterType = 6;

std::shared_ptr<TimelapseRawData> Timelapse(const std::vector<int64_t>& capturedMs) {
  std::vector<RawTimelapseItem> items;
  for (int64_t ms : capturedMs) items.push_back({ms});
  return std::make_shared<FixedTimelapseRawData>(30, MemoryBuffer(items), nullptr, "");
}

std::shared_ptr<PrecomputeStabilization> Precompute(
    std::shared_ptr<GyroRawData> primary, std::shared_ptr<GyroRawData> secondary = nullptr,
    int stabType = 2, std::shared_ptr<TimelapseRawData> timelapse = nullptr) {
  auto precompute = std::make_shared<PrecomputeStabilization>();
  const std::vector<double> starts = primary->GetSegmentStartTimes();
  precompute->InitStabilizers(std::move(primary), std::move(secondary), stabType, kFilterType);
  precompute->InitTimeConverter(starts, 0, nullptr, nullptr, std::move(timelapse));
  return precompute;
}

// A camera at rest, level, reading `accel` (g) and `gyro` (rad/s) on its x axes.
RawGyroItem Reading(int64_t ms, double accel = 0, double gyro = 0) {
  RawGyroItem r;
  r.timestamp = ms;
  r.acc = {accel, 0, 1};
  r.gyro = {gyro, 0, 0};
  return r;
}

// Counts of a raw record: 32768 is zero and 4096 counts are 1 g at the full scale of 8 g.
RawImuItem RawReading(uint64_t us, uint16_t accel = 32768) {
  RawImuItem r;
  r.timestamp = us;
  r.acc[0] = accel;
  r.acc[1] = 32768;
  r.acc[2] = 32768 + 4096;
  r.gyro[0] = r.gyro[1] = r.gyro[2] = 32768;
  return r;
}

// A real-time source hands its accepted samples' times back, which shows what the intake kept.
TEST(PrecomputeStabilization, IntakeKeepsLaterSamplesWithinTheRanges) {
  // The full scales are 8 g and 2000 degrees per second; both tests are strict.
  const double gyroLimit = 2000 * 0.017453292519943295;
  const struct {
    const char* rule;
    std::vector<RawGyroItem> records;
    bool multiBatch;
    int stabType;
    std::vector<double> keptS;
  } cases[] = {
      {"only later times, the first whatever its time",
       {Reading(-5), Reading(10), Reading(10), Reading(5), Reading(20)},
       false,
       2,
       {-0.005, 0.01, 0.02}},
      {"multi-batch keeps every time",
       {Reading(10), Reading(10), Reading(5)},
       true,
       2,
       {0.01, 0.01, 0.005}},
      {"the acceleration range is open",
       {Reading(1, 8), Reading(2, -8), Reading(3, std::nextafter(8.0, 0.0)), Reading(4, -7.5)},
       false,
       2,
       {0.003, 0.004}},
      {"the rate range is open",
       {Reading(1, 0, gyroLimit), Reading(2, 0, std::nextafter(gyroLimit, 0.0))},
       false,
       2,
       {0.002}},
      {"a refused sample leaves the last time", {Reading(10, 9), Reading(10)}, false, 2, {0.01}},
      {"out of range before the batches: refused", {Reading(-5, 9), Reading(1)}, false, 2, {0.001}},
      {"out of range before the batches: a separator in multi-batch",
       {Reading(-5, 9), Reading(1)},
       true,
       2,
       {-0.005, 0.001}},
      {"bullet time keeps readings out of range",
       {Reading(1, 8), Reading(2, 0, 99)},
       false,
       5,
       {0.001, 0.002}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto precompute =
        Precompute(std::make_shared<LiveGyroData<>>(support::kBodyAxesGyroType, c.records), nullptr,
                   c.stabType, Timelapse({1000, 2000}));
    precompute->SetMultiBatch(c.multiBatch);
    ASSERT_EQ(precompute->Calculate(), PrecomputeStabilization::kReady);
    EXPECT_EQ(*precompute->GetGyroTimestamps(), c.keptS);
  }

  const struct {
    const char* rule;
    std::vector<RawImuItem> records;
    bool multiBatch;
    std::vector<double> keptS;
  } rawCases[] = {
      {"raw: only later times, and none at 0",
       {RawReading(0), RawReading(1000), RawReading(1000), RawReading(500), RawReading(2000)},
       false,
       {0.001, 0.002}},
      {"raw: multi-batch keeps every time",
       {RawReading(0), RawReading(1000), RawReading(1000)},
       true,
       {0, 0.001, 0.001}},
      {"raw: the lowest count is the full scale, out of range",
       {RawReading(1000, 0), RawReading(2000, 65535)},
       false,
       {0.002}},
  };
  for (const auto& c : rawCases) {
    SCOPED_TRACE(c.rule);
    const auto precompute = Precompute(
        std::make_shared<LiveGyroData<RawImuItem>>(support::kBodyAxesGyroType, c.records), nullptr,
        2, Timelapse({1000, 2000}));
    precompute->EnableRawGyroFormat(true);
    precompute->SetMultiBatch(c.multiBatch);
    ASSERT_EQ(precompute->Calculate(), PrecomputeStabilization::kReady);
    EXPECT_EQ(*precompute->GetGyroTimestamps(), c.keptS);
  }
}

// Both full scales are unsigned 32-bit values: one of 2^31 or more is a wide range, not a
// negative one that refuses everything.
TEST(PrecomputeStabilization, IntakeReadsItsRangesAsUnsigned) {
  constexpr double kDegToRad = 0.017453292519943295;
  const uint32_t ranges[] = {0x7FFFFFFF, 0x80000000, 0x80000010, 0xFFFFFFFF};
  for (const uint32_t range : ranges) {
    SCOPED_TRACE(range);
    const double g = range;
    const double rate = range * kDegToRad;
    const struct {
      const char* rule;
      uint32_t accelRange, gyroRange;
      std::vector<RawGyroItem> records;
      std::vector<double> keptS;
    } cases[] = {
        {"the acceleration range is open",
         range,
         2000,
         {Reading(1, g / 2), Reading(2, g), Reading(3, std::nextafter(g, 0.0)), Reading(4, -2 * g),
          Reading(5, -std::nextafter(g, 0.0))},
         {0.001, 0.003, 0.005}},
        {"the rate range is open",
         8,
         range,
         {Reading(1, 0, rate / 2), Reading(2, 0, -rate), Reading(3, 0, std::nextafter(rate, 0.0)),
          Reading(4, 0, 2 * rate)},
         {0.001, 0.003}},
        {"both ranges at once",
         range,
         range,
         {Reading(1, g / 2, rate / 2), Reading(2, g / 2, rate), Reading(3, g, rate / 2),
          Reading(4, 1e6, 1e6)},
         {0.001, 0.004}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.rule);
      const auto precompute =
          Precompute(std::make_shared<LiveGyroData<>>(support::kBodyAxesGyroType, c.records));
      precompute->SetAccelerationRange(static_cast<int>(c.accelRange));
      precompute->SetGyroRange(static_cast<int>(c.gyroRange));
      ASSERT_EQ(precompute->Calculate(), PrecomputeStabilization::kReady);
      EXPECT_EQ(*precompute->GetGyroTimestamps(), c.keptS);
    }

    // Raw counts scale with the range: the lowest is the full scale, refused; the others are in.
    const auto precompute = Precompute(std::make_shared<LiveGyroData<RawImuItem>>(
        support::kBodyAxesGyroType,
        std::vector<RawImuItem>{RawReading(1000, 0), RawReading(2000, 65535),
                                RawReading(3000, 32768 + 4096), RawReading(4000, 1)}));
    precompute->EnableRawGyroFormat(true);
    precompute->SetAccelerationRange(static_cast<int>(range));
    precompute->SetGyroRange(static_cast<int>(range));
    ASSERT_EQ(precompute->Calculate(), PrecomputeStabilization::kReady);
    EXPECT_EQ(*precompute->GetGyroTimestamps(), (std::vector<double>{0.002, 0.003, 0.004}));
  }
}

using P = PrecomputeStabilization;

// States handed out by clips processed from their records are given back to new ones.
TEST(PrecomputeStabilization, RestoringReportsTheStateThatFailed) {
  const auto records = ToRecords(support::CameraMotion::Shaky().Samples(10, 200));
  const support::TempDir dir;
  const auto processed = [&](int stabType) {
    const auto precompute = Precompute(RecordedGyro(records), nullptr, stabType);
    EXPECT_EQ(precompute->Calculate(), P::kReady);
    return precompute;
  };
  const auto handedOut = [](const std::shared_ptr<P>& precompute) {
    auto buffer = std::make_shared<std::vector<char>>();
    EXPECT_TRUE(precompute->GetSerializedStabilizerBuffer(buffer));
    return buffer;
  };
  const auto reference = processed(2);
  const P::ByteBuffer state = handedOut(reference);
  const std::string good = dir / "good";
  ASSERT_TRUE(reference->GetSerializedStabilizerFile(good));
  const P::ByteBuffer bulletState = handedOut(processed(5));
  const auto damaged = std::make_shared<std::vector<char>>(state->begin(), state->begin() + 5);
  // A state whose track ends before it starts.
  const auto falling = std::make_shared<std::vector<char>>();
  {
    tvq::Stabilizer::GyroStabilizer stabilizer(support::kBodyAxesGyroType, kFilterType, 1);
    stabilizer.RestoreTrack(
        {0.02, 0.03, -7.49371e227},
        {Quaterniond::Identity(), Quaterniond::Identity(), Quaterniond::Identity()},
        Quaterniond::Identity());
    ASSERT_TRUE(stabilizer.SerializeToBuffer(*falling));
  }
  const std::string damagedFile = support::WriteFile(dir / "damaged", "not a track");

  const struct {
    const char* state;
    int stabType;
    bool twoImus;
    P::ByteBuffer buffer, secondaryBuffer, bulletBuffer;
    std::string file, secondaryFile;
    int result;
    const char* message;
  } cases[] = {
      {"a buffer",
       2,
       false,
       state,
       {},
       {},
       "",
       "",
       P::kReady,
       "First way success, already loaded from buffer"},
      {"a file",
       2,
       false,
       {},
       {},
       {},
       good,
       "",
       P::kReady,
       "First way success, already loaded from cached file"},
      {"two buffers", 2, true, state, state, {}, "", "", P::kReady, "First way success"},
      {"two files", 2, true, {}, {}, {}, good, good, P::kReady, "First way success"},
      {"a damaged buffer",
       2,
       false,
       damaged,
       {},
       {},
       "",
       "",
       P::kPrimaryRestoreFailed,
       "failed load from serialized primary stabilizer buffer"},
      {"a track that ends before it starts",
       2,
       false,
       falling,
       {},
       {},
       "",
       "",
       P::kPrimaryRestoreFailed,
       "failed load from serialized primary stabilizer buffer"},
      {"a damaged file",
       2,
       false,
       {},
       {},
       {},
       damagedFile,
       "",
       P::kPrimaryRestoreFailed,
       "failed load from serialized primary stabilizer buffer"},
      {"a damaged second buffer",
       2,
       true,
       state,
       damaged,
       {},
       "",
       "",
       P::kSecondaryRestoreFailed,
       "failed load from serialized secondary stabilizer cached file"},
      {"a damaged second file",
       2,
       true,
       {},
       {},
       {},
       good,
       damagedFile,
       P::kSecondaryRestoreFailed,
       "failed load from serialized secondary stabilizer cached file"},
      {"a damaged bullet-time state",
       5,
       false,
       bulletState,
       {},
       damaged,
       "",
       "",
       P::kBulletTimeRestoreFailed,
       "failed load from serialized bullettime buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto restored =
        Precompute(RecordedGyro(records), c.twoImus ? RecordedGyro(records) : nullptr, c.stabType);
    restored->SetSerializedStabilizerBuffer(c.buffer);
    restored->SetSerializedStabilizerSecBuffer(c.secondaryBuffer);
    restored->SetSerializedBulletTimeBuffer(c.bulletBuffer);
    if (!c.file.empty()) restored->SetSerializedStabilizerFile(c.file, false);
    if (!c.secondaryFile.empty()) restored->SetSerializedStabilizerSecFile(c.secondaryFile);
    const support::LogCapture log;
    EXPECT_EQ(restored->Calculate(), c.result);
    EXPECT_TRUE(log.Contains(c.message)) << log.text();
    EXPECT_EQ(restored->IsLoaded(), c.result == P::kReady);
    if (c.result != P::kReady) continue;
    for (double ms = 1000; ms < 9000; ms += 1300) {
      EXPECT_EQ(restored->GetStabilizerQuaternion(ms), reference->GetStabilizerQuaternion(ms));
    }
    if (c.twoImus) {
      EXPECT_EQ(restored->GetGyroStabilizers()[1]->GetTimestampQueue().size(),
                reference->GetGyroStabilizer()->GetTimestampQueue().size());
    }
    EXPECT_EQ(restored->Calculate(), P::kAlreadyLoaded);
    EXPECT_TRUE(log.Contains("already load data from serialized buffer or file"));
  }
}

// Streamed in batches, the samples are fed one at a time, each once, and the main orientation is
// taken afterwards; all at once, the whole list is processed in both directions. A stop before the
// first chunk reads nothing and reports no progress.
TEST(PrecomputeStabilization, RecordsAreFedAsTheModeSays) {
  const auto samples = support::CameraMotion::Shaky().Samples(5, 200);
  const auto records = ToRecords(samples);
  std::vector<tvq::ImuSample> read;
  for (const auto& r : records) {
    read.push_back({.accel = Vector3d(r.acc[0], r.acc[1], r.acc[2]),
                    .gyro = Vector3d(r.gyro[0], r.gyro[1], r.gyro[2]),
                    .time = static_cast<double>(r.timestamp) / 1000});
  }
  for (const uint64_t batch : {0, 64}) {
    SCOPED_TRACE(batch);
    const auto precompute = Precompute(RecordedGyro(records));
    precompute->SetBatchConsumeCount(batch);
    precompute->SetBidirectionOptimize(batch == 0);
    uint64_t reports = 0;
    precompute->SetLoadProgressHandle([&](uint64_t, uint64_t) { ++reports; });
    ASSERT_EQ(precompute->Calculate(), P::kReady);
    EXPECT_EQ(reports, batch == 0 ? 1 : (records.size() + batch - 1) / batch);

    tvq::Stabilizer::GyroStabilizer direct(support::kBodyAxesGyroType, kFilterType, 1);
    direct.SetCacheSize(static_cast<int>(read.size()));
    if (batch == 0) {
      direct.Process(read, true, false);
    } else {
      for (const auto& s : read) direct.FeedSample(s);
      direct.UpdateMainOrientation();
    }
    auto& track = *precompute->GetGyroStabilizer();
    ASSERT_EQ(track.GetTimestampQueue().size(), direct.GetTimestampQueue().size());
    for (size_t i = 0; i < direct.GetTimestampQueue().size(); ++i) {
      ASSERT_EQ(track.GetTimestampQueue()[i], direct.GetTimestampQueue()[i]) << i;
      ASSERT_EQ(track.GetQuaternionQueue()[i].coeffs(), direct.GetQuaternionQueue()[i].coeffs())
          << i;
    }
    EXPECT_EQ(track.GetMainOrientation().coeffs(), direct.GetMainOrientation().coeffs());
  }

  const auto stopped = Precompute(RecordedGyro(records));
  uint64_t reports = 0;
  stopped->SetLoadProgressHandle([&](uint64_t, uint64_t) { ++reports; });
  stopped->QuitLoading();
  EXPECT_EQ(stopped->Calculate(), P::kStopped);
  EXPECT_EQ(reports, 0u);
  EXPECT_FALSE(stopped->IsLoaded());
  EXPECT_TRUE(stopped->GetGyroStabilizer()->GetTimestampQueue().empty());
}

// The gyro record may run past the video by an hour, not more, unless it is a time-lapse.
TEST(PrecomputeStabilization, AGyroSpanOfMoreThanAnHourBeyondTheVideoIsImplausible) {
  const struct {
    double lastS;
    bool timelapse;
    int result;
  } cases[] = {
      {3660, false, P::kReady}, {3660.5, false, P::kImplausibleSpan}, {3660.5, true, P::kReady}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lastS << (c.timelapse ? " time-lapse" : ""));
    std::vector<RawGyroItem> records;
    for (int64_t ms = 0; ms < 1000; ms += 5) records.push_back(Reading(ms));
    records.push_back(Reading(std::llround(c.lastS * 1000)));
    const auto precompute =
        Precompute(RecordedGyro(records), nullptr, 2, c.timelapse ? Timelapse({0, 1000}) : nullptr);
    precompute->SetVideoDurationS(60);
    const support::LogCapture log;
    EXPECT_EQ(precompute->Calculate(), c.result);
    EXPECT_TRUE(precompute->IsLoaded());
    EXPECT_EQ(log.Contains("got invalid gyro time stamp,(gyroEnd-gyroStart) is too big"),
              c.result == P::kImplausibleSpan);
  }
}

// The readings of a second sensor mounted half a turn about z.
tvq::ImuSample HalfTurnAboutZ(tvq::ImuSample s) {
  s.accel = Vector3d(-s.accel.x(), -s.accel.y(), s.accel.z());
  s.gyro = Vector3d(-s.gyro.x(), -s.gyro.y(), s.gyro.z());
  return s;
}

// Turned into the first sensor's frame, the second one reads what the first reads, on its own clock
// 2 ms later: its track keeps its own times and the first one's tilt (the heading, which no
// accelerometer sees, starts where each sensor's first sample leaves it).
TEST(PrecomputeStabilization, SecondImuIsTurnedIntoTheFirstOnesFrame) {
  const auto motion = support::CameraMotion::Shaky();
  const auto first = motion.Samples(10, 200);
  std::vector<tvq::ImuSample> second;
  for (const auto& s : first) second.push_back(HalfTurnAboutZ(motion.Sample(s.time + 0.002)));
  const auto precompute =
      Precompute(RecordedGyro(ToRecords(first)), RecordedGyro(ToRecords(second)));
  ASSERT_EQ(precompute->Calculate(), P::kReady);
  const auto [primary, secondary] = precompute->GetGyroStabilizers();
  ASSERT_TRUE(secondary);
  // The track leaves out the first and the last sample.
  const auto& times = secondary->GetTimestampQueue();
  ASSERT_EQ(times.size(), second.size() - 2);
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_EQ(times[i], static_cast<double>(std::llround(second[i + 1].time * 1000)) / 1000) << i;
  }
  for (double t = 1; t < 9; t += 0.7) {
    Quaterniond a = Quaterniond::Identity(), b = Quaterniond::Identity();
    primary->GetQuaternion(t, a);
    secondary->GetQuaternion(t, b);
    EXPECT_LT(support::TiltBetween(a, b), 3e-4) << t;
  }
}

// A still time-lapse reads each frame's samples after a separator that carries the frame's number;
// both sensors estimate each frame at its capture time, facing along -x.
TEST(PrecomputeStabilization, SecondImuOfAStillTimelapseIsEstimatedFrameByFrame) {
  std::vector<RawGyroItem> first, second;
  std::vector<tvq::ImuSample> samples;
  for (int frame = 1; frame <= 3; ++frame) {
    RawGyroItem separator = Reading(-1, frame);
    separator.acc[2] = 0;
    first.push_back(separator);
    second.push_back(separator);
    samples.push_back({.accel = Vector3d(frame, 0, 0), .time = -0.001});
    const double tilt = 0.2 * frame;
    for (int i = 0; i < 20; ++i) {
      RawGyroItem r = Reading(frame * 1000 + i * 5);
      r.acc = {std::sin(tilt), 0, std::cos(tilt)};
      first.push_back(r);
      samples.push_back({.accel = Vector3d(r.acc[0], r.acc[1], r.acc[2]),
                         .time = static_cast<double>(r.timestamp) / 1000});
      r.acc = {-std::sin(tilt), 0, std::cos(tilt)};
      second.push_back(r);
    }
  }
  const auto precompute =
      Precompute(RecordedGyro(first), RecordedGyro(second), 2, Timelapse({1000, 2000, 3000}));
  precompute->SetMultiBatch(true);
  ASSERT_EQ(precompute->Calculate(), P::kReady);

  tvq::Stabilizer::GyroStabilizer direct(support::kBodyAxesGyroType, kFilterType, 1);
  ASSERT_EQ(direct.ProcessSegments(samples, {1, 2, 3}, true, Vector3d(-1, 0, 0)), 0);
  for (const auto& stabilizer : precompute->GetGyroStabilizers()) {
    SCOPED_TRACE(stabilizer == precompute->GetGyroStabilizer() ? "first" : "second");
    ASSERT_TRUE(stabilizer);
    const auto& times = stabilizer->GetTimestampQueue();
    const auto& orientations = stabilizer->GetQuaternionQueue();
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(times[i], static_cast<double>(i + 1));
      EXPECT_LT(orientations[i].angularDistance(direct.GetQuaternionQueue()[i]), 1e-12) << i;
    }
  }
}

// A gyro record whose first segment starts at 500 ms, calculated.
std::shared_ptr<PrecomputeStabilization> Calculated(const std::vector<tvq::ImuSample>& samples) {
  const auto precompute = Precompute(RecordedGyro(ToRecords(samples), {500}));
  EXPECT_EQ(precompute->Calculate(), P::kReady);
  return precompute;
}

// A shaky 31-second gyro record at 200 Hz from 0 s, or its part from `fromS`, calculated.
std::shared_ptr<PrecomputeStabilization> Calculated(double fromS) {
  const auto samples = support::CameraMotion::Shaky().Samples(31, 200);
  return Calculated({samples.begin() + std::lround(fromS * 200), samples.end()});
}

// A shaky gyro record at 200 Hz of 600 s from 100 s, as a camera keeps it: each time up to 0.8 ms
// off its tick (the records keep whole milliseconds), and the second from 400 s lost.
std::vector<tvq::ImuSample> LongJitteredRecord() {
  constexpr int kRate = 200;
  constexpr double kJitterS = 0.0008;
  std::mt19937 random(57);
  std::uniform_real_distribution<double> jitter(-kJitterS, kJitterS);
  std::vector<tvq::ImuSample> samples;
  for (int i = 100 * kRate; i <= 700 * kRate; ++i) {
    if (400 * kRate <= i && i < 401 * kRate) continue;
    samples.push_back(support::CameraMotion::Shaky().Sample(i / double{kRate} + jitter(random)));
  }
  return samples;
}

// A shaky gyro record at 200 Hz from `fromS` to `toS` that paused from `pauseFromS` to `pauseToS`.
std::vector<tvq::ImuSample> PausedRecord(double fromS, double toS, double pauseFromS,
                                         double pauseToS) {
  constexpr int kRate = 200;
  std::vector<tvq::ImuSample> samples;
  for (long i = std::lround(fromS * kRate); i <= std::lround(toS * kRate); ++i) {
    const double t = static_cast<double>(i) / kRate;
    if (pauseFromS < t && t < pauseToS) continue;
    samples.push_back(support::CameraMotion::Shaky().Sample(t));
  }
  return samples;
}

// Every state that a calculation hands out is given back: the checks of a restored track cost no
// sound one, streamed, bidirectional, jittered, paused, frame by frame or of bullet time.
TEST(PrecomputeStabilization, EveryStateACalculationHandsOutIsRestored) {
  std::vector<RawGyroItem> frames;
  for (int frame = 1; frame <= 4; ++frame) {
    RawGyroItem separator = Reading(-1, frame);
    separator.acc[2] = 0;
    frames.push_back(separator);
    for (int i = 0; i < 20; ++i) frames.push_back(Reading(frame * 1000 + i * 5, 0.1 * frame));
  }
  const auto shaky = ToRecords(support::CameraMotion::Shaky().Samples(10, 200));
  const struct {
    const char* shape;
    std::vector<RawGyroItem> records;
    int stabType;
    uint64_t batch;
    bool frameByFrame;
  } cases[] = {
      {"processed whole", shaky, 2, 0, false},
      {"streamed in batches", shaky, 2, 64, false},
      {"jittered, a second lost", ToRecords(LongJitteredRecord()), 2, 0, false},
      {"paused for ten minutes", ToRecords(PausedRecord(0, 612, 10, 610)), 2, 0, false},
      {"frame by frame", frames, 2, 0, true},
      {"bullet time", shaky, 5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto made = [&] {
      const auto precompute =
          Precompute(RecordedGyro(c.records), nullptr, c.stabType,
                     c.frameByFrame ? Timelapse({1000, 2000, 3000, 4000}) : nullptr);
      precompute->SetMultiBatch(c.frameByFrame);
      precompute->SetBatchConsumeCount(c.batch);
      return precompute;
    };
    const auto calculated = made();
    ASSERT_EQ(calculated->Calculate(), P::kReady);
    auto state = std::make_shared<std::vector<char>>();
    ASSERT_TRUE(calculated->GetSerializedStabilizerBuffer(state));
    const auto restored = made();
    restored->SetSerializedStabilizerBuffer(state);
    ASSERT_EQ(restored->Calculate(), P::kReady);
    ASSERT_TRUE(restored->IsLoadedFromSerializedStabilizerBuffer());
    const auto& times = calculated->GetGyroStabilizer()->GetTimestampQueue();
    const auto& back = restored->GetGyroStabilizer()->GetTimestampQueue();
    EXPECT_GT(times.size(), 0u);
    EXPECT_TRUE(std::equal(times.begin(), times.end(), back.begin(), back.end()));
  }
}

// Durations and frame rates that no recording has are refused and the last ones kept, and a window
// of more frames than any recording has is not trimmed: each frame of it would be listed. Those at
// the edges, and a duration of 0 or below, which stands for none, are taken.
TEST(PrecomputeStabilization, TrimmingListsNoMoreFramesThanARecordingHas) {
  const auto precompute = Calculated(0);
  const double nan = std::nan("");
  const double kWeekS = 7 * 24 * 3600;
  const struct {
    const char* setting;
    double durationS, frameRate;
    bool taken;
    double startMs, endMs;
    size_t frames;  // 0: no result.
  } cases[] = {
      {"a duration that is no number", nan, 25, false, 0, 1000, 26},
      {"an endless duration", INFINITY, 25, false, 0, 1000, 26},
      {"a duration of minus infinity", -INFINITY, 25, false, 0, 1000, 26},
      {"a duration of a week and a second", kWeekS + 1, 25, false, 0, 1000, 26},
      {"a billion frames a second", 12.5, 1e9, false, 0, 1000, 26},
      {"1001 frames a second", 12.5, 1001, false, 0, 1000, 26},
      {"an endless frame rate", 12.5, INFINITY, false, 0, 1000, 26},
      {"a frame rate that is no number", 12.5, nan, false, 0, 1000, 26},
      {"no frames a second", 12.5, 0, false, 0, 1000, 26},
      {"1000 frames a second", 12.5, 1000, true, 0, 1000, 1001},
      {"a frame every 100 s", 12.5, 0.01, true, 0, 1000, 1},
      {"ten minutes at 1000 frames a second", 600, 1000, true, 0, 1000, 1001},
      {"no duration, which is a minute", 0, 25, true, 0, -1000, 1501},
      {"a duration below 0, also none", -5, 25, true, 0, -1000, 1501},
      {"a week at a frame a second", kWeekS, 1, true, 0, 1000, 2},
      {"a week at 1000 frames a second", kWeekS, 1000, true, 0, 1000, 0},
      {"no duration and a window of four months", 0, 25, true, 0, 1e10, 0},
      {"no duration and a window that ends in no number", 0, 25, true, 0, nan, 0},
      {"no duration and a window from and to infinity", 0, 25, true, INFINITY, INFINITY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    precompute->SetVideoDurationS(12.5);
    precompute->SetFrameRate(25);
    const support::LogCapture log;
    precompute->SetVideoDurationS(c.durationS);
    precompute->SetFrameRate(c.frameRate);
    EXPECT_EQ(log.Contains("refused"), !c.taken) << log.text();
    EXPECT_EQ(precompute->GetVideoDurationS(), c.taken ? c.durationS : 12.5);
    const auto r = precompute->Trim(tvq::ClipTime(c.startMs), tvq::ClipTime(c.endMs));
    if (c.frames == 0) {
      EXPECT_FALSE(r);
      EXPECT_TRUE(log.Contains("lists more frames than any recording has"));
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->allVideoTimeMs->size(), c.frames);
  }

  // A clip whose container tells a duration and a rate that no recording has is taken as one of
  // no duration, at the rate assumed without one: its whole clip is a minute at 25 frames a second.
  class DamagedInfoAsset : public VideoAsset {
   public:
    using VideoAsset::VideoAsset;
    bool GetAssetInfo(AssetInfo& info) const override {
      if (!VideoAsset::GetAssetInfo(info)) return false;
      info.videoDurationS = std::nan("");
      info.videoFrameRate = 1e9;
      return true;
    }
  };
  const Clip clip(support::CameraMotion::Shaky(), false);
  DamagedInfoAsset asset(clip.path(), kNoNetworkId);
  ASSERT_TRUE(asset.Parse(kParseTrailer));
  ResolveGyroOptions options;
  options.stabType = 2;
  options.filterType = kFilterType;
  PrecomputeStabilization fromAsset(&asset, options);
  EXPECT_EQ(fromAsset.GetVideoDurationS(), 0);
  ASSERT_EQ(fromAsset.Calculate(), P::kReady);
  const auto whole = fromAsset.TrimWholeClip();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->allVideoTimeMs->size(), 1501u);
}

// A 31-second gyro record from 0 s (or 10 s) whose first segment starts at 500 ms, trimmed by the
// window rules: the clamps, the frames listed from the start at the frame rate, their gyro times
// (500 ms on), and the gyro window with 2 s margins, computed with the first frame's time.
TEST(PrecomputeStabilization, TrimmingClampsTheWindowAndListsItsFrames) {
  const auto whole = Calculated(0);
  const auto late = Calculated(10);
  const double kWholeClip = -1;
  const struct {
    const char* rule;
    bool lateGyro;
    double durationS, frameRate, firstFramePtsMs, startMs, endMs;
    size_t frames;
    double firstMs, lastMs, firstGyroMs, gyroStartS, gyroEndS;
    size_t frameTimestamps;
    double timeRatio;
  } cases[] = {
      {"the whole clip", false, 12.5, 25, 0, 0, kWholeClip, 313, 0, 12480, 500, 0, 15, 313, 1.2},
      {"a duration of 0 means 60 s", false, 0, 25, 0, 0, kWholeClip, 1501, 0, 60000, 500, 0, 31, 1,
       1},
      {"an end beyond the clip is its end", false, 12.5, 25, 0, 0, 20000, 313, 0, 12480, 500, 0, 15,
       313, 1.2},
      {"a start before 0 is 0", false, 12.5, 25, 0, -3000, 1000, 26, 0, 1000, 500, 0, 3.5, 313,
       3.5},
      {"a clip of 10 ms or less keeps the end asked for", false, 0.01, 25, 0, 0, 2000, 51, 0, 2000,
       500, 0, 4.5, 1, 2.25},
      {"a clip just over 10 ms ends with it", false, 0.015, 25, 0, 0, 2000, 1, 0, 0, 500, 0, 2.515,
       1, 2.515 / 0.015},
      {"the first frame's time moves the gyro window", false, 12.5, 25, 1000, 5000, 6000, 26, 5000,
       6000, 5500, 4.5, 9.5, 313, 5},
      {"frames at the clip's rate", false, 12.5, 30, 0, 1000, 2000, 31, 1000, 2000, 1500, 0, 4.5,
       376, 4.5},
      {"a clip of 0.1 s is no still image", false, 0.1, 25, 40, 0, kWholeClip, 3, 0, 80, 500, 0,
       2.64, 3, 26.4},
      {"a gyro record after the window ends at its own end", true, 12.5, 25, 0, 0, 1000, 26, 0,
       1000, 500, 10, 31, 313, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto& precompute = c.lateGyro ? late : whole;
    precompute->SetVideoDurationS(c.durationS);
    precompute->SetFrameRate(c.frameRate);
    precompute->SetfirstFramePtsMs(c.firstFramePtsMs);
    const auto r = c.endMs == kWholeClip
                       ? precompute->TrimWholeClip()
                       : precompute->Trim(tvq::ClipTime(c.startMs), tvq::ClipTime(c.endMs));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->allVideoTimeMs->size(), c.frames);
    EXPECT_DOUBLE_EQ(r->allVideoTimeMs->front(), c.firstMs);
    EXPECT_DOUBLE_EQ(r->allVideoTimeMs->back(), c.lastMs);
    ASSERT_EQ(r->videoGyroTimeMs->size(), c.frames);
    EXPECT_DOUBLE_EQ(r->videoGyroTimeMs->front(), c.firstGyroMs);
    EXPECT_DOUBLE_EQ(r->videoGyroStartS, c.gyroStartS);
    EXPECT_DOUBLE_EQ(r->videoGyroEndS, c.gyroEndS);
    EXPECT_EQ(r->frameTimestamps->size(), c.frameTimestamps);
    EXPECT_DOUBLE_EQ(r->timeRatio, c.timeRatio);
  }

  // A still image is its first frame's time alone, which is a number.
  whole->SetVideoDurationS(0);
  whole->SetfirstFramePtsMs(40);
  for (const double refused : {double{INFINITY}, std::nan(""), -double{INFINITY}}) {
    const support::LogCapture log;
    whole->SetfirstFramePtsMs(refused);
    EXPECT_TRUE(log.Contains("refused first frame time")) << refused;
  }
  const auto still = whole->TrimWholeClip();
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->allVideoTimeMs->empty());
  ASSERT_EQ(still->videoGyroTimeMs->size(), 1u);
  EXPECT_EQ(still->videoGyroTimeMs->front(), 540);
  EXPECT_EQ(*still->frameTimestamps, std::vector<double>{0});

  const support::LogCapture log;
  whole->SetVideoDurationS(12.5);
  EXPECT_FALSE(whole->Trim(tvq::ClipTime(5000.0), tvq::ClipTime(3000.0)));
  EXPECT_FALSE(whole->Trim(tvq::ClipTime(20000.0), tvq::ClipTime(30000.0)));
  EXPECT_TRUE(log.Contains("start time big than end time!"));
}

// A result trimmed from a real clip, as it stands and read back from its cache file, feeds the
// runtime stabiliser its whole track, every 50 ms (a long pause thinned), and widened to a recorded
// bound less than 2 s beyond: also where trimming keeps a track far longer than the video's gyro
// times, as for a still image (its window ends at 60 s) and for a gyro record that begins after the
// window (it is kept whole), however long that record and however uneven its times.
TEST(PrecomputeStabilization, ATrimmedResultFeedsItsWholeTrack) {
  const auto whole = Calculated(0);
  const auto late = Calculated(10);
  const auto longLate = Calculated(LongJitteredRecord());
  // Records that paused for longer than they ran.
  const auto pausedLong = Calculated(PausedRecord(0, 62, 5, 50));
  const auto pausedLate = Calculated(PausedRecord(10, 31, 12, 28));
  const auto pausedShort = Calculated(PausedRecord(0, 62, 5, 30));
  const auto pausedMinutes = Calculated(PausedRecord(0, 130, 5, 120));
  const double kWholeClip = -1;
  const struct {
    const char* clip;
    PrecomputeStabilization* precompute;
    double durationS, firstFramePtsMs, startMs, endMs;
    double trackStartS, trackEndS;
  } cases[] = {
      {"a clip of 12.5 s", whole.get(), 12.5, 0, 0, kWholeClip, 0, 15},
      {"a window of a clip", whole.get(), 12.5, 0, 5000, 6000, 3.5, 8.5},
      {"a window moved by the first frame's time", whole.get(), 12.5, 1000, 5000, 6000, 4.5, 9.5},
      {"a clip of unknown length, 60 s", whole.get(), 0, 0, 0, kWholeClip, 0, 31},
      {"a still image", whole.get(), 0, 40, 0, kWholeClip, 0, 31},
      {"a still image with an end asked for", whole.get(), 0, 40, 0, 9000, 0, 11.54},
      {"a gyro record after the window", late.get(), 12.5, 0, 0, 3000, 10, 31},
      {"a long gyro record after the window, with uneven times and a second lost", longLate.get(),
       61, 0, 0, kWholeClip, 100, 700},
      {"a still image from a record that paused from 5 s to 50 s", pausedLong.get(), 0, 40, 0,
       kWholeClip, 0, 62},
      {"a gyro record after the window that paused from 12 s to 28 s", pausedLate.get(), 12.5, 0, 0,
       3000, 10, 31},
      // Trimming keeps the last sample before the window's gyro start, here the one before the
      // pause, 38.5 s before it.
      {"a window of a record that paused from 5 s to 50 s", pausedLong.get(), 62, 0, 45000, 55000,
       5, 57.5},
      // A window of 30 ms is a small part of its gyro time: the samples around its frame are
      // kept, 31 before the pause and 29 after it, and the cache keeps the last one before.
      {"a time-lapse frame inside a pause from 5 s to 30 s", pausedShort.get(), 62, 0, 20000, 20030,
       4.85, 30.14},
      // The same inside a pause longer than the samples kept on either side, at a second each,
      // would span; and frames just before such a pause, whose samples after it lie beyond the
      // recorded end.
      {"a time-lapse frame inside a pause from 5 s to 120 s", pausedMinutes.get(), 130, 0, 60000,
       60030, 4.85, 120.145},
      {"time-lapse frames just before a pause from 5 s to 120 s", pausedMinutes.get(), 130, 0, 4300,
       4500, 4.65, 120.145},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    PrecomputeStabilization* precompute = c.precompute;
    precompute->SetVideoDurationS(c.durationS);
    precompute->SetFrameRate(25);
    precompute->SetfirstFramePtsMs(c.firstFramePtsMs);
    const auto trimmed = c.endMs == kWholeClip
                             ? precompute->TrimWholeClip()
                             : precompute->Trim(tvq::ClipTime(c.startMs), tvq::ClipTime(c.endMs));
    ASSERT_TRUE(trimmed);
    ASSERT_FALSE(trimmed->gyroTimeS->empty());
    // Within two samples.
    EXPECT_NEAR(trimmed->gyroTimeS->front(), c.trackStartS, 0.01);
    EXPECT_NEAR(trimmed->gyroTimeS->back(), c.trackEndS, 0.01);
    ASSERT_EQ(trimmed->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    // The cache keeps the track from the last sample not after the recorded start.
    const tvq::Deque<double>& track = *trimmed->gyroTimeS;
    size_t before = 0;
    while (before + 1 < track.size() && track[before + 1] <= trimmed->videoGyroStartS) ++before;
    for (const auto& r : {trimmed, read}) {
      ASSERT_TRUE(r->gyroTimeS);
      ASSERT_EQ(r->gyroTimeS->size(), track.size() - (r == read ? before : 0));
      double lo = r->gyroTimeS->front(), hi = r->gyroTimeS->back();
      if (r->videoGyroStartS < lo && lo < r->videoGyroStartS + 2) lo = r->videoGyroStartS;
      if (r->videoGyroEndS - 2 < hi && hi < r->videoGyroEndS) hi = r->videoGyroEndS;
      const support::LogCapture log;
      RuntimeStabilization runtime(r);
      const tvq::FootageFilterBase_FIR& filter = *runtime.GetFilter()->ToOfflineFilter();
      const std::vector<double>& fed = filter.times_;
      ASSERT_FALSE(fed.empty());
      // Every step, or a feed that stands for every step where a pause leaves out some.
      EXPECT_EQ(filter.SpacedCount(), static_cast<size_t>(std::floor((hi - lo) / 0.05 + 1e-9)) + 1);
      EXPECT_EQ(fed.front(), lo);
      EXPECT_FALSE(log.Contains("steps, as many as"));
    }
  }
}

// A playlist of items of 1 s and 2 s, whose segments start at 0.5 s, 100.5 s and 200.5 s of gyro
// time.
class PlaylistAsset : public VideoAsset {
 public:
  PlaylistAsset(const std::string& path, int networkId,
                std::vector<double> segmentStartsMs = {500, 100500, 200500})
      : VideoAsset(path, networkId), segmentStartsMs_(std::move(segmentStartsMs)) {}
  // Items of the given durations over a record of their own, the video as long as all of them.
  PlaylistAsset(const std::string& path, std::vector<double> segmentStartsMs,
                std::vector<double> segmentDurationsMs, std::vector<RawGyroItem> records)
      : VideoAsset(path, kNoNetworkId),
        segmentStartsMs_(std::move(segmentStartsMs)),
        segmentDurationsMs_(std::move(segmentDurationsMs)),
        records_(std::move(records)) {}
  bool GetAssetInfo(AssetInfo& info) const override {
    if (!VideoAsset::GetAssetInfo(info)) return false;
    info.isPlaylist = true;
    info.segmentDurationsMs = segmentDurationsMs_;
    if (!records_.empty()) {
      double totalMs = 0;
      for (double ms : segmentDurationsMs_) totalMs += ms;
      info.videoDurationS = totalMs / 1000;
    }
    return true;
  }
  std::shared_ptr<GyroRawData> CopyGyroRawData(bool fileBuffer) const override {
    const auto data = VideoAsset::CopyGyroRawData(fileBuffer);
    return std::make_shared<FixGyroData>(
        data->GetGyroType(), segmentStartsMs_,
        std::vector{records_.empty() ? data->GetFirstBuffer() : MemoryBuffer(records_)});
  }

 private:
  std::vector<double> segmentStartsMs_;
  std::vector<double> segmentDurationsMs_ = {1000, 2000};
  std::vector<RawGyroItem> records_;
};

// A video time belongs to the item after the boundaries below it, at its distance from the last.
TEST(PrecomputeStabilization, TrimmingMapsVideoTimesOntoThePlaylistItems) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  PlaylistAsset asset(clip.path(), kNoNetworkId);
  ASSERT_TRUE(asset.Parse(kParseTrailer));
  ResolveGyroOptions options;
  options.stabType = 2;
  options.filterType = kFilterType;
  PrecomputeStabilization precompute(&asset, options);
  ASSERT_EQ(precompute.Calculate(), P::kReady);
  const auto r = precompute.Trim(tvq::ClipTime(0.0), tvq::ClipTime(4000.0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->durationListMs, (std::vector<double>{1000, 3000}));
  // Frames are 1/30 s apart.
  const struct {
    int frame;
    double gyroMs;
  } frames[] = {{15, 500 + 500},     {30, 500 + 1000},    {31, 100500 + 1000.0 / 30},
                {75, 100500 + 1500}, {90, 100500 + 2000}, {91, 200500 + 1000.0 / 30}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.frame);
    ASSERT_LT(f.frame, static_cast<int>(r->videoGyroTimeMs->size()));
    EXPECT_NEAR((*r->videoGyroTimeMs)[f.frame], f.gyroMs, 1e-3);
  }
}

double WorstViewOfEveryStep(const std::shared_ptr<RuntimeStabRes>& r, double stepS,
                            const std::vector<double>& shares = {0}, bool atEveryStep = false);

// Items of a playlist recorded seconds apart, at 0.5 s, 10.5 s and 20.5 s of one record: the gyro
// window reaches the frames of every item, not the first one's alone, so each item keeps its own
// samples, in memory and read back, and the run-time stabiliser is fed across all of them.
TEST(PrecomputeStabilization, EveryItemOfAPlaylistKeepsItsOwnSamples) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  PlaylistAsset asset(clip.path(), kNoNetworkId, {500, 10500, 20500});
  ASSERT_TRUE(asset.Parse(kParseTrailer));
  ResolveGyroOptions options;
  options.stabType = 2;
  options.filterType = kFilterType;
  PrecomputeStabilization precompute(&asset, options);
  ASSERT_EQ(precompute.Calculate(), P::kReady);
  const auto trimmed = precompute.Trim(tvq::ClipTime(0.0), tvq::ClipTime(4000.0));
  ASSERT_TRUE(trimmed);
  EXPECT_DOUBLE_EQ(trimmed->videoGyroStartS, 0);
  EXPECT_NEAR(trimmed->videoGyroEndS, 20.5 + 1 + 2, 1e-9);
  const support::TempDir dir;
  ASSERT_EQ(trimmed->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
  const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
  for (const auto& r : {trimmed, read}) {
    SCOPED_TRACE(r == read ? "read back" : "in memory");
    const tvq::Deque<double>& track = *r->gyroTimeS;
    for (double ms : *r->videoGyroTimeMs) {
      const double t = ms / 1000;
      const auto next = std::lower_bound(track.begin(), track.end(), t);
      ASSERT_NE(next, track.end()) << t;
      ASSERT_NE(next, track.begin()) << t;
      EXPECT_LT(*next - *std::prev(next), 0.01) << t;
    }
    EXPECT_LT(WorstViewOfEveryStep(r, 0.05), 0.01);
  }
}

// Playlists of two to five items of 0.4 s to 12 s, recorded in any order, seconds to an hour apart,
// each item's record from 3 s before it to 3 s after it at 20 to 1000 Hz: each item keeps the
// samples of its own frames, in memory and read back, and its views are those of a feed of every
// step of its own trimming.
TEST(PrecomputeStabilization, PlaylistsInAnyOrderKeepTheSamplesOfEveryItem) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  std::mt19937 random(71);
  std::uniform_int_distribution<int> itemCount(2, 5);
  std::uniform_real_distribution<double> durationS(0.4, 12), unit(0, 1);
  const double gapsS[] = {5, 40, 600, 3600};
  const double ratesHz[] = {20, 200, 1000};
  const support::TempDir dir;
  for (int shape = 0; shape < 12; ++shape) {
    const int n = itemCount(random);
    std::vector<double> durationsMs;
    for (int i = 0; i < n; ++i) durationsMs.push_back(std::round(durationS(random) * 1000));
    // The items are recorded in the order of a shuffled list, each after a gap from the one
    // recorded before it; the first shapes take the playlist's order reversed.
    std::vector<int> recorded(n);
    std::iota(recorded.begin(), recorded.end(), 0);
    if (shape < 4) {
      std::reverse(recorded.begin(), recorded.end());
    } else {
      std::shuffle(recorded.begin(), recorded.end(), random);
    }
    const double rateHz = ratesHz[shape % 3];
    std::vector<double> startsMs(n);
    std::vector<tvq::ImuSample> samples;
    double atS = 10;
    for (int item : recorded) {
      const double gap = gapsS[std::uniform_int_distribution<int>(0, 3)(random)] * unit(random);
      atS += std::max(gap, 7.0);
      startsMs[item] = std::round(atS * 1000);
      const double endS = atS + durationsMs[item] / 1000;
      for (double t = atS - 3; t <= endS + 3; t += 1 / rateHz) {
        samples.push_back(support::CameraMotion::Shaky().Sample(t));
      }
      atS = endS;
    }
    std::ostringstream trace;
    trace << "shape " << shape << ", " << rateHz << " Hz, items (start ms, duration ms):";
    for (int i = 0; i < n; ++i) trace << " (" << startsMs[i] << ", " << durationsMs[i] << ")";
    SCOPED_TRACE(trace.str());
    PlaylistAsset asset(clip.path(), startsMs, durationsMs, ToRecords(samples));
    ASSERT_TRUE(asset.Parse(kParseTrailer));
    ResolveGyroOptions options;
    options.stabType = 2;
    options.filterType = kFilterType;
    PrecomputeStabilization precompute(&asset, options);
    const int calculated = precompute.Calculate();
    ASSERT_TRUE(calculated == P::kReady || calculated == P::kImplausibleSpan) << calculated;
    const auto trimmed = precompute.TrimWholeClip();
    ASSERT_TRUE(trimmed);
    ASSERT_EQ(trimmed->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    for (const auto& r : {trimmed, read}) {
      SCOPED_TRACE(r == read ? "read back" : "in memory");
      const tvq::Deque<double>& track = *r->gyroTimeS;
      ASSERT_TRUE(std::is_sorted(track.begin(), track.end()));
      int bare = 0;
      for (double ms : *r->videoGyroTimeMs) {
        const double t = ms / 1000;
        const auto next = std::lower_bound(track.begin(), track.end(), t);
        if (next == track.end() || next == track.begin() ||
            *next - *std::prev(next) > 1.5 / rateHz) {
          ++bare;
        }
      }
      EXPECT_EQ(bare, 0) << "of " << r->videoGyroTimeMs->size() << " frames";
      EXPECT_LT(WorstViewOfEveryStep(r, 0.05), 0.01);
    }
    // A window of each item read back holds the samples of the item's frames.
    double itemStartMs = 0;
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "item " << i << " read back alone");
      const double itemEndMs = itemStartMs + durationsMs[i];
      const RuntimeStabRes window(dir / "cache", itemStartMs, itemEndMs);
      ASSERT_TRUE(window.gyroTimeS);
      const tvq::Deque<double>& track = *window.gyroTimeS;
      int bare = 0, frames = 0;
      for (size_t f = 0; f < window.allVideoTimeMs->size(); ++f) {
        const double videoMs = (*window.allVideoTimeMs)[f];
        if (videoMs <= itemStartMs || videoMs >= itemEndMs) continue;
        ++frames;
        const double t = (*window.videoGyroTimeMs)[f] / 1000;
        const auto next = std::lower_bound(track.begin(), track.end(), t);
        if (next == track.end() || next == track.begin() ||
            *next - *std::prev(next) > 1.5 / rateHz) {
          ++bare;
        }
      }
      EXPECT_EQ(bare, 0) << "of " << frames << " frames";
      itemStartMs = itemEndMs;
    }
  }
}

// A time map through the points (video ms, mapped ms), straight between them and past the last,
// constant before the first.
class PiecewiseTimeMap : public TimeMapRawData {
 public:
  explicit PiecewiseTimeMap(std::vector<std::pair<double, double>> points)
      : points_(std::move(points)) {}
  const uint8_t* GetRawData() const override { return nullptr; }
  void ParseHeader() override {}
  double MapTime(double ms) override {
    if (ms <= points_.front().first) return points_.front().second;
    size_t i = 1;
    while (i + 1 < points_.size() && points_[i].first < ms) ++i;
    const auto& [x0, y0] = points_[i - 1];
    const auto& [x1, y1] = points_[i];
    return y0 + (ms - x0) * (y1 - y0) / (x1 - x0);
  }

 private:
  std::vector<std::pair<double, double>> points_;
};

// A video whose frames the map carries across a pause of the record after `beforeS`.
std::shared_ptr<PiecewiseTimeMap> AcrossThePause(double beforeS, double pauseS) {
  const double beforeMs = beforeS * 1000, frameMs = 1000.0 / 30, pauseMs = pauseS * 1000;
  return std::make_shared<PiecewiseTimeMap>(std::vector<std::pair<double, double>>{
      {0, 0},
      {beforeMs, beforeMs},
      {beforeMs + frameMs, beforeMs + frameMs + pauseMs},
      {beforeMs + 2 * frameMs, beforeMs + 2 * frameMs + pauseMs}});
}

// The rotation in degrees between two rendered views; the chord keeps small angles, which the
// cosine of single-precision components does not.
double Degrees(const glm::quat& a, const glm::quat& b) {
  const Eigen::Vector4d p(a.x, a.y, a.z, a.w), q(b.x, b.y, b.z, b.w);
  const double chord = std::min((p - q).norm(), (p + q).norm());
  return 4 * std::asin(std::min(chord / 2, 1.0)) * 180 / M_PI;
}

// A result feeds its whole track with no bound: a list within the window, or a range that stands
// for every step of the window. Its view at every frame is the one of the filter fed every time of
// the list, or every step of the window, with every knot of the spline's grid, and so is the view
// at each share of the way to the next frame, asked at the gyro time that the time converter gives
// for that video time. Returns the largest difference of the views in degrees, or of the fields of
// view of the automatic field of view, which zooms as its view turns.
double WorstViewOfEveryStep(const std::shared_ptr<RuntimeStabRes>& r, double stepS,
                            const std::vector<double>& shares, bool atEveryStep) {
  double lo = r->gyroTimeS->front(), hi = r->gyroTimeS->back();
  if (r->videoGyroStartS < lo && lo < r->videoGyroStartS + 2) lo = r->videoGyroStartS;
  if (r->videoGyroEndS - 2 < hi && hi < r->videoGyroEndS) hi = r->videoGyroEndS;
  const support::LogCapture log;
  RuntimeStabilization runtime(r);
  runtime.ReloadFilter();
  EXPECT_FALSE(log.Contains("steps, as many as"));
  EXPECT_FALSE(log.Contains(" anchors, not "));
  const tvq::FootageFilterBase_FIR& filter = *runtime.GetFilter()->ToOfflineFilter();
  EXPECT_TRUE(filter.boundry_);
  // The spline filter pads each end of what it is fed with ten times.
  const size_t pad = r->footageFilterType == 3 ? 10 : 0;
  EXPECT_GE(filter.times_.size(), 2 * pad);
  const std::vector<double> fed(filter.times_.begin() + pad, filter.times_.end() - pad);
  auto every = std::make_shared<std::vector<double>>();
  const auto& list = r->presetvideoGyroTimeS ? r->presetvideoGyroTimeS : r->timelapseTimeS;
  if (list && !list->empty()) {
    std::vector<double> within;
    std::copy_if(list->begin(), list->end(), std::back_inserter(within),
                 [&](double t) { return lo <= t && t <= hi; });
    EXPECT_EQ(fed, within);
    every = std::make_shared<std::vector<double>>(within);
    // Every frame lies among the times fed.
    const auto [first, last] =
        std::minmax_element(r->videoGyroTimeMs->begin(), r->videoGyroTimeMs->end());
    EXPECT_LE(within.front(), *first / 1000);
    EXPECT_GE(within.back(), *last / 1000);
  } else {
    const double steps = std::floor((hi - lo) / stepS + 1e-6);
    for (int64_t i = 0; i <= steps; ++i) every->push_back(std::min(lo + i * stepS, hi));
    EXPECT_EQ(std::max(filter.feedCount_, fed.size()), every->size());
    EXPECT_EQ(fed.front(), lo);
    EXPECT_EQ(fed.back(), every->back());
  }
  std::vector<double> asked;
  const tvq::Deque<double>& video = *r->allVideoTimeMs;
  for (size_t i = 0; i < r->videoGyroTimeMs->size(); ++i) {
    for (const double share : shares) {
      if (share == 0) {
        asked.push_back((*r->videoGyroTimeMs)[i]);
      } else if (i + 1 < video.size()) {
        const double videoMs = video[i] + share * (video[i + 1] - video[i]);
        asked.push_back(runtime.ToGyroTimeMs(tvq::ClipTime(videoMs), 0));
      }
    }
  }
  if (atEveryStep) {
    for (const double t : *every) asked.push_back(t * 1000);
  }
  std::vector<glm::quat> views;
  for (double ms : asked) views.push_back(runtime.GetDirectionalQuaternion(ms));
  const bool zooms = r->footageFilterType == 4 && r->gyroFilterRenderFovAdjust;
  std::vector<double> fovs;
  if (zooms) {
    for (double ms : asked) fovs.push_back(runtime.GetFilter()->GetHorizontalFovRad(ms / 1000));
  }
  runtime.GetFilter()->ReFeed(every);
  auto* spline = dynamic_cast<tvq::SplineSmoothFilter*>(runtime.GetFilter()->ToOfflineFilter());
  if (spline) spline->knotFloor_ = std::numeric_limits<double>::infinity();
  runtime.GetFilter()->Commit();
  // The grid of every knot is fitted, also over captures hours apart: a fit without a solution
  // leaves the curve at zero.
  if (spline) {
    EXPECT_TRUE(spline->spline_->HasCurve() &&
                (!spline->spline_->Evaluate(spline->times_.front()).isZero(0) ||
                 spline->rotationVectors_.front().isZero(0)));
  }
  double worst = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    worst = std::max(worst, Degrees(views[i], runtime.GetDirectionalQuaternion(asked[i])));
    if (zooms) {
      const double fov = runtime.GetFilter()->GetHorizontalFovRad(asked[i] / 1000);
      worst = std::max(worst, std::abs(fovs[i] - fov) * 180 / M_PI);
    }
  }
  return worst;
}

// The shapes of record that the calculation and trimming make, in memory and read back from the
// cache: each feeds its whole track, and where a range spans minutes or hours without a sample, it
// is fed around the samples and the frames and thinned between them, with the view of a feed of
// every step at each frame.
TEST(PrecomputeStabilization, EverySoundShapeFeedsItsWholeTrackWithTheViewsOfEveryStep) {
  const auto ordinary = PausedRecord(0, 31, 0, 0);
  const auto anHour = PausedRecord(0, 3600, 0, 0);
  const auto capturesMs = [] {
    std::vector<int64_t> ms;
    for (int i = 0; i < 50; ++i) ms.push_back(1000000 + i * 2000);
    for (int i = 0; i < 50; ++i) ms.push_back(2900000 + i * 2000);
    return ms;
  }();
  const double kWholeClip = -1;
  const double kFrameMs = 1000.0 / 30;
  const struct {
    const char* shape;
    const std::vector<tvq::ImuSample>* record;
    std::vector<tvq::ImuSample> ownRecord;
    std::shared_ptr<TimeMapRawData> timeMap;
    std::shared_ptr<TimelapseRawData> captures;
    int stabType;
    double durationS, startMs, endMs;
  } cases[] = {
      {"an ordinary clip", &ordinary, {}, nullptr, nullptr, 2, 12.5, 0, kWholeClip},
      {"a pause of 10 minutes that the video runs across", nullptr, PausedRecord(0, 612, 10, 610),
       AcrossThePause(10, 600), nullptr, 2, 12, 0, kWholeClip},
      {"a pause of 30 minutes that the video runs across", nullptr,
       PausedRecord(0, 1812, 10, 1810), AcrossThePause(10, 1800), nullptr, 2, 12, 0, kWholeClip},
      {"a pause of an hour between 10 s and 10 s", nullptr, PausedRecord(0, 3620, 10, 3610),
       AcrossThePause(10, 3600), nullptr, 2, 20, 0, kWholeClip},
      {"a second either side of a pause of 30 minutes", nullptr, PausedRecord(0, 1820, 10, 1810),
       AcrossThePause(10, 1800), nullptr, 2, 20, 9000, 11000},
      {"a frame inside a pause of two minutes", nullptr, PausedRecord(0, 130, 5, 120), nullptr,
       nullptr, 2, 130, 60000, 60030},
      {"a frame inside a pause of more than an hour", nullptr, PausedRecord(0, 3800, 5, 3790),
       nullptr, nullptr, 2, 3800, 1800000, 1800030},
      {"a time-lapse of ten minutes a frame", &anHour, {},
       std::make_shared<PiecewiseTimeMap>(
           std::vector<std::pair<double, double>>{{0, 0}, {kFrameMs, 600000}}),
       nullptr, 2, 0.2, 0, kWholeClip},
      {"a time-lapse of an hour a frame", &anHour, {},
       std::make_shared<PiecewiseTimeMap>(
           std::vector<std::pair<double, double>>{{0, 0}, {kFrameMs, 3600000}}),
       nullptr, 2, kFrameMs / 1000, 0, kWholeClip},
      {"a time-lapse whose capture paused for half an hour", nullptr,
       [] {
         auto record = PausedRecord(1000, 1100, 1100, 1100);
         const auto after = PausedRecord(2900, 3000, 3000, 3000);
         record.insert(record.end(), after.begin(), after.end());
         return record;
       }(),
       nullptr, Timelapse(capturesMs), 2, 100 / 30.0, 1000, 2400},
      {"slow motion", &ordinary, {},
       std::make_shared<PiecewiseTimeMap>(
           std::vector<std::pair<double, double>>{{0, 0}, {40000, 10000}}),
       nullptr, 2, 40, 0, kWholeClip},
      {"bullet time", &ordinary, {}, nullptr, nullptr, 5, 12.5, 0, kWholeClip},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto precompute =
        Precompute(RecordedGyro(ToRecords(c.record ? *c.record : c.ownRecord), {0}), nullptr,
                   c.stabType, c.captures);
    if (c.timeMap) precompute->SetTimeMapDataOfConverter(c.timeMap);
    // A lens gives the filters a boundary, within which they smooth.
    precompute->SetLensOffset(support::kSingleOffsetV1);
    // A record longer than its video by more than an hour is reported, and loads as well.
    const int calculated = precompute->Calculate();
    ASSERT_TRUE(calculated == P::kReady || calculated == P::kImplausibleSpan) << calculated;
    precompute->SetVideoDurationS(c.durationS);
    precompute->SetFrameRate(30);
    const auto trimmed = c.endMs == kWholeClip
                             ? precompute->TrimWholeClip()
                             : precompute->Trim(tvq::ClipTime(c.startMs), tvq::ClipTime(c.endMs));
    ASSERT_TRUE(trimmed);
    ASSERT_EQ(trimmed->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
    const double stepS = c.stabType == 5 ? 0.025 : 0.05;
    for (const auto& r : {trimmed, read}) {
      SCOPED_TRACE(r == read ? "read back" : "in memory");
      EXPECT_LT(WorstViewOfEveryStep(r, stepS), 0.01);
    }
  }

  // Each footage filter, with the stabilisation types that smooth differently.
  const auto precompute =
      Precompute(RecordedGyro(ToRecords(PausedRecord(0, 612, 10, 610)), {0}), nullptr, 2);
  precompute->SetTimeMapDataOfConverter(AcrossThePause(10, 600));
  precompute->SetLensOffset(support::kSingleOffsetV1);
  ASSERT_EQ(precompute->Calculate(), P::kReady);
  precompute->SetVideoDurationS(12);
  precompute->SetFrameRate(30);
  const auto trimmed = precompute->TrimWholeClip();
  ASSERT_TRUE(trimmed);
  for (int footageType = 0; footageType <= 4; ++footageType) {
    for (int stabType : {1, 2, 4, 9}) {
      SCOPED_TRACE(testing::Message()
                   << "footage filter " << footageType << ", stabilisation " << stabType);
      trimmed->footageFilterType = footageType;
      trimmed->stabType = stabType;
      EXPECT_LT(WorstViewOfEveryStep(trimmed, 0.05), 0.01);
    }
  }
}

// A shaky record, under a time map or a list of captures or neither, calculated and trimmed whole
// by the project's own code.
std::shared_ptr<RuntimeStabRes> CalculatedAndTrimmed(
    const std::vector<tvq::ImuSample>& record, int stabType, double durationS,
    const std::shared_ptr<TimeMapRawData>& timeMap,
    const std::shared_ptr<TimelapseRawData>& captures) {
  const auto precompute =
      Precompute(RecordedGyro(ToRecords(record), {0}), nullptr, stabType, captures);
  if (timeMap) precompute->SetTimeMapDataOfConverter(timeMap);
  precompute->SetLensOffset(support::kSingleOffsetV1);
  const int calculated = precompute->Calculate();
  EXPECT_TRUE(calculated == P::kReady || calculated == P::kImplausibleSpan) << calculated;
  precompute->SetVideoDurationS(durationS);
  precompute->SetFrameRate(30);
  return precompute->TrimWholeClip();
}

// A trimmed result whose views, in memory and read back from the cache, are those of a feed of
// every step at each of `shares` of the way from a frame to the next, and at every step of the feed
// too where `atEveryStep`. A narrow view, a render 50 degrees high, leaves the lens room to bound
// the smoothed path at its edge, which a render as wide as 70 degrees or none at all do not.
void ExpectTheViewsOfEveryStep(const std::shared_ptr<RuntimeStabRes>& trimmed, int footageType,
                               const support::TempDir& dir, const std::vector<double>& shares,
                               bool narrow = false, double toleranceDegrees = 0.01,
                               bool atEveryStep = false) {
  ASSERT_TRUE(trimmed);
  trimmed->footageFilterType = footageType;
  if (narrow || footageType == 4) {
    constexpr double kRatio = 0.5625;
    trimmed->gyroFilterRenderFovAdjust = GyroFilterRenderFovAdjust{
        1, 0.5, 2 * std::atan(std::tan(25 * M_PI / 180) / kRatio), kRatio};
  }
  if (footageType == 4) {
    trimmed->autoFovRange = 20;
  }
  ASSERT_EQ(trimmed->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
  const auto read = std::make_shared<RuntimeStabRes>(dir / "cache", 0, -1);
  for (const auto& r : {trimmed, read}) {
    SCOPED_TRACE(r == read ? "read back" : "in memory");
    EXPECT_LT(WorstViewOfEveryStep(r, trimmed->stabType == 5 ? 0.025 : 0.05, shares, atEveryStep),
              toleranceDegrees);
  }
}

// The stabilisation types that the footage filters smooth most differently.
const std::vector<int> kSmoothingTypes = {1, 2, 4, 9};

// Draws `shapes` sound shapes, small or large, from `seed`, each under one of `stabTypes`, whose
// views are asked at each frame and a quarter, half and three quarters of the way to the next.
void ExpectGeneratedShapesGiveTheViewsOfEveryStep(
    bool large, int shapes, unsigned seed, const std::vector<int>& stabTypes = kSmoothingTypes) {
  const double kFrameMs = 1000.0 / 30;
  const Clip clip(support::CameraMotion::Shaky(), false);
  const support::TempDir dir;
  std::mt19937 random(seed);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int shape = 0; shape < shapes; ++shape) {
    // Rates spread evenly on a log scale from 5 to 1000 Hz.
    const double rate = std::round(5 * std::pow(200, uniform(0, 1)));
    // Ordinary, time map, speed ramp, captures, playlist; the large ones, time maps, captures and
    // a clip of up to two hours, and from seven shapes on a time map of up to 20,000 s.
    const int largeKinds[] = {1, 3, 0, 1, 3, 3, 1};
    const int kind = large ? largeKinds[shape % 7] : shape % 5;
    // Every kind meets every footage filter over 25 small shapes; of the large ones the time maps,
    // whose feeds of every step are long, take the two filters that smooth them fastest, and the
    // longest the rotation filter, whose main axis is found over the run of every step it spans.
    const int largeFootageTypes[] = {3, 0, 1, 4, 2, 3, 1};
    const int footageType = large ? largeFootageTypes[shape % 7] : (shape + shape / 5) % 5;
    // The spline lays every knot over a list of captures up to 200,000 knot intervals and four a
    // capture, 18,500 s at most: its large captures span up to 20,000 s, where its grid is thinned.
    const bool thinnedCaptures = large && kind == 3 && footageType == 3;
    // The longest time map, 400,000 steps of 50 ms.
    const bool longestTimeMap = large && shape % 7 == 6;
    const double longestWindowS = !large ? 300 : thinnedCaptures || longestTimeMap ? 20000 : 10000;
    const int mostFrames = large ? 20000 : 400;
    const double mostSamples = 150000;
    const int stabType = stabTypes[pick(static_cast<int>(stabTypes.size()))];
    const bool paused = pick(2) == 1;
    // Shaky, panning round and round as well, through a whole turn every 12 s to minutes, or
    // panning level, as on a turntable, back through where it started at each turn.
    const int motionKind = pick(3);
    support::CameraMotion motion = support::CameraMotion::Shaky();
    if (motionKind == 2) motion = {};
    if (motionKind > 0) motion.yaw.rate = uniform(5, 30) * M_PI / 180;
    std::ostringstream what;
    what << "shape " << shape << ", footage filter " << footageType << ", stabilisation "
         << stabType << (motionKind == 2 ? ", level" : ", shaky") << ", a pan of "
         << motion.yaw.rate * 180 / M_PI << " degrees a second";
    std::shared_ptr<TimeMapRawData> timeMap;
    std::shared_ptr<TimelapseRawData> captures;
    std::vector<double> itemStartsMs, itemDurationsMs;
    std::vector<std::pair<double, double>> itemRecordsS;
    double recordS = 0, durationS = 0;
    // From half a second to an hour a frame, as many frames as the window allows.
    const auto frameCount = [&](double frameS) {
      return std::max(2, std::min(mostFrames, static_cast<int>(longestWindowS / frameS)));
    };
    if (kind == 0) {
      durationS = large ? uniform(600, 7200) : uniform(0.5, 60);
      recordS = durationS + 1;
      what << ", an ordinary clip of " << durationS << " s";
    } else if (kind == 1) {
      const double frameS = 0.5 * std::pow(7200, uniform(0, 1));
      const int frames = frameCount(frameS);
      timeMap = std::make_shared<PiecewiseTimeMap>(
          std::vector<std::pair<double, double>>{{0, 0}, {kFrameMs, frameS * 1000}});
      durationS = frames / 30.0;
      recordS = frameS * frames + 1;
      what << ", a time map of " << frameS << " s a frame, " << frames << " frames";
    } else if (kind == 2) {
      // Normal speed, then up to 60 times faster, then slow motion.
      const double fast = uniform(2, 60);
      timeMap = std::make_shared<PiecewiseTimeMap>(std::vector<std::pair<double, double>>{
          {0, 0}, {4000, 4000}, {8000, 4000 + 4000 * fast}, {16000, 4000 + 4000 * fast + 2000}});
      durationS = 16;
      recordS = 6 + 4 * fast + 1;
      what << ", a speed ramp to " << fast << " times";
    } else if (kind == 3) {
      const double frameS = 0.5 * std::pow(7200, uniform(0, 1));
      const int frames = frameCount(frameS);
      std::vector<int64_t> ms;
      for (int i = 0; i < frames; ++i) ms.push_back(std::llround(1000 + i * frameS * 1000));
      captures = Timelapse(ms);
      durationS = frames / 30.0;
      recordS = frameS * frames + 2;
      what << ", " << frames << " captures " << frameS << " s apart";
    } else {
      // Two to four items of 0.4 s to 12 s, each recorded 3 s either side, in a shuffled order.
      const int n = 2 + pick(3);
      std::vector<int> recorded(n);
      std::iota(recorded.begin(), recorded.end(), 0);
      std::shuffle(recorded.begin(), recorded.end(), random);
      itemStartsMs.resize(n);
      itemDurationsMs.resize(n);
      for (double& ms : itemDurationsMs) ms = std::round(uniform(0.4, 12) * 1000);
      double atS = 10;
      for (int item : recorded) {
        atS += std::max(7.0, 5 * std::pow(720, uniform(0, 1)) * uniform(0, 1));
        itemStartsMs[item] = std::round(atS * 1000);
        itemRecordsS.emplace_back(atS - 3, atS + itemDurationsMs[item] / 1000 + 3);
        atS += itemDurationsMs[item] / 1000;
      }
      what << ", a playlist of (start ms, duration ms)";
      for (int i = 0; i < n; ++i)
        what << " (" << itemStartsMs[i] << ", " << itemDurationsMs[i] << ")";
    }
    // A pause of up to half the record, somewhere in it.
    double pauseFromS = 0, pauseToS = 0;
    if (paused && recordS > 4) {
      pauseFromS = uniform(1, recordS / 2);
      pauseToS = pauseFromS + uniform(0.3, recordS / 2);
      what << ", paused from " << pauseFromS << " to " << pauseToS << " s";
    }
    if (itemRecordsS.empty()) itemRecordsS.emplace_back(0, recordS);
    double recordedS = 0;
    for (const auto& [fromS, toS] : itemRecordsS) recordedS += toS - fromS;
    // A long record is drawn at a lower rate, so that its calculation stays short.
    const double recordRate = std::max(5.0, std::min(rate, std::floor(mostSamples / recordedS)));
    what << ", a record of " << recordRate << " Hz";
    SCOPED_TRACE(what.str());
    std::vector<tvq::ImuSample> record;
    for (const auto& [fromS, toS] : itemRecordsS) {
      for (long i = std::lround(fromS * recordRate); i <= std::lround(toS * recordRate); ++i) {
        const double t = static_cast<double>(i) / recordRate;
        if (pauseFromS < t && t < pauseToS) continue;
        record.push_back(motion.Sample(t));
      }
    }
    std::shared_ptr<RuntimeStabRes> trimmed;
    if (kind == 4) {
      PlaylistAsset asset(clip.path(), itemStartsMs, itemDurationsMs, ToRecords(record));
      ASSERT_TRUE(asset.Parse(kParseTrailer));
      ResolveGyroOptions options;
      options.stabType = stabType;
      options.filterType = kFilterType;
      PrecomputeStabilization precompute(&asset, options);
      const int calculated = precompute.Calculate();
      ASSERT_TRUE(calculated == P::kReady || calculated == P::kImplausibleSpan) << calculated;
      trimmed = precompute.TrimWholeClip();
    } else {
      trimmed = CalculatedAndTrimmed(record, stabType, durationS, timeMap, captures);
    }
    // The rotation filter's one large shape is an ordinary clip, fed every step whatever its view,
    // which a narrow one would only make slower to smooth.
    ExpectTheViewsOfEveryStep(trimmed, footageType, dir, {0, 0.25, 0.5, 0.75},
                              footageType == 1 && !large);
  }
}

// Sound shapes drawn from a seeded generator rather than listed: a record of 5 to 1000 Hz, shaky,
// panning round and round or both, with or without a pause, under an ordinary clip, a time map of
// 0.5 s to an hour a frame, a speed ramp, a list of captures 0.5 s to an hour apart, or a playlist
// whose items were recorded in any order, seconds to an hour apart; calculated and trimmed by the
// project's own code, in memory and read back, under every footage filter and stabilisation type.
// Each feeds its whole window with no bound or narrowed reach, and its view at every frame is the
// one of a feed of every step. The small shapes keep to windows of minutes and 400 frames.
TEST(PrecomputeStabilization, GeneratedSoundShapesGiveTheViewsOfEveryStep) {
  ExpectGeneratedShapesGiveTheViewsOfEveryStep(false, 25, 71);
}

// Three more seeds, whose shapes found the absolute horizon off between its frames: each a time
// map of 20 to 38 s a frame under the automatic field of view, whose levelled path the passes move
// by its bend where the feed had held it level.
TEST(PrecomputeStabilization, GeneratedSoundShapesOfMoreSeedsGiveTheViewsOfEveryStep) {
  for (const unsigned seed : {1, 3, 12}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ExpectGeneratedShapesGiveTheViewsOfEveryStep(false, 25, seed);
  }
}

// The other types the renderer sets, on the same generator: still, bullet time (fed twice as
// densely and viewed from its own analysis), bullet time along the z axis and the hyperlapse. The
// rotation filter smooths the last two with 20 passes and one and no limit; at this seed, fed
// thinned, it pulled the samples beside a left-out stretch along it, by 1.5 and 0.72 degrees.
TEST(PrecomputeStabilization, GeneratedSoundShapesUnderTheOtherTypesGiveTheViewsOfEveryStep) {
  ExpectGeneratedShapesGiveTheViewsOfEveryStep(false, 25, 11, {0, 5, 7, 14});
}

// The rest of the types the renderer sets, on the same generator: bullet time offline and the swing
// motion, whose views are their analyses' rotations along the track, whatever the feed; bullet time
// pomu and stab-off with gravity adjust, smoothed with one pass and viewed along the reference
// vector; and the main axis, which the rotation filter finds from the step axes and the sides of
// the views of its whole feed, the steps a thinned feed leaves out among them. At this seed each
// type meets two to five of the footage filters, and the main axis is found along a level pan
// under a time map of 881 s a frame, fed 483 of its 35,279 steps.
TEST(PrecomputeStabilization, GeneratedSoundShapesUnderTheRemainingTypesGiveTheViewsOfEveryStep) {
  ExpectGeneratedShapesGiveTheViewsOfEveryStep(false, 25, 20, {6, 12, 13, 15, 22});
}

// The same types on the large shapes and the longest time map, a level pan at this seed under the
// main axis: twelve frames 1,598 s apart at 7 Hz, 383,543 steps of which 4,658 are fed, all in one
// stable run. The axis is the sum of the sides of every view of that run; one that summed the
// sides of 200,000 of its steps left out and no more was 59.9 degrees from the views of every step.
TEST(PrecomputeStabilization,
     GeneratedLargeSoundShapesUnderTheRemainingTypesGiveTheViewsOfEveryStep) {
  ExpectGeneratedShapesGiveTheViewsOfEveryStep(true, 7, 286, {6, 12, 13, 15, 22});
}

// The relative horizon, which levels each view before the limit and the passes, on the same
// generator; the absolute horizon is among the types drawn above. At these seeds a narrow lens
// holds the level, under the rotation filter along a playlist of items recorded in another order
// and under the automatic field of view along a time map of 26 s a frame across a pause: a feed
// that left out the steps whose level the lens holds, and those the held level bends beside them,
// gave views 14.7 and 7.0 degrees from those of every step.
TEST(PrecomputeStabilization, GeneratedSoundShapesUnderTheRelativeHorizonGiveTheViewsOfEveryStep) {
  for (const unsigned seed : {31, 33}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ExpectGeneratedShapesGiveTheViewsOfEveryStep(false, 25, seed, {8});
  }
}

// A few large ones reach 20,000 frames and windows of hours: time maps, captures and a clip of up
// to two hours, each under one footage filter, so that the feeds of every step they are held
// against stay within seconds.
TEST(PrecomputeStabilization, GeneratedLargeSoundShapesGiveTheViewsOfEveryStep) {
  ExpectGeneratedShapesGiveTheViewsOfEveryStep(true, 6, 72);
}

// A time-lapse of `frames` frames `frameS` apart, as a list of captures from 1 s on or as a time
// map, told in `what`.
struct TimeLapseShape {
  std::shared_ptr<TimeMapRawData> timeMap;
  std::shared_ptr<TimelapseRawData> captures;
};
TimeLapseShape TimeLapseOf(double frameS, int frames, bool captured, std::ostringstream& what) {
  const double kFrameMs = 1000.0 / 30;
  TimeLapseShape shape;
  if (captured) {
    std::vector<int64_t> ms;
    for (int i = 0; i < frames; ++i) ms.push_back(std::llround(1000 + i * frameS * 1000));
    shape.captures = Timelapse(ms);
    what << ", " << frames << " captures " << frameS << " s apart";
  } else {
    shape.timeMap = std::make_shared<PiecewiseTimeMap>(
        std::vector<std::pair<double, double>>{{0, 0}, {kFrameMs, frameS * 1000}});
    what << ", a time map of " << frameS << " s a frame, " << frames << " frames";
  }
  return shape;
}

// A shaky record of `recordS` seconds at `rate`, or at a lower one where it would hold more than
// `mostSamples`, so that its calculation stays short; its rate is told in `what`.
std::vector<tvq::ImuSample> ShakyRecordOf(double recordS, double rate, double mostSamples,
                                          std::ostringstream& what) {
  const double recordRate = std::max(5.0, std::min(rate, std::floor(mostSamples / recordS)));
  what << ", a record of " << recordRate << " Hz";
  std::vector<tvq::ImuSample> record;
  for (long i = 0; i <= std::lround(recordS * recordRate); ++i) {
    record.push_back(support::CameraMotion::Shaky().Sample(static_cast<double>(i) / recordRate));
  }
  return record;
}

// Views asked between the frames of a time-lapse, as the time converter gives them to a scrub,
// playback at another rate or an export: between two frames far apart the gyro time falls in the
// stretch between the samples that trimming keeps round each frame, which the feed thins. Seeded
// shapes of a shaky record of 5 to 1000 Hz under a time map of 5 s to an hour a frame or a list of
// captures, up to 60 frames and 40 minutes, calculated and trimmed by the project's own code,
// in memory and read back, under every footage filter and stabilisation type: the views a tenth, a
// quarter, half, three quarters and nine tenths of the way between frames are those of a feed of
// every step.
TEST(PrecomputeStabilization, GeneratedTimeLapsesGiveTheViewsOfEveryStepBetweenFrames) {
  constexpr int kShapes = 10;
  constexpr double kLongestWindowS = 2400;
  constexpr int kMostFrames = 60;
  constexpr double kMostSamples = 1000000;
  const std::vector<double> shares = {0, 0.1, 0.25, 0.5, 0.75, 0.9};
  const support::TempDir dir;
  std::mt19937 random(7101);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const int stabTypes[] = {1, 2, 4, 9};
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rate = std::round(5 * std::pow(200, uniform(0, 1)));
    const bool captured = shape % 4 == 3;
    const int footageType = shape % 5;
    const int stabType = stabTypes[(shape / 5 + shape) % 4];
    // Each filter sees frames 5 s to 200 s apart and 200 s to an hour.
    const double bands[][2] = {{5, 200}, {200, 3600}};
    const auto& band = bands[(shape / 5) % 2];
    std::ostringstream what;
    what << "footage filter " << footageType << ", stabilisation " << stabType;
    const double frameS = band[0] * std::pow(band[1] / band[0], uniform(0, 1));
    const int frames =
        std::max(2, std::min(kMostFrames, static_cast<int>(kLongestWindowS / frameS)));
    const auto [timeMap, captures] = TimeLapseOf(frameS, frames, captured, what);
    const double recordS = frameS * frames + 2;
    const auto record = ShakyRecordOf(recordS, rate, kMostSamples, what);
    SCOPED_TRACE(what.str());
    ExpectTheViewsOfEveryStep(
        CalculatedAndTrimmed(record, stabType, frames / 30.0, timeMap, captures), footageType, dir,
        shares, footageType == 1);
  }
}

// A level pan whose record pauses for 21 minutes, under a time map of 1,926 s a frame whose middle
// frame falls inside the pause: the estimator carries its orientation across the pause, so
// the track's two samples either side of it are one orientation to rounding, and each of the
// 25,624 steps between them turns by less than rounding, about an axis that rounding picks. The
// main axis counts such a step as one without a turn, as it counts a step of a camera held still:
// a feed that leaves those steps out then finds the run that a feed of every step finds, where
// one that took the axes rounding gave them found another and looked 80.9 degrees away.
TEST(PrecomputeStabilization, TheMainAxisOfALevelPanAcrossAPauseIsThatOfEveryStep) {
  constexpr double kRateHz = 38, kFrameS = 1926, kPauseFromS = 1767.54, kPauseToS = 3048.72;
  support::CameraMotion motion;
  motion.yaw.rate = 11.8746 * M_PI / 180;
  std::vector<tvq::ImuSample> record;
  for (long i = 0; i <= std::lround((2 * kFrameS + 1) * kRateHz); ++i) {
    const double t = static_cast<double>(i) / kRateHz;
    if (kPauseFromS < t && t < kPauseToS) continue;
    record.push_back(motion.Sample(t));
  }
  const auto timeMap = std::make_shared<PiecewiseTimeMap>(
      std::vector<std::pair<double, double>>{{0, 0}, {1000.0 / 30, kFrameS * 1000}});
  const support::TempDir dir;
  ExpectTheViewsOfEveryStep(CalculatedAndTrimmed(record, 22, 2 / 30.0, timeMap, nullptr), 1, dir,
                            {0, 0.25, 0.5, 0.75}, true, 0.01, true);
}

// The feasibility search of the automatic field of view ends on two neighbouring rungs of its
// ladder, 0.1 degrees apart, and a view that a thinned levelling puts within its tolerance of the
// border between them takes either; the planner and its smoothing spread that rung over thousands
// of steps. Two shapes of the generators, shaky time-lapses in a narrow lens calculated and trimmed
// by the project's own code, asked every 50 ms: 37 frames 266.9 s apart at 15 Hz under the
// absolute horizon, whose zoom was 0.073 degrees from that of every step (0.069 under the relative
// horizon), and five frames 478.69 s apart at 106 Hz across a pause of the record under the
// relative horizon, 0.047 degrees.
TEST(PrecomputeStabilization, AZoomOnTheBorderBetweenTwoRungsIsThatOfEveryStep) {
  const double kFrameMs = 1000.0 / 30;
  const struct {
    double rateHz, frameS;
    int frames;
    double pauseFromS, pauseToS;
    int stabType;
  } shapes[] = {{15, 266.902, 37, 0, 0, 9}, {106, 478.69, 5, 1600.16, 2394.45, 8}};
  support::CameraMotion motion = support::CameraMotion::Shaky();
  motion.yaw.rate = 0;
  const support::TempDir dir;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.frames << " frames " << shape.frameS << " s apart at "
                                    << shape.rateHz << " Hz, stabilisation " << shape.stabType);
    const auto timeMap = std::make_shared<PiecewiseTimeMap>(
        std::vector<std::pair<double, double>>{{0, 0}, {kFrameMs, shape.frameS * 1000}});
    std::vector<tvq::ImuSample> record;
    const double recordS = shape.frameS * shape.frames + 1;
    for (long i = 0; i <= std::lround(recordS * shape.rateHz); ++i) {
      const double t = static_cast<double>(i) / shape.rateHz;
      if (shape.pauseFromS < t && t < shape.pauseToS) continue;
      record.push_back(motion.Sample(t));
    }
    ExpectTheViewsOfEveryStep(
        CalculatedAndTrimmed(record, shape.stabType, shape.frames / 30.0, timeMap, nullptr), 4, dir,
        {0, 0.25, 0.5, 0.75}, true, 0.01, true);
  }
}

// Frames whose gyro times lie outside the window's ends: under a time map that plays the record
// backwards, at 15 times its speed or as a time-lapse of 20 s a frame, and under a time-lapse of 2
// or 20 s a frame whose first frame is 40 ms into its video, which takes the window's ends 2.4 or
// 24 s later in the record. The window reaches every frame, as a playlist's does, and each frame
// keeps the samples around it, in memory and read back, with the views of a feed of every step at
// each frame and half way to the next, under every footage filter.
TEST(PrecomputeStabilization, FramesOutsideTheWindowsEndsKeepTheirSamples) {
  const double kFrameMs = 1000.0 / 30;
  const auto motion = support::CameraMotion::Shaky();
  std::vector<tvq::ImuSample> record;
  for (long i = 0; i <= 20 * 4100; ++i) record.push_back(motion.Sample(i / 20.0));
  const support::TempDir dir;
  const struct {
    double firstGyroS, frameS, firstFrameMs;
  } shapes[] = {{4000, -0.5, 0}, {4000, -20, 0}, {10, 2, 40}, {10, 20, 40}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.frameS << " s a frame from " << shape.firstGyroS
                                    << " s, the first frame at " << shape.firstFrameMs << " ms");
    const auto map = std::make_shared<PiecewiseTimeMap>(std::vector<std::pair<double, double>>{
        {0, shape.firstGyroS * 1000}, {kFrameMs, (shape.firstGyroS + shape.frameS) * 1000}});
    for (int footageType = 0; footageType <= 4; ++footageType) {
      SCOPED_TRACE(testing::Message() << "footage filter " << footageType);
      const auto precompute = Precompute(RecordedGyro(ToRecords(record), {0}), nullptr, 2);
      precompute->SetTimeMapDataOfConverter(map);
      precompute->SetLensOffset(support::kSingleOffsetV1);
      // A record longer than its video by more than an hour is reported, and loads as well.
      const int calculated = precompute->Calculate();
      ASSERT_TRUE(calculated == P::kReady || calculated == P::kImplausibleSpan) << calculated;
      precompute->SetVideoDurationS(190 / 30.0);
      precompute->SetFrameRate(30);
      precompute->SetfirstFramePtsMs(shape.firstFrameMs);
      const auto trimmed = precompute->TrimWholeClip();
      ASSERT_TRUE(trimmed);
      ASSERT_EQ(trimmed->SaveData(dir / "track"), RuntimeStabRes::kSaved);
      const auto read = std::make_shared<RuntimeStabRes>(dir / "track", 0, -1);
      for (const auto& r : {trimmed, read}) {
        SCOPED_TRACE(r == read ? "read back" : "in memory");
        const tvq::Deque<double>& track = *r->gyroTimeS;
        int bare = 0;
        for (double ms : *r->videoGyroTimeMs) {
          const auto next = std::lower_bound(track.begin(), track.end(), ms / 1000);
          if (next == track.end() || next == track.begin() || *next - *std::prev(next) > 0.06) {
            ++bare;
          }
        }
        EXPECT_EQ(bare, 0) << "of " << r->videoGyroTimeMs->size() << " frames";
      }
      if (trimmed->gyroTimeS->empty()) continue;
      ExpectTheViewsOfEveryStep(trimmed, footageType, dir, {0, 0.5});
    }
  }
}

// Frames far from every sample, as a time-lapse's frames inside the pauses of its record: towards
// a frame like it, such a frame takes only the step beside it, and its view lies on the camera's
// arc between the samples either side of the pause. Seeded shapes of a shaky record of 5 to 1000
// Hz, or panning round and round, with one to three pauses of 10 s to half the record, under a time
// map of 10 s to 20 minutes a frame or a list of captures, up to 120 frames and 40 minutes,
// calculated and trimmed by the project's own code, in memory and read back, under every footage
// filter and stabilisation type: the views at each frame and a quarter, half and three quarters
// of the way to the next are those of a feed of every step.
TEST(PrecomputeStabilization, GeneratedTimeLapsesAcrossPausesGiveTheViewsOfEveryStep) {
  constexpr int kShapes = 20;
  constexpr double kLongestWindowS = 2400;
  constexpr int kMostFrames = 120;
  constexpr double kMostSamples = 400000;
  const support::TempDir dir;
  std::mt19937 random(7102);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const int stabTypes[] = {1, 2, 4, 9};
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rate = std::round(5 * std::pow(200, uniform(0, 1)));
    const bool captured = shape % 3 == 2;
    const int footageType = shape % 5;
    const int stabType = stabTypes[(shape / 5) % 4];
    const double frameS = 10 * std::pow(120, uniform(0, 1));
    const int frames =
        std::max(3, std::min(kMostFrames, static_cast<int>(kLongestWindowS / frameS)));
    const double recordS = frameS * frames + 2;
    support::CameraMotion motion = support::CameraMotion::Shaky();
    if (shape % 2 == 1) motion.yaw.rate = uniform(5, 30) * M_PI / 180;
    std::ostringstream what;
    what << "footage filter " << footageType << ", stabilisation " << stabType << ", a pan of "
         << motion.yaw.rate * 180 / M_PI << " degrees a second";
    const auto [timeMap, captures] = TimeLapseOf(frameS, frames, captured, what);
    std::vector<std::pair<double, double>> pauses;
    const int pauseCount = 1 + static_cast<int>(uniform(0, 3));
    for (int i = 0; i < pauseCount; ++i) {
      const double fromS = uniform(1, recordS * 0.8);
      pauses.emplace_back(fromS, std::min(recordS - 1, fromS + uniform(10, recordS / 2)));
      what << ", paused from " << pauses.back().first << " to " << pauses.back().second << " s";
    }
    const double recordRate = std::max(5.0, std::min(rate, std::floor(kMostSamples / recordS)));
    what << ", a record of " << recordRate << " Hz";
    SCOPED_TRACE(what.str());
    std::vector<tvq::ImuSample> record;
    for (long i = 0; i <= std::lround(recordS * recordRate); ++i) {
      const double t = static_cast<double>(i) / recordRate;
      if (std::any_of(pauses.begin(), pauses.end(),
                      [t](const auto& p) { return p.first < t && t < p.second; })) {
        continue;
      }
      record.push_back(motion.Sample(t));
    }
    ExpectTheViewsOfEveryStep(
        CalculatedAndTrimmed(record, stabType, frames / 30.0, timeMap, captures), footageType, dir,
        {0, 0.25, 0.5, 0.75}, footageType == 1 || shape % 4 < 2);
  }
}

// The directional types follow their windowed mean with 300 passes, which carry a change of one
// step further than the 120 of the other types: a time-lapse keeps that whole reach round each
// frame, and its views are those of a feed of every step to the rounding of a float, not merely
// within the renderer's tolerance. The reach shows where the steps kept round two frames almost
// meet and the few between are thinned: seeded shapes of a shaky record of 5 to 1000 Hz under a
// time map of 10 to 40 s a frame, under types 1 and 3 of the rotation filter, with a narrow view
// and none, at each frame and between.
TEST(PrecomputeStabilization, TheDirectionalTypesOfATimeLapseGiveTheViewsOfEveryStepToRounding) {
  constexpr int kShapes = 16;
  constexpr int kFrames = 40;
  constexpr double kMostSamples = 400000;
  // Degrees; a view in floats rounds to about 1e-5 degrees.
  constexpr double kRounding = 1e-4;
  const support::TempDir dir;
  std::mt19937 random(7104);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  for (int shape = 0; shape < kShapes; ++shape) {
    const double rate = std::round(5 * std::pow(200, uniform(0, 1)));
    const int stabType = shape % 2 == 0 ? 1 : 3;
    std::ostringstream what;
    what << "stabilisation " << stabType;
    const double frameS = 10 * std::pow(4, uniform(0, 1));
    const auto [timeMap, captures] = TimeLapseOf(frameS, kFrames, false, what);
    const double recordS = frameS * kFrames + 2;
    const auto record = ShakyRecordOf(recordS, rate, kMostSamples, what);
    SCOPED_TRACE(what.str());
    ExpectTheViewsOfEveryStep(
        CalculatedAndTrimmed(record, stabType, kFrames / 30.0, timeMap, captures), 1, dir,
        {0, 0.25, 0.5, 0.75}, shape % 3 == 1, kRounding);
  }
}

// A small cache whose frames stand far from every sample of its track, as a cache damaged in
// matching fields can be: 20 to 80 frames 20 s to 5 minutes apart over a track of two samples at
// the ends of its window, drawn from a seed. Between the two the camera turns along one arc, so a
// frame with no sample near it takes the steps either side of it and the stretch to a frame like
// it is thinned: the feed costs some twenty steps a frame, and the views at each frame and between
// are those of a feed of every step, in memory and read back, under every footage filter and the
// stabilisation types that smooth differently, the two that level the horizon among them.
TEST(PrecomputeStabilization, ASmallCacheOfFramesFarFromItsSamplesCostsWhatItHolds) {
  constexpr int kShapes = 25;
  const support::TempDir dir;
  std::mt19937 random(7103);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  const int stabTypes[] = {1, 2, 4, 9, 8};
  for (int shape = 0; shape < kShapes; ++shape) {
    const int footageType = shape % 5;
    const int stabType = stabTypes[(shape / 5) % 5];
    const double frameS = 20 * std::pow(15, uniform(0, 1));
    const int frames = static_cast<int>(uniform(20, 80));
    const double endS = frameS * (frames - 1);
    auto r = std::make_shared<RuntimeStabRes>();
    r->gyroTimeS = std::make_shared<tvq::Deque<double>>();
    r->gyroQuats = std::make_shared<tvq::Deque<Eigen::Quaterniond>>();
    for (const double t : {0.0, endS}) {
      r->gyroTimeS->push_back(t);
      const Eigen::Vector3d axis = Eigen::Vector3d(uniform(-1, 1), uniform(-1, 1), 1).normalized();
      r->gyroQuats->push_back(Eigen::Quaterniond(Eigen::AngleAxisd(uniform(-0.5, 0.5), axis)));
    }
    r->allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
    r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    for (int frame = 0; frame < frames; ++frame) {
      r->allVideoTimeMs->push_back(frame * 1000.0 / 30);
      r->videoGyroTimeMs->push_back(frame * frameS * 1000);
    }
    r->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
    r->timeRatio = frameS * 30;
    r->videoGyroStartS = 0;
    r->videoGyroEndS = endS;
    r->gyroType = support::kBodyAxesGyroType;
    r->filterType = kFilterType;
    r->stabType = stabType;
    r->lensOffset = support::kSingleOffsetV1;
    std::ostringstream what;
    what << "footage filter " << footageType << ", stabilisation " << stabType << ", " << frames
         << " frames " << frameS << " s apart";
    SCOPED_TRACE(what.str());
    r->footageFilterType = footageType;
    {
      RuntimeStabilization runtime(r);
      const size_t fed = runtime.GetFilter()->ToOfflineFilter()->times_.size();
      EXPECT_LE(fed, 20u * frames + 1000);
    }
    ExpectTheViewsOfEveryStep(r, footageType, dir, {0, 0.25, 0.5, 0.75}, footageType == 1);
  }
}

}  // namespace
}  // namespace qelrender
