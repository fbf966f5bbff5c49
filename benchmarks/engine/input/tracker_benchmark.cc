// A least-squares velocity estimate over a full history, beside Eigen solving the same weighted
// system.
#include <Eigen/Dense>

#include "engine/input/velocity_tracker.h"
#include "support/compare.h"

namespace {

using namespace qelengine::_priv;

// Feeds both sides the same 20 points of one pointer. Its y is linear and its x quadratic in time,
// so a second-degree fit can follow the path.
void LeastSquaresEstimate(benchmark::State& state) {
  constexpr int kSamples = 20;
  VelocityTracker tracker("lsq2");
  Eigen::MatrixXf a(kSamples, 3);
  Eigen::VectorXf bx(kSamples), by(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // A step of 8000 here is 0.008 in s, so the tracker's time unit is a millionth of that of s.
    const int64_t time = 1000000 + i * 8000;
    IdSet ids;
    ids.add(0);
    const float s = i * 0.008f;
    const glm::vec2 position(10 + 700 * s - 300 * s * s, 5 - 200 * s);
    tracker.addSample(time, ids, &position);
    // Time counted back from the newest sample: -0.152 for i = 0 and 0 for i = 19. The second
    // coefficient is then the velocity at the newest point, 700 - 600 * 0.152 = 608.8 for x.
    const float t = (i - (kSamples - 1)) * 0.008f;
    a.row(i) << 1.0f, t, t * t;
    bx(i) = position.x;
    by(i) = position.y;
  }
  support::Compare(
      state,
      [&] {
        for (int k = 0; k < 1000; ++k) {
          VelocityTracker::Estimate estimate;
          benchmark::DoNotOptimize(tracker.estimate(0, estimate));
          benchmark::DoNotOptimize(estimate);
        }
      },
      [&] {
        for (int k = 0; k < 1000; ++k) {
          // Both axes share the same matrix, so one factorisation serves the two solves.
          const auto qr = a.householderQr();
          Eigen::Vector3f x = qr.solve(bx);
          Eigen::Vector3f y = qr.solve(by);
          benchmark::DoNotOptimize(x);
          benchmark::DoNotOptimize(y);
        }
      });
}
BENCHMARK(LeastSquaresEstimate)->UseRealTime();

}  // namespace
