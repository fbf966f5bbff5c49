/*
 * Applies a small integer operation to each raw sample and the black level of its place in the 2 ×
 * 2 cell. One shared loop does the checks, the allocation and the walk over row pairs, and the
 * public functions differ in the operation they hand it. Adding black back also needs the white
 * level, so it checks that before entering the loop.
 */
#include "vision/isp/white_balance/black_level.h"

#include <algorithm>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"

namespace hqc::isp {
namespace {

// Runs op(sample, black) over every cell, the black level by position.
template <typename Op>
Status ForEachSample(cv::InputArray src, cv::OutputArray dst, const RawParams& params, Op op) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  if (Status status = CheckBlackLevels(params.blackLevel); !status.ok()) return status;
  const cv::Mat source = src.getMat();
  // Handled before the type check, because a default-constructed Mat is not CV_16UC1 and would be
  // refused.
  if (source.empty()) {
    dst.release();
    return Status();
  }
  if (source.type() != CV_16UC1) {
    LOG(V) << "hqc: input should be CV_16UC1";
    return Status(kInvalidParam);
  }
  if (Status status = CheckWholeCells(source); !status.ok()) return status;
  // `source` already holds the input pixels, so a `dst` that is the same Mat keeps its buffer and
  // is updated in place.
  dst.create(source.size(), source.type());
  cv::Mat target = dst.getMat();
  int black[4];
  for (int k = 0; k < 4; ++k) black[k] = static_cast<int>(params.blackLevel[k]);
  ForEachRowPair(source.rows, [&](int y) {
    for (int dy = 0; dy < 2; ++dy) {
      const uint16_t* in = source.ptr<uint16_t>(y + dy);
      uint16_t* out = target.ptr<uint16_t>(y + dy);
      for (int x = 0; x < source.cols; x += 2) {
        out[x] = static_cast<uint16_t>(op(in[x], black[2 * dy]));
        out[x + 1] = static_cast<uint16_t>(op(in[x + 1], black[2 * dy + 1]));
      }
    }
  });
  return Status();
}

}  // namespace

Status RawSubtractBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  return ForEachSample(src, dst, params, [](int s, int b) { return std::max(0, s - b); });
}

Status RawAddBackBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  if (Status status = CheckLevels(params.blackLevel, params.whiteLevel); !status.ok()) {
    return status;
  }
  // CheckLevels has to run before this cast. With white 1023 and black 64, a sample of 1000 gives
  // 1023, not 1064.
  const int white = static_cast<uint16_t>(static_cast<int>(params.whiteLevel));
  return ForEachSample(src, dst, params,
                       [white](int s, int b) { return std::clamp(s + b, 0, white); });
}

Status RawFillBlack(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  return ForEachSample(src, dst, params, [](int s, int b) {
    return std::max<int>(static_cast<uint16_t>(s), static_cast<uint16_t>(b));
  });
}

Status RawBlackAbsDiff(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  return ForEachSample(src, dst, params, [](int s, int b) { return s <= b ? b - s : 0; });
}

}  // namespace hqc::isp
