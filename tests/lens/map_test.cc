/*
 * Checks the sampling maps that lead from a panorama, cube face, flat view or list of rays to the
 * pixels of a fisheye lens, by computing them a second time in Python. A test pairs a copied map
 * with a numpy expression in a MapCase, and ExpectMapsMatchNumpy runs the expressions in one
 * process and compares the float streams in order. Later tests send pixels through the maps, blend
 * them with the weight maps, and check borders and refused input. PairSet hands out a fresh
 * two-lens set that a test may alter.
 */
#include <opencv2/imgproc.hpp>

#include "geometry/plane.h"
#include "helpers.h"
#include "lens/map/apply_map.h"
#include "lens/map/cube_map.h"
#include "lens/map/fisheye_map.h"
#include "lens/map/multi_lens_map_set.h"

namespace lens_test {
namespace {

using testing::ElementsAre;

// Two slightly tilted lenses of type 41, side by side in 1200 x 600.
constexpr char kPair[] = "2_290_301_299_1_-2_178_292_899_302_180.5_1_3_1200_600_41";

// The same lenses in numpy. `entries` gives their pixels, and NaN within a degree of the axis or
// half a pixel's angle of the rim, where single precision decides.
constexpr char kPythonLenses[] = R"(
import sys, numpy as np
from scipy.spatial.transform import Rotation
circles = [(290, 301, 299), (292, 899, 302)]
turns = [Rotation.from_euler("YZX", a, degrees=True) for a in ([88, 1, 178], [91, 180.5, 3])]
curve = lambda a: np.polyval([-1.4573211e-8, 2.0839511e-6, -7.451592e-5, 0.02413266, 0], a)
roll = lambda a: Rotation.from_euler("z", a, degrees=True)
extra = Rotation.from_euler("x", 25, degrees=True)
def stack(*xyz): return np.stack(np.broadcast_arrays(*xyz), -1).astype(float)
def panorama(rows, cols, h, w):
    polar, azimuth = np.pi * np.c_[rows] / h, 2 * np.pi * (1 - np.r_[cols] / w)
    return stack(np.cos(azimuth) * np.sin(polar), np.sin(azimuth) * np.sin(polar), np.cos(polar))
def face(kind, rows, cols, n):
    u, v = (2 * np.r_[cols] - n) / n, (n - 2 * np.c_[rows]) / n
    return stack(*[(u, 1, v), (-u, -1, v), (v, u, 1), (-v, u, -1), (-1, u, v), (1, -u, v)][kind])
def entries(lens, rays, turn=Rotation.identity(), scale=(1, 1)):
    x, y, z = (turns[lens] * turn).apply(rays.reshape(-1, 3)).T
    angle, (radius, cx, cy) = np.degrees(np.arctan2(np.hypot(x, y), z)), circles[lens]
    p = cx + 1j * cy + radius * curve(angle) / curve(100) * np.exp(1j * np.arctan2(y, x))
    p = np.where(angle > 100, 0, p)
    p[(angle < 1) | (abs(angle - 100) < 0.01)] = np.nan * (1 + 1j)
    return stack(p.real, p.imag) * scale
def pattern(rays):
    x, y, z = np.moveaxis(rays, -1, 0)
    return 128 + 100 * stack(np.sin(9 * x + 4 * y), np.sin(7 * y - 5 * z), np.cos(8 * z + 3 * x))
def emit(array, dtype=np.float32): sys.stdout.buffer.write(array.astype(dtype).tobytes())
)";

// Has to stay the same rotation as `extra` in the Python text; a change to one alone breaks the
// cases that use both.
const cv::Matx33f kExtra = hqc::RotX(25);

hqc::MultiLensMapSet PairSet(int width, int height) {
  hqc::MultiLensMapSet set;
  set.InitFromCameraOffset(kPair, width, height);
  return set;
}

// An entry is a pair of floats, x then y, so 64 x 32 entries give 4096 values. The copy keeps a
// case's numbers whatever later calls do with the buffer behind the pointer.
std::vector<float> Floats(const float* map, int entries) { return {map, map + 2 * entries}; }

// A map and the Python expression that it should equal, within `tolerance`.
struct MapCase {
  std::vector<float> map;
  std::string expression;
  // An absolute bound in the unit of the expression. Where a case divides by the picture's size,
  // 5e-5 of 1199 columns is still 0.06 pixels.
  float tolerance = 0.05f;
};

// The script is the shared helpers plus one emit call a case, so the output is float32 arrays back
// to back without separators. Only the order of `cases` tells which numbers belong to which map.
void ExpectMapsMatchNumpy(const std::vector<MapCase>& cases) {
  std::string script = kPythonLenses;
  for (const MapCase& c : cases) script += "emit(" + c.expression + ")\n";
  const std::string bytes = RunPython(script);
  const auto* expected = reinterpret_cast<const float*>(bytes.data());
  size_t total = 0;
  for (const MapCase& c : cases) total += c.map.size();
  // Comes before the walk below, which would read past the end of `bytes` if an expression gave
  // too few values.
  ASSERT_EQ(bytes.size(), total * sizeof(float));

  for (const MapCase& c : cases) {
    int wrong = 0, samples = 0;
    for (const float value : c.map) {
      // A NaN in `expected` makes the comparison false, so places that the Python masks out accept
      // any finite value. A NaN or infinity in the map itself counts as wrong.
      wrong += !std::isfinite(value) || std::abs(value - *expected) > c.tolerance;
      // Moves the pointer on, so it has to follow the line that compares.
      samples += *expected++ > 0;
    }
    EXPECT_EQ(wrong, 0) << c.expression;
    // Without a sample above zero the case would have compared blank entries alone, for example
    // because the lens faces away from the view.
    EXPECT_GT(samples, 0) << c.expression;
  }
}

TEST(LensMaps, PanoramaMapsMatchNumpy) {
  hqc::MultiLensMapSet set = PairSet(64, 32);
  const cv::Matx33f rotation = hqc::LensMatrix(set.angles[0]);
  // The picture is 600 x 1200 against a calibration of 1200 x 600, so x shrinks by .5 and y grows
  // by 2. The region at 5, 5 is 0 wide, and the whole 64 x 32 panorama is expected in its place.
  const auto whole = hqc::CreateEquirectToFisheyeMap(301, 299, 290, 1200, 600, 600, 1200, 64, 32,
                                                     41, rotation.val, 5, 5, 0, 9, 0, 0);
  // Columns 10 to 39 and rows 4 to 23. The closing 1 changes two things at once: the panorama is
  // spread over 63 and 31 steps, and the entries are divided by 1199 and 599.
  const auto region = hqc::CreateEquirectToFisheyeMap(301, 299, 290, 1200, 600, 1200, 600, 64, 32,
                                                      41, rotation.val, 10, 4, 30, 20, 0, 1);
  std::vector<MapCase> cases = {
      {Floats(whole.get(), 64 * 32),
       "entries(0, panorama(range(32), range(64), 32, 64), scale=(.5, 2))"},
      {Floats(region.get(), 30 * 20),
       "entries(0, panorama(range(4, 24), range(10, 40), 31, 63)) / (1199, 599)", 5e-5f},
      {Floats(set.CreatePanoramaMap(1, 0, 1), 64 * 32),
       "entries(1, panorama(range(32), range(64), 32, 64), roll(-180))"},
  };
  // Doubles the picture to 2400 x 1200, hence the scale of 2 in the next expression. It changes
  // the set, so it comes after the maps above have been copied out.
  set.Configure({2400, 2400}, {1200, 1200}, 64, 32, hqc::MultiLensMapSet::kBackToBackMode);
  cases.push_back(
      {Floats(set.CreatePanoramaMap(0, 1, 0), 64 * 32),
       "entries(0, panorama(range(32), range(64), 31, 63), roll(180), 2) / (2399, 1199)", 5e-5f});

  cv::Mat directions(8, 8, CV_32FC3);
  // Four times the ray of `face(0, ...)` in the Python text: (c - 4, 4, 4 - r) against ((c - 4) /
  // 4, 1, (4 - r) / 4). A match also shows that a ray's length does not matter.
  directions.forEach<cv::Vec3f>([](cv::Vec3f& ray, const int* at) {
    ray = {at[1] - 4.0f, 4.0f, 4.0f - at[0]};
  });
  cv::Mat map(8, 8, CV_32FC2);
  hqc::BuildFisheyeMapFromDirections(map, directions, 301, 299, 290, 41, 400, 600, 8, 8,
                                     cv::Mat(rotation), -1);
  // x is held at 399, the last of the 400 columns given. The bound for y, 399 * 9 = 3591, is out
  // of reach, since the circle ends near 299 + 290 = 589.
  cases.push_back(
      {Floats(map.ptr<float>(), 64),
       "np.minimum(entries(0, face(0, range(8), range(8), 8)), 399 * np.r_[1, 9]) / (400, 600)",
       1e-4f});
  ExpectMapsMatchNumpy(cases);

  // Matrices that do not hold rows x cols entries of their types are not read or written.
  const struct {
    const char* what;
    // The map of one channel holds 8 x 16 floats, as many as 8 x 8 pairs, so a check of the byte
    // count alone would let it through.
    cv::Mat map, directions, rotation;
  } refused[] = {
      {"a smaller map", cv::Mat(8, 7, CV_32FC2), directions, cv::Mat(rotation)},
      {"fewer directions", map.clone(), directions.rowRange(0, 4), cv::Mat(rotation)},
      {"directions of one channel", map.clone(), cv::Mat(8, 8, CV_32FC1), cv::Mat(rotation)},
      {"a map of one channel", cv::Mat(8, 16, CV_32FC1), directions, cv::Mat(rotation)},
      {"an empty rotation", map.clone(), directions, cv::Mat()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    cv::Mat out = c.map.clone();
    out.setTo(cv::Scalar::all(7));
    hqc::BuildFisheyeMapFromDirections(out, c.directions, 301, 299, 290, 41, 400, 600, 8, 8,
                                       c.rotation, -1);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 7), 0);
  }
}

TEST(LensMaps, FlatMapsMatchNumpy) {
  hqc::MultiLensMapSet set = PairSet(16, 16);
  std::vector<MapCase> cases;
  for (const int face : {0, 1, 2, 3, 4, 5}) {
    // Lens 0 looks roughly along -x, the middle of face 4. Its rim at 100 degrees takes in parts
    // of faces 0 to 3 but nothing of face 5, on the far side, so that face is asked of lens 1 to
    // have samples.
    const int lens = face == 5;
    cases.push_back({Floats(set.CreateCubeFaceMap(lens, face, 0), 256),
                     cv::format("entries(%d, face(%d, range(16), range(16), 16))", lens, face)});
  }
  cases.push_back({Floats(set.CreateCubeFaceMapRotated(1, 2, kExtra.val, 1), 256),
                   "entries(1, face(2, range(16), range(16), 16), extra) / (1200, 600)", 1e-4f});
  cv::Mat region;
  set.GetCubeFaceMap(region, 0, 5, true, {3, 2, 10, 6});
  // The call sizes `region` itself, and 60 entries are read from it next.
  ASSERT_EQ(region.size(), cv::Size(10, 6));
  cases.push_back({Floats(region.ptr<float>(), 60),
                   "entries(0, face(5, range(2, 8), range(3, 13), 16), roll(180)) / (1200, 600)",
                   1e-4f});

  const hqc::FisheyeLensParams& lens = set.lenses[0];
  const hqc::LensAngles& angles = set.angles[0];
  const auto rolled = lens.CreateCubeFaceMap(angles, 16, 40, kExtra.val, 4);
  // 16 samples over 15 steps put the last one on the face's edge: (2 * 15 - 15) / 15 = 1. The cube
  // face maps above take 16 steps and end at (30 - 16) / 16 = 0.875.
  const auto front =
      hqc::CreateFrontFaceToFisheyeMap(lens, angles, 1200, 600, 16, kExtra.val, 40, 1);
  const auto flat =
      hqc::CreatePerspectiveToFisheyeMap(lens, angles, 1200, 600, 17, 9, 45, kExtra.val, 0, 1);
  cases.insert(
      cases.end(),
      {{Floats(rolled.get(), 256),
        "entries(0, face(4, range(16), range(16), 16), roll(40) * extra)"},
       {Floats(front.get(), 256),
        "entries(0, face(4, range(16), range(16), 15), roll(40) * extra) / (1199, 599)", 1e-4f},
       {Floats(flat.get(), 17 * 9),
        "entries(0, face(4, range(12, 21), range(8, 25), 32), extra) / (1199, 599)", 1e-4f}});

  // Rows come before columns here. The 90 degrees span the width: 8 columns need a focal length of
  // 4 / tan 45 = 4, so their middles run from -3.5 / 4 to 3.5 / 4. The view follows lens 0's own
  // axis, which is why the expression cancels the lens's turn with its inverse.
  const cv::Mat pinhole = hqc::CreatePerspectiveMapFromOffset(kPair, 4, 8, 90);
  cases.push_back({Floats(pinhole.ptr<float>(), 32),
                   "entries(0, stack(np.r_[-3.5:4] / 4, np.c_[-1.5:2] / 4, 1), turns[0].inv())"});
  ExpectMapsMatchNumpy(cases);

  for (const auto& [rows, cols] :
       {std::pair(-1, 8), std::pair(4, -1), std::pair(0, 8), std::pair(4, 0)}) {
    EXPECT_TRUE(hqc::CreatePerspectiveMapFromOffset(kPair, rows, cols, 90).empty());
  }
}

TEST(LensMaps, SamplesStayInTheLenssHalf) {
  hqc::MultiLensMapSet set = PairSet(256, 128);
  // A radius of 400 around x = 301 reaches 701, past the border at 600 between the lenses, so the
  // map has to drop or hold back entries.
  set.lenses[0].radius = set.lenses[1].radius = 400;
  for (const int lens : {0, 1}) {
    const cv::Mat map(128, 256, CV_32FC2, set.CreatePanoramaMap(lens, 0, 0));
    // Rect2f leaves out its right and lower sides: lens 0 gets 0 <= x < 600, lens 1 gets 600 <= x
    // < 1199, and both 0 <= y < 599. The next column and row then still lie in the 1200 x 600
    // picture. An entry of (0, 0) means no sample and passes for either lens.
    const cv::Rect2f half(600 * lens, 0, 600 - lens, 599);
    EXPECT_TRUE(std::all_of(
        map.begin<cv::Point2f>(), map.end<cv::Point2f>(),
        [&](cv::Point2f entry) { return entry == cv::Point2f() || half.contains(entry); }));
  }
  const auto is_blank = [](const float* map) {
    return Floats(map, 256 * 128) == std::vector<float>(256 * 256);
  };
  EXPECT_TRUE(is_blank(set.CreateCubeFaceMap(0, 6, 0)));
  // Each lens gets one value that leaves it without a view, so the two refusals are seen apart.
  // Both give zeros, while a lens index past the end throws.
  set.lenses[0].lensType = 200;
  set.lenses[1].layout = 3;
  EXPECT_TRUE(is_blank(set.CreatePanoramaMap(0, 0, 0)));
  EXPECT_TRUE(is_blank(set.CreatePanoramaMap(1, 0, 0)));
  EXPECT_THROW(set.CreatePanoramaMap(2, 0, 0), std::out_of_range);
  // At two floats an entry this is 2^31 floats, one more than the largest int.
  EXPECT_THROW(hqc::AllocateMap(1 << 15, 1 << 15), std::bad_alloc);
}

TEST(LensMaps, CubeFacesFindTheirPlaceInThePanorama) {
  const auto entry = [](const hqc::FloatArray& map, int size, int row, int column) {
    return Vector2d(map[2 * (row * size + column)], map[2 * (row * size + column) + 1]);
  };
  // x = 400 * (1 - azimuth / 360): face 0 looks along +y, azimuth 90, so x = 300, and face 5 lies
  // at azimuth 0, where the panorama's ends meet. The lower pole is held at the last row, 199.
  const Vector2d middles[] = {{300, 100}, {100, 100}, {0, 0}, {0, 199}, {200, 100}, {0, 100}};
  for (const int face : {0, 1, 2, 3, 4, 5}) {
    const auto map = hqc::CreateCubeFaceToEquirectMap(400, 200, 8, face, nullptr);
    const Vector2d middle = entry(map, 8, 4, 4);
    EXPECT_NEAR(middle.y(), middles[face].y(), 1e-3) << face;
    // At the poles all azimuths meet, so x tells nothing there.
    if (face != hqc::kFacePositiveZ && face != hqc::kFaceNegativeZ) {
      EXPECT_NEAR(middle.x(), middles[face].x(), 1e-3) << face;
      // The left edge lies 45 degrees, or 50 columns, before the middle. For face 5 that is 350,
      // and 350 + 50 may round to just under 400 and not wrap; the added 0.01 carries it across.
      EXPECT_NEAR(std::fmod(entry(map, 8, 4, 0).x() + 50.01, 400), middles[face].x(), 0.02) << face;
    }
  }
  const auto front = hqc::CreateFrontFaceToEquirectMap(400, 200, 9, hqc::RotZ(90).val, 1);
  // Column 8 is the ray (-1, 1, 0), which the turn by 90 degrees about z takes to (-1, -1, 0):
  // azimuth 225, so x = 400 * (1 - 225 / 360) = 150.
  EXPECT_THAT(entry(front, 9, 4, 8), IsNear(Vector2d(150, 100), 1e-3));
  EXPECT_THAT(entry(front, 9, 8, 4), IsNear(Vector2d(100, 150), 1e-3));
}

TEST(LensMaps, TwoLensesStitchIntoTheSphereTheySaw) {
  constexpr int kWidth = 512, kHeight = 256;
  std::string bytes = RunPython(std::string(kPythonLenses) + R"(
picture, degrees = np.zeros((600, 1200, 3)), np.linspace(0, 110, 2000)
for lens, (radius, cx, cy) in enumerate(circles):
    p = np.r_[600 * lens:600 * lens + 600] - cx + 1j * (np.c_[0:600] - cy)
    t = np.radians(np.interp(abs(p), radius * curve(degrees) / curve(100), degrees))
    rays = stack(np.sin(t) * np.cos(np.angle(p)), np.sin(t) * np.sin(np.angle(p)), np.cos(t))
    picture[:, 600 * lens:][:, :600] = pattern(turns[lens].inv().apply(rays.reshape(-1, 3))).reshape(600, 600, 3)
emit(picture.round(), np.uint8)
emit(pattern(panorama(range(256), range(512), 256, 512))))");
  const auto* picture = reinterpret_cast<const uint8_t*>(bytes.data());
  // The floats follow the picture's 1200 x 600 x 3 bytes. `picture` and `truth` both point into
  // `bytes`, which has to outlive them.
  const cv::Mat truth(kHeight, kWidth, CV_32FC3, bytes.data() + 1200 * 600 * 3);

  hqc::MultiLensMapSet set = PairSet(kWidth, kHeight);
  cv::Mat stitched = cv::Mat::zeros(truth.size(), truth.type());
  for (const int lens : {0, 1}) {
    const auto pixels = hqc::CreateRemappedImage(picture, set.CreatePanoramaMap(lens, 0, 0), 1200,
                                                 600, kWidth, kHeight, 3);
    cv::Mat view, weights;
    cv::Mat(truth.size(), CV_8UC3, pixels.get()).convertTo(view, CV_32F);
    cv::cvtColor(cv::Mat(truth.size(), CV_32FC1, set.CreateSeamWeightMap(lens, 0)), weights,
                 cv::COLOR_GRAY2BGR);
    // Weights that do not add up to one where the lenses overlap would show here as a brighter or
    // darker seam.
    stitched += view.mul(weights);
  }
  // 50 dB is a root mean square error of 255 / 10^2.5, about 0.8 grey levels.
  EXPECT_GT(cv::PSNR(stitched, truth), 50);
}

TEST(Remap, MatchesScipyUpToTheEdges) {
  for (const int channels : {1, 2, 3, 4, 5}) {
    // Row 0 of the map stays inside the source; row 1 also reaches and leaves its edges.
    cv::Mat source(30, 40, CV_8UC(channels)), map(2, 203, CV_32FC2);
    cv::RNG random(channels);
    random.fill(source.reshape(1), cv::RNG::UNIFORM, 0, 256);
    random.fill(map.row(0), cv::RNG::UNIFORM, 0, 0.89);
    random.fill(map.row(1), cv::RNG::UNIFORM, -0.05, 1.05);
    // The point (38.5, 28.5) lies between the last two columns and rows, the last place with four
    // real neighbours.
    map.at<cv::Vec2f>(0, 70) = {38.5f / 40, 28.5f / 30};
    map.at<cv::Vec2f>(1, 0) = {NAN, 0.5f};
    map.at<cv::Vec2f>(1, 1) = {0.5f, INFINITY};
    map.at<cv::Vec2f>(1, 2) = {0.99f, 0.99f};
    cv::Mat out(map.size(), source.type());
    // Filled with 7 so that a pixel outside the source that is skipped, and not set to 0, is
    // noticed.
    out.reshape(1) = 7;
    hqc::RemapBilinearParallel(source.data, out.data, map.ptr<float>(), 40, 30, 203, 2, channels,
                               1);

    std::string input;
    // Python cuts the stream by size: 203 x 2 x 2 = 812 floats of map, 1200 bytes of source a
    // channel, then the output. The order here has to match.
    for (const cv::Mat& m : {map, source, out})
      input.append(m.ptr<char>(), m.total() * m.elemSize());
    const std::string largest_error = RunPython(R"(
import sys, numpy as np
from scipy.ndimage import map_coordinates
data, n = sys.stdin.buffer.read(), int(sys.argv[1])
x, y = (np.frombuffer(data, np.float32, 812).reshape(-1, 2) * np.float32([40, 30])).T
source, out = np.split(np.frombuffer(data, np.uint8, offset=3248).astype(float), [1200 * n])
inside = (x >= 0) & (x < 40) & (y >= 0) & (y < 30)
at = np.where(inside, [y, x], 0)
exact = [map_coordinates(c, at, order=1, mode="nearest") * inside
         for c in np.moveaxis(source.reshape(30, 40, n), -1, 0)]
print(abs(np.transpose(exact) - out.reshape(-1, n)).max()))",
                                                {std::to_string(channels)}, input);
    // Rounding to a whole byte costs up to 0.5; the rest is slack for single precision.
    EXPECT_LT(std::stod(largest_error), 0.501) << channels;
  }
}

TEST(Remap, WrapsAndMasks) {
  const uint8_t source[] = {10, 20, 31, 40, 50, 60};
  const float map[] = {2.5f, 0, 3, 1, -1, 0.5f, 0, 0};
  // (2.5, 0) lies between 31 and, round the edge, 10: 20.5, cut to 20. x = 3 is column 0 again,
  // which gives 40, and x = -1 is column 2, where the mean of 31 and 60 is 45.5, cut to 45. The
  // second output channel stays 0.
  const auto wrapped = hqc::CreateRemappedImageWrapped(source, map, 3, 2, 4, 1, 1, 2, 0);
  EXPECT_THAT(std::vector(wrapped.get(), wrapped.get() + 8),
              ElementsAre(20, 0, 40, 0, 45, 0, 10, 0));
  const float corner[] = {1, 1};
  EXPECT_EQ(hqc::CreateRemappedImageWrapped(source, corner, 3, 2, 1, 1, 1, 1, 1)[0], 60);
  const auto mask = hqc::CreateMapValidMask(map, 2, 2);
  EXPECT_THAT(std::vector(mask.get(), mask.get() + 4), ElementsAre(1, 1, 0, 1));
}

TEST(Plane, PointsAndRaysLandOnIt) {
  hqc::Plane plane;
  // The plane is x / 2 + y / 4 + z / 8 = 1. At y = 1 and z = 2 that gives x = 2 * (1 - 0.25 -
  // 0.25) = 1.
  hqc::PlaneFromPoints({2, 0, 0}, {0, 4, 0}, {0, 0, 8}, plane);
  float x = 0, y = 0, z = 0;
  hqc::PlaneSolveX(&x, 1, 2, plane);
  hqc::PlaneSolveY(1, &y, 2, plane);
  hqc::PlaneSolveZ(1, 1, &z, plane);
  EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(1, 1, 2));
  x = 4, y = 4, z = 8;
  // Scales the ray in place: (4, 4, 8) gives 2 + 1 + 1 = 4 in the plane's equation, so a quarter
  // of it lies on the plane.
  hqc::IntersectRayWithPlane(x, y, z, plane);
  EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(1, 1, 2));
}

TEST(MultiLensMapSet, InitialisersAgreeAndRefuseShortInput) {
  const auto summary = [](const hqc::MultiLensMapSet& set) {
    // The last lens is compared because it is the one that shifts when a block before it is read
    // with the wrong length.
    const hqc::FisheyeLensParams& lens = set.lenses.back();
    const hqc::LensAngles& a = set.angles.back();
    return std::tuple(set.lenses.size(), lens.fov, lens.centerX, lens.centerY, lens.radius,
                      lens.width, lens.height, lens.lensType & 0xFF, lens.layout, a.aX, a.aY, a.aZ);
  };
  hqc::MultiLensMapSet parsed, legacy;
  for (const char* text : {kPairOffsetV1, kRingOffsetShort, kSingleOffsetV1}) {
    parsed.InitFromCameraOffset(text, 8, 4);
    ASSERT_TRUE(legacy.InitFromLegacyString(text));
    EXPECT_EQ(summary(legacy), summary(parsed));
  }
  // The same lens as kSingleOffsetV1, the loop's last text, which `parsed` still holds.
  ASSERT_TRUE(legacy.InitFromLists({2010.5f}, {1490.25f}, {2400}, {90}, {-0.25f}, {0.5f}, {4000},
                                   {3000}, {58}));
  for (const char* text :
       {"2_1_2_3_4_5_6_7_8_9_10_11_12_13_14", "1_1_2_3_4_5_6_7_8", "-1", "2000000000"}) {
    EXPECT_FALSE(legacy.InitFromLegacyString(text)) << text;
  }
  EXPECT_FALSE(legacy.InitFromLists({1}, {1}, {1}, {1}, {1}, {1}, {1}, {}, {1}));
  // The refused calls must have left `legacy` as the lists made it.
  EXPECT_EQ(summary(legacy), summary(parsed));
}

TEST(MultiLensMapSet, WeightsOfARingAddUpToOne) {
  // Taller than wide, which a cube face must not follow.
  constexpr int kSize = 360, kRows = 400;
  hqc::MultiLensMapSet set;
  set.Configure({}, {}, kSize, kRows, 0);
  const auto expect_whole = [](int rows, auto weights_of) {
    cv::Mat sum = cv::Mat::zeros(rows, kSize, CV_32F);
    for (int lens = 0; lens < 6; ++lens) sum += cv::Mat(rows, kSize, CV_32F, weights_of(lens));
    // The largest deviation is judged, so a single bad pixel fails.
    EXPECT_LT(cv::norm(sum - 1, cv::NORM_INF), 1e-4);
  };
  expect_whole(kRows, [&](int lens) { return set.CreateSectorWeightMap(lens, 1); });
  expect_whole(kRows, [&](int lens) { return set.CreateSectorWeightMapPrev(lens, 0); });
  for (const int face : {hqc::kFaceNegativeX, hqc::kFacePositiveZ}) {
    expect_whole(kSize, [&](int lens) { return set.CreateCubeFaceWeightMap(lens, face, 0); });
    expect_whole(kSize, [&](int lens) { return set.CreateCubeFaceWeightMap(lens, face, 1); });
    expect_whole(kSize, [&](int lens) { return set.CreateCubeFaceWeightMapLeft(lens, face); });
    expect_whole(kSize, [&](int lens) { return set.CreateCubeFaceWeightMapRight(lens, face); });
  }

  // Column c lies at the azimuth 360 - c; the front face's left side at 225 degrees.
  const float* sector = set.CreateSectorWeightMap(1, 0);
  // Lens 1's sector covers columns 180 to 240, and its edges ramp by a quarter a column: 0 at 178,
  // 0.5 on the border at 180, and 0.25 at 241, one past the far border.
  EXPECT_THAT((std::vector{sector[178], sector[180], sector[210], sector[241]}),
              testing::Pointwise(testing::FloatNear(1e-4), {0.f, 0.5f, 1.f, 0.25f}));
  EXPECT_EQ(set.CreateSectorWeightMapPrev(0, 0)[210], 1);
  EXPECT_EQ(set.CreateCubeFaceWeightMapRight(0, hqc::kFaceNegativeX)[0], 1);
  EXPECT_EQ(set.CreateCubeFaceWeightMapLeft(0, hqc::kFaceNegativeX)[0], 0);
  EXPECT_EQ(set.CreateCubeFaceWeightMap(0, hqc::kFaceNegativeX, 0)[180], 1);
}

TEST(MultiLensMapSet, SeamOfARingLensLiesAtItsSixth) {
  hqc::MultiLensMapSet set;
  set.lenses.resize(6);
  set.Configure({}, {}, 360, 2, 0);
  // Skips row 0, the pole; row 1 of 2 lies at 90 degrees from it.
  const float* horizon = set.CreateSeamWeightMap(0, 0) + 360;
  // Lens 0's sixth reaches 30 columns either side of 180. The ramp takes three columns on each
  // side of a border, so column 209, one inside 210, has 0.5 + 1 / 6 = 4 / 6.
  EXPECT_THAT((std::vector{horizon[146], horizon[150], horizon[180], horizon[209], horizon[214]}),
              testing::Pointwise(testing::FloatNear(1e-4), {0.f, 0.5f, 1.f, 4 / 6.f, 0.f}));
}

}  // namespace
}  // namespace lens_test
