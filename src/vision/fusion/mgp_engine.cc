/*
 * Wraps the two-image colour core in a panorama engine that returns correction maps, as colour
 * ratios or YUV offsets, instead of fused pictures. Init must succeed first; it sizes the core for
 * the widened images and prepares the turning maps and buffers. GetRatioMap turns whole panoramas,
 * widens them, fuses, folds the margins back and compares before with after. The two fast forms
 * take panoramas whose seam already lies along the middle row, share PrepareFast, work on the rows
 * around the seam and turn only the result. Working buffers are members reused by later calls, so
 * calls on one engine must not overlap.
 */
#include "vision/fusion/mgp_engine.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/engine_steps.h"
#include "vision/fusion/pano_wrap.h"
#include "vision/fusion/ratio_maps.h"

namespace hqc {
namespace {

// Init repeats this ratio as 0.03; the two must agree, or the core would be set up for a width
// that the widened images do not have.
constexpr float kMarginRatio = 0.03f;
constexpr float kOverlapDeg = 6.0f;

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Turns a map by bilinear lookup at the coordinates in map_x and map_y. Positions whose source row
// lies outside lo to hi, both included, are passed to `store` as a null pointer, so the caller
// picks the neutral value. The x coordinates index the padded map, whose last column is map.cols +
// 1. `out` must already have its size.
template <typename T, typename Sample>
void RotateBand(const cv::Mat& map, cv::Mat& padded, const cv::Mat& map_x, const cv::Mat& map_y,
                int lo, int hi, cv::Mat& out, Sample store) {
  // All reads below come from this padded copy, which is why `out` may be the same image as `map`.
  internal::PadWrapColumn(map, padded);
  const int last_col = map.cols + 1;
  const int last_row = map.rows - 1;
  tbb::parallel_for(tbb::blocked_range<int>(0, out.rows, 1),
                    [&](const tbb::blocked_range<int>& rs) {
                      for (int r = rs.begin(); r < rs.end(); ++r) {
                        const float* xs = map_x.ptr<float>(r);
                        const float* ys = map_y.ptr<float>(r);
                        T* o = out.ptr<T>(r);
                        for (int c = 0; c < out.cols; ++c) {
                          const float y = ys[c];
                          if (y < static_cast<float>(lo) || y > static_cast<float>(hi)) {
                            store(o[c], nullptr);
                            continue;
                          }
                          const float x = xs[c];
                          const int x0 = static_cast<int>(x);
                          const int y0 = static_cast<int>(y);
                          // With fx = 0.25 and fy = 0.5 the four neighbours weigh 0.375, 0.125,
                          // 0.375 and 0.125. At the last column or row the clamped neighbour
                          // repeats the edge value.
                          const float fx = x - static_cast<float>(x0);
                          const float fy = y - static_cast<float>(y0);
                          const int x1 = std::min(x0 + 1, last_col);
                          const int y1 = std::min(y0 + 1, last_row);
                          const T& p00 = padded.at<T>(y0, x0);
                          const T& p01 = padded.at<T>(y0, x1);
                          const T& p10 = padded.at<T>(y1, x0);
                          const T& p11 = padded.at<T>(y1, x1);
                          float v[3];
                          for (int ch = 0; ch < 3; ++ch) {
                            v[ch] = (1 - fx) * (1 - fy) * p00[ch] + fx * (1 - fy) * p01[ch] +
                                    (1 - fx) * fy * p10[ch] + fx * fy * p11[ch];
                          }
                          store(o[c], v);
                        }
                      }
                    });
}

// Stores fused minus input per YUV channel, so an input of 100 fused to 112 gives 12. The
// differences span -255 to 255 and need the signed 16-bit type. Only rows s to e, both included,
// are written; the other rows keep what they held, and the caller has to clear those it reads.
void ComputeYuvBias(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused_left,
                    const cv::Mat& fused_right, cv::Mat& bias_left, cv::Mat& bias_right, int s,
                    int e) {
  cv::Mat yuv[4];
  const cv::Mat* sources[4] = {&left, &right, &fused_left, &fused_right};
  for (int k = 0; k < 4; ++k) fusion_internal::BgrToYuv(*sources[k], yuv[k]);
  if (bias_left.size() != left.size() || bias_left.type() != CV_16SC3) {
    bias_left.create(left.size(), CV_16SC3);
  }
  if (bias_right.size() != right.size() || bias_right.type() != CV_16SC3) {
    bias_right.create(right.size(), CV_16SC3);
  }
  const int count = left.cols * 3;
  for (int r = std::max(s, 0); r <= std::min(e, left.rows - 1); ++r) {
    const uint8_t* in_l = yuv[0].ptr<uint8_t>(r);
    const uint8_t* in_r = yuv[1].ptr<uint8_t>(r);
    const uint8_t* f_l = yuv[2].ptr<uint8_t>(r);
    const uint8_t* f_r = yuv[3].ptr<uint8_t>(r);
    auto* out_l = bias_left.ptr<int16_t>(r);
    auto* out_r = bias_right.ptr<int16_t>(r);
    for (int k = 0; k < count; ++k) {
      out_l[k] = static_cast<int16_t>(f_l[k] - in_l[k]);
      out_r[k] = static_cast<int16_t>(f_r[k] - in_r[k]);
    }
  }
}

// Splits a map into three planes. With half_chroma the second and third are halved in both
// directions, as 4:2:0 frames need: a 2000 x 1000 map gives chroma planes of 1000 x 500, while the
// first stays at full size.
void SplitBias(const cv::Mat& map, cv::OutputArray y, cv::OutputArray u, cv::OutputArray v,
               bool half_chroma) {
  cv::Mat planes[3];
  cv::split(map, planes);
  planes[0].copyTo(y);
  if (half_chroma) {
    const cv::Size half(map.cols / 2, map.rows / 2);
    cv::resize(planes[1], u, half, 0, 0, cv::INTER_LINEAR);
    cv::resize(planes[2], v, half, 0, 0, cv::INTER_LINEAR);
  } else {
    planes[1].copyTo(u);
    planes[2].copyTo(v);
  }
}

}  // namespace

namespace fusion_internal {

// Keeps the four rows around the middle and repeats the outer ones of them away from the seam, in
// place. With 1000 rows and a ratio of 0.2, rows 498 to 501 stay, 399 to 497 become copies of row
// 498, and 502 to 600 copies of row 501. That reaches one row beyond the core's crop on either
// side.
void FlattenOutsideSeam(cv::Mat& image, double crop_ratio) {
  const int rows = image.rows;
  const float centre = static_cast<float>(rows - 1) * 0.5f;
  const int top = static_cast<int>(centre - 2.0f) + 1;
  const int bottom = static_cast<int>(centre + 2.0f);
  const int first = std::max(0, RoundHalfEven((1 - crop_ratio) * rows * 0.5) - 1);
  const int last = rows - 1 - first;
  for (int r = first; r < top && r < rows; ++r) image.row(top).copyTo(image.row(r));
  for (int r = bottom + 1; r <= last && r >= 0; ++r) image.row(bottom).copyTo(image.row(r));
}

// Converts to video-range YUV with luma starting at 16 and chroma centred near 128, keeping the
// three channels interleaved. The input must be 8-bit with three channels.
void BgrToYuv(const cv::Mat& source, cv::Mat& destination) {
  if (destination.size() != source.size() || destination.type() != source.type()) {
    destination.create(source.size(), source.type());
  }
  for (int r = 0; r < source.rows; ++r) {
    const uint8_t* in = source.ptr<uint8_t>(r);
    uint8_t* out = destination.ptr<uint8_t>(r);
    for (int c = 0; c < source.cols; ++c, in += 3, out += 3) {
      const float b = in[0], g = in[1], red = in[2];
      const float y = (0.504f * g + 0.257f * red) + 0.098f * b + 16.5f;
      const float u = (-0.148f * red - 0.291f * g) + 0.439f * b + 128.5f;
      const auto v = static_cast<float>(0.439 * red - 0.368 * g - 0.071 * b + 128.5);
      out[0] = cv::saturate_cast<uint8_t>(y);
      out[1] = cv::saturate_cast<uint8_t>(u);
      out[2] = cv::saturate_cast<uint8_t>(v);
    }
  }
}

}  // namespace fusion_internal

ImageFusionMGPCpu::ImageFusionMGPCpu() : mgp_(std::make_shared<MGP2>(false)) {}

ImageFusionMGPCpu::~ImageFusionMGPCpu() = default;

Status ImageFusionMGPCpu::Init(int width, int height) {
  using namespace fusion_internal;
  constexpr const char* kFunction = "hqc::ImageFusionMGPCpu::Init";
  if (Status status = CheckInitSize(kFunction, width, height); !status.ok()) return status;
  // The core sees the widened width of the images it will get; it refuses a crop ratio outside
  // its range.
  const int margin = RoundHalfEven(width * 0.03);
  // The core is set up before any member of the engine changes, so a refused Init leaves an
  // earlier successful one usable. A width of 2000 gives margins of 60 and a core width of 2120.
  if (!mgp_->Setup(width + 2 * margin, height, kOverlapDeg)) {
    return Refuse(kInvalidParam, kFunction,
                  "!mgp_->Setup(width + 2 * margin, height, kOverlapDeg)");
  }
  width_ = width;
  height_ = height;
  const cv::Size size(width, height);
  BuildQuarterTurnMaps(size, forward_map_x_, forward_map_y_, backward_map_x_, backward_map_y_);
  widened_images_.assign(2, cv::Mat());
  fused_images_.assign(2, cv::Mat());
  folded_images_.assign(2, cv::Mat());
  ratio_left_ = cv::Mat(size, CV_32FC3, cv::Scalar::all(1.0));
  ratio_right_ = cv::Mat(size, CV_32FC3, cv::Scalar::all(1.0));
  padded_ratio_ = cv::Mat::zeros(height, width + 2, CV_32FC3);
  padded_bias_ = cv::Mat::zeros(height, width + 2, CV_16SC3);
  bias_left_ = cv::Mat::zeros(size, CV_16SC3);
  bias_right_ = cv::Mat::zeros(size, CV_16SC3);
  initialized_ = true;
  return Status();
}

Status ImageFusionMGPCpu::CheckInputs(std::string_view function, const cv::Mat& left,
                                      const cv::Mat& right) const {
  using namespace fusion_internal;
  return CheckRequest(function, initialized_, cv::Size(width_, height_), left, right,
                      RequestPixels::kBgr);
}

// GetRatioMap does without this check because it never reads the ratio itself. PrepareFast turns
// it into row numbers: at 1000 rows a ratio of -1 would put rows.s at 1000 and rows.e at 0.
Status ImageFusionMGPCpu::CheckFastInputs(std::string_view function, const cv::Mat& left,
                                          const cv::Mat& right) const {
  if (Status status = CheckInputs(function, left, right); !status.ok()) return status;
  // The fast forms cut their rows with the crop ratio as it is now, set since Init or not.
  if (!MGP2::IsCropRatio(mgp_->GetCropRatio())) {
    return fusion_internal::Refuse(kInvalidParam, function,
                                   "!MGP2::IsCropRatio(mgp_->GetCropRatio())");
  }
  return Status();
}

// Does the work common to both fast forms and returns the row limits they go on with. Flattening
// writes into the pixels of `left` and `right` themselves, and the callers then measure the
// correction against these flattened images, since they are what the core was given.
ImageFusionMGPCpu::Rows ImageFusionMGPCpu::PrepareFast(cv::Mat& left, cv::Mat& right,
                                                       const cv::Mat& invalid_mask) {
  const double cr = mgp_->GetCropRatio();
  fusion_internal::FlattenOutsideSeam(left, cr);
  fusion_internal::FlattenOutsideSeam(right, cr);
  WrapExtend(left, widened_images_[0], kMarginRatio);
  WrapExtend(right, widened_images_[1], kMarginRatio);
  cv::Mat widened_mask;
  // The mask is widened like the images so that its columns line up with theirs. The core matches
  // its first row to the first row of the band, not of the panorama.
  if (!invalid_mask.empty()) WrapExtend(invalid_mask, widened_mask, kMarginRatio);
  for (auto& fused : fused_images_) {
    if (fused.size() != widened_images_[0].size()) {
      fused = cv::Mat::zeros(widened_images_[0].size(), widened_images_[0].type());
    }
  }
  mgp_->Fuse(widened_images_[0], widened_images_[1], fused_images_[0], fused_images_[1],
             widened_mask);
  folded_images_[0].create(left.size(), left.type());
  folded_images_[1].create(right.size(), right.type());

  const int fused_rows = fused_images_[0].rows;
  Rows rows{};
  // With 1000 rows and a ratio of 0.2, s is 400, e is 600 and b is 200; p is 50, which gives a =
  // 350 and z = 650. At a ratio of 1, s is 0, and the max with 1 holds e at 999, still a valid
  // row.
  rows.s = std::max(0, RoundHalfEven((1 - cr) * fused_rows * 0.5));
  rows.e = fused_rows - std::max(1, rows.s);
  rows.b = RoundHalfEven(fused_rows * cr);
  FoldWrapMarginsRows(fused_images_[0], folded_images_[0], rows.s, rows.e);
  FoldWrapMarginsRows(fused_images_[1], folded_images_[1], rows.s, rows.e);
  const int work_rows = height_;
  const int p = work_rows / 20;
  rows.a = std::max(rows.s - p, 0);
  rows.z = std::min(work_rows - 1, rows.e + p);
  return rows;
}

// The inputs are turned into the engine's own buffers, so the caller's pixels stay unchanged,
// unlike in the fast forms. Both checks and fusing come before the output maps are obtained, so a
// refused request does not touch them.
Status ImageFusionMGPCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray left_out, cv::OutputArray right_out) {
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  if (Status status = CheckInputs("hqc::ImageFusionMGPCpu::GetRatioMap", left, right);
      !status.ok()) {
    return status;
  }
  RotatePano(left, forward_map_x_, forward_map_y_, rotated_left_);
  RotatePano(right, forward_map_x_, forward_map_y_, rotated_right_);
  WrapExtend(rotated_left_, widened_images_[0], kMarginRatio);
  WrapExtend(rotated_right_, widened_images_[1], kMarginRatio);
  for (auto& fused : fused_images_) {
    if (fused.size() != widened_images_[0].size()) {
      fused = cv::Mat::zeros(widened_images_[0].size(), widened_images_[0].type());
    }
  }
  mgp_->Fuse(widened_images_[0], widened_images_[1], fused_images_[0], fused_images_[1], cv::Mat());
  FoldWrapMargins(fused_images_[0], folded_images_[0]);
  FoldWrapMargins(fused_images_[1], folded_images_[1]);
  cv::Mat left_map = fusion_internal::ReuseOrCreate(left_out, left.size(), CV_32FC3);
  cv::Mat right_map = fusion_internal::ReuseOrCreate(right_out, right.size(), CV_32FC3);
  ComputeColorRatioMaps(rotated_left_, rotated_right_, folded_images_[0], folded_images_[1],
                        left_map, right_map);
  fusion_internal::FinishRatioMaps(backward_map_x_, backward_map_y_, left_map, right_map);
  return Status();
}

Status ImageFusionMGPCpu::GetRatioMapFast(cv::InputArray left_in, cv::InputArray right_in,
                                          cv::OutputArray left_out, cv::OutputArray right_out,
                                          const cv::Mat& invalid_mask) {
  cv::Mat left = left_in.getMat();
  cv::Mat right = right_in.getMat();
  if (Status status = CheckFastInputs("hqc::ImageFusionMGPCpu::GetRatioMapFast", left, right);
      !status.ok()) {
    return status;
  }
  const Rows rows = PrepareFast(left, right, invalid_mask);
  ComputeColorRatioMapsCropped(left, right, folded_images_[0], folded_images_[1], ratio_left_,
                               ratio_right_, rows.s);
  // Neutral rows are laid on the outer side of each band, so the blur that follows eases the
  // correction towards 1 instead of mixing in values from an earlier call.
  ratio_left_.rowRange(rows.a, std::max(rows.a, rows.s)).setTo(cv::Scalar::all(1.0));
  ratio_right_.rowRange(std::min(rows.e, rows.z + 1), rows.z + 1).setTo(cv::Scalar::all(1.0));
  // These are views, so blurring them changes the maps themselves. With 1000 rows and a ratio of
  // 0.2 the left one spans rows 350 to 549 and the right one 450 to 649. A very small ratio can
  // round rows.b to 0, hence the checks for empty views.
  cv::Mat left_band = ratio_left_.rowRange(rows.a, std::min(rows.a + rows.b, height_));
  cv::Mat right_band = ratio_right_.rowRange(std::max(rows.z - rows.b, 0), rows.z);
  if (!left_band.empty()) WrapBoxBlur(fusion_internal::kRatioBlurKernel, left_band);
  if (!right_band.empty()) WrapBoxBlur(fusion_internal::kRatioBlurKernel, right_band);
  FadeRatioMapsToOne(ratio_left_, ratio_right_);
  cv::Mat left_map = fusion_internal::ReuseOrCreate(left_out, left.size(), CV_32FC3);
  cv::Mat right_map = fusion_internal::ReuseOrCreate(right_out, right.size(), CV_32FC3);
  RotateRatioBand(ratio_left_, rows.a, rows.a + rows.b, left_map);
  RotateRatioBand(ratio_right_, rows.z - rows.b, rows.z, right_map);
  EqualizeRatioMapSeam(left_map);
  EqualizeRatioMapSeam(right_map);
  return Status();
}

// Follows the same path as GetRatioMapFast with additive offsets, whose neutral value is 0 instead
// of 1.
Status ImageFusionMGPCpu::GetYUVBiasMapFast(cv::InputArray left_in, cv::InputArray right_in,
                                            cv::OutputArray left_y, cv::OutputArray left_u,
                                            cv::OutputArray left_v, cv::OutputArray right_y,
                                            cv::OutputArray right_u, cv::OutputArray right_v,
                                            const cv::Mat& invalid_mask, bool half_chroma) {
  cv::Mat left = left_in.getMat();
  cv::Mat right = right_in.getMat();
  if (Status status = CheckFastInputs("hqc::ImageFusionMGPCpu::GetYUVBiasMapFast", left, right);
      !status.ok()) {
    return status;
  }
  const Rows rows = PrepareFast(left, right, invalid_mask);
  ComputeYuvBias(left, right, folded_images_[0], folded_images_[1], bias_left_, bias_right_, rows.s,
                 rows.e);
  // The previous call left its turned result in these buffers, so the rows outside the measured
  // ones must be cleared before the blur reads them.
  bias_left_.rowRange(rows.a, std::max(rows.a, rows.s)).setTo(cv::Scalar::all(0));
  bias_right_.rowRange(std::min(rows.e, rows.z + 1), rows.z + 1).setTo(cv::Scalar::all(0));
  cv::Mat left_band = bias_left_.rowRange(rows.a, std::min(rows.a + rows.b, height_));
  cv::Mat right_band = bias_right_.rowRange(std::max(rows.z - rows.b, 0), rows.z);
  if (!left_band.empty()) WrapBoxBlur(fusion_internal::kRatioBlurKernel, left_band);
  if (!right_band.empty()) WrapBoxBlur(fusion_internal::kRatioBlurKernel, right_band);
  // Turned in place; RotateBand reads from padded_bias_, which the second call can overwrite
  // because the first has finished with it.
  RotateBiasBand(bias_left_, rows.a, rows.a + rows.b, bias_left_);
  RotateBiasBand(bias_right_, rows.z - rows.b, rows.z, bias_right_);
  SplitBias(bias_left_, left_y, left_u, left_v, half_chroma);
  SplitBias(bias_right_, right_y, right_u, right_v, half_chroma);
  return Status();
}

void ImageFusionMGPCpu::RotateRatioBand(const cv::Mat& map, int lo, int hi, cv::Mat& out) {
  RotateBand<cv::Vec3f>(map, padded_ratio_, backward_map_x_, backward_map_y_, lo, hi, out,
                        [](cv::Vec3f& o, const float* v) {
                          o = v ? cv::Vec3f(v[0], v[1], v[2]) : cv::Vec3f(1, 1, 1);
                        });
}

void ImageFusionMGPCpu::RotateBiasBand(const cv::Mat& map, int lo, int hi, cv::Mat& out) {
  RotateBand<cv::Vec3s>(map, padded_bias_, backward_map_x_, backward_map_y_, lo, hi, out,
                        [](cv::Vec3s& o, const float* v) {
                          if (!v) {
                            o = cv::Vec3s(0, 0, 0);
                            return;
                          }
                          // The cast rounds to nearest, so 2.75 becomes 3 and -2.75 becomes -3; a
                          // plain cast would pull both towards 0 and weaken the correction.
                          for (int ch = 0; ch < 3; ++ch) o[ch] = cv::saturate_cast<int16_t>(v[ch]);
                        });
}

}  // namespace hqc
