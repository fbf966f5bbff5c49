#include "vision/isp/white_balance/raw_process.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/common/rounding.h"

namespace hqc::isp {
namespace {

constexpr float kMaxCommonGain = 1000;
constexpr int kPlanes = 4;

Status InvalidInput() {
  LOG(V) << "hqc: input invalid.";
  return Status(kInvalidParam);
}

// One row of samples, the two positions of a cell interleaved: (s − black) / ratio × gain + add
// per sample, in that order, rounded. `gains` holds one gain per cell for each position, or is
// null for no gain. `target` may be `source`: each sample is read before it is written.
struct RowSteps {
  float black[2], ratio[2], add[2];
  const float* gains[2];
};

template <bool kWithGain>
void ProcessRow(const uint16_t* source, uint16_t* target, int cells, const RowSteps& steps) {
  int i = 0;
#if CV_SIMD
  const int lanes = cv::v_uint16::nlanes;
  const int half = cv::v_float32::nlanes;
  cv::v_float32 black[2], ratio[2], add[2];
  for (int dx = 0; dx < 2; ++dx) {
    black[dx] = cv::vx_setall_f32(steps.black[dx]);
    ratio[dx] = cv::vx_setall_f32(steps.ratio[dx]);
    add[dx] = cv::vx_setall_f32(steps.add[dx]);
  }
  for (; i + lanes <= cells; i += lanes) {
    cv::v_uint16 samples[2];
    cv::v_load_deinterleave(source + 2 * i, samples[0], samples[1]);
    for (int dx = 0; dx < 2; ++dx) {
      cv::v_uint32 parts[2];
      cv::v_expand(samples[dx], parts[0], parts[1]);
      cv::v_int32 rounded[2];
      for (int p = 0; p < 2; ++p) {
        cv::v_float32 value =
            (cv::v_cvt_f32(cv::v_reinterpret_as_s32(parts[p])) - black[dx]) / ratio[dx];
        if constexpr (kWithGain) value = value * cv::vx_load(steps.gains[dx] + i + p * half);
        rounded[p] = SaturateRounded(value + add[dx]);
      }
      samples[dx] = cv::v_pack_u(rounded[0], rounded[1]);
    }
    cv::v_store_interleave(target + 2 * i, samples[0], samples[1]);
  }
#endif
  for (; i < cells; ++i) {
    for (int dx = 0; dx < 2; ++dx) {
      float value = (source[2 * i + dx] - steps.black[dx]) / steps.ratio[dx];
      if constexpr (kWithGain) value = value * steps.gains[dx][i];
      target[2 * i + dx] = SaturateRounded(value + steps.add[dx]);
    }
  }
}

// Splits the map into its normalised per-position planes and the square root of the common part.
void NormaliseMap(const cv::Mat& map, int plane_rows, cv::Mat& planes, cv::Mat& common) {
  planes = map.rowRange(0, kPlanes * plane_rows).clone();
  common.create(plane_rows, map.cols, map.type());
  for (int i = 0; i < plane_rows; ++i) {
    float* rows[kPlanes];
    for (int p = 0; p < kPlanes; ++p) rows[p] = planes.ptr<float>(p * plane_rows + i);
    float* gain = common.ptr<float>(i);
    for (int j = 0; j < map.cols; ++j) {
      float smallest = kMaxCommonGain;
      for (int p = 0; p < kPlanes; ++p) {
        if (rows[p][j] < smallest) smallest = rows[p][j];
      }
      for (int p = 0; p < kPlanes; ++p) rows[p][j] /= smallest;
      gain[j] = std::sqrt(smallest);
    }
  }
}

// The two map rows about a row pair, and where the pair lies between them (the weight of the
// upper one).
struct MapRows {
  const float* top[4];
  const float* bottom[4];
  float u;
  float last_col;  // The raw image's last column.
  int cols;        // The map's columns.
};

// gains[k * cells + i]: the map's bilinear gain for position k at cell i of a row pair, where the
// cell's first column falls on the map, the four weighted terms summed left to right.
void RowPairGains(const MapRows& rows, int cells, float* __restrict gains) {
  const float scale = static_cast<float>(rows.cols - 1);
  const float u = rows.u;
  int i = 0;
#if CV_SIMD
  const int lanes = cv::v_float32::nlanes;
  int steps[cv::v_int32::nlanes];
  for (int lane = 0; lane < lanes; ++lane) steps[lane] = 2 * lane;
  const cv::v_int32 lane_columns = cv::vx_load(steps);
  const cv::v_int32 last_index = cv::vx_setall_s32(rows.cols - 1), one_index = cv::vx_setall_s32(1);
  const cv::v_float32 one = cv::vx_setall_f32(1), half = cv::vx_setall_f32(0.5F);
  const cv::v_float32 last_col = cv::vx_setall_f32(rows.last_col),
                      scales = cv::vx_setall_f32(scale);
  const cv::v_float32 upper = cv::vx_setall_f32(u), lower = cv::vx_setall_f32(1 - u);
  for (; i + lanes <= cells; i += lanes) {
    const cv::v_float32 fx =
        (cv::v_cvt_f32(cv::vx_setall_s32(2 * i) + lane_columns) + half) / last_col * scales;
    const cv::v_int32 x0 = cv::v_trunc(fx);
    const cv::v_int32 x1 = cv::v_min(x0 + one_index, last_index);
    const cv::v_float32 t = one - (fx - cv::v_cvt_f32(x0));
    const cv::v_float32 w00 = upper * t, w01 = upper * (one - t), w10 = lower * t,
                        w11 = lower * (one - t);
    for (int k = 0; k < 4; ++k) {
      const cv::v_float32 gain =
          w00 * cv::v_lut(rows.top[k], x0) + w01 * cv::v_lut(rows.top[k], x1) +
          w10 * cv::v_lut(rows.bottom[k], x0) + w11 * cv::v_lut(rows.bottom[k], x1);
      cv::v_store(gains + k * cells + i, gain);
    }
  }
#endif
  for (; i < cells; ++i) {
    const float fx = (static_cast<float>(2 * i) + 0.5F) / rows.last_col * scale;
    const int x0 = static_cast<int>(fx);
    const int x1 = std::min(rows.cols - 1, x0 + 1);
    const float t = 1 - (fx - static_cast<float>(x0));
    const float w00 = u * t, w01 = u * (1 - t), w10 = (1 - u) * t, w11 = (1 - u) * (1 - t);
    for (int k = 0; k < 4; ++k) {
      gains[k * cells + i] = w00 * rows.top[k][x0] + w01 * rows.top[k][x1] +
                             w10 * rows.bottom[k][x0] + w11 * rows.bottom[k][x1];
    }
  }
}

}  // namespace

namespace internal {

Status RawProcessCPU(const cv::Mat& raw, cv::Mat& output, int raw_type,
                     const float white_balance[3], const float black_level[4],
                     const cv::Mat& vignette_map, cv::Mat& vignette_gain, RawProcessFlags flags) {
  if (raw.empty() || raw.type() != CV_16UC1) return InvalidInput();
  if (Status status = CheckWholeCells(raw); !status.ok()) return status;
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) return status;
  const bool use_vignette = flags.apply_vignette && !vignette_map.empty();
  if (use_vignette && (vignette_map.type() != CV_32FC1 || vignette_map.rows < kPlanes)) {
    LOG(V) << "hqc: vignette map should be CV_32FC1 with at least 4 rows.";
    return Status(kInvalidParam);
  }
  float black[4], ratio[4] = {1, 1, 1, 1}, add[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    black[k] = black_level[k];
    if (flags.apply_white_balance) {
      ratio[k] = white_balance[ColorOfPosition(filter, k)] / white_balance[kColorGreen];
    }
    if (!flags.keep_black_subtracted) add[k] = black[k];
  }
  cv::Mat planes;
  const int plane_rows = vignette_map.rows / kPlanes;
  const int plane_cols = vignette_map.cols;
  if (use_vignette) NormaliseMap(vignette_map, plane_rows, planes, vignette_gain);
  output.create(raw.size(), raw.type());
  const float last_row = static_cast<float>(raw.rows - 1);
  const float last_col = static_cast<float>(raw.cols - 1);
  const int cells = raw.cols / 2;
  ForEachRowPair(raw.rows, [&](int y) {
    const float* gains = nullptr;
    if (use_vignette) {
      const float fy =
          (static_cast<float>(y) + 0.5F) / last_row * static_cast<float>(plane_rows - 1);
      const int y0 = static_cast<int>(fy);
      const int y1 = std::min(plane_rows - 1, y0 + 1);
      MapRows rows{{}, {}, 1 - (fy - static_cast<float>(y0)), last_col, plane_cols};
      for (int k = 0; k < 4; ++k) {
        rows.top[k] = planes.ptr<float>(k * plane_rows + y0);
        rows.bottom[k] = planes.ptr<float>(k * plane_rows + y1);
      }
      // The gains of the row pair's cells first, then the samples.
      thread_local std::vector<float> row_gains;
      row_gains.resize(4 * static_cast<size_t>(cells));
      RowPairGains(rows, cells, row_gains.data());
      gains = row_gains.data();
    }
    for (int dy = 0; dy < 2; ++dy) {
      const int k = 2 * dy;
      RowSteps steps{{black[k], black[k + 1]},
                     {ratio[k], ratio[k + 1]},
                     {add[k], add[k + 1]},
                     {nullptr, nullptr}};
      const uint16_t* source = raw.ptr<uint16_t>(y + dy);
      uint16_t* target = output.ptr<uint16_t>(y + dy);
      if (gains) {
        steps.gains[0] = gains + k * cells;
        steps.gains[1] = gains + (k + 1) * cells;
        ProcessRow<true>(source, target, cells, steps);
      } else {
        ProcessRow<false>(source, target, cells, steps);
      }
    }
  });
  return Status();
}

}  // namespace internal

Status RawProcess(cv::InputArray raw, cv::OutputArray output, int raw_type,
                  const float white_balance[3], const float black_level[4],
                  const cv::Mat& vignette_map, cv::OutputArray vignette_gain,
                  RawProcessFlags flags) {
  if (!IsHost(raw) || output.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  const cv::Mat input = raw.getMat();
  if (input.empty() || input.type() != CV_16UC1) return InvalidInput();
  cv::Mat scratch;
  const bool wants_gain = vignette_gain.needed() && vignette_gain.kind() == cv::_InputArray::MAT;
  cv::Mat& gain = wants_gain ? vignette_gain.getMatRef() : scratch;
  return internal::RawProcessCPU(input, output.getMatRef(), raw_type, white_balance, black_level,
                                 vignette_map, gain, flags);
}

Status RawProcess(cv::InputArray raw, cv::OutputArray output, const RawParams& params,
                  cv::OutputArray vignette_gain, RawProcessFlags flags) {
  return RawProcess(raw, output, params.rawType, params.asShotNeutral, params.blackLevel,
                    params.vignetteMap, vignette_gain, flags);
}

}  // namespace hqc::isp
