/*
 * Compares what the dump functions write with literal text, first in string streams and then in
 * files. The block for a render model type comes first, because the sphere and plane dumps contain
 * that same block after their own lines, followed in the sphere's case by the camera controller.
 * Values that a test does not set are mostly read back through the type's getters, so these tests
 * fix the layout of the text more than the defaults. The last tests cover paths that cannot be
 * written, types without a category and null models.
 */
#include "render/model/diagnostic_dumps.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "render/model/camera_controller.h"
#include "render/model/plane_stitching_render_model.h"
#include "render/model/sphere_render_model.h"
#include "support/files.h"

namespace qelrender {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies the whole stream buffer in one go. A file that cannot be opened gives an empty string, so
// a missing dump shows up as a failed comparison in the caller.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DiagnosticDumpsTest, TypeDumpHasEveryLabelInOrder) {
  RenderModelType type(RenderModelType::SPHERE_EQUIRECTANGULAR);
  // Mode, stacks and interval get known numbers here so that their lines can be written as
  // literals below. The fields streamed from getters follow whatever the type holds.
  type.SetContentMode(10);
  type.SetSphereStacks(64);
  type.stitchInterval_ = 3;
  std::ostringstream out;
  EXPECT_TRUE(DumpRenderModelType(out, type));
  std::ostringstream expected;
  // Labels are compared letter for letter, so a label respelled in the dump alone fails here.
  // Flags appear as 1 and 0 because a stream prints bools that way by default.
  expected << "--- ---\nRenderModel.\n--- ---\nCategory:1\nRequireOffset:0\nType:3\nImageLayout:"
           << static_cast<int>(type.GetImageLayout())
           << "\nDynamicVertex:" << type.GetDynamicVertex()
           << "\nDynamicStitchType:" << type.GetDynamicStitchType()
           << "\nHWAccelFlag:" << type.GetHWAccelFlags()
           << "\nDynamicStitch async:0\nStitchInterval:3\nDynamicStitchAcclevel:"
           << type.GetAccuracyLevel()
           << "\nDynamicStitchDroneFlag:0\nImageFusionEnable:" << type.GetImageFusionEnable()
           << "\nColorAdjustEnable:" << type.GetColorAdjustEnable()
           << "\nBlenderAngleOpptimize:" << type.GetBlenderAngleOptimize()
           << "\nDynamicStitch BlenderAngle:" << type.GetBlendAngle()
           << "\nContentMode:10\nOffset In Used:\nOffset V1:\nOffset V2:\nOffset V3:\n"
              "Offset OutputEquiType:"
           << type.GetOutputEquiType() << "\nOffset InputEquiType:" << type.GetInputEquiType()
           << "\nOffset DefaultFacing:" << type.GetDefaultFacing()
           << "\nOffset UseIcoSphere:0\nOffset IcoSphereDivideLevel:1\nOffset SphereSlices:"
           << type.GetSphereSlices()
           << "\nOffset SphereStacks:64\nOffset MaxVerticalAngle:" << type.GetMaxVerticalAngle()
           << "\nOffset PlaneRotateAngle:0\nOffset Calmtrack Map Width:200\n"
              "Offset Calmtrack Map Height:100\nOffset BoxFilteringSize:0\nOffset PoxMode:0\n"
              "Offset FrustomCull:1\nOffset BulletTimeDynamicStitchOptimze:0\n"
              "Offset PreferOffsetV3:1\nRenderModelType End.\n";
  // Equality of the whole text also catches an extra line, a lost one or two that changed places,
  // which a substring match would let through.
  EXPECT_EQ(out.str(), expected.str());

  // A fisheye model adds its six lines after the offsets.
  auto model = std::make_shared<FisheyeModel>();
  // These two values must come out as 12 and 1 in the block. The horizontal flip is left alone and
  // has to print 0.
  model->blenderAngle = 12;
  model->optimizeBottomBlend = true;
  type.SetFisheyeModel(model);
  std::ostringstream with_model;
  DumpRenderModelType(with_model, type);
  // The expected piece starts with the Offset V3 line and ends with the OutputEquiType label, so
  // it fixes the place of the block as well as its content.
  EXPECT_THAT(
      with_model.str(),
      HasSubstr("Offset V3:\nFisheyeModel.\nFisheyeModel Offset:" + model->ToOffsetString() +
                "\nFisheyeModel BlenderAngle:12\nFisheyeModel OptimizeBottomBlend:1\n"
                "FisheyeModel HorizontalFlipLeft:0\nFisheyeModel End.\n"
                "Offset OutputEquiType:"));
}

TEST(DiagnosticDumpsTest, VectorsAndMatrices) {
  // Each number has a space before it, the first one too, and six decimals: 0.5f becomes "
  // 0.500000".
  EXPECT_EQ(Vec4ToString(1, 0, 0, 0.5f), " 1.000000 0.000000 0.000000 0.500000");
  glm::mat4 m(1.0f);
  // In glm m[3] is the fourth column. The text runs column by column, so 2, 3, 4 and 1 come last,
  // and a separating space plus the leading space of the next column gives the double gaps.
  m[3] = glm::vec4(2, 3, 4, 1);
  EXPECT_EQ(Mat4ToString(m),
            " 1.000000 0.000000 0.000000 0.000000  0.000000 1.000000 0.000000 0.000000 "
            " 0.000000 0.000000 1.000000 0.000000  2.000000 3.000000 4.000000 1.000000");
}

TEST(DiagnosticDumpsTest, ModelsAndControllers) {
  auto sphere =
      std::make_shared<SphereRenderModel>(RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR));
  // The model is dumped as constructed, and it already has a controller with limits. That is why
  // the limits block appears although nothing was set.
  std::ostringstream out;
  EXPECT_TRUE(DumpSphereRenderModel(out, sphere));
  EXPECT_THAT(out.str(), StartsWith("--- ---\n--- SphereRenderModel ---\nDefaultFacing:"));
  EXPECT_THAT(out.str(), HasSubstr("RenderModelType End.\n--- ---\n--- CameraController ---\n"
                                   "minPitch:"));
  // The limits block comes before the base controller block, each with its own separator lines.
  // -3.40282e+38 is how a stream with its default six digits prints the lowest finite float.
  EXPECT_THAT(out.str(), HasSubstr("minYaw:-3.40282e+38\n--- ---\n--- ---\n"
                                   "--- BaseCameraController ---\nYaw:0\nPitch:0\nRoll:0\n"
                                   "Distance:0.6\nAspect:1\nFov:1.309\n--- ---\n"));

  // With only a base controller the limits are not there.
  sphere->SetCameraController(std::make_shared<BaseCameraController>());
  // A new stream is needed: the first one still holds the limits, and the negated match below
  // would fail on them.
  std::ostringstream base;
  DumpSphereRenderModel(base, sphere);
  EXPECT_THAT(base.str(), ::testing::Not(HasSubstr("CameraController ---\nminPitch")));
  // The base block now follows the type block directly, so the separators of the limits block have
  // to be gone as well.
  EXPECT_THAT(base.str(), HasSubstr("RenderModelType End.\n--- ---\n--- BaseCameraController"));

  auto plane = std::make_shared<PlaneStitchingRenderModel>(
      RenderModelType(RenderModelType::PLANE_EQUIRECTANGULAR));
  // A translation keeps the first column at 1, 0, 0, 0 and puts 2, 3, 4 into the last one, so the
  // two matches below see both ends of the matrix.
  plane->SetSphereRotation(glm::translate(glm::mat4(1.0f), glm::vec3(2, 3, 4)));
  std::ostringstream flat;
  EXPECT_TRUE(DumpPlaneStitchingRenderModel(flat, plane));
  EXPECT_THAT(flat.str(), HasSubstr("--- PlaneStitchingRenderModel ---\nDefaultFacing:"));
  EXPECT_THAT(flat.str(), HasSubstr("\nSphereRotation: 1.000000 0.000000 0.000000 0.000000  "));
  // Of the two separators after the matrix, the first closes the plane's own part and the second
  // opens the type block.
  EXPECT_THAT(flat.str(), HasSubstr(" 2.000000 3.000000 4.000000 1.000000\n--- ---\n--- ---\n"
                                    "RenderModel.\n"));
}

TEST(DiagnosticDumpsTest, FilesAreTruncatedAndFailuresReported) {
  const support::TempDir dir;
  const std::string path = dir.path() + "/dump.txt";
  {
    // The inner scope closes this stream before the dump opens the same path. Otherwise the old
    // text could still sit in the buffer and reach the file after the dump.
    std::ofstream old(path);
    old << "old text that must go\n";
  }
  const RenderModelType type(RenderModelType::PLANE_EQUIRECTANGULAR);
  ASSERT_TRUE(DumpRenderModelTypeToFile(path, type));
  std::ostringstream expected;
  DumpRenderModelType(expected, type);
  // Any rest of the old text would break this equality, which also shows that the file and stream
  // variants write the same text.
  EXPECT_EQ(Read(path), expected.str());

  // The pointer is to the base class, so DumpRenderModelToFile has to find out for itself that
  // this is a plane model.
  std::shared_ptr<RenderModel> plane = std::make_shared<PlaneStitchingRenderModel>(type);
  ASSERT_TRUE(DumpRenderModelToFile(path, plane));
  // The path still held the type dump from above. Appending would leave that one at the front, and
  // the header would not match.
  EXPECT_THAT(Read(path), StartsWith("--- ---\n--- PlaneStitchingRenderModel ---\n"));

  // The two paths fail at different moments. A missing directory stops the open, while /dev/full
  // on Linux opens normally and refuses the bytes when they are flushed, so success can only be
  // reported after that.
  for (const std::string& bad : {dir.path() + "/missing/dump.txt", std::string("/dev/full")}) {
    EXPECT_FALSE(DumpRenderModelTypeToFile(bad, type)) << bad;
    EXPECT_FALSE(DumpRenderModelToFile(bad, plane)) << bad;
  }
}

// A dump is for diagnosis: a type without a category (the automatic ones, or a number no type has)
// prints category 0, and a missing model or controller is refused with nothing written.
TEST(DiagnosticDumpsTest, TypesWithoutACategoryAndMissingModelsDoNotStop) {
  for (const int32_t number : {0, 10, 99}) {
    const RenderModelType type(static_cast<RenderModelType::Type>(number));
    std::ostringstream out;
    EXPECT_TRUE(DumpRenderModelType(out, type)) << number;
    // The number is printed as it was given, 99 included, so the dump still tells which type it
    // was.
    EXPECT_THAT(out.str(),
                HasSubstr("\nCategory:0\nRequireOffset:0\nType:" + std::to_string(number) + "\n"));
    EXPECT_THAT(out.str(), HasSubstr("RenderModelType End.\n"));
  }
  const support::TempDir dir;
  EXPECT_TRUE(DumpRenderModelTypeToFile(dir / "auto.txt", RenderModelType()));
  EXPECT_THAT(Read(dir / "auto.txt"), HasSubstr("Category:0\n"));

  // One stream serves all four calls. The single comparison at the end therefore shows that none
  // of them wrote even a header before refusing.
  std::ostringstream out;
  EXPECT_FALSE(DumpSphereRenderModel(out, nullptr));
  EXPECT_FALSE(DumpPlaneStitchingRenderModel(out, nullptr));
  EXPECT_FALSE(DumpCameraController(out, nullptr));
  EXPECT_FALSE(DumpBaseCameraController(out, nullptr));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qelrender
