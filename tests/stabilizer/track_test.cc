// Storing, querying and caching the track.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <csignal>
#include <limits>
#include <random>
#include <thread>

#include "geometry/angles.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/files.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using testing::ElementsAre;

const Quaterniond kIdentity = Quaterniond::Identity();

Quaterniond Turn(double angle, const Vector3d& axis = Vector3d(2, -1, 2) / 3) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis));
}

template <typename... Values>
std::string Pack(Values... values) {
  return (std::string(reinterpret_cast<const char*>(&values), sizeof values) + ...);
}

std::string Cache(const GyroStabilizer& stabilizer) {
  std::vector<char> bytes = {'x'};
  stabilizer.SerializeToBuffer(bytes);
  return {bytes.begin(), bytes.end()};
}

// Gyro type 24, flag 0, filter type 10, two entries.
const std::string kCache = Pack(uint64_t{20400}, 24, 0, 10, uint64_t{2}, 0.0, 0.0, 0.0, 1.0, 0.6,
                                0.0, 0.0, 0.8, uint64_t{2}, 1.5, 2.5, 0.0, 1.0, 0.0, 0.0);

// Turns about one axis, so that the angles interpolate linearly; 2 + 2 pi is stored with the
// opposite sign of 2.
void RestoreSixEntries(GyroStabilizer& stabilizer) {
  stabilizer.RestoreTrack({1, 2, 2, 4, 5, 6},
                          {Turn(0), Turn(1), Turn(1.2), Turn(2 + 2 * kPi), Turn(1), Turn(0.5)},
                          kIdentity);
}

TEST(Track, QueriesInterpolateInAnyOrder) {
  GyroStabilizer stabilizer(0, 6, 1);
  RestoreSixEntries(stabilizer);
  const struct {
    double time, angle;
    int result;
  } cases[] = {{-5, 0, 0},    {1.25, 0.25, 0}, {2, 1.2, 0},   {3, 1.6, 0},
               {4.5, 1.5, 0}, {5.5, 0.75, 0},  {6, 0.5, 3},   {9, 0.5, 3},
               {5.8, 0.6, 0}, {3.5, 1.8, 0},   {1.5, 0.5, 0}, {NAN, 0, 0}};
  for (const auto& c : cases) {
    Quaterniond q;
    EXPECT_EQ(stabilizer.GetQuaternion(c.time, q), c.result) << c.time;
    EXPECT_LT(q.angularDistance(Turn(c.angle)), 1e-12) << c.time;
  }
}

// A track of `entries` at 1 kHz from 0 that turns about an axis that wanders, so that no two
// neighbours interpolate alike. With three entries or more the second and third share a time, and
// the last entry is stored twice its length.
void RestoreWanderingTrack(GyroStabilizer& stabilizer, int entries) {
  Deque<double> times;
  Deque<Quaterniond> orientations;
  for (int i = 0; i < entries; ++i) {
    const double t = i / 1000.0;
    times.push_back(entries > 2 && i == 2 ? times.back() : t);
    const Vector3d axis(std::cos(3 * t), std::sin(5 * t), 1);
    orientations.push_back(Turn(t + 0.3 * std::sin(20 * t), axis.normalized()));
  }
  if (entries > 2) orientations.back().coeffs() *= 2;
  stabilizer.RestoreTrack(times, orientations, kIdentity);
}

// A list gets, time by time, exactly what a single look-up gives, whatever the order of its times:
// a time in every interval, every entry's own time, the last interval and beyond both ends.
TEST(Track, AListGetsWhatEachTimeGetsAlone) {
  constexpr int kEntries = 2001;
  std::vector<double> everywhere = {-1, -1e-4, 1.9995, 2, 2.5, 1e9, -INFINITY, INFINITY, NAN};
  for (int i = 0; i < kEntries; ++i) {
    everywhere.push_back(i / 1000.0);
    everywhere.push_back((i + 0.37) / 1000.0);
  }
  std::vector<double> ascending = everywhere;
  std::ranges::sort(ascending, [](double a, double b) { return std::strong_order(a, b) < 0; });
  std::vector<double> shuffled = everywhere;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(57));
  // The readout of a frame at the end of the track, read upwards: 51 times that descend.
  std::vector<double> readout;
  for (int k = 0; k <= 50; ++k) readout.push_back(1.985 + 0.015 - k * 0.02 * 0.03);
  const struct {
    const char* order;
    std::vector<double> times;
  } lists[] = {
      {"ascending", ascending},
      {"descending", {ascending.rbegin(), ascending.rend()}},
      {"shuffled", shuffled},
      {"one time in the last interval", {1.9995}},
      {"the last interval after another", {1.9, 1.9995}},
      {"the last interval before another", {1.9995, 1.9}},
      {"descending from past the end", {2.5, 1.9, 1.0, 0.0005}},
      {"a negative readout at the end", readout},
      {"none", {}},
  };
  for (const int entries : {1, 2, 3, kEntries}) {
    GyroStabilizer stabilizer(0, 6, 1);
    RestoreWanderingTrack(stabilizer, entries);
    for (const auto& list : lists) {
      SCOPED_TRACE(testing::Message() << entries << " entries, " << list.order);
      std::vector<Quaterniond> all = {kIdentity};
      ASSERT_EQ(stabilizer.GetQuaternions(list.times, all), 0);
      ASSERT_EQ(all.size(), list.times.size());
      size_t differ = 0;
      for (size_t k = 0; k < all.size(); ++k) {
        Quaterniond alone;
        stabilizer.GetQuaternion(list.times[k], alone);
        if (all[k].coeffs() != alone.coeffs() && differ++ == 0) {
          ADD_FAILURE() << "first at time " << list.times[k];
        }
      }
      EXPECT_EQ(differ, 0u);
    }
  }
}

TEST(Track, ShortTracksAndTheMountingCorrection) {
  GyroStabilizer stabilizer(3, 6, 1);
  Eigen::Matrix3d rotation;
  std::vector<Quaterniond> all = {kIdentity};
  EXPECT_EQ(stabilizer.GetRotationMatrix(1, rotation), 2);
  EXPECT_TRUE(rotation.isApprox(Turn(-kPi / 6, Vector3d::UnitZ()).toRotationMatrix()));
  EXPECT_EQ(stabilizer.GetQuaternions({1}, all), -1);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(stabilizer.GetEndTime(), 0);

  ASSERT_EQ(stabilizer.AddOrientationRecord({{.time = 7}, Turn(kPi / 2, Vector3d::UnitZ())}), 0);
  EXPECT_EQ(stabilizer.GetUncorrectedRotationMatrix(1, rotation), 2);
  EXPECT_TRUE(rotation.isApprox(Eigen::Matrix3d{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}));
  EXPECT_EQ(stabilizer.GetStartTime(), 7);
}

TEST(Track, DecimatesDropsTheOldestAndKeepsOneSign) {
  OrientationTrack track;
  track.SetLimit(3);
  track.SetDecimation(2);
  for (int i = 0; i < 11; ++i) track.AddOrientation(Turn(0.1 * i + 2 * kPi * i), i);
  EXPECT_THAT(track.times(), ElementsAre(3, 6, 9));
  EXPECT_EQ(track.offers(), 11);
  for (const Quaterniond& q : track.orientations()) EXPECT_GT(q.w(), 0);
  EXPECT_EQ(track.FindTimeIndexLinear(6.5, -1, 3), 1);
  // The entries pushed out still lie beyond the end, and no search reaches them.
  EXPECT_EQ(track.FindTimeIndex(100, 0, 11), 2);
  EXPECT_EQ(track.FindTimeIndexLinear(100, 0, 11), 2);

  std::vector<Quaterniond> orientations;
  std::vector<double> times;
  for (int i = 11; i < 16; ++i)
    track.AppendOrientationToLists(Turn(2 * kPi * i), i, orientations, times);
  EXPECT_THAT(times, ElementsAre(12, 15));
  EXPECT_GT(orientations[0].dot(orientations[1]), 0);
}

TEST(Track, ALimitBeyondTheMemoryStillHolds) {
  OrientationTrack track;
  track.SetLimit(std::numeric_limits<int>::max());
  EXPECT_EQ(track.limit(), std::numeric_limits<int>::max());
  for (int i = 0; i < 60; ++i) track.AddOrientation(Turn(0.01 * i), i);
  EXPECT_EQ(track.times().size(), 60);
  EXPECT_EQ(track.times().back(), 59);
}

TEST(Track, KeepsOnlyTimesNearTheTargets) {
  OrientationTrack track;
  track.gate().SetTimes({1, 2, 3});
  track.gate().SetInterval(-0.04);
  for (const double time : {0.97, 0.99, 1.015, 1.5, 1.98, 2.03, 2.9, 3.0, 3.02, 3.03, 3.01}) {
    track.AddOrientation(kIdentity, time);
  }
  EXPECT_THAT(track.times(), ElementsAre(0.99, 1.015, 1.98, 3.0, 3.02));
  track.Restart();
  for (const double time : {2.01, 2.5, 2.99}) track.AddOrientation(kIdentity, time);
  EXPECT_THAT(track.times(), ElementsAre(2.01, 2.99));

  // Targets in another order, or with one that is not a number, are the same targets.
  OrientationTrack unordered;
  unordered.gate().SetTimes({3, std::numeric_limits<double>::quiet_NaN(), 1, 2});
  unordered.gate().SetInterval(-0.04);
  for (const double time : {0.97, 0.99, 1.015, 1.5, 1.98, 2.03, 2.9, 3.0, 3.02, 3.03, 3.01}) {
    unordered.AddOrientation(kIdentity, time);
  }
  EXPECT_THAT(unordered.times(), ElementsAre(0.99, 1.015, 1.98, 3.0, 3.02));
}

TEST(Track, RollStaysContinuousOverSeveralTurns) {
  GyroStabilizer stabilizer(0, 6, 1);
  std::vector<double> times;
  for (int i = 0; i < 11; ++i) {
    times.push_back(i);
    stabilizer.GetTimestampQueue().push_back(i);
    stabilizer.GetQuaternionQueue().push_back(Turn(-1.5 * i, Vector3d::UnitX()));
  }
  std::vector<double> rolls;
  EXPECT_EQ(stabilizer.GetRollAngles({}, rolls), -1);
  ASSERT_EQ(stabilizer.GetRollAngles(times, rolls), 0);
  // Centred on the mean of the fourth to the seventh.
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(rolls.at(i), 1.5 * (i - 4.5), 1e-12);
}

TEST(Cache, ASaveOnAFullDiskKeepsTheCacheThatStood) {
  const auto save = [](const std::string& path, int round) {
    Deque<double> times;
    Deque<Quaterniond> orientations;
    for (int i = 0; i < (round == 0 ? 2 : 1000); ++i) {
      times.push_back(i);
      orientations.push_back(kIdentity);
    }
    GyroStabilizer saved(24, 10, 0);
    saved.RestoreTrack(times, orientations, kIdentity);
    return saved.SaveToFile(path) ? 0 : 1;
  };
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(save, 0, 1), "");
}

TEST(Cache, FileHoldsTheStatedBytesAndLoadingKeepsTheFlag) {
  const support::TempDir dir;
  GyroStabilizer saved(24, 10, 0);
  saved.RestoreTrack({1.5, 2.5}, {kIdentity, Quaterniond(0.8, 0.6, 0, 0)}, Quaterniond(0, 0, 1, 0));
  ASSERT_TRUE(saved.SaveToFile(dir / "cache"));
  EXPECT_EQ(support::ReadFile(dir / "cache"), kCache);
  EXPECT_FALSE(saved.SaveToFile("/dev/full"));

  GyroStabilizer loaded(0, 6, 1);
  EXPECT_FALSE(loaded.LoadFromFile(dir / "missing"));
  ASSERT_TRUE(loaded.LoadFromFile(dir / "cache"));
  EXPECT_EQ(Cache(loaded), std::string(kCache).replace(12, 4, Pack(1)));

  loaded.UpdateMainOrientation();
  Deque<double> times;
  Deque<Quaterniond> orientations;
  Quaterniond main;
  loaded.ExportTrack(times, orientations, main);
  EXPECT_THAT(times, ElementsAre(1.5, 2.5));
  EXPECT_LT(main.angularDistance(orientations[0].slerp(0.5, orientations[1])), 1e-12);
}

// Beside the counts and lengths, a track whose times fall or are no numbers, or whose rotations
// are no numbers, as only damage makes: the users of a track plan feeds and look times up in it.
TEST(Cache, DamagedBytesChangeNothing) {
  constexpr size_t kFirstRotation = 28, kFirstTime = 100, kSecondTime = 108, kMainRotation = 116;
  const double nan = std::nan("");
  std::vector<std::string> damaged = {
      std::string(kCache).replace(0, 8, Pack(uint64_t{20401})),
      std::string(kCache).replace(20, 8, Pack(uint64_t{1} << 59)),
      std::string(kCache).replace(92, 8, Pack(uint64_t{1} << 40)),
      std::string(kCache).replace(92, 8, Pack(uint64_t{1})),
      std::string(kCache).replace(kSecondTime, 8, Pack(-7.49371e227)),
      std::string(kCache).replace(kSecondTime, 8, Pack(std::nextafter(1.5, 0.0))),
      std::string(kCache).replace(kFirstTime, 8, Pack(nan)),
      std::string(kCache).replace(kSecondTime, 8, Pack(INFINITY)),
      std::string(kCache).replace(kFirstRotation + 8, 8, Pack(nan)),
      std::string(kCache).replace(kFirstRotation + 32 + 24, 8, Pack(-INFINITY)),
      std::string(kCache).replace(kMainRotation, 8, Pack(nan))};
  for (size_t size = 0; size < kCache.size(); ++size) damaged.push_back(kCache.substr(0, size));
  GyroStabilizer stabilizer(0, 6, 1);
  stabilizer.RestoreTrack({9}, {Turn(1)}, Turn(2));
  const std::string before = Cache(stabilizer);
  for (const std::string& bytes : damaged) {
    EXPECT_FALSE(stabilizer.DeserializeFromBuffer({bytes.begin(), bytes.end()}));
    ASSERT_EQ(Cache(stabilizer), before);
  }
  // Times that repeat do not fall.
  const std::string repeated = std::string(kCache).replace(kSecondTime, 8, Pack(1.5));
  ASSERT_TRUE(stabilizer.DeserializeFromBuffer({repeated.begin(), repeated.end()}));
  EXPECT_THAT(stabilizer.GetTimestampQueue(), ElementsAre(1.5, 1.5));
}

// The writer offers far more than a pipe holds, so it can hand all of it over only to a reader that
// reads on past the format value.
TEST(Cache, AFileThatIsNoCacheIsLeftAfterItsFormatValue) {
  constexpr size_t kOffered = 8 << 20;
  const support::TempDir dir;
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
  size_t accepted = 0;
  std::thread writer([&] {
    const int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string bytes = Pack(uint64_t{20401}, 24, 0, 10, uint64_t{0});
    bytes.resize(kOffered);
    for (ssize_t written = 0; accepted < bytes.size() && written >= 0; accepted += written)
      written = write(fd, bytes.data() + accepted, bytes.size() - accepted);
    close(fd);
  });
  GyroStabilizer stabilizer(0, 6, 1);
  stabilizer.RestoreTrack({9}, {Turn(1)}, Turn(2));
  const std::string before = Cache(stabilizer);
  EXPECT_FALSE(stabilizer.LoadFromFile(pipe));
  writer.join();
  std::signal(SIGPIPE, previous_handler);
  EXPECT_LT(accepted, kOffered / 2);
  EXPECT_EQ(Cache(stabilizer), before);
}

}  // namespace
}  // namespace tvq::Stabilizer
