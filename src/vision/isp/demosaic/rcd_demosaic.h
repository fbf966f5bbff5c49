// Ratio corrected demosaicing on the CPU and, for GPU matrices, as five CUDA kernels.
//
// Works on samples divided by maxValue. A per-pixel statistic weighs vertical against horizontal
// (and one diagonal against the other) interpolation; green at red and blue is corrected by the
// ratio of low-pass values; red and blue follow as colour differences to green.
#pragma once

#include "gpu/cuda/cumat/cumat.h"
#include "vision/isp/demosaic/demosaic.h"

namespace hqc::isp {

class RCDDemosaic : public DemosaicImpl {
 public:
  RCDDemosaic() : DemosaicImpl(64, 64) {}
  ~RCDDemosaic() override;

  // For GPU matrices also (re)allocates the work images and converts the input to floats.
  Status preprocess(cv::InputArray input, cv::OutputArray output) override;
  // For GPU matrices converts the float result into the 16-bit output.
  Status postprocess() override;
  Status runCPU() override;
  Status runCUDA() override;

  const float epsilon = 1e-5F;
  const float epsilonSquared = 1e-10F;

 private:
  // Whole-image work images of the GPU path, kept while the size stays the same.
  CUMat cfaGpu_, rgbGpu_, dirVHGpu_, dirPQGpu_, lowPassGpu_;
};

}  // namespace hqc::isp
