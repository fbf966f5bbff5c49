/*
 * Checks how orientation tracks are brought into line with the first track of their group, using
 * drifts and spikes whose exact result can be worked out by hand. One test runs the whole of
 * BuildMultiStabilizerTimeline, two feed hand-made series to the steps that apply and smooth
 * relative rotations, and the last passes input that allows no comparison. Tracks change in place,
 * so the tests read results back from the queues they filled.
 */
#include "fixtures.h"
#include "geometry/angles.h"

namespace calmtrack {
namespace {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector3d;

const std::vector<Quaterniond> kNoOffsets(3, Quaterniond::Identity());

Quaterniond AboutX(double degrees) {
  return Quaterniond(AngleAxisd(tvq::ToRadians(degrees), Vector3d::UnitX()));
}

// The largest angle between a stored orientation and the motion.
double Deviation(const StabilizerPtr& stabilizer, const Motion& motion) {
  const auto& times = stabilizer->GetTimestampQueue();
  double worst = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const double angle = stabilizer->GetQuaternionQueue()[i].angularDistance(motion(times[i]));
    // std::max(worst, NaN) would keep `worst` and hide the NaN; returned as it is, it fails any
    // EXPECT_LT.
    if (std::isnan(angle)) return angle;
    worst = std::max(worst, angle);
  }
  return worst;
}

TEST(Alignment, RemovesDriftOverTheCommonSpanAndHoldsItOutside) {
  const Motion leader = SteadyTurn(1);
  const Quaterniond mounting = SteadyTurn(2)(1);
  const auto drift = [](double time) { return AboutX(10 + 3 * time); };
  const Stabilizers tracks = {
      TrackOf(leader, 0, 3), TrackOf([&](double t) { return leader(t) * drift(t); }, 1, 4),
      TrackOf([&](double t) { return mounting.conjugate() * leader(t) * drift(-t); }, 0.5, 3.5)};
  BuildMultiStabilizerTimeline(tracks, {kNoOffsets[0], kNoOffsets[1], mounting});

  const auto remainder = [&](double t, double sign) {
    // Identity from 1 to 3 s, the span all three tracks share. Outside it the correction of the
    // nearer end is held: at t = 4 the second track keeps 22 - 19 = 3 degrees.
    return drift(sign * t) * drift(sign * std::clamp(t, 1.0, 3.0)).conjugate();
  };
  EXPECT_LT(Deviation(tracks[0], leader), 1e-15);
  // The drift bends the tracks, so that they are not exact between their samples.
  EXPECT_LT(Deviation(tracks[1], [&](double t) { return leader(t) * remainder(t, 1); }), 1e-8);
  EXPECT_LT(
      Deviation(tracks[2],
                [&](double t) { return mounting.conjugate() * leader(t) * remainder(t, -1); }),
      1e-8);
}

TEST(Alignment, SparseSamplesFindTheirOwnGridInterval) {
  const auto track = EmptyTrack();
  for (const double time : {0.5, 10.5, 19.0}) {
    track->GetTimestampQueue().push_back(time);
    track->GetQuaternionQueue().push_back(Quaterniond::Identity());
  }
  std::vector<double> grid;
  tvq::QuaternionPath series;
  for (int k = 0; k < 20; ++k) {
    grid.push_back(k);
    series.push_back(AboutX(0.4 * k * k));
  }
  // The single series belongs to the second track; the first one may be null here.
  ApplyRelativeRotations({nullptr, track}, 0, 19, grid, {series});
  // Halfway between nodes a chord lies 0.25 above the parabola: at 10.5 it is (100 + 121) / 2 =
  // 110.5. The sample at 19 falls on the last node, with nothing to add.
  const auto chord = [](double t) { return AboutX(0.4 * (t * t + (t < 19 ? 0.25 : 0))); };
  EXPECT_LT(Deviation(track, chord), 1e-9);
}

TEST(Alignment, SmoothingAveragesThreeTimesButStaysWithinTheLimit) {
  const auto smoothed = [](double spike_degrees) {
    tvq::QuaternionPath series(9, Quaterniond::Identity());
    series[4] = AboutX(spike_degrees);
    // The limit is the cosine of half an angle, as in a quaternion's w, so this one allows 1
    // degree.
    SmoothRelativeRotationSeries(series, std::cos(tvq::ToRadians(0.5)));
    return series;
  };
  // Coefficients of (1 + x + x^2)^3, which three passes of a three-point mean leave of a single
  // spike, in 27ths.
  const double trinomial[] = {0, 1, 3, 6, 7, 6, 3, 1, 0};
  const auto small = smoothed(0.9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_LT(small[i].angularDistance(AboutX(0.9 * trinomial[i] / 27)), 1e-9) << i;
  }
  // Without the limit the spike would drop from 6 to 6 * 7 / 27 = 1.56 degrees and its neighbours
  // rise to 1.33, so both moves run into it.
  const auto large = smoothed(6);
  const double moved = tvq::ToDegrees(large[4].angularDistance(AboutX(6)));
  EXPECT_LE(moved, 1);
  EXPECT_GT(moved, 1 - 4.0 / 128);
  EXPECT_LE(tvq::ToDegrees(large[3].angularDistance(Quaterniond::Identity())), 1);
}

TEST(Alignment, LeavesTracksAloneWhenItCannotCompareThem) {
  const Motion motion = SteadyTurn(2);
  const auto track = TrackOf(motion, 1, 2);
  const Motion other = SteadyTurn(1);
  // In turn: no common time, only 30 ms of it, no samples, and a null pointer. The leader turns at
  // another rate than the track, so an alignment that did take place would show at the end.
  for (const auto& leader : {TrackOf(other, 3, 4), TrackOf(other, 0, 1.03), EmptyTrack(), {}}) {
    BuildMultiStabilizerTimeline({leader, track}, kNoOffsets);
  }
  // One offset for two tracks.
  BuildMultiStabilizerTimeline({TrackOf(other), track}, {Quaterniond::Identity()});
  for (const Quaterniond& no_rotation : {Quaterniond(NAN, 0, 0, 0), Quaterniond(0, 0, 0, 0)}) {
    BuildMultiStabilizerTimeline({TrackOf(other), track}, {Quaterniond::Identity(), no_rotation});
  }
  BuildMultiStabilizerTimeline({}, {});
  EXPECT_LT(Deviation(track, motion), 1e-15);
}

}  // namespace
}  // namespace calmtrack
