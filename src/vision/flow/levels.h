// Pyramid geometry, input reading, mask thinning and densification shared by the dense inverse
// search engines, and the median filter of flow planes that the other engines use too.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace hqc::flow {

// The refinement objects cover levels 0 to 9.
inline constexpr int kMaxCoarsestScale = 9;

struct ScaleChoice {
  int finest;
  int coarsest;
  int patch_size;
};

// Chooses the coarsest level for an image: the deepest whose smaller side still holds a whole
// patch and whose larger side about four, limited by `max_coarsest` when that is not negative.
// Raises OpenCV's error -201 when even level 0 is too small. When the pyramid, whose coarsest
// level is at most 9, would end above the finest level (as any finest level of 10 or more does),
// patch size and both scales are chosen again from the width. Either way a coarsest level above 0
// keeps a whole patch on both sides; at level 0 a side shorter than the patch, which the width
// rule may raise to 12, leaves no patch grid, and the flow is the refinement's alone.
void ChooseScales(cv::Size size, int max_coarsest, ScaleChoice& choice, const char* function);

// The arguments of an engine's `calc`: both 8-bit grey continuous images of one size (else
// OpenCV's assertion error naming `function`); `flow` is an initial flow when it has I0's size and
// two float channels (`has_initial_flow`); `masks` are taken from a vector of matrices, a pair of
// which must both be CV_8UC1, and `confidence` from a matrix, which must be CV_8UC1 of I0's size.
// Reading leaves `flow` as it was; `TakeFlowOutput`, once every check of the call has passed,
// makes it anew unless it is an initial flow, and sets `in.flow` to it.
struct FlowInputs {
  cv::Mat I0, I1, flow, confidence;
  std::vector<cv::Mat> masks;
  bool has_initial_flow = false;
};
FlowInputs ReadFlowInputs(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow_,
                          cv::InputArrayOfArrays masks_, cv::InputArray confidence_,
                          const char* function);
void TakeFlowOutput(FlowInputs& in, cv::InputOutputArray flow_);

// Size of pyramid level `level` of an image: halved, rounding down, `level` times.
inline cv::Size LevelSize(cv::Size image, int level) {
  return {image.width >> level, image.height >> level};
}

// Patch positions along a side of `size` pixels.
inline int GridCount(int size, int patch_size, int stride) {
  return size >= patch_size ? 1 + (size - patch_size) / stride : 0;
}

// True when a level from `finest` up to `levels` - 1 of `pyramid` is filled but has not the size
// of that level of `image` grown by `border` pixels on every side.
bool PyramidIsStale(const std::vector<cv::Mat>& pyramid, cv::Size image, int finest, int levels,
                    int border);

// Zeroes each mask pixel whose block x block window (from the pixel toward the bottom right,
// replicated past the edges) holds a share of nonzero pixels below `ratio`.
void ThinMasksByCoverage(std::vector<cv::Mat>& masks, int block, float ratio);

// Median filter of a float plane in place, with the aperture OpenCV's median blur takes (3 or 5).
void MedianFilter(cv::Mat& plane, int aperture);
// The same filter on each plane of a two-channel flow.
void MedianFilterFlow(cv::Mat& flow, int aperture);

// Level 0 is `map` itself, each next level the previous one halved with area interpolation;
// `levels` below 1 gives an empty pyramid.
void BuildHalvingPyramid(const cv::Mat& map, int levels, std::vector<cv::Mat>& pyramid);

// Dense flow of rows [y0, y1) of a level: each pixel averages the vectors (sx, sy) of the
// patches that cover it (the last patch row or column for pixels beyond them), each weighted by
// 1 / max(1, |I1 at the displaced pixel - I0|). Pixels where `pixel_mask` is zero are skipped.
void DensifyRows(int patch_size, int stride, int width, int height, int grid_width, int y0, int y1,
                 const float* sx, const float* sy, const cv::Mat& I0, const cv::Mat& I1,
                 const cv::Mat* pixel_mask, cv::Mat& Ux, cv::Mat& Uy);

// Patch sums of the first image's gradients over the level's patch grid: gx^2, gy^2, gx * gy,
// gx, gy and, when `weights` is given, the weight plane, into grid_height x grid_width planes
// (`sums`, six entries, the last unused without weights), through row sums of height x grid_width
// (`row_sums`). Products are formed in integers and accumulated in float by running windows.
void StructureTensorSums(int patch_size, int stride, const cv::Mat& gx, const cv::Mat& gy,
                         const cv::Mat* weights, int grid_width, int grid_height,
                         float* const* row_sums, float* const* sums);

}  // namespace hqc::flow
