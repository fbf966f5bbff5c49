/*
 * Turns a pair of device panoramas into two colour-ratio maps through a fixed chain of CUDA
 * kernels with one host step in the middle. Init sizes the tables and work images; GetRatioMap
 * checks its arguments and runs the chain, each step reading what earlier ones left in the member
 * images. After each launch Launched waits for the device and turns an error into a Status, which
 * ends the chain. As the work images are shared members, one engine serves one request at a time.
 */
#include "vision/fusion/cuda_poisson_engine.h"

#include <opencv2/core/cuda.hpp>

#include "gpu/cuda/cuda_error.h"
#include "vision/fusion/engine_steps.h"
#include "vision/fusion/fusion_kernels.h"
#include "vision/fusion/poisson_solver.h"

namespace hqc {
namespace {

constexpr const char* kFunction = "hqc::MLPFusionMLPCUDA::GetRatioMap";
// The panorama is widened by a fifth for the solve; the kernels widen it the same way.
constexpr float kWidening = 1.20001f;
// 2^31, the first float past the int range.
constexpr float kPastInt = 2147483648.0f;

// The view borrows the image's memory and takes its row step in bytes. Nothing checks T against
// the pixel type, so each caller has to name the element the image was created with.
template <typename T>
FusionView<T> ViewOf(const cv::cuda::GpuMat& mat) {
  return {mat.cols, mat.rows, static_cast<int>(mat.step), reinterpret_cast<T*>(mat.data)};
}

template <typename T>
FusionView<T> ViewOf(const CUMat& mat) {
  return {mat.cols(), mat.rows(), static_cast<int>(mat.step()), reinterpret_cast<T*>(mat.data())};
}

// Rounds up so that a partial block still covers the last columns and rows: 100 pixels in blocks
// of 16 give 115 / 16 = 7 blocks, which span 112.
dim3 Grid(int width, int height, int block) {
  return dim3((width + block - 1) / block, (height + block - 1) / block, 1);
}

// The outcome of the launches queued so far, waited for.
Status Launched(const char* step) {
  // A launch returns before its kernel has run, so an error raised while it executes shows only
  // after this wait.
  cudaDeviceSynchronize();
  const cudaError_t error = cudaGetLastError();
  if (error == cudaSuccess) return Status();
  const std::string text = cud::CudaErrorString(error) + " " + step;
  tvq::LogMessage(__FILE__, kFunction, __LINE__, tvq::log_internal::kE) << "hqc: " << text;
  return Status(kCudaError, text);
}

// The pointer is to the caller's own header, valid only as long as that is. Host images give null,
// which GetRatioMap reports just like an empty image.
const cv::cuda::GpuMat* DeviceInput(cv::InputArray input) {
  if (input.kind() != cv::_InputArray::CUDA_GPU_MAT) return nullptr;
  return static_cast<const cv::cuda::GpuMat*>(input.getObj());
}

}  // namespace

MLPFusionMLPCUDA::~MLPFusionMLPCUDA() = default;

// Both size checks come before any member changes, so a refused size leaves an engine that was
// already set up usable at its old size.
Status MLPFusionMLPCUDA::Init(int width, int height) {
  // The ratio step reads the row above the middle one: a single row has none.
  if (width <= 0 || height < 2) {
    return fusion_internal::Refuse(kInvalidParam, "hqc::MLPFusionMLPCUDA::Init",
                                   "width <= 0 || height < 2");
  }
  // The widened panorama's width has to be an int.
  if (static_cast<float>(width) * kWidening >= kPastInt) {
    return fusion_internal::Refuse(kInvalidParam, "hqc::MLPFusionMLPCUDA::Init",
                                   "the widened width leaves the int range");
  }
  width_ = width;
  height_ = height;
  cv::Mat fx, fy, bx, by;
  fusion_internal::BuildQuarterTurnMaps(cv::Size(width, height), fx, fy, bx, by);
  cv::subtract(fx, 1, fx);
  cv::subtract(bx, 1, bx);
  // The cast drops the fraction: a width of 200 gives 240.002 and so 240 columns.
  extended_width_ = static_cast<int>(static_cast<float>(width) * kWidening);
  // The divisor stays on the host, where SolvePoisson uses it, and has the size of target_field_,
  // since the division there goes coefficient by coefficient.
  ScreenedPoissonSolver().PrepareDenominator(cv::Size(extended_width_, height), denominator_);
  forward_map_x_ = CUMat(fx);
  forward_map_y_ = CUMat(fy);
  backward_map_x_ = CUMat(bx);
  backward_map_y_ = CUMat(by);
  remapped_left_.create(height, width, CV_8UC3);
  remapped_right_.create(height, width, CV_8UC3);
  // Zeroed: with an odd widening the last column is written by no kernel.
  extended_left_ = CUMat(cv::Mat::zeros(height, extended_width_, CV_8UC3));
  extended_right_ = CUMat(cv::Mat::zeros(height, extended_width_, CV_8UC3));
  target_field_.create(height, extended_width_, CV_32FC3);
  solution_.create(height, extended_width_, CV_8UC3);
  fused_.create(height, width, CV_8UC3);
  ratio_left_.create(height, width, CV_32FC3);
  ratio_right_.create(height, width, CV_32FC3);
  // The read-only copies take the size of their first copy and refuse any other: those of an
  // earlier size would be read in place of this one's values, and past their end.
  ratio_copy_left_.release();
  ratio_copy_right_.release();
  edge_copy_.release();
  initialized_ = true;
  return Status();
}

Status MLPFusionMLPCUDA::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                     cv::OutputArray left_out, cv::OutputArray right_out) {
  using fusion_internal::Refuse;
  if (!initialized_) return Refuse(kUninited, kFunction, "!initialized_");
  const cv::cuda::GpuMat* left = DeviceInput(left_in);
  const cv::cuda::GpuMat* right = DeviceInput(right_in);
  if (!left || !right || left->empty() || right->empty()) {
    return Status(kInvalidParam, "input image empty");
  }
  const cv::Size size(width_, height_);
  if (left->size() != size || right->size() != size) {
    return Status(kInvalidParam, "input image size invalid");
  }
  if (left->channels() != 3 || right->channels() != 3) {
    return Status(kInvalidParam, "input image channel invalid");
  }
  // The kernels read bytes.
  if (left->depth() != CV_8U || right->depth() != CV_8U) {
    return Status(kInvalidParam, "input image depth invalid");
  }
  if (left_out.kind() != cv::_InputArray::CUDA_GPU_MAT ||
      right_out.kind() != cv::_InputArray::CUDA_GPU_MAT) {
    return Refuse(kInvalidParam, kFunction, "outputs are not device images");
  }
  // No output is touched until these five steps have succeeded. From the first TurnBack on, a
  // failure can leave the left map written and the right one as it was.
  Status status = RemapExtend(*left, *right);
  if (status.ok()) status = GetLaplacian();
  if (status.ok()) status = SolvePoisson();
  if (status.ok()) status = FusionSide();
  if (status.ok()) status = CalRatio();
  if (!status.ok()) return status;
  cv::cuda::GpuMat& left_map = left_out.getGpuMatRef();
  cv::cuda::GpuMat& right_map = right_out.getGpuMatRef();
  status = TurnBack(ratio_left_, output_left_, left_map, "remap left");
  if (status.ok()) status = TurnBack(ratio_right_, output_right_, right_map, "remap right");
  if (!status.ok()) return status;
  if (Status status = ControlLeftAndRight(left_map); !status.ok()) return status;
  return ControlLeftAndRight(right_map);
}

Status MLPFusionMLPCUDA::RemapExtend(const cv::cuda::GpuMat& left, const cv::cuda::GpuMat& right) {
  // One launch fills two pairs: the turned images at the Init width, kept for CalRatio, and the
  // widened ones, which GetLaplacian reads.
  fusion_kernels::RemapExtend(Grid(width_, height_, 16), dim3(16, 16, 1),
                              ViewOf<const uchar3>(left), ViewOf<const uchar3>(right),
                              ViewOf<const float>(forward_map_x_),
                              ViewOf<const float>(forward_map_y_), ViewOf<uchar3>(remapped_left_),
                              ViewOf<uchar3>(remapped_right_), ViewOf<uchar3>(extended_left_),
                              ViewOf<uchar3>(extended_right_));
  return Launched("kernel_remap_extend");
}

Status MLPFusionMLPCUDA::GetLaplacian() {
  fusion_kernels::Laplacian(
      Grid(extended_width_, height_, 16), dim3(16, 16, 1), ViewOf<const uchar3>(extended_left_),
      ViewOf<const uchar3>(extended_right_), ViewOf<float3>(target_field_), lambda_);
  return Launched("kernel_GetLaplacian");
}

Status MLPFusionMLPCUDA::SolvePoisson() {
  const cv::Mat field = target_field_.download();
  std::vector<cv::Mat> channels;
  cv::split(field, channels);
  // In the cosine domain the screened Poisson equation is diagonal, so solving it takes one
  // division per coefficient between a forward and an inverse transform. The loop variable is a
  // reference, so each solved channel replaces its field in `channels`, ready for the merge.
  for (auto& channel : channels) {
    cv::Mat spectrum;
    CosineTransform(channel, spectrum, false);
    cv::divide(spectrum, denominator_, spectrum);
    CosineTransform(spectrum, channel, true);
  }
  cv::Mat merged, solved;
  cv::merge(channels, merged);
  // The conversion rounds and saturates: 260.3 becomes 255 and -4 becomes 0.
  merged.convertTo(solved, CV_8U, 1, 0);
  solution_.upload(solved);
  return Status();
}

Status MLPFusionMLPCUDA::FusionSide() {
  fusion_kernels::FusionSide(Grid(width_, height_, 32), dim3(32, 32, 1),
                             ViewOf<const uchar3>(solution_), ViewOf<uchar3>(fused_));
  return Launched("kernelFusionSide");
}

Status MLPFusionMLPCUDA::CalRatio() {
  const dim3 block(32, 32, 1);
  fusion_kernels::CalRatio(Grid(width_, height_, 32), block, ViewOf<const uchar3>(remapped_left_),
                           ViewOf<const uchar3>(remapped_right_), ViewOf<const uchar3>(fused_),
                           ViewOf<float3>(ratio_left_), ViewOf<float3>(ratio_right_));
  if (Status status = Launched("kernel_calRatio"); !status.ok()) return status;
  // The blur writes over the maps it smooths, so it reads neighbours from these copies; without
  // them a block could pick up pixels that another had already blurred.
  ratio_left_.copyTo(ratio_copy_left_);
  ratio_right_.copyTo(ratio_copy_right_);
  fusion_kernels::Blur(Grid(width_, height_, 32), block, ViewOf<float3>(ratio_left_),
                       ViewOf<float3>(ratio_right_), BlurSize{3, 11},
                       ViewOf<const float3>(ratio_copy_left_),
                       ViewOf<const float3>(ratio_copy_right_));
  if (Status status = Launched("kernel_blur"); !status.ok()) return status;
  // A height of 100 gives 25 rows to fade. Heights 2 and 3 give 0, for which Grid would return no
  // blocks, and CUDA refuses such a launch.
  const int quarter = height_ / 4;
  if (quarter == 0) return Status();  // No row to fade.
  fusion_kernels::ControlRatioMap(Grid(width_, quarter, 32), block, ViewOf<float3>(ratio_left_),
                                  ViewOf<float3>(ratio_right_), quarter);
  return Launched("kernel_controlRatioMap");
}

Status MLPFusionMLPCUDA::TurnBack(const CUMat& ratio, CUMat& own, cv::cuda::GpuMat& out,
                                  const char* step) {
  // Device memory cannot be allocated through the header: it comes from `own`.
  if (out.size() != cv::Size(width_, height_) || out.type() != CV_32FC3) {
    own.create(height_, width_, CV_32FC3);
    out = own.toGpuMat();
  }
  fusion_kernels::RemapBilinear(Grid(width_, height_, 32), dim3(32, 32, 1),
                                ViewOf<const float3>(ratio), ViewOf<const float>(backward_map_x_),
                                ViewOf<const float>(backward_map_y_), ViewOf<float3>(out));
  return Launched(step);
}

Status MLPFusionMLPCUDA::ControlLeftAndRight(cv::cuda::GpuMat& out) {
  // A tenth of the width, rounded down: 20 columns of 200, none of 9.
  const int n = static_cast<int>(static_cast<float>(width_) * 0.1f);
  if (n == 0) return Status();  // No column to equalise.
  // The kernel writes `out` while it needs the pixels as they were. One copy serves both maps in
  // turn, refilled on each call.
  CUMat(out).copyTo(edge_copy_);
  fusion_kernels::ControlLeftAndRight(Grid(n, height_, 32), dim3(32, 32, 1), ViewOf<float3>(out), n,
                                      ViewOf<const float3>(edge_copy_));
  return Launched("kernel_controlLeftAndRight");
}

}  // namespace hqc
