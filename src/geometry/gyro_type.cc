/*
 * Turns sensor readings into the body frame by a table lookup on the gyro type. The table is built
 * at compile time with one pair of signed axis permutations per type, and RemapImuAxes applies one
 * to the acceleration and the other to the angular rate.
 */
#include "geometry/gyro_type.h"

#include <array>
#include <initializer_list>

namespace tvq {
namespace {

// The signed sensor axis from which each of the body's x, y and z is read.
using AxisRule = std::array<int, 3>;
// Counted from 1 because the sign carries the direction, and 0 could not be negated.
constexpr int kX = 1;
constexpr int kY = 2;
constexpr int kZ = 3;

// The defaults change nothing, so a type within the table that has no row, such as 5 or 35, leaves
// the sample as it is.
struct Mounting {
  AxisRule accel = {kX, kY, kZ};
  AxisRule gyro = {kX, kY, kZ};
};

// Sets the table's size and the range check in RemapImuAxes. A row for a higher type needs this
// raised first, or the constant evaluation fails to compile.
constexpr int kLastGyroType = 156;

// Mostly the accelerometer's rule is the gyroscope's negated. The rows where it is not, or where
// the two even permute differently, are what those cameras need.
constexpr auto kMountings = [] {
  std::array<Mounting, kLastGyroType + 1> table{};
  const auto add = [&table](AxisRule accel, AxisRule gyro, std::initializer_list<int> types) {
    for (const int type : types) table[type] = {accel, gyro};
  };
  add({-kZ, +kX, -kY}, {-kZ, +kX, -kY}, {1, 129});
  add({-kY, -kZ, -kX}, {+kY, +kZ, +kX}, {0, 14, 17, 28, 34, 146});
  add({-kZ, +kX, +kY}, {+kZ, -kX, -kY}, {2, 18, 23, 50, 127});
  add({+kX, +kY, -kZ}, {-kX, -kY, +kZ}, {3});
  add({+kZ, -kX, +kY}, {-kZ, +kX, -kY}, {4, 32, 119});
  add({-kZ, -kX, -kY}, {+kZ, +kX, +kY}, {6, 10, 20, 126});
  add({-kZ, -kY, +kX}, {+kZ, +kY, -kX}, {7, 156});
  add({+kZ, -kY, -kX}, {-kZ, +kY, +kX}, {8, 133});
  add({+kZ, +kX, -kY}, {-kZ, -kX, +kY}, {9, 38});
  add({-kY, +kZ, +kX}, {+kY, -kZ, -kX}, {16, 27, 120, 147});
  add({+kY, -kZ, +kX}, {-kY, +kZ, -kX}, {19, 145});
  // SubtractRotatedOffset in gravity.cc writes out the inverse of this gyroscope rule by hand for
  // type 24, so the two must change together.
  add({+kY, -kX, -kZ}, {-kY, +kX, +kZ}, {21, 24});
  add({-kY, +kX, -kZ}, {+kY, -kX, +kZ}, {25, 33, 37});
  add({+kY, +kZ, -kX}, {-kY, -kZ, +kX}, {26});
  add({+kZ, +kY, +kX}, {-kZ, -kX, -kY}, {30});
  add({-kZ, -kY, +kX}, {+kZ, +kX, -kY}, {31});
  add({+kY, +kX, +kZ}, {-kY, -kX, -kZ}, {36});
  add({+kZ, -kY, +kX}, {+kZ, -kY, +kX}, {116});
  add({+kZ, +kX, +kY}, {+kZ, +kY, +kX}, {117});
  add({-kZ, +kY, +kX}, {-kZ, +kY, +kX}, {125, 130, 135});
  add({-kZ, +kX, -kY}, {-kZ, +kY, -kX}, {128});
  add({-kZ, +kY, -kX}, {+kZ, -kY, +kX}, {131, 138, 153});
  add({+kZ, -kX, +kY}, {-kZ, -kX, -kY}, {132, 136});
  add({+kZ, +kY, -kX}, {+kZ, +kY, -kX}, {139});
  add({+kZ, +kY, +kX}, {-kZ, -kY, -kX}, {140});
  add({+kZ, +kY, -kX}, {-kZ, -kY, -kX}, {141});
  add({+kX, +kY, +kZ}, {+kX, +kY, +kZ}, {150, 152});
  add({-kX, -kY, -kZ}, {+kX, +kY, +kZ}, {151});
  return table;
}();

Eigen::Vector3d Apply(const AxisRule& rule, const Eigen::Vector3d& v) {
  // Axis -3 reads -v[2]. The accelerometer rule of type 3, {+kX, +kY, -kZ}, thus turns (0, 0, 1)
  // into (0, 0, -1).
  const auto read = [&v](int axis) { return axis > 0 ? v[axis - 1] : -v[-axis - 1]; };
  return {read(rule[0]), read(rule[1]), read(rule[2])};
}

}  // namespace

// Applying this twice permutes the axes twice, so callers must keep track of whether it has been
// done.
void RemapImuAxes(ImuSample& sample, int gyro_type) {
  if (gyro_type < 0 || gyro_type > kLastGyroType) return;
  const Mounting& mounting = kMountings[gyro_type];
  sample.accel = Apply(mounting.accel, sample.accel);
  sample.gyro = Apply(mounting.gyro, sample.gyro);
}

}  // namespace tvq
