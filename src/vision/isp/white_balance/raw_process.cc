#include "vision/isp/white_balance/raw_process.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

constexpr float kMaxCommonGain = 1000;
constexpr int kPlanes = 4;

Status InvalidInput() {
  LOG(V) << "hqc: input invalid.";
  return Status(kInvalidParam);
}

uint16_t SaturateRounded(float value) {
  const float rounded = std::nearbyint(value);  // Ties to even in the default rounding mode.
  if (!(rounded > 0)) return 0;
  return rounded > 65535 ? 65535 : static_cast<uint16_t>(rounded);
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
  ForEachRowPair(raw.rows, [&](int y) {
    const uint16_t* in[2] = {raw.ptr<uint16_t>(y), raw.ptr<uint16_t>(y + 1)};
    uint16_t* out[2] = {output.ptr<uint16_t>(y), output.ptr<uint16_t>(y + 1)};
    int y0 = 0, y1 = 0;
    float u = 1;
    if (use_vignette) {
      const float fy =
          (static_cast<float>(y) + 0.5F) / last_row * static_cast<float>(plane_rows - 1);
      y0 = static_cast<int>(fy);
      y1 = std::min(plane_rows - 1, y0 + 1);
      u = 1 - (fy - static_cast<float>(y0));
    }
    for (int x = 0; x < raw.cols; x += 2) {
      float vignette[4] = {1, 1, 1, 1};
      if (use_vignette) {
        const float fx =
            (static_cast<float>(x) + 0.5F) / last_col * static_cast<float>(plane_cols - 1);
        const int x0 = static_cast<int>(fx);
        const int x1 = std::min(plane_cols - 1, x0 + 1);
        const float t = 1 - (fx - static_cast<float>(x0));
        for (int k = 0; k < 4; ++k) {
          const float* top = planes.ptr<float>(k * plane_rows + y0);
          const float* bottom = planes.ptr<float>(k * plane_rows + y1);
          vignette[k] = u * t * top[x0] + u * (1 - t) * top[x1] + (1 - u) * t * bottom[x0] +
                        (1 - u) * (1 - t) * bottom[x1];
        }
      }
      for (int k = 0; k < 4; ++k) {
        const int dy = k >> 1, dx = k & 1;
        const float value = (in[dy][x + dx] - black[k]) / ratio[k] * vignette[k] + add[k];
        out[dy][x + dx] = SaturateRounded(value);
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
