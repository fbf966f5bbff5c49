// Evens out the colours of two 8-bit BGR images that overlap in a horizontal band across their
// middle rows: the first supplies the picture above the band, the second the picture below. Each
// pixel of a working crop around the band gets an offset per YCbCr channel, found by least squares:
// equal colours inside the band, weighted by per-frame statistics, and smooth offsets elsewhere.
//
// Not thread-safe; state carries over from frame to frame (range margin, warm-start guesses).
// Input errors are printed on standard output.
#pragma once

#include <Eigen/Sparse>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/fusion/image_fusion2.h"

namespace hqc {

class MGP2 : public ImageFusionBase {
 public:
  explicit MGP2(bool sparse_mode);
  ~MGP2() override;

  // Both do nothing: the core is driven through Setup and Fuse.
  Status Init(int width, int height) override;
  Status GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray left_map,
                     cv::OutputArray right_map) override;

  // Builds the geometry for images of width x height; the angle (degrees) spaces the sparse grid.
  // Returns false, keeping the geometry it had, for an angle outside [-180, 180] or NaN, a crop
  // ratio that IsCropRatio refuses, and a size without pixels. Below 75 rows the overlap band,
  // 2 * rint(0.02 * height) rows, leaves the 3 x 3 similarity window no pixel to compare: such a
  // geometry is built, and Fuse hands back copies of its inputs.
  bool Setup(int width, int height, float overlap_deg);
  // dst1, dst2 become corrected copies of src1, src2. `exclusion` is empty or an 8-bit image of
  // the band's size whose non-zero pixels take no part in the colour statistics.
  void Fuse(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst1, cv::Mat& dst2,
            const cv::Mat& exclusion);

  // Takes effect at the next Setup.
  void SetSparseMode(bool sparse) override { sparse_mode_ = sparse; }
  // The next Fuse replaces it from its statistics before any solve reads it.
  void SetIterationLimit(int limit) override { iteration_limit_ = limit; }
  // Takes effect at the next Setup.
  void SetCropRatio(double ratio) override { crop_ratio_ = ratio; }
  double GetCropRatio() const { return crop_ratio_; }
  // A crop ratio is the share of the height that the core works on: above 0, at most 1.
  static bool IsCropRatio(double ratio) { return ratio > 0 && ratio <= 1; }
  // The next Fuse restarts the smoothing of the range margin.
  void Reset() override { first_frame_ = true; }

  // Geometry and statistics, for tests.
  cv::Rect crop_rect() const { return crop_rect_; }
  cv::Rect band_rect() const { return band_rect_; }
  const cv::Mat& mask(int k) const { return masks_[k]; }
  const cv::Mat& index_map(int k) const { return index_maps_[k]; }
  int unknown_count() const { return unknown_count_; }
  int range_margin() const { return range_margin_; }
  float margin_scale() const { return margin_scale_; }
  int iteration_limit() const { return iteration_limit_; }
  const cv::Mat& weight_map() const { return weight_map_; }
  const cv::Mat& correction_map(int k) const { return correction_maps_[k]; }
  size_t edge_pair_count() const { return edge_pairs_.size(); }
  const cv::Mat& similarity_mask() const { return similarity_mask_; }
  const Eigen::SparseMatrix<float>& smooth_normal() const { return smooth_normal_; }
  // Row i: the offsets (Y, Cb, Cr) of unknown i.
  const Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>& solution() const {
    return solution_;
  }

 private:
  using Triplets = std::vector<Eigen::Triplet<float>>;

  // False when the frame gives no weight map (wrong channels, no similar band pixel).
  bool ComputeColorStatistics(const cv::Mat& exclusion);
  void ComputeSimilarityMask(const cv::Mat& exclusion);
  void BuildIndexMaps();
  void BuildGridSmoothness();
  // `slope` turns a band weight m into the row's coefficient 1 + (m - 1) * slope.
  int BuildBandRows(Triplets& triplets, std::vector<float>& rhs, float slope) const;
  void SolveChannels(const Eigen::SparseMatrix<float>& band, const Eigen::SparseMatrix<float>& m,
                     const std::vector<float>& rhs);
  void SolveAndApply(cv::Mat& dst1, cv::Mat& dst2);
  void ApplyDense(cv::Mat& dst1, cv::Mat& dst2) const;

  // The sparse grid: unknowns dense only over the overlap rows, joined along the edges of a
  // triangulation, pinned at the far crop rows and interpolated in between.
  void BuildSparseMasks();
  void BuildTriangulation();
  void BuildEdgeList();
  void BuildEdgeSmoothness();
  int BuildAnchoredBandRows(Triplets& triplets, std::vector<float>& rhs) const;
  void SolutionToMaps();
  void InterpolateMaps();
  void ApplySparse(cv::Mat& dst1, cv::Mat& dst2) const;

  int width_ = 0;
  int height_ = 0;
  int crop_height_ = 0;
  float overlap_deg_ = 6.0f;
  bool first_frame_ = true;
  int unknown_count_ = 0;
  const float smooth_weight_ = 0.1f;
  cv::Rect crop_rect_;
  cv::Rect band_rect_;
  std::vector<int> window_offsets_;
  cv::Mat masks_[2];
  cv::Mat index_maps_[2];
  cv::Mat similarity_mask_;
  cv::Mat weight_map_;
  cv::Mat crop1_, crop2_;
  Eigen::SparseMatrix<float> smooth_normal_;
  Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor> solution_;
  int range_margin_ = 20;
  float margin_scale_ = 0.2f;
  bool sparse_mode_;
  // The mode whose state the last Setup built; a later SetSparseMode waits for the next Setup.
  bool setup_sparse_mode_ = false;
  double crop_ratio_ = 0.2;
  cv::Mat correction_maps_[2];
  cv::Rect tri_rects_[2];
  std::vector<cv::Vec4f> tri_edges_[2];
  std::vector<std::pair<int, int>> edge_pairs_;
  cv::Mat tri_weights_[2];
  cv::Mat tri_vertices_[2];
  std::vector<Eigen::VectorXf> guesses_;
  int iteration_limit_ = 1;
};

namespace fusion_internal {
// Adds YCbCr offsets (Y, Cb, Cr) to a B, G, R pixel through the full-range round trip, rounded.
void CorrectPixel(uint8_t* bgr, const float* offset);
// The interpolation weights of the sparse grid's triangles, for tests.
bool TriangleWeightsForTest(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c,
                            const cv::Point2f& p, cv::Vec3f& weights);
}  // namespace fusion_internal

}  // namespace hqc
