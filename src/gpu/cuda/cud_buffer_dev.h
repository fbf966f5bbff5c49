// The views through which kernels reach buffers. They own nothing and are passed by value.
#pragma once

#include <cstddef>

#include "platform/cuda/runtime.h"

namespace hqc::cud {

template <typename T>
struct CudBuffer1DDev {
  int size;  // In elements.
  T* data;
};

template <typename T>
struct CudBuffer2DDev {
  __host__ __device__ T* row(int y) const {
    const auto* bytes = reinterpret_cast<const char*>(data) + std::ptrdiff_t{y} * pitch;
    return reinterpret_cast<T*>(const_cast<char*>(bytes));
  }

  int width;
  int height;
  int pitch;  // In bytes, and no multiple of the element size in general: use row().
  T* data;
};

}  // namespace hqc::cud
