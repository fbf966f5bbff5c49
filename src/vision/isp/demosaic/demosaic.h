// Demosaicing: a CV_16UC1 Bayer mosaic to a CV_16UC3 image, and back ("mosaic").
//
// The colour image is blue, green, red; with rgbOrder 1 red and blue change places. Algorithms:
// 0 RCD (the only one with a GPU form), 1 DFPD, 2 Simple, 3 LDI, 4 Linear. A demosaicer keeps the
// images of its current call, so one object serves one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include "base/status.h"

namespace hqc::isp {

// Kinds of the images of a call.
enum DemosaicDataKind : int { kDemosaicHost = 0, kDemosaicGpu = 1, kDemosaicUMat = 2 };

class DemosaicImpl {
 public:
  DemosaicImpl(int tile_width, int tile_height) : tileWidth(tile_width), tileHeight(tile_height) {}
  virtual ~DemosaicImpl();

  // Launches the GPU mosaic on the default stream without waiting.
  virtual Status mosaicCUDA(cv::cuda::GpuMat src, cv::cuda::GpuMat dst);
  virtual Status mosaicCPU(cv::Mat src, cv::Mat dst);
  // Checks the images and allocates an empty host output, zeroed when the mosaic is a single row or
  // column, where a colour has no sample and the passes leave its channel unwritten.
  virtual Status preprocess(cv::InputArray input, cv::OutputArray output);
  virtual Status postprocess() { return Status(); }
  virtual Status runCPU() = 0;
  virtual Status runCUDA() = 0;

  // Both arrays host matrices, or both GPU matrices. Returns -10 for images of the wrong form or a
  // largest value that is not above 0 and at most 2^24 (NaN included), -3 for mismatched or
  // unsupported kinds, -2 for a GPU run of an algorithm without one.
  Status exec(cv::InputArray input, cv::OutputArray output);
  // A CV_16UC3 image to a CV_16UC1 mosaic by the filter code, on the host or the GPU; a GPU
  // destination must be allocated.
  Status mosaic(cv::InputArray input, cv::OutputArray output);

  int rgbOrder = 0;
  int rawType = 1;
  int dataKind = kDemosaicHost;
  float maxValue = 0;
  uint32_t filters = 0x94949494;
  int height = 0;
  int width = 0;
  cv::Mat src, dst;
  cv::cuda::GpuMat gpuSrc, gpuDst;
  const int tileWidth, tileHeight;
};

class Demosaic {
 public:
  // Empty for an algorithm outside 0 … 4.
  static std::shared_ptr<Demosaic> Create(int raw_type, float max_value, int algorithm,
                                          int rgb_order);

  Status Run(cv::InputArray input, cv::OutputArray output) { return impl_->exec(input, output); }
  Status Mosaic(cv::InputArray input, cv::OutputArray output) {
    return impl_->mosaic(input, output);
  }
  void SetMaxValue(float max_value) { impl_->maxValue = max_value; }
  // An unknown raw type leaves the filter code 0, which reads every pixel as red.
  void SetRawType(int raw_type);

  explicit Demosaic(std::shared_ptr<DemosaicImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<DemosaicImpl> impl_;
};

// Empty for an algorithm outside 0 … 4.
std::unique_ptr<DemosaicImpl> CreateDemosaicImpl(int algorithm);

// Creates a demosaicer, runs it once and drops it. -2 for an unknown algorithm, -10 for an
// unknown raw type (nothing is written).
Status DemosaicOnce(cv::InputArray input, cv::OutputArray output, int raw_type, float max_value,
                    int algorithm, int rgb_order);
// Samples a colour image back into a mosaic of `raw_type`; -10 for an unknown raw type.
Status MosaicOnce(cv::InputArray input, cv::OutputArray output, int raw_type);

}  // namespace hqc::isp
