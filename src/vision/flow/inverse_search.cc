/*
 * Holds the steps of a pyramid level that need no engine type: resizing and bordering images,
 * masked gradients, refiner settings, and moving flow between levels and to full size. Flow is in
 * pixels of its level, so the functions that change its resolution also rescale its values.
 */
#include "vision/flow/inverse_search.h"

#include <opencv2/imgproc.hpp>

namespace hqc::flow {
namespace {

constexpr int kSorIterations = 5;

}  // namespace

void MakeRefiners(std::vector<std::shared_ptr<VariationalRefinement>>& refiners) {
  // A filled list is kept, so existing refiners stay in use; the index of each is its level.
  if (!refiners.empty()) return;
  for (int i = 0; i < kRefinerCount; ++i) refiners.push_back(CreateVariationalRefinement());
}

void ResizeArea(const cv::Mat& from, cv::Size size, cv::Mat& to) {
  cv::resize(from, to, size, 0, 0, cv::INTER_AREA);
}

void AddBorder(const cv::Mat& from, int border, cv::Mat& to) {
  cv::copyMakeBorder(from, to, border, border, border, border, cv::BORDER_REPLICATE);
}

cv::Mat LevelGradients(const cv::Mat& image, const cv::Mat& mask0, cv::Mat& gx, cv::Mat& gy) {
  cv::spatialGradient(image, gx, gy, 3, cv::BORDER_REFLECT_101);
  cv::Mat unusable;
  if (!mask0.empty()) {
    // Partly set mask values, such as 128, count as unusable too. Zeroed gradients add nothing to
    // the patch sums.
    unusable = mask0 != 255;
    gx.setTo(0, unusable);
    gy.setTo(0, unusable);
  }
  return unusable;
}

void ConfigureRefiner(VariationalRefinement& refiner, float alpha, float delta, float gamma,
                      int iterations) {
  refiner.setAlpha(alpha);
  refiner.setDelta(delta);
  refiner.setGamma(gamma);
  refiner.setSorIterations(kSorIterations);
  refiner.setFixedPointIterations(iterations);
}

void ScaleFlowToLevel(const cv::Mat* planes, cv::Size size, float scale, cv::Mat& x, cv::Mat& y) {
  cv::resize(planes[0], x, size, 0, 0, cv::INTER_LINEAR);
  cv::resize(planes[1], y, size, 0, 0, cv::INTER_LINEAR);
  // A displacement of 8 pixels becomes 2 at a scale of 4.
  x *= 1.0 / scale;
  y *= 1.0 / scale;
}

void DoubleOntoFinerLevel(std::vector<cv::Mat>& ux, std::vector<cv::Mat>& uy, int level) {
  for (std::vector<cv::Mat>* plane : {&ux, &uy}) {
    std::vector<cv::Mat>& p = *plane;
    // The finer plane must already be allocated, as its own size is the target, and `level` must
    // be at least 1.
    cv::resize(p[level], p[level - 1], p[level - 1].size(), 0, 0, cv::INTER_LINEAR);
    p[level - 1] *= 2;
  }
}

void WriteFullFlow(const cv::Mat& ux, const cv::Mat& uy, int level, cv::Mat& merged, cv::Mat& out) {
  const cv::Mat planes[] = {ux, uy};
  cv::merge(planes, 2, merged);
  // `out` must come in allocated, since its size sets the resolution.
  cv::resize(merged, out, out.size(), 0, 0, cv::INTER_LINEAR);
  out *= static_cast<double>(1 << level);
}

void BlendTowardReference(const cv::Mat& confidence, const cv::Mat& ref_x, const cv::Mat& ref_y,
                          int width, int height, cv::Mat& ux, cv::Mat& uy) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* c = confidence.ptr<uint8_t>(y);
    const float* rx = ref_x.ptr<float>(y);
    const float* ry = ref_y.ptr<float>(y);
    float* fx = ux.ptr<float>(y);
    float* fy = uy.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      const float w = c[x] ? 1.0f : kUntrustedWeight;
      // With a weight of 0.02, a computed 10 against a reference of 0 becomes 0.2. The reference
      // is also read at weight 1, where an infinity or NaN times 0 would still give NaN.
      fx[x] = w * fx[x] + (1 - w) * rx[x];
      fy[x] = w * fy[x] + (1 - w) * ry[x];
    }
  }
}

}  // namespace hqc::flow
