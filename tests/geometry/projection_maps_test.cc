/*
 * Checks the builders of lookup maps between an equirectangular panorama and two packed layouts, a
 * cube of 3 by 2 faces and a pyramid unfolded into a square. An entry is two floats, u then v,
 * telling where in the source an output pixel is read; a final argument of 1 gives fractions of
 * the source size and 0 gives pixels. One test has a numpy script recompute five rotated maps from
 * closed forms. The others pin down face centres, ties, the seam and buffer ends, and send an
 * image through cv::remap and back.
 */
#include "geometry/projection_maps.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/process.h"

namespace hqc {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A rotation with no axis along a face, row by row.
const std::array<float, 9> kTurn = [] {
  // cv::Rodrigues takes the vector's direction as the axis and its length as the angle, hence a
  // unit vector times 0.9 radians.
  const cv::Vec3d axis = cv::normalize(cv::Vec3d(0.3, -0.5, 0.8)) * 0.9;
  cv::Matx33d m;
  cv::Rodrigues(axis, m);
  std::array<float, 9> out;
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m.val[i]);
  return out;
}();

// Entries lie row by row, two floats each: at width 50, row 1, column 2 starts at float (50 + 2) *
// 2 = 104. Nothing checks the bounds, so `width` must be the one the map was built with.
cv::Vec2f At(const std::unique_ptr<float[]>& map, int width, int row, int col) {
  const float* e = map.get() + (static_cast<size_t>(row) * width + col) * 2;
  return {e[0], e[1]};
}

// Passes the raw bytes in the machine's own order, as np.float32 expects; the explicit length
// keeps zero bytes that would end a C string.
std::string Floats(const float* values, size_t count) {
  return std::string(reinterpret_cast<const char*>(values), count * sizeof(float));
}

// The four normalised maps of numpy's closed forms, each of `width` x `height` entries, for the
// rotation that is read first.
constexpr char kPythonMaps[] = R"(
import sys
import numpy as np
data = np.frombuffer(sys.stdin.buffer.read(), np.float32).astype(np.float64)
m, ours = data[:9].reshape(3, 3), data[9:]

def equirect(d):
    d = d @ m.T
    d = d / np.linalg.norm(d, axis=-1, keepdims=True)
    return np.stack([np.mod(np.arctan2(-d[..., 1], d[..., 0]) / (2 * np.pi), 1),
                     np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi], -1)

def cube_to_equirect(width, height):
    n = width // 3
    out = np.zeros((height, width, 2))
    r, c = np.mgrid[0:n, 0:n]
    a, b = 2 * c / n - 1, 1 - 2 * r / n
    one = np.ones_like(a)
    faces = [(a, one, b), (-a, -one, b), (b, a, one), (-b, a, -one), (-one, a, b), (one, -a, b)]
    for k, face in enumerate(faces):
        out[k // 3 * n:k // 3 * n + n, k % 3 * n:k % 3 * n + n] = equirect(np.stack(face, -1))
    return out

def pyramid_to_equirect(e):
    h, k = e // 2, e - 1
    r, c = np.mgrid[0:e, 0:e].astype(float)
    y, z = 2 * c / k - 1, 1 - 2 * r / k
    x = -np.ones_like(y)
    sides = [((r < h) & (c < h) & (r + c < h), -2 * r / k, 2 * c / k, (1, -1.5, 1.5)),
             ((r < h) & (c >= h) & (r < c - h), 2 * r / k, 2 - 2 * c / k, (1, 1.5, 1.5)),
             ((r >= h) & (c < h) & (c + h < r), 2 * r / k - 2, -2 * c / k, (1, -1.5, -1.5)),
             ((r >= h) & (c >= h) & (r > 3 * e // 2 - c), 2 - 2 * r / k, 2 * c / k - 2,
              (1, 1.5, -1.5))]
    for where, sy, sz, (pa, pb, pc) in sides:
        y, z = np.where(where, sy, y), np.where(where, sz, z)
        x = np.where(where, (0.5 - pb * sy - pc * sz) / pa, x)
    return equirect(np.stack([x, y, z], -1))

def panorama_directions(height, width, theta, phi):
    t, p = np.meshgrid(theta, phi, indexing="ij")
    d = np.stack([np.cos(p) * np.sin(t), np.sin(p) * np.sin(t), np.cos(t)], -1) @ m.T
    return d / np.linalg.norm(d, axis=-1, keepdims=True)

def equirect_to_cube(width, height):
    two_pi = float(np.float32(2 * np.pi))
    x, y, z = np.moveaxis(panorama_directions(
        height, width, (np.arange(height) + 0.5) * np.pi / (height - 1),
        two_pi - (np.arange(width) + 0.5) * two_pi / (width - 1)), -1, 0)
    ax, ay, az = abs(x), abs(y), abs(z)
    on_y = (ay >= ax) & (ay >= az)
    on_z = ~on_y & (az >= ax) & (az >= ay)
    u = np.where(x < 0, (y / ax + 3) / 6, (5 - y / x) / 6)
    v = np.where(x < 0, (3 - z / ax) / 4, (3 - z / x) / 4)
    u = np.where(on_z, np.where(z > 0, (y / z + 5) / 6, (y / az + 1) / 6), u)
    v = np.where(on_z, np.where(z > 0, (1 - x / z) / 4, (x / az + 3) / 4), v)
    u = np.where(on_y, np.where(y > 0, (x / y + 1) / 6, (3 - x / ay) / 6), u)
    v = np.where(on_y, np.where(y > 0, (1 - z / y) / 4, (1 - z / ay) / 4), v)
    return np.stack([u, v], -1)

def equirect_to_pyramid(width, height):
    two_pi = float(np.float32(2 * np.pi))
    x, y, z = np.moveaxis(panorama_directions(
        height, width, np.arange(height) * np.pi / height,
        two_pi - np.arange(width) * two_pi / width), -1, 0)
    u, v = np.full_like(x, np.nan), np.full_like(x, np.nan)
    front = x + abs(y) + abs(z) <= 0
    u = np.where(front, (-y / x + 1) / 2, u)
    v = np.where(front, (1 + z / x) / 2, v)
    sides = [((x - y + z >= 0) & (y <= 0) & (z >= 0), (1, -1.5, 1.5),
              lambda y, z: (z / 2, -y / 2)),
             ((-x - y - z <= 0) & (y >= 0) & (z >= 0), (1, 1.5, 1.5),
              lambda y, z: ((2 - z) / 2, y / 2)),
             ((x - y - z >= 0) & (z <= 0) & (y <= 0), (1, -1.5, -1.5),
              lambda y, z: (-z / 2, (y + 2) / 2)),
             ((-x - y + z <= 0) & (z <= 0) & (y >= 0), (1, 1.5, -1.5),
              lambda y, z: ((z + 2) / 2, (2 - y) / 2))]
    done = front
    for where, (a, b, c), uv in sides:
        where &= ~done
        t = 0.5 / (a * x + b * y + c * z)
        su, sv = uv(y * t, z * t)
        u, v = np.where(where, su, u), np.where(where, sv, v)
        done |= where
    return np.stack([u, v], -1)

expected = [cube_to_equirect(50, 32), pyramid_to_equirect(16), pyramid_to_equirect(17),
            equirect_to_cube(64, 32), equirect_to_pyramid(64, 32)]
at = 0
for k, truth in enumerate(expected):
    truth = truth.reshape(-1, 2)
    mine = ours[at:at + truth.size].reshape(-1, 2)
    at += truth.size
    error = abs(mine - truth)
    if k < 3:
        error[:, 0] = np.minimum(error[:, 0], 1 - error[:, 0])
    worst = error.max(1)
    print(np.sum(worst > 1e-4), np.sort(worst)[-3] if len(worst) > 3 else worst.max())
)";

// The sizes reach the awkward cases of the layouts: 50 is not a multiple of 3, so faces are 50 / 3
// = 16 wide with two columns left over, and edges of 16 and 17 split the pyramid's halves evenly
// and unevenly.
TEST(ProjectionMaps, MatchClosedFormDirections) {
  const struct {
    const char* what;
    std::unique_ptr<float[]> map;
    int width, height;
  } maps[] = {
      {"cube to panorama", BuildCubeToEquirectMap(200, 100, 50, 32, kTurn.data(), 1), 50, 32},
      {"even pyramid to panorama", BuildPyramidToEquirectMap(200, 100, 16, 16, kTurn.data(), 1), 16,
       16},
      {"odd pyramid to panorama", BuildPyramidToEquirectMap(200, 100, 17, 17, kTurn.data(), 1), 17,
       17},
      {"panorama to cube", BuildEquirectToCubeMap(90, 60, 64, 32, kTurn.data(), 1), 64, 32},
      {"panorama to pyramid", BuildEquirectToPyramidMap(40, 40, 64, 32, kTurn.data(), 1), 64, 32},
  };
  // The script gets one stream without sizes: nine rotation floats, then the maps in table order.
  // Its list `expected` repeats that order and those sizes, so the two lists must change together,
  // or maps are compared at the wrong offset.
  std::string input = Floats(kTurn.data(), 9);
  for (const auto& m : maps) {
    input += Floats(m.map.get(), static_cast<size_t>(m.width) * m.height * 2);
  }
  const std::vector<double> results =
      support::ParseNumbers(support::RunPython(kPythonMaps, {}, input));
  // Two numbers come back per map: how many entries are off by more than 1e-4, and the
  // third-largest error, which passes over the two entries the count allows. For the first three
  // maps the script measures u the shorter way round, so 0.99999 and 0 count as close.
  ASSERT_EQ(results.size(), 2 * std::size(maps));
  for (size_t i = 0; i < std::size(maps); ++i) {
    SCOPED_TRACE(maps[i].what);
    // A direction on a face edge may fall on either face in the other's rounding.
    EXPECT_LE(results[2 * i], 2) << "entries off by more than 1e-4";
    EXPECT_LE(results[2 * i + 1], 1e-4);
  }
}

TEST(ProjectionMaps, CubeFaceCentresLookAlongTheirAxes) {
  constexpr int kFace = 16;
  const auto map = BuildCubeToEquirectMap(400, 200, 3 * kFace + 2, 2 * kFace, nullptr, 1);
  // A face is sampled at 2c / N - 1, so index 8 of 16 falls exactly on 0, its middle. There +Y
  // gives u = atan2(-1, 0) / (2 pi) = -0.25, which wraps to 0.75.
  const int centre = kFace / 2;
  const struct {
    const char* face;
    int face_row, face_col;
    float u, v;
  } cases[] = {{"+X", 1, 2, 0, 0.5f},
               {"+Y", 0, 0, 0.75f, 0.5f},
               {"-Y", 0, 1, 0.25f, 0.5f},
               {"-X", 1, 1, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const cv::Vec2f e =
        At(map, 3 * kFace + 2, c.face_row * kFace + centre, c.face_col * kFace + centre);
    EXPECT_NEAR(e[0], c.u, 1e-6);
    EXPECT_NEAR(e[1], c.v, 1e-6);
  }
  // Longitude is undefined at a pole, so only v is checked: 0 for +Z and 1 for -Z.
  EXPECT_NEAR(At(map, 3 * kFace + 2, centre, 2 * kFace + centre)[1], 0, 1e-6) << "+Z";
  EXPECT_NEAR(At(map, 3 * kFace + 2, kFace + centre, centre)[1], 1, 1e-6) << "-Z";
  for (int r = 0; r < 2 * kFace; ++r) {
    // Columns 48 and 49 lie past the last face and must hold zeros in every row.
    EXPECT_EQ(At(map, 3 * kFace + 2, r, 3 * kFace), cv::Vec2f(0, 0));
    EXPECT_EQ(At(map, 3 * kFace + 2, r, 3 * kFace + 1), cv::Vec2f(0, 0));
  }
  // In pixels u is scaled by width - 1 and v by height - 1: 0.75 * 400 = 300 and 0.5 * 200 = 100.
  const auto pixels = BuildCubeToEquirectMap(401, 201, 3 * kFace, 2 * kFace, nullptr, 0);
  EXPECT_NEAR(At(pixels, 3 * kFace, centre, centre)[0], 300, 1e-3) << "+Y in pixels";
  EXPECT_NEAR(At(pixels, 3 * kFace, centre, centre)[1], 100, 1e-3);
}

TEST(ProjectionMaps, ADirectionJustPastTheSeamStaysBelowOne) {
  // A turn of 1e-8 about z moves the +X face centre just past the seam, to u = 1 - 1.6e-9, which
  // is 1 in single precision: the seam itself, at 0.
  constexpr float kTiny = 1e-8f;
  // The matrix sends (1, 0, 0) to (1, 1e-8, 0), whose longitude atan2(-y, x) is slightly negative
  // and wraps to just under a full turn. Floats just below 1 are about 6e-8 apart, too coarse to
  // hold the difference.
  const std::array<float, 9> turn = {1, -kTiny, 0, kTiny, 1, 0, 0, 0, 1};
  constexpr int kFace = 16;
  const auto map = BuildCubeToEquirectMap(400, 200, 3 * kFace, 2 * kFace, turn.data(), 1);
  EXPECT_EQ(At(map, 3 * kFace, kFace + kFace / 2, 2 * kFace + kFace / 2)[0], 0);
}

// A matrix that sends every panorama direction with x > 0 to exactly `to`.
std::array<float, 9> Onto(cv::Vec3f to) { return {to[0], 0, 0, to[1], 0, 0, to[2], 0, 0}; }

TEST(ProjectionMaps, PanoramaDirectionsLandOnTheirFaces) {
  constexpr int kWidth = 40, kHeight = 20;
  // Row kHeight / 2, column 0 looks along +x in both builders, so M sets the direction.
  const struct {
    const char* what;
    bool cube;
    cv::Vec3f direction;
    cv::Vec2f expected;
  } cases[] = {
      {"+X is the centre of its cube face", true, {1, 0, 0}, {5.0f / 6, 0.75f}},
      {"Y wins a tie with Z", true, {0, 1, 1}, {1.0f / 6, 0}},
      {"Z wins a tie with X", true, {1, 0, 1}, {5.0f / 6, 0}},
      {"-X is the centre of the pyramid", false, {-1, 0, 0}, {0.5f, 0.5f}},
      {"+X is the apex, on the first side face tested", false, {1, 0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With only the first column filled, the product is the direction times the sample's x, and
    // normalising removes that positive factor. The sample need not be exactly +x: in the cube
    // builder theta is 10.5 pi / 19, and x is still about 0.98. Equal components stay equal, so
    // ties are exact.
    const auto m = Onto(c.direction);
    const auto map = c.cube ? BuildEquirectToCubeMap(91, 61, kWidth, kHeight, m.data(), 1)
                            : BuildEquirectToPyramidMap(91, 61, kWidth, kHeight, m.data(), 1);
    const cv::Vec2f e = At(map, kWidth, kHeight / 2, 0);
    // The expected points tell the faces apart. For (1, 0, 1) face +Z gives v = (1 - 1) / 4 = 0,
    // while +X would give (3 - 1) / 4 = 0.5. The pyramid's apex belongs to four side faces, and
    // the first one tested puts it at (0, 0) instead of another corner.
    EXPECT_NEAR(e[0], c.expected[0], 1e-6);
    EXPECT_NEAR(e[1], c.expected[1], 1e-6);
  }
  const auto m = Onto({1, 0, 0});
  const auto pixels = BuildEquirectToCubeMap(91, 61, kWidth, kHeight, m.data(), 0);
  EXPECT_NEAR(At(pixels, kWidth, kHeight / 2, 0)[0], 75, 1e-4);
  EXPECT_NEAR(At(pixels, kWidth, kHeight / 2, 0)[1], 45, 1e-4);
}

TEST(ProjectionMaps, PyramidCornersLookAtTheApexAndItsCentreAway) {
  for (const int e : {16, 17}) {
    SCOPED_TRACE(e);
    const auto map = BuildPyramidToEquirectMap(200, 100, e, e, nullptr, 1);
    for (const cv::Point corner :
         {cv::Point(0, 0), cv::Point(e - 1, 0), cv::Point(0, e - 1), cv::Point(e - 1, e - 1)}) {
      const cv::Vec2f entry = At(map, e, corner.y, corner.x);
      // +X lies on the panorama's seam, where rounding can leave u near 0 or near 1, so the
      // distance to the nearer end is measured.
      EXPECT_NEAR(std::min(entry[0], 1 - entry[0]), 0, 1e-6);
      EXPECT_NEAR(entry[1], 0.5f, 1e-6);
    }
  }
  // Only an odd edge has a sample at the centre: 2 * 8 / 16 - 1 = 0 for 17, but 2 * 8 / 15 - 1 = 1
  // / 15 for 16.
  const auto odd = BuildPyramidToEquirectMap(200, 100, 17, 17, nullptr, 1);
  EXPECT_NEAR(At(odd, 17, 8, 8)[0], 0.5f, 1e-6);
  EXPECT_NEAR(At(odd, 17, 8, 8)[1], 0.5f, 1e-6);
}

TEST(ProjectionMaps, DirectionsOnNoPyramidFaceKeepTheirEntries) {
  const std::array<float, 9> nan{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  // Ordered comparisons with NaN are false, so no face accepts the direction. The 7 filled in
  // beforehand shows whether the builder wrote to an entry it had no answer for.
  std::vector<float> map(8 * 4 * 2, 7);
  BuildEquirectToPyramidMap(map.data(), 30, 30, 8, 4, nan.data(), 1);
  for (const float value : map) EXPECT_EQ(value, 7);
}

TEST(ProjectionMaps, AShortMapIsNotWrittenPastItsEnd) {
  // The layouts need 2N and E rows; these maps have fewer, and a guard follows them.
  constexpr float kGuard = -123;
  const struct {
    const char* what;
    void (*build)(float*, int, int, int, int, const float*, int);
    // Width 30 means N = 10 and 20 rows for a whole cube, so 13 rows stop inside the lower faces.
    // For the pyramid, 9 of 16 rows stop one row into the lower half.
    int width, height;
  } cases[] = {{"cube", BuildCubeToEquirectMap, 30, 13},
               {"pyramid", BuildPyramidToEquirectMap, 16, 9},
               {"cube of one row", BuildCubeToEquirectMap, 30, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t size = static_cast<size_t>(c.width) * c.height * 2;
    std::vector<float> map(size + 64, kGuard);
    c.build(map.data(), 100, 50, c.width, c.height, kTurn.data(), 1);
    for (size_t i = size; i < map.size(); ++i) ASSERT_EQ(map[i], kGuard) << i;
    EXPECT_NE(map[size - 1], kGuard) << "the map's own last row is written";
    // An overrun into the guard stays inside the vector's allocation, so the build is repeated on
    // a block of exact size.
    auto exact = std::make_unique<float[]>(size);  // the address sanitiser watches its end
    c.build(exact.get(), 100, 50, c.width, c.height, kTurn.data(), 1);
  }
}

TEST(ProjectionMaps, CubeRoundTripKeepsASmoothPanorama) {
  constexpr int kWidth = 512, kHeight = 256, kFace = 128;
  cv::Mat panorama(kHeight, kWidth, CV_32FC1);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      // Dividing by kWidth - 1 makes the first and last columns the same direction. The value
      // below is 60x + 30y plus a term in theta alone, which has no jump at the seam.
      const double theta = CV_PI * r / (kHeight - 1), phi = 2 * CV_PI * c / (kWidth - 1);
      panorama.at<float>(r, c) =
          static_cast<float>(100 + 60 * std::sin(theta) * std::cos(phi) + 40 * std::cos(2 * theta) +
                             30 * std::sin(theta) * std::sin(phi));
    }
  }
  const auto to_cube = BuildCubeToEquirectMap(kWidth, kHeight, 3 * kFace, 2 * kFace, nullptr, 0);
  const auto back = BuildEquirectToCubeMap(3 * kFace, 2 * kFace, kWidth, kHeight, nullptr, 0);
  // These headers borrow the arrays without owning them, so to_cube and back must outlive both.
  // The maps were built with a final 0 because cv::remap takes pixel positions.
  const cv::Mat cube_map(2 * kFace, 3 * kFace, CV_32FC2, to_cube.get());
  const cv::Mat back_map(kHeight, kWidth, CV_32FC2, back.get());
  cv::Mat cube, again;
  cv::remap(panorama, cube, cube_map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  cv::remap(cube, again, back_map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

  double squares = 0;
  int count = 0;
  for (int r = kHeight / 16; r < kHeight - kHeight / 16; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const cv::Vec2f at = back_map.at<cv::Vec2f>(r, c);
      const float x = std::fmod(at[0], kFace), y = std::fmod(at[1], kFace);
      // Pixels on either side of a face edge in the packed image need not be neighbours on the
      // sphere, and bilinear reads would mix them. Samples within 3 pixels of a multiple of 128
      // are therefore left out.
      if (std::min(x, kFace - x) < 3 || std::min(y, kFace - y) < 3) continue;
      const double e = again.at<float>(r, c) - panorama.at<float>(r, c);
      squares += e * e;
      ++count;
    }
  }
  // Keeps the division below away from zero and makes sure that the exclusions leave more than
  // half of the 131072 pixels.
  ASSERT_GT(count, kWidth * kHeight / 2);
  const double range = 200;
  const double psnr = 10 * std::log10(range * range / (squares / count));
  // With a range of 200, 30 dB means a root-mean-square error of at most 200 / 10^1.5, about 6.3.
  EXPECT_GE(psnr, 30) << psnr << " dB";
}

}  // namespace
}  // namespace hqc
