#include "vision/isp/white_balance/raw_process.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/common/row_kernels.h"

namespace hqc::isp {
namespace {

constexpr float kMaxCommonGain = 1000;
constexpr int kPlanes = 4;

Status InvalidInput() {
  LOG(V) << "hqc: input invalid.";
  return Status(kInvalidParam);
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

// The map's planes at the two columns about each cell's first column, and the weight of the left
// one. They are the same for every row pair, so they are found once per image.
struct ColumnTaps {
  std::vector<float> left_weights;  // Per cell.
  std::vector<float> samples;       // Per map row: its left taps for every cell, then the right.
  std::vector<int> columns;         // Per cell: the left column, then the right.
};

void FindColumnTaps(const cv::Mat& planes, float last_col, int cells, ColumnTaps& taps) {
  const float scale = static_cast<float>(planes.cols - 1);
  taps.left_weights.resize(cells);
  taps.columns.resize(2 * static_cast<size_t>(cells));
  taps.samples.resize(2 * static_cast<size_t>(cells) * planes.rows);
  for (int i = 0; i < cells; ++i) {
    const float fx = (static_cast<float>(2 * i) + 0.5F) / last_col * scale;
    const int x0 = static_cast<int>(fx);
    taps.columns[i] = x0;
    taps.columns[cells + i] = std::min(planes.cols - 1, x0 + 1);
    taps.left_weights[i] = 1 - (fx - static_cast<float>(x0));
  }
  ForEachRow(planes.rows, [&](int r) {
    const float* row = planes.ptr<float>(r);
    float* samples = taps.samples.data() + 2 * static_cast<size_t>(cells) * r;
    for (int i = 0; i < 2 * cells; ++i) samples[i] = row[taps.columns[i]];
  });
}

}  // namespace

namespace internal {

Status RawProcessCPU(const cv::Mat& raw, cv::Mat& output, int raw_type,
                     const float white_balance[3], const float black_level[4],
                     const cv::Mat& vignette_map, cv::Mat& vignette_gain, RawProcessFlags flags) {
  if (raw.empty() || raw.type() != CV_16UC1) return InvalidInput();
  if (Status status = CheckWholeCells(raw); !status.ok()) return status;
  if (Status status = CheckBlackLevels({black_level, 4}); !status.ok()) return status;
  // An unknown raw type is logged and read as red at every position, so that its white balance
  // is the red ratio throughout.
  const uint32_t filter = FilterCodeFromRawType(raw_type);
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
  const float last_row = static_cast<float>(raw.rows - 1);
  const float last_col = static_cast<float>(raw.cols - 1);
  const int cells = raw.cols / 2;
  // Kept by the calling thread for its next image; the row pairs, on other threads, reach it
  // through the reference. While this thread waits for them it takes up only their own work, so
  // that no other image it might be handed in the meantime rewrites the taps under them.
  thread_local ColumnTaps kept_taps;
  ColumnTaps& taps = kept_taps;
  tbb::this_task_arena::isolate([&] {
    if (use_vignette) {
      NormaliseMap(vignette_map, plane_rows, planes, vignette_gain);
      FindColumnTaps(planes, last_col, cells, taps);
    }
    output.create(raw.size(), raw.type());
    const RowKernels& kernels = ActiveRowKernels();
    ForEachRowPair(raw.rows, [&](int y) {
      const float* gains = nullptr;
      if (use_vignette) {
        const float fy =
            (static_cast<float>(y) + 0.5F) / last_row * static_cast<float>(plane_rows - 1);
        const int y0 = static_cast<int>(fy);
        const int y1 = std::min(plane_rows - 1, y0 + 1);
        MapRows rows{{}, {}, taps.left_weights.data(), 1 - (fy - static_cast<float>(y0))};
        const auto map_row = [&](int r) {
          return taps.samples.data() + 2 * static_cast<size_t>(cells) * r;
        };
        for (int k = 0; k < 4; ++k) {
          rows.top[k] = map_row(k * plane_rows + y0);
          rows.bottom[k] = map_row(k * plane_rows + y1);
        }
        // The gains of the row pair's cells first, then the samples.
        thread_local std::vector<float> row_gains;
        row_gains.resize(4 * static_cast<size_t>(cells));
        kernels.row_pair_gains(rows, cells, row_gains.data());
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
        }
        kernels.process_row(source, target, cells, steps);
      }
    });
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
