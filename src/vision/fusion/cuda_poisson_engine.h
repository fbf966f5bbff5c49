// The CUDA Poisson fusion engine, on panoramas in device memory (CV_8UC3, the Init size, behind
// cv::cuda::GpuMat headers): the quarter turn, the widening, the target field, the fold-back and
// the ratio maps run as kernels on the default stream; the cosine-domain solve runs on the host.
// Outputs are CV_32FC3 ratio maps; an empty output gets a header over the engine's own memory,
// valid until the next request. A launch failure is reported as kCudaError.
#pragma once

#include <opencv2/core.hpp>

#include "gpu/cuda/cumat/cumat.h"
#include "vision/fusion/image_fusion2.h"

namespace hqc {

class MLPFusionMLPCUDA : public ImageFusionBase {
 public:
  ~MLPFusionMLPCUDA() override;

  Status Init(int width, int height) override;
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map) override;

  int extended_width() const { return extended_width_; }
  const cv::Mat& denominator() const { return denominator_; }

 private:
  Status RemapExtend(const cv::cuda::GpuMat& left, const cv::cuda::GpuMat& right);
  Status GetLaplacian();
  Status SolvePoisson();
  Status FusionSide();
  Status CalRatio();
  Status TurnBack(const CUMat& ratio, CUMat& own, cv::cuda::GpuMat& out, const char* step);
  Status ControlLeftAndRight(cv::cuda::GpuMat& out);

  CUMat forward_map_x_, forward_map_y_;
  CUMat backward_map_x_, backward_map_y_;
  CUMat remapped_left_, remapped_right_;
  CUMat extended_left_, extended_right_;
  CUMat solution_;
  CUMat fused_;
  CUMat target_field_;
  CUMat ratio_left_, ratio_right_;
  // Read-only copies for the kernels that need their input as it was before the launch, and the
  // memory behind empty outputs.
  CUMat ratio_copy_left_, ratio_copy_right_, edge_copy_;
  CUMat output_left_, output_right_;
  cv::Mat denominator_;
  const float lambda_ = 1e-4f;
  int width_ = 200;
  int height_ = 100;
  int extended_width_ = 240;
  bool initialized_ = false;
};

}  // namespace hqc
