/*
 * Turns a histogram into an exposure change, highlight strength, contrast and white point, then
 * spreads them over three exposures. AutoCurveParams takes the contrast from the spacing of the
 * octiles and the black and white points from the clipped ends; the mean above black, set against
 * the scene exposure, picks a target from TargetLumaForEv. AutoLocalToneMappingParams runs it
 * first, because its mode rules need the automatic EV and strength.
 */
#include "vision/isp/curve/auto_curve.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"

namespace hqc::isp {
namespace {

constexpr int kOctiles = 8;
constexpr float kWholePercent = 100;
// The largest value up to which floats still count whole levels.
constexpr float kLargestMaxValue = 1 << 24;
constexpr float kTargetFactor = 0.25F;
constexpr float kLocalClipPercent = 0.02F;
constexpr float kStrengthScale = 2.3F;

// Zero while white × 2^ev is at most 1, when the exposure pushes nothing past full scale. White
// 0.6 at 1 EV gives (1.2 − 1) × 2.3 / 2 = 0.23.
float Strength(float ev, float white) {
  const double strength = (white * std::pow(2.0F, ev) - 1) * kStrengthScale /
                          (static_cast<double>(std::max(ev, 0.0F)) + 1);
  return static_cast<float>(std::clamp(strength, 0.0, 1.0));
}

float SceneExposure(const RawParams& params) {
  if (params.iso == 0 || params.exposureTime == 0 || params.fNumber == 0) return 0;
  return static_cast<float>(params.iso) * params.exposureTime / (params.fNumber * params.fNumber);
}

}  // namespace

float TargetLumaForEv(float ev, float factor) {
  static constexpr float kEv[] = {-16, -12, -10, -8, -4, -2, 0, 3, 5};
  static constexpr float kFactor[] = {0.001F, 0.05F, 0.15F, 0.5F, 1.0F, 1.3F, 1.5F, 2.0F, 2.0F};
  constexpr int kPoints = 9;
  // Finds the first point above ev: −3 lies halfway from −4 to −2 and gives 1.15 × factor. A NaN
  // fails each comparison and so takes the last factor.
  int i = 0;
  while (i < kPoints && !(kEv[i] > ev)) ++i;
  if (i == 0) return factor * kFactor[0];
  if (i == kPoints) return factor * kFactor[kPoints - 1];
  const float t = (ev - kEv[i - 1]) / (kEv[i] - kEv[i - 1]);
  return factor * (kFactor[i - 1] + t * (kFactor[i] - kFactor[i - 1]));
}

Status AutoCurveParams(const Curve<uint32_t>& histogram, float exposure, float max_value,
                       float clip_percent, float ev_bias, float* ev, float* strength,
                       float* contrast, float* white) {
  *ev = 0;
  *strength = 0;
  *contrast = 0;
  *white = 1;
  // Written so that NaN fails.
  if (!(clip_percent >= 0 && clip_percent <= kWholePercent) ||
      !(max_value >= 0 && max_value <= kLargestMaxValue)) {
    LOG(W) << "hqc: auto curve needs a clip share of 0 to 100 percent and a largest value of 0 "
              "to 2^24";
    return Status(kInvalidParam);
  }
  const int n = histogram.size();
  if (n < 2) {
    LOG(W) << "hqc: auto curve failed for probably a black or white image";
    return Status(kInvalidParam);
  }
  const float scale = max_value / static_cast<float>(histogram.max_index());
  float total = 0, weighted = 0;
  for (int i = 0; i < n; ++i) {
    total += static_cast<float>(histogram[i]);
    // Multiplied in 64 bits: bin 65535 with 70000 samples already exceeds 32.
    weighted += static_cast<float>(static_cast<uint64_t>(i) * histogram[i]);
  }
  if (!(total > 0)) {
    LOG(W) << "hqc: auto curve failed for probably a black or white image";
    return Status(kInvalidParam);
  }
  const float mean = weighted / total;
  if (mean < 0.1F) {
    LOG(W) << "hqc: auto curve failed for probably a black image";
    return Status(kInvalidParam);
  }
  float q[kOctiles] = {};
  int o = 0;
  float below = 0, above = 0;
  const int mean_bin = std::min(n, static_cast<int>(mean));
  for (int j = 0; j < n; ++j) {
    const auto count = static_cast<float>(histogram[j]);
    if (o < kOctiles) {
      // An open octile's slot holds a sample count; past an eighth of the total it becomes log2(j
      // + 1), and the excess starts the next slot. At most one octile closes per bin.
      q[o] += count;
      if (q[o] > total / 8 || (o == kOctiles - 1 && q[kOctiles - 1] > total / 16)) {
        const float excess = q[o] - total / 8;
        q[o] = static_cast<float>(std::log2(j + 1.0));
        if (++o < kOctiles) q[o] = excess;
      }
    }
    (j < mean_bin ? below : above) += count;
  }
  if (below == 0 || above == 0 || !(mean == mean)) {
    LOG(W) << "hqc: auto curve failed for probably a black or white image";
    return Status(kInvalidParam);
  }
  // A slot above this limit, such as one still holding a count, becomes the previous position plus
  // half the step before it: 3 and 4 give 4.5. Slot 6 goes first because slot 7 builds on it.
  const auto lambda = static_cast<float>(std::log(1.0 + n));
  if (q[6] > lambda) q[6] = 1.5F * q[5] - 0.5F * q[4];
  if (q[7] > lambda) q[7] = 1.5F * q[6] - 0.5F * q[5];
  for (int j = 1; j < kOctiles; ++j) {
    if (q[j] == 0) q[j] = q[j - 1];
  }
  const auto floor_half = [](float v) { return std::max(v, 0.5F); };
  // Averages five steps, each over the distance from its outer end to q[3]. Even steps of 1 give
  // (1/2 + 1 + 1 + 1/2 + 1/3) / 5 = 0.67, hence a contrast of about 0.27.
  const float spread =
      ((q[2] - q[1]) / floor_half(q[3] - q[1]) + (q[3] - q[2]) / floor_half(q[3] - q[2]) +
       (q[4] - q[3]) / floor_half(q[4] - q[3]) + (q[5] - q[4]) / floor_half(q[5] - q[3]) +
       (q[6] - q[5]) / floor_half(q[6] - q[3])) /
      5;
  if (spread <= 0) {
    LOG(W) << "hqc: auto curve failed for probably a gray image";
    return Status(kInvalidParam);
  }
  const auto clip_count = static_cast<uint64_t>(total * clip_percent / 100);
  const int tenth = n / 10;
  // Walks down from the highest occupied bin until more than clip_count samples are passed, or to
  // bin n / 10. The k += 1 undoes the last decrement.
  int k = n - 1;
  while (k > 0 && histogram[k] == 0) --k;
  uint64_t running = 0;
  while (k > tenth && running <= clip_count) running += histogram[k--];
  k += 1;
  running = 0;
  int l = 0;
  while (l < tenth && running <= clip_count) running += histogram[l++];
  const int black = static_cast<int>(static_cast<float>(l - 1) * scale);
  // The EV below lifts this mean to the target share of the range above black: range 1000, mean
  // 93.75 and target 0.375 give a ratio of 4, so 2 EV before the bias.
  const float above_black = mean * scale - static_cast<float>(black);
  const float luma = above_black / max_value;
  const float scene_ev = exposure > 0 ? std::log2(luma / exposure) : 0;
  const float target = TargetLumaForEv(scene_ev, kTargetFactor);
  *ev = std::log2((max_value - static_cast<float>(black)) * target / above_black) + ev_bias;
  *white = std::floor(static_cast<float>(k) * scale) / max_value;
  *strength = Strength(*ev, *white);
  *contrast = std::clamp((1 - spread) * 0.8F, 0.0F, 1.0F);
  return Status();
}

Status AutoLocalToneMappingParams(const RawParams& params, const Curve<uint32_t>& histogram,
                                  uint16_t max_value, float evs[3], float strengths[3],
                                  float contrasts[3], int* mode) {
  float white = 1;
  const Status status =
      AutoCurveParams(histogram, SceneExposure(params), max_value, kLocalClipPercent, params.evBias,
                      &evs[1], &strengths[1], &contrasts[1], &white);
  // The failed curve left EV 0 and white 1, so mode 3 ends with a middle EV of 0 and the outer two
  // at baseEv, and the caller still gets success.
  if (status.code == kInvalidParam) {
    LOG(W) << "hqc: skip local tone mapping. ";
    *mode = 3;
  }
  const float d = evs[1] - params.baseEv;
  evs[1] = d;
  switch (*mode) {
    case 0: {
      const float y = std::clamp(d, -2.0F, 4.0F);
      evs[0] = -1 - 2 * strengths[1] + y;
      evs[1] = y;
      evs[2] = y > 0 ? y / 2 + 2 : y + 2;
      break;
    }
    case 1: {
      const float y = std::clamp(d, -1.0F, 1.0F);
      evs[0] = y - 4;
      evs[1] = y;
      evs[2] = y + 4;
      break;
    }
    case 3:
      evs[0] = 0;
      evs[1] = d;
      evs[2] = 0;
      break;
    case 4:
      evs[0] = -1 - 2 * strengths[1] + d;
      evs[1] = 0;
      evs[2] = std::clamp(d, -1.0F, 1.0F);
      break;
    case 5:
      evs[0] = 0;
      evs[1] = 0;
      evs[2] = d;
      break;
    default:
      evs[1] = d;
      break;
  }
  for (int i = 0; i < 3; ++i) {
    evs[i] += params.baseEv;
    // Overwrites strengths[1] as well, which modes 0 and 4 have read by now.
    strengths[i] = Strength(evs[i], white);
    contrasts[i] = contrasts[1];
  }
  return Status();
}

}  // namespace hqc::isp
