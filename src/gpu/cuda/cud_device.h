#pragma once

#include "base/status.h"

struct cudaDeviceProp;

namespace hqc::cud {

// Chooses and describes CUDA devices. Thread-safe; a choice holds for the calling thread only.
class CudDevice {
 public:
  // Makes `device` current, or for a negative number the one with the highest compute capability.
  // The first call of a process also logs the devices' properties.
  static Status ChooseDevice(int device);

  // Both are -1 when the runtime gives no answer, as on a machine without CUDA.
  static int CurrentDevice();
  static int DeviceCount();

  // Of the current device; 0 on failure.
  static float ComputeCapability();

  // Frees everything that the process holds on the current device.
  static void ResetDevice();

  static void ShowDeviceInfo();
};

// 7.5 for major 7 and minor 5.
float CapabilityOf(const cudaDeviceProp& properties);

}  // namespace hqc::cud
