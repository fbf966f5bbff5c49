// The Poisson fusion engine: both panoramas are turned so that the seam runs along the middle
// row and widened; inside four rows around the seam their gradients are blended on a linear ramp,
// and one image is rebuilt from the blended gradients by a screened Poisson solve in the cosine
// domain. Inputs are 8-bit panoramas of the Init size, twice as wide as high, with equal
// channel counts.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vision/fusion/image_fusion2.h"

namespace hqc {

class ImageFusionMLPCpu : public ImageFusionBase {
 public:
  ~ImageFusionMLPCpu() override;

  Status Init(int width, int height) override;
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map) override;

  // The five fields of each image (itself, forward differences and their shifts), blended with
  // the seam ramp as alpha.
  void BlendGradientFields(const cv::Mat& left, const cv::Mat& right,
                           std::vector<cv::Mat>& fields) const;
  static void ComputeGradientFields(const cv::Mat& image, std::vector<cv::Mat>& fields);
  // (1 - alpha) * b + alpha * a per pixel; alpha is one float channel. Fields that are not float
  // of one size and type, or an alpha of another size, give an empty matrix.
  static cv::Mat AlphaBlendFields(const cv::Mat& a, const cv::Mat& b, const cv::Mat& alpha);

  // Per channel, lambda * u - Laplacian(u) of the image blended row by row with the seam ramp.
  // Two 8-bit images of one size and type; any other pair gives no fields.
  void BuildTargetField(const cv::Mat& left, const cv::Mat& right,
                        std::vector<cv::Mat>& fields) const;
  // One 8-bit channel of `fused` per field; fields that are not CV_32FC1 of one size (or none)
  // leave `fused` as it was.
  void SolveScreenedPoisson(const std::vector<cv::Mat>& fields, cv::Mat& fused);

  const cv::Mat& denominator() const { return denominator_; }

 private:
  int width_ = 200;
  int height_ = 100;
  bool initialized_ = false;
  const float lambda_ = 1e-4f;
  const float min_denominator_ = 1e-8f;
  cv::Mat denominator_;
  cv::Mat forward_map_x_, forward_map_y_;
  cv::Mat backward_map_x_, backward_map_y_;
  cv::Mat rotated_left_, rotated_right_;
  cv::Mat padded_left_, padded_right_;
};

}  // namespace hqc
