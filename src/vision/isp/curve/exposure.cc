/*
 * Applies exposure gains to a Bayer mosaic through four 65536-entry tables, one per cell position,
 * so that the per-sample work is a single look-up. The automatic path derives its gain from a
 * cumulative green histogram and the other takes the caller's; both then build their tables with
 * ExposureTable and run them with ApplyTables. Levels and types are checked before any table is
 * built, since the tables convert floats to 16 bits.
 */
#include "vision/isp/curve/exposure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/curve/histogram.h"

namespace hqc::isp {
namespace {

constexpr int kValues = 65536;
constexpr int kGreenStep = 4;
constexpr int kBinWidth = 16;
constexpr double kLeastGain = 1.001;
// 2^32, the first float past the largest uint32_t.
constexpr float kIsoPastLargest = 4294967296.0F;

using Table = std::vector<uint16_t>;

// Entry of value v for black b, white w and gain g; `keep_below_black` passes v ≤ b unchanged.
// A white level past the samples' range caps the entries at the largest sample.
Table ExposureTable(float black, float white, float gain, bool keep_below_black) {
  Table table(kValues);
  const float cap = std::min(white, static_cast<float>(kValues - 1));
  const auto top = static_cast<uint16_t>(static_cast<int>(cap + 0.5F));
  for (int v = 0; v < kValues; ++v) {
    const auto value = static_cast<float>(v);
    if (keep_below_black && value <= black) {
      table[v] = static_cast<uint16_t>(v);
    } else if (value <= white) {
      // Black stays fixed: with black 100, white 1000 and gain 2, 300 becomes 500, 600 is capped
      // at 1000, and 90 becomes 80 unless values below black are kept.
      const float y = (value - black) * gain + black + 0.5F;
      // The argument order matters: for a NaN y, std::min(cap, y) returns cap, so the conversion
      // gets a number in range.
      table[v] = y < 0 ? 0 : static_cast<uint16_t>(std::min(cap, y));
    } else {
      table[v] = top;
    }
  }
  return table;
}

Status ApplyTables(const cv::Mat& src, cv::Mat& dst, const std::array<Table, 4>& tables) {
  ForEachRowPair(src.rows, [&](int y) {
    for (int dy = 0; dy < 2; ++dy) {
      const uint16_t* in = src.ptr<uint16_t>(y + dy);
      uint16_t* out = dst.ptr<uint16_t>(y + dy);
      const Table& even = tables[2 * dy];
      const Table& odd = tables[2 * dy + 1];
      for (int x = 0; x < src.cols; x += 2) {
        // Each sample is read before its own place is written, so `dst` may share its pixels with
        // `src`. A 16-bit index cannot leave the table.
        out[x] = even[in[x]];
        out[x + 1] = odd[in[x + 1]];
      }
    }
  });
  return Status();
}

Status CheckRaw(const cv::Mat& src) {
  if (src.type() != CV_16UC1) {
    LOG(V) << "hqc: input type should be CV_16UC1";
    return Status(kInvalidParam);
  }
  return CheckWholeCells(src);
}

}  // namespace

namespace curve {

Status RawAutoExposureCPU(const cv::Mat& src, cv::Mat& dst, const RawParams& params_in,
                          RawParams& params_out, float clip) {
  // Only a warning, because create() below reallocates a destination that does not match.
  if (!dst.empty() && (dst.type() != src.type() || dst.size() != src.size())) {
    LOG(W) << "hqc: input/output size or type not matching";
  }
  if (Status status = CheckRaw(src); !status.ok()) return status;
  if (Status status = CheckLevels(params_in.blackLevel, params_in.whiteLevel); !status.ok()) {
    return status;
  }
  if (!std::isfinite(clip)) {
    LOG(V) << "hqc: the clip fraction should be finite.";
    return Status(kInvalidParam);
  }
  dst.create(src.size(), src.type());
  std::vector<int32_t> counts(kRawGreenBins);
  if (Status status =
          RawHistogramG(src, params_in, std::span<int32_t, kRawGreenBins>(counts), kGreenStep);
      !status.ok()) {
    return status;
  }
  for (int i = 1; i < kRawGreenBins; ++i) counts[i] += counts[i - 1];
  const int32_t total = counts[kRawGreenBins - 1];
  // Moves down to the highest occupied bin, the first whose cumulative count reaches the total, so
  // that empty bins above it do not count as range.
  int top = kRawGreenBins - 1;
  while (top > 0 && counts[top - 1] >= total) --top;
  const int target = static_cast<int>((1 - clip) * static_cast<float>(total));
  // Ends on the last bin still short of the target, or −1 if there is none. Bin q + 1 therefore
  // reaches it, and (q + 2) × kBinWidth is that bin's upper end.
  int q = top;
  while (q >= 0 && counts[q] >= target) --q;
  uint32_t filter = 0;
  (void)GetFilterFromRawType(params_in.rawType, &filter);  // Checked by the histogram.
  float green_black = 0;
  // The first green position's black level stands for both greens in the gain; the tables still
  // use each position's own level.
  for (int k = 0; k < 4; ++k) {
    if (ColorOfPosition(filter, k) == kColorGreen) {
      green_black = params_in.blackLevel[k];
      break;
    }
  }
  // A white point at or below black leaves nothing to stretch.
  const float white_point = static_cast<float>((q + 2) * kBinWidth) - green_black;
  // With q = 29, green black 64 and white 1023, the white point is 31 × 16 − 64 = 432 and the gain
  // 959 / 432 = 2.22. A gain of 0 falls into the copy branch below.
  const float gain = white_point > 0 ? (params_in.whiteLevel - green_black) / white_point : 0;
  // Written only after the checks and the histogram have succeeded, so a refused call leaves
  // `params_out` as it was.
  params_out = params_in;
  if (static_cast<double>(gain) < kLeastGain) {
    src.copyTo(dst);
    return Status();
  }
  std::array<Table, 4> tables;
  for (int k = 0; k < 4; ++k) {
    tables[k] = ExposureTable(params_in.blackLevel[k], params_in.whiteLevel, gain, true);
  }
  // A large gain on a high rating saturates at the largest rating held.
  const float iso = static_cast<float>(params_in.iso) * gain;
  params_out.iso =
      iso < kIsoPastLargest ? static_cast<uint32_t>(iso) : std::numeric_limits<uint32_t>::max();
  return ApplyTables(src, dst, tables);
}

}  // namespace curve

Status RawAutoExposure(cv::InputArray src, cv::OutputArray dst, const RawParams& params_in,
                       RawParams& params_out, float clip) {
  if (IsGpu(src)) return Status(kUnsupported);
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  return curve::RawAutoExposureCPU(src.getMat(), dst.getMatRef(), params_in, params_out, clip);
}

Status RawExposureComp(cv::InputArray src, cv::OutputArray dst, const RawParams& params,
                       float gain) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return Status(kUnsupported);
  // This header holds a reference to the source pixels, so they outlive a reallocation by
  // dst.create() even when both arguments are the same matrix.
  const cv::Mat source = src.getMat();
  if (Status status = CheckRaw(source); !status.ok()) return status;
  if (Status status = CheckLevels(params.blackLevel, params.whiteLevel); !status.ok()) {
    return status;
  }
  dst.create(source.size(), source.type());
  uint32_t filter = 0;
  // Only validates the raw type: the tables go by cell position, not colour. A refusal here comes
  // after `dst` has been allocated, so its contents are then not a result.
  if (Status status = GetFilterFromRawType(params.rawType, &filter); !status.ok()) {
    LOG(V) << "GetFilterFromRawType(params_in.raw_type, &filter)"
           << " failed: " << status;
    return status;
  }
  std::array<Table, 4> tables;
  for (int k = 0; k < 4; ++k) {
    tables[k] = ExposureTable(params.blackLevel[k], params.whiteLevel, gain, false);
  }
  cv::Mat target = dst.getMat();
  return ApplyTables(source, target, tables);
}

}  // namespace hqc::isp
