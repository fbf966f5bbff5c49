#pragma once

#include "platform/cuda/runtime.h"

#ifndef TELVANOR_CUDA_DEVICE
#include "platform/cuda/host/emulation.h"
#endif

namespace support {

// Gives the host build an emulated device. The device build uses the machine's GPU.
inline void UseCudaDevice() {
#ifndef TELVANOR_CUDA_DEVICE
  hostcuda::SetDevices({hostcuda::Device{}});
#endif
}

}  // namespace support
