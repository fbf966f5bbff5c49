/*
 * Samples transfer functions into look-up tables, applies 8-bit tables to 16-bit images, and
 * derives a gain curve and a contrast curve from a histogram. The table builders go through Fill,
 * which evaluates a function at evenly spaced points from 0 to 1 and converts to the entry type.
 * Applying a table picks one of two row kernels by table and image size. The curve builder makes
 * the gain first, because the contrast step uses it to find where the histogram's levels end up.
 */
#include "vision/isp/curve/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/row_kernels.h"

namespace hqc::isp {
namespace {

constexpr int kBezierSamples = 1000;

// The highest top level of the gain and contrast curves: past it a float no longer tells
// neighbouring levels apart, and the curves would ask gigabytes.
constexpr float kMaxTopLevel = 1 << 24;

// The images from which on the tone table's step form is sought: finding it reads the whole table.
constexpr int64_t kStepFormSamples = int64_t{1} << 20;

Status BadCount() {
  LOG(V) << "hqc: table count should be at least 1";
  return Status(kInvalidParam);
}

// Integer entries are truncated, not rounded: 0.5 × 255 = 127.5 is stored as 127. Float entries
// stay in [0, 1] whatever `scale` and `clamp` say. Without the clamp, the value must already lie
// in [0, 1] or the conversion may not fit.
template <typename T>
T Scaled(double value, double scale, bool clamp) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(std::clamp(value, 0.0, 1.0));
  } else {
    double scaled = value * scale;
    if (clamp) scaled = std::clamp(scaled, 0.0, scale);
    return static_cast<T>(scaled);
  }
}

// A count of 0 is refused because x divides by it.
template <typename T, typename Transfer>
Status Fill(int count, Curve<T>& table, Transfer transfer, bool clamp) {
  if (count < 1) return BadCount();
  // The table holds count + 1 entries, which must be an int.
  if (count == std::numeric_limits<int>::max()) {
    LOG(V) << "hqc: table count is too large";
    return Status(kInvalidParam);
  }
  table.Reset(count + 1);
  const double scale = std::is_same_v<T, uint8_t> ? 255.0 : 65535.0;
  T* entries = table.data();
  ForEachRow(count + 1, [&](int i) {
    // Entry 0 stands for 0 and entry `count` for exactly 1, hence the count + 1 entries. An entry
    // depends on its own index alone, so the rows may run in any order.
    const double x = static_cast<double>(i) / count;
    entries[i] = Scaled<T>(transfer(x), scale, clamp);
  });
  return Status();
}

// The S-curve works on the encoded value, not on x itself.
template <typename T>
Status BuildTone(int count, Curve<T>& table, bool s_curve) {
  return Fill(
      count, table, [&](double x) { return s_curve ? SCurve(ToneEncode(x)) : ToneEncode(x); },
      true);
}

// Blends the two neighbours: position 2.25 gives 0.75 of entry 2 and 0.25 of entry 3. Positions
// below 1 take entry 0 unblended, and those from the last index on take the last entry, which
// keeps whole + 1 inside the table.
float LinearAt(const Curve<float>& curve, float position) {
  const int whole = static_cast<int>(std::floor(position));
  if (whole <= 0) return curve[0];
  if (whole >= curve.max_index()) return curve[curve.max_index()];
  const float fraction = position - static_cast<float>(whole);
  return curve[whole] * (1 - fraction) + curve[whole + 1] * fraction;
}

}  // namespace

// A straight line near zero, where the power's slope would grow without limit, then a power; both
// pieces are about 0.0393 at the switch.
double ToneEncode(double x) {
  return x < 0.00304 ? 12.9231 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// Inverse of ToneEncode. Its switch point is the encoded one, 12.9231 × 0.00304 ≈ 0.039286, so a
// value returns through the piece it came from.
double ToneDecode(double x) {
  return x < 0.039286 ? x / 12.9231 : std::pow((x + 0.055) / 1.055, 2.4);
}

double Rec709Encode(double x) { return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }

// Switches at 4.5 × 0.018 = 0.081, matching Rec709Encode.
double Rec709Decode(double x) {
  return x < 0.081 ? x / 4.5 : std::pow((x + 0.099) / 1.099, 1 / 0.45);
}

// Keeps 0, 0.5 and 1 in place, darkens below the middle and brightens above: 0.25 becomes about
// 0.196. On [0, 1] the sine's argument stays within π / 2.6 of zero, short of its peak, so the
// curve keeps rising.
double SCurve(double y) {
  constexpr double kWidth = 1.3;
  return (std::sin((y - 0.5) * std::numbers::pi / kWidth) /
              std::sin(0.5 * std::numbers::pi / kWidth) +
          1) /
         2;
}

Status BuildToneCurveLut(int count, Curve<uint8_t>& table, bool s_curve) {
  return BuildTone(count, table, s_curve);
}
Status BuildToneCurveLut(int count, Curve<uint16_t>& table, bool s_curve) {
  return BuildTone(count, table, s_curve);
}
Status BuildToneCurveLut(int count, Curve<float>& table, bool s_curve) {
  return BuildTone(count, table, s_curve);
}
// Needs no clamp, as ToneDecode takes [0, 1] to [0, 1].
Status BuildInverseToneCurveLut(int count, Curve<uint16_t>& table) {
  return Fill(count, table, ToneDecode, false);
}
Status BuildRec709Lut(int count, Curve<uint8_t>& table) {
  return Fill(count, table, Rec709Encode, true);
}
Status BuildRec709Lut(int count, Curve<uint16_t>& table) {
  return Fill(count, table, Rec709Encode, true);
}
Status BuildRec709Lut(int count, Curve<float>& table) {
  return Fill(count, table, Rec709Encode, true);
}
Status BuildInverseRec709Lut(int count, Curve<uint16_t>& table) {
  return Fill(count, table, Rec709Decode, false);
}

Status UseCurve(cv::InputArray src, cv::OutputArray dst, int dst_type,
                const Curve<uint8_t>& table) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) {
    LOG(V) << "hqc: invalid";
    return Status(kInvalidParam);
  }
  const cv::Mat input = src.getMat();
  if (input.depth() != CV_16U) {
    LOG(V) << "hqc: input depth should be 16U";
    return Status(kInvalidParam);
  }
  // `input` already holds a reference to the source samples, so they outlive this allocation when
  // src and dst are the same matrix.
  dst.create(input.size(), dst_type);
  cv::Mat output = dst.getMat();
  // Checked on the created matrix, so a refusal here comes after dst has been given its new size
  // and type.
  if (output.elemSize1() != 1 || output.channels() != input.channels() || table.empty()) {
    LOG(V) << "hqc: lut type not match with output.";
    return Status(kInvalidParam);
  }
  const int samples = input.cols * input.channels();
  const int last = table.max_index();
  const uint8_t* entries = table.data();
  // The table's spare entries let the look-up read past its last one.
  static_assert(Curve<uint8_t>::kSpareEntries >= kLookUpSlack);
  const RowKernels& kernels = ActiveRowKernels();
  // A large image through a table of every 16-bit value that never falls and rises slowly, as the
  // tone curves do, looks its entries up in the table's step form, which stays in the first-level
  // cache: the table itself is larger than that, and the look-ups wait on the fills of its lines.
  if (last >= 0xFFFF && static_cast<int64_t>(samples) * input.rows >= kStepFormSamples) {
    std::vector<uint16_t> steps(kStepWords);
    // A table without a step form falls through to the plain look-up below.
    if (StepFormOf(entries, steps.data())) {
      ForEachRow(input.rows, [&](int y) {
        kernels.step_lookup_row(input.ptr<uint16_t>(y), output.ptr<uint8_t>(y), samples,
                                steps.data());
      });
      return Status();
    }
  }
  ForEachRow(input.rows, [&](int y) {
    kernels.padded_lookup_row(input.ptr<uint16_t>(y), output.ptr<uint8_t>(y), samples, entries,
                              last);
  });
  return Status();
}

// Uses lookup_row rather than the padded form, since a bare pointer does not tell whether spare
// entries follow the table.
void LookUpSamples(const uint16_t* in, uint8_t* out, int count, const uint8_t* table, int last) {
  ActiveRowKernels().lookup_row(in, out, count, table, last);
}

// The points are x, y pairs. The polynomial gives the first point at t = 0 and, as a + b + c = p3
// - p0, the last at t = 1.
cv::Point2f BezierPoint(const float points[8], float t) {
  const auto coordinate = [t](float p0, float p1, float p2, float p3) {
    const auto a = static_cast<float>(3.0 * (p1 - p0));
    const auto b = static_cast<float>(3.0 * (p2 - p1)) - a;
    const float c = p3 - p0 - a - b;
    return c * t * t * t + b * t * t + a * t + p0;
  };
  return {coordinate(points[0], points[2], points[4], points[6]),
          coordinate(points[1], points[3], points[5], points[7])};
}

Status BuildGainAndContrastCurves(const Curve<uint32_t>& histogram, float top_level,
                                  Curve<float>& gain, Curve<float>& contrast_curve, float ev,
                                  float strength, float contrast) {
  // Checked as a float, before the conversion, which NaN or a value past INT_MAX would make
  // undefined.
  if (!(top_level >= 1)) return BadCount();
  if (top_level > kMaxTopLevel) {
    LOG(V) << "hqc: top level is too large";
    return Status(kInvalidParam);
  }
  // Drops a fraction: top level 1023.5 gives n = 1023 and tables of 1024 entries.
  const int n = static_cast<int>(top_level);
  gain.Reset(n + 1);
  contrast_curve.Reset(n + 1);

  const float g0 = std::pow(2.0F, ev);
  // A negative ev counts as 0 here: ev -1 with strength 1 gives d = 1.
  const float d = (std::max(ev, 0.0F) + 1) * strength;
  if (d <= 0) {
    for (int i = 0; i <= n; ++i) gain[i] = g0;
  } else {
    // The limit of log(1 + f × g0) / f as f goes to 0; the formula itself would be 0 / 0.
    gain[0] = g0;
    // Chosen so that f ends near d at the top. With ev 1 and strength 1, g0 and d are 2, and the
    // last gain is about ln(5) / 2 = 0.80.
    const float s = d / static_cast<float>(static_cast<double>(top_level) - 0.1);
    float f = s;
    for (int i = 1; i <= n; ++i, f += s) {
      gain[i] = static_cast<float>(std::log(1.0 + static_cast<double>(f * g0)) / f);
    }
  }
  const float last_gain = gain[n];
  // Lifts the top back to gain 1, so that brightening does not darken the highest level. The
  // correction grows linearly from none at entry 0 to 1 / last_gain at entry n.
  if (ev > 0 && last_gain < 1) {
    for (int i = 0; i <= n; ++i) {
      const float share = static_cast<float>(i) / static_cast<float>(n);
      gain[i] *= share * (1 / last_gain) + (1 - share);
    }
  }

  std::vector<float> encoded(n + 1);
  for (int i = 0; i <= n; ++i) {
    encoded[i] = static_cast<float>(Rec709Encode(static_cast<double>(i) / top_level));
  }

  if (std::fabs(contrast) > 0.001F) {
    uint32_t count = 0;
    float weighted = 0;
    const int bins = histogram.size();
    for (int j = 0; j < bins; ++j) {
      const float p =
          bins > 1 ? static_cast<float>(j) / static_cast<float>(bins - 1) * top_level : 0;
      // A level past either end of the table (an infinite gain, or NaN) takes that end.
      const float scaled = LinearAt(gain, p) * p;
      const int level = !(scaled > 0)                     ? 0
                        : scaled >= static_cast<float>(n) ? n
                                                          : static_cast<int>(scaled);
      count += histogram[j];
      weighted += static_cast<float>(histogram[j]) * encoded[level];
    }
    // Mean encoded level of the histogram after the gain, the pivot of the contrast curve; 0.5 if
    // nothing was counted.
    const float m = count > 0 ? weighted / static_cast<float>(count) : 0.5F;
    const float half = contrast / 2;
    // With m = 0.5 and contrast 0.2 the inner points are (0.3, 0.2) and (0.7, 0.8): darks go down,
    // lights up. For contrast in [-1, 1] the x coordinates do not run backwards, which the segment
    // search relies on.
    const float points[8] = {0,
                             0,
                             m / 2 + half * m,
                             m / 2 - half * m,
                             (0.5F - half) * (1 - m) + m,
                             (half + 0.5F) * (1 - m) + m,
                             1,
                             1};
    std::vector<cv::Point2f> bezier(kBezierSamples);
    for (int i = 0; i < kBezierSamples; ++i) {
      bezier[i] = BezierPoint(points, static_cast<float>(i) / (kBezierSamples - 1));
    }
    int segment = 1;
    for (int i = 1; i < n; ++i) {
      const float v = encoded[i];
      // encoded[i] rises with i, so the search resumes one segment before the last hit instead of
      // at the start.
      int s = std::max(segment - 1, 0);
      while (s < kBezierSamples - 2 && !(bezier[s + 1].x > v)) ++s;
      segment = s;
      // Weight of the left end: for x from 0.2 to 0.4 and v = 0.25 it is 0.15 / 0.2 = 0.75.
      const float w = (bezier[s + 1].x - v) / (bezier[s + 1].x - bezier[s].x);
      encoded[i] = (1 - w) * bezier[s + 1].y + w * bezier[s].y;
    }
  }
  // Returns from the encoded to the linear scale, as fractions of the top level. With contrast
  // near 0 the step above is skipped and this roughly restores i / top_level.
  for (int i = 0; i <= n; ++i) {
    contrast_curve[i] = static_cast<float>(std::clamp(Rec709Decode(encoded[i]), 0.0, 1.0));
  }
  return Status();
}

}  // namespace hqc::isp
