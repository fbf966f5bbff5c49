// The enumerations that the GPU and vision libraries share, and their names in log lines.
#pragma once

#include <iosfwd>
#include <string>

namespace hqc {

enum class PixelFormat : int {
  kUnknown = -1,
  kRgb24 = 1,
  kBgr24 = 2,
  kBgra32 = 3,
  kRgba32 = 4,
  kYuv444 = 5,
  kYuv420 = 6,
  kYv12 = 7,
  kNv12 = 8,
  kNv21 = 9,
  kGray = 10,
};

// The compute back-end.
enum class DeviceType : int {
  kUnknown = -1,
  kCpu = 1,
  kSimd = 2,
  kMetal = 3,
  kOpenCl = 4,
  kCuda = 5,
  kOpenGl = 6,
  kVulkan = 7,
};

enum class MediaKind : int { kVideo = 1, kImage = 2 };

enum class BlendMode : int { kNormal = 0, kSoft = 1 };

std::string PixelFormatToString(PixelFormat format);
// Case matters; any other text gives kUnknown.
PixelFormat PixelFormatFromString(const std::string& name);

std::string DeviceTypeToString(DeviceType type);
// kSimd cannot be asked for by name: "simd", like any other text, gives kUnknown.
DeviceType DeviceTypeFromString(const std::string& name);

// The name of a value of CUDA's function-cache preference.
std::string CudaCacheConfigName(int preference);

std::ostream& operator<<(std::ostream& out, DeviceType type);
std::ostream& operator<<(std::ostream& out, MediaKind kind);
std::ostream& operator<<(std::ostream& out, BlendMode mode);

}  // namespace hqc
