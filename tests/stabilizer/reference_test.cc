// Filters, interpolation and the cache file against scipy, numpy and Python's struct.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "geometry/rotation.h"
#include "stabilizer/filter/butterworth.h"
#include "stabilizer/filter/filt_filt.h"
#include "stabilizer/filter/vector3_iir_filter.h"
#include "stabilizer/gyro_stabilizer.h"
#include "support/camera_motion.h"
#include "support/files.h"
#include "support/process.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using support::ParseNumbers;
using support::RunPython;

std::string Join(const std::vector<double>& values) {
  std::ostringstream text;
  // Seventeen significant digits are enough to read back exactly the same double, so no difference
  // comes from passing values as text.
  text.precision(17);
  for (const double value : values) text << value << ' ';
  return text.str();
}

std::vector<double> UnitNoise(size_t count, unsigned seed) {
  // The fixed seed gives the same series in each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<double> values(count);
  for (double& value : values) value = unit(random);
  return values;
}

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  // A wrong length gives infinity, so the caller's limit fails too, and the loop below stops at
  // the shorter list instead of reading past its end.
  double largest = a.size() == b.size() ? 0 : INFINITY;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

TEST(ScipyReference, ButterworthDesignsOfEveryKind) {
  // One design a line: order, the band's edges as fractions of the Nyquist frequency, and kind.
  constexpr char kButter[] = R"(
import sys
from scipy.signal import butter
for line in sys.stdin.read().splitlines():
    n, f1, f2, kind = line.split()
    b, a = butter(int(n), float(f1) if kind in ("low", "high") else [float(f1), float(f2)],
                  btype=kind)
    print(len(a) + len(b), *a, *b)
)";
  // The second edge is 0 where a kind has only one; the Python side does not use it there.
  const struct {
    const char* kind;
    double f1, f2;
  } kinds[] = {
      {"low", 0.13, 0}, {"high", 0.37, 0}, {"bandpass", 0.2, 0.45}, {"bandstop", 0.05, 0.3}};
  // All sixteen requests, four kinds with four orders each, are collected first, so Python and
  // scipy start only once.
  std::string requests;
  std::vector<std::vector<double>> designs;
  for (const auto& kind : kinds) {
    for (int n = 1; n <= 4; ++n) {
      // Join ends with a space, which separates the numbers from the kind, as in "2
      // 0.13000000000000001 0 low".
      requests += std::to_string(n) + " " + Join({kind.f1, kind.f2}) + kind.kind + "\n";
      std::vector<double> a;
      std::vector<double> b;
      const std::string name = kind.kind;
      if (name == "low" || name == "high") {
        // At 200 Hz, the cut-off in hertz is 100 times its fraction of the Nyquist frequency.
        const int type = name == "low" ? kLowPass : kHighPass;
        // The denominator comes out first and the numerator second, while FiltFilt below takes
        // them the other way round.
        EXPECT_EQ(DesignButterworth(n, 200, 100 * kind.f1, a, b, type), 0);
      } else {
        const bool pass = name == "bandpass";
        // The band designs come in pieces: a denominator, a numerator without its gain, and the
        // gain. Only the product of the last two can be compared with scipy's b.
        a = pass ? BandPassDenominatorVec(n, kind.f1, kind.f2)
                 : BandStopDenominatorVec(n, kind.f1, kind.f2);
        const double scale =
            pass ? BandPassScale(n, kind.f1, kind.f2) : BandStopScale(n, kind.f1, kind.f2);
        if (pass) {
          for (const int value : BandPassNumeratorVec(n)) b.push_back(value * scale);
        } else {
          for (const double value : BandStopNumeratorVec(n, kind.f1, kind.f2))
            b.push_back(value * scale);
        }
      }
      // Each design starts with its number of coefficients, as the script prints it. A low-pass of
      // order 2 is stored as 6, then three values of a and three of b. A design of the wrong
      // length thus differs in its first number.
      designs.push_back({static_cast<double>(a.size() + b.size())});
      designs.back().insert(designs.back().end(), a.begin(), a.end());
      designs.back().insert(designs.back().end(), b.begin(), b.end());
    }
  }
  const std::vector<double> expected = ParseNumbers(RunPython(kButter, {}, requests));
  size_t next = 0;
  for (const auto& design : designs) {
    SCOPED_TRACE(testing::Message() << "design " << &design - designs.data());
    // This must stop the test before the iterators below are formed, since they would otherwise
    // point past the end of a short answer.
    ASSERT_LE(next + design.size(), expected.size());
    const std::vector<double> theirs(expected.begin() + next,
                                     expected.begin() + next + design.size());
    EXPECT_LT(LargestDifference(design, theirs), 1e-10);
    next += design.size();
  }
  // Numbers left over would mean that scipy's designs are longer than ours, even if all the values
  // compared so far agree.
  EXPECT_EQ(next, expected.size());
}

struct Design {
  std::vector<double> b;
  std::vector<double> a;
};

// scipy's filtfilt of each series, with the same odd extension of 3 * order samples at each end.
std::vector<std::vector<double>> ScipyFiltFilt(const std::vector<Design>& designs,
                                               const std::vector<std::vector<double>>& series) {
  constexpr char kFiltFilt[] = R"(
import sys, numpy as np
from scipy.signal import filtfilt
lines = [np.array([float(v) for v in line.split()]) for line in sys.stdin.read().splitlines()]
for b, a, x in zip(lines[0::3], lines[1::3], lines[2::3]):
    print(*filtfilt(b, a, x, padlen=3 * (max(len(a), len(b)) - 1)))
)";
  std::string input;
  // Each series takes three lines, b, a and x in that order, which the script picks out again with
  // a stride of three.
  for (size_t i = 0; i < designs.size(); ++i) {
    input += Join(designs[i].b) + "\n" + Join(designs[i].a) + "\n" + Join(series[i]) + "\n";
  }
  std::vector<std::vector<double>> filtered;
  // The script prints one line for each series, so callers compare the number of lines before they
  // use an index.
  for (const std::string& line : support::Split(RunPython(kFiltFilt, {}, input), '\n'))
    filtered.push_back(ParseNumbers(line));
  return filtered;
}

// A denominator that does not lead with 1 describes the same filter as its normalised form.
TEST(ScipyReference, FiltFiltOfDenominatorsThatDoNotLeadWithOne) {
  std::vector<double> low_a, low_b;
  ASSERT_EQ(DesignButterworth(2, 50, 5, low_a, low_b, kLowPass), 0);
  // Multiplying b and a by the same factor leaves the filter unchanged. The factors used below
  // give a leading coefficient that is negative and one that is large.
  const auto scaled = [](std::vector<double> values, double factor) {
    for (double& value : values) value *= factor;
    return values;
  };
  // The first two designs have a gain of 1 for constant input: 1 / (2 - 1) and 1.6 / (2 - 0.8 +
  // 0.4). The constant series they are given must therefore come out unchanged, and a missed
  // division by the leading 2 would show at once.
  const std::vector<Design> designs = {
      {{1, 0}, {2, -1}},
      {{0.4, 0.8, 0.4}, {2, -0.8, 0.4}},
      {scaled(low_b, -0.5), scaled(low_a, -0.5)},
      {scaled(low_b, 1e3), scaled(low_a, 1e3)},
  };
  const std::vector<std::vector<double>> inputs = {std::vector<double>(20, 1.0),
                                                   std::vector<double>(30, 3.0), UnitNoise(200, 3),
                                                   UnitNoise(200, 4)};
  std::vector<std::vector<double>> outputs;
  for (size_t i = 0; i < designs.size(); ++i) {
    std::vector<double> y;
    EXPECT_EQ(FiltFilt(designs[i].b, designs[i].a, inputs[i], y), 0);
    outputs.push_back(y);
  }
  const auto expected = ScipyFiltFilt(designs, inputs);
  ASSERT_EQ(expected.size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "design " << i);
    // Pointwise also fails when the two lengths differ.
    EXPECT_THAT(outputs[i], testing::Pointwise(testing::DoubleNear(1e-12), expected[i]));
  }
}

TEST(ScipyReference, FiltFiltOfTheDesignsInUse) {
  const struct {
    int order;
    double rate, cutoff;
    int type;
    size_t length;
    // The tolerance belongs to the case, because poles close to the unit circle magnify rounding
    // errors and two correct implementations then agree less closely.
    double tolerance;
  } cases[] = {
      {2, 500, 0.02, kLowPass, 20000, 1e-8},  // Gravity over a clip at 500 Hz.
      {2, 100, 0.02, kLowPass, 5000, 1e-8},
      {3, 33, 0.05, kLowPass, 2000, 1e-8},  // Gravity over block means.
      {2, 50, 5, kLowPass, 300, 1e-8},
      // Poles within 1e-2 of the unit circle.
      {4, 50, 0.05, kHighPass, 3000, 1e-2},
  };
  std::vector<Design> designs;
  std::vector<std::vector<double>> inputs;
  std::vector<std::vector<double>> outputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.order << " " << c.cutoff);
    // The reference holds only until the next emplace_back, which may move the elements, so it is
    // used within this pass alone.
    Design& design = designs.emplace_back();
    ASSERT_EQ(DesignButterworth(c.order, c.rate, c.cutoff, design.a, design.b, c.type), 0);
    const std::vector<double>& x = inputs.emplace_back(UnitNoise(c.length, 7));
    std::vector<Vector3d> series(x.size());
    for (size_t i = 0; i < x.size(); ++i) series[i] = Vector3d(x[i], -x[i], 0.5 * x[i]);
    // Input and output are the same vector, so this also checks that filtering in place does not
    // read values it has already overwritten.
    ASSERT_EQ(FiltFilt(design.b, design.a, series, series), 0);
    std::vector<double>& ours = outputs.emplace_back(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      ours[i] = series[i].x();
      // Changing the sign causes no rounding, so the second channel must mirror the first exactly.
      // Any difference would mean that the channels are treated differently or mixed.
      ASSERT_EQ(series[i].y(), -series[i].x());
    }
    std::vector<double> scalar;
    ASSERT_EQ(FiltFilt(design.b, design.a, x, scalar), 0);
    // The scalar and the vector form must agree to the last bit, so comparing one of them with
    // scipy is enough for both.
    EXPECT_EQ(scalar, ours);
  }
  const auto expected = ScipyFiltFilt(designs, inputs);
  ASSERT_EQ(expected.size(), outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].order << " " << cases[i].cutoff);
    EXPECT_LT(LargestDifference(outputs[i], expected[i]), cases[i].tolerance);
  }
}

TEST(ScipyReference, StreamingFilterIsLfilter) {
  constexpr char kLfilter[] = R"(
import sys, numpy as np
from scipy.signal import lfilter
b, a, x = (np.array([float(v) for v in line.split()]) for line in sys.stdin.read().splitlines())
print(*lfilter(b, a, x))
)";
  std::vector<double> a;
  std::vector<double> b;
  ASSERT_EQ(DesignButterworth(3, 50, 6, a, b, kLowPass), 0);
  const std::vector<double> x = UnitNoise(400, 11);
  Vector3IirFilter filter;
  // The filter takes the denominator without its leading 1, hence the offset and the shorter
  // length: for order 3, three values of a and four of b.
  filter.SetCoefficients(Eigen::Map<const Eigen::VectorXd>(a.data() + 1, a.size() - 1),
                         Eigen::Map<const Eigen::VectorXd>(b.data(), b.size()));
  std::vector<double> ours;
  for (const double value : x) {
    Vector3d y;
    filter.Step(Vector3d(value, 2 * value, 0), y);
    ours.push_back(y.x());
    // Doubling is exact in binary floating point, so equality can be demanded without a tolerance.
    ASSERT_EQ(y.y(), 2 * y.x());
  }
  // Python's lfilter starts from rest, so the samples agree from the first one only if a new
  // filter also starts with an empty history.
  const std::vector<double> expected =
      ParseNumbers(RunPython(kLfilter, {}, Join(b) + "\n" + Join(a) + "\n" + Join(x) + "\n"));
  EXPECT_LT(LargestDifference(ours, expected), 1e-12);
}

std::vector<double> Flatten(const std::vector<Quaterniond>& orientations) {
  std::vector<double> values;
  for (const Quaterniond& q : orientations) {
    // Eigen stores the coefficients as x, y, z, w, which is the order scipy reads. Only Eigen's
    // constructor with four numbers takes w first.
    values.insert(values.end(), q.coeffs().data(), q.coeffs().data() + 4);
  }
  return values;
}

// The angles between our orientations and scipy's, which need not share their signs.
std::vector<double> AnglesTo(const std::vector<Quaterniond>& ours,
                             const std::vector<double>& theirs) {
  std::vector<double> angles;
  // The loop stops when the numbers run out, so a short answer gives fewer angles. Callers must
  // check the count themselves.
  for (size_t i = 0; i < ours.size() && 4 * i + 3 < theirs.size(); ++i) {
    const Quaterniond q(theirs[4 * i + 3], theirs[4 * i], theirs[4 * i + 1], theirs[4 * i + 2]);
    angles.push_back(ours[i].angularDistance(q));
  }
  return angles;
}

TEST(ScipyReference, TrackQueriesAreScipysSlerp) {
  // Scipy's Slerp refuses times outside the track, so the script clips them to its ends. This
  // matches our queries, which return the first or last orientation there.
  constexpr char kSlerp[] = R"(
import sys, numpy as np
from scipy.spatial.transform import Rotation, Slerp
times, quats, *lists = ([float(v) for v in l.split()] for l in sys.stdin.read().splitlines())
track = Rotation.from_quat(np.reshape(quats, (-1, 4)))
print(*track.mean().as_quat())
for queries in lists:
    print(*Slerp(times, track)(np.clip(queries, times[0], times[-1])).as_quat().ravel())
)";
  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  Deque<double> times;
  Deque<Quaterniond> orientations;
  std::vector<double> time_values;
  std::vector<Quaterniond> stored;
  Quaterniond q = Quaterniond::Identity();
  for (int i = 0; i < 12; ++i) {
    // Steps of up to about 70 degrees, with random signs.
    q = (RotationVectorToQuaternion(0.4 *
                                    Vector3d(normal(random), normal(random), normal(random))) *
         q)
            .normalized();
    // A quaternion and its negative are the same rotation. Random signs make neighbours lie on
    // opposite sides, so interpolation has to choose the shorter way by itself.
    const Quaterniond signed_q = random() % 2 ? q : Quaterniond(-q.coeffs());
    // The shift is 0, 0.03 or 0.06, less than the spacing of 0.1. Neighbours stay at least 0.04
    // apart, and the times rise strictly, as Slerp requires.
    time_values.push_back(0.1 * i + 0.03 * (random() % 3));
    times.push_back(time_values.back());
    orientations.push_back(signed_q);
    stored.push_back(signed_q);
  }
  GyroStabilizer stabilizer(support::kBodyAxesGyroType, kFilterForwardBackward, 0);
  stabilizer.RestoreTrack(times, orientations, Quaterniond::Identity());
  // The track was restored with the identity as its main orientation. This call replaces it with
  // the mean of the entries, which is compared with scipy's mean below.
  stabilizer.UpdateMainOrientation();

  std::vector<double> ascending;
  // The last entry lies at 1.16 or earlier and the first at 0 or later, so the list reaches past
  // both ends.
  for (double t = -0.05; t < 1.25; t += 0.0173) ascending.push_back(t);
  const double last = time_values.back();
  const double before_last = time_values[time_values.size() - 2];
  // The lists run upwards, downwards, through the last interval and beyond it, and in no order
  // with a repeated time, since a search that remembers its last position could go wrong in any of
  // these.
  const std::vector<std::vector<double>> lists = {
      ascending,
      {ascending.rbegin(), ascending.rend()},
      {before_last, 0.25 * before_last + 0.75 * last, 0.5 * (before_last + last), last, last + 1},
      {0.7, 0.05, 1.0, 0.31, 0.31, 0.9},
  };
  std::string input = Join(time_values) + "\n" + Join(Flatten(stored)) + "\n";
  for (const auto& list : lists) input += Join(list) + "\n";
  const std::vector<std::string> lines = support::Split(RunPython(kSlerp, {}, input), '\n');
  ASSERT_EQ(lines.size(), lists.size() + 1);
  EXPECT_LT(AnglesTo({stabilizer.GetMainOrientation()}, ParseNumbers(lines[0])).at(0), 1e-9);
  for (size_t k = 0; k < lists.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<double>& list = lists[k];
    const std::vector<double> expected = ParseNumbers(lines[k + 1]);
    // Four numbers for each time are required here, because AnglesTo would otherwise pass over the
    // missing ones.
    ASSERT_EQ(expected.size(), 4 * list.size());
    // A list, in any order, gets what each of its times gets alone.
    std::vector<Quaterniond> many;
    ASSERT_EQ(stabilizer.GetQuaternions(list, many), 0);
    EXPECT_THAT(AnglesTo(many, expected), testing::Each(testing::Lt(1e-9)));
    std::vector<Quaterniond> one_by_one(list.size());
    // The code returned is ignored, as it is not 0 for times at or past the last entry, although
    // the orientation is valid.
    for (size_t i = 0; i < list.size(); ++i) stabilizer.GetQuaternion(list[i], one_by_one[i]);
    EXPECT_THAT(AnglesTo(one_by_one, expected), testing::Each(testing::Lt(1e-9)));
  }
}

TEST(PythonReference, CacheFileHoldsTheBytesOfItsLayout) {
  // The "<" stands for little-endian without padding, so the offsets follow from the fields alone:
  // 20 bytes of header, 8 + 96 for the rotations, 8 + 24 for the times and 32 for the main
  // orientation, 188 in all.
  constexpr char kLayout[] = R"(
import struct, sys
track = [(0.0, 0.0, 0.0, 1.0), (0.6, 0.0, 0.0, 0.8), (0.0, -0.28, 0.96, 0.0)]
times = [1.5, 2.5, 3.25]
data = struct.pack("<Qiii", 20400, 24, 1, 10) + struct.pack("<Q", len(track))
data += b"".join(struct.pack("<4d", *q) for q in track)
data += struct.pack("<Q", len(times)) + struct.pack("<%dd" % len(times), *times)
data += struct.pack("<4d", 0.0, 1.0, 0.0, 0.0)
sys.stdout.write(data.hex())
)";
  const support::TempDir dir;
  // The constructor takes gyro type, filter type and flag, but the file stores the flag before the
  // filter type, hence 24, 1, 10 in the script.
  GyroStabilizer saved(24, 10, 1);
  // The constructors take w first and the file stores it last: Quaterniond(0.8, 0.6, 0, 0) is
  // written as 0.6, 0, 0, 0.8.
  saved.RestoreTrack(
      {1.5, 2.5, 3.25},
      {Quaterniond::Identity(), Quaterniond(0.8, 0.6, 0, 0), Quaterniond(0, 0, -0.28, 0.96)},
      Quaterniond(0, 0, 1, 0));
  ASSERT_TRUE(saved.SaveToFile(dir / "cache"));
  std::ostringstream hex;
  // The byte must be unsigned, since a negative char shifted right would give a negative index
  // into the digits.
  for (const unsigned char byte : support::ReadFile(dir / "cache")) {
    hex << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
  }
  EXPECT_EQ(hex.str(), RunPython(kLayout));
}

}  // namespace
}  // namespace tvq::Stabilizer
