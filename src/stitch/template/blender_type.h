// The numbering of the blenders shared by the stitching libraries: pixel format and back-end.
// The OpenCL types and 6, 14 and 19 name blenders that this build does not have.
#pragma once

#include "base/name_table.h"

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

// The types whose blenders run on a CUDA device.
constexpr bool RunsOnCuda(int type) {
  return type == BGR_CUDA || type == NV12_CUDA || type == YUV420P_CUDA || type == CUDA_HPC;
}

// The names above, as messages give them.
inline constexpr chisel::Named<int> kBlenderTypeNames[] = {
    {BGR_CPU, "BGR_CPU"},
    {BGR_CUDA, "BGR_CUDA"},
    {BGR_OPENCL, "BGR_OPENCL"},
    {BGR_OPENCL2, "BGR_OPENCL2"},
    {NV12_CPU, "NV12_CPU"},
    {NV12_CUDA, "NV12_CUDA"},
    {NV12_CUDA_ARRAY, "NV12_CUDA_ARRAY"},
    {NV12_OPENCL, "NV12_OPENCL"},
    {NV12_OPENCL2, "NV12_OPENCL2"},
    {YUV420P_CPU, "YUV420P_CPU"},
    {YUV420P_CUDA, "YUV420P_CUDA"},
    {YUV420P_OPENCL, "YUV420P_OPENCL"},
    {YUV420P_OPENCL2, "YUV420P_OPENCL2"},
    {RAW_CPU, "RAW_CPU"},
    {RAW_CUDA, "RAW_CUDA"},
    {RAW_OPENCL, "RAW_OPENCL"},
    {RAW_OPENCL2, "RAW_OPENCL2"},
    {OPENCL2_SVM, "OPENCL2_SVM"},
    {VULKAN, "VULKAN"},
    {CUDA_HPC, "CUDA_HPC"},
};

}  // namespace tvq::stitcher
