/*
 * Checks how an asset's stored lens offset becomes the one used for rendering, through a shell
 * conversion, a fixed conversion, a window crop, a selfie or bullet time change, or a choice
 * between stored versions. Most expected strings come from calling the conversion functions
 * directly, so a case fails when another conversion was picked, not when its arithmetic changes.
 * Tables pair inputs with a conversion kind, which one helper turns into the expected string.
 */
#include "asset/calibration/render_offset.h"

#include "asset/calibration/offset_util.h"
#include "fixtures.h"
#include "lens/convert/convert_offset.h"
#include "lens/convert/crop.h"
#include "lens/convert/rotate.h"
#include "support/offsets.h"

namespace qelrender::OffsetUtil {
namespace {

namespace convert = tvq::OffsetConvert;

// Negative because 0 is a real kind: the bullet time case below expects conversion 0.
constexpr int kUnchanged = -1;

// The conversions have tests of their own; these check which one is chosen. Each must show.
std::string Converted(const std::string& offset, int kind) {
  if (kind == kUnchanged) return offset;
  std::string converted;
  convert::ConvertOffset(offset, converted, kind);
  EXPECT_NE(converted, offset) << kind;
  return converted;
}

AssetInfo VideoOf(const CameraModelName& camera) {
  AssetInfo info;
  info.isVideo = true;
  info.cameraName = camera.text;
  return info;
}

TEST(RenderOffset, FirstSetFlagAndTheCameraChooseTheShell) {
  // The order inside flags has no effect, since they are set in an array: {2, 1} is the same input
  // as {1, 2}. A set flag can also suppress a conversion: flag 0 alone gives kind 4 for this
  // camera and lens, but with flag 5 added the offset stays as it is.
  const struct {
    const char* camera;
    std::string offset;
    std::vector<int> flags;
    int kind;
  } cases[] = {
      {"Telvanor Tarn", OffsetOfLens(13), {0}, 4},
      {"Telvanor Tarn", OffsetOfLens(13), {0, 5}, kUnchanged},
      {"", OffsetOfLens(19), {2, 1}, 6},
      {"Telvanor Vossa", OffsetOfLens(41), {1}, 31},
      {"Telvanor Vossa", OffsetOfLens(33), {1}, 25},
      {"Telvanor Deskel", OffsetOfLens(33), {6}, 46},
      {"Telvanor Marrow", OffsetOfLens(62), {5}, 38},
      {"Telvanor Marrow", OffsetOfLens(64), {5}, kUnchanged},
      {"Telvanor Corra", support::kPairOffsetV3, {7, 3}, 47},
      {"Telvanor Corra", support::kPairOffsetV3, {}, kUnchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    OffsetShellFlags flags = {};
    for (const int flag : c.flags) flags[flag] = true;
    EXPECT_EQ(ResolveOffsetShell(c.camera, c.offset, flags), Converted(c.offset, c.kind));
    // Text that is no offset must come back as it was, whichever flags are set.
    EXPECT_EQ(ResolveOffsetShell(c.camera, "junk", flags), "junk");
  }
}

TEST(RenderOffset, DorvelVideosTakeFixedConversions) {
  const std::string offset = OffsetOfLens(19);
  // The last two rows need firmware versions compared by number: 1.9.0 still gets conversion 11
  // and 1.13.0 does not, although "v1.13.0" sorts before "v1.9.0" as text.
  const struct {
    double rate;
    std::optional<WindowCrop> crop;
    const char* firmware;
    int kind;
  } cases[] = {
      {100, WindowCrop{3040, 3040, 2880, 2880}, "", 9},
      {100, std::nullopt, "", kUnchanged},
      {30, WindowCrop{1504, 1504, 1504, 1504}, "", 9},
      {30, WindowCrop{3040, 3040, 2880, 2880}, "", 11},
      {30, WindowCrop{1920, 1080, 1920, 1080}, "v1.9.0", 11},
      {30, WindowCrop{1920, 1080, 1920, 1080}, "v1.13.0", kUnchanged},
  };
  for (const auto& c : cases) {
    AssetInfo info = VideoOf(kCameraDorvel);
    info.videoFrameRate = c.rate;
    info.window_crop_info = c.crop;
    info.fw_version = c.firmware;
    EXPECT_EQ(ResolveRenderOffset(info, offset, {}), Converted(offset, c.kind)) << &c - cases;
  }
}

TEST(RenderOffset, WindowOriginCountsOnlyForSelfieVideoAndBulletTime) {
  const std::string offset = OffsetOfLens(71);
  const auto cropped = [&](float x, float y) {
    std::string out;
    convert::CropOffset(offset, out, 3040, 3040, 2880, 2880, 2880, 2880, x, y);
    return out;
  };
  // If the origin made no difference to the crop, the comparisons below would pass whether or not
  // it was used.
  ASSERT_NE(cropped(0, 0), cropped(-10, -20));
  AssetInfo info = VideoOf(kCameraCorra);
  info.window_crop_info = {3040, 3040, 2880, 2880, 10, 20};
  EXPECT_EQ(ResolveRenderOffset(info, offset, {}), cropped(0, 0));
  info.isBulletTime = true;
  EXPECT_EQ(ResolveRenderOffset(info, offset, {}), cropped(-10, -20));
  // The flags carry over from step to step. Bullet time is still set here, so the change of camera
  // alone makes the origin drop out again.
  info.cameraName = "Telvanor Vossa";
  EXPECT_EQ(ResolveRenderOffset(info, offset, {}), cropped(0, 0));
  info.isSelfieVideo = true;
  EXPECT_EQ(ResolveRenderOffset(info, offset, {}), cropped(-10, -20));

  // A window without size means no crop, even with both flags still set.
  info.window_crop_info = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ResolveRenderOffset(info, offset, {}), offset);
}

TEST(RenderOffset, StartsFromTheOriginalAndAppliesSelfieAndBulletTime) {
  AssetInfo selfie = VideoOf(kCameraKestle);
  selfie.is_selfie = true;
  selfie.original_offset = OffsetOfLens(33);
  std::string turned;
  convert::RotateDualLensOffset(OffsetOfLens(33), turned, 0, true);
  EXPECT_EQ(ResolveRenderOffset(selfie, OffsetOfLens(33, 9), {}), turned);
  // original_offset still holds lens 33, but it does not replace a passed offset of another lens:
  // the results from here on derive from the argument.
  convert::RotateSingleLensOffset(support::kSingleOffsetV1, turned, 180, false, false);
  EXPECT_EQ(ResolveRenderOffset(selfie, support::kSingleOffsetV1, {}), turned);
  convert::ConvertSelfieOffset(OffsetOfLens(64), turned);
  EXPECT_EQ(ResolveRenderOffset(selfie, OffsetOfLens(64), {}), turned);
  EXPECT_EQ(ResolveRenderOffset(selfie, OffsetOfLens(41), {}), OffsetOfLens(41));

  AssetInfo bullet = VideoOf(kCameraTarn);
  bullet.isBulletTime = true;
  EXPECT_EQ(ResolveRenderOffset(bullet, OffsetOfLens(13), {}), Converted(OffsetOfLens(13), 0));
}

TEST(RenderOffset, PrefersVersionsInOrderAndMergesOnlyOneLensType) {
  AssetInfo info;
  EXPECT_EQ(ResolvePreferredRenderOffset(info, {3, 2, 1}, {}), "");
  info.offset = support::kPairOffsetV1;
  info.offset_v2 = "junk";
  // Version 3 is empty, version 2 is junk and 7 is no stored version, so the search falls through
  // to version 1.
  EXPECT_EQ(ResolvePreferredRenderOffset(info, {3, 2, 7, 1}, {}), support::kPairOffsetV1);
  info.offset_v3 = support::kPairOffsetV3;
  EXPECT_EQ(ResolvePreferredRenderOffset(info, {3, 2, 1}, {}), support::kPairOffsetV3);

  info.offset = support::kSingleOffsetV1;
  info.offset_v2 = support::kSingleOffsetV2;
  info.offset_v3 = support::kSingleOffsetV3;
  const std::string merged = ResolvePreferredRenderOffset(info, {3}, {});
  EXPECT_EQ(GetOffsetVersion(merged), 3);
  // A single-lens offset is merged with the other versions, so it differs from the stored version
  // 3, whereas the pair above came back as stored.
  EXPECT_NE(merged, support::kSingleOffsetV3);
  EXPECT_EQ(MergeToV3Offset(support::kSingleOffsetV1, "", support::kSingleOffsetV3), "");
}

TEST(RenderOffset, RecognisesTheFactoryCalibration) {
  EXPECT_TRUE(IsBuiltInDefaultOffset(support::kPairOffsetV1));
  EXPECT_FALSE(IsBuiltInDefaultOffset(OffsetOfLens(41, 12)));
  EXPECT_FALSE(IsBuiltInDefaultOffset(""));
}

}  // namespace
}  // namespace qelrender::OffsetUtil
