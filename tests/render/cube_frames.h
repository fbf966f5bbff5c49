// Pictures of the panorama sphere for the cube tests, made on the CPU.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace qelrender::testing {

inline constexpr double kCubeTestPi = 3.14159265358979;

// Source coordinate of a direction (x, y, z) on the panorama sphere.
inline std::pair<double, double> EquirectOf(double x, double y, double z) {
  double theta = std::atan2(-x, z);
  if (theta <= 0) theta += 2 * kCubeTestPi;
  return {theta / (2 * kCubeTestPi), std::atan2(std::hypot(x, z), y) / kCubeTestPi};
}

// A cube-map frame made on the CPU by inverting the face table, each texel holding the
// equirectangular coordinate of its direction.
inline std::vector<float> CubeCoordinateFrame(int pitch, float size, float offset,
                                              bool equiAngular) {
  std::vector<float> values;
  for (int ty = 0; ty < 2 * pitch; ++ty) {
    for (int tx = 0; tx < 3 * pitch; ++tx) {
      const int face = tx / pitch + 3 * (ty / pitch);
      const double fu = (tx + 0.5 - (face % 3) * pitch - offset) / size;
      const double fv = (ty + 0.5 - (face / 3) * pitch - offset) / size;
      const double ux = fu, uy = 1 - fv;  // before the face's downward v
      const double qx = equiAngular ? std::tan((ux - 0.5) * kCubeTestPi / 2) : 2 * ux - 1;
      const double qy = equiAngular ? std::tan((uy - 0.5) * kCubeTestPi / 2) : 2 * uy - 1;
      double d[3];
      const int key = equiAngular ? face + 10 : face;
      switch (key) {
        case 0:
          d[0] = qx, d[1] = qy, d[2] = -1;
          break;
        case 2:
          d[0] = -qx, d[1] = qy, d[2] = 1;
          break;
        case 3:
          d[0] = -1, d[1] = qy, d[2] = -qx;
          break;
        case 1:
          d[0] = 1, d[1] = qy, d[2] = qx;
          break;
        case 5:
          d[0] = -qx, d[1] = -1, d[2] = qy;
          break;
        case 4:
          d[0] = -qx, d[1] = 1, d[2] = -qy;
          break;
        case 11:
          d[0] = qx, d[1] = qy, d[2] = -1;
          break;
        case 14:
          d[0] = qy, d[1] = qx, d[2] = 1;
          break;
        case 10:
          d[0] = -1, d[1] = qy, d[2] = -qx;
          break;
        case 12:
          d[0] = 1, d[1] = qy, d[2] = qx;
          break;
        case 13:
          d[0] = qy, d[1] = -1, d[2] = qx;
          break;
        default:
          d[0] = qy, d[1] = 1, d[2] = -qx;
          break;
      }
      const auto [u, v] = EquirectOf(d[0], d[1], d[2]);
      values.insert(values.end(), {float(u), float(v), 0, 1});
    }
  }
  return values;
}

}  // namespace qelrender::testing
