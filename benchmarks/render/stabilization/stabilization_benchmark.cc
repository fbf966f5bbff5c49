// The stabiliser's intake, queries, time map, gyro ring and cache file, each beside the plainest
// code that does the same work: a bare integration loop, std::upper_bound with Eigen's or glm's
// slerp, and one fwrite or fread of as many bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/raw_items.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/cache/runtime_stab_res.h"
#include "render/stabilization/gyro_filter.h"
#include "render/stabilization/queue/circular_queue.h"
#include "render/stabilization/runtime_stabilization.h"
#include "render/stabilization/sequence_stabilizer.h"
#include "render/stabilization/time/runtime_time_converter.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/compare.h"
#include "support/gyro_peer.h"
#include "support/memory.h"
#include "support/offsets.h"
#include "viewpath/filter/footage_filter_base.h"

namespace qelrender {
namespace {

using support::BareEigenLoop;
using support::HeapInUse;

constexpr int kGyroOnly = 12;
constexpr double kMinutes = 10;

const std::vector<tvq::ImuSample>& Samples() {
  static const auto samples = support::CameraMotion::Shaky().Samples(60 * kMinutes, 1000);
  return samples;
}

// The samples as 56-byte records, with whole milliseconds.
std::vector<RawGyroItem>& Records() {
  static auto records = [] {
    std::vector<RawGyroItem> out;
    for (size_t i = 0; i < Samples().size(); ++i) {
      const auto& s = Samples()[i];
      RawGyroItem r;
      r.timestamp = static_cast<int64_t>(i);
      r.acc = {s.accel.x(), s.accel.y(), s.accel.z()};
      r.gyro = {s.gyro.x(), s.gyro.y(), s.gyro.z()};
      out.push_back(r);
    }
    return out;
  }();
  return records;
}

std::shared_ptr<GyroRawData> GyroData() {
  auto& records = Records();
  auto buffer = std::make_shared<RawDataMemBuffer>(
      chisel::WritableBufferRef(records.data(),
                                static_cast<int32_t>(records.size() * sizeof(RawGyroItem))),
      sizeof(RawGyroItem));
  return std::make_shared<FixGyroData>(support::kBodyAxesGyroType, 0.0, buffer);
}

std::shared_ptr<PrecomputeStabilization> Prepared(bool stream) {
  auto facade = std::make_shared<SequenceStabilizer>(GyroData(), 2, kGyroOnly);
  auto precompute = facade->GetPrecomputeStabilization();
  precompute->SetBidirectionOptimize(false);
  if (stream) precompute->SetBatchConsumeCount(4096);
  precompute->SetVideoDurationS(60 * kMinutes);
  precompute->SetFrameRate(30);
  return precompute;
}

std::shared_ptr<PrecomputeStabilization> Calculated(bool stream) {
  auto precompute = Prepared(stream);
  return (precompute->Calculate() & ~4) == 0 ? precompute : nullptr;
}

// Calculate against the bare loop. The records are laid out in memory beforehand, untimed; the
// heap counted is what the finished stabiliser holds beyond them, per record.
void Calculate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool stream = state.range(0) != 0;
  std::chrono::duration<double, std::milli> ours{}, peer{};
  for (auto _ : state) {
    const double heap_before = HeapInUse();
    auto precompute = Prepared(stream);
    const auto start = Clock::now();
    if ((precompute->Calculate() & ~4) != 0) state.SkipWithError("Calculate failed");
    const auto between = Clock::now();
    state.counters["bytes_per_record"] = (HeapInUse() - heap_before) / Samples().size();
    const auto again = Clock::now();
    BareEigenLoop(Samples());
    ours += between - start;
    peer += Clock::now() - again;
  }
  state.counters["ours_ms"] = {ours.count(), benchmark::Counter::kAvgIterations};
  state.counters["peer_ms"] = {peer.count(), benchmark::Counter::kAvgIterations};
  state.counters["ratio"] = ours / peer;
}
BENCHMARK(Calculate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void GyroStabilizerProcess(benchmark::State& state) {
  const auto process = [&] {
    tvq::Stabilizer::GyroStabilizer stabilizer(support::kBodyAxesGyroType, kGyroOnly, 1);
    stabilizer.SetCacheSize(static_cast<int>(Samples().size()));
    if (stabilizer.Process(Samples(), false, false) != 0) state.SkipWithError("Process failed");
  };
  support::Compare(state, process, [] { BareEigenLoop(Samples()); });
}
BENCHMARK(GyroStabilizerProcess)->Unit(benchmark::kMillisecond);

std::shared_ptr<RuntimeStabRes> WholeClip() {
  static const auto result = [] {
    const auto precompute = Calculated(false);
    return precompute ? precompute->TrimWholeClip() : nullptr;
  }();
  return result;
}

void MultipleQuaternions(benchmark::State& state) {
  const auto result = WholeClip();
  if (!result) return state.SkipWithError("no result");
  RuntimeStabilization runtime(result);
  std::vector<double> timesMs;
  for (int i = 0; i < 1000; ++i) timesMs.push_back(1000 + i * 33.3667);
  std::vector<double> seconds;
  for (double t : timesMs) seconds.push_back(t / 1000);
  const auto& times = *result->gyroTimeS;
  const auto& quats = *result->gyroQuats;
  const auto peer = [&] {
    std::vector<Eigen::Quaterniond> out;
    out.reserve(seconds.size());
    for (double t : seconds) {
      const auto i =
          static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
      const size_t j = std::clamp<size_t>(i, 1, times.size() - 1);
      const double f = (t - times[j - 1]) / (times[j] - times[j - 1]);
      out.push_back(quats[j - 1].slerp(f, quats[j]));
    }
    benchmark::DoNotOptimize(out.data());
  };
  support::Compare(
      state, [&] { benchmark::DoNotOptimize(runtime.GetMultipleStabilizerQuaternions(timesMs)); },
      peer);
}
BENCHMARK(MultipleQuaternions)->Unit(benchmark::kMicrosecond);

void TimeConversion(benchmark::State& state) {
  auto video = std::make_shared<tvq::Deque<double>>();
  auto gyro = std::make_shared<tvq::Deque<double>>();
  for (int i = 0; i < 18000; ++i) {
    video->push_back(i * 33.3667);
    gyro->push_back(500 + i * 33.3667 * 1.0001);
  }
  RuntimeTimeConverter converter(video, gyro, 0);
  std::vector<double> queries;
  for (int i = 0; i < 1000; ++i) queries.push_back(i * 600.123);
  const auto ours = [&] {
    double sum = 0;
    for (double t : queries) {
      tvq::ClipTime time(t);
      sum += converter.ToGyroTimeMs(time, 0);
    }
    benchmark::DoNotOptimize(sum);
  };
  const auto peer = [&] {
    double sum = 0;
    for (double t : queries) {
      tvq::ClipTime time(t);
      const double ms = time.segmentSrcTime.ToMs();
      const auto i =
          static_cast<size_t>(std::upper_bound(video->begin(), video->end(), ms) - video->begin());
      const size_t j = std::clamp<size_t>(i, 1, video->size() - 1);
      sum += (*gyro)[j - 1] + (ms - (*video)[j - 1]) / ((*video)[j] - (*video)[j - 1]) *
                                  ((*gyro)[j] - (*gyro)[j - 1]);
    }
    benchmark::DoNotOptimize(sum);
  };
  support::Compare(state, ours, peer);
}
BENCHMARK(TimeConversion)->Unit(benchmark::kMicrosecond);

void RingLookup(benchmark::State& state) {
  CircularQueue queue(1000, "bench");
  std::vector<int64_t> times;
  std::vector<glm::quat> quats;
  for (int i = 0; i < 1500; ++i) {
    GyroQueueEntry entry;
    entry.timestampMs = i * 10;
    entry.orientation = glm::angleAxis(i * 1e-3f, glm::vec3(0, 0, 1));
    queue.PushBack(entry);
    if (i >= 501) {
      times.push_back(entry.timestampMs);
      quats.push_back(entry.orientation);
    }
  }
  std::vector<double> queries;
  for (int i = 0; i < 1000; ++i) queries.push_back(5015.5 + i * 9.7);
  const auto ours = [&] {
    for (double t : queries) benchmark::DoNotOptimize(queue.GetGyroData(t));
  };
  const auto peer = [&] {
    for (double t : queries) {
      const auto u = static_cast<int64_t>(t);
      const auto i =
          static_cast<size_t>(std::upper_bound(times.begin(), times.end(), u) - times.begin());
      const size_t j = std::clamp<size_t>(i, 1, times.size() - 1);
      const auto f = static_cast<float>((t - times[j - 1]) / (times[j] - times[j - 1]));
      benchmark::DoNotOptimize(glm::slerp(quats[j - 1], quats[j], f));
    }
  };
  support::Compare(state, ours, peer);
}
BENCHMARK(RingLookup)->Unit(benchmark::kMicrosecond);

void CacheFile(benchmark::State& state) {
  const auto result = WholeClip();
  if (!result) return state.SkipWithError("no result");
  const std::string dir = std::filesystem::temp_directory_path() / "stabilization_benchmark";
  std::filesystem::create_directories(dir);
  const std::string ours_path = dir + "/cache", peer_path = dir + "/bytes";
  if (result->SaveData(ours_path) != 0) return state.SkipWithError("SaveData failed");
  const auto bytes = std::filesystem::file_size(ours_path);
  std::vector<char> data(bytes, 'x');
  const bool load = state.range(0) != 0;
  const auto ours = [&] {
    if (load) {
      RuntimeStabRes loaded(ours_path, 0, -1);
      benchmark::DoNotOptimize(loaded.gyroTimeS);
    } else {
      result->SaveData(ours_path);
    }
  };
  const auto peer = [&] {
    std::FILE* file = std::fopen(peer_path.c_str(), load ? "rb" : "wb");
    if (!file) return;
    if (load) {
      benchmark::DoNotOptimize(std::fread(data.data(), 1, data.size(), file));
    } else {
      benchmark::DoNotOptimize(std::fwrite(data.data(), 1, data.size(), file));
    }
    std::fclose(file);
  };
  {
    std::FILE* file = std::fopen(peer_path.c_str(), "wb");
    if (file) {
      std::fwrite(data.data(), 1, data.size(), file);
      std::fclose(file);
    }
  }
  support::Compare(state, ours, peer);
  state.counters["megabytes"] = static_cast<double>(bytes) / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(CacheFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The set-up of an ordinary clip of `hours` at 1000 Hz and 30 fps, which feeds its filter every
// 50 ms step of the window through the planned range feed, beside the same result fed the list of
// those steps. Both restore the track; neither commits.
std::shared_ptr<RuntimeStabRes> OrdinaryClip(int hours) {
  constexpr int kRate = 1000;
  auto r = std::make_shared<RuntimeStabRes>();
  r->gyroTimeS = std::make_shared<tvq::Deque<double>>();
  r->gyroQuats = std::make_shared<tvq::Deque<Eigen::Quaterniond>>();
  const long samples = static_cast<long>(hours) * 3600 * kRate;
  for (long i = 0; i <= samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    r->gyroTimeS->push_back(t);
    r->gyroQuats->push_back(Eigen::Quaterniond(
        Eigen::AngleAxisd(0.3 * t + 0.02 * std::sin(40 * t), Eigen::Vector3d::UnitZ())));
  }
  r->allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
  r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  for (long frame = 0; frame * 1000.0 / 30 <= hours * 3600000.0; ++frame) {
    r->allVideoTimeMs->push_back(frame * 1000.0 / 30);
    r->videoGyroTimeMs->push_back(frame * 1000.0 / 30);
  }
  r->videoGyroStartS = 0;
  r->videoGyroEndS = hours * 3600.0;
  r->gyroType = support::kBodyAxesGyroType;
  r->filterType = 6;
  r->stabType = 2;
  r->footageFilterType = 1;
  return r;
}

void OrdinarySetUp(benchmark::State& state) {
  const auto ranged = OrdinaryClip(static_cast<int>(state.range(0)));
  auto listed = std::make_shared<RuntimeStabRes>(*ranged);
  listed->presetvideoGyroTimeS = std::make_shared<std::vector<double>>();
  const double steps = std::floor(ranged->videoGyroEndS / 0.05 + 1e-6);
  for (long i = 0; i <= static_cast<long>(steps); ++i) {
    listed->presetvideoGyroTimeS->push_back(std::min(i * 0.05, ranged->videoGyroEndS));
  }
  // The first set-up in a process maps its large buffers afresh, where later ones find them in
  // the heap that the allocator keeps (about 5% at 2 hours): untimed, so that it falls on neither.
  for (const auto& result : {ranged, listed}) RuntimeStabilization warm(result);
  // Each set-up, and each peak below, starts on a trimmed heap, untimed: an untrimmed one reuses
  // what the set-up before it left in the heap, more after ours than after the peer, and ours,
  // which always follows the peer, ran about 3% slower for it at 4 hours.
  using Clock = std::chrono::steady_clock;
  const auto setUp = [](const std::shared_ptr<RuntimeStabRes>& result) {
    malloc_trim(0);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(std::make_unique<RuntimeStabilization>(result));
    return std::chrono::duration<double, std::milli>(Clock::now() - start);
  };
  std::chrono::duration<double, std::milli> ours{}, peer{};
  for (auto _ : state) {
    ours += setUp(ranged);
    peer += setUp(listed);
  }
  state.counters["ours_ms"] = {ours.count(), benchmark::Counter::kAvgIterations};
  state.counters["peer_ms"] = {peer.count(), benchmark::Counter::kAvgIterations};
  state.counters["ratio"] = ours / peer;
  // The growth of the peak resident size over each set-up, the peer's first.
  for (const auto& [name, result] : {std::pair{"peer_peak_kb", listed}, {"peak_kb", ranged}}) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = support::StatusKb("VmRSS");
    { RuntimeStabilization runtime(result); }
    state.counters[name] = static_cast<double>(support::StatusKb("VmHWM") - before);
  }
}
BENCHMARK(OrdinarySetUp)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

// Caches whose video gyro times, time ratio and track are stretched alike, as a damaged cache's
// can be, set up and committed with the spline footage filter: frames 60 s apart over 54,001
// frames and a track sample every 9 s (0), or 901 frames over a track of two samples (1); and an
// ordinary clip of two hours at 1000 Hz with the same filter (2). Run each on its own to read its
// peak memory.
std::shared_ptr<RuntimeStabRes> SplineCase(int which) {
  if (which == 2) {
    auto r = OrdinaryClip(2);
    r->footageFilterType = 3;
    return r;
  }
  constexpr double kFrameS = 60, kRatio = 1500;
  const long frames = which == 0 ? 54000 : 900;
  auto r = std::make_shared<RuntimeStabRes>();
  r->gyroTimeS = std::make_shared<tvq::Deque<double>>();
  r->gyroQuats = std::make_shared<tvq::Deque<Eigen::Quaterniond>>();
  const double endS = frames * kFrameS;
  const double sampleS = which == 0 ? 9 : endS;
  for (double t = 0; t <= endS; t += sampleS) {
    r->gyroTimeS->push_back(t);
    r->gyroQuats->push_back(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.3 * std::sin(t / 1e4), Eigen::Vector3d::UnitZ())));
  }
  r->allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
  r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  for (long frame = 0; frame <= frames; ++frame) {
    r->allVideoTimeMs->push_back(frame * kFrameS * 1000 / kRatio);
    r->videoGyroTimeMs->push_back(frame * kFrameS * 1000);
  }
  r->timeRatio = kRatio;
  r->videoGyroStartS = 0;
  r->videoGyroEndS = endS;
  r->gyroType = support::kBodyAxesGyroType;
  r->filterType = 6;
  r->stabType = 2;
  r->footageFilterType = 3;
  return r;
}

void SplineSetUp(benchmark::State& state) {
  const auto result = SplineCase(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    try {
      RuntimeStabilization runtime(result);
      runtime.ReloadFilter();
      benchmark::DoNotOptimize(runtime.GetFilter());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
}
BENCHMARK(SplineSetUp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

// A sound cache of a 30-minute record at 200 Hz (or 1000 Hz), calculated and trimmed, beside the
// same cache damaged so that every gyro time, the video gyro times, the time ratio and the bounds
// are 1,800 times what they were: frames 60 s apart over track samples 9 s (1.8 s) apart. Each is
// set up and committed with the footage filter and stabilisation type of the case; "ratio" is the
// damaged cache's time over the sound one's. Run each on its own to read its peak memory. Cases 0
// to 4 are the footage filters as the cache asks them; the later ones set a render narrow enough
// for the lens and a field-of-view range, so that the automatic field of view smooths its path.
std::shared_ptr<RuntimeStabRes> SoundHalfHour(int rate) {
  const auto make = [](int kRate) -> std::shared_ptr<RuntimeStabRes> {
    constexpr double kSeconds = 1800;
    // The buffer reads these in place, so each rate keeps its own.
    static std::map<int, std::vector<RawGyroItem>> recordsByRate;
    auto& records = recordsByRate[kRate];
    const auto samples = support::CameraMotion::Shaky().Samples(kSeconds, kRate);
    for (size_t i = 0; i < samples.size(); ++i) {
      RawGyroItem r;
      r.timestamp = static_cast<int64_t>(i) * (1000 / kRate);
      r.acc = {samples[i].accel.x(), samples[i].accel.y(), samples[i].accel.z()};
      r.gyro = {samples[i].gyro.x(), samples[i].gyro.y(), samples[i].gyro.z()};
      records.push_back(r);
    }
    auto buffer = std::make_shared<RawDataMemBuffer>(
        chisel::WritableBufferRef(records.data(),
                                  static_cast<int32_t>(records.size() * sizeof(RawGyroItem))),
        sizeof(RawGyroItem));
    auto data = std::make_shared<FixGyroData>(support::kBodyAxesGyroType, 0.0, buffer);
    auto facade = std::make_shared<SequenceStabilizer>(data, 2, kGyroOnly);
    auto precompute = facade->GetPrecomputeStabilization();
    precompute->SetBidirectionOptimize(false);
    precompute->SetVideoDurationS(kSeconds);
    precompute->SetFrameRate(30);
    return (precompute->Calculate() & ~4) == 0 ? precompute->TrimWholeClip() : nullptr;
  };
  static std::map<int, std::shared_ptr<RuntimeStabRes>> results;
  auto& result = results[rate];
  if (!result) result = make(rate);
  return result;
}

std::shared_ptr<RuntimeStabRes> Stretched(const RuntimeStabRes& sound, double factor) {
  auto r = std::make_shared<RuntimeStabRes>(sound);
  r->gyroTimeS = std::make_shared<tvq::Deque<double>>(*sound.gyroTimeS);
  for (double& t : *r->gyroTimeS) t *= factor;
  r->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>(*sound.videoGyroTimeMs);
  for (double& ms : *r->videoGyroTimeMs) ms *= factor;
  r->timeRatio *= factor;
  r->videoGyroStartS *= factor;
  r->videoGyroEndS *= factor;
  if (r->gyroRangeStartS > 0) r->gyroRangeStartS *= factor;
  if (r->gyroRangeEndS > 0) r->gyroRangeEndS *= factor;
  return r;
}

struct DamagedCase {
  int footageFilterType;
  int stabType;  // 0: the cache's own
  bool narrowRender;
  int rate = 200;
};
constexpr DamagedCase kDamagedCases[] = {
    {0, 0, false},
    {1, 0, false},
    {2, 0, false},
    {3, 0, false},
    {4, 0, false},
    {4, 4, true},
    {4, 2, true},
    {4, 9, true},
    {1, 0, true},
    {1, 2, true},
    {1, 9, true},
    {1, 8, true},
    {4, 8, true},
    {1, 1, false},
    {1, 3, true},
    // The same record at 1000 Hz, every footage filter as the cache asks.
    {0, 0, false, 1000},
    {1, 0, false, 1000},
    {2, 0, false, 1000},
    {3, 0, false, 1000},
    {4, 0, false, 1000},
};

void DamagedCacheCommit(benchmark::State& state) {
  const DamagedCase& c = kDamagedCases[state.range(0)];
  const auto sound = SoundHalfHour(c.rate);
  if (!sound) return state.SkipWithError("no result");
  auto healthy = std::make_shared<RuntimeStabRes>(*sound);
  healthy->footageFilterType = c.footageFilterType;
  if (c.stabType != 0) healthy->stabType = c.stabType;
  auto damaged = Stretched(*healthy, 1800);
  const auto commit = [&state, &c](const std::shared_ptr<RuntimeStabRes>& result) {
    RuntimeStabilization runtime(result);
    if (c.narrowRender) {
      constexpr double kRenderHeightRad = 50 * M_PI / 180;
      constexpr double kRenderHeightOverWidth = 0.5625;
      constexpr double kRangeDegrees = 20;
      runtime.SetGyroFilterRenderFovAdjust(1, 0.5, kRenderHeightRad, kRenderHeightOverWidth, 1, 1);
      runtime.SetAutoFovRange(kRangeDegrees);
    }
    runtime.ReloadFilter();
    state.counters["steps"] =
        static_cast<double>(runtime.GetFilter()->ToOfflineFilter()->times_.size());
  };
  support::Compare(
      state, [&] { commit(damaged); }, [&] { commit(healthy); });
  for (const auto& [name, result] : {std::pair{"peer_peak_kb", healthy}, {"peak_kb", damaged}}) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = support::StatusKb("VmRSS");
    commit(result);
    state.counters[name] = static_cast<double>(support::StatusKb("VmHWM") - before);
  }
}
BENCHMARK(DamagedCacheCommit)
    ->DenseRange(0, std::size(kDamagedCases) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The small damaged cache of `SplineCase` (901 frames 60 s apart over a track of two samples, about
// 29 KB on disk) beside the same cache with every gyro time and the time ratio 1,800 times smaller,
// which holds the same bytes: frames 33 ms apart over two samples 30 s apart. Each is set up and
// committed with the footage filter of the case (0 to 4), so that "ratio" tells how far the cost
// follows what the cache holds rather than the seconds it spans. Run each on its own to read its
// peak memory.
void SmallCacheCommitUnder(benchmark::State& state, int footageType, int stabType) {
  constexpr double kShrink = 1800;
  auto small = SplineCase(1);
  small->footageFilterType = footageType;
  if (stabType != 0) small->stabType = stabType;
  auto packed = std::make_shared<RuntimeStabRes>(*small);
  packed->gyroTimeS = std::make_shared<tvq::Deque<double>>(*small->gyroTimeS);
  for (double& t : *packed->gyroTimeS) t /= kShrink;
  packed->videoGyroTimeMs = std::make_shared<tvq::Deque<double>>(*small->videoGyroTimeMs);
  for (double& ms : *packed->videoGyroTimeMs) ms /= kShrink;
  packed->timeRatio /= kShrink;
  packed->videoGyroEndS /= kShrink;
  const auto commit = [&state](const std::shared_ptr<RuntimeStabRes>& result) {
    RuntimeStabilization runtime(result);
    runtime.ReloadFilter();
    state.counters["steps"] =
        static_cast<double>(runtime.GetFilter()->ToOfflineFilter()->times_.size());
  };
  support::Compare(
      state, [&] { commit(small); }, [&] { commit(packed); });
  for (const auto& [name, result] : {std::pair{"peer_peak_kb", packed}, {"peak_kb", small}}) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = support::StatusKb("VmRSS");
    commit(result);
    state.counters[name] = static_cast<double>(support::StatusKb("VmHWM") - before);
  }
}
void SmallCacheCommit(benchmark::State& state) {
  SmallCacheCommitUnder(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(SmallCacheCommit)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same small cache under the rotation filter and the automatic field of view (1, 4) with the
// types that level the horizon (8, 9).
void SmallLevelledCacheCommit(benchmark::State& state) {
  SmallCacheCommitUnder(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(SmallLevelledCacheCommit)
    ->ArgsProduct({{1, 4}, {8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A time-lapse of 1,000 frames 30 s apart whose track holds, as trimming keeps it, the 60 samples
// at 20 Hz round each frame, with a view narrow enough for the lens to bound the path: the commit
// of the thinned feed of its range against that of a feed of every step, under a type that levels
// the horizon (8, relative; 9, absolute) or a directional type (1, 3), whose passes reach further,
// and the rotation filter (1) or the automatic field of view (4).
void LevelledTimeLapseCommit(benchmark::State& state) {
  constexpr int kFrames = 1000;
  constexpr double kFrameS = 30, kRateHz = 20, kStepS = 0.05;
  const int stabType = static_cast<int>(state.range(0));
  const int footageType = static_cast<int>(state.range(1));
  const auto motion = support::CameraMotion::Shaky();
  auto gs = std::make_shared<tvq::Stabilizer::GyroStabilizer>(0, 0, 1);
  tvq::Deque<double> times;
  tvq::Deque<Eigen::Quaterniond> orientations;
  auto frames = std::make_shared<tvq::Deque<double>>();
  for (int frame = 0; frame < kFrames; ++frame) {
    frames->push_back(kFrameS * 1000 * frame);
    for (int i = -30; i < 30; ++i) {
      const double t = kFrameS * frame + i / kRateHz;
      if (t < 0) continue;
      times.push_back(t);
      orientations.push_back(motion.Orientation(t));
    }
  }
  gs->RestoreTrack(times, orientations, Eigen::Quaterniond::Identity());
  const double end = kFrameS * (kFrames - 1);
  auto every = std::make_shared<std::vector<double>>();
  for (int i = 0; i <= std::lround(end / kStepS); ++i) every->push_back(i * kStepS);
  const auto configured = [&] {
    auto filter = std::make_shared<GyroFilter>(gs, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               GyroFilter::kFootageCategory);
    GyroFilter::Lock lock(filter->mutex());
    filter->SetStabType(stabType, lock);
    filter->SetFootageFilterType(footageType, lock);
    filter->SetLensOffset(support::kSingleOffsetV1, lock);
    filter->SetGyroFilterRenderFovAdjust(1, 0.5, 50 * M_PI / 180, 0.5625, lock);
    filter->SetAutoFovRange(20, lock);
    filter->InitFilter();
    filter->ReloadFilter();
    return filter;
  };
  support::Compare(
      state,
      [&] {
        auto filter = configured();
        filter->SetFeedAnchorsMs(frames);
        filter->Feed(0, end);
        filter->Commit();
        state.counters["steps"] = static_cast<double>(filter->ToOfflineFilter()->times_.size());
      },
      [&] {
        auto filter = configured();
        filter->Feed(every);
        filter->Commit();
      });
}
BENCHMARK(LevelledTimeLapseCommit)
    ->ArgsProduct({{8, 9, 1, 3}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace qelrender
