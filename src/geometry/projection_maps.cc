/*
 * Fills coordinate maps by carrying one direction per entry between two layouts. Towards the
 * panorama, a layout pixel gives a point on a cube or pyramid face, which is turned and reduced to
 * two angles. From the panorama, the pixel's angles give a direction, which is turned, scaled to
 * unit length and projected onto the face it meets. The allocating overloads hand a zeroed buffer
 * to the filling ones. Nothing is kept between calls, so each pyramid build computes its planes
 * anew.
 */
#include "geometry/projection_maps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "geometry/plane.h"

namespace hqc {
namespace {

constexpr double kPi = 3.141592653589793;
// Single-precision 2 pi, used as a double where the angles are computed in double.
constexpr float kTwoPiF = 6.2831855f;

// Need not have unit length: the points on a face are used as they are, and ToEquirect divides by
// their length.
struct Direction {
  float x, y, z;
};

// M d for a row-major M, or d when there is no matrix.
Direction Turn(const float* m, const Direction& d) {
  if (m == nullptr) return d;
  return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
          m[6] * d.x + m[7] * d.y + m[8] * d.z};
}

Direction Normalized(const Direction& d) {
  const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A zero vector, as an all-zero rotation would give, becomes NaN. ToPyramidLayout then finds no
  // face and the entry is left alone, while ToCubeLayout falls through to its last branch and NaN
  // is written.
  return {d.x / n, d.y / n, d.z / n};
}

// (u, v) of a direction. Rounding can carry z / n a little past 1, where acos has no value, and a
// tiny negative u up to 1, which is the seam at 0.
void ToEquirect(const Direction& d, float& u, float& v) {
  const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // The quotient is a signed part of a turn between -0.5 and 0.5, and the next line moves the
  // negative half up by 1. Direction (0, 1, 0) gives -0.25 and so u = 0.75.
  u = static_cast<float>(std::atan2(-d.y / n, d.x / n) / (2 * kPi));
  if (u < 0) u += 1;
  if (u >= 1) u = 0;
  v = static_cast<float>(std::acos(std::clamp(d.z / n, -1.0f, 1.0f)) / kPi);
}

// Writes the entry of one layout pixel towards the panorama.
void WriteTowardsEquirect(float* entry, const Direction& d, const float* rotation, int width,
                          int height, int normalized) {
  float u, v;
  ToEquirect(Turn(rotation, d), u, v);
  if (normalized == 1) {
    entry[0] = u;
    entry[1] = v;
  } else {
    // Scaling by width - 1 puts u = 0.75 in an image 5 wide on column 3.
    entry[0] = static_cast<float>(width - 1) * u;
    entry[1] = static_cast<float>(height - 1) * v;
  }
}

void WriteFromEquirect(float* entry, float u, float v, int width, int height, int normalized) {
  if (normalized == 0) {
    entry[0] = static_cast<float>(width - 1) * u;
    entry[1] = static_cast<float>(height - 1) * v;
  } else {
    entry[0] = u;
    entry[1] = v;
  }
}

float* Entry(float* map, int map_width, int row, int col) {
  // The row is widened first so that the product is not limited to int. Row 2, column 3 of a map
  // 10 wide starts at float 46.
  return map + (static_cast<ptrdiff_t>(row) * map_width + col) * 2;
}

std::unique_ptr<float[]> Zeros(int map_width, int map_height) {
  // make_unique value-initialises the array, so entries that a builder skips read (0, 0).
  return std::make_unique<float[]>(static_cast<size_t>(map_width) * map_height * 2);
}

// The unturned direction of pixel (a, b) of a cube face, with a along the face's columns and b
// up its rows, both in [-1, 1].
Direction CubeFaceDirection(int face_row, int face_col, float a, float b) {
  constexpr int kFacesPerRow = 3;
  switch (face_row * kFacesPerRow + face_col) {
    case 0:
      return {a, 1, b};  // +Y
    case 1:
      return {-a, -1, b};  // -Y
    case 2:
      return {b, a, 1};  // +Z
    case 3:
      return {-b, a, -1};  // -Z
    case 4:
      return {-1, a, b};  // -X
    default:
      return {1, -a, b};  // +X
  }
}

// The cube layout position (U, V) in [0, 1] of a unit direction.
void ToCubeLayout(const Direction& d, float& u, float& v) {
  const float ax = std::abs(d.x), ay = std::abs(d.y), az = std::abs(d.z);
  // Each branch inverts CubeFaceDirection. Dividing by the largest component recovers a and b, and
  // then u = (a + 1 + 2 face_col) / 6 and v = (1 - b + 2 face_row) / 4. Direction (0, 1, 0) has a
  // = b = 0 on face 0 and lands at (1/6, 1/4), the middle of the top left face. A change to one
  // function has to be matched in the other.
  if (ay >= ax && ay >= az) {
    if (d.y > 0) {
      u = (d.x / d.y + 1) / 6;
      v = (1 - d.z / d.y) / 4;
    } else {
      u = (3 - d.x / ay) / 6;
      v = (1 - d.z / ay) / 4;
    }
  } else if (az >= ax && az >= ay) {
    if (d.z > 0) {
      u = (d.y / d.z + 5) / 6;
      v = (1 - d.x / d.z) / 4;
    } else {
      u = (d.y / az + 1) / 6;
      v = (d.x / az + 3) / 4;
    }
  } else if (d.x < 0) {
    u = (d.y / ax + 3) / 6;
    v = (3 - d.z / ax) / 4;
  } else {
    u = (5 - d.y / d.x) / 6;
    v = (3 - d.z / d.x) / 4;
  }
}

// The pyramid: a front face at x = g through A, B, C, D and four side faces through the apex P.
struct Pyramid {
  Pyramid() {
    // Comes out at about -1, which makes the front face a diamond with its corners one unit from
    // the x axis.
    const float g = -1 / std::tan(0.7853982f);
    const cv::Point3f a(g, 0, 1), b(g, -1, 0), c(g, 1, 0), d(g, 0, -1), p(0.5f, 0, 0), o(0, 0, 0);
    front = g;
    // The order of the points is free for these four: PlaneSolveX and IntersectRayWithPlane both
    // divide by the plane's own coefficients, so a flipped normal cancels out.
    PlaneFromPoints(a, b, p, s1);
    PlaneFromPoints(a, c, p, s2);
    PlaneFromPoints(b, d, p, s3);
    PlaneFromPoints(c, d, p, s4);
    // Here the order of the points matters, as it sets the signs that ToPyramidLayout tests. The
    // centre of the front face, (-1, 0, 0), evaluates to about -1 on edge_ab and edge_bd but to
    // about +1 on edge_cd and edge_ac. Swapping two points would turn a test round.
    PlaneFromPoints(o, a, b, edge_ab);
    PlaneFromPoints(o, b, d, edge_bd);
    PlaneFromPoints(o, c, d, edge_cd);
    PlaneFromPoints(o, a, c, edge_ac);
  }

  float front;
  // Sides through edges AB, AC, BD and CD, which fill the top left, top right, bottom left and
  // bottom right corners of the layout.
  Plane s1, s2, s3, s4;
  // Planes through the origin and one edge of the front face.
  Plane edge_ab, edge_bd, edge_cd, edge_ac;
};

// The layout position (U, V) in [0, 1] of a unit direction, or false on no face.
bool ToPyramidLayout(const Pyramid& pyramid, Direction d, float& u, float& v) {
  const float ab = PlaneEvaluate(d.x, d.y, d.z, pyramid.edge_ab);
  const float bd = PlaneEvaluate(d.x, d.y, d.z, pyramid.edge_bd);
  const float cd = PlaneEvaluate(d.x, d.y, d.z, pyramid.edge_cd);
  const float ac = PlaneEvaluate(d.x, d.y, d.z, pyramid.edge_ac);
  const float g = pyramid.front;
  if (ab <= 0 && bd <= 0 && cd >= 0 && ac >= 0) {
    // On this face d.x is negative like g, so g / d.x is a positive scale that carries the ray to
    // the front plane. Direction (-1, 0, 0) lands at (0.5, 0.5).
    u = (g / d.x * d.y + 1) * 0.5f;
    v = (1 - g / d.x * d.z) * 0.5f;
  } else if (ab >= 0 && d.y <= 0 && d.z >= 0) {
    // Works on the by-value copy of the direction. The formulas join the front face along the
    // shared edge: corner A, with y = 0 and z = 1, gives (0.5, 0) from both. The apex gives (0,
    // 0), and as this side is tested first, direction (1, 0, 0) goes there although all four sides
    // meet in it.
    IntersectRayWithPlane(d.x, d.y, d.z, pyramid.s1);
    u = d.z * 0.5f;
    v = -d.y * 0.5f;
  } else if (ac <= 0 && d.y >= 0 && d.z >= 0) {
    IntersectRayWithPlane(d.x, d.y, d.z, pyramid.s2);
    u = (2 - d.z) * 0.5f;
    v = d.y * 0.5f;
  } else if (bd >= 0 && d.z <= 0 && d.y <= 0) {
    IntersectRayWithPlane(d.x, d.y, d.z, pyramid.s3);
    u = -d.z * 0.5f;
    v = (d.y + 2) * 0.5f;
  } else if (cd <= 0 && d.z <= 0 && d.y >= 0) {
    IntersectRayWithPlane(d.x, d.y, d.z, pyramid.s4);
    u = (d.z + 2) * 0.5f;
    v = (2 - d.y) * 0.5f;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void BuildCubeToEquirectMap(float* map, int equirect_width, int equirect_height, int map_width,
                            int map_height, const float* rotation, int normalized) {
  // Integer division: a map 10 wide has faces of 3 pixels. Below a width of 3, n is 0 and the row
  // loop ends before anything is divided by size.
  const int n = map_width / 3;
  const auto size = static_cast<float>(n);
  for (int face_row = 0; face_row < 2; ++face_row) {
    for (int r = 0; r < n && face_row * n + r < map_height; ++r) {
      // b falls from 1, and a below rises from -1, in steps of 2 / n that stop short of the
      // opposite edge: n = 4 gives b = 1, 0.5, 0, -0.5.
      const float b = static_cast<float>(n - 2 * r) / size;
      for (int face_col = 0; face_col < 3; ++face_col) {
        float* entry = Entry(map, map_width, face_row * n + r, face_col * n);
        for (int c = 0; c < n; ++c, entry += 2) {
          const float a = static_cast<float>(2 * c - n) / size;
          WriteTowardsEquirect(entry, CubeFaceDirection(face_row, face_col, a, b), rotation,
                               equirect_width, equirect_height, normalized);
        }
      }
    }
  }
}

std::unique_ptr<float[]> BuildCubeToEquirectMap(int equirect_width, int equirect_height,
                                                int map_width, int map_height,
                                                const float* rotation, int normalized) {
  auto map = Zeros(map_width, map_height);
  BuildCubeToEquirectMap(map.get(), equirect_width, equirect_height, map_width, map_height,
                         rotation, normalized);
  return map;
}

void BuildEquirectToCubeMap(float* map, int cube_width, int cube_height, int map_width,
                            int map_height, const float* rotation, int normalized) {
  for (int i = 0; i < map_height; ++i) {
    const auto theta = static_cast<float>((i + 0.5) * kPi / (map_height - 1));
    const float sin_theta = std::sin(theta), cos_theta = std::cos(theta);
    float* entry = Entry(map, map_width, i, 0);
    for (int j = 0; j < map_width; ++j, entry += 2) {
      // phi falls as j grows because u grows from +x towards -y. With five columns, j = 0 gives 7
      // pi / 4, where the cosine is positive and the sine negative.
      const auto phi =
          static_cast<float>(double{kTwoPiF} - (j + 0.5) * double{kTwoPiF} / (map_width - 1));
      const Direction d{std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, cos_theta};
      float u, v;
      ToCubeLayout(Normalized(Turn(rotation, d)), u, v);
      WriteFromEquirect(entry, u, v, cube_width, cube_height, normalized);
    }
  }
}

std::unique_ptr<float[]> BuildEquirectToCubeMap(int cube_width, int cube_height, int map_width,
                                                int map_height, const float* rotation,
                                                int normalized) {
  auto map = Zeros(map_width, map_height);
  BuildEquirectToCubeMap(map.get(), cube_width, cube_height, map_width, map_height, rotation,
                         normalized);
  return map;
}

void BuildPyramidToEquirectMap(float* map, int equirect_width, int equirect_height, int map_width,
                               int map_height, const float* rotation, int normalized) {
  const Pyramid pyramid;
  const int e = map_width;
  const int h = e / 2;
  // With e - 1 as the divisor, down and across cover 0 to 2 with both ends included: e = 5 gives
  // 0, 0.5, 1, 1.5, 2.
  const auto k = static_cast<float>(e - 1);
  // The layout is square, so rows from e on stay untouched in a taller map, and a shorter map cuts
  // the layout off.
  const int last_row = std::min(e, map_height);
  for (int r = 0; r < last_row; ++r) {
    const float down = static_cast<float>(2 * r) / k;  // 2r / K
    float* entry = Entry(map, map_width, r, 0);
    for (int c = 0; c < e; ++c, entry += 2) {
      const float across = static_cast<float>(2 * c) / k;  // 2c / K
      // Assumes the front face; the corner tests below replace this direction for pixels outside
      // the diamond.
      Direction d{pyramid.front, across - 1, 1 - down};
      const Plane* side = nullptr;
      // The corner tests are strict, so a pixel on a limit stays with the front face. For e = 5, h
      // is 2: pixel (0, 1) belongs to s1, but (1, 1) to the front.
      if (r < h && c < h) {
        // The comma puts both assignments under the one condition. x is left at 0 until the plane
        // is solved for it.
        if (r + c < h) d = {0, -down, across}, side = &pyramid.s1;
      } else if (r < h) {
        if (r < c - h) d = {0, down, 2 - across}, side = &pyramid.s2;
      } else if (c < h) {
        if (c + h < r) d = {0, down - 2, -across}, side = &pyramid.s3;
      } else if (r > 3 * e / 2 - c) {
        d = {0, 2 - down, across - 2}, side = &pyramid.s4;
      }
      // Front pixels already have their x. For e = 5, row 0, column 1 has y = 0 and z = 0.5, and
      // s1 gives x = -0.25, halfway between the apex and corner A.
      if (side != nullptr) PlaneSolveX(&d.x, d.y, d.z, *side);
      WriteTowardsEquirect(entry, d, rotation, equirect_width, equirect_height, normalized);
    }
  }
}

std::unique_ptr<float[]> BuildPyramidToEquirectMap(int equirect_width, int equirect_height,
                                                   int map_width, int map_height,
                                                   const float* rotation, int normalized) {
  auto map = Zeros(map_width, map_height);
  BuildPyramidToEquirectMap(map.get(), equirect_width, equirect_height, map_width, map_height,
                            rotation, normalized);
  return map;
}

void BuildEquirectToPyramidMap(float* map, int pyramid_width, int pyramid_height, int map_width,
                               int map_height, const float* rotation, int normalized) {
  const Pyramid pyramid;
  for (int i = 0; i < map_height; ++i) {
    const auto theta = static_cast<float>(i * kPi / map_height);
    const float sin_theta = std::sin(theta), cos_theta = std::cos(theta);
    float* entry = Entry(map, map_width, i, 0);
    for (int j = 0; j < map_width; ++j, entry += 2) {
      // No half-pixel offset here, unlike in the cube builder: four columns give 2 pi, 3 pi / 2,
      // pi and pi / 2.
      const float phi = kTwoPiF - static_cast<float>(j) * kTwoPiF / static_cast<float>(map_width);
      const Direction d{std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, cos_theta};
      float u, v;
      // Skipping is harmless to the entries that follow, since the loop header advances the
      // pointer.
      if (!ToPyramidLayout(pyramid, Normalized(Turn(rotation, d)), u, v)) continue;
      WriteFromEquirect(entry, u, v, pyramid_width, pyramid_height, normalized);
    }
  }
}

std::unique_ptr<float[]> BuildEquirectToPyramidMap(int pyramid_width, int pyramid_height,
                                                   int map_width, int map_height,
                                                   const float* rotation, int normalized) {
  auto map = Zeros(map_width, map_height);
  BuildEquirectToPyramidMap(map.get(), pyramid_width, pyramid_height, map_width, map_height,
                            rotation, normalized);
  return map;
}

}  // namespace hqc
