/*
 * Lists the display adapters that a HardwareProvider reports and opens Direct3D 11 devices on
 * them. ListAdapters feeds both QueryGpuDevices and CreateD3D11DeviceWithAdapter, so the limit on
 * the number of adapters and the handling of a failed listing are the same for both. The two
 * differ on an adapter without a description: the first ends its list there, the second moves on
 * to the next adapter.
 */
#include "media/toolbox/hwaccel/gpu_probe.h"

#include "base/log.h"
#include "base/name_table.h"

namespace tvq {
namespace {

namespace d3d = platform::d3d;

constexpr size_t kMaxAdapters = 4;
constexpr size_t kMaxDescriptionBytes = 127;
// A double, so that the divisions below keep fractions of a megabyte.
constexpr double kBytesPerMB = 1024 * 1024;

// Besides giving names, this table decides which vendors CreateD3D11DeviceWithAdapter accepts.
constexpr chisel::Named<uint32_t> kVendors[] = {
    {kVendorAmd, "AMD"}, {kVendorNvidia, "NVIDIA"}, {kVendorIntel, "INTEL"}};

constexpr chisel::Named<int> kFeatureLevelNames[] = {{d3d::kFeatureLevel11_0, "11.0"},
                                                     {d3d::kFeatureLevel11_1, "11.1"},
                                                     {d3d::kFeatureLevel12_0, "12.0"},
                                                     {d3d::kFeatureLevel12_1, "12.1"}};

// Direct3D reads such a list in order of preference, hence the highest level first.
constexpr d3d::FeatureLevel kWantedFeatureLevels[] = {
    d3d::kFeatureLevel11_1, d3d::kFeatureLevel11_0, d3d::kFeatureLevel10_1, d3d::kFeatureLevel10_0};

d3d::AdapterList ListAdapters(const HardwareProvider& provider) {
  d3d::AdapterList adapters;
  if (!provider.list_adapters) return {};
  if (const d3d::Result result = provider.list_adapters(adapters); result != d3d::kOk) {
    LOG(V) << "CreateDXGIFactory failed " << result;
    // Returns a fresh list, so adapters that were added before the failure are dropped.
    return {};
  }
  if (adapters.size() > kMaxAdapters) adapters.resize(kMaxAdapters);
  return adapters;
}

// Cuts between characters.
std::string Shorten(const std::string& utf8, size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character fills bytes
  // 126 to 128 and the limit is 127, byte 127 is a continuation, the cut moves back to 126, and
  // 126 bytes remain. Reading utf8[max_bytes] is in range because the string is longer than the
  // limit.
  const auto continues_a_character = [](char byte) { return (byte & 0xC0) == 0x80; };
  while (max_bytes > 0 && continues_a_character(utf8[max_bytes])) --max_bytes;
  return utf8.substr(0, max_bytes);
}

}  // namespace

std::vector<GpuDeviceInfo> QueryGpuDevices(bool require_output, const HardwareProvider& provider) {
  std::vector<GpuDeviceInfo> devices;
  for (const auto& adapter : ListAdapters(provider)) {
    // Ending the list instead of skipping keeps positions equal to the provider's order, so entry
    // 0 can only be its first adapter. If that one fails the test, the result is empty.
    if (require_output && !adapter->HasOutput()) break;
    GpuDeviceInfo device;
    if (!QueryDxgiAdapter(*adapter, static_cast<int>(devices.size()), &device)) break;
    devices.push_back(std::move(device));
  }
  return devices;
}

bool QueryDxgiAdapter(const d3d::Adapter& adapter, int index, GpuDeviceInfo* out) {
  if (out == nullptr) return false;
  d3d::AdapterDesc desc;
  if (const d3d::Result result = adapter.GetDesc(desc); result != d3d::kOk) {
    LOG(V) << "IDXGIAdapter::GetDesc " << index << " failed " << result;
    // Up to here out is untouched, so the caller's struct keeps its old contents on failure.
    return false;
  }
  *out = {.description = Shorten(desc.description, kMaxDescriptionBytes),
          .vendorId = desc.vendor_id,
          .deviceId = desc.device_id,
          .dedicatedVideoMemoryMB = desc.dedicated_video_memory / kBytesPerMB,
          .sharedSystemMemoryMB = desc.shared_system_memory / kBytesPerMB};
  return true;
}

std::shared_ptr<d3d::Device> CreateD3D11DeviceWithAdapter(uint32_t vendor_id,
                                                          const HardwareProvider& provider) {
  // Refuses an unlisted vendor before the provider is asked for adapters.
  if (chisel::NameOf(kVendors, vendor_id, "").empty()) {
    LOG(V) << "invalid argument";
    return nullptr;
  }
  for (const auto& adapter : ListAdapters(provider)) {
    d3d::AdapterDesc desc;
    if (adapter->GetDesc(desc) != d3d::kOk || desc.vendor_id != vendor_id) continue;
    auto device = adapter->CreateDevice(kWantedFeatureLevels);
    LOG_IF(V, !device) << "create d3d11 device failed";
    // The first adapter of the vendor decides: when its device cannot be created, the result is
    // null and a second adapter of that vendor is not tried.
    return device;
  }
  return nullptr;
}

const char* GpuVendorName(uint32_t vendor_id) {
  // The table's names and the fallback are string literals, so the pointer stays valid after the
  // call and the text is null-terminated.
  return chisel::NameOf(kVendors, vendor_id, "unknown").data();
}

const char* D3DFeatureLevelName(int feature_level) {
  return chisel::NameOf(kFeatureLevelNames, feature_level, "older than 11.0").data();
}

}  // namespace tvq
