/*
 * Checks the lens geometry against answers found another way: OpenCV's projection, closed
 * formulas, archives packed by Python and each model's own inverse. A camera model is built from
 * twelve numbers or from an offset text, sends rays to pixels and, where it can, takes the pixels
 * back to rays. Input that has no answer must be refused, and the cases also pin what a refusal
 * leaves in the outputs. The later cases turn to the Panini plane and to the orientation read from
 * an offset. No case depends on another, as each builds the models it needs.
 */
#include <limits>

#include <opencv2/calib3d.hpp>

#include "geometry/byte_archive.h"
#include "helpers.h"
#include "lens/convert/default_offset.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/model/lens_orientation.h"
#include "lens/model/panini.h"

namespace lens_test {
namespace {

using Model = std::shared_ptr<tvq::GeometryWrapperBase>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kK1 = -0.1, kK2 = 0.02, kK3 = -0.003, kP1 = 0.001, kP2 = -0.002;

// The twelve values run centre, k1, k2, k3, p1, p2, picture size, focal lengths, xi. OpenCV wants
// p1 and p2 before k3, so the coefficients cannot be handed across in this order.
Model RadtanModel(int type, double xi = 0) {
  Eigen::VectorXd params(12);
  params << 960, 530, kK1, kK2, kK3, kP1, kP2, 1920, 1080, 1000, 1010, xi;
  return tvq::CreateGeometryWrapper(params, type);
}

// Equidistant, 500 pixels to the radian, centred in 1600 x 1200.
Model Equidistant() {
  Eigen::VectorXd params(12);
  params << 800, 600, 1, 0, 0, 0, 0, 1600, 1200, 500, 500, 0;
  return tvq::CreateGeometryWrapper(params, tvq::kFisheyeModel);
}

std::vector<char> Archived(const Model& model) {
  tvq::ByteArchiveWriter writer;
  model->Serialize(writer);
  return writer.bytes();
}

TEST(CameraModel, PinholeAndUnifiedMatchOpenCv) {
  for (const double xi : {0.0, 0.8, 1.7}) {
    const Model model = RadtanModel(xi == 0 ? tvq::kPinholeModel : tvq::kOmniModel, xi);
    // Pinhole rays stop at 45 degrees from the axis, the others at 85. The azimuth turns by 185
    // degrees from one step to the next, so the samples do not lie in one plane and both
    // tangential terms count.
    for (int degrees = 0; degrees <= (xi == 0 ? 45 : 85); degrees += 5) {
      // The unified model is a pinhole that stands xi behind the sphere's centre.
      const Vector3d ray = Ray(degrees, 37 * degrees);
      std::vector<cv::Point2d> expected;
      cv::projectPoints(std::vector{cv::Point3d(ray.x(), ray.y(), ray.z())}, cv::Vec3d(),
                        cv::Vec3d(0, 0, xi), cv::Matx33d(1000, 0, 960, 0, 1010, 530, 0, 0, 1),
                        std::vector{kK1, kK2, kP1, kP2, kK3}, expected);
      Vector2d pixel;
      Vector3d back;
      // The ray goes in at three times its length, while the expected pixel belongs to the unit
      // ray. A model that added xi to the depth without normalizing first would miss it.
      ASSERT_TRUE(model->Project(3 * ray, pixel) && model->Unproject(pixel, back));
      EXPECT_THAT(pixel, IsNear(Vector2d(expected[0].x, expected[0].y), 1e-6));
      EXPECT_THAT(back.normalized(), IsNear(ray, 1e-9));
    }
  }
}

TEST(CameraModel, EveryFisheyeInvertsWithinMostOfItsView) {
  for (int type = 0; type < 112; ++type) {
    // The last field of this text is 256 times the camera type plus the lens type, so a bare
    // number below 256 changes the lens type and sets the camera type to 0.
    const Model model =
        tvq::CreateGeometryWrapper(Lenses(WithField(kSingleOffsetV1, -1, std::to_string(type)))[0]);
    const double rim = tvq::GetLensFov(type) / 2;
    model->SetFov(2 * kPi);
    model->SetFlipX(type % 2);
    // The circle's radius belongs to half the lens's field of view, so whatever the curve of a
    // type, its own rim must lie 2400 pixels out.
    EXPECT_NEAR(model->GetImageRadiusAt(ToRadians(rim)), 2400, 1e-9);
    for (const double share : {0.0, 0.3, 0.8}) {
      Vector2d pixel;
      Vector3d back;
      ASSERT_TRUE(model->Project(Ray(share * rim), pixel) && model->Unproject(pixel, back));
      EXPECT_THAT(back, IsNear(Ray(share * rim), 1e-5)) << "type " << type;
      // The centre's x is 2010.5. A ray on the axis therefore stays right of 2010, and one off it
      // falls left only in the mirrored models, those of odd type.
      EXPECT_EQ(pixel.x() < 2010, share > 0 && type % 2);
    }
  }
}

TEST(CameraModel, RejectsRaysByItsOwnRule) {
  // The unified model's rule is not a plain cone around the axis: at xi 1.5 it refuses a ray at
  // 100.7 degrees and still accepts the one pointing straight backwards.
  const Model omni = RadtanModel(tvq::kOmniModel, 1.5);
  const struct {
    Model model;
    Vector3d ray;
    bool accepted;
  } cases[] = {
      {Equidistant(), Ray(94.9), true}, {Equidistant(), Ray(95.1), false},
      {omni, Ray(100.5), true},         {omni, Ray(100.7), false},
      {omni, {0, 0, -1}, true},         {RadtanModel(tvq::kPinholeModel), Ray(170), true},
  };
  for (const auto& c : cases) {
    Vector2d pixel;
    EXPECT_EQ(c.model->Project(c.ray, pixel), c.accepted);
    // A refusal writes (-1, -1) to the pixel, unlike a refused Unproject, which leaves its ray
    // alone.
    EXPECT_EQ(pixel == Vector2d(-1, -1), !c.accepted);
  }
  EXPECT_EQ(RadtanModel(1), nullptr);
  EXPECT_EQ(tvq::CreateGeometryWrapper(Eigen::VectorXd(3), tvq::kFisheyeModel), nullptr);
}

// With xi above 1 the unified model's sphere reaches only so far from the centre: the stock
// omnidirectional lens has no ray for its picture's corners. What has a ray has a unit one.
TEST(CameraModel, UnifiedModelAnswersOnlyPixelsOnItsSphere) {
  const std::string stock = tvq::OffsetConvert::GetDefaultOffset(41, tvq::kOmniOffset);
  const Model model = tvq::CreateGeometryWrapper(Lenses(stock)[0]);
  ASSERT_NE(model, nullptr);
  const Vector3d before(7, 8, 9);
  for (const Vector2d& pixel : {Vector2d(0, 0), Vector2d(3039, 3039), Vector2d(3039, 0),
                                Vector2d(kNaN, 1520), Vector2d(1520, kInfinity)}) {
    Vector3d ray = before;
    EXPECT_FALSE(model->Unproject(pixel, ray)) << pixel.transpose();
    EXPECT_EQ(ray, before);
  }
  model->SetFov(2 * kPi);
  int answered = 0;
  for (double y = 0; y < 3040; y += 40) {
    for (double x = 0; x < 3040; x += 40) {
      Vector3d ray;
      // Pixels off the sphere are passed over here, so the count below is what keeps the sweep
      // from succeeding with hardly a pixel answered: more than 2888 of the 5776 must have a ray.
      if (!model->Unproject({x, y}, ray)) continue;
      ++answered;
      ASSERT_TRUE(ray.allFinite()) << x << " " << y;
      EXPECT_NEAR(ray.norm(), 1, 1e-12);
      Vector2d back;
      EXPECT_TRUE(model->Project(ray, back));
      EXPECT_THAT(back, IsNear(Vector2d(x, y), 1e-6)) << x << " " << y;
    }
  }
  EXPECT_GT(answered, 76 * 76 / 2);
  // The diagonal view is measured between corners, and these have no ray, so there is no angle to
  // give.
  EXPECT_TRUE(std::isnan(model->GetDiagonalFov()));

  // A ray that is not finite lands nowhere, as it does in the fisheye model.
  for (const Model& any : {model, Equidistant()}) {
    for (const Vector3d& ray : {Vector3d(kNaN, 0, 1), Vector3d(0, 0, kNaN),
                                Vector3d(kNaN, kNaN, kNaN), Vector3d(kInfinity, 0, 1)}) {
      Vector2d pixel;
      EXPECT_FALSE(any->Project(ray, pixel)) << ray.transpose();
      EXPECT_EQ(pixel, Vector2d(-1, -1));
    }
  }
}

TEST(CameraModel, MeasuresAndRescalesItsPicture) {
  const Model model = Equidistant();
  const Model half = model->Clone();
  // The fraction of a size is dropped: 800.5 / 1600 would move the centre to 400.25, not 400. The
  // original is measured only afterwards, which shows that the clone shares nothing with it.
  half->SetImageSize(800.5, 600.5);
  // At 500 pixels to the radian the angles are plain quotients: 1600 / 500, 1200 / 500 and, for
  // the diagonal of 2000 pixels, 2000 / 500.
  EXPECT_NEAR(model->GetHorizontalFov(), 3.2, 1e-12);
  EXPECT_NEAR(model->GetVerticalFov(), 2.4, 1e-12);
  EXPECT_NEAR(model->GetDiagonalFov(), 4.0, 1e-12);
  EXPECT_EQ(half->GetCenter(), Vector2d(400, 300));
  EXPECT_NEAR(half->GetImageRadiusAt(1), 250, 1e-9);
}

TEST(CameraModel, ArchivesEqualHandPackedOnes) {
  const std::pair<Model, const char*> cases[] = {
      {Equidistant(),
       "b'PolynomialDistortProjection', [1, 0, 0, 0], [800, 600], [1600, 1200],"
       "[1.6580627893946132, 500, 500, 1 / 500, 1 / 500, 1]"},
      {RadtanModel(tvq::kOmniModel, 1.5),
       "b'RadtanOmniProjection', radtan, [960, 530], [1920, 1080],"
       "[1000, 1010, 1 / 1000, 1 / 1010, 1.5, -0.1736481776669303, 1]"},
      {RadtanModel(tvq::kPinholeModel),
       "b'RadtanPinholeProjection', radtan, [960, 530], [1920, 1080],"
       "[1000, 1010, 1 / 1000, 1 / 1010, 0, 1]"},
  };
  for (const auto& [model, values] : cases) {
    // The format starts with "<", so fields are little-endian and unpadded: the tag's length and
    // bytes, the coefficients, then centre and size, each led by its 2 rows and 1 column as 64-bit
    // integers, then the remaining doubles.
    const std::string packed = RunPython(R"(
import struct, sys
radtan = [-.1, .02, -.003, .001, -.002]
tag, k, centre, size, rest = eval(sys.argv[1])
sys.stdout.buffer.write(struct.pack(f"<i{len(tag)}s{len(k)}d qqdd qqdd {len(rest)}d",
                                    len(tag), tag, *k, 2, 1, *centre, 2, 1, *size, *rest)))",
                                         {values});
    const std::vector<char> bytes(packed.begin(), packed.end());
    EXPECT_EQ(Archived(model), bytes) << values;
    tvq::ByteArchiveReader reader(bytes);
    EXPECT_EQ(Archived(tvq::DeserializeGeometryWrapper(reader)), bytes);
    reader = tvq::ByteArchiveReader(bytes);
    // A model reads only an archive with its own tag. The comparison is of pointers, so it is true
    // for the first case alone, the other equidistant model.
    EXPECT_EQ(Equidistant()->Deserialize(reader), model == cases[0].first);
    reader = tvq::ByteArchiveReader({bytes.begin(), bytes.end() - 1});
    EXPECT_THROW(tvq::DeserializeGeometryWrapper(reader), std::runtime_error);
  }
}

TEST(Panini, MatchesItsClosedFormsAndInverts) {
  for (const double d : {0.0, 0.5, 1.0, 3.0}) {
    for (const double lon : {-1.2, 0.0, 0.4}) {
      double x = 0, y = 0, lon_back = 9, lat_back = 9;
      ASSERT_TRUE(tvq::ProjectPanini(lon, 0.3, x, y, d));
      ASSERT_TRUE(tvq::UnprojectPanini(lon_back, lat_back, x, y, d));
      EXPECT_THAT(Vector2d(lon_back, lat_back), IsNear(Vector2d(lon, 0.3), 1e-12));
      // Both closed forms fit one expression: tan(lon) at distance 0 and 2 tan(lon / 2) at
      // distance 1. It does not hold for other distances.
      if (d == 0 || d == 1) {
        EXPECT_NEAR(x, (d + 1) * std::tan(lon / (d + 1)), 1e-12);
      }
    }
  }
  double a = 7, b = 7;
  EXPECT_FALSE(tvq::ProjectPanini(kPi / 2, 0, a, b, 0));
  EXPECT_FALSE(tvq::ProjectPanini(0, 0, a, b, -0.1));
  // At distance 3 the plane's x is 4 sin(lon) / (3 + cos(lon)), which peaks at 4 / sqrt(8), about
  // 1.41. No direction leads to 5.
  EXPECT_FALSE(tvq::UnprojectPanini(a, b, 5, 0, 3));
  // A NaN is no direction, no point and no distance.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [one, two, d] : {std::tuple(nan, 0.1, 1.0), {0.1, nan, 1.0}, {0.1, 0.1, nan}}) {
    EXPECT_FALSE(tvq::ProjectPanini(one, two, a, b, d));
    EXPECT_FALSE(tvq::UnprojectPanini(a, b, one, two, d));
  }
  // A latitude at or past a pole, where the plane has no point, and a centre of projection at an
  // infinite distance.
  for (const auto& [lon, lat, d] : {std::tuple(0.0, 1.6, 0.0),
                                    {0.0, -1.6, 1.0},
                                    {1.0, 3.0, 1.0},
                                    {0.0, kPi / 2, 1.0},
                                    {0.2, 0.2, kInfinity}}) {
    EXPECT_FALSE(tvq::ProjectPanini(lon, lat, a, b, d)) << lon << " " << lat << " " << d;
  }
  // None of the refused calls above, in either direction, may have written to its outputs.
  EXPECT_EQ(Vector2d(a, b), Vector2d(7, 7));
  EXPECT_TRUE(tvq::ProjectPanini(0, 1.57, a, b, 0));
  EXPECT_NEAR(b, std::tan(1.57), 1e-9);
}

TEST(LensOrientation, LooksThroughTheMiddleOfThePicture) {
  const tvq::LensOffset lens = Lenses(kSingleOffsetV2)[0];
  tvq::internal::fisheye::DistortProjection fisheye;
  Quaterniond rotation;
  ASSERT_TRUE(tvq::OffsetToFisheyeParamsAndRotation(fisheye, rotation, kSingleOffsetV2));

  // The two functions name different forward axes, -X and +X, yet both must hit the middle of a
  // picture whose pixels run from 0 to 3999 and 0 to 2999.
  const Vector3d forwards[] = {
      tvq::ComputeFisheyeCenterOrientation(fisheye, rotation) * -Vector3d::UnitX(),
      tvq::LensOrientationFromOffset(kSingleOffsetV2) * Vector3d::UnitX()};
  for (const Vector3d& forward : forwards) {
    EXPECT_THAT(PixelOf(lens, lens.rotation * forward), IsNear(Vector2d(1999.5, 1499.5), 1e-6));
  }
  // This rotation already works in the lens's frame, so lens.rotation is left out. Its target lies
  // one pixel further along both axes than that of the two above.
  EXPECT_THAT(PixelOf(lens, tvq::FisheyeCenterRotation(fisheye).conjugate() * Vector3d::UnitZ()),
              IsNear(Vector2d(2000.5, 1500.5), 1e-6));

  EXPECT_FALSE(tvq::OffsetToFisheyeParams(fisheye, "1_2_3"));
  EXPECT_EQ(tvq::LensOrientationFromOffset("1_2_3").w(), 1);
}

TEST(LensOrientation, ViewEndsAtTheNearerEdge) {
  tvq::internal::fisheye::DistortProjection fisheye;
  fisheye.width = 1001, fisheye.height = 801, fisheye.cx = 500, fisheye.cy = 400;
  fisheye.SetFocalLengths(1000, 1000);
  // The edges lie 500 and 400 pixels from the centre, or 0.5 and 0.4 radians. Distance 1 maps an
  // angle t to 2 tan(t / 2).
  EXPECT_THAT(tvq::ViewBorderExtent(fisheye, Quaterniond::Identity(), 1),
              IsNear(Vector2d(2 * std::tan(0.25), 2 * std::tan(0.2)), 1e-5));
  const Quaterniond turned(Eigen::AngleAxisd(0.1, Vector3d::UnitY()));
  // Turning by 0.1 leaves 0.4 radians to one side edge and 0.6 to the other. The smaller one sets
  // the extent, and distance 0 maps it to its tangent.
  EXPECT_NEAR(tvq::ViewBorderExtent(fisheye, turned, 0).x(), std::tan(0.4), 1e-5);
}

TEST(LensOrientation, RecognisesABackToBackPair) {
  tvq::LensOffsets lenses(2);
  lenses[1].rotation = TurnMatrix(175, Vector3d::UnitZ());
  EXPECT_TRUE(tvq::IsBackToBackLensPair(lenses));
  lenses[1].rotation = TurnMatrix(90, Vector3d::UnitZ());
  EXPECT_FALSE(tvq::IsBackToBackLensPair(lenses));
  EXPECT_FALSE(tvq::IsBackToBackLensPair(Lenses(kRingOffsetShort)));
}

}  // namespace
}  // namespace lens_test
