// The machine's display adapters. Only the first four count. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/toolbox/hwaccel/hardware_provider.h"

namespace tvq {

// PCI vendor ids.
inline constexpr uint32_t kVendorAmd = 0x1002;
inline constexpr uint32_t kVendorNvidia = 0x10DE;
inline constexpr uint32_t kVendorIntel = 0x8086;

struct GpuDeviceInfo {
  std::string description;  // At most 127 bytes of UTF-8.
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  double dedicatedVideoMemoryMB = 0;
  double sharedSystemMemoryMB = 0;
};

// The primary adapter comes first. The list ends before an adapter that cannot be described and,
// with `require_output`, before one without a display.
std::vector<GpuDeviceInfo> QueryGpuDevices(
    bool require_output, const HardwareProvider& provider = HardwareProvider::System());

// `index` only names the adapter in the log. False without `out`.
bool QueryDxgiAdapter(const platform::d3d::Adapter& adapter, int index, GpuDeviceInfo* out);

// A device on the first adapter of one of the three vendors above; null on failure.
std::shared_ptr<platform::d3d::Device> CreateD3D11DeviceWithAdapter(
    uint32_t vendor_id, const HardwareProvider& provider = HardwareProvider::System());

const char* GpuVendorName(uint32_t vendor_id);
const char* D3DFeatureLevelName(int feature_level);

}  // namespace tvq
