// The gradient-domain fusion engine: turns both panoramas a quarter turn so that the seam runs
// along the middle rows, widens them with wrapped margins, lets the core even out their colours
// and turns the result into ratio maps or YUV bias planes. Inputs are 8-bit BGR panoramas of the
// Init size, twice as wide as high. The fast forms read only the band rows around the seam and
// flatten the caller's inputs in place.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "vision/fusion/image_fusion2.h"
#include "vision/fusion/mgp_core.h"

namespace hqc {

class ImageFusionMGPCpu : public ImageFusionBase {
 public:
  ImageFusionMGPCpu();
  ~ImageFusionMGPCpu() override;

  // Refuses, keeping the size it had, a panorama that is not 2:1 and a crop ratio outside (0, 1].
  // Below 75 rows (at the default crop ratio) the core's overlap band has nothing to compare, and
  // every request hands back ratio maps of 1.
  Status Init(int width, int height) override;
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map) override;
  Status GetRatioMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                         cv::OutputArray right_map, const cv::Mat& invalid_mask) override;
  Status GetYUVBiasMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray left_y,
                           cv::OutputArray left_u, cv::OutputArray left_v, cv::OutputArray right_y,
                           cv::OutputArray right_u, cv::OutputArray right_v,
                           const cv::Mat& invalid_mask, bool half_chroma) override;
  void SetSparseMode(bool sparse) override { mgp_->SetSparseMode(sparse); }
  void SetIterationLimit(int limit) override { mgp_->SetIterationLimit(limit); }
  // Read by the fast forms at each request, which refuse a ratio outside (0, 1], and by the next
  // Init.
  void SetCropRatio(double ratio) override { mgp_->SetCropRatio(ratio); }
  void Reset() override { mgp_->Reset(); }

  const MGP2& core() const { return *mgp_; }
  const cv::Mat& ratio_work_map(int k) const { return k == 0 ? ratio_left_ : ratio_right_; }
  const cv::Mat& bias_work_map(int k) const { return k == 0 ? bias_left_ : bias_right_; }

 private:
  // The rows of one fast request, from the crop ratio and the fused image's height.
  struct Rows {
    int s, e, b, a, z;
  };

  Status CheckInputs(std::string_view function, const cv::Mat& left, const cv::Mat& right) const;
  Status CheckFastInputs(std::string_view function, const cv::Mat& left,
                         const cv::Mat& right) const;
  Rows PrepareFast(cv::Mat& left, cv::Mat& right, const cv::Mat& invalid_mask);
  void RotateRatioBand(const cv::Mat& map, int lo, int hi, cv::Mat& out);
  void RotateBiasBand(const cv::Mat& map, int lo, int hi, cv::Mat& out);

  int width_ = 200;
  int height_ = 100;
  bool initialized_ = false;
  std::shared_ptr<MGP2> mgp_;
  cv::Mat forward_map_x_, forward_map_y_;
  cv::Mat backward_map_x_, backward_map_y_;
  cv::Mat rotated_left_, rotated_right_;
  cv::Mat ratio_left_, ratio_right_;
  cv::Mat padded_ratio_;
  cv::Mat padded_bias_;
  cv::Mat bias_left_, bias_right_;
  std::vector<cv::Mat> widened_images_;
  std::vector<cv::Mat> fused_images_;
  std::vector<cv::Mat> folded_images_;
};

namespace fusion_internal {
// Copies of the band's edge rows over the rows between the crop edge and a four-row centre.
void FlattenOutsideSeam(cv::Mat& image, double crop_ratio);
// 8-bit BGR to limited-range YUV with the offsets 16.5 and 128.5, rounded.
void BgrToYuv(const cv::Mat& source, cv::Mat& destination);
}  // namespace fusion_internal

}  // namespace hqc
