// The service beside the ffmpeg command line, on the same job. The time shown is the service's,
// from the request to the last reply; each `*_ratio` is its figure over the tool's, so less is
// better.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/string_printf.h"
#include "support/process.h"
#include "support/recording.h"
#include "support/running_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::string>;

constexpr int kRounds = 3;

struct Footage {
  const char* name;
  const char* encoder;
  const char* proxy_profile;
};

constexpr Footage kH264 = {"h264", "-c:v libx264 -preset superfast -pix_fmt yuv420p", "baseline"};
constexpr Footage kHevc10 = {
    "hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le",
    "high10"};

struct Cost {
  double wall_s = 0;
  double cpu_s = 0;
  double peak_kb = 0;
};

const support::TempDir& Scratch() {
  static const support::TempDir dir;
  return dir;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 2880 x 2880 at 30 frames per second and about 50 Mbit/s, with audio. One second of noisy pictures
// is encoded, and repeated. Without a buffer limit, an encoder would spend ten times the rate on so
// short and noisy a clip.
std::string Lens(const Footage& footage, int lens, int seconds) {
  const std::string second = Scratch() / StringPrintf("%s_%d.mp4", footage.name, lens);
  const std::string clip = Scratch() / StringPrintf("%s_%d_%ds.mp4", footage.name, lens, seconds);
  if (!std::filesystem::exists(second)) {
    support::MakeRecording(second,
                           {.width = 2880,
                            .height = 2880,
                            .video = footage.encoder,
                            .extra = StringPrintf("-vf hue=h=%d,noise=alls=12:allf=t -g 30 "
                                                  "-bf 0 -b:v 55M -maxrate 55M -bufsize 14M",
                                                  lens * 90)});
  }
  if (!std::filesystem::exists(clip)) {
    support::RunFfmpeg(
        StringPrintf("-stream_loop %d -i %s -f lavfi -i sine=sample_rate=48000:duration=%d -c:v "
                     "copy -c:a aac %s",
                     seconds - 1, second.c_str(), seconds, clip.c_str()));
  }
  return clip;
}

Paths Lenses(const Footage& footage, int count, int seconds) {
  Paths paths;
  for (int lens = 0; lens < count; ++lens) paths.push_back(Lens(footage, lens, seconds));
  return paths;
}

example::Request RequestFor(const Paths& sources) {
  return example::NewRequest(sources, Scratch() / "proxy.mp4", example::wire::k720P,
                             sources.size() > 1 ? example::wire::kPano : example::wire::kNormal);
}

// The cores that this process may run on, which `taskset` narrows for the service and the tool too.
int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return std::thread::hardware_concurrency();
  return CPU_COUNT(&cores);
}

double CpuSeconds(pid_t pid) {
  clockid_t clock = 0;
  timespec time = {};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0) {
    throw std::runtime_error("cannot read the service's CPU time");
  }
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / std::nano::den;
}

// A fresh service each time, so that it has no more memory at hand than the tool.
Cost RunService(const Paths& sources) {
  support::RunningService service;
  const auto start = Clock::now();
  const support::Replies replies = service.Run(RequestFor(sources));
  const double wall_s = SecondsSince(start);
  if (replies.empty() || replies.back().progress() != 100) throw std::runtime_error("no proxy");
  return {wall_s, CpuSeconds(service.process().pid()),
          static_cast<double>(service.Status("VmHWM"))};
}

Cost RunTool(const Footage& footage, const Paths& sources) {
  std::string command = "ffmpeg -nostdin -nostats -benchmark -y";
  for (const std::string& source : sources) command += " -i " + source;
  const std::string scale = "scale=960:960:flags=bicubic";
  command += " -filter_complex [0:v]" + scale;
  if (sources.size() > 1) command += "[left];[1:v]" + scale + "[right];[left][right]hstack";
  command += StringPrintf(
      " -map 0:a -c:a copy -c:v libx264 -b:v 5000000 -bf 0 -g 30 -profile:v %s "
      "-x264-params force-cfr=1 %s",
      footage.proxy_profile, (Scratch() / "tool.mp4").c_str());

  const auto start = Clock::now();
  const support::CommandResult result = support::RunCommand(support::Split(command, ' '));
  const double wall_s = SecondsSince(start);
  if (result.status != 0) throw std::runtime_error(result.err);
  const auto figure = [&](const std::string& label) {
    return std::stod(result.err.substr(result.err.rfind(label) + label.size()));
  };
  return {wall_s, figure("utime=") + figure("stime="), figure("maxrss=")};
}

void Add(Cost& total, const Cost& run) {
  total = {total.wall_s + run.wall_s, total.cpu_s + run.cpu_s,
           std::max(total.peak_kb, run.peak_kb)};
}

void Proxy(benchmark::State& state, const Footage& footage, int lens_count, int seconds) {
  const Paths sources = Lenses(footage, lens_count, seconds);
  Cost service, tool;
  for (auto _ : state) {
    Add(tool, RunTool(footage, sources));
    const Cost run = RunService(sources);
    Add(service, run);
    state.SetIterationTime(run.wall_s);
  }
  state.counters["wall_ratio"] = service.wall_s / tool.wall_s;
  state.counters["cpu_ratio"] = service.cpu_s / tool.cpu_s;
  state.counters["memory_ratio"] = service.peak_kb / tool.peak_kb;
  state.counters["peak_MB"] = service.peak_kb / 1024;
  // How far each is from keeping every core busy, the limit of its wall time.
  const double cores = UsableCores();
  state.counters["cores_busy"] = service.cpu_s / service.wall_s / cores;
  state.counters["tool_cores_busy"] = tool.cpu_s / tool.wall_s / cores;
}

// How long Cancel takes: early on, in the middle, and while the encoder is being drained.
void Cancel(benchmark::State& state) {
  const example::Request request = RequestFor(Lenses(kH264, 2, 6));
  support::RunningService service;
  for (auto _ : state) {
    bool cancelled = false;
    service.Run(request, [&](const example::Reply& reply) {
      if (reply.progress() < state.range(0) || std::exchange(cancelled, true)) return;
      const auto start = Clock::now();
      service.client().Cancel();
      state.SetIterationTime(SecondsSince(start));
    });
  }
}

void Timed(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
}

BENCHMARK_CAPTURE(Proxy, two_lenses, kH264, 2, 6)->Apply(Timed);
BENCHMARK_CAPTURE(Proxy, two_lenses_24s, kH264, 2, 24)->Apply(Timed)->Iterations(1);
BENCHMARK_CAPTURE(Proxy, one_lens, kH264, 1, 6)->Apply(Timed);
BENCHMARK_CAPTURE(Proxy, two_lenses_hevc_10_bit, kHevc10, 2, 6)->Apply(Timed);
BENCHMARK(Cancel)->ArgName("at_percent")->Arg(1)->Arg(50)->Arg(99)->Apply(Timed);

}  // namespace
