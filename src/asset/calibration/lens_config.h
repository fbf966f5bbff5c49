// What follows from the two numbers by which a calibration offset identifies its camera: the lens
// type of the first lens, and the lens version (the offset's camera-type byte).
#pragma once

#include <cstdint>
#include <string>

#include "asset/camera_model.h"

namespace qelrender {

inline constexpr int32_t kUnknownLensType = -1;
inline constexpr int32_t kUnknownLensVersion = -1;
inline constexpr int32_t kUnknownGyroType = -1;

struct LensConfig {
  double blenderAngle = 0;  // Degrees.
  bool optimizeBottomBlend = false;
  bool horizontalFlipLeft = false;
  int32_t logoType = 1;
  int32_t gyroType = 0;  // See geometry/gyro_type.h.
  const CameraModelName* cameraName = nullptr;
};

// Writes only the members that the lens determines, so start from a fresh `config`. False, with an
// error logged, for an unknown type or version.
[[nodiscard]] bool GetLensConfig(LensConfig& config, int32_t lens_type, int32_t lens_version);

// One member of the configuration, or its initial value. Note the order of the arguments.
int32_t GetLensLogoType(int32_t lens_version, int32_t lens_type);
const CameraModelName* GetLensCameraName(int32_t lens_version, int32_t lens_type);

// 1 to 4 for the housings of the Tarn and the Dorvel, 0 for every other lens type.
int LensTypeToVariantIndex(int32_t lens_type);

// The wide-angle modules of the modular cameras.
bool IsSingleLensModuleType(int32_t lens_type);

namespace UtilFunc {

// The display name, or an empty text with an error logged. For some lens types it deliberately
// differs from the camera of their configuration.
std::string ResolveCameraNameByCameraLensType(int32_t lens_type);

}  // namespace UtilFunc
}  // namespace qelrender
