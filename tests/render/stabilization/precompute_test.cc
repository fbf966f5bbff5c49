/*
 * Checks stabilisation end to end: gyro records are loaded once into a precomputed track, trimmed
 * into results for a time window, answered from by the runtime object, and printed by the text
 * dump. Some tests go through the SequenceStabilizer facade, some drive PrecomputeStabilization
 * directly, and one feeds a live gyro source. Loading has to come first, since trimming or saving
 * before it yields nothing. Many refusals return no value, so the tests read them from the
 * captured log, which makes the wording of those messages part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "asset/sensor/gyro_raw_data.h"
#include "clip_fixture.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/debug_dump.h"
#include "render/stabilization/sequence_stabilizer.h"
#include "render/stabilization/time/gyro_time_converter.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/log_capture.h"
#include "viewpath/online/sliding_window_filter.h"

namespace qelrender {
namespace {

// Stab type 2 is the one the dump prints as kFullDirectional; the dump tests also expect filter
// type 6, so changing either value here breaks their fixed lines.
ResolveGyroOptions Options() {
  ResolveGyroOptions options;
  options.stabType = 2;
  options.filterType = 6;
  return options;
}

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// The check before LoadData keeps a failed resolve from being dereferenced here, and the caller
// then receives the null pointer.
std::shared_ptr<SequenceStabilizer> Loaded(const Clip& clip, const ResolveGyroOptions& options) {
  auto facade = Stabilizer::ResolveSequenceStabilizer(clip.asset(), options);
  EXPECT_TRUE(facade);
  if (facade) {
    EXPECT_EQ(facade->LoadData(), 0);
  }
  return facade;
}

// Walks one object through its life: refused calls before loading, one successful Calculate, then
// a refused second one. The order matters, because after line-by-line refusals the same object
// must still load normally.
TEST(PrecomputeStabilization, CalculateOnceAndStopOnRequest) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  auto precompute = std::make_shared<PrecomputeStabilization>(clip.asset(), Options());
  ASSERT_TRUE(precompute->GetGyroStabilizer());
  support::LogCapture log;
  EXPECT_EQ(precompute->Trim(tvq::ClipTime(0.0), tvq::ClipTime(1000.0)), nullptr);
  EXPECT_EQ(precompute->SaveStabilizationCache(clip.dir() / "x", 0),
            PrecomputeStabilization::kNotLoaded);
  // A negative rate and one that is not a number are separate cases: every ordered comparison with
  // NaN is false, so a test such as rate <= 0 would not catch it.
  precompute->SetFrameRate(-25);
  precompute->SetFrameRate(std::nan(""));
  EXPECT_TRUE(log.Contains("refused frame rate"));
  precompute->SetLoadSwingMotion(true, 0);
  EXPECT_TRUE(log.Contains("period count must > 0"));

  auto stopped = std::make_shared<PrecomputeStabilization>(clip.asset(), Options());
  // The stop is requested before Calculate starts and must still hold when it does. A second
  // object is used so that the request cannot reach the one loaded below.
  stopped->QuitLoading();
  EXPECT_EQ(stopped->Calculate(), PrecomputeStabilization::kStopped);
  EXPECT_FALSE(stopped->IsLoaded());

  uint64_t reported = 0;
  // The handler keeps only the latest count, so after Calculate it holds the final report, which
  // must equal the number of samples. It captures a local by reference, which therefore has to
  // outlive the loading.
  precompute->SetLoadProgressHandle([&](uint64_t processed, uint64_t) { reported = processed; });
  EXPECT_EQ(precompute->Calculate(), 0);
  EXPECT_EQ(reported, clip.samples().size());
  EXPECT_EQ(precompute->Calculate(), PrecomputeStabilization::kAlreadyLoaded);
  EXPECT_TRUE(log.Contains("load data, but it has loaded once"));
  // The track is loaded by now, so the failure comes from the folder that does not exist and gives
  // kFailed, not the kNotLoaded seen above.
  EXPECT_EQ(precompute->SaveStabilizationCache("/nonexistent-folder/cache", 0),
            RuntimeStabRes::kFailed);
}

// The trailer's gyro delay moves every gyro time, as a single-precision value, once it has a sweep.
TEST(PrecomputeStabilization, DelayAndSweepFromTheTrailer) {
  const Clip clip(support::CameraMotion::Shaky(), false, 12.3456789, 8.5);
  const auto facade = Loaded(clip, Options());
  // Compared exactly. Floats between 8 and 16 lie 2^-20, about 9.5e-7, apart, so 12.3456789 has no
  // exact float and an offset kept in double precision would not be equal.
  EXPECT_EQ(facade->GetGyroTimeOffsetMs(), static_cast<float>(12.3456789));
  EXPECT_EQ(facade->GetSweepTimeMs(), 8.5);
  // Gyro time is the first frame's time plus the clip time plus the delay: with the first frame at
  // 500 ms, 500 + 1000 + 12.3457 gives about 1512.3457.
  EXPECT_NEAR(facade->ToGyroTimeMs(tvq::ClipTime(1000.0), 0),
              kFirstFrameMs + 1000.0 + static_cast<double>(static_cast<float>(12.3456789)), 1e-6);

  // The delay is the same as above, so only the zero sweep can account for an offset of 0.
  const Clip noSweep(support::CameraMotion::Shaky(), false, 12.3456789, 0);
  const auto unswept = Loaded(noSweep, Options());
  EXPECT_EQ(unswept->GetGyroTimeOffsetMs(), 0);
  EXPECT_EQ(unswept->GetSweepTimeMs(), 0);
}

TEST(PrecomputeStabilization, ShortWindowsKeepEachSampleOnceInOrder) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Loaded(clip, Options());
  const auto precompute = facade->GetPrecomputeStabilization();
  // All three windows start 12 s into the clip and differ only in length, from a few frames to two
  // seconds.
  for (double lengthMs : {100.0, 300.0, 2000.0}) {
    SCOPED_TRACE(lengthMs);
    const auto r = precompute->Trim(tvq::ClipTime(12000.0), tvq::ClipTime(12000 + lengthMs));
    ASSERT_TRUE(r);
    ASSERT_GT(r->gyroTimeS->size(), 1u);
    for (size_t i = 1; i < r->gyroTimeS->size(); ++i) {
      // Strictly less, so a sample taken twice fails as surely as one out of order.
      ASSERT_LT((*r->gyroTimeS)[i - 1], (*r->gyroTimeS)[i]);
    }
    EXPECT_EQ(r->gyroTimeS->size(), r->gyroQuats->size());
    // Frames are listed at start + i / rate: 1/30 s apart.
    EXPECT_EQ(r->allVideoTimeMs->size(), static_cast<size_t>(lengthMs * 30 / 1000) + 1);
  }
  // A window of no length keeps a finite ratio, so that its result can be saved and read back.
  const auto point = precompute->Trim(tvq::ClipTime(5000.0), tvq::ClipTime(5000.0));
  ASSERT_TRUE(point);
  // Dividing one zero length by another would give NaN, so 1 is expected instead.
  EXPECT_EQ(point->timeRatio, 1);
  support::TempDir dir;
  ASSERT_EQ(point->SaveData(dir / "point"), RuntimeStabRes::kSaved);
  RuntimeStabRes loaded;
  loaded.cachePath = dir / "point";
  // Reading reports success with the same kSaved code as writing.
  ASSERT_EQ(loaded.LoadData(), RuntimeStabRes::kSaved);
  EXPECT_EQ(loaded.gyroTimeS->size(), point->gyroTimeS->size());
}

// The window follows a clip time's second time when it has one; the result's range keeps the
// first.
TEST(PrecomputeStabilization, TrimmedRangeKeepsTheClipTimes) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Loaded(clip, Options());
  tvq::ClipTime start(0, 2000.0), end(0, 4000.0);
  // Only the start gets a second time. The frames must therefore begin at 3000 ms while the
  // reported range still begins at 2 s; the end has a single time and stays at 4 s.
  start.clipSrcTime = tvq::PwTime::FromMs(3000);
  const auto r = facade->GetPrecomputeStabilization()->Trim(start, end);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->allVideoTimeMs->front(), 3000);
  // Neither -7 is a possible answer, so the checks below also prove that both outputs were
  // written.
  double startS = -7, endS = -7;
  r->GetTimeRange(startS, endS);
  EXPECT_DOUBLE_EQ(startS, 2);
  EXPECT_DOUBLE_EQ(endS, 4);
}

TEST(PrecomputeStabilization, ClearedFixedTimeStaysCleared) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  auto precompute = std::make_shared<PrecomputeStabilization>(clip.asset(), Options());
  ASSERT_EQ(precompute->Calculate(), 0);
  // The fixed time is set on the converter after loading and is picked up by the next trim, so
  // each result reflects the state at the moment it is made. A value of -1 in a result means that
  // no time is fixed.
  precompute->GetTimeConverter()->SetFixedTimeMs(1234);
  EXPECT_EQ(precompute->TrimWholeClip()->fixedTimeMs, 1234);
  precompute->ClearFixedGyroTime();
  EXPECT_EQ(precompute->TrimWholeClip()->fixedTimeMs, -1);
}

// A result holds only a footage filter type that the cache can read back: another is refused.
TEST(PrecomputeStabilization, FootageFilterTypesThatNameNoFilterAreRefused) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  auto precompute = std::make_shared<PrecomputeStabilization>(clip.asset(), Options());
  precompute->SetFootageFilterType(4);
  // The filter types run from 0 to 4, so -1 and 5 are the nearest values outside on either side. A
  // refusal must leave the earlier 4 in place, through loading and into the trimmed result.
  for (const int type : {-1, 5, 99}) precompute->SetFootageFilterType(type);
  EXPECT_EQ(precompute->GetFootageFilterType(), 4);
  ASSERT_EQ(precompute->Calculate(), 0);
  EXPECT_EQ(precompute->TrimWholeClip()->footageFilterType, 4);
}

// A state handed out and given back restores the track without reading the records again.
TEST(PrecomputeStabilization, SerializedStateRestoresTheTrack) {
  const Clip clip(support::CameraMotion::Shaky(), true);
  const auto first = Loaded(clip, Options());
  auto buffer = std::make_shared<std::vector<char>>();
  ASSERT_TRUE(first->GetSerializedStabilizerBuffer(buffer));
  support::LogCapture log;
  EXPECT_FALSE(first->GetSerializedBulletTimeBuffer(buffer));
  // A null buffer is refused with a message and a false return, not dereferenced.
  EXPECT_FALSE(first->GetSerializedStabilizerBuffer(nullptr));
  EXPECT_TRUE(log.Contains("Input Buffer is empty."));

  ResolveGyroOptions options = Options();
  options.serializedStabilizerBuffer = buffer;
  const auto second = Loaded(clip, options);
  EXPECT_TRUE(second->IsLoadedFromSerializedStabilizerBuffer());
  for (double ms = 1000; ms < 29000; ms += 1234) {
    // Exact equality, not a tolerance: the restored track has to give the very same quaternions at
    // all 23 times asked.
    EXPECT_EQ(second->GetStabilizerQuaternion(ms), first->GetStabilizerQuaternion(ms)) << ms;
  }
  // A restored state counts as loaded, so Calculate declines just as it does after a normal load.
  EXPECT_EQ(second->GetPrecomputeStabilization()->Calculate(),
            PrecomputeStabilization::kAlreadyLoaded);

  // Swing motion needs the records themselves: the cache is passed over.
  ResolveGyroOptions swing = options;
  // The copied options still carry the valid buffer, so the stab type alone decides that it is not
  // used.
  swing.stabType = 15;
  const auto swinging = Loaded(clip, swing);
  EXPECT_FALSE(swinging->IsLoadedFromSerializedStabilizerBuffer());

  // A buffer cut to its first five bytes and a three-byte bullet-time buffer are both unusable.
  // Loaded still expects LoadData to return 0, so damaged caches must lead to reading the records,
  // not to a failed load.
  ResolveGyroOptions damaged = Options();
  damaged.serializedStabilizerBuffer =
      std::make_shared<std::vector<char>>(buffer->begin(), buffer->begin() + 5);
  damaged.serializedBulletTimeBuffer = std::make_shared<std::vector<char>>(3, '\0');
  const auto fallback = Loaded(clip, damaged);
  EXPECT_FALSE(fallback->IsLoadedFromSerializedStabilizerBuffer());
  // Matched letter by letter against the logged text, spelling included.
  EXPECT_TRUE(log.Contains("primary stab serialized buffer invaild"));
  EXPECT_TRUE(log.Contains("BulletTime Cache Buff is invalid."));
}

// In real-time mode the answers come from the gyro ring, fed with the frame times' orientations.
TEST(SequenceStabilizer, RealTimeSourceAnswersFromTheRing) {
  const auto records = ToRecords(support::CameraMotion::Shaky().Samples(6, 200));
  // Passes the same stab type 2 and filter type 6 as Options, but takes a gyro source directly
  // instead of a clip's asset. Duration, rate, window and feed times are all set before LoadData,
  // which fills the ring from them.
  auto facade = std::make_shared<SequenceStabilizer>(
      std::make_shared<LiveGyroData<>>(support::kBodyAxesGyroType, records), 2, 6);
  facade->SetVideoDurationS(5);
  facade->SetFrameRate(25);
  facade->SetSlidingWindowParam(5, 25);
  std::vector<double> frames;
  // Five seconds at 25 frames per second, both ends included: 126 times, 40 ms apart, from 0 to
  // 5000 ms, hence the queue size expected below.
  for (int i = 0; i <= 125; ++i) frames.push_back(i * 40.0);
  facade->SetFeedTimeList(frames);
  ASSERT_EQ(facade->LoadData(), 0);
  const auto runtime = facade->GetRuntimeStabilization();
  ASSERT_TRUE(runtime->GetGyroQueue());
  EXPECT_EQ(facade->GetGyroQueueSize(), 126);
  EXPECT_EQ(runtime->GetFilter()->GetCategory(), GyroFilter::kOnlineCategory);

  const auto stabilizer = facade->GetGyroStabilizer();
  // Each time asked, 40 + 400k ms, is a multiple of 40 and so a fed frame time, where the ring
  // holds an orientation of its own.
  for (double ms = 40; ms < 5000; ms += 400) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    stabilizer->GetQuaternion(ms / 1000, q);
    // The stabiliser is asked in seconds and the facade in milliseconds. The facade's answer is
    // the inverse of the orientation converted to render space. The glm constructor takes w first.
    const glm::quat expected = glm::inverse(Stabilizer::ConvertQuatToRenderSpace(
        glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                  static_cast<float>(q.z()))));
    // The length of the difference also pins the sign: q and -q are the same rotation but would
    // lie 2 apart.
    EXPECT_LT(glm::length(facade->GetStabilizerQuaternion(ms) - expected), 1e-6) << ms;
  }
  const glm::quat view = facade->GetDirectionalQuaternion(2000);
  EXPECT_NEAR(glm::length(view), 1, 1e-5);
}

TEST(RuntimeStabilization, SettingsCountChanges) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Loaded(clip, Options());
  const auto runtime = facade->GetRuntimeStabilization();
  int revision = -1;
  // Passes the revision last seen and receives the current one. Nothing has changed yet, so a
  // caller at 0 is up to date.
  EXPECT_FALSE(runtime->IsDataDirty(0, &revision));
  // Setting the value already held must not count as a change, or the renderer would redo work for
  // nothing.
  runtime->SetStabType(runtime->GetStabType());
  EXPECT_FALSE(runtime->IsDataDirty(0, &revision));
  runtime->SetAutoRoll(0);
  EXPECT_TRUE(runtime->IsDataDirty(0, &revision));
  EXPECT_EQ(revision, 1);

  support::LogCapture log;
  runtime->SetOnlineFilterType(2);
  EXPECT_TRUE(log.Contains("current gyro data from file, but try set Online filter"));
  runtime->SetSourceOffset("not an offset");
  EXPECT_TRUE(log.Contains("failed set offset, invalid offset:not an offset"));
  DynamicConfigParam param;
  // An invalid lens offset rejects the whole update: the stab type sent with it is not applied and
  // stays 2. The revision still being 1 shows that none of the refused calls since SetAutoRoll
  // counted.
  param.lensOffset = "not an offset";
  param.stabType = 0;
  runtime->UpdateDynamicConfigParam(param);
  EXPECT_EQ(runtime->GetStabType(), 2);
  runtime->IsDataDirty(0, &revision);
  EXPECT_EQ(revision, 1);

  // A window from 10 s to 20 s takes lists up to 10 s beyond either end.
  const auto window = facade->Trim(tvq::ClipTime(10000.0), tvq::ClipTime(20000.0));
  ASSERT_TRUE(window);
  const struct {
    double firstMs, lastMs;
    // Both limits are inclusive: 0 and 30000 ms pass, while -1 and 30001 ms, one millisecond
    // outside, do not.
    bool accepted;
  } lists[] = {{0, 1000, true}, {-1, 1000, false}, {5000, 30001, false}, {5000, 30000, true}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.firstMs);
    // The log keeps earlier refusals, so the search starts at its length before this call;
    // otherwise one refusal would make every later list look refused.
    const size_t before = log.text().size();
    window->SetFeedTimeList(
        std::vector<tvq::ClipTime>{tvq::ClipTime(l.firstMs), tvq::ClipTime(l.lastMs)});
    const bool refused = log.text().find("idxTimedListInMs", before) != std::string::npos;
    EXPECT_EQ(refused, !l.accepted);
  }
  // An empty matrix is how this call reports failure, so its size is the test of success.
  EXPECT_TRUE(runtime->Get2DImageRotationFixMatrix(1000, 640, 480).size() > 0);
}

// The switch changes how the view is smoothed, and nothing that was set before it.
TEST(RuntimeStabilization, SwitchToOnlineFilterKeepsTheSettings) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Loaded(clip, Options());
  const auto runtime = facade->GetRuntimeStabilization();
  // Held to show later that the switch replaces the smoothing inside this same GyroFilter object,
  // so pointers to it stay valid.
  const auto filter = runtime->GetFilter();
  runtime->SetStabType(0);
  runtime->SetGyroTimeOffsetMs(7.5f);
  runtime->SetFixedGyroTimeMs(1234);
  int before = -1;
  // Reads the revision after the three settings, so that the last checks measure the switch alone:
  // it must count as exactly one change.
  runtime->IsDataDirty(0, &before);
  EXPECT_EQ(runtime->GetQueueCapacity(), 0);

  runtime->SwitchToOnlineFilter();
  EXPECT_EQ(runtime->GetFilter(), filter);
  EXPECT_EQ(filter->GetCategory(), GyroFilter::kOnlineCategory);
  EXPECT_TRUE(dynamic_cast<tvq::SlidingWindowFilterBase*>(filter->GetFilter().get()));
  EXPECT_EQ(runtime->GetQueueCapacity(), RuntimeStabilization::kQueueCapacity);
  // Filter and runtime must share one ring; with separate ones, samples fed through the runtime
  // would not reach the smoothing.
  EXPECT_EQ(filter->GetGyroQueue(), runtime->GetGyroQueue());
  EXPECT_EQ(runtime->GetStabType(), 0);
  EXPECT_EQ(runtime->GetGyroDelayTimeMs(), 7.5f);
  ASSERT_TRUE(runtime->HasFixedGyroTime());
  EXPECT_EQ(runtime->GetFixedGyroTimeMs(), 1234);
  // The fixed time stands in for the clip time, so the 40 ms has no effect: 500 + 1234 + 7.5 =
  // 1741.5. The offset 7.5 is exact as a float, which allows an exact comparison.
  EXPECT_EQ(runtime->ToGyroTimeMs(tvq::ClipTime(0, 40.0), 0), kFirstFrameMs + 1234 + 7.5);
  int after = -1;
  EXPECT_TRUE(runtime->IsDataDirty(before, &after));
  EXPECT_EQ(after, before + 1);
}

TEST(DebugDump, WritesTheFixedLayout) {
  const Clip clip(support::CameraMotion::Shaky(), false);
  const auto facade = Loaded(clip, Options());
  support::TempDir dir;
  std::string error;
  EXPECT_FALSE(DumpSequenceStabilizerToFile(dir / "none", nullptr, &error));
  EXPECT_EQ(error, "input sequenceStabilizer is empty.");
  // The stream forms write nothing of what is not there.
  std::ostringstream nothing;
  // Unlike the file form, which refuses a null facade with an error, the stream forms treat null
  // as nothing to write and succeed.
  EXPECT_TRUE(DumpGyroStabilizer(nothing, nullptr));
  EXPECT_TRUE(DumpFootageFilter(nothing, nullptr));
  EXPECT_TRUE(DumpGyroFilter(nothing, nullptr));
  EXPECT_TRUE(DumpSequenceStabilizer(nothing, nullptr));
  EXPECT_EQ(nothing.str(), "");
  EXPECT_FALSE(DumpSequenceStabilizerToFile("/nonexistent-folder/dump", facade, &error));
  EXPECT_EQ(error, "ofstream open failed. file:/nonexistent-folder/dump");
  // On Linux this device opens normally but fails writes for lack of space, so the dump has to
  // check the stream after writing, not just after opening.
  EXPECT_FALSE(DumpSequenceStabilizerToFile("/dev/full", facade, &error));
  // Earlier failures left text here; clearing it lets the next check show that a successful dump
  // adds no error.
  error.clear();
  ASSERT_TRUE(DumpSequenceStabilizerToFile(dir / "dump", facade, &error));
  EXPECT_TRUE(error.empty());

  std::istringstream text(support::ReadFile(dir / "dump"));
  int quats = 0, times = 0;
  std::string last;
  for (std::string line; std::getline(text, line);) {
    if (line.find(" StabQuat:") != std::string::npos ||
        line.find(" DirtQuat:") != std::string::npos) {
      ++quats;
    }
    if (line.starts_with("Pts:")) {
      ++times;
      last = line;
    }
  }
  // Two quaternion lines for each of the 1000 frames, and one time line each. The last frame is
  // 999 x 33.3667 ms, printed as 33333.3.
  EXPECT_EQ(quats, 2000);
  EXPECT_EQ(times, 1000);
  EXPECT_TRUE(last.starts_with("Pts:33333.3 GyroTime:")) << last;

  std::ostringstream empty;
  DumpGyroStabilizer(empty, std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 6, 1));
  EXPECT_EQ(empty.str(), "--- tvq::Stabilizer::GyroStabilizer ---\nCount: 0\n--- ---\n");
}

// The dump's lines in order, with the values of a clip whose gyro delay is 12.3456789 ms: the
// settings (after loading, the sub-media type and the direction are the facade's own answers), a
// thousand frames at 30000/1001 per second, the track, the gyro filter and its footage filter.
TEST(DebugDump, LabelsValuesAndOrder) {
  const Clip clip(support::CameraMotion::Shaky(), false, 12.3456789, 8.5);
  const auto facade = Loaded(clip, Options());
  support::TempDir dir;
  ASSERT_TRUE(DumpSequenceStabilizerToFile(dir / "dump", facade, nullptr));
  const std::string text = support::ReadFile(dir / "dump");
  // Checked on the raw text, because std::getline yields the same lines whether or not the last
  // one ends with a newline.
  ASSERT_TRUE(text.ends_with('\n'));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  size_t at = 0;
  // Consumes one line per call. Past the end it returns a fixed text, so a short dump shows up as
  // mismatches instead of an out-of-range read; that text is static because a reference to it is
  // returned.
  const auto next = [&]() -> const std::string& {
    static const std::string kEnd = "(end of the dump)";
    return at < lines.size() ? lines[at++] : kEnd;
  };
  const auto expectLines = [&](std::initializer_list<std::string> expected) {
    for (const std::string& line : expected) EXPECT_EQ(next(), line);
  };
  const auto expectPrefix = [&](const std::string& prefix) {
    const std::string& line = next();
    EXPECT_TRUE(line.starts_with(prefix)) << line << " does not start with " << prefix;
    // The rest of the line goes back to the caller. The minimum keeps substr from throwing when a
    // mismatched line is shorter than the prefix.
    return line.substr(std::min(prefix.size(), line.size()));
  };
  // Default stream formatting keeps six significant digits, so 33.366667 becomes 33.3667, as in
  // the dump.
  const auto streamed = [](double value) { return (std::ostringstream() << value).str(); };
  // " x y z w", each with six decimals.
  const auto expectQuaternion = [](const std::string& text, const glm::quat& q) {
    std::istringstream numbers(text);
    float x, y, z, w;
    ASSERT_TRUE(numbers >> x >> y >> z >> w) << text;
    EXPECT_EQ(text.size(), text.find_last_of("0123456789") + 1);
    // Six decimals round each component by at most 5e-7, or 2e-6 over all four, which the limit of
    // 3e-6 leaves room for.
    EXPECT_LT(std::abs(x - q.x) + std::abs(y - q.y) + std::abs(z - q.z) + std::abs(w - q.w), 3e-6)
        << text;
  };

  expectLines({"--- ---", "SequenceStabilizer.", "--- ---", "DelayTime:12.345679",
               "SweepTime:8.500000", "PtsFreeze:false"});
  expectPrefix("FreezedTimestamp:");
  expectLines({"DarklightStabOptimize:false", "Filter_type:6", "Online_Filter_Type:4",
               "Footage_Filter_Type:1", "Stab_Type:2",
               "IsLoadedFromSerializedStabilizerBuffer:false",
               "IsUseMainOrientationWhileStabOff:false", "SubMediaType:-1", "BatchConsumeCount:0",
               "BidirectionOptimize:false", "--- 1000 Quat data."});
  // One frame at 30000/1001 per second lasts 1001/30 ms.
  const double frameMs = 33.36666666666667;
  const float delayMs = 12.3456789f;
  for (int i = 0; i < 1000; ++i) {
    const double t = i * frameMs;
    const std::string head = "i:" + std::to_string(i) + " timestampInMs:" + streamed(t);
    const std::string stab = expectPrefix(head + " StabQuat:");
    const std::string view = expectPrefix(head + " DirtQuat:");
    // Labels and times are checked for every frame, quaternion values only for eleven of them,
    // from 0 to 970.
    if (i % 97 == 0) {
      expectQuaternion(stab, facade->GetStabilizerQuaternion(t));
      expectQuaternion(view, facade->GetDirectionalQuaternion(t));
    }
  }
  expectLines({"--- 1000 timeConvert data."});
  for (int i = 0; i < 1000; ++i) {
    const double t = i * frameMs;
    expectLines({"Pts:" + streamed(t) + " GyroTime:" + streamed(kFirstFrameMs + t + delayMs)});
  }
  // Written as literals to pin the layout independently of the helpers. Eighteen lines of
  // settings, 2000 quaternions and a heading put frame 0 at index 2019, so frame 1 is at 2020: 500
  // + 33.3667 + 12.3457 = 545.712.
  EXPECT_EQ(lines[2020], "Pts:33.3667 GyroTime:545.712");
  EXPECT_EQ(lines[3018], "Pts:33333.3 GyroTime:33845.6");
  expectLines({"--- ---", "--- tvq::Stabilizer::GyroStabilizer ---"});

  const auto& times = facade->GetGyroStabilizer()->GetTimestampQueue();
  expectLines({"Count: " + std::to_string(times.size())});
  for (size_t i = 0; i < times.size(); ++i) {
    expectPrefix("i:" + std::to_string(i) + " ts:" + streamed(times[i]) + " forwardQuat: ");
  }
  expectLines({"--- ---", "--- GyroFilter", "stab type:kFullDirectional", "feed exposure:false",
               "exposure time offset:0", "filter category:0", "offline filter type:1",
               "online filter type:4"});
  EXPECT_FALSE(expectPrefix("offset:").empty());

  const std::string boundary = next();
  EXPECT_TRUE(boundary == "--- PerspectiveProjectBoundry" ||
              boundary == "--- StereoscopicProjectBoundry")
      << boundary;
  for (const char* label : {"Source_Resolution:", "Destination_Resolution:",
                            "MinimalRotateThreshold:", "CamreaFace:", "HFov:"}) {
    expectPrefix(label);
  }
  // The vertical field of view shares the line of the horizontal one, which the loop has just
  // consumed, hence the index at - 1.
  EXPECT_NE(lines[at - 1].find(" VHov:"), std::string::npos);
  expectLines({"--- ---", "FootageFilterBase_FIR"});
  for (const char* label : {"Max_Fov:", "Min_Fov:", "Threshold:"}) expectPrefix(label);
  expectLines({"orient"});
  std::vector<std::string> orientations;
  // The number of orientations is not fixed in advance, so lines are taken until the next heading;
  // the bound on at ends the loop if that heading never comes.
  while (at < lines.size() && lines[at] != "ori_orient") {
    orientations.push_back(expectPrefix("i:" + std::to_string(orientations.size()) + " orient:"));
  }
  EXPECT_FALSE(orientations.empty());
  expectLines({"ori_orient"});
  for (size_t i = 0; i < orientations.size(); ++i) {
    // The second list must repeat the first entry by entry, in equal number, compared as printed
    // text.
    EXPECT_EQ(expectPrefix("i:" + std::to_string(i) + " ori_orient:"), orientations[i]);
  }
  expectLines({"--- ---"});
  // Nothing may follow the closing separator.
  EXPECT_EQ(at, lines.size());
}

}  // namespace
}  // namespace qelrender
