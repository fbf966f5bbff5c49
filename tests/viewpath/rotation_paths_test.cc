// The rotation filter's path stages against a numpy model of their steps: the absolute horizon,
// the tracked up vectors and the main axis. Each model reads the filter's own input to the stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "filter_fixture.h"
#include "vector_model.h"
#include "viewpath/footage/rotation_filter.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using namespace tvq::testing;

// Quaternions are x, y, z, w, one a line; the first output line counts the branches taken.
constexpr char kModels[] = R"(
import sys
import numpy as np
mode = sys.argv[1]
rows = [np.array(list(map(float, line.split()))) for line in sys.stdin if line.strip()]
Z = np.array([0.0, 0, 1])
IDENTITY = np.array([0.0, 0, 0, 1])

def product(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw*bx + ax*bw + ay*bz - az*by, aw*by - ax*bz + ay*bw + az*bx,
                     aw*bz + ax*by - ay*bx + az*bw, aw*bw - ax*bx - ay*by - az*bz])
def conjugate(q):
    return q * np.array([-1, -1, -1, 1])
def rotate(q, v):
    return product(product(q, np.append(v, 0)), conjugate(q))[:3]
def quaternion_of(m):
    t = np.trace(m)
    if t > 0:
        s = np.sqrt(t + 1)
        return np.array([(m[2,1] - m[1,2]) / (2*s), (m[0,2] - m[2,0]) / (2*s),
                         (m[1,0] - m[0,1]) / (2*s), s / 2])
    i = int(np.argmax(np.diag(m)))
    j, k = (i + 1) % 3, (i + 2) % 3
    s = np.sqrt(m[i,i] - m[j,j] - m[k,k] + 1)
    q = np.zeros(4)
    q[i], q[j], q[k] = s / 2, (m[j,i] + m[i,j]) / (2*s), (m[k,i] + m[i,k]) / (2*s)
    q[3] = (m[k,j] - m[j,k]) / (2*s)
    return q
def slerp(a, b, t):
    d = a @ b
    if abs(d) >= 1 - 1e-12:
        s0, s1 = 1 - t, t
    else:
        angle = np.arccos(abs(d))
        s0, s1 = np.sin((1 - t) * angle) / np.sin(angle), np.sin(t * angle) / np.sin(angle)
    return s0 * a + (-s1 if d < 0 else s1) * b
def non_negative_w(q):
    return -q if q[3] < 0 else q
def axis_angle(angle, axis):
    return np.append(np.sin(angle / 2) * axis, np.cos(angle / 2))
def between(a, b):
    a, b = normalised(a), normalised(b)
    s = np.sqrt((1 + a @ b) * 2)
    return np.append(np.cross(a, b) / s, s / 2)
def show(vectors):
    for v in vectors:
        print(" ".join(repr(float(c)) for c in v))

def horizon(raw):
    n = len(raw)
    corrections, smooth = [IDENTITY] * n, list(raw)
    blend = run = 0
    held = IDENTITY
    resets = blends = rounded = 0
    for j in range(n):
        f = rotate(raw[j], [1, 0, 0])
        correction = corrections[j - 1] if j > 0 else IDENTITY
        if abs(f[2]) < np.cos(np.radians(25)):
            k = product(conjugate(raw[j]), quaternion_of(look_at(-f, Z)))
            if blend > 0:
                correction = slerp(held, k, 1 - blend / 45)
                blend -= 1
                blends += 1
            else:
                correction = held = k
            run += 1
        else:
            blend = 45
            if 0 < run < 90:
                s = max(j - run, 0)
                g = non_negative_w(product(conjugate(raw[s]), smooth[s]))
                n_vec = np.linalg.norm(g[:3])
                angle = 2 * np.arctan2(n_vec, abs(g[3])) if n_vec > 0 else 0
                quarters = np.floor(angle / (np.pi / 2) + 0.5) * (np.pi / 2)
                rounded += abs(quarters - angle) > 1e-3
                turn = axis_angle(quarters, g[:3] / n_vec if n_vec > 0 else np.array([1.0, 0, 0]))
                for i in range(s + 1, j):
                    smooth[i] = product(raw[i], g)
                    corrections[i] = non_negative_w(turn)
                correction = g
                resets += 1
            held = correction
            run = 0
        corrections[j] = non_negative_w(correction)
        smooth[j] = product(raw[j], corrections[j])
    print(resets, blends, rounded)
    show(smooth)
    show(corrections)

def up_vectors(times, path):
    n = len(path)
    dt = max((times[-1] - times[0]) / (n - 1), 0.005)
    transition, flip_span = max(30, int(2 / dt)), max(30, int(3 / dt))
    forward = lambda i: normalised(rotate(path[i], [1, 0, 0]))
    ups = [Z] * n
    f = forward(0)
    ups[0] = normalised(np.cross(f, np.cross(Z, f)))
    side = normalised(np.cross(Z, f))
    followed, countdown, upside_down, remembered = False, 0, 0, ups[0]
    near = over = blended = flips = 0
    for i in range(1, n):
        previous_f, previous_up = f, ups[i - 1]
        f = forward(i)
        s = np.cross(Z, f)
        turn = between(previous_f, f)
        if np.linalg.norm(s) < 0.15:
            up = rotate(turn, previous_up)
            side = rotate(turn, np.cross(previous_up, previous_f))
            followed, upside_down = True, 0
            near += 1
        elif s @ side < 0 and previous_up @ Z < 0.1:
            side = slerp_vector(rotate(turn, np.cross(previous_up, previous_f)), -normalised(s),
                                0.025)
            up = normalised(np.cross(f, side))
            followed = True
            over += 1
        else:
            side = normalised(s)
            up = normalised(np.cross(f, side))
            if followed:
                remembered, countdown, followed = previous_up, transition, False
            if countdown > 0:
                countdown -= 1
                start = normalised(remembered - f * (f @ remembered))
                up = normalised(slerp_vector(start, up, 1 - countdown / transition))
                side = normalised(np.cross(up, f))
                blended += 1
        ups[i] = up
        if up[2] < -0.1:
            upside_down += 1
            if upside_down >= flip_span:
                for k in range(flip_span):
                    at = i + 1 - flip_span + k
                    angle = min(1, k / (flip_span - 1)) * np.pi
                    ups[at] = rotate(axis_angle(angle, forward(at)), ups[at])
                side = normalised(np.cross(ups[i], f))
                upside_down = 0
                flips += 1
    print(near, over, blended, flips)
    show(ups)

def main_axis(reference, face, output, raw, path):
    m = len(path)
    steep = sum(abs(normalised(rotate(q, reference))[2]) > np.cos(np.radians(81)) for q in path)
    assert steep > 50
    axes = [np.zeros(3)] * m
    for j in range(1, m):
        axes[j] = normalised(product(conjugate(raw[j - 1]), raw[j])[:3])
    sums = [0] * m
    for j in range(2, m):
        d = np.linalg.norm(axes[j] - axes[j - 1])
        sums[j] = sums[j - 1] + (2 if d < 0.05 else 1 if d < 0.15 else 0)
    stable = lambda k: 20 <= k < m and sums[k] - sums[k - 20] >= 20
    best = (-1, -1)
    k = 20
    while k < m:
        if not stable(k):
            k += 1
            continue
        start = k
        while k + 1 < m and stable(k + 1):
            k += 1
        if k >= start + 9 and k - start > best[1] - best[0]:
            best = (start, k)
        k += 1
    if best[0] < 0:
        f = rotate(path[0], reference)
        axis = np.cross(f, Z)
    else:
        last = m - 1
        axis = axes[min((best[0] + best[1]) // 2 + 12, last)].copy()
        axis[2] = 0
        axis = normalised(axis)
        total = np.zeros(3)
        for i in range(min(best[0] + 12, last), min(best[1] + 12, last) + 1):
            side = rotate(path[i], [0, 1, 0])
            side[2] = 0
            side = normalised(side)
            total += -side if side @ axis < 0 else side
        axis = normalised(total) if np.linalg.norm(total) > 0 else axis
    print(best[0], best[1])
    show([axis])
    for q in path:
        d = normalised(-rotate(product(product(q, face), output), reference))
        side = np.cross(d, axis)
        if np.linalg.norm(side) <= 2.0**-52:
            side = np.cross(d, axis + np.array([1e-6, 0, 0]))
        side = normalised(side)
        show(np.column_stack([d, normalised(np.cross(side, d)), side]))

if mode == "horizon":
    horizon(rows)
elif mode == "up":
    up_vectors([r[0] for r in rows], [r[1:] for r in rows])
else:
    main_axis(rows[0][:3], rows[0][3:7], rows[0][7:], [r[:4] for r in rows[1:]],
              [r[4:] for r in rows[1:]])
)";

// The script with the vector helpers it shares with the other view-path models.
std::string Model() { return std::string(tvq::testing::kVectorModel) + kModels; }

// Seventeen significant digits are enough for a double to be read back exactly, so the model
// starts from the same bits as the filter, and a gap of 1e-12 can't come from the text. The space
// after the last number does no harm, as the script splits its lines on whitespace.
std::string Line(std::initializer_list<double> values) {
  std::string line;
  // The longest text a finite double gives here is 25 characters, a sign, 17 digits, a point, an
  // exponent such as e-308 and the space, so 32 leaves room for the terminator.
  char number[32];
  for (const double value : values) {
    std::snprintf(number, sizeof number, "%.17g ", value);
    line += number;
  }
  return line + '\n';
}

// Writes x, y, z, w, the order the script unpacks and the order in which Eigen stores coeffs(),
// which QuaternionDistance relies on when it maps the model's numbers.
std::string Line(const Quaterniond& q) { return Line({q.x(), q.y(), q.z(), q.w()}); }

// Nearer than `tolerance` in every component, up to the sign of the whole quaternion.
double QuaternionDistance(const Quaterniond& q, const double* model) {
  // Views four doubles of the model's output in place, without a copy, so the caller must have
  // checked that the output is long enough.
  const Eigen::Map<const Eigen::Vector4d> other(model);
  // A quaternion and its negative are the same rotation, so the nearer of the two counts. For q =
  // (0, 0, 0, 1) and a model of (0, 0, 0, -1) the difference is 2 and the sum 0, and the result is
  // 0.
  return std::min((q.coeffs() - other).cwiseAbs().maxCoeff(),
                  (q.coeffs() + other).cwiseAbs().maxCoeff());
}

// Makes two single steps of the filter callable by name, so that a test can hand a step its input
// directly and check its result without running Process.
class HorizonProbe : public FootageRotation3dFilter_FIR {
 public:
  using FootageRotation3dFilter_FIR::CarriedAlongArc;
  using FootageRotation3dFilter_FIR::LevelAbsoluteHorizon;
};

// A camera turning about one axis at an even rate, as a track between two samples far apart does:
// its orientations are the slerp of the two, as the track answers them. Carried by the shortest
// turn from each of its views to the next, a vector lands where the closed form says, at every
// step count, for arcs short and long, slow and fast, views along the axis and across it.
TEST(RotationPaths, AVectorCarriedStepByStepAlongAnArcLandsWhereTheClosedFormSays) {
  constexpr int kArcs = 400;
  // The seed fixes the engine's numbers, but the standard leaves the distributions' algorithms,
  // and the order in which a call's arguments are drawn, to the implementation. An arc that fails
  // under one toolchain may not come up under another.
  std::mt19937 random(7101);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0, 1);
  // Three normal draws scaled to unit length favour no direction, and the four of the quaternion
  // below likewise favour no rotation.
  const auto direction = [&] {
    return Vector3d(normal(random), normal(random), normal(random)).normalized();
  };
  double worst = 0;
  for (int arc = 0; arc < kArcs; ++arc) {
    const Quaterniond a =
        Quaterniond(Eigen::Vector4d(normal(random), normal(random), normal(random), normal(random))
                        .normalized());
    // Views along the axis, or nearly, now and then.
    const Vector3d reference = direction();
    Vector3d axis = direction();
    // Every fifth arc puts the axis on the first view, or up to about 2e-3 rad off it: arc 0 adds
    // nothing, arc 5 adds 2e-3 and arc 10 adds 1e-3 of a random direction. The view then hardly
    // moves while the camera turns about it, so the step turns are close to the identity.
    if (arc % 5 == 0)
      axis = (a.conjugate() * reference + 1e-3 * (arc % 3) * direction()).normalized();
    // Stays below half a turn, because slerp takes the shorter way round: past that it would run
    // against the axis, and the arc would no longer be the turn set up here.
    const double angle = M_PI * uniform(random);
    // Spread evenly over the exponent, so that short and long arcs are equally common: 10^0.3 is
    // 1.995 and truncates to 1 step, while 10^4.6 gives about 39,800.
    const auto steps = static_cast<int64_t>(std::pow(10, 0.3 + 4.3 * uniform(random)));
    // World to body, as a track holds it; the filter's raw orientations are their conjugates.
    const Quaterniond b = (Eigen::AngleAxisd(angle, axis) * a.conjugate()).conjugate();
    // Equals the turn by k / steps of the angle about the axis, applied after raw(0). The casts
    // matter, as an integer division would give 0 for every k below steps.
    const auto raw = [&](int64_t k) {
      return a.slerp(static_cast<double>(k) / static_cast<double>(steps), b).conjugate();
    };
    const Vector3d start = raw(0) * reference;
    // The cross product with a random direction gives a unit vector square to the first view, as
    // an up vector is.
    const Vector3d up = start.cross(direction()).normalized();
    Vector3d view = start, carried = up;
    for (int64_t k = 1; k <= steps; ++k) {
      const Vector3d next = (raw(k) * reference).normalized();
      // The shortest turn between two views has no part about the view itself, so the vector stays
      // square to the view and gains no twist of its own. The turn has to be taken from the old
      // view, so `view` moves on only afterwards.
      carried = Quaterniond::FromTwoVectors(view, next) * carried;
      view = next;
      // Compares at the first, middle and last step. With one step, steps / 2 is 0, which k never
      // takes, and the single step is compared once.
      if (k == 1 || k == steps / 2 || k == steps) {
        // The closed form is given the first two orientations, the one at step k and the count k,
        // but none of those between, which the loop has walked through.
        const Vector3d closed =
            HorizonProbe::CarriedAlongArc(raw(0), raw(1), raw(k), k, reference, start, up);
        // The arctangent of sine and cosine still resolves tiny angles. The cosine of 1e-11 rad
        // differs from 1 by 5e-23, which a double can't hold, so an arccosine would answer 0.
        worst = std::max(worst, std::atan2(closed.cross(carried).norm(), closed.dot(carried)));
      }
    }
  }
  EXPECT_LT(ToDegrees(worst), 1e-9);
}

// Runs the one step on a path set by hand and compares both of its results, the levelled path and
// the corrections, with the model's.
TEST(RotationPaths, AbsoluteHorizonFollowsItsSteps) {
  // Level runs, long ones and the short ones that nods past 65 degrees leave between them, with
  // roll and a pan so that the corrections are no quarter turns: three seconds near level, four of
  // nodding, and four near level again, over which the blend from the last nod shows.
  HorizonProbe filter;
  SetUpLens(filter);
  support::CameraMotion level, nodding, settled;
  // The model treats a view as level while its z is below cos 25 degrees, that is within 65
  // degrees of the horizontal. This pitch stays inside that, and the 80 degrees of `nodding` go
  // past it on both sides.
  level.pitch = {.amplitude = ToRadians(20), .frequency = 0.3};
  level.roll = {.offset = ToRadians(15)};
  settled.yaw = {.rate = ToRadians(5)};
  settled.pitch = {.amplitude = ToRadians(15), .frequency = 0.5};
  settled.roll = {.offset = ToRadians(-10), .amplitude = ToRadians(3), .frequency = 0.8};
  nodding.yaw = {.rate = ToRadians(10)};
  nodding.pitch = {.amplitude = ToRadians(80), .frequency = 0.4};
  nodding.roll = {.offset = ToRadians(20), .amplitude = ToRadians(5), .frequency = 1.3};
  for (int i = 0; i <= 12 * kRate; ++i) {
    const double t = i / kRate;
    // Each motion is read at the clip's time, not at the time since its own start, so the path
    // jumps where they meet: at 3 s the yaw goes from 0 to 30 degrees.
    filter.Feed((t < 3 ? level : t < 7 ? nodding : settled).Orientation(t), t, -1);
  }
  // The model starts its smooth path as a copy of the raw one, so the filter must too. This has to
  // come before the call, which rewrites smoothOrients_ in place.
  filter.smoothOrients_ = filter.rawOrients_;
  const FootageFilterBase_FIR::Quaternions corrections = filter.LevelAbsoluteHorizon();

  std::string lines;
  for (const Quaterniond& q : filter.rawOrients_) lines += Line(q);
  const std::vector<double> model =
      support::ParseNumbers(support::RunPython(Model(), {"horizon"}, lines));
  const size_t n = filter.rawOrients_.size();
  // Three counts, then n smoothed orientations, then n corrections, four numbers each, so
  // correction i starts at 3 + 4 * (n + i). An assertion, as the loop below indexes by this
  // layout.
  ASSERT_EQ(model.size(), 3 + 8 * n);
  EXPECT_GE(model[0], 2) << "short runs re-set";
  // One steep stretch starts a countdown of 45 samples, so more than 45 blended samples mean that
  // at least two blends ran.
  EXPECT_GT(model[1], 45) << "blended samples";
  // The model records a reset's turn rounded to quarter turns, 20 degrees becoming 0, but turns
  // the smooth path by the unrounded one. The two results differ there, which is why both are
  // compared.
  EXPECT_GT(model[2], 0) << "corrections rounded to quarter turns";
  ASSERT_EQ(corrections.size(), n);
  double largest = 0;
  for (size_t i = 0; i < n; ++i) {
    largest = std::max(largest, QuaternionDistance(filter.smoothOrients_[i], &model[3 + 4 * i]));
    largest = std::max(largest, QuaternionDistance(corrections[i], &model[3 + 4 * (n + i)]));
    // QuaternionDistance ignores the sign, so the rule that corrections keep a non-negative w
    // needs a check of its own.
    EXPECT_GE(corrections[i].w(), 0) << i;
  }
  EXPECT_LT(largest, 1e-12);
}

TEST(RotationPaths, UpVectorsFollowTheViewOverTheTop) {
  // The view pitches up through the vertical and on, upside down, until the up vectors turn over,
  // then down through the nadir.
  FootageRotation3dFilter_FIR filter;
  SetUpLens(filter);
  filter.stabType_ = kFullDirectional;
  support::CameraMotion motion;
  // Over the 9 s of the clip this comes to 270 degrees: vertical at about 3 s, level but upside
  // down at 6 s, vertical again at 9 s. The model turns the up vectors over only after 3 s of
  // samples upside down, so a much shorter clip would miss that branch.
  motion.pitch = {.rate = ToRadians(-30)};
  // Without some yaw the view would stay in one vertical plane, and so would its up vectors.
  motion.yaw = {.amplitude = ToRadians(4), .frequency = 0.7};
  FeedClip(filter, motion, 9);
  ASSERT_EQ(filter.Process(), 0);

  std::string lines;
  for (size_t i = 0; i < filter.smoothOrients_.size(); ++i) {
    const Quaterniond& q = filter.smoothOrients_[i];
    // The model gets the path as Process left it, with the times, from which it derives its sample
    // step and so the lengths of the blend and the turnover.
    lines += Line({filter.times_[i], q.x(), q.y(), q.z(), q.w()});
  }
  const std::vector<double> model =
      support::ParseNumbers(support::RunPython(Model(), {"up"}, lines));
  const size_t n = filter.smoothOrients_.size();
  ASSERT_EQ(model.size(), 4 + 3 * n);
  // The four counts show that the clip reached each special branch; without them the comparison
  // could pass on a path that takes the plain one throughout.
  EXPECT_GT(model[0], 0) << "near the vertical";
  EXPECT_GT(model[1], 0) << "over the top";
  EXPECT_GT(model[2], 0) << "blended back";
  EXPECT_GT(model[3], 0) << "turned over";
  ASSERT_EQ(filter.upVectors_.size(), n);
  double largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Map<const Vector3d> expected(&model[4 + 3 * i]);
    // Compared with their sign, unlike quaternions: an up vector and its negative are opposite
    // answers.
    largest = std::max(largest, (filter.upVectors_[i] - expected).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(largest, 1e-12);
}

TEST(RotationPaths, MainAxisFollowsItsSteps) {
  const struct {
    const char* motion;
    support::CameraMotion camera;
    // Whether the model should find a stretch of steady turn axis. It needs at least ten samples
    // in a row that each close a window of 20 with a score of 20 or more, a sample scoring 2 or 1
    // by how little the axis moved.
    bool run;
  } cases[] = {
      {"steady spin about a steep axis",
       {.yaw = {.rate = ToRadians(90)},
        .pitch = {.offset = ToRadians(-80), .amplitude = ToRadians(2), .frequency = 0.5}},
       true},
      {"wobbling without a steady axis",
       {.yaw = {.amplitude = ToRadians(3), .frequency = 2.1},
        .pitch = {.amplitude = ToRadians(3), .frequency = 1.7},
        .roll = {.amplitude = ToRadians(3), .frequency = 2.9}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.motion);
    FootageRotation3dFilter_FIR filter;
    SetUpLens(filter);
    filter.stabType_ = kMainAxisDirectional;
    // A small turn other than the identity, so that a factor left out or put in the wrong place in
    // path, face, output shows in the views.
    filter.outputRotation_ = AboutX(0.05);
    FeedClip(filter, c.camera, 4);
    ASSERT_EQ(filter.Process(), 0);
    // Expected of the wobbling clip too: with no steady stretch the model falls back on the axis
    // square to the first view and the vertical.
    ASSERT_EQ(filter.mainAxisStatus_, FootageRotation3dFilter_FIR::kMainAxisFound);

    const Vector3d& v = filter.referenceVector_;
    const Quaterniond& face = filter.boundry_->faceOrientation;
    const Quaterniond& out = filter.outputRotation_;
    // The first row holds 11 numbers, the reference vector, the face and the output rotation,
    // which the script cuts at 3 and 7. The rows after it hold 8.
    std::string lines = Line({v.x(), v.y(), v.z(), face.x(), face.y(), face.z(), face.w(), out.x(),
                              out.y(), out.z(), out.w()});
    for (size_t i = 0; i < filter.smoothOrients_.size(); ++i) {
      const Quaterniond &raw = filter.rawOrients_[i], &smooth = filter.smoothOrients_[i];
      // Both paths are needed: the turn axes come from the raw orientations, the views and their
      // sides from the smoothed ones.
      lines += Line(
          {raw.x(), raw.y(), raw.z(), raw.w(), smooth.x(), smooth.y(), smooth.z(), smooth.w()});
    }
    const std::vector<double> model =
        support::ParseNumbers(support::RunPython(Model(), {"axis"}, lines));
    const size_t n = filter.smoothOrients_.size();
    // Two ends of the steady stretch, three components of the axis, then a 3 by 3 matrix for each
    // sample.
    ASSERT_EQ(model.size(), 5 + 9 * n);
    // The model prints -1 for both ends when it found no stretch, so the sign of the first tells
    // the two cases apart.
    EXPECT_EQ(model[0] >= 0, c.run) << "a stable run from " << model[0] << " to " << model[1];
    EXPECT_LT((filter.mainAxis_ - Eigen::Map<const Vector3d>(&model[2])).cwiseAbs().maxCoeff(),
              1e-12);
    double largest = 0;
    for (size_t i = 0; i < n; ++i) {
      Quaterniond q;
      ASSERT_EQ(filter.Filter(filter.times_[i], &q), 0);
      // The script prints each matrix row by row, while Eigen stores columns first unless told
      // otherwise; read that way it would be the transpose, which is the opposite rotation.
      const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> expected(
          &model[5 + 9 * i]);
      // Matrices are the same for a quaternion and its negative, so no sign has to be folded here.
      largest = std::max(largest, (q.toRotationMatrix() - expected).cwiseAbs().maxCoeff());
    }
    EXPECT_LT(largest, 1e-12);
  }
}

}  // namespace
}  // namespace tvq
