#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/playlist/time/sample_time.h"

namespace qelrender {

// A batch of settings for a running stabiliser; only the fields that hold a value are applied.
struct DynamicConfigParam {
  // The render field of view, applied only when all four are given.
  std::optional<double> sphereR;
  std::optional<double> distance;
  std::optional<double> vFov;     // Radians.
  std::optional<double> hwRatio;  // Height over width.
  std::optional<double> autoFovRange;
  std::optional<std::string> lensOffset;
  std::optional<int32_t> stabType;
  std::optional<int32_t> footageFilterType;
  std::optional<int32_t> onlineFilterType;
  std::optional<bool> openGLMode;
  std::optional<bool> nightMode;
  std::optional<bool> useGravityCalib;
  std::optional<std::vector<tvq::ClipTime>> feedTimeList;
};

}  // namespace qelrender
