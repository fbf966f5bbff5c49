/*
 * Adapts a stored calibration text to the picture through a chain of string conversions.
 * ResolvePreferredRenderOffset picks a stored version and passes it to ResolveRenderOffset, which
 * restores an edited offset, refits it for a shell, turns it for a selfie, converts it for bullet
 * time and crops it, in that order. Each step works on the text that the previous one returned,
 * while lens type and camera are settled once from the incoming offset.
 */
#include "asset/calibration/render_offset.h"

#include <algorithm>
#include <optional>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "lens/convert/convert_offset.h"
#include "lens/convert/crop.h"
#include "lens/convert/rotate.h"
#include "lens/offset/lens_offset_merge.h"

namespace qelrender::OffsetUtil {
namespace {

namespace convert = tvq::OffsetConvert;

constexpr int32_t kKestlePanoramaLens = 33;
constexpr int32_t kMergeableLens = 58;
constexpr int32_t kMarrowPanoramaLens = 62;

// Kinds of ConvertOffset.
constexpr int kTarnBulletTimeKind = 0;
constexpr int kDorvelHighRateKind = 9;
constexpr int kDorvelCroppedKind = 11;

struct ShellRefit {
  int flag;
  const CameraModelName* camera;
  int kind;
};

// Only the first set flag is looked up: a Tarn with lens type 13 and flags 5 and 0 gets no refit,
// as flag 5 has no row for it and flag 0 is not tried.
constexpr int kShellFlagOrder[] = {5, 6, 0, 1, 2, 3, 4, 7};

// The first match counts.
// clang-format off
constexpr ShellRefit kShellRefits[] = {
    {5, &kCameraKestle, 24}, {5, &kCameraVossa, 30}, {5, &kCameraMarrow, 38}, {5, &kCameraOrrin, 49},
    {6, &kCameraDeskel, 46}, {6, &kCameraKestle, 37}, {6, &kCameraVossa, 29},
    {6, &kCameraCorra, 42}, {6, &kCameraOrrin, 50},
    {0, &kCameraTarn, 4}, {0, &kCameraDorvel, 5},
    {1, &kCameraDorvel, 6}, {1, &kCameraKestle, 25}, {1, &kCameraVossa, 31},
    {1, &kCameraCorra, 44}, {1, &kCameraOrrin, 47},
    {2, &kCameraDorvel, 7}, {2, &kCameraKestle, 23}, {2, &kCameraVossa, 32},
    {2, &kCameraCorra, 45}, {2, &kCameraOrrin, 48},
    {3, &kCameraCorra, 47}, {3, &kCameraOrrin, 47},
    {4, &kCameraCorra, 48}, {4, &kCameraOrrin, 48},
    {7, &kCameraOrrin, 51},
};
// clang-format on

std::string Converted(std::string offset, int kind) {
  convert::ConvertOffset(offset, offset, kind);
  return offset;
}

std::string NameOrThatOfLens(const std::string& camera_name, int32_t lens_type) {
  return camera_name.empty() ? UtilFunc::ResolveCameraNameByCameraLensType(lens_type) : camera_name;
}

// The panorama lens of the Kestle takes its shells on any body.
bool Fits(const ShellRefit& refit, const std::string& camera, int32_t lens_type) {
  // Row order matters here: a Deskel with lens type 33 and flag 6 meets its own row first and gets
  // kind 46, but with flag 5 it gets the Kestle's 24.
  if (refit.camera == &kCameraKestle && lens_type == kKestlePanoramaLens) return true;
  // A Marrow needs both the name and lens type 62; its type 64 gets no refit.
  if (refit.camera == &kCameraMarrow && lens_type != kMarrowPanoramaLens) return false;
  return camera == refit.camera->text;
}

std::optional<int> ShellKind(const OffsetShellFlags& flags, const std::string& camera,
                             int32_t lens_type) {
  const auto* flag = std::ranges::find_if(kShellFlagOrder, [&](int index) { return flags[index]; });
  if (flag == std::end(kShellFlagOrder)) return std::nullopt;
  for (const ShellRefit& refit : kShellRefits) {
    if (refit.flag == *flag && Fits(refit, camera, lens_type)) return refit.kind;
  }
  return std::nullopt;
}

// Lens versions 5 and 9 mark an offset that has been edited already.
std::string Unedited(const AssetInfo& info, const std::string& offset) {
  const int32_t lens_version = GetLensVersion(offset);
  // Without an original the edited text has to do: silently if the field is absent, with an error
  // if it is present but empty.
  if ((lens_version != 5 && lens_version != 9) || !info.original_offset) return offset;
  if (!info.original_offset->empty()) return *info.original_offset;
  LOG(E) << "require original_offset in asset info, but it's missing";
  return offset;
}

std::string TurnedForSelfie(const std::string& offset, int32_t lens_type) {
  // Starts as a copy, so a lens type with no branch below returns the offset unturned.
  std::string turned = offset;
  if (lens_type == kKestlePanoramaLens || lens_type == 38) {
    convert::RotateDualLensOffset(offset, turned, 0, /*exchange=*/true);
  } else if (IsSingleLensModuleType(lens_type)) {
    convert::RotateSingleLensOffset(offset, turned, 180, /*set_camera_type=*/false,
                                    /*update_angles=*/false);
  } else if (lens_type == kMarrowPanoramaLens || lens_type == 64) {
    convert::ConvertSelfieOffset(offset, turned);
  } else {
    LOG(E) << "lensType:" << lens_type << " offset not support selfie convert";
  }
  return turned;
}

bool IsBulletTimeVideo(const AssetInfo& info) {
  return info.isVideo.value_or(false) && info.isBulletTime.value_or(false);
}

// The first hit decides: a video at 100 frames per second gets kind 9 even if its window goes from
// 3040 to 2880, which alone would give 11. A missing firmware text counts as empty and sorts below
// the limit, so it asks for no conversion.
std::optional<int> DorvelVideoKind(const AssetInfo& info, const WindowCrop& crop) {
  if (info.videoFrameRate == 100.0) return kDorvelHighRateKind;
  if (crop.srcWidth == 1504 && crop.dstWidth == 1504) return kDorvelHighRateKind;
  if (crop.srcWidth == 3040 && crop.dstWidth == 2880) return kDorvelCroppedKind;
  // As text, not as version numbers.
  if (info.fw_version.value_or("") >= "v1.13.1") return kDorvelCroppedKind;
  return std::nullopt;
}

std::string Cropped(const AssetInfo& info, const std::string& camera, const std::string& offset) {
  // Requires window_crop_info to be set, which ResolveRenderOffset checks before the call.
  const WindowCrop& crop = *info.window_crop_info;
  // Videos of the Dorvel use fixed conversion kinds in place of CropOffset; its stills go on to
  // the crop below.
  if (camera == kCameraDorvel.text && info.isVideo.value_or(false)) {
    const auto kind = DorvelVideoKind(info, crop);
    return kind ? Converted(offset, *kind) : offset;
  }
  if (camera == kCameraQuillet.text) {
    LOG(I) << "Quillet offset convert do nothing";
    return offset;
  }
  const bool is_off_centre =
      info.isSelfieVideo.value_or(false) ||
      (IsBulletTimeVideo(info) && (camera == kCameraCorra.text || camera == kCameraOrrin.text));
  // The window's offset is passed with its sign reversed, so offsetX 80 becomes -80. Other
  // recordings pass 0, whatever offset they carry.
  const float shift_x = is_off_centre ? -static_cast<float>(crop.offsetX) : 0;
  const float shift_y = is_off_centre ? -static_cast<float>(crop.offsetY) : 0;
  std::string cropped = offset;
  convert::CropOffset(offset, cropped, crop.srcWidth, crop.srcHeight, crop.dstWidth, crop.dstHeight,
                      crop.dstWidth, crop.dstHeight, shift_x, shift_y);
  return cropped;
}

std::string StoredOffset(const AssetInfo& info, int32_t version) {
  const std::string v1 = info.offset.value_or("");
  const std::string v2 = info.offset_v2.value_or("");
  const std::string v3 = info.offset_v3.value_or("");
  if (version == 1) return v1;
  if (version == 2) return v2;
  if (version != 3) return {};
  // A merge is preferred to the stored v3, so asking for version 3 also draws on v1 and v2. If the
  // merge yields nothing, v3 is used as it is, which may itself be empty.
  const std::string merged = MergeToV3Offset(v1, v2, v3);
  return merged.empty() ? v3 : merged;
}

}  // namespace

std::string MergeToV3Offset(const std::string& v1, const std::string& v2, const std::string& v3) {
  if (v1.empty()) {
    LOG(E) << "merge offset v1v2v3 fail, offset v1 emtpy";
    return {};
  }
  if (!IsValidOffset(v1)) {
    LOG(W) << "merge offset v1v2v3 fail, offset v1 invaild";
    return {};
  }
  std::string merged;
  // An empty or invalid v3 has lens type -1 and ends here too, before the merge is tried.
  if (GetLensType(v3) != kMergeableLens ||
      tvq::MergeOffsetV1V2V3(v1, v2, v3, merged) == tvq::kMergeFailed) {
    return {};
  }
  LOG(I) << "merge v1v2v3 offset success, mixed offset:" << merged;
  // A merge can succeed and still yield another version, which a caller asking for version 3 must
  // not get.
  if (GetOffsetVersion(merged) == 3) return merged;
  LOG(W) << "merged offset not v3 version, return empty";
  return {};
}

std::string ResolveOffsetShell(const std::string& camera_name, const std::string& offset,
                               const OffsetShellFlags& flags) {
  if (!IsValidOffset(offset)) return offset;
  const int32_t lens_type = GetLensType(offset);
  const std::string camera = NameOrThatOfLens(camera_name, lens_type);
  if (lens_type == kUnknownLensType) {
    LOG(W) << "can't get lens type, convert offset shell failed";
    return offset;
  }
  if (const auto kind = ShellKind(flags, camera, lens_type)) return Converted(offset, *kind);
  LOG(W) << "no needs convert offset or offset type not support convert yet: " << offset;
  return offset;
}

std::string ResolveRenderOffset(const AssetInfo& info, const std::string& offset,
                                const OffsetShellFlags& flags) {
  // Empty makes ResolvePreferredRenderOffset try the next version. The early returns of a valid
  // offset below count as an answer and end its search.
  if (!IsValidOffset(offset)) return {};
  const int32_t lens_type = GetLensType(offset);
  if (lens_type == kUnknownLensType) {
    LOG(E) << "resolve lens type fail, return origin offset" << offset;
    return offset;
  }
  const std::string camera = NameOrThatOfLens(info.cameraName.value_or(""), lens_type);
  if (camera.empty()) {
    LOG(E) << "CameraName is empty. CameraLensType is Unknown. Origin Offset:" << offset;
    return offset;
  }

  // Comes first because the later steps convert whatever text they are given and would otherwise
  // build on the edit.
  std::string work = Unedited(info, offset);
  // With no flag set the call would only log a warning and return the same text.
  if (flags != OffsetShellFlags{}) work = ResolveOffsetShell(camera, work, flags);
  if (info.is_selfie.value_or(false)) work = TurnedForSelfie(work, lens_type);
  if (IsBulletTimeVideo(info) && camera == kCameraTarn.text) {
    work = Converted(work, kTarnBulletTimeKind);
  }
  if (!info.window_crop_info) return work;
  std::string cropped = Cropped(info, camera, work);
  // A crop that yields an invalid text is dropped, while the results of the earlier steps are
  // kept.
  if (IsValidOffset(cropped)) return cropped;
  LOG(E) << "offset convert fail, crop info is invalid";
  return work;
}

std::string ResolvePreferredRenderOffset(const AssetInfo& info,
                                         const std::vector<int32_t>& versions,
                                         const OffsetShellFlags& flags) {
  for (const int32_t version : versions) {
    // The order of `versions` is the order of preference. For {3, 1} with only a valid v1 stored,
    // version 3 gives an empty text and version 1 is used.
    std::string offset = ResolveRenderOffset(info, StoredOffset(info, version), flags);
    if (!offset.empty()) return offset;
  }
  return {};
}

}  // namespace qelrender::OffsetUtil
