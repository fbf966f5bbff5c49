// The seam-membrane fusion engine: both panoramas are turned so that the seam runs along the
// middle row and widened; the colour difference across the seam, trusted where the two images
// match, is spread over the image by inverse-distance weights, and each image moves half way.
// Inputs are 8-bit three-channel panoramas of the Init size, twice as wide as high, of even
// height. Input errors of the membrane are printed on standard output.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vision/fusion/image_fusion2.h"

namespace hqc {

class ImageFusionMVCCpu : public ImageFusionBase {
 public:
  ~ImageFusionMVCCpu() override;

  // Refuses, keeping the size it had, a panorama that is not 2:1 or of odd height.
  Status Init(int width, int height) override;
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map) override;

  // Corrects both widened images in place: three-channel, of one size and of the Init height.
  // Anything else, or an engine without a successful Init, is printed and left as it was.
  void FuseAlongSeam(cv::Mat& a, cv::Mat& b);
  // The seam steps below take two three-channel images of one size; they leave a pair of any
  // other kind, and what they would write, as it was (the weights come back as 0).
  //
  // Per column, a quarter of the difference of the two rows next to the seam, summed.
  static void ComputeSeamDifferences(const cv::Mat& a, const cv::Mat& b,
                                     std::vector<cv::Vec3f>& differences);
  // Per column, how far the images can be trusted to match there, 0 to 1.
  static void ComputeSeamWeights(const cv::Mat& a, const cv::Mat& b, std::vector<float>& weights);
  // Into a CV_32FC3 membrane; another type is left as it was. Both evaluations weigh by the
  // distance table of a successful Init, and without one leave their membrane as it was.
  void EvaluateMembrane(const std::vector<cv::Point>& points,
                        const std::vector<cv::Vec3f>& differences,
                        const std::vector<float>& weights, cv::Mat& membrane) const;
  // With a CV_32FC3 membrane of the images' size.
  static void ApplyMembrane(const cv::Mat& membrane, cv::Mat& a, cv::Mat& b);
  // As EvaluateMembrane, with weights that also fall with the grey-level distance; into the
  // engine's own membrane at the size of `a`.
  void EvaluateGuidedMembrane(const std::vector<float>& weights,
                              const std::vector<cv::Vec3f>& differences,
                              const std::vector<cv::Point>& points, const cv::Mat& a,
                              const cv::Mat& b);
  // Row-ramp blend of two 8-bit three-channel images into `out`, already of their size.
  static void AlphaBlend(const cv::Mat& a, const cv::Mat& b, cv::Mat& out);

  const cv::Mat& membrane() const { return membrane_; }
  const std::vector<cv::Point>& seam() const { return seam_; }
  const cv::Mat& distance_weights() const { return distance_weights_; }
  const std::vector<float>& range_weights() const { return range_weights_; }

 private:
  float WeightAt(int row_distance, int col_distance) const;

  int width_ = 200;
  int height_ = 100;
  bool initialized_ = false;
  std::vector<cv::Point> seam_;
  std::vector<float> range_weights_;
  int seam_length_ = 0;
  cv::Mat forward_map_x_, forward_map_y_;
  cv::Mat backward_map_x_, backward_map_y_;
  cv::Mat rotated_left_, rotated_right_;
  cv::Mat padded_left_, padded_right_;
  cv::Mat membrane_;
  cv::Mat corrected_left_, corrected_right_;
  cv::Mat distance_weights_;
};

}  // namespace hqc
