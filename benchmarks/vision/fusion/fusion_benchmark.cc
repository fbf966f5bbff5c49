// The colour fusion beside the library calls that do comparable work, on equal threads (the
// first argument). Each benchmark times ours and its peer in turn (support::Compare) and reports
// ours_ms, peer_ms and their ratio:
// - a steady 800 x 400 request with the remap of two 800 x 16 regions, the means of three strips
//   of each and two map copies;
// - a changed request with a bare Jacobi-preconditioned conjugate gradient of 25 iterations on a
//   system of the core's size (its smoothness matrix plus the band's diagonal);
// - the NV12 region remap at 1920 x 960 with resize, remap and colour conversion;
// - the memory a facade holds at 800 x 400 after 1,000 requests of both kinds with a new Init
//   among them, as counters "rss_mb" (after) and "growth_mb" (over the second half);
// - the Poisson engine at 2048 x 1024 with three cosine transform pairs at its widened size, and
//   the odd-size transform with cv::dct at the next even size.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <unistd.h>
#include <Eigen/IterativeLinearSolvers>

#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/compare.h"
#include "support/threads.h"
#include "vision/fusion/fisheye_fusion.h"
#include "vision/fusion/fisheye_remap.h"
#include "vision/fusion/mgp_core.h"
#include "vision/fusion/poisson_engine.h"
#include "vision/fusion/poisson_solver.h"

namespace {

using support::Threads;

using namespace hqc;

cv::Mat IdentityMap(int w, int h) {
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) map.at<cv::Vec2f>(i, j) = {(j + 0.5f) / w, (i + 0.5f) / h};
  }
  return map;
}

cv::Mat Scene(int w, int h, int shift) {
  cv::Mat scene(h, w, CV_8UC3);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double s = std::sin(j * 2 * M_PI / w) * 20 + std::cos(i * M_PI / h) * 15;
      scene.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uint8_t>(90 + s + shift),
                                            cv::saturate_cast<uint8_t>(110 + s + shift),
                                            cv::saturate_cast<uint8_t>(100 - s + shift));
    }
  }
  cv::Mat noise(h, w, CV_8UC3);
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 6);
  return scene + noise;
}

std::shared_ptr<FisheyeImageFusion> OpenFacade() {
  auto facade = std::make_shared<FisheyeImageFusion>();
  (void)facade->Open(ImageFusion2::ALGO_MGP, eComputeType::kCpu);
  (void)facade->Init(800, 400);
  facade->SetPixelFormat(ePixelFormat::kBgr24);
  (void)facade->SetFish2SphereMap(IdentityMap(800, 400), IdentityMap(800, 400));
  return facade;
}

void BM_SteadyRequest(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  auto facade = OpenFacade();
  const std::vector<cv::Mat> lefts{Scene(800, 400, 0)}, rights{Scene(800, 400, 20)};
  cv::Mat lm, rm;
  (void)facade->GetColorRatioMap(lefts, rights, lm, rm);

  // Two lens pictures, as ours samples: the left and the right region each from its own.
  const cv::Mat& left = lefts.front();
  const cv::Mat& right = rights.front();
  cv::Mat map_x(16, 800, CV_32FC1), map_y(16, 800, CV_32FC1);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 800; ++c) {
      map_x.at<float>(r, c) = static_cast<float>(c);
      map_y.at<float>(r, c) = 192.0f + static_cast<float>(r);
    }
  }
  const cv::Mat cached_l(400, 800, CV_32FC3, cv::Scalar::all(1));
  const cv::Mat cached_r(400, 800, CV_32FC3, cv::Scalar::all(1));
  cv::Mat region_l, region_r, out_l, out_r;

  support::Compare(
      state,
      [&] {
        (void)facade->GetColorRatioMap(lefts, rights, lm, rm);
        benchmark::DoNotOptimize(lm.data);
      },
      [&] {
        cv::remap(left, region_l, map_x, map_y, cv::INTER_LINEAR);
        cv::remap(right, region_r, map_x, map_y, cv::INTER_LINEAR);
        // A cache holds only while the regions stay as they were: ours compares the means of
        // three strips of each region with the last ones, so the peer takes the same means.
        for (int i = 0; i < 3; ++i) {
          const cv::Rect strip(i * 266, 0, 266, 16);
          benchmark::DoNotOptimize(cv::mean(region_l(strip)));
          benchmark::DoNotOptimize(cv::mean(region_r(strip)));
        }
        cached_l.copyTo(out_l);
        cached_r.copyTo(out_r);
        benchmark::DoNotOptimize(out_l.data);
      });
}

void BM_ChangedRequest(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  auto facade = OpenFacade();
  const std::vector<cv::Mat> right{Scene(800, 400, 20)};
  const std::vector<cv::Mat> lefts[2] = {{Scene(800, 400, 0)}, {Scene(800, 400, 10)}};
  cv::Mat lm, rm;
  (void)facade->GetColorRatioMap(lefts[1], right, lm, rm);
  int k = 0;

  MGP2 core(false);
  core.Setup(848, 400, 6.0f);
  Eigen::SparseMatrix<float> m = core.smooth_normal();
  for (int y = core.band_rect().y; y < core.band_rect().br().y; ++y) {
    for (int x = 0; x < 848; ++x) {
      const int i = core.index_map(0).at<int>(y, x), j = core.index_map(1).at<int>(y, x);
      m.coeffRef(i, i) += 1;
      m.coeffRef(j, j) += 1;
      m.coeffRef(std::max(i, j), std::min(i, j)) -= 1;
    }
  }
  m.prune([](Eigen::Index r, Eigen::Index c, float) { return r >= c; });
  Eigen::VectorXf rhs = Eigen::VectorXf::Random(m.rows());

  support::Compare(
      state,
      [&] {
        (void)facade->GetColorRatioMap(lefts[k ^= 1], right, lm, rm);
        benchmark::DoNotOptimize(lm.data);
      },
      [&] {
        for (int c = 0; c < 3; ++c) {
          Eigen::ConjugateGradient<Eigen::SparseMatrix<float>, Eigen::Lower,
                                   Eigen::DiagonalPreconditioner<float>>
              solver;
          solver.setMaxIterations(25);
          solver.compute(m);
          Eigen::VectorXf x = solver.solve(rhs);
          benchmark::DoNotOptimize(x.data());
        }
      });
}

void BM_Nv12Remap(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  cv::Mat y(1080, 1920, CV_8UC1), uv(540, 960, CV_8UC2);
  cv::randu(y, 16, 235);
  cv::randu(uv, 16, 240);
  const cv::Mat map = IdentityMap(1920, 38);
  cv::Mat dst(960, 1920, CV_8UC3);

  cv::Mat nv12(1620, 1920, CV_8UC1);
  cv::randu(nv12, 16, 235);
  cv::Mat big_map, scaled, planes[2], bgr, remapped;

  support::Compare(
      state,
      [&] {
        (void)InterpRemapToBGRNv12(ePixelFormat::kNv12, 1, 0, {y, uv}, map, dst);
        benchmark::DoNotOptimize(dst.data);
      },
      [&] {
        cv::resize(map, big_map, cv::Size(1920, 960));
        // Columns scale by the width and rows by the height: scaled by the width alone, the lower
        // rows of the map would fall off the picture and cost the peer only its border value.
        cv::multiply(big_map, cv::Scalar(1920, 1080), scaled);
        cv::split(scaled, planes);
        cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
        cv::remap(bgr, remapped, planes[0], planes[1], cv::INTER_LINEAR);
        benchmark::DoNotOptimize(remapped.data);
      });
}

void BM_PoissonEngine(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  ImageFusionMLPCpu engine;
  (void)engine.Init(2048, 1024);
  const cv::Mat left = Scene(2048, 1024, 0), right = Scene(2048, 1024, 16);
  cv::Mat lm, rm;
  (void)engine.GetRatioMap(left, right, lm, rm);  // Builds the denominator, once per size.

  cv::Mat field(1024, 2458, CV_32FC1), spectrum, back;
  cv::randu(field, -10, 10);

  support::Compare(
      state,
      [&] {
        (void)engine.GetRatioMap(left, right, lm, rm);
        benchmark::DoNotOptimize(lm.data);
      },
      [&] {
        for (int c = 0; c < 3; ++c) {
          cv::dct(field, spectrum);
          cv::idct(spectrum, back);
        }
        benchmark::DoNotOptimize(back.data);
      });
}

void BM_OddCosineTransform(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  cv::Mat odd(1024, 2457, CV_32FC1), odd_spectrum;
  cv::randu(odd, -10, 10);
  cv::Mat even(1024, 2458, CV_32FC1), even_spectrum;
  cv::randu(even, -10, 10);

  support::Compare(
      state,
      [&] {
        CosineTransform(odd, odd_spectrum, false);
        benchmark::DoNotOptimize(odd_spectrum.data);
      },
      [&] {
        cv::dct(even, even_spectrum);
        benchmark::DoNotOptimize(even_spectrum.data);
      });
}

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_FacadeMemory(benchmark::State& state) {
  const Threads threads(3);
  const std::vector<cv::Mat> right{Scene(800, 400, 20)};
  const std::vector<std::vector<cv::Mat>> lefts = {{Scene(800, 400, 0)}, {Scene(800, 400, 10)}};
  for (auto _ : state) {
    const double before = ResidentMegabytes();
    auto facade = OpenFacade();
    cv::Mat lm, rm, ly, luv, ry, ruv;
    double middle = 0;
    for (int k = 0; k < 1000; ++k) {
      const auto& left = lefts[(k / 10) % 2];
      if (k % 2 == 0) {
        (void)facade->GetColorRatioMap(left, right, lm, rm);
      } else {
        (void)facade->GetYUVBiasMapFast({left, right}, ly, luv, ry, ruv, true);
      }
      if (k == 400) {
        (void)facade->Init(800, 400);
        (void)facade->SetFish2SphereMap(IdentityMap(800, 400), IdentityMap(800, 400));
      }
      if (k == 500) middle = ResidentMegabytes();
    }
    const double after = ResidentMegabytes();
    state.counters["rss_mb"] = after - before;
    state.counters["growth_mb"] = after - middle;
  }
}
BENCHMARK(BM_FacadeMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#define FUSION_BENCHMARK(name) \
  BENCHMARK(name)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()

FUSION_BENCHMARK(BM_SteadyRequest);
FUSION_BENCHMARK(BM_ChangedRequest);
FUSION_BENCHMARK(BM_Nv12Remap);
FUSION_BENCHMARK(BM_PoissonEngine);
FUSION_BENCHMARK(BM_OddCosineTransform);

}  // namespace
