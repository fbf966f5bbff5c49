// Raw and colour processing on a 6080 × 3040 mosaic or its 16-bit BGR image, beside OpenCV
// doing comparable work. The first argument is the thread count, given to both sides. Demosaic
// runs also report "peak_kb": how far the resident size rose during one call of ours, beyond
// its input and output.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <libraw/libraw.h>
#include <omp.h>

#include <chrono>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "support/compare.h"
#include "support/memory.h"
#include "support/threads.h"
#include "vision/isp/color/color.h"
#include "vision/isp/common/fast_gray.h"
#include "vision/isp/curve/histogram.h"
#include "vision/isp/curve/tone_curve.h"
#include "vision/isp/demosaic/demosaic.h"
#include "vision/isp/white_balance/black_level_fix.h"
#include "vision/isp/white_balance/raw_process.h"
#include "vision/isp/white_balance/white_balance.h"

namespace {

using support::ReportPeak;
using support::Threads;

using namespace hqc::isp;

constexpr int kWidth = 6080, kHeight = 3040;

// A smooth scene with texture, as a BGR image and its RGGB mosaic.
const cv::Mat& Scene() {
  static const cv::Mat scene = [] {
    cv::Mat small(kHeight / 8, kWidth / 8, CV_16UC3);
    cv::randu(small, 2000, 60000);
    cv::Mat image;
    cv::resize(small, image, {kWidth, kHeight}, 0, 0, cv::INTER_CUBIC);
    return image;
  }();
  return scene;
}

const cv::Mat& Mosaic() {
  static const cv::Mat mosaic = [] {
    cv::Mat raw;
    (void)MosaicOnce(Scene(), raw, 1);
    return raw;
  }();
  return mosaic;
}

RawParams Params() {
  RawParams params;
  params.rawType = 1;
  const float black[4] = {64, 64, 66, 66};
  std::copy(black, black + 4, params.blackLevel);
  params.whiteLevel = 65535;
  params.asShotNeutral[0] = 0.6F;
  params.asShotNeutral[2] = 0.8F;
  params.vignetteMap = cv::Mat(4 * 24, 32, CV_32FC1);
  cv::randu(params.vignetteMap, 1, 1.5);
  return params;
}

// The peer of a fused per-sample pass: black off, then a gain.
void SubtractMultiply(const cv::Mat& raw, cv::Mat& out) {
  cv::subtract(raw, cv::Scalar(64), out);
  cv::multiply(out, cv::Scalar(1.2), out);
}

void RawProcessAllFlags(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const RawParams params = Params();
  cv::Mat ours, gain, peer;
  support::Compare(
      state,
      [&] {
        (void)RawProcess(Mosaic(), ours, params, gain, {true, true, true});
      },
      [&] { SubtractMultiply(Mosaic(), peer); });
}
BENCHMARK(RawProcessAllFlags)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void RawWhiteBalance(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const RawParams params = Params();
  cv::Mat ours, peer;
  support::Compare(
      state, [&] { (void)RawWhiteBalancing(Mosaic(), ours, params); },
      [&] { SubtractMultiply(Mosaic(), peer); });
}
BENCHMARK(RawWhiteBalance)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer counts the same samples into as many bins.
void CalcHist(const cv::Mat& image, int channel, int bins, float top, cv::Mat& histogram) {
  const float range[] = {0, top};
  const float* ranges[] = {range};
  cv::calcHist(&image, 1, &channel, cv::Mat(), histogram, 1, &bins, ranges);
}

void HistogramForms(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const int form = static_cast<int>(state.range(1));
  const RawParams params = Params();
  Curve<uint32_t> unsigned_bins;
  Curve<int32_t> signed_bins, green, red;
  cv::Mat peer;
  const cv::Mat& raw = Mosaic();
  const cv::Mat& bgr = Scene();
  const auto ours = [&] {
    switch (form) {
      case 0:
        (void)MakeHistogram(raw, params, unsigned_bins, 1);
        break;
      case 1:
        (void)MakeHistogram(raw, uint16_t{65535}, unsigned_bins, 1);
        break;
      case 2:
        (void)MakeHistogram(raw, signed_bins, 65535, 8, 1, cv::noArray(), {0, 0});
        break;
      case 3:
        (void)MakeHistogramBGR(bgr, signed_bins, green, red, 65535, 8, 1, cv::noArray());
        break;
      default:
        (void)MakeHistogram(bgr, unsigned_bins, 65535, 8, 1, cv::noArray(), {0, 0}, 1, 0);
        break;
    }
  };
  const auto theirs = [&] {
    if (form == 3) {
      for (int c = 0; c < 3; ++c) CalcHist(bgr, c, 8192, 65536, peer);
    } else {
      CalcHist(form == 4 ? bgr : raw, form == 4 ? 1 : 0, 8192, 65536, peer);
    }
  };
  support::Compare(state, ours, theirs);
}
BENCHMARK(HistogramForms)
    ->ArgsProduct({{8}, {0, 1, 2, 3, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BoxBlurBands(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  cv::Mat ours, peer;
  support::Compare(
      state,
      [&] {
        (void)BoxBlurHpc(Scene(), ours, {11, 11}, 6);
      },
      [&] {
        cv::blur(Scene(), peer, {11, 11}, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
      });
}
BENCHMARK(BoxBlurBands)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void HalfGrey(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  cv::Mat ours, peer;
  support::Compare(
      state, [&] { (void)FastHalfGray(Mosaic(), ours, 65535); },
      [&] {
        cv::resize(Mosaic(), peer, {kWidth / 2, kHeight / 2}, 0, 0, cv::INTER_AREA);
      });
}
BENCHMARK(HalfGrey)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same work in stock steps, as a user without a 16-bit look-up would write it: the area
// reduction to 16 bits, a conversion to 8 bits and a look-up of 256 entries through the same
// S-curve. The reduction above looks nothing up; here the peer does as many look-ups, in a table
// that stays in the first-level cache, and two passes more over the half-size image.
void HalfGreyBesideLut(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Curve<uint8_t> short_table;
  (void)BuildToneCurveLut(255, short_table, true);
  const cv::Mat peer_table(1, 256, CV_8UC1, short_table.data());
  cv::Mat ours, half, half8, peer;
  support::Compare(
      state, [&] { (void)FastHalfGray(Mosaic(), ours, 65535); },
      [&] {
        cv::resize(Mosaic(), half, {kWidth / 2, kHeight / 2}, 0, 0, cv::INTER_AREA);
        half.convertTo(half8, CV_8U, 1 / 257.0);
        cv::LUT(half8, peer_table, peer);
      });
}
BENCHMARK(HalfGreyBesideLut)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void ToneTable(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Curve<uint8_t> table;
  (void)BuildToneCurveLut(65535, table, false);
  cv::Mat ours, peer;
  support::Compare(
      state, [&] { (void)UseCurve(Scene(), ours, CV_8UC3, table); },
      [&] { Scene().convertTo(peer, CV_8U, 1 / 257.0); });
}
BENCHMARK(ToneTable)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same look-up beside the stock one, which takes only 8-bit samples and a table of 256
// entries: as many look-ups, at half the input bytes and with a table that stays in the
// first-level cache. The conversion above moves the same bytes but scales each sample in vector
// registers, with no table.
void ToneTableBesideLut(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Curve<uint8_t> table, short_table;
  (void)BuildToneCurveLut(65535, table, false);
  (void)BuildToneCurveLut(255, short_table, false);
  const cv::Mat peer_table(1, 256, CV_8UC1, short_table.data());
  static const cv::Mat scene8 = [] {
    cv::Mat bytes;
    Scene().convertTo(bytes, CV_8U, 1 / 257.0);
    return bytes;
  }();
  cv::Mat ours, peer;
  support::Compare(
      state, [&] { (void)UseCurve(Scene(), ours, CV_8UC3, table); },
      [&] { cv::LUT(scene8, peer_table, peer); });
}
BENCHMARK(ToneTableBesideLut)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void CameraToSrgb(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const float matrix[9] = {1.6F, -0.4F, -0.2F, -0.3F, 1.5F, -0.2F, -0.1F, -0.5F, 1.6F};
  const cv::Matx33f peer_matrix(matrix);
  cv::Mat ours = Scene().clone(), peer;
  support::Compare(
      state, [&] { (void)color::ConvertCameraRGB2SRGB(ours, 65535, matrix); },
      [&] { cv::transform(Scene(), peer, peer_matrix); });
}
BENCHMARK(CameraToSrgb)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The interpolation step alone of a raw processor, on a mosaic of ours. It reports the stages it
// passes through, so the step is timed from the end of the one before it to the start of the one
// after; the rest of the processing is left out.
class PeerInterpolation {
 public:
  explicit PeerInterpolation(int quality) : quality_(quality) {}

  // Milliseconds spent interpolating, or a negative value when the processor failed.
  double Run(const cv::Mat& mosaic) {
    LibRaw raw;
    raw.set_progress_handler(&PeerInterpolation::Stage, this);
    // Read only: the processor copies the samples out.
    auto* bytes = const_cast<unsigned char*>(mosaic.ptr());
    if (!mosaic.isContinuous() ||
        raw.open_bayer(bytes, static_cast<unsigned>(mosaic.total() * mosaic.elemSize()),
                       static_cast<unsigned short>(mosaic.cols),
                       static_cast<unsigned short>(mosaic.rows), 0, 0, 0, 0, 0,
                       LIBRAW_OPENBAYER_RGGB, 0, 0, 0) != LIBRAW_SUCCESS ||
        raw.unpack() != LIBRAW_SUCCESS) {
      return -1;
    }
    raw.imgdata.params.user_qual = quality_;
    begin_ = end_ = {};
    if (raw.dcraw_process() != LIBRAW_SUCCESS) return -1;
    return std::chrono::duration<double, std::milli>(end_ - begin_).count();
  }

 private:
  using Clock = std::chrono::steady_clock;

  static int Stage(void* data, LibRaw_progress stage, int iteration, int expected) {
    auto* self = static_cast<PeerInterpolation*>(data);
    if (stage == LIBRAW_PROGRESS_PRE_INTERPOLATE && iteration + 1 == expected) {
      self->begin_ = Clock::now();
    } else if (stage == LIBRAW_PROGRESS_CONVERT_RGB && iteration == 0) {
      self->end_ = Clock::now();
    }
    return 0;
  }

  int quality_;
  Clock::time_point begin_, end_;
};

// Each edge-aware demosaicer of ours beside the peer's interpolation closest in kind.
constexpr int kAhd = 3, kDcb = 4, kDht = 11, kVng = 1;
constexpr int kPeerQuality[4] = {
    kDht,  // RCD: a per-pixel vertical or horizontal decision, then colour differences.
    kAhd,  // DFPD: both directions interpolated, one chosen afterwards.
    kVng,  // Simple: green weighted by directional gradients.
    kDcb,  // LDI: local directional green, then colour differences.
};

// Linear beside the bilinear Bayer code, the others beside the peer's interpolation step.
void Demosaicers(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const int algorithm = static_cast<int>(state.range(1));
  const auto demosaic = Demosaic::Create(1, 65535, algorithm, 0);
  cv::Mat ours(kHeight, kWidth, CV_16UC3), peer;
  ReportPeak(state, [&] { (void)demosaic->Run(Mosaic(), ours); });
  if (algorithm == 4) {
    support::Compare(
        state, [&] { (void)demosaic->Run(Mosaic(), ours); },
        [&] { cv::cvtColor(Mosaic(), peer, cv::COLOR_BayerBG2BGR); });
    return;
  }
  omp_set_num_threads(static_cast<int>(state.range(0)));
  PeerInterpolation interpolation(kPeerQuality[algorithm]);
  std::chrono::duration<double, std::milli> our_time{};
  double peer_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)demosaic->Run(Mosaic(), ours);
    our_time += std::chrono::steady_clock::now() - start;
    const double step = interpolation.Run(Mosaic());
    if (step < 0) {
      state.SkipWithError("the peer could not process the mosaic");
      return;
    }
    peer_ms += step;
  }
  state.counters["ours_ms"] = {our_time.count(), benchmark::Counter::kAvgIterations};
  state.counters["peer_ms"] = {peer_ms, benchmark::Counter::kAvgIterations};
  state.counters["ratio"] = our_time.count() / peer_ms;
}
BENCHMARK(Demosaicers)
    ->ArgsProduct({{8}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{1}, {0, 1, 2, 3, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
