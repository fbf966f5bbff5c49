// Block matching beside FFmpeg's motion estimation filter, its SAD kernels beside libavutil's, and
// the pyramid's reduction beside OpenCV's, each on the same data in one run.
#include <tbb/global_control.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/compare.h"
#include "vision/blockflow/block_flow.h"
#include "vision/blockflow/kernels/sad.h"
#include "vision/blockflow/pyramid/reduce.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixelutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Smooth noise and the same moved by a few pixels, as one frame pair of a pan.
struct Pair {
  cv::Mat first;
  cv::Mat second;
};

Pair PanPair(int width, int height) {
  cv::Mat noise(height + 32, width + 32, CV_32FC1);
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.6);
  cv::normalize(noise, noise, 10, 245, cv::NORM_MINMAX);
  cv::Mat texture;
  noise.convertTo(texture, CV_8UC1);
  return {texture(cv::Rect(16, 16, width, height)).clone(),
          texture(cv::Rect(11, 19, width, height)).clone()};
}

struct GraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// FFmpeg's motion estimation filter with the predictive zonal search on 16x16 blocks. Each frame
// it is given is estimated against the one before.
class MotionEstimationFilter {
 public:
  MotionEstimationFilter(int width, int height) : graph_(avfilter_graph_alloc()) {
    graph_->nb_threads = 1;
    const std::string source = "video_size=" + std::to_string(width) + "x" +
                               std::to_string(height) + ":pix_fmt=gray:time_base=1/30";
    bool ok = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                           source.c_str(), nullptr, graph_.get()) >= 0;
    ok = ok && avfilter_graph_create_filter(&estimate_, avfilter_get_by_name("mestimate"), "me",
                                            "method=epzs:mb_size=16:search_param=7", nullptr,
                                            graph_.get()) >= 0;
    ok = ok && avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph_.get()) >= 0;
    ok = ok && avfilter_link(source_, 0, estimate_, 0) >= 0 &&
         avfilter_link(estimate_, 0, sink_, 0) >= 0 &&
         avfilter_graph_config(graph_.get(), nullptr) >= 0;
    if (!ok) std::fprintf(stderr, "mestimate graph failed\n");
    output_.reset(av_frame_alloc());
  }

  // Returns the number of vectors of the estimate.
  int Push(const cv::Mat& image) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = image.cols;
    frame->height = image.rows;
    frame->pts = pts_++;
    if (av_frame_get_buffer(frame.get(), 32) < 0) return 0;
    for (int y = 0; y < image.rows; ++y) {
      std::memcpy(frame->data[0] + y * frame->linesize[0], image.ptr(y), image.cols);
    }
    if (av_buffersrc_add_frame(source_, frame.get()) < 0) return 0;
    int vectors = 0;
    while (av_buffersink_get_frame(sink_, output_.get()) >= 0) {
      for (int i = 0; i < output_->nb_side_data; ++i) {
        vectors += static_cast<int>(output_->side_data[i]->size / 40);
      }
      av_frame_unref(output_.get());
    }
    return vectors;
  }

 private:
  std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* estimate_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  FramePtr output_;
  int64_t pts_ = 0;
};

// The whole search of a 1080p pair on one thread, as the filter runs. The ratio per block weighs
// our 239 x 134 overlapping blocks against the filter's 120 x 67, each searched both ways.
void BlockFlowBesideMotionEstimation(benchmark::State& state) {
  const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  const Pair pair = PanPair(kWidth, kHeight);
  hqc::BlockFlow flow(kWidth, kHeight, false, 16, 8, false, 8, 150, 2);
  MotionEstimationFilter filter(kWidth, kHeight);
  filter.Push(pair.first);
  cv::Mat vectors;
  int pushes = 0, peerVectors = 0;
  support::Compare(
      state, [&] { flow.Calc(pair.first, pair.second, vectors, false, false); },
      [&] { peerVectors = filter.Push(pushes++ % 2 ? pair.first : pair.second); });
  // The filter searches every block against the frames before and after it.
  if (peerVectors != 2 * (kWidth / 16) * (kHeight / 16)) {
    state.SkipWithError(("the filter gave " + std::to_string(peerVectors) + " vectors").c_str());
  }
  const double ourBlocks = flow.BlockCountX() * flow.BlockCountY();
  state.counters["ratio_per_block"] = state.counters["ratio"].value * peerVectors / ourBlocks;
}
BENCHMARK(BlockFlowBesideMotionEstimation)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every 16x16 block pair of two 1080p planes at a displacement of (3, 5); the argument is `isa`.
void Sad16x16(benchmark::State& state) {
  const Pair pair = PanPair(kWidth, kHeight);
  const hqc::block_flow::SadFunction ours =
      hqc::block_flow::GetSadFunction(16, 16, 8, static_cast<int>(state.range(0)));
  const av_pixelutils_sad_fn peer = av_pixelutils_get_sad_fn(4, 4, 0, nullptr);
  const int pitch = static_cast<int>(pair.first.step[0]);
  uint64_t oursSum = 0, peerSum = 0;
  support::Compare(
      state,
      [&] {
        for (int y = 0; y + 21 <= kHeight; y += 16) {
          for (int x = 0; x + 19 <= kWidth; x += 16) {
            oursSum += ours(pair.first.ptr(y, x), pitch, pair.second.ptr(y + 5, x + 3), pitch);
          }
        }
        benchmark::DoNotOptimize(oursSum);
      },
      [&] {
        for (int y = 0; y + 21 <= kHeight; y += 16) {
          for (int x = 0; x + 19 <= kWidth; x += 16) {
            peerSum += peer(pair.first.ptr(y, x), pitch, pair.second.ptr(y + 5, x + 3), pitch);
          }
        }
        benchmark::DoNotOptimize(peerSum);
      });
  if (oursSum != peerSum) state.SkipWithError("the two kernels disagree");
}
BENCHMARK(Sad16x16)->Arg(hqc::block_flow::kSse2Isa)->Arg(hqc::block_flow::kPortableIsa);

// The padded 1080p luma plane halved; both at the same number of threads, the argument.
void Reduce(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(threads);
  cv::Mat source(1096, 1936, CV_8UC1);
  cv::randu(source, 0, 256);
  cv::Mat ours = cv::Mat::zeros(548, 1936, CV_8UC1), peer;
  cv::pyrDown(source, peer);
  support::Compare(
      state,
      [&] {
        hqc::block_flow::ReduceTaps1331(ours.data, source.data, 1936, 1936, 968, 548, 0, 548);
      },
      [&] { cv::pyrDown(source, peer); });
  cv::setNumThreads(previousThreads);
}
BENCHMARK(Reduce)->Arg(1)->Arg(3)->UseRealTime();

// Bytes taken from the heap, mapped blocks included. Every byte the object keeps is written by
// each calculation, so this is also what it keeps resident.
double HeapMegabytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// What the object holds for its pairs, against its two super frames (the padded pyramid with
// three half-sample planes) and its vectors: after one pair, and after 100.
void HeldMemory(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 9 / 16;
  const Pair pair = PanPair(width, height);
  for (auto _ : state) {
    const double before = HeapMegabytes();
    hqc::BlockFlow flow(width, height, false, 16, 8, false, 8, 150, 2);
    cv::Mat vectors;
    flow.Calc(pair.first, pair.second, vectors, false, false);
    const double once = HeapMegabytes() - before;
    for (int i = 1; i < 100; ++i) flow.Calc(pair.first, pair.second, vectors, false, false);
    const double hundred = HeapMegabytes() - before;
    std::vector<cv::Mat> planes;
    flow.GetSuperFrame(pair.first, planes);
    const double expected =
        (2.0 * static_cast<double>(planes[0].total()) + vectors.total() * 12.0) / (1024 * 1024);
    state.counters["expected_MB"] = expected;
    state.counters["held_MB"] = hundred;
    state.counters["ratio"] = hundred / expected;
    state.counters["growth_MB"] = hundred - once;
  }
}
BENCHMARK(HeldMemory)->Arg(960)->Arg(1920)->Arg(3840)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
