/*
 * Answers questions about the display adapters and the Intel processor generation from one cached
 * probe. The queries reach EnsureProbed, directly or through one another, and it fills
 * cpu_platform_ and gpus_ before the first answer. After that both members are only read, which is
 * why no query takes a lock. The free functions at the end put the same questions to the
 * process-wide instance.
 */
#include "media/toolbox/hwaccel/device_info_manager.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/performance_tracking.h"
#include "media/ffmpeg/av.h"

namespace tvq {
namespace {

constexpr int kSlowProbeMs = 100;

void LogDevices(QsvCpuPlatform cpu, const std::vector<GpuDeviceInfo>& gpus) {
  LOG_IF(I, cpu != kQsvCpuUnknown) << "Intel CPU: " << QsvCpuPlatformName(cpu);
  LOG(I) << "GPU Devices: " << gpus.size();
  for (size_t i = 0; i < gpus.size(); ++i) {
    LOG(I) << i << " Desc: " << gpus[i].description << " DeviceId: " << gpus[i].deviceId
           << " Dedicated: " << gpus[i].dedicatedVideoMemoryMB << "MB"
           << " Shared: " << gpus[i].sharedSystemMemoryMB << "MB";
  }
}

}  // namespace

DeviceInfoManager& DeviceInfoManager::GetInstance() {
  static DeviceInfoManager instance(HardwareProvider::System());
  return instance;
}

const GpuDeviceInfo* DeviceInfoManager::GetPrimaryGpu() {
  EnsureProbed();
  // Callers keep pointers into gpus_, so the vector must not change after the probe; refilling it
  // would leave them dangling.
  return gpus_.empty() ? nullptr : &gpus_.front();
}

const GpuDeviceInfo* DeviceInfoManager::FindGpuByVendor(uint32_t vendor_id) {
  EnsureProbed();
  const auto gpu = std::ranges::find(gpus_, vendor_id, &GpuDeviceInfo::vendorId);
  return gpu == gpus_.end() ? nullptr : &*gpu;
}

bool DeviceInfoManager::IsPrimaryGpuIntel() {
  const GpuDeviceInfo* gpu = GetPrimaryGpu();
  return gpu != nullptr && gpu->vendorId == kVendorIntel;
}

QsvCpuPlatform DeviceInfoManager::GetCpuPlatform() {
  EnsureProbed();
  return cpu_platform_;
}

bool DeviceInfoManager::CheckQSVSupport(int codec_id) {
  const QsvCpuPlatform cpu = GetCpuPlatform();
  // The comparisons need QsvCpuPlatform to ascend by generation, with kQsvCpuUnknown below both
  // thresholds. Codecs other than these two end in the warning.
  if (codec_id == AV_CODEC_ID_H264 && cpu >= kQsvCpuHSW) return true;
  if (codec_id == AV_CODEC_ID_HEVC && cpu >= kQsvCpuSKL) return true;
  LOG(W) << "Intel CPU: " << QsvCpuPlatformName(cpu) << " not support codec " << codec_id;
  return false;
}

void DeviceInfoManager::EnsureProbed() {
  // Threads that arrive during the first probe wait here until it ends, and then see everything it
  // wrote.
  std::call_once(probed_, &DeviceInfoManager::InitHardwareDeviceInfo, this);
}

void DeviceInfoManager::InitHardwareDeviceInfo() {
  const PerformanceTrackingObj tracking("QueryGpuDevices");
  cpu_platform_ = QueryQsvCpuPlatform(provider_);

  const auto start = std::chrono::steady_clock::now();
  gpus_ = QueryGpuDevices(/*require_output=*/false, provider_);
  // Dividing two durations gives a whole count, rounded down: 100.9 ms becomes 100 and does not
  // warn, 101 ms does.
  const auto cost_ms = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(1);
  LOG_IF(W, cost_ms > kSlowProbeMs) << "QueryGpuDevices slow, cost: " << cost_ms << "ms";

  if (gpus_.empty()) {
    LOG(W) << "Query GPU devices info failed";
  } else {
    LogDevices(cpu_platform_, gpus_);
  }
}

uint32_t GetPrimaryGpuVendorId() {
  const GpuDeviceInfo* gpu = DeviceInfoManager::GetInstance().GetPrimaryGpu();
  return gpu != nullptr ? gpu->vendorId : 0;
}

std::string GetPrimaryGpuName() {
  const GpuDeviceInfo* gpu = DeviceInfoManager::GetInstance().GetPrimaryGpu();
  return gpu != nullptr ? gpu->description : "";
}

bool CheckQSVSupport(int codec_id) {
  return DeviceInfoManager::GetInstance().CheckQSVSupport(codec_id);
}

}  // namespace tvq
