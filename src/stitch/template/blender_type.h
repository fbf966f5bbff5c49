// The numbering of the blenders shared by the stitching libraries: pixel format and back-end.
// The OpenCL types and 6, 14 and 19 name blenders that this build does not have.
#pragma once

namespace tvq::stitcher {

enum BlenderType : int {
  BGR_CPU = 0,
  BGR_CUDA = 1,
  BGR_OPENCL = 2,
  BGR_OPENCL2 = 3,
  NV12_CPU = 4,
  NV12_CUDA = 5,
  NV12_CUDA_ARRAY = 6,
  NV12_OPENCL = 7,
  NV12_OPENCL2 = 8,
  YUV420P_CPU = 9,
  YUV420P_CUDA = 10,
  YUV420P_OPENCL = 11,
  YUV420P_OPENCL2 = 12,
  RAW_CPU = 13,
  RAW_CUDA = 14,
  RAW_OPENCL = 15,
  RAW_OPENCL2 = 16,
  OPENCL2_SVM = 17,
  VULKAN = 18,
  CUDA_HPC = 20,
};

}  // namespace tvq::stitcher
