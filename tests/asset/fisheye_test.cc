/*
 * Checks the fisheye model that is built from an offset text: projection into the side-by-side
 * lens images, field of view, rotations, printing and blend settings. Expected positions are
 * computed again here in double precision and rotations come from scipy, so the model is not
 * compared with itself. Most models come from the pair offset or from OffsetOfLens, where only the
 * last number, version * 256 + type, varies.
 */
#include <gmock/gmock.h>

#include <complex>
#include <numbers>

#include "asset/fisheye/fisheye_model.h"
#include "fixtures.h"
#include "lens/curve/vision_table.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"

namespace qelrender {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

// theta is the angle from the z axis and azimuth turns from x towards y. The length is 3, so a
// projection that expects unit vectors would show itself.
glm::vec3 Direction(double theta, double azimuth) {
  const auto across = std::sin(theta * kDegree) * std::polar(1.0, azimuth * kDegree);
  return glm::dvec3(across.real(), across.imag(), std::cos(theta * kDegree)) * 3.0;
}

// Compares with scipy's rotation about these moving axes.
void ExpectRotation(const glm::mat4& matrix, const std::vector<std::string>& axes_and_degrees) {
  const auto rows = support::ParseNumbers(support::RunPython(R"(
import sys
from scipy.spatial.transform import Rotation
print(*Rotation.from_euler(sys.argv[1], [float(a) for a in sys.argv[2:]], True).as_matrix().flat)
)",
                                                             axes_and_degrees));
  // glm indexes the column first, while scipy's flattened matrix runs row by row: i = 5 is row 1,
  // column 2, thus matrix[2][1].
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(matrix[i % 3][i / 3], rows.at(i), 1e-6);
  EXPECT_EQ(matrix[3], glm::vec4(0, 0, 0, 1));
}

TEST(FisheyeModel, ProjectsAsTheFormulaInDoublePrecision) {
  const auto model = CreateFisheyeModelFromOffset(support::kPairOffsetV1);
  const auto curve = [](double theta) { return tvq::CurveAt(hqc::GetLensCurve(41), theta); };
  for (const double theta : {0.0, 1.0, 37.0, 90.0, 99.9, 120.0, 179.0}) {
    for (const double azimuth : {0.0, 50.0, 170.0, 260.0}) {
      // The curve is scaled so that 100 degrees falls on the circle of radius 1480. Larger angles
      // are held there, so 120 and 179 degrees give the same point.
      const auto point =
          1480 * curve(std::min(theta, 100.0)) / curve(100) * std::polar(1.0, azimuth * kDegree);
      float u, v;
      model->ProjectToLeftImage(Direction(theta, azimuth), &u, &v);
      EXPECT_NEAR(u, (1520 + point.real()) / 6080, 1e-5);
      EXPECT_NEAR(v, (1520 + point.imag()) / 3040, 1e-5);
      // The right lens is centred at 1520 + 3040 = 4560 in the shared width of 6080. A caller that
      // needs only u may pass null for v.
      model->ProjectToRightImage(Direction(theta, azimuth), &u, nullptr);
      EXPECT_NEAR(u, (4560 + point.real()) / 6080, 1e-5);
    }
  }
  // Asked for directly, the radius is not held at the circle and goes on growing past 100 degrees.
  EXPECT_NEAR(model->lenses[0].RadiusAtAngle(110), 1480 * curve(110) / curve(100), 0.01);
}

TEST(FisheyeModel, MarginWidensTheViewButNotTheCircle) {
  // The view of 220 degrees reaches 110 from the axis, and a margin of 5 moves the limit to 115.
  FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 220);
  lens.radius = 40;
  lens.centerX = lens.centerY = 50;
  lens.width = lens.height = 100;
  float u, v;
  EXPECT_TRUE(lens.ProjectToImageWithinFov(Direction(114.9, 0), 5, &u, &v));
  // 114.9 degrees is accepted but placed on the circle: (50 + 40) / 100 = 0.9. Without that limit
  // the linear curve would give a radius of about 41.8.
  EXPECT_FLOAT_EQ(u, 0.9);
  EXPECT_FALSE(lens.ProjectToImageWithinFov(Direction(115.1, 0), 5, &u, &v));
  EXPECT_EQ(std::pair(u, v), std::pair(0.f, 0.f));
  // What has no angle to the axis lies within no field of view.
  for (const glm::vec3 direction : {glm::vec3(NAN, 0, 1), glm::vec3(0, 0, NAN)}) {
    u = v = 1;
    EXPECT_FALSE(lens.ProjectToImageWithinFov(direction, 5, &u, &v));
    EXPECT_EQ(std::pair(u, v), std::pair(0.f, 0.f));
  }
  EXPECT_FALSE(lens.ProjectToImageWithinFov(Direction(10, 0), NAN, &u, &v));
  // With a single lens there is no right image, and the call throws instead of returning false.
  EXPECT_THROW(FisheyeModel({lens}).ProjectToRightImage({}, &u, &v), std::out_of_range);
}

TEST(FisheyeModel, RotationsAreThoseOfScipy) {
  const auto model = CreateFisheyeModelFromOffset("1_2400_2000_1500_20_-35_110_4000_3000_826");
  // The offset has the angles 20, -35 and 110; the turn about Y is 90 - 35 = 55.
  ExpectRotation(model->lenses[0].RotateMatrix(), {"YZX", "55", "20", "110"});
  ExpectRotation(FisheyeAxisSwapMatrix(), {"XY", "90", "90"});
}

TEST(FisheyeModel, PrintsTheOffsetItCameFrom) {
  for (const std::string& offset : {std::string(support::kSingleOffsetV1), OffsetOfLens(41, 5)}) {
    EXPECT_EQ(CreateBasicFisheyeModelFromOffset(offset)->ToOffsetString(), offset);
  }
  // A version-2 text is printed in the version-1 form, with three decimals.
  EXPECT_EQ(CreateBasicFisheyeModelFromOffset(support::kSingleOffsetV2)->ToOffsetString(),
            "1_2390.000_2010.500_1490.250_0.500_-0.250_90.000_4000_3000_826");
  // 0x0529 is 1321 = 5 * 256 + 41, so the low byte gives lens type 41, and printing keeps the
  // whole number.
  const FisheyeModel without_lenses({}, 0, 0x0529);
  EXPECT_EQ(without_lenses.lensType, 41);
  EXPECT_EQ(without_lenses.ToOffsetString(), "0_0_0_1321");
}

TEST(FisheyeModel, BlendSettingsComeFromAKnownLensConfiguration) {
  const auto settings = [](const std::shared_ptr<FisheyeModel>& model) {
    return std::tuple(model->blenderAngle, model->optimizeBottomBlend, model->horizontalFlipLeft);
  };
  EXPECT_EQ(settings(CreateFisheyeModelFromOffset(OffsetOfLens(13))), std::tuple(20, true, true));
  EXPECT_EQ(settings(CreateFisheyeModelFromOffset(OffsetOfLens(27))), std::tuple(5, true, false));
  const std::tuple none(0, false, false);
  EXPECT_EQ(settings(CreateBasicFisheyeModelFromOffset(OffsetOfLens(13))), none);
  // An unknown version of a lens still yields a model, only with the default blend settings.
  EXPECT_EQ(settings(CreateFisheyeModelFromOffset(OffsetOfLens(70, 2))), none);
  EXPECT_FALSE(CreateFisheyeModelFromOffset("2_1480"));
}

TEST(FisheyeModel, RefusesALensTypeThatTheTableLacks) {
  const support::LogCapture log;
  for (const int type : {0, 250}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(CreateBasicFisheyeModelFromOffset(OffsetOfLens(type)));
    EXPECT_FALSE(CreateFisheyeModelFromOffset(OffsetOfLens(type, 5)));
  }
  // 1280 is 5 * 256 + 0, so this single-lens text has type 0 again, hidden behind a version.
  EXPECT_FALSE(CreateBasicFisheyeModelFromOffset("1_2400_2000_1500_20_-35_110_4000_3000_1280"));
  EXPECT_TRUE(CreateBasicFisheyeModelFromOffset(OffsetOfLens(41)));
}

}  // namespace
}  // namespace qelrender
