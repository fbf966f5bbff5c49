// The views that the bullet-time and swing analyses give, against a numpy model of their lookups
// and look-at, on results laid out by hand: the bullet-time one in its cache buffer's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "filter_fixture.h"
#include "vector_model.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/analysis/camera_swing_motion.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

// The model prints one line of hexadecimal, the bullet-time buffer, when asked for "vertical" or
// "horizontal", and then per line of input the view's matrix, column after column.
constexpr char kModels[] = R"(
import struct, sys
import numpy as np
Z = np.array([0.0, 0, 1])

def show(m):
    print(" ".join(repr(float(c)) for c in m.T.flatten()))
def interval(times, t):
    return max(int(np.searchsorted(times, t, side="right")) - 1, 0)
def numbers(line):
    return np.array(list(map(float, line.split())))
def vectors(line):
    return list(numbers(line).reshape(-1, 3))

# The swing axis leans 20 degrees from the horizontal plane (a vertical swing) or from the
# vertical (a horizontal one) and drifts by 0.01 rad a grid step; the camera axis turns round the
# first normal at 0.9 rad/s. The grid runs from 0 to 12 s in steps of 0.5 s, the track in steps of
# 0.4 s, and the segment from index 8 to 16, 4 to 8 s.
def bullet_time(vertical, queries):
    def leaning(angle):
        if vertical:
            return np.array([0, np.cos(angle), np.sin(angle)])
        return np.array([np.sin(angle), 0, np.cos(angle)])
    grid = [0.5 * k for k in range(25)]
    normals = [leaning(np.radians(20) + 0.01 * k) for k in range(25)]
    axis = leaning(np.radians(20) + 0.12)
    first = np.array([1.0, 0, 0]) if vertical else np.array([0.0, 1, 0])
    second = np.cross(normals[0], first)
    times = [0.4 * k for k in range(31)]
    track = [np.cos(0.9 * t) * first + np.sin(0.9 * t) * second for t in times]
    start, end = 8, 16
    buffer = struct.pack(f"<iiq{len(grid)}d", 0x00020001, 0, len(grid), *grid)
    buffer += struct.pack("<3d3dq", *axis, 1, 0, 0, len(track))
    buffer += b"".join(struct.pack("<3d", *d) for d in track)
    buffer += struct.pack(f"<q{len(times)}d", len(times), *times)
    buffer += struct.pack("<Biiq", vertical, start, end, len(grid))
    buffer += b"".join(struct.pack("<2d", t, 0.9 * t) for t in grid)
    buffer += struct.pack(f"<iqq{3 * len(grid)}d", 1, 3, len(grid), *np.array(normals).T.flatten())
    print(buffer.hex())

    def direction_at(t):
        i = interval(times, t)
        if i >= len(track) - 1:
            return track[-1]
        return slerp_vector(track[i], track[i + 1], (t - times[i]) / (times[i + 1] - times[i]))
    def axis_at(t, per_sample):
        if not per_sample:
            return axis
        i = int(np.searchsorted(grid, t, side="right"))
        if i < 1:
            return normals[0]
        if i >= len(grid) - 1:
            return normals[-1]
        return slerp_vector(normals[i - 1], normals[i], (t - grid[i - 1]) / (grid[i] - grid[i - 1]))
    def up_at(t, per_sample):
        if not vertical:
            return Z
        ts, te = grid[start], grid[end]
        u = normalised(np.cross(direction_at(t), axis_at(t, per_sample)))
        if ts <= t <= te:
            return u
        if ts - 3 <= t < ts:
            return slerp_vector(Z, u, 1 - (ts - t) / 3)
        if te < t <= te + 3:
            return slerp_vector(Z, u, 1 - (t - te) / 3)
        return Z
    for t, mode, pitch, per_sample in queries:
        up, d = up_at(t, per_sample), direction_at(t)
        if mode == 1:
            d = np.array([d[0], d[1], np.tan(pitch) * np.hypot(d[0], d[1])])
        elif mode == 2:
            a = axis_at(t, per_sample)
            in_plane = d - (d @ a) / (np.linalg.norm(d) * np.linalg.norm(a)) * a
            d = in_plane + np.tan(pitch) * np.linalg.norm(in_plane) * a / np.linalg.norm(a)
        show(look_at(d, up))

# Input: the plane normal, the grid times, the swing angles, then for the clockwise swings and
# then the counter-clockwise ones four lines: the time ranges, the rotation axes, the path times
# and the path directions; then the queries.
def swing(lines, queries):
    normal, grid, angles = numbers(lines[0]), numbers(lines[1]), numbers(lines[2])
    senses = []
    for k in (3, 7):
        senses.append((numbers(lines[k]).reshape(-1, 2), vectors(lines[k + 1]),
                       numbers(lines[k + 2]), vectors(lines[k + 3])))
    for t, clockwise in queries:
        ranges, axes, times, path = senses[0 if clockwise else 1]
        turn_axis = axes[next(i for i, (s, e) in enumerate(ranges) if s <= t <= e)]
        b = interval(times, t)
        v = path[-1]
        if b < len(times) - 1:
            span = times[b + 1] - times[b]
            v = slerp_vector(path[b], path[b + 1], 0 if abs(span) <= 1e-21 else (t - times[b]) / span)
        angle = np.interp(t, grid, angles)
        if turn_axis @ normal < 0:
            angle = -angle
        w = np.cross(np.cross(v, turn_axis), v)
        up = normalised(np.cos(angle) * normalised(np.array([-w[1], w[0], 0])) + np.sin(angle) * Z)
        show(look_at(v, up))

lines = [line for line in sys.stdin if line.strip()]
if sys.argv[1] == "swing":
    swing(lines, [numbers(line) for line in lines[11:]])
else:
    bullet_time(sys.argv[1] == "vertical", [numbers(line) for line in lines])
)";

// The script with the vector helpers it shares with the other view-path models.
std::string Model() { return std::string(tvq::testing::kVectorModel) + kModels; }

std::string Line(const std::vector<double>& values) {
  std::string line;
  char number[32];
  for (const double value : values) {
    std::snprintf(number, sizeof number, "%.17g ", value);
    line += number;
  }
  return line + "\n";
}

std::string Line(const std::vector<Vector3d>& vectors) {
  std::vector<double> values;
  for (const Vector3d& v : vectors) values.insert(values.end(), v.data(), v.data() + 3);
  return Line(values);
}

std::vector<char> FromHex(const std::string& text) {
  std::vector<char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Matrix3d ModelMatrix(const std::vector<double>& model, size_t index) {
  return Eigen::Map<const Matrix3d>(&model[9 * index]);
}

// Before the track, before the up vector's blend, at its start and inside it, at the segment's
// ends and inside it, inside the blend after it and at its end, inside the last grid interval and
// after the track; the track's intervals are met away from their middles.
constexpr double kTimes[] = {-0.2, 0.5, 1.0,  2.3,  3.9,  4.0,  5.1,
                             7.7,  8.0, 9.35, 10.9, 11.0, 11.6, 12.3};

TEST(BulletTimeViews, FollowTheTrackTheUpVectorAndThePitch) {
  const struct {
    int mode;
    double pitch;
  } modes[] = {{BulletViewportAlys::kPlain, 0},
               {BulletViewportAlys::kPitchOverHorizon, 0.3},
               {BulletViewportAlys::kPitchOverHorizon, -0.25},
               {BulletViewportAlys::kPitchOutOfSwingPlane, 0.3},
               {BulletViewportAlys::kPitchOutOfSwingPlane, 0}};
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical swing" : "horizontal swing");
    std::string queries;
    for (const int per_sample_axis : {1, 0}) {
      for (const auto& m : modes) {
        for (const double t : kTimes) {
          queries += Line({t, double(m.mode), m.pitch, double(per_sample_axis)});
        }
      }
    }
    const std::string output =
        support::RunPython(Model(), {vertical ? "vertical" : "horizontal"}, queries);
    const size_t newline = output.find('\n');
    ASSERT_NE(newline, std::string::npos);
    BulletViewportAlys analysis(support::kBodyAxesGyroType, 1);
    ASSERT_TRUE(analysis.Deserialize(FromHex(output.substr(0, newline))));
    ASSERT_EQ(analysis.vertical, vertical);
    const std::vector<double> model = support::ParseNumbers(output.substr(newline));
    ASSERT_EQ(model.size(), 9 * 2 * std::size(modes) * std::size(kTimes));

    size_t index = 0;
    for (const int per_sample_axis : {1, 0}) {
      analysis.per_sample_axis = per_sample_axis;
      for (const auto& m : modes) {
        analysis.mode = m.mode;
        analysis.pitch = m.pitch;
        for (const double t : kTimes) {
          SCOPED_TRACE(::testing::Message() << "mode " << m.mode << " pitch " << m.pitch << " axis "
                                            << per_sample_axis << " at " << t);
          const Matrix3d view = analysis.BulletRotation(t).toRotationMatrix();
          EXPECT_LT((view - ModelMatrix(model, index++)).cwiseAbs().maxCoeff(), 1e-12);
          // The look-at's first axis is the negated view.
          const Vector3d look = -view.col(0);
          if (m.mode == BulletViewportAlys::kPitchOverHorizon) {
            EXPECT_NEAR(std::asin(look.z()), m.pitch, 1e-12);
          }
          if (m.mode == BulletViewportAlys::kPitchOutOfSwingPlane) {
            EXPECT_NEAR(look.dot(analysis.AxisAt(t).normalized()), std::sin(m.pitch), 1e-4);
          }
          // A horizontal swing's view stands upright and never rolls.
          if (!vertical) {
            EXPECT_GT(view(2, 2), 0);
            EXPECT_NEAR(view(2, 1), 0, 1e-12);
          }
        }
      }
    }
  }
}

// Three swings on a grid of 10 ms, each of a whole turn: clockwise from 0 to -2 pi over 1 to 3 s,
// counter-clockwise back over 4 to 6 s, and clockwise again over 7 to 9 s. Each follows a path
// round its own rotation axis, an eighth of a turn every 0.25 s; the second clockwise axis and
// the counter-clockwise one point against the plane's normal.
TEST(SwingViews, RollWithTheSwingAngleInTheTurningSense) {
  CameraSwingMotion swings(std::shared_ptr<Stabilizer::GyroStabilizer>{});
  swings.planeNormal_ = Vector3d::UnitY();
  const auto ramp = [&](int from, int to, double change) {
    const double start = swings.swingAngles_.back();
    for (int k = from + 1; k <= to; ++k) {
      swings.swingAngles_.push_back(start + change * (k - from) / (to - from));
    }
  };
  swings.swingAngles_ = {0};
  ramp(0, 100, 0);
  ramp(100, 300, -2 * kPi);
  ramp(300, 400, 0);
  ramp(400, 600, 2 * kPi);
  ramp(600, 700, 0);
  ramp(700, 900, -2 * kPi);
  ramp(900, 1000, 0);
  for (int k = 0; k <= 1000; ++k) swings.gridTimes_.push_back(k * 0.01);
  swings.clockwiseSwings_ = {{100, 300}, {700, 900}};
  swings.counterClockwiseSwings_ = {{400, 600}};
  swings.clockwiseAxes_ = {Vector3d(0.2, 0.9, 0.3).normalized(),
                           Vector3d(0.1, -0.95, 0.25).normalized()};
  swings.counterClockwiseAxes_ = {Vector3d(-0.3, -0.9, -0.1).normalized()};
  const auto lay_path = [](const Vector3d& axis, double from, double sense,
                           std::vector<Vector3d>& path, std::vector<double>& times) {
    const Vector3d first = axis.unitOrthogonal(), second = axis.cross(first);
    for (int i = 0; i <= 8; ++i) {
      const double angle = sense * kPi / 4 * i;
      path.push_back(std::cos(angle) * first + std::sin(angle) * second);
      times.push_back(from + 0.25 * i);
    }
  };
  lay_path(swings.clockwiseAxes_[0], 1, -1, swings.clockwiseDirections_,
           swings.clockwiseDirectionTimes_);
  lay_path(swings.clockwiseAxes_[1], 7, -1, swings.clockwiseDirections_,
           swings.clockwiseDirectionTimes_);
  lay_path(swings.counterClockwiseAxes_[0], 4, 1, swings.counterClockwiseDirections_,
           swings.counterClockwiseDirectionTimes_);

  // Inside path intervals away from their middles, and at path points a quarter and three
  // quarters of a turn into each swing.
  const struct {
    double t;
    bool clockwise;
  } queries[] = {{1.1, true},  {1.5, true},  {1.93, true},  {2.5, true},  {2.8, true},
                 {4.3, false}, {4.5, false}, {5.15, false}, {5.5, false}, {7.2, true},
                 {7.5, true},  {8.08, true}, {8.5, true},   {8.9, true}};
  std::string input = Line(std::vector<Vector3d>{swings.planeNormal_}) + Line(swings.gridTimes_) +
                      Line(swings.swingAngles_);
  input += Line({1, 3, 7, 9}) + Line(swings.clockwiseAxes_) +
           Line(swings.clockwiseDirectionTimes_) + Line(swings.clockwiseDirections_);
  input += Line({4, 6}) + Line(swings.counterClockwiseAxes_) +
           Line(swings.counterClockwiseDirectionTimes_) + Line(swings.counterClockwiseDirections_);
  for (const auto& q : queries) input += Line({q.t, q.clockwise ? 1.0 : 0.0});
  const std::vector<double> model =
      support::ParseNumbers(support::RunPython(Model(), {"swing"}, input));
  ASSERT_EQ(model.size(), 9 * std::size(queries));

  for (size_t i = 0; i < std::size(queries); ++i) {
    const auto [t, clockwise] = queries[i];
    SCOPED_TRACE(t);
    const Matrix3d view = swings.SwingMotionRotation(t, clockwise).toRotationMatrix();
    EXPECT_LT((view - ModelMatrix(model, i)).cwiseAbs().maxCoeff(), 1e-12);
  }

  // By hand: at a quarter turn of swing angle, taken in the turning sense, the view's up axis is
  // the world's up, or its opposite, made square to the direction, which there is a path point.
  const struct {
    double t;
    bool clockwise;
    const Vector3d& direction;
    double up;
  } quarters[] = {
      {1.5, true, swings.clockwiseDirections_[2], -1},          // -pi / 2
      {2.5, true, swings.clockwiseDirections_[6], 1},           // -3 pi / 2
      {4.5, false, swings.counterClockwiseDirections_[2], -1},  // -3 pi / 2, turned
      {5.5, false, swings.counterClockwiseDirections_[6], 1},   // -pi / 2, turned
      {7.5, true, swings.clockwiseDirections_[11], 1},          // -pi / 2, turned
      {8.5, true, swings.clockwiseDirections_[15], -1},         // -3 pi / 2, turned
  };
  for (const auto& q : quarters) {
    SCOPED_TRACE(q.t);
    const Matrix3d view = swings.SwingMotionRotation(q.t, q.clockwise).toRotationMatrix();
    EXPECT_LT((view.col(0) + q.direction).norm(), 1e-12);
    const Vector3d square_up =
        (Vector3d::UnitZ() - Vector3d::UnitZ().dot(q.direction) * q.direction).normalized();
    EXPECT_LT((view.col(2) - q.up * square_up).norm(), 1e-12);
  }
}

}  // namespace
}  // namespace tvq
