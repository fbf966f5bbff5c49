#pragma once

#include "base/status.h"
#include "platform/cuda/runtime.h"

namespace hqc::cud {

// The launch configuration of an image kernel on the current device: blocks one warp wide and as
// high as the kernel allows, and a grid that covers the image. A failed Init() changes nothing.
struct CudKernelHelper {
  // Does nothing while the size stays the same, even for another kernel. A negative side, whose
  // grid would reach past every image, is refused with cudaErrorInvalidValue.
  template <typename... Parameters>
  Status Init(void (*kernel)(Parameters...), int image_width, int image_height) {
    if (image_width == width && image_height == height) return {};
    if (image_width < 0 || image_height < 0) return RefuseSize(image_width, image_height);
    const Status status = Init(kernel);
    if (status.ok()) Cover(image_width, image_height);
    return status;
  }

  // Reads only `warpSize` and `maxThreadsPerBlock`.
  template <typename... Parameters>
  Status Init(void (*kernel)(Parameters...)) {
    return QueryLimits(reinterpret_cast<const void*>(kernel));
  }

  // Sets the size, `block` and `grid` from the limits of a successful Init(). Without limits that
  // make a block of at least one warp, and for a negative side, it logs and changes nothing.
  void Cover(int image_width, int image_height);

  dim3 grid{0, 0, 0};
  dim3 block{0, 0, 0};
  int width = 0;
  int height = 0;
  int warpSize = 0;
  int maxThreadsPerBlock = 0;

 private:
  Status QueryLimits(const void* kernel);
  static Status RefuseSize(int image_width, int image_height);
};

}  // namespace hqc::cud
