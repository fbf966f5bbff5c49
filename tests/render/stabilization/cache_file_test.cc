/*
 * Checks the stabilization cache on disk at three levels: single values through File, whole
 * results saved and loaded through RuntimeStabRes, and cache bytes damaged on purpose. A separate
 * Python script that reads and writes the same format serves as the reference, and Describe prints
 * a loaded result the way the script prints a file, so the two can be compared as text. The script
 * also lists where the counts lie in a file, and the damage tests work out field positions from
 * those offsets. Other inputs are built in memory, often by Track, and saved into temporary
 * folders.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "render/stabilization/cache/file_handle.h"
#include "render/stabilization/cache/runtime_stab_res.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using Quats = tvq::Deque<Eigen::Quaterniond>;

// Prints the bits of the value and not a rounded decimal, so that texts differ when values differ
// in the last bit, or as 0 and -0 do. 1.0 gives 3ff0000000000000; the buffer holds 16 digits and
// the terminator.
std::string Hex(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// A float keeps its own 32-bit form, 3f800000 for 1.0. Without this overload it would widen to
// double and print 16 digits.
std::string Hex(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[9];
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

std::string HexBytes(const std::string& bytes) {
  std::string text;
  // The unsigned type matters for bytes from 0x80 up: a signed char 0x9d would widen to ffffff9d,
  // and the three-byte buffer would keep just "ff".
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

// The fields of a result in the order and form of the reference reader's lines.
std::string Describe(const RuntimeStabRes& r) {
  std::ostringstream out;
  // The header must be present: the caller asserts that the load gave one before it comes here.
  const CacheMeta& meta = *r.cacheMeta;
  // Each value follows a space, so a field without values leaves its bare name on the line.
  auto line = [&](const char* name, const std::vector<std::string>& values) {
    out << name;
    for (const auto& value : values) out << " " << value;
    out << "\n";
  };
  auto number = [&](const char* name, int64_t value) { line(name, {std::to_string(value)}); };
  // A null series and an empty one both give no values, so the printed line does not tell them
  // apart.
  auto reals = [](const auto* series) {
    std::vector<std::string> values;
    if (series) {
      for (double v : *series) values.push_back(Hex(v));
    }
    return values;
  };
  // Flattens n rotations to 4n values. The components are taken by name, since Eigen's four-number
  // constructor has w first while the lines have it last.
  auto quats = [](const Quats* series) {
    std::vector<std::string> values;
    if (series) {
      for (const auto& q : *series) {
        for (double v : {q.x(), q.y(), q.z(), q.w()}) values.push_back(Hex(v));
      }
    }
    return values;
  };
  auto quat = [&](const Eigen::Quaterniond& q) {
    return std::vector<std::string>{Hex(q.x()), Hex(q.y()), Hex(q.z()), Hex(q.w())};
  };
  number("magic", CacheMeta::kMagic);
  number("kind", meta.kind);
  line("name", {HexBytes(meta.name)});
  number("rangeSeconds", meta.rangeSeconds);
  number("metaFilterType", meta.filterType);
  number("hasShutterSpeeds", meta.hasShutterSpeeds);
  number("hasSwingMotions", meta.hasSwingMotions);
  number("hasBulletRotations", meta.hasBulletRotations);
  number("gyroType", r.gyroType);
  number("stabType", r.stabType);
  number("filterType", r.filterType);
  number("footageFilterType", r.footageFilterType);
  line("lensOffset", {HexBytes(r.lensOffset)});
  line("sweepTimeMs", {Hex(r.sweepTimeMs)});
  number("multiBatch", r.multiBatch);
  number("timelapseCount", r.timelapseCount);
  number("hasFisheyeModelRotation", r.hasFisheyeModelRotation);
  const glm::quat& f = r.fisheyeModelRotation;
  line("fisheyeModelRotation", {Hex(f.x), Hex(f.y), Hex(f.z), Hex(f.w)});
  number("useMainRotation", r.useMainRotation);
  number("darklightOptimize", r.darklightOptimize);
  number("multiTvqStabilizerAligned", r.multiTvqStabilizerAligned);
  line("exposureTimeOffsetMs", {Hex(r.exposureTimeOffsetMs)});
  number("autoRoll", r.autoRoll);
  number("openGLMode", r.openGLMode);
  number("nightMode", r.nightMode);
  line("fixedTimeMs", {Hex(r.fixedTimeMs)});
  // An absent optional field keeps its line, with a name and no value, which sets it apart from a
  // stored 0.
  line("useGravityCalib", r.useGravityCalib ? std::vector{std::to_string(*r.useGravityCalib)}
                                            : std::vector<std::string>{});
  line("autoFovRange",
       r.autoFovRange ? std::vector{Hex(*r.autoFovRange)} : std::vector<std::string>{});
  std::vector<std::string> adjust;
  if (const auto& a = r.gyroFilterRenderFovAdjust) {
    adjust = {Hex(a->sphereRadius), Hex(a->distance), Hex(a->fovRad), Hex(a->heightWidthRatio)};
  }
  line("gyroFilterRenderFovAdjust", adjust);
  line("allVideoTimeMs", reals(r.allVideoTimeMs.get()));
  line("videoGyroTimeMs", reals(r.videoGyroTimeMs.get()));
  line("videoSubGyroTimeMs", reals(r.videoSubGyroTimeMs.get()));
  line("durationListMs", reals(&r.durationListMs));
  line("frameTimestamps", reals(r.frameTimestamps.get()));
  line("rollAngles", reals(r.rollAngles.get()));
  line("presetvideoGyroTimeS", reals(r.presetvideoGyroTimeS.get()));
  line("timelapseTimeS", reals(r.timelapseTimeS.get()));
  // The first element spells out std::pair so that the list's type can be deduced; the braces
  // after it then convert to that type.
  for (const auto& [name, value] : {std::pair{"videoGyroStartS", r.videoGyroStartS},
                                    {"videoGyroEndS", r.videoGyroEndS},
                                    {"gyroRangeStartS", r.gyroRangeStartS},
                                    {"gyroRangeEndS", r.gyroRangeEndS},
                                    {"delayTimeMs", r.delayTimeMs}}) {
    line(name, {Hex(value)});
  }
  line("meanQuat", quat(r.meanQuat));
  line("subMeanQuat", quat(r.subMeanQuat));
  line("mainRotation", quat(r.mainRotation));
  line("timeRatio", {Hex(r.timeRatio)});
  line("gyroTimeS", reals(r.gyroTimeS.get()));
  line("gyroQuats", quats(r.gyroQuats.get()));
  // These lines appear only when the header's flag announces the series, unlike the optional
  // fields above, whose names are printed in either case.
  if (meta.hasShutterSpeeds) line("shutterSpeeds", reals(r.shutterSpeeds.get()));
  if (meta.hasSwingMotions) line("swingMotions", quats(r.swingMotions.get()));
  if (meta.hasBulletRotations) line("bulletRotations", quats(r.bulletRotations.get()));
  return out.str();
}

// The script runs as its own process and shares no code with the reader under test, so a mistake
// made alike in our reader and our writer still shows up against it.
std::string Reference(const std::string& path) {
  return support::CommandOutput({support::kPython, CACHE_FORMAT_SCRIPT, "read", path});
}

// Hands back the path it was given, so that a call can stand where a file name is wanted. With
// optional set, the file also carries the frame timestamps and the three extra series per sample.
std::string WriteReference(const std::string& path, bool optional, int samples) {
  support::CommandOutput({support::kPython, CACHE_FORMAT_SCRIPT, "write", path,
                          optional ? "1" : "0", std::to_string(samples)});
  return path;
}

// The reference reader's lines without the range layout, and that layout.
std::pair<std::string, std::string> SplitLayout(const std::string& lines) {
  std::string fields, layout;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // The match is case-sensitive, which keeps "rangeSeconds" among the fields: its capital S does
    // not match "ranges".
    const bool isLayout = line.starts_with("ranges") || line.starts_with("counts");
    (isLayout ? layout : fields) += line + "\n";
  }
  return {fields, layout};
}

// Returns the numbers of the first line that starts with name: "ranges 1000 1000 500" gives {1000,
// 1000, 500}. Without such a line the result is empty, so callers compare the whole list or its
// size before they index it.
std::vector<int64_t> LayoutNumbers(const std::string& layout, const char* name) {
  std::istringstream in(layout);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    std::vector<int64_t> numbers;
    std::istringstream values(line.substr(std::strlen(name)));
    for (int64_t v; values >> v;) numbers.push_back(v);
    return numbers;
  }
  return {};
}

TEST(CacheFile, HandleByteForms) {
  support::TempDir dir;
  const std::string path = dir / "forms";
  {
    File file;
    EXPECT_EQ(file.Size(), -1);
    EXPECT_TRUE(file.IsEnd());
    ASSERT_TRUE(file.Create(path));
    EXPECT_EQ(file.Size(), 0);
    // The result is 1 although the file grows by four bytes, so it is not a byte count as the
    // result of WriteRealDeque below is.
    EXPECT_EQ(file.WriteInt(10298339), 1);
    EXPECT_EQ(file.Size(), 4);
    file.WriteDouble(1.0);
    EXPECT_EQ(file.Size(), 12);
    file.WriteInt(-1);
    file.WriteInt64(1);
    // glm's constructor takes w first, but the bytes go out as x, y, z, w: twelve zero bytes, then
    // the float 1.0.
    file.WriteQuat(glm::quat(1, 0, 0, 0));
    auto reals = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{1, 2, 3, 4, 5});
    // From index 2 only 3, 4 and 5 exist, so 24 bytes reach the file, yet the result counts the 10
    // elements asked for: 10 * 8 = 80. It cannot serve as a measure of how far the file grew.
    EXPECT_EQ(file.WriteRealDeque(reals, 2, 10), 80);
    EXPECT_EQ(file.WriteChar("x", 0), 0);
    EXPECT_TRUE(file.Close());
  }
  const std::string bytes = support::ReadFile(path);
  // Integers are stored high byte first, so 10298339, which is 0x009d23e3, begins with 00 9d.
  // Floating-point values are stored low byte first, so the 3f of 1.0 comes last.
  const std::string expected =
      std::string("\x00\x9d\x23\xe3", 4) + std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8) +
      std::string("\xff\xff\xff\xff", 4) + std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8) +
      std::string(12, '\0') + std::string("\x00\x00\x80\x3f", 4);
  // The fixed part takes 4 + 8 + 4 + 8 + 16 = 40 bytes, and the three doubles of the series take
  // the other 24.
  ASSERT_EQ(bytes.size(), expected.size() + 24);
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);

  File file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(file.Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(file.ReadInt(), 10298339);
  EXPECT_EQ(file.ReadDouble(), 1.0);
  // The four ff bytes written as -1 read back as 2^32 - 1 when taken as unsigned.
  EXPECT_EQ(file.ReadUInt(), 4294967295u);
  EXPECT_EQ(file.ReadInt64(), 1);
  glm::quat q(0, 0, 0, 0);
  file.ReadQuat(q);
  EXPECT_EQ(q, glm::quat(1, 0, 0, 0));
  // The nines must be overwritten in place: a read that appended would leave six values.
  auto reals = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{9, 9, 9});
  file.ReadRealDeque(reals, 0, 3);
  EXPECT_EQ(std::vector<double>(reals->begin(), reals->end()), (std::vector<double>{3, 4, 5}));
  EXPECT_TRUE(file.IsEnd());
  EXPECT_THROW(file.ReadInt(), FileReadError);
  // Five bytes remain, fewer than the eight of a double, and a read that runs short throws instead
  // of giving back a part.
  file.Seek(bytes.size() - 5);
  EXPECT_THROW(file.ReadDouble(), FileReadError);
}

TEST(CacheFile, ClosedHandleRefusesEverything) {
  support::LogCapture log;
  File file;
  // The folder does not exist, so the handle stays closed for the calls that follow.
  EXPECT_FALSE(file.Create("/nonexistent-folder/cache"));
  EXPECT_EQ(file.WriteInt(1), -1);
  EXPECT_EQ(file.Pos(), -1);
  // On a closed handle ReadDouble answers -1.0 while ReadInt throws, so code that starts with a
  // double has to look at the result of Open.
  EXPECT_EQ(file.ReadDouble(), -1.0);
  EXPECT_THROW(file.ReadInt(), FileReadError);
  EXPECT_FALSE(file.Open(""));
  EXPECT_TRUE(log.Contains("fileHandle is empty!"));
  EXPECT_TRUE(log.Contains("file name is empty!"));
}

// A series operation without a deque does nothing, and a write of more bytes than its int result
// counts is refused, with nothing written; either refusal of a write fails the save.
TEST(CacheFile, SeriesWithoutADequeOrBeyondAnIntAreRefused) {
  support::TempDir dir;
  const std::string path = support::WriteFile(dir / "stood", "what stood");
  auto reals = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{1, 2, 3, 4, 5});
  auto quats = std::make_shared<Quats>();
  quats->push_back(Eigen::Quaterniond::Identity());
  // 2147483647 / 8 is 268435455 doubles, or 2147483640 bytes: the longest run of doubles whose
  // byte count still fits an int.
  const int kMostReals = std::numeric_limits<int>::max() / 8;
  {
    File file;
    ASSERT_TRUE(file.Create(path));
    EXPECT_EQ(file.WriteRealDeque(reals, 0, kMostReals), kMostReals * 8);
    EXPECT_TRUE(file.Close());
  }
  // The huge count was accepted, but just the five elements that exist were written.
  EXPECT_EQ(support::ReadFile(path).size(), 5 * 8u);
  const support::LogCapture log;
  // The count asked for is what is judged, not the elements at hand: reals has five, and one past
  // the limit is still refused. A negative count is refused too, and 1 << 26 quaternions of 32
  // bytes make 2^31 bytes, one more than an int holds.
  const std::function<int(File&)> refused[] = {
      [](File& f) { return f.WriteRealDeque(nullptr); },
      [](File& f) { return f.WriteQuaternionDeque(nullptr); },
      [](File& f) { return f.WriteRealDeque(nullptr, 0, 1); },
      [](File& f) { return f.WriteQuaternionDeque(nullptr, 0, 1); },
      [&](File& f) { return f.WriteRealDeque(reals, 0, kMostReals + 1); },
      [&](File& f) { return f.WriteRealDeque(reals, 2, std::numeric_limits<int>::max()); },
      [&](File& f) { return f.WriteRealDeque(reals, 0, std::numeric_limits<int>::min()); },
      [&](File& f) { return f.WriteQuaternionDeque(quats, 0, 1 << 26); },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    File file;
    ASSERT_TRUE(file.Create(path));
    // Four bytes go in first, so that a position of 4 afterwards shows that the refused write
    // added nothing.
    file.WriteInt(7);
    EXPECT_EQ(refused[i](file), -1);
    EXPECT_EQ(file.Pos(), 4);
    // The handle remembers the refusal: Close reports failure although the WriteInt before it went
    // through.
    EXPECT_FALSE(file.Close());
  }
  File file;
  ASSERT_TRUE(file.Open(path));
  file.ReadRealDeque(nullptr);
  file.ReadQuaternionDeque(nullptr);
  file.ReadRealDeque(nullptr, 0, 3);
  file.ReadQuaternionDeque(nullptr, 0, 1);
  EXPECT_EQ(file.Pos(), 0);
  EXPECT_TRUE(log.Contains("no deque in ReadRealDeque"));
}

// The parameter says whether the reference file carries the optional fields and series.
class CacheFormat : public ::testing::TestWithParam<bool> {};

// Our reader against a file written from the byte table alone, and our writer against a reader made
// from it: every field bit for bit, and the same bytes back.
TEST_P(CacheFormat, AgreesWithAnIndependentReaderAndWriter) {
  const bool optional = GetParam();
  support::TempDir dir;
  const std::string theirs = WriteReference(dir / "theirs", optional, 2345);
  const auto [fields, layout] = SplitLayout(Reference(theirs));

  support::LogCapture log;
  // From 0 to -1 means the whole track; a narrower window could drop samples and would not match
  // the reference text.
  RuntimeStabRes loaded(theirs, 0, -1);
  ASSERT_TRUE(loaded.cacheMeta);
  EXPECT_EQ(Describe(loaded), fields);
  // Checked on the pointer, since the printed line would be the same for an empty series.
  EXPECT_EQ(loaded.frameTimestamps != nullptr, optional);

  const std::string ours = dir / "ours";
  ASSERT_EQ(loaded.SaveData(ours), RuntimeStabRes::kSaved);
  // Each range names the first element of every series it carries.
  for (const char* verb : {"read", "write"}) {
    for (const char* series : {"rangeShutterSpeed", "rangeSwingMotion", "rangeBulletRotation"}) {
      EXPECT_EQ(log.Contains(std::string(verb) + " " + series + " start:"), optional)
          << verb << " " << series;
    }
  }
  // The text comparison names the field that differs; the byte comparison after it also covers
  // whatever the script does not print.
  EXPECT_EQ(Reference(ours), Reference(theirs));
  EXPECT_EQ(support::ReadFile(ours), support::ReadFile(theirs));
}

INSTANTIATE_TEST_SUITE_P(OptionalSeries, CacheFormat, ::testing::Bool());

// A track of 100 samples a second from 0 s, with video and gyro times equal.
std::shared_ptr<RuntimeStabRes> Track(int samples, double startS, double endS, double ratio) {
  auto r = std::make_shared<RuntimeStabRes>();
  r->allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
  r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  r->videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  // Frames stop two seconds before endS, so gyro samples go on past the last frame: with endS at
  // 24.99 no frame lies beyond 22990 ms.
  for (double ms = 0; ms <= (endS - 2) * 1000; ms += 1000.0 / 30) {
    r->allVideoTimeMs->push_back(ms);
    r->videoGyroTimeMs->push_back(ms);
  }
  r->gyroTimeS = std::make_shared<tvq::Deque<double>>();
  r->gyroQuats = std::make_shared<Quats>();
  // Sample i lies at startS + i / 100, so 6401 samples from -2 s end at 62 s. The angle grows by
  // 0.001 rad per sample, which gives neighbours different rotations.
  for (int i = 0; i < samples; ++i) {
    r->gyroTimeS->push_back(startS + i / 100.0);
    r->gyroQuats->push_back(
        Eigen::Quaterniond(Eigen::AngleAxisd(i * 1e-3, Eigen::Vector3d::UnitZ())));
  }
  r->videoGyroStartS = startS;
  r->videoGyroEndS = endS;
  r->timeRatio = ratio;
  r->footageFilterType = 1;  // Trimming always gives one that names a footage filter.
  return r;
}

// Each range holds one element of every series per sample: series of another length are refused
// before anything is written.
TEST(CacheFile, SeriesOfAnotherLengthAreNotSaved) {
  support::TempDir dir;
  const auto series = [](int n) {
    auto quats = std::make_shared<Quats>();
    for (int i = 0; i < n; ++i) quats->push_back(Eigen::Quaterniond::Identity());
    return quats;
  };
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    const auto r = Track(2500, 0, 24.99, 1);
    // Empty is not the same as null. A null pointer means that the result has no such series,
    // which may be saved; an empty deque is a series of length 0 against 2500 samples.
    if (variant == 0) r->shutterSpeeds = std::make_shared<tvq::Deque<double>>();
    if (variant == 1) r->swingMotions = series(2499);
    if (variant == 2) r->bulletRotations = series(3);
    // A surplus is refused as a shortage is: 2501 rotations against 2500 times.
    if (variant == 3) r->gyroQuats = series(2501);
    const std::string path = dir / ("short" + std::to_string(variant));
    EXPECT_EQ(r->SaveData(path), RuntimeStabRes::kFailed);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The counterpart of the refusals: a series of the right length is saved, with the other two
  // left null.
  const auto whole = Track(2500, 0, 24.99, 1);
  whole->bulletRotations = series(2500);
  EXPECT_EQ(whole->SaveData(dir / "whole"), RuntimeStabRes::kSaved);
}

// A still image's result has no video time and the gyro time of its picture, and its cache reads
// back; maps of other unequal lengths are refused.
TEST(CacheFile, AStillImageReadsBack) {
  const struct {
    const char* maps;
    size_t videoTimes, gyroTimes, subGyroTimes;
    bool reads;
  } cases[] = {
      {"a still image", 0, 1, 0, true},
      {"a still image with a second time map", 0, 1, 1, true},
      {"a gyro time for each video time", 3, 3, 3, true},
      {"two gyro times and no video time", 0, 2, 0, false},
      {"a gyro time too few", 3, 2, 0, false},
      {"a second time map of another length", 0, 1, 2, false},
  };
  support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maps);
    const auto r = Track(300, 0, 3, 1);
    const auto times = [](size_t n, double firstMs) {
      auto ms = std::make_shared<tvq::Deque<double>>();
      for (size_t i = 0; i < n; ++i) ms->push_back(firstMs + 40.0 * static_cast<double>(i));
      return ms;
    };
    r->allVideoTimeMs = times(c.videoTimes, 0);
    r->videoGyroTimeMs = times(c.gyroTimes, 540);
    r->videoSubGyroTimeMs = times(c.subGyroTimes, 560);
    // The unequal maps are saved as well, since their lengths are judged when the cache is read.
    ASSERT_EQ(r->SaveData(dir / "cache"), RuntimeStabRes::kSaved);
    const RuntimeStabRes read(dir / "cache", 0, -1);
    // The constructor returns no status, so a null gyroTimeS is the sign that the cache was
    // refused.
    EXPECT_EQ(read.gyroTimeS != nullptr, c.reads);
    if (!c.reads || !read.gyroTimeS) continue;
    EXPECT_EQ(read.gyroTimeS->size(), 300u);
    EXPECT_EQ(read.allVideoTimeMs->size(), c.videoTimes);
    ASSERT_EQ(read.videoGyroTimeMs->size(), c.gyroTimes);
    EXPECT_EQ(read.videoGyroTimeMs->front(), 540);
    EXPECT_EQ(read.videoSubGyroTimeMs->size(), c.subGyroTimes);
  }
}

TEST(CacheFile, RangesAndWindows) {
  support::TempDir dir;
  const std::string path = dir / "track";
  ASSERT_EQ(Track(2500, 0, 24.99, 1)->SaveData(path), RuntimeStabRes::kSaved);
  const auto ranges = LayoutNumbers(SplitLayout(Reference(path)).second, "ranges");
  // 2500 samples at 100 a second, cut every 10 s, give two full ranges and a last one of 500.
  EXPECT_EQ(ranges, (std::vector<int64_t>{1000, 1000, 500}));

  // A window loads whole ranges, not the exact span. 12 s to 18 s lies inside the second range, so
  // all its 1000 samples from 10 s on come back; an end of 25 s or -1 adds the last 500. An end
  // before the start still loads the range that holds the start: 5000 to 3000 gives the first 1000
  // samples.
  const struct {
    double startMs, endMs;
    double firstS;
    size_t samples;
  } windows[] = {
      {12000, 18000, 10, 1000}, {12000, 25000, 10, 1500}, {12000, -1, 10, 1500},
      {0, 5000, 0, 1000},       {5000, 3000, 0, 1000},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.startMs);
    RuntimeStabRes window(path, w.startMs, w.endMs);
    ASSERT_TRUE(window.gyroTimeS);
    EXPECT_EQ(window.gyroTimeS->size(), w.samples);
    EXPECT_DOUBLE_EQ(window.gyroTimeS->front(), w.firstS);
  }
}

// Ranges step by the gyro span of the whole saved window, margins included, so range k need not
// reach back to video second 10k.
TEST(CacheFile, WindowStartIsCoveredAfterMargins) {
  support::TempDir dir;
  const std::string path = dir / "margins";
  // Here 64 s of gyro time belong to 60 s of video, so a 10 s range steps by about 10.67 s.
  // Counted from -2 s, range 5 would begin near 51.33 s, too late for a window from 50 s, and the
  // range before it is needed as well.
  ASSERT_EQ(Track(6401, -2, 62, 64.0 / 60)->SaveData(path), RuntimeStabRes::kSaved);
  for (double startS : {50.0, 20.0, 0.2, 10.0}) {
    SCOPED_TRACE(startS);
    RuntimeStabRes window(path, startS * 1000, (startS + 5) * 1000);
    ASSERT_TRUE(window.gyroTimeS && !window.gyroTimeS->empty());
    EXPECT_LE(window.gyroTimeS->front(), startS);
    EXPECT_GE(window.gyroTimeS->back(), startS + 5);
    // Strictly rising times show that neighbouring ranges were joined in order and that none was
    // read twice.
    for (size_t i = 1; i < window.gyroTimeS->size(); ++i) {
      ASSERT_LT((*window.gyroTimeS)[i - 1], (*window.gyroTimeS)[i]);
    }
  }
}

TEST(CacheFile, DamagedFilesFailToLoad) {
  support::TempDir dir;
  const std::string good = WriteReference(dir / "good", true, 40);
  const std::string bytes = support::ReadFile(good);
  const std::string path = dir / "damaged";
  // Calls LoadData directly because it returns a status. A failed load must also leave the object
  // as it was: the lens offset set beforehand survives, and neither samples nor header appear.
  auto failsToLoad = [&](const std::string& damaged) {
    support::WriteFile(path, damaged);
    RuntimeStabRes r;
    r.cachePath = path;
    r.lensOffset = "kept";
    return r.LoadData() == RuntimeStabRes::kFailed && r.lensOffset == "kept" && !r.gyroTimeS &&
           !r.cacheMeta;
  };
  // The undamaged bytes must load, or the failures below would prove nothing about the damage.
  ASSERT_FALSE(failsToLoad(bytes));
  // Each proper prefix has to fail, down to the empty file, so no part at the end of the file may
  // be treated as optional.
  for (size_t length = 0; length < bytes.size(); ++length) {
    ASSERT_TRUE(failsToLoad(bytes.substr(0, length))) << "cut at " << length;
  }
  const auto counts = LayoutNumbers(SplitLayout(Reference(good)).second, "counts");
  // The offsets point at the counts themselves: two strings, eight series, the number of ranges,
  // and the sample count of the one range. Data starts four bytes after such an offset.
  ASSERT_EQ(counts.size(), 2 + 8 + 1 + 1);
  // A file cut short fails as the read that runs out of bytes does: inside the lens offset or a
  // list, which are read as runs of bytes, inside a count, or inside a series of values.
  for (const auto& [where, length, text] :
       {std::tuple{"the lens offset", counts[1] + 4 + 5, "Could not read chars"},
        {"the video times", counts[2] + 4 + 8 * 10 + 3, "Could not read at position"},
        {"the clip durations", counts[5] + 4 + 8, "Could not read chars"},
        {"the frame times", counts[6] + 4 + 8 * 40, "Could not read chars"},
        {"the count of ranges", counts[10] + 2, "Could not read atom length"},
        {"a range's count", counts[11] + 3, "Could not read atom length"},
        {"a range's samples", counts[11] + 4 + 8 * 3, "Could not read at position"}}) {
    SCOPED_TRACE(testing::Message() << "cut inside " << where);
    const support::LogCapture log;
    EXPECT_TRUE(failsToLoad(bytes.substr(0, length)));
    EXPECT_TRUE(log.Contains("invalid stabilization cache " + path + ": " + text + "\n"))
        << log.text();
  }
  // As signed big-endian integers these are -1 and 2147483647, so each count is tried both
  // negative and far larger than the file could hold.
  for (int64_t offset : counts) {
    for (const char* value : {"\xff\xff\xff\xff", "\x7f\xff\xff\xff"}) {
      std::string damaged = bytes;
      damaged.replace(offset, 4, value, 4);
      EXPECT_TRUE(failsToLoad(damaged)) << "count at " << offset;
    }
  }
  // The window's gyro end, second of the five doubles before the quaternions, set to infinity.
  std::string endless = bytes;
  // Counted back from the number of ranges: 8 bytes of time ratio, three rotations of 32 and five
  // doubles, then one double forward, which lands 136 bytes before it.
  const size_t gyroEnd = counts[10] - 8 - 32 * 3 - 8 * 5 + 8;
  double storedEnd;
  std::memcpy(&storedEnd, bytes.data() + gyroEnd, sizeof storedEnd);
  // Proves that the offset hits the intended field: 40 samples at 100 a second, less 2, give -1.6.
  ASSERT_DOUBLE_EQ(storedEnd, 40 / 100.0 - 2);
  endless.replace(gyroEnd, 8, std::string("\x00\x00\x00\x00\x00\x00\xf0\x7f", 8));
  EXPECT_TRUE(failsToLoad(endless));

  // Times that do not rise or are not finite.
  const auto withDouble = [&](size_t at, double value) {
    std::string damaged = bytes;
    damaged.replace(at, 8, reinterpret_cast<const char*>(&value), 8);
    return damaged;
  };
  const size_t videoTimes = counts[2] + 4, videoGyroTimes = counts[3] + 4,
               gyroTimes = counts[11] + 4;
  double firstVideo, firstGyro;
  std::memcpy(&firstVideo, bytes.data() + videoTimes, 8);
  std::memcpy(&firstGyro, bytes.data() + gyroTimes, 8);
  int32_t gyroCount = 0;  // Counts are big-endian.
  for (int i = 0; i < 4; ++i)
    gyroCount = gyroCount << 8 | static_cast<uint8_t>(bytes[counts[11] + i]);
  // Later cases change the second gyro time, at gyroTimes + 8, which must belong to this range.
  ASSERT_GT(gyroCount, 1);
  const size_t lastGyroTime = gyroTimes + 8 * (gyroCount - 1);
  // The fixed time comes before the three optional fields, flags and values, and the first series;
  // the delay is the last of the five doubles before the quaternions.
  const size_t fixedTime = counts[2] - (4 * 3 + 4 + 8 + 8 * 4) - 8,
               delay = counts[10] - 8 - 32 * 3 - 8;
  double storedFixed, storedDelay;
  std::memcpy(&storedFixed, bytes.data() + fixedTime, 8);
  std::memcpy(&storedDelay, bytes.data() + delay, 8);
  // These known values guard the two offsets: after a change of layout the test stops here instead
  // of damaging some other field.
  ASSERT_EQ(storedFixed, -1.0);
  ASSERT_EQ(storedDelay, 20.0);
  // The orientations follow the range's times, then its shutter speeds, swing motions and bullet
  // rotations; the mean, secondary mean and main rotations come before the time ratio.
  const size_t orientations = gyroTimes + 8 * gyroCount,
               swingMotions = orientations + 40 * gyroCount,
               bulletRotations = swingMotions + 32 * gyroCount,
               meanRotation = counts[10] - 8 - 32 * 3, mainRotation = counts[10] - 8 - 32;
  int32_t offsetLength = 0;
  for (int i = 0; i < 4; ++i)
    offsetLength = offsetLength << 8 | static_cast<uint8_t>(bytes[counts[1] + i]);
  // After the lens offset: the sweep time, the multi-batch flag, the count and the rotation's flag.
  const size_t fisheyeRotation = counts[1] + 4 + offsetLength + 8 + 4 + 8 + 4;
  EXPECT_FALSE(failsToLoad(withDouble(gyroTimes + 8, firstGyro)));  // equal times are allowed
  // Another finite value than the stored -1 loads, so the refusals of this field below come from
  // the value not being finite.
  EXPECT_FALSE(failsToLoad(withDouble(fixedTime, 1500)));
  // The infinities sit where an order check alone would let them through: minus infinity as the
  // first time and plus infinity as the last still rise. NaN needs its own check too, since it
  // compares false with everything.
  for (const auto& [damage, at, value] :
       {std::tuple{"a NaN gyro time", gyroTimes + 8, std::nan("")},
        {"a NaN first gyro time", gyroTimes, std::nan("")},
        {"a falling gyro time", gyroTimes + 8, firstGyro - 0.5},
        {"a falling video time", videoTimes + 8, firstVideo - 1},
        {"an infinite first video time", videoTimes, -INFINITY},
        {"an infinite last gyro time", lastGyroTime, INFINITY},
        {"a NaN gyro time of a video time", videoGyroTimes + 8, std::nan("")},
        {"an infinite gyro time of a video time", videoGyroTimes, -INFINITY},
        {"a NaN fixed time", fixedTime, std::nan("")},
        {"an infinite fixed time", fixedTime, -INFINITY},
        {"an infinite delay", delay, INFINITY},
        {"a NaN orientation", orientations + 32 * 3 + 8, std::nan("")},
        {"an infinite orientation", orientations + 32 * (gyroCount - 1) + 24, -INFINITY},
        {"a NaN swing motion", swingMotions, std::nan("")},
        {"an infinite bullet rotation", bulletRotations + 32 * (gyroCount - 1), INFINITY},
        {"a NaN mean rotation", meanRotation + 16, std::nan("")},
        {"an infinite main rotation", mainRotation + 24, INFINITY},
        // The double's high half, as the fisheye rotation's y, is a float NaN.
        {"a NaN fisheye rotation", fisheyeRotation, std::nan("")},
        {"a NaN preset feed time", counts[8] + 4 + 8, std::nan("")},
        {"an infinite time-lapse feed time", counts[9] + 4, INFINITY}}) {
    support::LogCapture log;
    EXPECT_TRUE(failsToLoad(withDouble(at, value))) << damage;
    EXPECT_TRUE(log.Contains("invalid stabilization cache")) << damage;
  }

  std::string noRanges = bytes;
  // Three 4-byte integers and a 6-byte name come first, so this field starts at 18.
  noRanges.replace(18, 4, std::string("\0\0\0\0", 4));  // rangeSeconds, after the name
  EXPECT_TRUE(failsToLoad(noRanges));

  // The footage filter type, just before the lens offset, must name a footage filter, which the
  // set-up builds: one byte flipped, a negative type, one past the last.
  const auto withType = [&](int32_t type) {
    std::string damaged = bytes;
    for (int i = 0; i < 4; ++i)
      damaged[counts[1] - 4 + i] = static_cast<char>(type >> (24 - 8 * i));
    return damaged;
  };
  // Both ends of the accepted span load, so 5 below is the first value past it.
  for (int32_t type : {0, 4}) EXPECT_FALSE(failsToLoad(withType(type))) << type;
  for (int32_t type : {16777217, -1, 5, 77}) {
    support::LogCapture log;
    EXPECT_TRUE(failsToLoad(withType(type))) << type;
    EXPECT_TRUE(log.Contains("footageFilterType " + std::to_string(type))) << type;
  }
}

TEST(CacheFile, SaveReportsWhatCouldNotBeWritten) {
  support::TempDir dir;
  const auto track = Track(300, 0, 2.99, 1);
  EXPECT_EQ(track->SaveData(dir / "missing/cache"), RuntimeStabRes::kFailed);
  // On Linux this device can be opened but fails writes with a full-disk error, so the failure
  // comes after a successful open.
  EXPECT_EQ(track->SaveData("/dev/full"), RuntimeStabRes::kFailed);
  track->gyroQuats = nullptr;
  EXPECT_EQ(track->SaveData(dir / "cache"), RuntimeStabRes::kFailed);
  // The refused save must leave nothing behind that reads as a cache.
  EXPECT_FALSE(RuntimeStabRes::ReadCacheMeta(dir / "cache"));
  EXPECT_FALSE(RuntimeStabRes::ReadCacheMeta(dir / "nothing"));
}

TEST(CacheFile, ASaveOnAFullDiskKeepsTheCacheThatStood) {
  const auto save = [](const std::string& path, int round) {
    // The later save is much larger: at 40 bytes for a time and a rotation, 2500 samples take
    // 100000 bytes against 12000 for 300.
    const auto track = round == 0 ? Track(300, 0, 2.99, 1) : Track(2500, 0, 24.99, 1);
    return track->SaveData(path);
  };
  EXPECT_EQ(
      support::FullDiskKeepsWhatWasSaved(save, RuntimeStabRes::kSaved, RuntimeStabRes::kFailed),
      "");
}

TEST(CacheFile, ASaveThatThrowsPartWayKeepsTheCacheThatStood) {
  support::TempDir dir;
  const std::string path = support::WriteFile(dir / "cache", "old");
  try {
    // The throw destroys the handle without a Close, and what was written so far must then not
    // take the place of the old file.
    File file;
    ASSERT_TRUE(file.Create(path));
    file.WriteInt(10298339);
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(support::ReadFile(path), "old");
}

// A damaged file may hold a great many empty ranges between a window and the samples at its last
// frame's gyro time: reading the window back passes each of them once, as their size promises.
TEST(CacheFile, AWindowPassesARunOfEmptyRangesOnce) {
  support::TempDir dir;
  RuntimeStabRes r;
  r.gyroTimeS = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{0, 1, 15, 20});
  r.gyroQuats = std::make_shared<Quats>();
  r.gyroQuats->resize(4, Eigen::Quaterniond::Identity());
  r.allVideoTimeMs = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{0, 1000});
  // The second frame is one second into the video but 20 s into the gyro times, so even a window
  // of 1 s needs the last sample.
  r.videoGyroTimeMs = std::make_shared<tvq::Deque<double>>(tvq::Deque<double>{0, 20000});
  r.videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  r.videoGyroEndS = 20;
  r.footageFilterType = 1;
  const std::string path = dir / "cache";
  ASSERT_EQ(r.SaveData(path), RuntimeStabRes::kSaved);
  const std::string bytes = support::ReadFile(path);
  // The file ends with the range count and the ranges, each a big-endian count and its samples
  // of a time and a rotation: here the first sample, then the three others.
  const auto countAt = [&](size_t at) {
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) count = count << 8 | static_cast<uint8_t>(bytes[at + i]);
    return count;
  };
  // Steps over the given number of ranges, each 4 bytes of count and 40 per sample, and returns
  // where they end. The size check stops the walk when a wrong starting guess leads past the file.
  const auto rangesEnd = [&](size_t at, uint32_t ranges) {
    for (uint32_t k = 0; k < ranges && at + 4 <= bytes.size(); ++k) at += 4 + 40 * countAt(at);
    return at;
  };
  size_t rangesAt = 0;
  // Searches backwards for the range count, from the last place where two counts still fit. A
  // match needs 2 ranges, 1 sample in the first, and an end exactly at the end of the file: 4 + 44
  // + 124 = 172 bytes before it.
  for (size_t at = bytes.size() - 8; at > 0 && rangesAt == 0; --at) {
    const uint32_t ranges = countAt(at);
    if (ranges == 2 && countAt(at + 4) == 1 && rangesEnd(at + 4, ranges) == bytes.size())
      rangesAt = at;
  }
  ASSERT_GT(rangesAt, 0u);
  // Each empty range is just a zero count, so a million of them add 4 MB.
  constexpr uint32_t kEmpty = 1000000;
  std::string damaged = bytes.substr(0, rangesAt);
  const uint32_t ranges = countAt(rangesAt) + kEmpty;
  for (int i = 0; i < 4; ++i) damaged += static_cast<char>(ranges >> (24 - 8 * i));
  // The first range is copied whole, then come the empty ones, then the second range from byte 48
  // on. The samples and their order stay as they were; only the distance between them grows.
  damaged += bytes.substr(rangesAt + 4, 4 + 40);
  damaged += std::string(4 * kEmpty, '\0');
  damaged += bytes.substr(rangesAt + 4 + 4 + 40);
  support::WriteFile(path, damaged);

  // The limit is generous for a single pass, but going over the run again for each range would
  // take some 5 * 10^11 steps. The steady clock is not moved by changes to the system time.
  const auto began = std::chrono::steady_clock::now();
  const RuntimeStabRes window(path, 0, 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  ASSERT_TRUE(window.gyroTimeS);
  EXPECT_EQ(std::vector<double>(window.gyroTimeS->begin(), window.gyroTimeS->end()),
            (std::vector<double>{0, 1, 15, 20}));
}

TEST(CacheFile, HeaderRecord) {
  support::TempDir dir;
  const std::string path = dir / "cache";
  ASSERT_EQ(Track(300, 0, 2.99, 1)->SaveData(path), RuntimeStabRes::kSaved);
  // Three big-endian integers, the last of them the name's length of 6, and then the first byte of
  // the name.
  EXPECT_EQ(HexBytes(support::ReadFile(path).substr(0, 13)),
            "009d23e30000006900000006"
            "4e");
  const auto meta = RuntimeStabRes::ReadCacheMeta(path);
  ASSERT_TRUE(meta);
  auto expected = std::make_shared<CacheMeta>();
  // The track sets its footage filter type to 1, yet the header is expected to hold -1: the two
  // are separate fields.
  expected->filterType = -1;
  // The two pointers refer to different objects, so equality here goes by content; changing a
  // single flag below is enough to end it.
  EXPECT_TRUE(meta == expected);
  meta->hasSwingMotions = true;
  EXPECT_FALSE(meta == expected);
  EXPECT_EQ(RuntimeStabRes().GetMemoryByte(), 864);
}

}  // namespace
}  // namespace qelrender
