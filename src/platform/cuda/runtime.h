// The CUDA runtime interface: the toolkit's in the device build, our own in the host build.
#pragma once

#ifdef TELVANOR_CUDA_DEVICE
#include <cuda_runtime.h>
#else
#include "platform/cuda/host/api.h"
#endif
