// Transfer tables and tone curves.
//
// A table built for count N has N + 1 entries; entry i holds the curve at x = i / N. The sRGB-style
// pair uses the constants 0.00304, 12.9231 and 0.039286, not the published ones; its 8-bit table
// without the S-curve ends at 254, which callers rely on.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "base/status.h"
#include "vision/isp/curve/curve.h"

namespace hqc::isp {

// sRGB-style encoding, then the S-curve when `s_curve` is set. A count below 1 returns -10.
Status BuildToneCurveLut(int count, Curve<uint8_t>& table, bool s_curve);
Status BuildToneCurveLut(int count, Curve<uint16_t>& table, bool s_curve);
Status BuildToneCurveLut(int count, Curve<float>& table, bool s_curve);
// sRGB-style decoding × 65535.
Status BuildInverseToneCurveLut(int count, Curve<uint16_t>& table);

// BT.709 encoding, and its decoding × 65535.
Status BuildRec709Lut(int count, Curve<uint8_t>& table);
Status BuildRec709Lut(int count, Curve<uint16_t>& table);
Status BuildRec709Lut(int count, Curve<float>& table);
Status BuildInverseRec709Lut(int count, Curve<uint16_t>& table);

// Maps a 16-bit image through an 8-bit table into `dst_type`, which must have one-byte elements
// and the source's channel count. Values beyond the table take its last entry.
Status UseCurve(cv::InputArray src, cv::OutputArray dst, int dst_type, const Curve<uint8_t>& table);

// out[i] = table[min(in[i], last)] for i in [0, count); the three arrays must not overlap.
void LookUpSamples(const uint16_t* in, uint8_t* out, int count, const uint8_t* table, int last);

// From automatic tone parameters and a histogram: `gain` maps linear level i to i × gain[i], a
// logarithmic curve whose slope at black is 2^ev; `contrast` maps a level scaled to [0, 1] onto a
// new linear value, bent by a Bézier S-curve about the histogram's mean when |contrast| > 0.001.
// Both get floor(top_level) + 1 entries. A top level below 1, above 2^24 or NaN returns -10 and
// leaves both curves as they were.
Status BuildGainAndContrastCurves(const Curve<uint32_t>& histogram, float top_level,
                                  Curve<float>& gain, Curve<float>& contrast_curve, float ev,
                                  float strength, float contrast);

// The cubic Bézier through control points x0, y0, … x3, y3 at parameter t.
cv::Point2f BezierPoint(const float points[8], float t);

// The transfers themselves, on [0, 1].
double ToneEncode(double x);
double ToneDecode(double x);
double Rec709Encode(double x);
double Rec709Decode(double x);
double SCurve(double y);

}  // namespace hqc::isp
