#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/toolbox/hwaccel/cpu_probe.h"
#include "media/toolbox/hwaccel/gpu_probe.h"

namespace tvq {

// The display adapters and the processor generation of a machine. Thread-safe. The first question
// runs the probes, on its caller's thread; they are never repeated, even if they found nothing.
class DeviceInfoManager {
 public:
  // Of the machine we run on.
  static DeviceInfoManager& GetInstance();

  explicit DeviceInfoManager(HardwareProvider provider) : provider_(std::move(provider)) {}

  // Null when there is none. Entries live as long as the manager.
  const GpuDeviceInfo* GetPrimaryGpu();
  const GpuDeviceInfo* FindGpuByVendor(uint32_t vendor_id);

  bool HasNvidiaGpu() { return FindGpuByVendor(kVendorNvidia) != nullptr; }
  bool HasAmdGpu() { return FindGpuByVendor(kVendorAmd) != nullptr; }
  bool IsPrimaryGpuIntel();

  QsvCpuPlatform GetCpuPlatform();
  // Whether the processor's Quick Sync engine handles the codec; warns when not.
  bool CheckQSVSupport(int codec_id);

  const HardwareProvider& provider() const { return provider_; }

 private:
  void EnsureProbed();
  void InitHardwareDeviceInfo();

  const HardwareProvider provider_;
  std::once_flag probed_;
  QsvCpuPlatform cpu_platform_ = kQsvCpuUnknown;
  std::vector<GpuDeviceInfo> gpus_;
};

// About the machine we run on. Without an adapter the id is 0 and the name empty.
uint32_t GetPrimaryGpuVendorId();
std::string GetPrimaryGpuName();
bool CheckQSVSupport(int codec_id);

}  // namespace tvq
