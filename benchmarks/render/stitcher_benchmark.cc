// The dynamic stitcher's own share of a template frame, the stitch fusion's repeated frame and its
// map conversion, and the YUV conversion, each beside the OpenCV work that does the same passes.
// Memory: resident growth over 10,000 frames, synchronous and on the worker.
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/ffmpeg/frame_util.h"
#include "media/playlist/sample/media_sample.h"
#include "render/model/frame_texture_data.h"
#include "render/stitcher/cv_util.h"
#include "render/stitcher/stitch_fusion.h"
#include "render/stitcher/stitch_fusion_impl.h"
#include "render/stitcher/stitcher_impl.h"
#include "support/compare.h"
#include "support/memory.h"

namespace {

using support::ResidentKb;

using qelrender::FrameTextureData;
using qelrender::StitcherImpl;
using qelrender::StitchResult;

// Two 200-degree lenses back to back, each in a 1920 x 1920 half of a 3840 x 1920 picture.
constexpr char kOffset[] =
    "2_940.000_960.000_960.000_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_3840_1920_41_940.000_2880.000_960.000_0.000_0.000_0.000_"
    "0.000000_0.000000_0.000000_1.00000000_-0.15885615_0.27797046_-0.11422986_3840_1920_41_134144";

// Fills a frame whose content depends only on `number` and the plane, the value being 60 + 7p +
// number % 50: frame 1003 has 60 + 7 + 3 = 70 throughout plane 1. No value exceeds 123, so the
// cast to a byte loses nothing.
std::shared_ptr<FrameTextureData> FrameOf(int width, int height, int number, int format) {
  tvq::FramePtr frame = tvq::NewAVFrame(width, height, format, 32);
  // NV12 has two planes, so the null test ends its loop before a third. Chroma rows round up,
  // which covers the last luma row of an odd height.
  for (int p = 0; p < 3 && frame->data[p] != nullptr; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    // The fill runs over the line size rather than the width, so row padding is written too and
    // the plane can be filled in one run.
    std::fill_n(frame->data[p], static_cast<size_t>(frame->linesize[p]) * rows,
                static_cast<uint8_t>(60 + 7 * p + number % 50));
  }
  auto sample = std::make_shared<tvq::MediaSample>(frame);
  tvq::MediaSampleMeta& meta = *sample->GetMeta();
  // The three keys are the same for every frame made here; frames differ in `ptsMs` and pixels.
  meta.frameKeyA = 1;
  meta.frameKeyB = 2;
  meta.frameKeyC = 3;
  meta.ptsMs = number * 1000.0 / 30;
  qelrender::TextureData entry;
  entry.sample = sample;
  return std::make_shared<FrameTextureData>(std::vector<qelrender::TextureData>{entry});
}

// The expression matches the one that stamps `ptsMs`, so a frame and the time it is asked for are
// equal to the last bit: number 30 gives 1000 ms in both.
tvq::ClipTime TimeOf(int number) {
  tvq::ClipTime time(0, number * 1000.0 / 30);
  time.clipSrcTime = time.segmentSrcTime;
  return time;
}

// The seed alone decides the content, so each run of the program gets the same maps, and different
// seeds keep left and right apart.
cv::Mat RandomMap(int rows, int cols, int type, uint64_t seed) {
  cv::Mat map(rows, cols, type);
  cv::RNG(seed).fill(map, cv::RNG::UNIFORM, 0.0, 1.0);
  return map;
}

// Stitches the next of `frames`, each frame of the clip restamped with its own time.
void ProcessNext(StitcherImpl& impl, const std::vector<std::shared_ptr<FrameTextureData>>& frames,
                 int& number, StitchResult& result) {
  const auto& frame = frames[number % frames.size()];
  // The stamp is overwritten in the shared frame, so a short list serves as an endless clip. With
  // eight frames, number 9 takes frame 1 again and stamps it 300 ms; `number` must therefore rise
  // only after both uses.
  frame->GetTextureData(0).sample->GetMeta()->ptsMs = number * 1000.0 / 30;
  impl.Process(frame, TimeOf(number), &result);
  ++number;
}

void ProcessTemplate(benchmark::State& state) {
  constexpr int kMapWidth = 1920, kMapHeight = 960;
  StitcherImpl impl(kOffset, kMapWidth, kMapHeight, 0.10472, 0);
  impl.SetDynamicStitchType(static_cast<int>(qelrender::DynamicStitchType::TEMPLATE));
  StitchResult result;
  int number = 0;
  // One frame goes through before the comparison, which keeps first-use work out of the timing and
  // leaves `number` at 1 for the first timed frame.
  if (!impl.Process(FrameOf(3840, 1920, number++, AV_PIX_FMT_YUV420P), TimeOf(0), &result)) {
    state.SkipWithError("the stitcher refused the frame");
    return;
  }
  const cv::Mat left = RandomMap(kMapHeight, kMapWidth, CV_32FC2, 1);
  const cv::Mat right = RandomMap(kMapHeight, kMapWidth, CV_32FC2, 2);
  std::vector<std::shared_ptr<FrameTextureData>> frames;
  // Numbers from 1000 give luma values 60 to 67, so neighbouring frames differ in content.
  // `ProcessNext` replaces their stamps before use.
  for (int i = 0; i < 8; ++i) frames.push_back(FrameOf(3840, 1920, 1000 + i, AV_PIX_FMT_YUV420P));
  support::Compare(
      state, [&] { ProcessNext(impl, frames, number, result); },
      [&] {
        // Declared inside the lambda so that every run allocates anew: two clones of 1920 x 960 x
        // 8 bytes, about 14.7 MB each, and a merged map of twice that.
        cv::Mat merged, lc, rc;
        const cv::Mat pair[] = {left, right};
        cv::merge(pair, 2, merged);
        lc = left.clone();
        rc = right.clone();
        benchmark::DoNotOptimize(merged.data);
        benchmark::DoNotOptimize(lc.data);
        benchmark::DoNotOptimize(rc.data);
      });
}
// Wall time is used because the default CPU time counts the calling thread alone and would miss
// work that OpenCV or the stitcher does on other threads.
BENCHMARK(ProcessTemplate)->UseRealTime()->Unit(benchmark::kMillisecond);

// A textured pair of lenses, so that the flows have something to find.
std::shared_ptr<FrameTextureData> TexturedFrameOf(int width, int height, int number) {
  auto data = FrameOf(width, height, number, AV_PIX_FMT_NV12);
  const tvq::FramePtr frame = data->GetTextureData(0).sample->GetFrame();
  // This matrix is a view of the frame's own luma plane with its line size as step, so the noise
  // and the in-place blur land in the frame. Chroma stays flat.
  cv::Mat luma(height, width, CV_8UC1, frame->data[0], frame->linesize[0]);
  cv::RNG(static_cast<uint64_t>(number) + 7).fill(luma, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(luma, luma, cv::Size(7, 7), 2);
  return data;
}

void ProcessDisflow(benchmark::State& state) {
  StitcherImpl impl(kOffset, 1920, 960, 0.10472, 0);
  impl.SetDynamicStitchType(static_cast<int>(qelrender::DynamicStitchType::VIDEO));
  impl.SetOptFlowType(static_cast<int>(qelrender::OpticalFlowType::DISFLOW));
  StitchResult result;
  std::vector<std::shared_ptr<FrameTextureData>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(TexturedFrameOf(3840, 1920, i));
  // The belts fetched below come from this frame, so it has to be processed before
  // `GetBeltImages`.
  if (!impl.Process(frames[0], TimeOf(0), &result)) {
    state.SkipWithError("the stitcher refused the frame");
    return;
  }
  cv::Mat belt0, belt1;
  impl.GetBeltImages(belt0, belt1);
  if (belt0.empty() || belt1.empty()) {
    state.SkipWithError("the blender has no belts");
    return;
  }
  // DIS flow accepts only single-channel 8-bit images, hence the grey conversion and then the
  // depth conversion.
  if (belt0.channels() > 1) cv::cvtColor(belt0, belt0, cv::COLOR_BGR2GRAY);
  if (belt1.channels() > 1) cv::cvtColor(belt1, belt1, cv::COLOR_BGR2GRAY);
  belt0.convertTo(belt0, CV_8U);
  belt1.convertTo(belt1, CV_8U);
  const auto dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST);
  int number = 1;
  // Kept outside the lambda so that later runs write into matrices already allocated.
  cv::Mat forward, backward;
  support::Compare(
      state, [&] { ProcessNext(impl, frames, number, result); },
      [&] {
        // Flow is computed in both directions, on belts that stay those of frame 0 while the
        // stitcher moves through its four frames.
        dis->calc(belt0, belt1, forward);
        dis->calc(belt1, belt0, backward);
      });
  state.counters["belt_width"] = belt0.cols;
  state.counters["belt_height"] = belt0.rows;
}
BENCHMARK(ProcessDisflow)->UseRealTime()->Unit(benchmark::kMillisecond);

void FusionRepeatedFrame(benchmark::State& state) {
  constexpr int kMapWidth = 1920, kMapHeight = 960;
  qelrender::StitchFusion fusion(0);
  const cv::Mat left = RandomMap(kMapHeight, kMapWidth, CV_32FC2, 3);
  const cv::Mat right = RandomMap(kMapHeight, kMapWidth, CV_32FC2, 4);
  // Clones hold equal values at other addresses, so comparing data pointers would not show the
  // maps to be unchanged. The peer reads all of both pairs, as the norm of a zero difference gives
  // no early end.
  const cv::Mat left2 = left.clone(), right2 = right.clone();
  const auto frame = FrameOf(3840, 1920, 1, AV_PIX_FMT_YUV420P);
  qelrender::FusionInfo info;
  if (!fusion.Process(frame, left, right, info)) {
    state.SkipWithError("the fusion refused the frame");
    return;
  }
  support::Compare(
      state, [&] { fusion.Process(frame, left2, right2, info); },
      [&] {
        benchmark::DoNotOptimize(cv::norm(left, left2, cv::NORM_INF));
        benchmark::DoNotOptimize(cv::norm(right, right2, cv::NORM_INF));
      });
}
BENCHMARK(FusionRepeatedFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void FusionMapToFloat4(benchmark::State& state) {
  const cv::Mat map = RandomMap(960, 1920, CV_32FC3, 5);
  std::vector<float> out(static_cast<size_t>(map.total()) * 4);
  cv::Mat peer(map.size(), CV_32FC4);
  // Pairs of source and destination channel: 0 to 2, 1 to 1, 2 to 0, so (a, b, c) is stored as (c,
  // b, a). `mixChannels` does not allocate, which is why `peer` is sized beforehand; its fourth
  // channel is not written.
  const int order[] = {0, 2, 1, 1, 2, 0};
  support::Compare(
      state, [&] { qelrender::FloatMapFromFusionMap(map, out.data()); },
      [&] { cv::mixChannels(&map, 1, &peer, 1, order, 3); });
}
BENCHMARK(FusionMapToFloat4)->UseRealTime()->Unit(benchmark::kMillisecond);

void Yuv2Bgr(benchmark::State& state) {
  const bool nv12 = state.range(0) != 0;
  const bool fullRange = state.range(1) != 0;
  constexpr int kWidth = 1920, kHeight = 1080;
  cv::Mat yuv = RandomMap(kHeight * 3 / 2, kWidth, CV_8UC1, 6);
  cv::GaussianBlur(yuv, yuv, cv::Size(9, 9), 3);
  std::vector<cv::Mat> planes = {yuv.rowRange(0, kHeight)};
  // The planes are views into `yuv`, not copies. Chroma has 540 rows of 1920 bytes: NV12 reads
  // them as 540 x 960 pairs, while I420 splits them into two blocks of 270 rows, each reshaped to
  // 540 x 960. Reshaping to another row count needs continuous memory, which full-width row ranges
  // keep.
  const cv::Mat chroma = yuv.rowRange(kHeight, kHeight * 3 / 2);
  if (nv12) {
    planes.push_back(chroma.reshape(2));
  } else {
    // I420: U then V, each a quarter of the luma, packed.
    planes.push_back(chroma.rowRange(0, kHeight / 4).reshape(1, kHeight / 2));
    planes.push_back(chroma.rowRange(kHeight / 4, kHeight / 2).reshape(1, kHeight / 2));
  }
  cv::Mat peer;
  // `cvtColor` takes no range argument, so the peer does the same work for both values of
  // `fullRange`.
  support::Compare(
      state, [&] { benchmark::DoNotOptimize(qelrender::YUV2BGR(planes, fullRange).data); },
      [&] { cv::cvtColor(yuv, peer, nv12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_I420); });
}
BENCHMARK(Yuv2Bgr)->ArgsProduct({{0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident growth from frame 100 to frame 10,000, in kB, reported as a counter.
void ResidentMemoryOverFrames(benchmark::State& state) {
  const bool async = state.range(0) != 0;
  for (auto _ : state) {
    StitcherImpl impl(kOffset, 256, 128, 0.10472, 0);
    impl.SetDynamicStitchType(static_cast<int>(qelrender::DynamicStitchType::VIDEO));
    impl.SetOptFlowType(static_cast<int>(qelrender::OpticalFlowType::DISFLOW));
    impl.SetAsync(async);
    impl.SetStitchInterval(async ? 3 : 0);
    StitchResult result;
    long base = 0, half = 0;
    int failures = 0;
    for (int f = 0; f < 10000; ++f) {
      // A new frame of 960 x 480 x 1.5 = 691,200 bytes is made each time, so even one kept per
      // pass would show plainly. Refusals are counted, since a run that refuses its frames would
      // say little about memory.
      failures += !impl.Process(FrameOf(960, 480, f, AV_PIX_FMT_NV12), TimeOf(f), &result);
      if (f == 100) base = ResidentKb();
      // The midpoint separates steady growth, where the second half holds about half the total,
      // from growth that levels off, where it is near zero.
      if (f == 5000) half = ResidentKb();
    }
    // Without this wait the last reading could include work still in progress on the worker.
    impl.WaitUntilWorkerIdle();
    const long end = ResidentKb();
    state.counters["growth_kb"] = static_cast<double>(end - base);
    state.counters["second_half_kb"] = static_cast<double>(end - half);
    state.counters["failures"] = failures;
  }
}
BENCHMARK(ResidentMemoryOverFrames)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
