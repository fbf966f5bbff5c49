/*
 * Checks two converters that turn a clip's video time into gyro time. GyroTimeConverter adds a
 * segment start and a delay and takes off half the exposure, with optional time-lapse, exposure or
 * time-map data, which the fakes here supply as simple formulas. RuntimeTimeConverter interpolates
 * between two parallel lists of video and gyro times and is also compared with NumPy. Both can
 * hold a fixed time that replaces the incoming one until it is cleared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/time/gyro_time_converter.h"
#include "render/stabilization/time/runtime_time_converter.h"
#include "support/process.h"

namespace qelrender {
namespace {

// Closed forms in place of recorded data.
class FakeExposure : public ExposureRawData {
 public:
  // The exposure is in seconds while the converters work in milliseconds: 0.010 is 10 ms, of which
  // half, 5 ms, is subtracted.
  explicit FakeExposure(double exposureS) : ExposureRawData(0.0), exposureS_(exposureS) {}
  double GetExposureAtTime(double) override { return exposureS_; }
  uint64_t Size() const override { return 1; }
  void Interrupt() override {}
  // The accessor returns a reference, so the null pointer has to live in a member and not in a
  // temporary.
  const std::shared_ptr<RawDataBufferBase>& GetBuffer() const override { return buffer_; }
  // The system clock runs 1.001 times as fast, from 7000 ms.
  double SystemTimestampMsFromVideoPts(const tvq::ClipTime& time) override {
    // Video time 1000 gives 8001. Neither the 7000 nor the factor matches a segment start used
    // below, so this path cannot be mistaken for the plain sum.
    return 7000 + 1.001 * time.segmentSrcTime.ToMs();
  }

 private:
  double exposureS_;
  std::shared_ptr<RawDataBufferBase> buffer_;
};

// Frames captured every 10 ms of system time, 3 ms after the epoch, shown one per video ms.
class FakeTimelapse : public TimelapseRawData {
 public:
  FakeTimelapse() : TimelapseRawData(30) {}
  // The two mappings are exact inverses: video time 1 becomes 13, and (13 - 3) / 10 is 1 again.
  double SystemTimestampFromVideoPts(double videoMs) override { return videoMs * 10 + 3; }
  double SystemTimestampToVideoPts(double systemMs) override { return (systemMs - 3) / 10; }
  const std::shared_ptr<RawDataBufferBase>& GetBuffer() const override { return buffer_; }
  uint64_t Count() const override { return 2; }
  std::vector<double> GetTimestamps() override { return {}; }
  double GetCaptureIntervalSec() override { return 0.01; }
  void Interrupt() override {}

 private:
  std::shared_ptr<RawDataBufferBase> buffer_;
};

class DoublingTimeMap : public TimeMapRawData {
 public:
  const uint8_t* GetRawData() const override { return nullptr; }
  // A factor of two keeps a mapped time clearly apart from an unmapped one.
  double MapTime(double time) override { return 2 * time; }
  void ParseHeader() override {}
};

TEST(GyroTimeConverter, ConvertsClipTimesAsTheClosedForms) {
  constexpr double kStart0 = 5000, kStart1 = 9000, kDelay = 20, kVideo = 1000;
  const auto primary = std::make_shared<FakeExposure>(0.010);
  const auto secondary = std::make_shared<FakeExposure>(0.004);
  const GyroTimeConverter::ExposureList none, both{primary, secondary};
  // The plain sum is 5000 + 1000 + 20 = 6020, and the primary exposure lowers it to 6015. An IMU
  // index picks the exposure record, and one outside the list falls back to the first. In the
  // time-lapse row the segment start goes to video time, (5000 - 3) / 10 = 499.7, the clip's 1000
  // is added, and 1499.7 * 10 + 3 = 15000 goes back to system time, giving 15015 after delay and
  // half exposure. In the method column, 1 asks for exposure mapping, which without records falls
  // back to the plain sum.
  const struct {
    const char* what;
    GyroTimeConverter::ExposureList exposure;
    bool timelapse, timeMap;
    int method, clip, imu;
    double fixedMs;
    double expected;
  } cases[] = {
      {"segment and delay", none, false, false, 0, 0, 0, -1, kStart0 + kVideo + kDelay},
      {"second segment", none, false, false, 0, 1, 0, -1, kStart1 + kVideo + kDelay},
      {"half exposure", both, false, false, 0, 0, 0, -1, kStart0 + kVideo + kDelay - 5},
      {"secondary exposure", both, false, false, 0, 0, 1, -1, kStart0 + kVideo + kDelay - 2},
      {"unknown IMU uses the primary", both, false, false, 0, 0, 5, -1, 6015},
      {"negative IMU uses the primary", both, false, false, 0, 0, -1, -1, 6015},
      {"time map", none, false, true, 0, 0, 0, -1, kStart0 + 2 * kVideo + kDelay},
      {"fixed time over the map", none, false, true, 0, 0, 0, 300, kStart0 + 300 + kDelay},
      {"exposure mapping", both, false, false, 1, 0, 0, -1, 7000 + 1.001 * kVideo + kDelay - 5},
      {"exposure mapping without records", none, false, false, 1, 0, 0, -1, 6020},
      {"time-lapse wins over exposure mapping", both, true, false, 1, 0, 0, -1,
       ((kStart0 - 3) / 10 + kVideo) * 10 + 3 + kDelay - 5},
      {"clip without a segment", none, false, false, 0, 2, 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GyroTimeConverter converter({kStart0, kStart1}, kDelay, c.exposure,
                                c.timelapse ? std::make_shared<FakeTimelapse>() : nullptr);
    converter.SetTimestampCalculateMethod(c.method);
    if (c.timeMap) converter.SetTimeMapData(std::make_shared<DoublingTimeMap>());
    // A fixedMs of -1 marks rows without a fixed time, so the setter is skipped for them.
    if (c.fixedMs >= 0) converter.SetFixedTimeMs(c.fixedMs);
    tvq::ClipTime time(c.clip, kVideo);
    EXPECT_NEAR(converter.ToGyroTimeMs(time, c.imu), c.expected, 1e-6);
    // The conversion also writes to the ClipTime passed in: it holds the fixed time if one is set,
    // otherwise the mapped time. For a clip with no segment it keeps its value, although the
    // answer is 0.
    const double rewritten = c.clip == 2      ? kVideo
                             : c.fixedMs >= 0 ? c.fixedMs
                             : c.timeMap      ? 2 * kVideo
                                              : kVideo;
    EXPECT_NEAR(time.segmentSrcTime.ToMs(), rewritten, 1e-6);
    // The rewritten time has the common timebase in each row, even where its value did not change.
    EXPECT_EQ(time.segmentSrcTime.GetTimebase(), tvq::kPwTimebase);
  }
}

TEST(GyroTimeConverter, PlainTimesAndTheReverseMapping) {
  const auto exposure = std::make_shared<FakeExposure>(0.010);
  GyroTimeConverter converter({5000}, 20, {exposure}, nullptr);
  // This call leaves out the segment start of 5000, whereas the reverse mapping below subtracts
  // it: 7000 - 5000 - 20 + 5 = 1985.
  EXPECT_NEAR(converter.MsToGyroTimeMs(1000, 0), 1000 + 20 - 5, 1e-9);
  EXPECT_NEAR(converter.GyroTimeMsToVideoMs(7000, 0), 7000 - 5000 - 20 + 5, 1e-9);

  converter.SetFixedTimeMs(400);
  EXPECT_NEAR(converter.MsToGyroTimeMs(1000, 0), 400 + 20 - 5, 1e-9);
  converter.ClearFixedTime();
  EXPECT_FALSE(converter.HasFixedTime());
  // Clearing lowers the flag but keeps the stored value, so callers have to ask HasFixedTime and
  // not judge by the number.
  EXPECT_EQ(converter.GetFixedTimeMs(), 400);
  EXPECT_NEAR(converter.MsToGyroTimeMs(1000, 0), 1015, 1e-9);

  // With a segment start of 0 the two calls are inverses, so the round trip can be tested.
  GyroTimeConverter plain({0}, 0, {}, nullptr);
  EXPECT_NEAR(plain.GyroTimeMsToVideoMs(plain.MsToGyroTimeMs(1234.5, 0), 0), 1234.5, 1e-9);
}

std::shared_ptr<tvq::Deque<double>> Series(std::initializer_list<double> values) {
  return std::make_shared<tvq::Deque<double>>(values);
}

double Convert(RuntimeTimeConverter& converter, double ms) {
  // The converter takes the time by a name it may write to, so each call gets a fresh one.
  tvq::ClipTime time(ms);
  return converter.ToGyroTimeMs(time, 0);
}

TEST(RuntimeTimeConverter, InterpolatesInTheMap) {
  // The delay of 20 does not shift the first results. Before the first entry the first slope is
  // continued, so -500 gives 500 - 500 = 0; past the end the last gyro time, 2500, is held.
  RuntimeTimeConverter converter(Series({0, 1000, 2000}), Series({500, 1500, 2500}), 20);
  const struct {
    double videoMs, gyroMs;
  } cases[] = {{1500, 2000}, {2000, 2500}, {3000, 2500}, {-500, 0}, {0, 500}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Convert(converter, c.videoMs), c.gyroMs);

  converter.SetTimeOffsetMs(50);
  EXPECT_EQ(converter.GetTimeOffsetMs(), 50);
  // An offset counts relative to the constructor's delay: 2000 + 50 - 20 = 2030. The held end
  // value is not shifted, as the next line shows.
  EXPECT_DOUBLE_EQ(Convert(converter, 1500), 2030);
  EXPECT_DOUBLE_EQ(Convert(converter, 2000), 2500);

  tvq::ClipTime both(300);
  // A clip source time other than 0 takes precedence over the segment time: 700 maps to 1200. At 0
  // it counts as unset, and the segment's 300 maps to 800.
  both.clipSrcTime = tvq::PwTime::FromMs(700);
  EXPECT_DOUBLE_EQ(converter.ToGyroTimeMs(both, 0), 1200 + 30);
  both.clipSrcTime = tvq::PwTime::FromMs(0);
  EXPECT_DOUBLE_EQ(converter.ToGyroTimeMs(both, 0), 800 + 30);

  converter.SetFixedTimeMs(1000);
  EXPECT_DOUBLE_EQ(Convert(converter, 123), 1500 + 30);
  converter.ClearFixedTime();
  EXPECT_EQ(converter.GetFixedTimeMs(), 1000);
  EXPECT_DOUBLE_EQ(Convert(converter, 500), 1030);

  // The new list is paired with the old video times, so 500 falls halfway between 0 and 10. The
  // offset set earlier still applies: 5 + 30 = 35.
  converter.SetGyroTimeList(Series({0, 10, 20}));
  EXPECT_DOUBLE_EQ(Convert(converter, 500), 5 - 20 + 50);
}

TEST(RuntimeTimeConverter, DegenerateMaps) {
  RuntimeTimeConverter noGyro(Series({0, 1000}), Series({}), 0);
  EXPECT_EQ(Convert(noGyro, 500), -1.0);
  RuntimeTimeConverter missing(nullptr, Series({1}), 0);
  EXPECT_EQ(Convert(missing, 500), -1.0);
  // Without video times the first gyro time answers, whereas without gyro times the answer is -1.
  RuntimeTimeConverter noVideo(Series({}), Series({42, 43}), 0);
  EXPECT_EQ(Convert(noVideo, 500), 42);
  RuntimeTimeConverter single(Series({100}), Series({42}), 0);
  EXPECT_EQ(Convert(single, -5), 42);
  EXPECT_EQ(Convert(single, 500), 42);
  // Video times without their gyro times are no map: each time answers -1, also after a switch to
  // a shorter list.
  RuntimeTimeConverter shortGyro(Series({0, 1000, 2000}), Series({500, 1500}), 0);
  RuntimeTimeConverter switched(Series({0, 1000, 2000}), Series({500, 1500, 2500}), 0);
  // The lengths no longer match after this call, so a check made in the constructor alone would
  // miss it.
  switched.SetGyroTimeList(Series({500}));
  // The times fall before, inside, at the end of and past the list, since each range could take
  // its own path around the length check.
  for (const double ms : {-5.0, 500.0, 1500.0, 2000.0, 3000.0}) {
    EXPECT_EQ(Convert(shortGyro, ms), -1.0) << ms;
    EXPECT_EQ(Convert(switched, ms), -1.0) << ms;
  }

  // A first video time that repeats is taken at its last repeat, as the index search takes it.
  RuntimeTimeConverter repeated(Series({0, 0, 1000}), Series({500, 600, 1600}), 0);
  // Two equal times span no interval, so a slope would divide by zero; the last gyro time, 600,
  // answers throughout. In the map above, the slope comes from the pairs 0 to 600 and 1000 to
  // 1600, so -500 gives 100.
  RuntimeTimeConverter onlyRepeats(Series({7, 7}), Series({500, 600}), 0);
  for (const double ms : {-500.0, -1e-9, 0.0, 500.0}) {
    EXPECT_DOUBLE_EQ(Convert(repeated, ms), 600 + ms) << ms;
    EXPECT_EQ(Convert(onlyRepeats, ms), 600) << ms;
  }
}

TEST(RuntimeTimeConverter, ResetLeavesTheSharedListsAlone) {
  const auto video = Series({0, 1000});
  const auto gyro = Series({5, 1005});
  RuntimeTimeConverter converter(video, gyro, 0);
  // The lists are shared by pointer, so clearing them in place would empty them for their other
  // holders. The converter has to take new ones; with the single gyro time 77, a query at 900
  // gives 77 and not 905.
  converter.Reset(300, 77);
  EXPECT_EQ(video->size(), 2u);
  EXPECT_EQ(gyro->size(), 2u);
  EXPECT_EQ(Convert(converter, 900), 77);
}

TEST(RuntimeTimeConverter, MatchesNumpyInterpInsideTheMap) {
  std::mt19937 random(3);
  // Steps of at least 20 keep the video times strictly rising, which np.interp needs, and the
  // varying slope makes each interval its own line.
  std::uniform_real_distribution<double> step(20, 60), slope(0.9, 1.1), inside(0, 1);
  auto video = std::make_shared<tvq::Deque<double>>();
  auto gyro = std::make_shared<tvq::Deque<double>>();
  std::ostringstream map;
  // Seventeen significant digits bring a double back exactly through the text.
  map.precision(17);
  double v = 0, g = 12345.678;
  for (int i = 0; i < 300; ++i) {
    video->push_back(v);
    gyro->push_back(g);
    map << v << " " << g << "\n";
    const double dv = step(random);
    v += dv;
    g += dv * slope(random);
  }
  std::ostringstream queries;
  queries.precision(17);
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    // Queries stay between the first and last video time because np.interp holds the end value on
    // both sides, while the converter extends the first slope before the start.
    times.push_back(inside(random) * video->back());
    queries << times.back() << " ";
  }
  const auto expected = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
rows = np.array([[float(v) for v in line.split()] for line in sys.argv[1].strip().split("\n")])
times = np.array([float(v) for v in sys.argv[2].split()])
print(*["%.17g" % g for g in np.interp(times, rows[:, 0], rows[:, 1])])
)",
                                                                 {map.str(), queries.str()}));
  ASSERT_EQ(expected.size(), times.size());
  RuntimeTimeConverter converter(video, gyro, 0);
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(Convert(converter, times[i]), expected[i], 1e-6) << times[i];
  }
}

}  // namespace
}  // namespace qelrender
