/*
 * Maps hardware types to names and FFmpeg device types, and names back to types, by linear search
 * in one table.
 */
#include "media/toolbox/hwaccel/hwaccel_type.h"

#include <algorithm>
#include <string_view>

namespace tvq {
namespace {

struct TypeInfo {
  HWVideoAccelType type;
  std::string_view name;
  AVHWDeviceType device_type;
};

// `kHwaccelNone` has no row, so it takes the same fallback as an unknown value. AMF has a row for
// the sake of its name; its device type equals what a miss gives, so that result alone does not
// tell the two apart.
constexpr TypeInfo kTypes[] = {
    {kHwaccelCUDA, "CUDA", AV_HWDEVICE_TYPE_CUDA},
    {kHwaccelD3D11VA, "D3D11VA", AV_HWDEVICE_TYPE_D3D11VA},
    {kHwaccelDXVA2, "DXVA2", AV_HWDEVICE_TYPE_DXVA2},
    {kHwaccelQSV, "QSV", AV_HWDEVICE_TYPE_QSV},
    {kHwaccelAMF, "AMF", AV_HWDEVICE_TYPE_NONE},
};

}  // namespace

std::string HwaccelTypeName(HWVideoAccelType type) {
  const auto* info = std::ranges::find(kTypes, type, &TypeInfo::type);
  return info != std::end(kTypes) ? std::string(info->name) : "UNKNOWN-" + std::to_string(type);
}

HWVideoAccelType HwaccelTypeFromName(const std::string& name) {
  const auto* info = std::ranges::find(kTypes, name, &TypeInfo::name);
  return info != std::end(kTypes) ? info->type : kHwaccelNone;
}

AVHWDeviceType HwaccelTypeToAVHWDeviceType(HWVideoAccelType type) {
  const auto* info = std::ranges::find(kTypes, type, &TypeInfo::type);
  return info != std::end(kTypes) ? info->device_type : AV_HWDEVICE_TYPE_NONE;
}

}  // namespace tvq
