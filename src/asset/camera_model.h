#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qelrender {

// One of the constants below. A camera is passed around as a pointer to its constant, null if the
// model is unknown, and cameras are compared by that pointer.
struct CameraModelName {
  constexpr explicit CameraModelName(std::string_view display_name) : text(display_name) {}
  CameraModelName(const CameraModelName&) = delete;

  const std::string_view text;
};

inline constexpr CameraModelName kCameraPallo{"Telvanor Pallo"};
inline constexpr CameraModelName kCameraQuill{"Telvanor Quill"};
inline constexpr CameraModelName kCameraMott{"Telvanor Mott"};
inline constexpr CameraModelName kCameraTarn{"Telvanor Tarn"};
inline constexpr CameraModelName kCameraFenn{"Telvanor Fenn"};
inline constexpr CameraModelName kCameraQuillet{"Telvanor Quillet"};
inline constexpr CameraModelName kCameraDorvel{"Telvanor Dorvel"};
inline constexpr CameraModelName kCameraZibb{"Telvanor Zibb"};
inline constexpr CameraModelName kCameraPomu{"Telvanor Pomu"};
inline constexpr CameraModelName kCameraKestle{"Telvanor Kestle"};
inline constexpr CameraModelName kCameraVossa{"Telvanor Vossa"};
inline constexpr CameraModelName kCameraRaddle{"Telvanor Raddle"};
inline constexpr CameraModelName kCameraTwyla{"Telvanor Twyla"};
inline constexpr CameraModelName kCameraMarrow{"Telvanor Marrow"};
inline constexpr CameraModelName kCameraLumo{"Telvanor Lumo"};
inline constexpr CameraModelName kCameraCorra{"Telvanor Corra"};
inline constexpr CameraModelName kCameraNebb{"Telvanor Nebb"};
inline constexpr CameraModelName kCameraDeskel{"Telvanor Deskel"};
inline constexpr CameraModelName kCameraBrin{"Telvanor Brin"};
inline constexpr CameraModelName kCameraBrinex{"Telvanor Brinex"};
inline constexpr CameraModelName kCameraOrrin{"Telvanor Orrin"};

// The model with exactly this display name. Failing that, any text that contains "mott" in any
// letter case names the Mott.
const CameraModelName* FindCameraName(std::string_view camera_type);

// The number by which render configurations know a display name. Not every model has one, and the
// Tamsel has a number but no constant.
std::optional<int32_t> FindCameraModelNumber(std::string_view display_name);

// The Pomu, the Twyla and the Nebb, whose high-rate footage is flat rather than fisheye.
bool IsWearableCamera(const CameraModelName* camera);

// The firmware versions of the Nebb that write time-lapse stamps out of order.
inline constexpr std::string_view kTimestampRepairFirmwareVersions[] = {
    "v4.3.53_build1", "v4.3.63_build1", "v4.3.71_build1", "v4.3.81_build1"};

}  // namespace qelrender
