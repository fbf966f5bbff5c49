// The fusion engines and their front end. An engine takes two panoramas of one size, fuses them
// across the seam where they meet, and reports per input a colour-ratio map (CV_32FC3, the inputs'
// size) or, in one form, YUV bias planes (CV_16SC1) that the caller applies to its own pictures.
// Calling order: Init, any options, then any number of map requests. An engine serves one caller
// at a time; its row loops run on oneTBB workers inside a call.
#pragma once

#include <iosfwd>
#include <memory>
#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/fusion/fusion_log.h"

namespace hqc {

class ImageFusionBase {
 public:
  virtual ~ImageFusionBase() = default;

  // The panorama size. The CPU engines refuse one that is not twice as wide as high with
  // kInvalidParam, keeping the size they had.
  virtual Status Init(int width, int height) = 0;
  virtual Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                             cv::OutputArray right_map) = 0;
  // For inputs whose only meaningful rows are the fusion band around the seam. Non-zero entries of
  // `invalid_mask` keep their pixels out of the fusion's statistics.
  virtual Status GetRatioMapFast(cv::InputArray left, cv::InputArray right,
                                 cv::OutputArray left_map, cv::OutputArray right_map,
                                 const cv::Mat& invalid_mask);
  // Fused minus input per YUV channel; with `half_chroma` U and V are half width and height.
  virtual Status GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right,
                                   cv::OutputArray left_y, cv::OutputArray left_u,
                                   cv::OutputArray left_v, cv::OutputArray right_y,
                                   cv::OutputArray right_u, cv::OutputArray right_v,
                                   const cv::Mat& invalid_mask, bool half_chroma);
  virtual void SetSparseMode(bool /*sparse*/) {}
  virtual void SetIterationLimit(int /*limit*/) {}
  virtual void SetCropRatio(double /*ratio*/) {}
  virtual void Reset() {}
};

// Creates one engine for a compute type and algorithm and turns anything an engine throws into
// status kException. Without an engine every request answers kUninited and options do nothing.
class ImageFusion2 {
 public:
  enum Algo : int { ALGO_MLP = 0, ALGO_MGP = 1, ALGO_MVC = 2 };

  ImageFusion2(eComputeType type, Algo algo);
  // Over an engine made elsewhere, for tests.
  explicit ImageFusion2(std::shared_ptr<ImageFusionBase> engine) : engine_(std::move(engine)) {}

  Status Init(int width, int height);
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map);
  Status GetRatioMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                         cv::OutputArray right_map, const cv::Mat& invalid_mask);
  Status GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray left_y,
                           cv::OutputArray left_u, cv::OutputArray left_v, cv::OutputArray right_y,
                           cv::OutputArray right_u, cv::OutputArray right_v,
                           const cv::Mat& invalid_mask, bool half_chroma);
  void SetSparseMode(bool sparse);
  void SetIterationLimit(int limit);
  void SetCropRatio(double ratio);
  void Reset();

  static bool IsComputeTypeSupported(eComputeType type, Algo algo);

  // For tests: the engine, empty for a compute type without one.
  const std::shared_ptr<ImageFusionBase>& engine() const { return engine_; }

 private:
  std::shared_ptr<ImageFusionBase> engine_;
};

std::ostream& operator<<(std::ostream& out, ImageFusion2::Algo algo);

}  // namespace hqc
