#pragma once

#include <vector>

namespace tvq {

// Selects a CUDA device and remembers it for the whole process. CUDA's own choice is per thread,
// so every worker repeats it with useSelectedDevice(). Thread-safe; all objects share the choice.
class CudaDevice {
 public:
  // Logs each usable device.
  std::vector<int> getValidDevices();

  // After a failure of either, no device is remembered.
  bool setDevice(int index);
  bool useSelectedDevice();

  // Describes the remembered device on standard output and returns its compute capability.
  // Without one it prints nothing and returns 0.
  float printDeviceInfo();
};

}  // namespace tvq
