// Inverting the lens curves of the table: the closed-form quartic beside Eigen's companion-matrix
// solver, whose real roots are scanned for the first in range.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <unsupported/Eigen/Polynomials>
#include <vector>

#include "geometry/quartic.h"
#include "lens/curve/vision_table.h"
#include "support/compare.h"

namespace {

struct Quartic {
  std::array<double, 5> a;
  double high;
};

// Curves of the table less their radius at a random angle within the lens's view.
std::vector<Quartic> TableQuartics(int count) {
  std::vector<int> types;
  for (int type = 0; type < 256; ++type) {
    if (hqc::GetLensFov(type) > 0) types.push_back(type);
  }
  std::mt19937 random(11);
  std::vector<Quartic> quartics;
  quartics.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int type = types[i % types.size()];
    std::vector<double> c;
    hqc::GetLensDistortion(c, type);
    const double high = hqc::GetLensFov(type) / 2;
    const double angle = std::uniform_real_distribution<double>(0, high)(random);
    c[0] -= tvq::stitcher::lensRadiusFromAngle(angle, type);
    quartics.push_back({{c[0], c[1], c[2], c[3], c[4]}, high});
  }
  return quartics;
}

double EigenRootInRange(const Quartic& q) {
  Eigen::PolynomialSolver<double, 4> solver;
  solver.compute(Eigen::Matrix<double, 5, 1>(q.a[0], q.a[1], q.a[2], q.a[3], q.a[4]));
  for (const auto& root : solver.roots()) {
    if (std::abs(root.imag()) <= 1e-6 * std::max(1.0, std::abs(root)) && root.real() > -1e-4 &&
        root.real() < q.high + 1e-4) {
      return root.real();
    }
  }
  return -1;
}

void InvertLensCurves(benchmark::State& state) {
  const std::vector<Quartic> quartics = TableQuartics(1'000'000);
  double sink = 0;
  support::Compare(
      state,
      [&] {
        for (const Quartic& q : quartics) {
          sink += qelrender::SolveQuarticInRange(q.a[0], q.a[1], q.a[2], q.a[3], q.a[4], 0, q.high);
        }
      },
      [&] {
        for (const Quartic& q : quartics) sink += EigenRootInRange(q);
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(InvertLensCurves)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
