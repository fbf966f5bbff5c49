/*
 * Checks how camera names, lens types and offset texts lead to one another. The lookups are
 * compared by the address of the shared camera constants, with a null pointer for an unknown
 * camera. The last test starts from the offset text, whose final number carries lens type and
 * version, and follows it to the same lens configuration and camera.
 */
#include <gmock/gmock.h>

#include "asset/calibration/lens_config.h"
#include "asset/calibration/offset_util.h"
#include "fixtures.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using testing::FieldsAre;

TEST(CameraModel, NamesMatchWholeAndInTheirCase) {
  // Quill begins Quillet, so a prefix match would confuse the two. Mott is the exception to the
  // strict match: it is found inside a longer text and in any case.
  const std::pair<const char*, const CameraModelName*> cases[] = {
      {"Telvanor Quill", &kCameraQuill},
      {"Telvanor Quillet", &kCameraQuillet},
      {"Telvanor Orrin", &kCameraOrrin},
      {"telvanor quill", nullptr},
      {"Telvanor", nullptr},
      {"", nullptr},
      {"a MoTTled one", &kCameraMott},
  };
  for (const auto& [text, camera] : cases) EXPECT_EQ(FindCameraName(text), camera) << text;
  EXPECT_EQ(FindCameraModelNumber("Telvanor Tamsel"), 16);
  EXPECT_EQ(FindCameraModelNumber("Telvanor Quill"), std::nullopt);
}

TEST(LensConfig, WritesOnlyWhatTheLensDetermines) {
  // Fills the configuration with marker values first, so that a field the lookup leaves alone
  // still shows its marker: type 4 keeps the second -7, type 34 the first.
  const auto over_marked = [](int type, int version) {
    LensConfig config{-7, true, true, 1, -7, nullptr};
    EXPECT_TRUE(GetLensConfig(config, type, version));
    return config;
  };
  EXPECT_THAT(over_marked(4, 0), FieldsAre(30, true, true, 1, -7, &kCameraPallo));
  EXPECT_THAT(over_marked(34, 0), FieldsAre(-7, true, true, 1, 18, &kCameraKestle));
  EXPECT_THAT(over_marked(33, 4), FieldsAre(18, false, true, 1, 17, &kCameraDeskel));
  // For type 33, going from version 4 to 5 changes the camera and nothing else.
  EXPECT_THAT(over_marked(33, 5), FieldsAre(18, false, true, 1, 17, &kCameraKestle));
  EXPECT_THAT(over_marked(53, 12), FieldsAre(18, true, true, 1, 26, &kCameraVossa));
  EXPECT_THAT(over_marked(86, 0), FieldsAre(4, true, true, 1, 147, &kCameraCorra));
  EXPECT_THAT(over_marked(107, 4), FieldsAre(18, true, true, 1, 145, &kCameraCorra));
  EXPECT_EQ(UtilFunc::ResolveCameraNameByCameraLensType(107), "Telvanor Orrin");
  EXPECT_EQ(UtilFunc::ResolveCameraNameByCameraLensType(12), "");
  EXPECT_EQ(GetLensCameraName(0, 12), &kCameraTwyla);
  EXPECT_EQ(LensTypeToVariantIndex(24), 3);
  EXPECT_EQ(LensTypeToVariantIndex(19), 0);
}

TEST(LensConfig, NamesWhatItDoesNotKnow) {
  // The version is 2 in all of these. Types 32, 41 and 77 are known and fail on that version,
  // while 999 fails as a type.
  const std::pair<int, const char*> cases[] = {{32, "Unknown ZIBB lensVersion. LensVersion:2"},
                                               {41, "Unknown VOSSA lensVersion. lensVersion:2"},
                                               {77, "Unknown CORRA lensVersion. lensVersion:2"},
                                               {999, " no implemention!"}};
  for (const auto& [type, message] : cases) {
    const support::LogCapture log;
    EXPECT_EQ(GetLensCameraName(2, type), nullptr);
    // An unknown lens still gets logo type 1, so this result alone does not tell that the lookup
    // failed.
    EXPECT_EQ(GetLensLogoType(2, type), 1);
    EXPECT_TRUE(log.Contains(message)) << message;
  }
}

TEST(OffsetUtil, ReadsEveryVersionOfTheText) {
  using namespace OffsetUtil;
  const auto facts = [](const std::string& offset) {
    return std::tuple(GetOffsetVersion(offset), GetLensType(offset), GetLensVersion(offset),
                      GetLensCount(offset), HasLensConfig(offset),
                      ResolveCameraNameFromOffset(offset));
  };
  EXPECT_THAT(facts(support::kPairOffsetV1), FieldsAre(1, 41, 12, 2, true, &kCameraVossa));
  EXPECT_THAT(facts(support::kPairOffsetV2), FieldsAre(2, 41, 12, 2, true, &kCameraVossa));
  EXPECT_THAT(facts(support::kSingleOffsetV3), FieldsAre(3, 58, 3, 1, true, &kCameraKestle));
  // The last number is 2 * 256 + 77 = 589. The text is well formed, so type, version and lens
  // count are still reported, although no configuration or camera belongs to them.
  EXPECT_THAT(facts(OffsetOfLens(77, 2)), FieldsAre(1, 77, 2, 2, false, nullptr));
  // A text that cannot be parsed gives -1 for the numbers but 0 for the lens count.
  EXPECT_THAT(facts("2_1_2"), FieldsAre(-1, -1, -1, 0, false, nullptr));
  EXPECT_THAT(facts(""), FieldsAre(-1, -1, -1, 0, false, nullptr));
}

}  // namespace
}  // namespace qelrender
