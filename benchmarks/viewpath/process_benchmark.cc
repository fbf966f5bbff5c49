// Planning a clip with the rotation and field-of-view filters, for a one-minute and a ten-minute
// clip: the time should grow with the length, not faster. The peer is the plain copy of the
// orientations that every plan starts from, so the ratio is the plan's cost per sample.
#include <Eigen/Geometry>
#include <cmath>

#include "geometry/angles.h"
#include "support/compare.h"
#include "viewpath/footage/auto_fov_filter.h"
#include "viewpath/footage/rotation_filter.h"

namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr char kSingleOffset[] = "1_2400.000_2010.500_1490.250_0.500_-0.250_90.000_4000_3000_826";
// Below the rate at which the field-of-view ladder reads a stabiliser.
constexpr double kRate = 15;

Quaterniond Shaky(double t) {
  return Quaterniond(Eigen::AngleAxisd(tvq::ToRadians(10) * t + 0.05 * std::sin(31 * t),
                                       Vector3d::UnitZ())) *
         Quaterniond(Eigen::AngleAxisd(0.03 * std::sin(17 * t), Vector3d::UnitY()));
}

template <typename Filter>
void Plan(benchmark::State& state, bool field_of_view) {
  const int samples = static_cast<int>(state.range(0) * kRate);
  Filter filter;
  filter.SetLensOffset(kSingleOffset, true);
  filter.boundry_->SetDestinationCamera(
      Eigen::Vector4d(field_of_view ? 1 : 0, tvq::ToRadians(field_of_view ? 100 : 60), 1280, 720));
  if (field_of_view) filter.SetFovRange(tvq::ToRadians(100), 40);
  filter.orientationSource_ = [](double t) { return Shaky(t).conjugate(); };
  for (int i = 0; i < samples; ++i) filter.Feed(Shaky(i / kRate).conjugate(), i / kRate, -1);
  std::vector<Quaterniond> copy;
  support::Compare(
      state, [&] { benchmark::DoNotOptimize(filter.Process()); },
      [&] {
        copy = filter.rawOrients_;
        benchmark::DoNotOptimize(copy.data());
      });
  state.counters["samples"] = samples;
}

void RotationFilter(benchmark::State& state) {
  Plan<tvq::FootageRotation3dFilter_FIR>(state, false);
}
void AutoFovFilter(benchmark::State& state) { Plan<tvq::FootageFilterAutoFov>(state, true); }

// The argument is the clip's length in seconds.
BENCHMARK(RotationFilter)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AutoFovFilter)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
