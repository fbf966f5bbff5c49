#include "vision/isp/common/fast_gray.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "gpu/cuda/cumat/cumat.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/common/row_kernels.h"
#include "vision/isp/curve/tone_curve.h"

namespace hqc::isp {
namespace {

// BT.709 luma weights in 16-bit fixed point; green's is per sample, the cell holding two.
constexpr uint32_t kRedWeight = 13933, kGreenWeight = 23435, kBlueWeight = 4732;
constexpr float kBrightTarget = 0.1842F;

Status CheckGoodGray(cv::Size input, int input_type, cv::Size output, int output_type,
                     bool full_resolution) {
  if (input_type != CV_16UC1 || output_type != CV_8UC1) {
    LOG(E) << "hqc: input.type == CV_16UC1 && output.type == CV_8UC1";
    return Status(kInvalidParam);
  }
  // Without a whole cell there is no grey image to scale up to the full size.
  const cv::Size wanted = full_resolution ? input : cv::Size(input.width / 2, input.height / 2);
  if (output != wanted || input.width < 2 || input.height < 2 ||
      (!full_resolution && (input.width % 2 || input.height % 2))) {
    LOG(E) << "hqc: Size not matching";
    return Status(kInvalidParam);
  }
  return Status();
}

// The S-curve table for a count, whose spare entries after the last give the look-up row the
// room it may read. Kept for the next call with the same count: building one of 65536 entries
// costs more than a preview's whole lookup.
static_assert(Curve<uint8_t>::kSpareEntries >= kLookUpSlack);
struct SCurve {
  Curve<uint8_t> table;
};

std::shared_ptr<const SCurve> SCurveTable(int count) {
  static std::mutex mutex;
  static std::shared_ptr<const SCurve> cached;
  static int cached_count = -1;
  {
    const std::lock_guard lock(mutex);
    if (cached && cached_count == count) return cached;
  }
  // Built without the lock: the build runs on the workers, and one that waits for it may be handed
  // another preview, which asks for a table in turn.
  auto curve = std::make_shared<SCurve>();
  if (!BuildToneCurveLut(count, curve->table, true).ok()) return nullptr;
  const std::lock_guard lock(mutex);
  cached = curve;
  cached_count = count;
  return curve;
}

Status NoTable() {
  LOG(E) << "hqc: the maximum value should be at least 1";
  return Status(kInvalidParam);
}

// Fills `half` with the cell means of a raw image.
void CellMeans(const cv::Mat& input, cv::Mat& half) {
  half.create(input.rows / 2, input.cols / 2, CV_16UC1);
  const auto cell_mean_row = ActiveRowKernels().cell_mean_row;
  ForEachRow(half.rows, [&](int i) {
    cell_mean_row(input.ptr<uint16_t>(2 * i), input.ptr<uint16_t>(2 * i + 1), half.ptr<uint16_t>(i),
                  half.cols);
  });
}

}  // namespace

namespace common {

Status FastGoodGrayCPU(const cv::Mat& input, cv::Mat& output, int raw_type, int max_value,
                       bool full_resolution) {
  if (Status status =
          CheckGoodGray(input.size(), input.type(), output.size(), output.type(), full_resolution);
      !status.ok()) {
    return status;
  }
  cv::Mat half(input.rows / 2, input.cols / 2, CV_16UC1);
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) {
    LOG(E) << "GetFilterFromRawType(raw_type, &filter)"
           << " failed: " << status;
    return status;
  }
  ForEachRow(half.rows, [&](int i) {
    uint16_t* out = half.ptr<uint16_t>(i);
    for (int j = 0; j < half.cols; ++j) {
      uint32_t sums[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        sums[ColorOfPosition(filter, k)] += input.ptr<uint16_t>(2 * i + (k >> 1))[2 * j + (k & 1)];
      }
      out[j] =
          static_cast<uint16_t>((kRedWeight * sums[kColorRed] + kGreenWeight * sums[kColorGreen] +
                                 kBlueWeight * sums[kColorBlue]) >>
                                16);
    }
  });
  cv::Mat half8 = full_resolution ? cv::Mat(half.size(), CV_8UC1) : output;
  const auto table = SCurveTable(max_value);
  if (!table) return NoTable();
  if (Status status = UseCurve(half, half8, CV_8UC1, table->table); !status.ok()) {
    LOG(E) << "UseCurve(half_gray, half_gray_8U, CV_8UC1, gamma_lut)"
           << " failed: " << status;
    return status;
  }
  if (full_resolution) cv::resize(half8, output, output.size(), 0, 0, cv::INTER_LINEAR);
  return Status();
}

Status FastHalfGrayCPU(const cv::Mat& input, cv::Mat& output, int max_value) {
  if (input.empty() || input.type() != CV_16UC1) return Status(kInvalidParam);
  if (output.type() != CV_8UC1 || output.size() != cv::Size(input.cols / 2, input.rows / 2)) {
    LOG(E) << "hqc: Size not matching";
    return Status(kInvalidParam);
  }
  const auto table = SCurveTable(max_value);
  if (!table) return NoTable();
  const uint8_t* entries = table->table.data();
  const int last = table->table.max_index();
  const auto cell_mean_lookup_row = ActiveRowKernels().cell_mean_lookup_row;
  ForEachRow(output.rows, [&](int i) {
    cell_mean_lookup_row(input.ptr<uint16_t>(2 * i), input.ptr<uint16_t>(2 * i + 1),
                         output.ptr<uint8_t>(i), output.cols, entries, last);
  });
  return Status();
}

}  // namespace common

Status FastGoodGray(cv::InputArray input, cv::OutputArray output, int raw_type, int max_value,
                    bool full_resolution) {
  if (IsHost(input) && output.kind() == cv::_InputArray::MAT) {
    cv::Mat& out = output.getMatRef();
    const cv::Mat in = input.getMat();
    if (Status status =
            CheckGoodGray(in.size(), in.type(), out.size(), out.type(), full_resolution);
        !status.ok()) {
      return status;
    }
    return common::FastGoodGrayCPU(in, out, raw_type, max_value, full_resolution);
  }
  if (IsGpu(input) && output.kind() == cv::_InputArray::CUDA_GPU_MAT) {
    const cv::cuda::GpuMat& in = GpuInput(input);
    cv::cuda::GpuMat& out = output.getGpuMatRef();
    if (Status status =
            CheckGoodGray(in.size(), in.type(), out.size(), out.type(), full_resolution);
        !status.ok()) {
      return status;
    }
    const cv::Mat host_in = CUMat(in).download();
    cv::Mat host_out(out.size(), CV_8UC1);
    const Status status =
        common::FastGoodGrayCPU(host_in, host_out, raw_type, max_value, full_resolution);
    // A failed stage leaves the host image unwritten: keep the caller's pixels then.
    if (!status.ok()) return status;
    CUMat device_out(out);
    device_out.copyFrom(host_out);
    return status;
  }
  if (KindOf(input) == ArrayKind::kUMat && output.kind() == cv::_InputArray::UMAT) {
    return Status(kNotImplement);
  }
  return Status(kInvalidParam);
}

Status FastHalfGray(cv::InputArray input, cv::OutputArray output, int max_value) {
  if (!IsHost(input) || output.kind() != cv::_InputArray::MAT) return Status(kInvalidParam);
  const cv::Mat in = input.getMat();
  output.create(in.rows / 2, in.cols / 2, CV_8UC1);
  return common::FastHalfGrayCPU(in, output.getMatRef(), max_value);
}

Status FastBrightHalfGray(const cv::Mat& input, cv::Mat& output, int max_value, int black_level) {
  if (input.empty() || input.type() != CV_16UC1) {
    LOG(E) << "hqc: input should be CV_16UC1";
    return Status(kInvalidParam);
  }
  cv::Mat half;
  CellMeans(input, half);
  const double mean = cv::mean(half)[0];
  const double above = mean - black_level;
  if (above <= 0) {
    LOG(E) << "hqc: input is probably a black frame. ";
    return Status(kInvalidParam);
  }
  const int range = max_value - black_level;
  const double gain = static_cast<float>(range) * kBrightTarget / above;
  const auto table = SCurveTable(range);
  if (!table) return NoTable();
  output.create(half.size(), CV_8UC1);
  ForEachRow(half.rows, [&](int i) {
    const uint16_t* in = half.ptr<uint16_t>(i);
    uint8_t* out = output.ptr<uint8_t>(i);
    for (int j = 0; j < half.cols; ++j) {
      // Clamped before it is truncated, so that a product beyond any int still takes the last
      // entry; for every other value the two orders agree.
      const double k = std::clamp((in[j] - black_level) * gain, 0.0, static_cast<double>(range));
      out[j] = table->table[static_cast<int>(k)];
    }
  });
  return Status();
}

}  // namespace hqc::isp
