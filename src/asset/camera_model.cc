/*
 * Finds a camera model by its display name, either as a pointer to its constant or as a number.
 * The two tables are independent, so a new model has to be entered in each one through which it is
 * to be found.
 */
#include "asset/camera_model.h"

#include <string>

#include "base/name_table.h"
#include "base/strings.h"

namespace qelrender {
namespace {

constexpr const CameraModelName* kCameraModels[] = {
    &kCameraDorvel, &kCameraTarn,   &kCameraQuill, &kCameraZibb,   &kCameraQuillet, &kCameraFenn,
    &kCameraMott,   &kCameraPallo,  &kCameraPomu,  &kCameraKestle, &kCameraVossa,   &kCameraRaddle,
    &kCameraTwyla,  &kCameraMarrow, &kCameraLumo,  &kCameraCorra,  &kCameraNebb,    &kCameraDeskel,
    &kCameraBrin,   &kCameraBrinex, &kCameraOrrin,
};

constexpr chisel::Named<int32_t> kModelNumbers[] = {
    {1, kCameraQuillet.text}, {2, kCameraTarn.text},    {5, kCameraDorvel.text},
    {7, kCameraZibb.text},    {8, kCameraPomu.text},    {9, kCameraKestle.text},
    {10, kCameraVossa.text},  {11, kCameraTwyla.text},  {12, kCameraMarrow.text},
    {14, kCameraCorra.text},  {15, kCameraBrin.text},   {16, "Telvanor Tamsel"},
    {17, kCameraNebb.text},   {19, kCameraDeskel.text}, {20, kCameraOrrin.text},
};

}  // namespace

const CameraModelName* FindCameraName(std::string_view camera_type) {
  for (const CameraModelName* camera : kCameraModels) {
    if (camera->text == camera_type) return camera;
  }
  // Only this fallback ignores case: "MOTT 2" gives the Mott, while "telvanor tarn" gives null.
  return chisel::ToLower(camera_type).find("mott") != std::string::npos ? &kCameraMott : nullptr;
}

// The table is read from name to number; the Raddle, for one, has no row.
std::optional<int32_t> FindCameraModelNumber(std::string_view display_name) {
  return chisel::ValueOf(kModelNumbers, display_name);
}

bool IsWearableCamera(const CameraModelName* camera) {
  // Compares pointers, so null answers false.
  return camera == &kCameraPomu || camera == &kCameraTwyla || camera == &kCameraNebb;
}

}  // namespace qelrender
