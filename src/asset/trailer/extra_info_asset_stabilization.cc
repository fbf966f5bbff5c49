// The stabilisation that suits a kind of footage.
#include "asset/trailer/extra_info_asset.h"
#include "stabilizer/estimator/gyro_filter_base.h"
#include "viewpath/stab_type.h"

namespace qelrender {
namespace {

// The order of the tests decides. A Vossa or Corra with one lens gets the horizon line even if
// kStabOff was requested, while the wearable and Kestle rules come after that test and so respect
// it. Whatever no rule covers keeps the requested type.
int StabTypeOfCamera(const Asset& asset, int requested) {
  const CameraModelName* camera = asset.GetCameraName();
  if ((camera == &kCameraVossa || camera == &kCameraCorra) && asset.GetLensCount() == 1) {
    return tvq::TVQ_ABSOLUTE_HORIZON_LINE_REFINE;
  }
  if (requested == tvq::kStabOff) return tvq::kStabOff;
  if (IsWearableCamera(camera)) return tvq::TVQ_ABSOLUTE_HORIZON_LINE_REFINE;
  if (camera == &kCameraKestle && asset.IsVideo() && IsSingleLensModuleType(asset.GetLensType())) {
    return tvq::kFreeFootage;
  }
  return requested;
}

}  // namespace

// The kind of footage outranks both the camera and the request. A bullet-time video in 180-degree
// mode gets kZDirectional because that test comes first, and photos skip both tests.
int ExtraInfoAsset::ResolveStabType(const Asset& asset, int requested) {
  if (asset.IsVideo() && asset.IsDegree180Mode()) return tvq::kZDirectional;
  if (asset.IsVideo() && asset.IsBulletTime()) return tvq::kBulletTime;
  return StabTypeOfCamera(asset, requested);
}

int ExtraInfoAsset::ResolveStabFilterType(const Asset& asset) {
  const CameraModelName* camera = asset.GetCameraName();
  // A Dorvel qualifies unless it shot bullet time, a wearable camera only with a time-lapse, and a
  // static time-lapse with any camera.
  const bool forward_backward = (camera == &kCameraDorvel && !asset.IsBulletTime()) ||
                                (IsWearableCamera(camera) && asset.IsTimelapse()) ||
                                asset.IsStaticTimelapse();
  return forward_backward ? tvq::Stabilizer::kFilterForwardBackward
                          : tvq::Stabilizer::kFilterLowPassAligned;
}

}  // namespace qelrender
