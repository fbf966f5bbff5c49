/*
 * Corrects colour balance by scaling samples per colour, for raw mosaics in both directions and
 * for three-channel images, with GPU raw images handed to the CUDA routine. Public calls unpack
 * RawParams or check the kinds of both arrays, then pass the caller's matrix by reference to a
 * stage in the internal namespace. The two raw CPU stages depend on PrepareRawStage succeeding
 * first, since it allocates an empty destination and fills the ratios their loops use. In the CPU
 * stages a result depends on the sample at the same place alone, so source and destination may be
 * the same matrix. whiteBalance stands apart: it measures its gains from the image and rewrites it
 * in a second pass.
 */
#include "vision/isp/white_balance/white_balance.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

// Largest value a uint16_t sample can hold; it caps results even where the white level is higher.
constexpr int kSixteenBitMax = 65535;

// Rounds half up a value that has had 0.5 added: 0 below 0, else truncated below `white`.
uint16_t ClampRounded(float value, float white) {
  if (value < 0) return 0;
  // The limit is applied while the value is still a float, so a huge or infinite quotient never
  // reaches the conversion to int. The argument order matters: std::min returns its first argument
  // when the comparison is false, so a NaN comes out as `white`.
  const int whole = static_cast<int>(std::min(white, value));
  return static_cast<uint16_t>(std::min(whole, kSixteenBitMax));
}

// Integer division drops the remainder: 1023 / 16 is 63, giving 1008. A white level below 16 gives
// 0.
float WhiteMultipleOf16(float white_level) {
  return static_cast<float>(static_cast<int>(white_level) / 16 * 16);
}

Status DataTypeMismatch() {
  LOG(V) << "hqc: input output data type not matched. ";
  return Status(kInvalidParam);
}

// Allocates an empty destination like the source and checks both against `type`.
Status PrepareDestination(const cv::Mat& src, cv::Mat& dst, int type) {
  // Only an empty destination is allocated. One that already has pixels is kept and must match, so
  // a caller's buffer is never replaced; a wrong size is reported with the same status as a wrong
  // type.
  if (dst.empty()) dst.create(src.size(), src.type());
  if (src.type() != type || dst.type() != type || dst.size() != src.size()) {
    return DataTypeMismatch();
  }
  return Status();
}

// The checks of both directions of the raw stage, in their order, and the gain of each cell
// position's colour relative to green.
Status PrepareRawStage(const cv::Mat& src, cv::Mat& dst, int raw_type, const float black_level[4],
                       float white_level, const float white_balance[3], float ratio[4]) {
  // Allocation comes before the cell and raw type checks, so when one of those refuses, a
  // destination that was empty may already have its size but holds no results.
  if (Status status = CheckLevels({black_level, 4}, white_level); !status.ok()) return status;
  if (Status status = CheckWhiteBalance(white_balance); !status.ok()) return status;
  if (Status status = PrepareDestination(src, dst, CV_16UC1); !status.ok()) return status;
  if (Status status = CheckWholeCells(src); !status.ok()) return status;
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) return status;
  for (int k = 0; k < 4; ++k) {
    // Filled only once all checks have passed, so callers must return on failure without reading
    // `ratio`. Values of 0.5, 1, 0.8 give red 0.5, green 1 and blue 0.8; dividing by 0.5 doubles
    // red.
    ratio[k] = white_balance[ColorOfPosition(filter, k)] / white_balance[kColorGreen];
  }
  return Status();
}

}  // namespace

namespace internal {

Status RawWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, int raw_type,
                            const float black_level[4], float white_level,
                            const float white_balance[3]) {
  float ratio[4];
  if (Status status =
          PrepareRawStage(src, dst, raw_type, black_level, white_level, white_balance, ratio);
      !status.ok()) {
    return status;
  }
  const float white16 = WhiteMultipleOf16(white_level);
  float black[4], gain[4];
  for (int k = 0; k < 4; ++k) {
    black[k] = black_level[k];
    // Folds the colour ratio and the stretch into one divisor per cell position. With white 1023,
    // black 64 and ratio 1 it is (1008 - 64) / 1023, so sample 1008 becomes 1023 and anything
    // brighter is clamped there. With ratio 0.5, sample 536 already reaches 1023.
    gain[k] = ratio[k] * (white16 - black[k]) / white_level;
  }
  // A row pair writes only its own two rows and just reads the shared arrays, so pairs can run on
  // different threads in any order.
  ForEachRowPair(src.rows, [&](int y) {
    for (int dy = 0; dy < 2; ++dy) {
      const uint16_t* in = src.ptr<uint16_t>(y + dy);
      uint16_t* out = dst.ptr<uint16_t>(y + dy);
      const float* b = black + 2 * dy;
      const float* g = gain + 2 * dy;
      // Reading x + 1 stays inside the row because CheckWholeCells has passed. Samples below black
      // turn negative here and come out as 0.
      for (int x = 0; x < src.cols; x += 2) {
        out[x] = ClampRounded((in[x] - b[0]) / g[0] + 0.5F, white_level);
        out[x + 1] = ClampRounded((in[x + 1] - b[1]) / g[1] + 0.5F, white_level);
      }
    }
  });
  return Status();
}

Status InvRawWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, int raw_type,
                               const float black_level[4], float white_level,
                               const float white_balance[3]) {
  float ratio[4];
  if (Status status =
          PrepareRawStage(src, dst, raw_type, black_level, white_level, white_balance, ratio);
      !status.ok()) {
    return status;
  }
  float black[4], multiplier[4];
  int low[4];
  for (int k = 0; k < 4; ++k) {
    black[k] = black_level[k];
    // Uses the full white level, where the forward stage uses its multiple of 16, so a round trip
    // is not exact near the top: with white 1023, black 64 and ratio 1, sample 1008 goes forward
    // to 1023 and returns at about 1023.
    multiplier[k] = ratio[k] * (white_level - black[k]) / white_level;
    low[k] = static_cast<int>(black[k]);
  }
  const int high = std::min(static_cast<int>(white_level), kSixteenBitMax);
  ForEachRowPair(src.rows, [&](int y) {
    for (int dy = 0; dy < 2; ++dy) {
      const uint16_t* in = src.ptr<uint16_t>(y + dy);
      uint16_t* out = dst.ptr<uint16_t>(y + dy);
      for (int x = 0; x < src.cols; ++x) {
        const int k = 2 * dy + (x & 1);
        // Truncates, with no 0.5 added as in the forward stage. With white 1024, black 64 and
        // ratio 0.5 the multiplier is 0.46875, so 514 gives 240.9375 + 64 = 304.9375, stored as
        // 304.
        const int value = static_cast<int>(in[x] * multiplier[k] + black[k]);
        // The lower bound is tested first and wins if it lies above `high`; std::clamp would need
        // the two in order. The clamp on the next line keeps the narrowing to 16 bits from
        // wrapping.
        const int clamped = value < low[k] ? low[k] : std::min(value, high);
        out[x] = static_cast<uint16_t>(std::clamp(clamped, 0, kSixteenBitMax));
      }
    }
  });
  return Status();
}

Status BgrWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, const float black_level[3],
                            float white_level, const float white_balance[3]) {
  if (Status status = CheckLevels({black_level, 3}, white_level); !status.ok()) return status;
  if (Status status = CheckWhiteBalance(white_balance); !status.ok()) return status;
  if (Status status = PrepareDestination(src, dst, CV_16UC3); !status.ok()) return status;
  const float white = white_level;
  const float green = white_balance[kColorGreen];
  // Reorders the red, green, blue balance values to the blue, green, red of the pixels;
  // `black_level` already has that order. The white level is used unrounded: with white 1000,
  // black 100 and a blue ratio of 0.5 the divisor is 0.45, so blue 550 becomes 1000.
  const float gain[3] = {
      (white_balance[kColorBlue] / green) * (white - black_level[0]) / white,
      (white - black_level[1]) * (green / green) / white,
      (white_balance[kColorRed] / green) * (white - black_level[2]) / white,
  };
  const float black[3] = {black_level[0], black_level[1], black_level[2]};
  ForEachRow(src.rows, [&](int y) {
    const uint16_t* in = src.ptr<uint16_t>(y);
    uint16_t* out = dst.ptr<uint16_t>(y);
    // `x` counts samples, not pixels, hence the step of three.
    for (int x = 0; x < 3 * src.cols; x += 3) {
      for (int c = 0; c < 3; ++c) {
        out[x + c] = ClampRounded((in[x + c] - black[c]) / gain[c] + 0.5F, white);
      }
    }
  });
  return Status();
}

Status WhiteBalancing16UCPU(const cv::Mat& src, cv::Mat& dst, uint16_t max_value,
                            const float white_balance[3]) {
  // Nothing is allocated here. A default-constructed destination has type CV_8UC1, so it fails
  // this check and not the size check below, which returns a different status.
  if (src.type() != CV_16UC3 || dst.type() != CV_16UC3) {
    LOG(V) << "hqc: input output data type != CV_16UC3. ";
    return Status(kInvalidParam);
  }
  if (src.size() != dst.size()) {
    LOG(V) << "hqc: input output data size not match. ";
    return Status(kUninited);
  }
  // Absolute values, not ratios, so green is scaled too: with a green value of 0.5, sample 100
  // becomes 200, limited by `max_value`.
  const float divisor[3] = {white_balance[kColorBlue], white_balance[kColorGreen],
                            white_balance[kColorRed]};
  const float max = max_value;
  ForEachRow(dst.rows, [&](int y) {
    const uint16_t* in = src.ptr<uint16_t>(y);
    uint16_t* out = dst.ptr<uint16_t>(y);
    for (int x = 0; x < 3 * src.cols; x += 3) {
      for (int c = 0; c < 3; ++c) out[x + c] = ClampRounded(in[x + c] / divisor[c] + 0.5F, max);
    }
  });
  return Status();
}

Status WhiteBalancing16U(cv::InputArray src, cv::OutputArray dst, uint16_t max_value,
                         const float white_balance[3]) {
  // Tested before the host check so that a GPU source gets kUnsupported directly.
  if (IsGpu(src)) return Status(kUnsupported);
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  return WhiteBalancing16UCPU(src.getMat(), dst.getMatRef(), max_value, white_balance);
}

}  // namespace internal

namespace {

// Runs the CPU stage of the direction for host matrices and the CUDA path for GPU matrices. The
// CUDA kernel takes the direction as its last argument; the CPU has a stage for each.
Status DispatchRaw(cv::InputArray src, cv::OutputArray dst, int raw_type,
                   const float black_level[4], float white_level, const float white_balance[3],
                   bool inverse) {
  switch (KindOf(src)) {
    case ArrayKind::kHost: {
      // getMatRef needs a destination that really is a cv::Mat. It yields the caller's own matrix,
      // so an allocation made in the stage reaches the caller.
      if (dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
      const auto stage =
          inverse ? internal::InvRawWhiteBalancingCPU : internal::RawWhiteBalancingCPU;
      return stage(src.getMat(), dst.getMatRef(), raw_type, black_level, white_level,
                   white_balance);
    }
    case ArrayKind::kGpu:
      if (dst.kind() != cv::_InputArray::CUDA_GPU_MAT) return UnsupportedKind();
      // The destination header is passed by value, so an allocation made in the callee would not
      // reach the caller; it has to be allocated beforehand.
      return internal::RawWhiteBalancingCUDA(GpuInput(src), dst.getGpuMatRef(), raw_type,
                                             black_level, white_level, white_balance,
                                             inverse ? 1 : 0);
    default:
      return UnsupportedKind();
  }
}

}  // namespace

Status RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, int raw_type,
                         const float black_level[4], float white_level,
                         const float white_balance[3]) {
  return DispatchRaw(src, dst, raw_type, black_level, white_level, white_balance, false);
}

Status InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, int raw_type,
                            const float black_level[4], float white_level,
                            const float white_balance[3]) {
  return DispatchRaw(src, dst, raw_type, black_level, white_level, white_balance, true);
}

Status RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  return RawWhiteBalancing(src, dst, params.rawType, params.blackLevel, params.whiteLevel,
                           params.asShotNeutral);
}

Status InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  return InvRawWhiteBalancing(src, dst, params.rawType, params.blackLevel, params.whiteLevel,
                              params.asShotNeutral);
}

Status BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const float black_level[3],
                         float white_level, const float white_balance[3]) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  return internal::BgrWhiteBalancingCPU(src.getMat(), dst.getMatRef(), black_level, white_level,
                                        white_balance);
}

Status BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  // Raw type 8 marks an image that is already black-corrected.
  constexpr int kNoBlackLevel = 8;
  float black[3] = {0, 0, 0};  // Blue, green, red.
  // Raw type 8 skips the filter lookup as well, leaving all three levels at 0.
  if (params.rawType != kNoBlackLevel) {
    uint32_t filter = 0;
    if (Status status = GetFilterFromRawType(params.rawType, &filter); !status.ok()) {
      return status;
    }
    bool found[3] = {false, false, false};
    for (int k = 0; k < 4; ++k) {
      // Colours are numbered red 0, green 1, blue 2, as in the balance values; subtracting from 2
      // gives the pixel channel.
      const int channel = 2 - ColorOfPosition(filter, k);
      // Green fills two positions of the cell and the first one wins: with greens at 0 and 3,
      // blackLevel[0] is used and blackLevel[3] is ignored.
      if (!found[channel]) black[channel] = params.blackLevel[k];
      found[channel] = true;
    }
  }
  return BgrWhiteBalancing(src, dst, black, params.whiteLevel, params.asShotNeutral);
}

void whiteBalance(cv::Mat& raw, int black_level, int max_value, int raw_type) {
  // Positions of red, blue and the two greens in the cell, by raw type.
  static constexpr struct {
    // A position k stands for row k >> 1 and column k & 1, so the entry for raw type 1 has red top
    // left, blue bottom right and green in the other two.
    int red, blue, green1, green2;
  } kLayouts[] = {{1, 2, 0, 3}, {0, 3, 1, 2}, {3, 0, 1, 2}, {2, 1, 0, 3}};
  if (raw_type < 0 || raw_type > 3) {
    std::printf("whiteBalance: invailid raw type\n");
    return;
  }
  // Unlike an unknown raw type, an unsuitable matrix is left alone without a message.
  if (raw.type() != CV_16UC1 || raw.rows < 2) return;
  const auto& layout = kLayouts[raw_type];
  const double b = black_level;
  // Sums of whole images reach millions of samples: single precision would drift.
  double sum_red = 0, sum_green = 0, sum_blue = 0;
  // Returns a reference into the matrix, so the same accessor serves the reading pass and the
  // writing pass.
  auto sample = [&](int y, int x, int k) -> uint16_t& {
    return raw.ptr<uint16_t>(y + (k >> 1))[x + (k & 1)];
  };
  // The sums must be complete before any sample is rewritten, hence two passes. An odd last row or
  // column belongs to no whole cell and is neither counted nor changed.
  for (int y = 0; y + 1 < raw.rows; y += 2) {
    for (int x = 0; x + 1 < raw.cols; x += 2) {
      sum_red += sample(y, x, layout.red) - b;
      // Averages the two greens so that a cell adds one green against one red and one blue: greens
      // 110 and 130 over black 10 add 110.
      sum_green += 0.5 * (sample(y, x, layout.green1) + sample(y, x, layout.green2) - 2 * b);
      sum_blue += sample(y, x, layout.blue) - b;
    }
  }
  // The 0.01 terms keep a zero sum from dividing by zero. An image entirely at black gets gain 1,
  // while a green sum of 1000 against a red sum of 0 gives 100001.
  const double gain_red = (sum_green + 0.01) / (sum_red + 0.01);
  const double gain_blue = (sum_green + 0.01) / (sum_blue + 0.01);
  // Bringing `max_value` into the sample range also keeps the bounds of the later clamp in order;
  // a negative one becomes 0.
  const auto top = static_cast<double>(std::clamp(max_value, 0, kSixteenBitMax));
  // Scales only the part above black and puts black back, with 0.5 for rounding: 60 over black 10
  // at gain 2 becomes 110.
  auto scale = [&](uint16_t& value, double gain) {
    // Clamped before it is narrowed: a near-empty sum can make the gain exceed any integer.
    const double scaled = (value - b) * gain + b + 0.5;
    value = static_cast<uint16_t>(std::clamp(scaled, 0.0, top));
  };
  // Green is the reference and is not rewritten, so green samples above `max_value` stay as they
  // are.
  for (int y = 0; y + 1 < raw.rows; y += 2) {
    for (int x = 0; x + 1 < raw.cols; x += 2) {
      scale(sample(y, x, layout.red), gain_red);
      scale(sample(y, x, layout.blue), gain_blue);
    }
  }
}

}  // namespace hqc::isp
