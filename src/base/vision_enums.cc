#include "base/vision_enums.h"

#include <ostream>

#include "base/name_table.h"

namespace hqc {
namespace {

using chisel::Named;

constexpr Named<PixelFormat> kPixelFormats[] = {
    {PixelFormat::kRgb24, "RGB24"},   {PixelFormat::kBgr24, "BGR24"},
    {PixelFormat::kBgra32, "BGRA32"}, {PixelFormat::kRgba32, "RGBA32"},
    {PixelFormat::kYuv444, "YUV444"}, {PixelFormat::kYuv420, "YUV420"},
    {PixelFormat::kYv12, "YV12"},     {PixelFormat::kNv12, "NV12"},
    {PixelFormat::kNv21, "NV21"},     {PixelFormat::kGray, "GRAY"},
};

constexpr Named<DeviceType> kDeviceTypes[] = {
    {DeviceType::kCpu, "cpu"},       {DeviceType::kSimd, "simd"}, {DeviceType::kMetal, "metal"},
    {DeviceType::kOpenCl, "opencl"}, {DeviceType::kCuda, "cuda"}, {DeviceType::kOpenGl, "opengl"},
    {DeviceType::kVulkan, "vulkan"},
};

constexpr Named<MediaKind> kMediaKinds[] = {{MediaKind::kVideo, "video"},
                                            {MediaKind::kImage, "image"}};

constexpr Named<BlendMode> kBlendModes[] = {{BlendMode::kNormal, "normal"},
                                            {BlendMode::kSoft, "soft"}};

constexpr Named<int> kCudaCacheConfigs[] = {
    {0, "cache prefer none"},
    {1, "cache prefer shared"},
    {2, "cache prefer L1"},
    {3, "cache prefer equal"},
};

}  // namespace

std::string PixelFormatToString(PixelFormat format) {
  return std::string(NameOf(kPixelFormats, format, "UNKNOWN"));
}

PixelFormat PixelFormatFromString(const std::string& name) {
  return ValueOf(kPixelFormats, name).value_or(PixelFormat::kUnknown);
}

std::string DeviceTypeToString(DeviceType type) {
  return std::string(NameOf(kDeviceTypes, type, "unknown"));
}

DeviceType DeviceTypeFromString(const std::string& name) {
  const DeviceType type = ValueOf(kDeviceTypes, name).value_or(DeviceType::kUnknown);
  return type == DeviceType::kSimd ? DeviceType::kUnknown : type;
}

std::string CudaCacheConfigName(int preference) {
  return std::string(NameOf(kCudaCacheConfigs, preference, "invalid value"));
}

std::ostream& operator<<(std::ostream& out, DeviceType type) {
  return out << DeviceTypeToString(type);
}

std::ostream& operator<<(std::ostream& out, MediaKind kind) {
  return out << NameOf(kMediaKinds, kind, "unknown");
}

std::ostream& operator<<(std::ostream& out, BlendMode mode) {
  return out << NameOf(kBlendModes, mode, "unknown");
}

}  // namespace hqc
