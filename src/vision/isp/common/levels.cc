/*
 * Range checks on levels that return kInvalidParam at the first failing group, black before white,
 * and change nothing.
 */
#include "vision/isp/common/levels.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace hqc::isp {
namespace {

constexpr float kLargestSample = 65535;
// Up to 2^24 a float holds every whole number exactly; 2^24 + 1 already rounds.
constexpr float kLargestWhite = 1 << 24;

// Written so that NaN fails.
bool Within(float value, float largest) { return value >= 0 && value <= largest; }

}  // namespace

Status CheckBlackLevels(std::span<const float> black) {
  // An empty span passes, since all_of holds for no elements.
  if (!std::all_of(black.begin(), black.end(), [](float b) { return Within(b, kLargestSample); })) {
    LOG(V) << "hqc: black levels should lie within 0 ... 65535.";
    return Status(kInvalidParam);
  }
  return Status();
}

Status CheckWhiteBalance(const float white_balance[3]) {
  // NaN fails the first comparison and infinity the second.
  if (!std::all_of(white_balance, white_balance + 3,
                   [](float v) { return v > 0 && v <= std::numeric_limits<float>::max(); })) {
    LOG(V) << "hqc: white-balance values should be finite and above 0.";
    return Status(kInvalidParam);
  }
  return Status();
}

Status CheckLevels(std::span<const float> black, float white) {
  if (Status status = CheckBlackLevels(black); !status.ok()) return status;
  // Within accepts 0, so the separate test is what refuses a white level of 0.
  if (!(white > 0) || !Within(white, kLargestWhite)) {
    LOG(V) << "hqc: the white level should lie above 0 and at most at 2^24.";
    return Status(kInvalidParam);
  }
  return Status();
}

}  // namespace hqc::isp
