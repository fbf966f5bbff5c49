#include "vision/fusion/fisheye_remap.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core/hal/intrin.hpp>
#include <source_location>
#include <string>
#include <vector>

#include "geometry/bilinear_samplers.h"
#include "vision/fusion/fisheye_remap_wide.h"

namespace hqc {
namespace {

constexpr const char* kFunction = "InterpRemapToBGR";

Status Refuse(std::string_view condition,
              std::source_location where = std::source_location::current()) {
  return fusion_internal::Refuse(kInvalidParam, kFunction, condition, tvq::log_internal::kV, where);
}

// Position on one axis of a plane of `size` samples and its neighbour.
struct Axis {
  Axis(float normalized, int size) {
    float x = static_cast<float>(size) * normalized;
    if (!(x < static_cast<float>(size - 1))) x = static_cast<float>(size - 1);
    if (!(x > 0)) x = 0;
    first = static_cast<int>(x);
    fraction = x - static_cast<float>(first);
    second = first < size - 1 ? first + 1 : first;
  }
  int first, second;
  float fraction;
};

// The two rows and two columns around a normalised position (u, v) of a plane, and the weights of
// the second column and row.
struct Footprint {
  Footprint(const uint8_t* data, int cols, int rows, size_t stride, float u, float v)
      : x(u, cols),
        y(v, rows),
        top(data + y.first * stride),
        bottom(data + y.second * stride),
        fx(x.fraction),
        fy(y.fraction) {}
  Axis x, y;
  const uint8_t* top;
  const uint8_t* bottom;
  float fx, fy;
};

// cvRound rounds half to even, as nearbyint does in the default mode, and costs far less.
uint8_t ToByte(float value) { return static_cast<uint8_t>(std::clamp(cvRound(value), 0, 255)); }

template <int kChannels>
void SampleRounded(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                   uint8_t* out) {
  if (cols == 0 || rows == 0) return;
  const auto [x, y, top, bottom, fx, fy] = Footprint(data, cols, rows, stride, u, v);
  for (int c = 0; c < kChannels; ++c) {
    const float p00 = top[x.first * kChannels + c], p01 = top[x.second * kChannels + c];
    const float p10 = bottom[x.first * kChannels + c], p11 = bottom[x.second * kChannels + c];
    const int lower_sum = std::min(255, ToByte(p11 * fx) + ToByte(p10 * (1 - fx)));
    const int upper_sum = std::min(255, ToByte(p01 * fx) + ToByte(p00 * (1 - fx)));
    const int lower = ToByte(static_cast<float>(lower_sum) * fy);
    const int upper = ToByte(static_cast<float>(upper_sum) * (1 - fy));
    out[c] = static_cast<uint8_t>(std::min(255, upper + lower));
  }
}

struct YuvConstants {
  int y0, ky, kr, kgu, kgv, kb;
};

template <const YuvConstants& k>
void YuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int luma = k.ky * (y - k.y0);
  auto pack = [](int value) { return static_cast<uint8_t>(std::clamp(value >> 14, 0, 255)); };
  *r = pack(luma + k.kr * (v - 128) + 8192);
  *g = pack(luma - k.kgu * (u - 128) - k.kgv * (v - 128) + 8192);
  *b = pack(luma + k.kb * (u - 128) + 8192);
}

constexpr YuvConstants kBt601Limited{16, 19077, 26149, 6419, 13320, 33050};
constexpr YuvConstants kBt709Limited{16, 19077, 29372, 3494, 8731, 34610};
constexpr YuvConstants kBt601Full{0, 16384, 22970, 5638, 11700, 29032};
constexpr YuvConstants kBt709Full{0, 16384, 25802, 3069, 7670, 30402};

const YuvConstants& ChooseConstants(int color_range, int yuv_encode) {
  const bool limited = color_range == 1;
  if (yuv_encode != 0) return limited ? kBt709Limited : kBt709Full;
  return limited ? kBt601Limited : kBt601Full;
}

// The row loop works on runs of destination pixels: positions, weights and blends are computed
// four lanes at a time, and only the neighbours are fetched lane by lane. Every operation is the
// single-precision or integer operation of the per-pixel samplers above, in their order, so a
// run gives their bytes exactly.
using cv::v_float32x4;
using cv::v_int32x4;

constexpr int kLanes = v_float32x4::nlanes;
constexpr int kRun = fusion_internal::kPackedRunPixels;
static_assert(kRun % kLanes == 0);

// The map's (u, v) for the pixels of a run. Lanes past the end of the row repeat its last pixel.
struct Run {
  alignas(16) float u[kRun];
  alignas(16) float v[kRun];
};

v_int32x4 LaneIndices(int first) { return cv::v_setall_s32(first) + v_int32x4(0, 1, 2, 3); }

// The two rows of a map around a band row y, clamped to the map, and the weight of the top one as
// the sampler takes it.
struct MapRows {
  MapRows(const tvq::stitcher::SampledImage& map, float y) {
    int y0 = 0, y1 = 0;
    tvq::stitcher::internal::PlaceOnAxis<false>(y, map.rows, y0, y1);
    top = reinterpret_cast<const float*>(map.data + static_cast<size_t>(y0) * map.step);
    bottom = reinterpret_cast<const float*>(map.data + static_cast<size_t>(y1) * map.step);
    weight = (1 - y) + static_cast<float>(y0);
  }
  const float* top;
  const float* bottom;
  float weight;
};

// The wrap-around map sampler at the band points (i * sx, y) of the columns i of a run. The x
// axis wraps, which the run takes only where every point already lies on the map; otherwise the
// run goes through the sampler point by point.
void SampleMapRun(const tvq::stitcher::SampledImage& map, int first, int last, float sx, float y,
                  Run& run) {
  if (fusion_internal::WideBlendEnabled()) {
    const MapRows around(map, y);
    if (fusion_internal::WideSampleMapRun(around.top, around.bottom, map.cols, around.weight, first,
                                          last, sx, run.u, run.v)) {
      return;
    }
  }
  alignas(16) int x0[kRun], x1[kRun];
  alignas(16) float a[kRun];
  const v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1.0f);
  const v_float32x4 cols = cv::v_setall_f32(static_cast<float>(map.cols));
  const v_int32x4 cols_i = cv::v_setall_s32(map.cols), one_i = cv::v_setall_s32(1);
  const v_float32x4 step = cv::v_setall_f32(sx);
  for (int k = 0; k < kRun; k += kLanes) {
    const v_int32x4 column = cv::v_min(LaneIndices(first + k), cv::v_setall_s32(last));
    const v_float32x4 x = cv::v_cvt_f32(column) * step;
    if (!cv::v_check_all((x >= zero) & (x < cols))) {
      for (int l = 0; l < kRun; ++l) {
        const float point_x = static_cast<float>(std::min(first + l, last)) * sx;
        cv::Vec2f uv(0, 0);
        tvq::stitcher::SampleBilinearAt<tvq::stitcher::SamplerMode(2, 0)>(map, {point_x, y}, uv, 2);
        run.u[l] = uv[0];
        run.v[l] = uv[1];
      }
      return;
    }
    const v_int32x4 left = cv::v_trunc(x);
    const v_int32x4 right = left + one_i;
    cv::v_store(x0 + k, left);
    cv::v_store(x1 + k, cv::v_select(right >= cols_i, cv::v_setzero_s32(), right));
    cv::v_store(a + k, (one - x) + cv::v_cvt_f32(left));
  }
  const MapRows around(map, y);
  const float* top = around.top;
  const float* bottom = around.bottom;
  const v_float32x4 b = cv::v_setall_f32(around.weight);
  for (int k = 0; k < kRun; k += kLanes) {
    const v_float32x4 wa = cv::v_load(a + k);
    const v_float32x4 w00 = b * wa;
    const v_float32x4 w10 = b - w00;
    const v_float32x4 w01 = wa - w00;
    const v_float32x4 w11 = ((one - wa) - b) + w00;
    const int* l0 = x0 + k;
    const int* l1 = x1 + k;
    // (u, v) of the left and the right neighbour of each lane, for the top and the bottom row.
    v_float32x4 neighbours[2][4];
    if (l1[0] == l0[0] + 1 && l1[1] == l0[1] + 1 && l1[2] == l0[2] + 1 && l1[3] == l0[3] + 1) {
      // Neighbours side by side: one load of both per lane and row, then a transpose.
      const float* rows[2] = {top, bottom};
      for (int n = 0; n < 2; ++n) {
        const float* row = rows[n];
        cv::v_transpose4x4(cv::v_load(row + l0[0] * 2), cv::v_load(row + l0[1] * 2),
                           cv::v_load(row + l0[2] * 2), cv::v_load(row + l0[3] * 2),
                           neighbours[n][0], neighbours[n][1], neighbours[n][2], neighbours[n][3]);
      }
    } else {
      const auto at = [](const float* row, const int* lane, int c) {
        return v_float32x4(row[lane[0] * 2 + c], row[lane[1] * 2 + c], row[lane[2] * 2 + c],
                           row[lane[3] * 2 + c]);
      };
      for (int c = 0; c < 2; ++c) {
        neighbours[0][c] = at(top, l0, c);
        neighbours[0][2 + c] = at(top, l1, c);
        neighbours[1][c] = at(bottom, l0, c);
        neighbours[1][2 + c] = at(bottom, l1, c);
      }
    }
    for (int c = 0; c < 2; ++c) {
      const v_float32x4 sum = neighbours[0][2 + c] * w10 + neighbours[0][c] * w00 +
                              neighbours[1][c] * w01 + neighbours[1][2 + c] * w11;
      cv::v_store((c == 0 ? run.u : run.v) + k, sum);
    }
  }
}

// A plane as the samplers read it.
struct Plane {
  explicit Plane(const cv::Mat& m) : data(m.data), cols(m.cols), rows(m.rows), stride(m.step) {}
  bool empty() const { return cols == 0 || rows == 0; }
  const uint8_t* data;
  int cols, rows;
  size_t stride;
};

// The neighbours and weights of every lane of a run on a plane, as `Axis` places them.
struct Footprints {
  alignas(16) int x0[kRun], x1[kRun], y0[kRun], y1[kRun];
  alignas(16) float fx[kRun], fy[kRun];
};

void PlaceAxis(int size, const float* normalized, int* first, int* second, float* fraction) {
  const v_float32x4 extent = cv::v_setall_f32(static_cast<float>(size));
  const v_float32x4 last = cv::v_setall_f32(static_cast<float>(size - 1));
  const v_float32x4 zero = cv::v_setzero_f32();
  const v_int32x4 last_i = cv::v_setall_s32(size - 1), one_i = cv::v_setall_s32(1);
  for (int k = 0; k < kRun; k += kLanes) {
    v_float32x4 x = extent * cv::v_load(normalized + k);
    x = cv::v_select(x < last, x, last);
    x = cv::v_select(x > zero, x, zero);
    const v_int32x4 index = cv::v_trunc(x);
    cv::v_store(first + k, index);
    cv::v_store(second + k, cv::v_select(index < last_i, index + one_i, index));
    cv::v_store(fraction + k, x - cv::v_cvt_f32(index));
  }
}

void PlaceRun(const Plane& plane, const Run& run, Footprints& f) {
  PlaceAxis(plane.cols, run.u, f.x0, f.x1, f.fx);
  PlaceAxis(plane.rows, run.v, f.y0, f.y1, f.fy);
}

// The four neighbours of the first `count` of `kChannels` channels of every lane, as floats:
// corner 0 top left, 1 top right, 2 bottom left, 3 bottom right.
template <int kChannels>
void Neighbours(const Plane& plane, const Footprints& f, int count,
                float (&p)[kChannels][4][kRun]) {
  alignas(16) int values[kChannels][4][kRun];
  for (int l = 0; l < kRun; ++l) {
    const uint8_t* top = plane.data + static_cast<size_t>(f.y0[l]) * plane.stride;
    const uint8_t* bottom = plane.data + static_cast<size_t>(f.y1[l]) * plane.stride;
    const uint8_t* left_top = top + f.x0[l] * kChannels;
    const uint8_t* right_top = top + f.x1[l] * kChannels;
    const uint8_t* left_bottom = bottom + f.x0[l] * kChannels;
    const uint8_t* right_bottom = bottom + f.x1[l] * kChannels;
    for (int c = 0; c < count; ++c) {
      values[c][0][l] = left_top[c];
      values[c][1][l] = right_top[c];
      values[c][2][l] = left_bottom[c];
      values[c][3][l] = right_bottom[c];
    }
  }
  for (int c = 0; c < count; ++c) {
    for (int n = 0; n < 4; ++n) {
      for (int k = 0; k < kRun; k += kLanes) {
        cv::v_store(p[c][n] + k, cv::v_cvt_f32(cv::v_load(values[c][n] + k)));
      }
    }
  }
}

// BilinearSampleC1 for every lane: interpolated in single precision and truncated. The results
// are whole numbers held as floats.
void SampleTruncatedRun(const Plane& plane, const Footprints& f, float* out) {
  if (plane.empty()) {
    std::fill_n(out, kRun, 0.0f);
    return;
  }
  float p[1][4][kRun];
  Neighbours<1>(plane, f, 1, p);
  const v_float32x4 one = cv::v_setall_f32(1.0f);
  for (int k = 0; k < kRun; k += kLanes) {
    const v_float32x4 fx = cv::v_load(f.fx + k), fy = cv::v_load(f.fy + k);
    const auto at = [&](int n) { return cv::v_load(p[0][n] + k); };
    const v_float32x4 value =
        (at(1) * fx + at(0) * (one - fx)) * (one - fy) + (at(3) * fx + at(2) * (one - fx)) * fy;
    cv::v_store(out + k, cv::v_cvt_f32(cv::v_trunc(value)));
  }
}

// cvRound of a float, as a float: both round half to even in the default mode. The sums below
// are of whole numbers under 2^24 and so exact.
CV_ALWAYS_INLINE v_float32x4 Round(const v_float32x4& value) {
  return cv::v_cvt_f32(cv::v_round(value));
}

// The blend of SampleRounded for the four corners `p` (as in Neighbours) of one channel of four
// lanes: each product rounded to a byte before it is summed. The fractions lie in [0, 1) and the
// bytes in [0, 255], so a product rounds into [0, 255] and only the sums need the sampler's clamp
// to 255.
CV_ALWAYS_INLINE v_float32x4 BlendRounded(const v_float32x4 (&p)[4], const v_float32x4& fx,
                                          const v_float32x4& gx, const v_float32x4& fy,
                                          const v_float32x4& gy) {
  const v_float32x4 byte_max = cv::v_setall_f32(255.0f);
  const v_float32x4 lower_sum = cv::v_min(byte_max, Round(p[3] * fx) + Round(p[2] * gx));
  const v_float32x4 upper_sum = cv::v_min(byte_max, Round(p[1] * fx) + Round(p[0] * gx));
  return cv::v_min(byte_max, Round(upper_sum * gy) + Round(lower_sum * fy));
}

// SampleRounded<kChannels> for every lane, on channels 0 .. count - 1.
template <int kChannels>
void SampleRoundedRun(const Plane& plane, const Footprints& f, int count, float (*out)[kRun]) {
  if (plane.empty()) {
    for (int c = 0; c < count; ++c) std::fill_n(out[c], kRun, 0.0f);
    return;
  }
  float p[kChannels][4][kRun];
  Neighbours<kChannels>(plane, f, count, p);
  const v_float32x4 one = cv::v_setall_f32(1.0f);
  for (int k = 0; k < kRun; k += kLanes) {
    const v_float32x4 fx = cv::v_load(f.fx + k), fy = cv::v_load(f.fy + k);
    const v_float32x4 gx = one - fx, gy = one - fy;
    for (int c = 0; c < count; ++c) {
      const v_float32x4 corners[4] = {cv::v_load(p[c][0] + k), cv::v_load(p[c][1] + k),
                                      cv::v_load(p[c][2] + k), cv::v_load(p[c][3] + k)};
      cv::v_store(out[c] + k, BlendRounded(corners, fx, gx, fy, gy));
    }
  }
}

// The byte offsets in a plane of the four corners of every lane of a run (as in Neighbours) of a
// packed plane of `channels` bytes a pixel.
using CornerOffsets = uint32_t[4][kRun];

void PlaceCorners(const Plane& plane, int channels, const Footprints& f, CornerOffsets& offsets) {
  for (int l = 0; l < kRun; ++l) {
    const size_t top = static_cast<size_t>(f.y0[l]) * plane.stride;
    const size_t bottom = static_cast<size_t>(f.y1[l]) * plane.stride;
    const size_t left = static_cast<size_t>(f.x0[l]) * static_cast<size_t>(channels);
    const size_t right = static_cast<size_t>(f.x1[l]) * static_cast<size_t>(channels);
    offsets[0][l] = static_cast<uint32_t>(top + left);
    offsets[1][l] = static_cast<uint32_t>(top + right);
    offsets[2][l] = static_cast<uint32_t>(bottom + left);
    offsets[3][l] = static_cast<uint32_t>(bottom + right);
  }
}

// The bytes of a plane that its pixels cover, from the first on.
size_t Extent(const Plane& plane, int channels) {
  return static_cast<size_t>(plane.rows - 1) * plane.stride +
         static_cast<size_t>(plane.cols) * static_cast<size_t>(channels);
}

// Whether a plane can be sampled a word at a time: it has pixels, whose corners the placement
// puts within it, and their offsets fit the 31 bits that a vector gather takes. A plane of rows
// without columns has none, and its samples stay 0.
bool WordWise(const Plane& plane, int channels) {
  return !plane.empty() &&
         Extent(plane, channels) <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

// Whether every corner word of a run lies within the plane's `extent` bytes; the bottom right
// corner lies furthest in.
bool WholeWords(const CornerOffsets& offsets, size_t extent) {
  return std::all_of(offsets[3], offsets[3] + kRun,
                     [extent](uint32_t offset) { return offset + sizeof(uint32_t) <= extent; });
}

// The bytes of a pixel of a packed plane from its first one on, as one little-endian word. The
// last pixel of a three-byte plane has no fourth byte, so `whole` says whether four may be read.
uint32_t PixelWord(const uint8_t* pixel, bool whole) {
  if (!whole) return pixel[0] | pixel[1] << 8 | pixel[2] << 16;
  uint32_t word;
  std::memcpy(&word, pixel, sizeof(word));
  return word;
}

// SampleRoundedRun for the first three channels of a packed plane of three or four bytes a pixel,
// the corners placed at `offsets` and the weights `fx` and `fy`. Each corner of a lane is fetched
// as one word, and its channels are taken apart four lanes at a time. With `whole` every word is
// read in one piece; otherwise each is checked against the plane's extent.
void SamplePackedRun(const Plane& plane, int channels, const CornerOffsets& offsets,
                     const float* fx_run, const float* fy_run, bool whole, float (&out)[3][kRun]) {
  if (whole && fusion_internal::WideBlendEnabled()) {
    fusion_internal::WideBlendPackedRun(plane.data, offsets, fx_run, fy_run, out);
    return;
  }
  alignas(16) uint32_t words[4][kRun];
  if (whole) {
    for (int n = 0; n < 4; ++n) {
      for (int l = 0; l < kRun; ++l) words[n][l] = PixelWord(plane.data + offsets[n][l], true);
    }
  } else {
    const size_t extent = Extent(plane, channels);
    for (int n = 0; n < 4; ++n) {
      for (int l = 0; l < kRun; ++l) {
        const uint32_t offset = offsets[n][l];
        words[n][l] = PixelWord(plane.data + offset, offset + sizeof(uint32_t) <= extent);
      }
    }
  }
  const v_float32x4 one = cv::v_setall_f32(1.0f);
  const cv::v_uint32x4 byte_mask = cv::v_setall_u32(0xff);
  for (int k = 0; k < kRun; k += kLanes) {
    const v_float32x4 fx = cv::v_load(fx_run + k), fy = cv::v_load(fy_run + k);
    const v_float32x4 gx = one - fx, gy = one - fy;
    cv::v_uint32x4 corner_words[4];
    for (int n = 0; n < 4; ++n) corner_words[n] = cv::v_load(words[n] + k);
    const auto channel = [&](int n, int shift) {
      return cv::v_cvt_f32(cv::v_reinterpret_as_s32((corner_words[n] >> shift) & byte_mask));
    };
    for (int c = 0; c < 3; ++c) {
      const v_float32x4 corners[4] = {channel(0, 8 * c), channel(1, 8 * c), channel(2, 8 * c),
                                      channel(3, 8 * c)};
      cv::v_store(out[c] + k, BlendRounded(corners, fx, gx, fy, gy));
    }
  }
}

// The lanes of a run that the lens sees (u > 0 and v > 0), one bit each from the lowest.
using SeenLanes = uint64_t;
static_assert(kRun <= 64);

SeenLanes SeenMask(const Run& run) {
  const v_float32x4 zero = cv::v_setzero_f32();
  SeenLanes seen = 0;
  for (int k = 0; k < kRun; k += kLanes) {
    const auto lanes = (cv::v_load(run.u + k) > zero) & (cv::v_load(run.v + k) > zero);
    seen |= static_cast<SeenLanes>(cv::v_signmask(lanes)) << k;
  }
  return seen;
}

// The lanes of a run that lie on its row, `count` of them.
SeenLanes FirstLanes(int count) {
  return count >= kRun ? ~SeenLanes{0} : (SeenLanes{1} << count) - 1;
}

// The step between the band points of neighbouring destination pixels along one axis.
float BandStep(int map_size, int dst_size) {
  return static_cast<float>(static_cast<double>(map_size - 1) / (dst_size - 1));
}

// Calls `body(run, seen, row, first)` for every run of up to kRun pixels of a destination of
// `size`, from column `first` of `row` on, that holds a pixel seen by the lens; `seen` holds the
// run's seen lanes within the row. Rows go to the body in parallel.
template <typename Body>
void ForEachRun(const cv::Mat& map, cv::Size size, Body body) {
  // An empty map leaves every pair at (0, 0), which is never sampled.
  if (size.height <= 0 || map.rows <= 0 || map.cols <= 0) return;
  const float sx = BandStep(map.cols, size.width), sy = BandStep(map.rows, size.height);
  const tvq::stitcher::SampledImage band(map);
  tbb::parallel_for(0, size.height, 1, [&](int r) {
    const float y = static_cast<float>(r) * sy;
    Run run;
    for (int first = 0; first < size.width; first += kRun) {
      SampleMapRun(band, first, size.width - 1, sx, y, run);
      const SeenLanes seen = SeenMask(run) & FirstLanes(size.width - first);
      if (seen != 0) body(run, seen, r, first);
    }
  });
}

// The first destination pixel of a run.
uint8_t* RunStart(cv::Mat& dst, int row, int first) { return dst.ptr<uint8_t>(row) + 3 * first; }

// Where the seen pixels of a run sample a packed plane.
struct PackedRun {
  CornerOffsets offsets;
  alignas(16) float fx[kRun];
  alignas(16) float fy[kRun];
  SeenLanes seen = 0;
  bool whole = false;
};

void PlacePackedRun(const Plane& plane, int channels, const Run& run, SeenLanes seen,
                    PackedRun& placed) {
  Footprints f;
  PlaceRun(plane, run, f);
  PlaceCorners(plane, channels, f, placed.offsets);
  std::copy_n(f.fx, kRun, placed.fx);
  std::copy_n(f.fy, kRun, placed.fy);
  placed.seen = seen;
  placed.whole = WholeWords(placed.offsets, Extent(plane, channels));
}

// Writes channels `order` of `values` (whole numbers in [0, 255]) as the B, G and R bytes of the
// run's seen pixels, sixteen at a time where all of them are seen.
void WriteRun(SeenLanes seen, const float (&values)[3][kRun], const int (&order)[3], uint8_t* out) {
  if (seen == ~SeenLanes{0} && fusion_internal::WideBlendEnabled()) {
    fusion_internal::WideWriteRun(values, order, out);
    return;
  }
  constexpr int kBytes = cv::v_uint8x16::nlanes;
  static_assert(kRun % kBytes == 0);
  alignas(16) uint8_t bytes[3][kRun];
  for (int c = 0; c < 3; ++c) {
    const float* in = values[order[c]];
    for (int k = 0; k < kRun; k += kBytes) {
      const auto word = [&](int j) { return cv::v_round(cv::v_load(in + k + j * kLanes)); };
      cv::v_store(bytes[c] + k,
                  cv::v_pack_u(cv::v_pack(word(0), word(1)), cv::v_pack(word(2), word(3))));
    }
  }
  constexpr SeenLanes kAllBytes = (SeenLanes{1} << kBytes) - 1;
  for (int k = 0; k < kRun; k += kBytes) {
    const SeenLanes lanes = (seen >> k) & kAllBytes;
    if (lanes == kAllBytes) {
      cv::v_store_interleave(out + 3 * k, cv::v_load(bytes[0] + k), cv::v_load(bytes[1] + k),
                             cv::v_load(bytes[2] + k));
      continue;
    }
    for (int l = 0; l < kBytes; ++l) {
      if ((lanes >> l & 1) == 0) continue;
      for (int c = 0; c < 3; ++c) out[3 * (k + l) + c] = bytes[c][k + l];
    }
  }
}

// YuvToRgb for every lane, into B, G and R. Every product and partial sum is a whole number below
// 2^24 in magnitude, so single precision holds it exactly, and the shift by 14 is a floor of the
// sum scaled by 2^-14.
void ConvertRun(const YuvConstants& k, const float (&yuv)[3][kRun], float (&bgr)[3][kRun]) {
  const auto splat = [](int value) { return cv::v_setall_f32(static_cast<float>(value)); };
  const v_float32x4 y0 = splat(k.y0), ky = splat(k.ky), kr = splat(k.kr), kgu = splat(k.kgu);
  const v_float32x4 kgv = splat(k.kgv), kb = splat(k.kb), centre = splat(128), half = splat(8192);
  const v_float32x4 zero = cv::v_setzero_f32(), byte_max = splat(255);
  const v_float32x4 scale = cv::v_setall_f32(1.0f / (1 << 14));
  const auto pack = [&](const v_float32x4& value) {
    return cv::v_cvt_f32(cv::v_floor(cv::v_min(cv::v_max(value * scale, zero), byte_max)));
  };
  for (int i = 0; i < kRun; i += kLanes) {
    const v_float32x4 luma = ky * (cv::v_load(yuv[0] + i) - y0);
    const v_float32x4 u = cv::v_load(yuv[1] + i) - centre, v = cv::v_load(yuv[2] + i) - centre;
    cv::v_store(bgr[2] + i, pack(luma + kr * v + half));
    cv::v_store(bgr[1] + i, pack(luma - kgu * u - kgv * v + half));
    cv::v_store(bgr[0] + i, pack(luma + kb * u + half));
  }
}

Status CheckDestinationShape(const cv::Mat& dst) {
  // A single row or column leaves the step between samples undefined; a destination of no rows
  // takes no sample at all, whatever its width.
  if (dst.rows != 0 && (dst.rows == 1 || dst.cols == 1)) {
    return Refuse("1 == dst.rows || 1 == dst.cols");
  }
  return Status();
}

// The map is read as two floats an entry; an empty one, of whatever type, is never read.
Status CheckMap(const cv::Mat& map) {
  if (!map.empty() && map.type() != CV_32FC2) return Refuse("CV_32FC2 != map.type()");
  return Status();
}

// The checks that follow a source's own: the destination, then the map.
Status CheckDestinationAndMap(const cv::Mat& dst, const cv::Mat& map) {
  if (Status status = CheckDestinationShape(dst); !status.ok()) return status;
  return CheckMap(map);
}

// A planar YUV layout: luma then chroma planes of these types, chroma at half the luma's width
// and height.
struct YuvLayout {
  ePixelFormat format;
  const char* format_name;
  std::vector<int> plane_types;
};

const char* TypeName(int type) { return type == CV_8UC1 ? "CV_8UC1" : "CV_8UC2"; }

// The checks of a YUV source, in their order: format, plane count, plane types, chroma size (two
// chroma planes also of one size), then the destination and the map.
Status CheckYuvSource(const YuvLayout& layout, ePixelFormat src_format,
                      const std::vector<cv::Mat>& src, const cv::Mat& map, const cv::Mat& dst) {
  if (src_format != layout.format) {
    return Refuse(std::string("ePixelFormat::") + layout.format_name + " != src_format");
  }
  const size_t planes = layout.plane_types.size();
  if (src.size() != planes) return Refuse(std::to_string(planes) + " != src.size()");
  for (size_t k = 0; k < planes; ++k) {
    const int type = layout.plane_types[k];
    if (src[k].type() != type) {
      return Refuse(std::string(TypeName(type)) + " != src[" + std::to_string(k) + "].type()");
    }
  }
  if (src[0].cols != 2 * src[1].cols) return Refuse("src[0].cols != 2 * src[1].cols");
  if (src[0].rows != 2 * src[1].rows) return Refuse("src[0].rows != 2 * src[1].rows");
  if (planes == 3 && src[1].size() != src[2].size()) {
    return Refuse("src[1].size() != src[2].size()");
  }
  if (dst.type() != CV_8UC3) return Refuse("dst.type() != CV_8UC3");
  return CheckDestinationAndMap(dst, map);
}

const YuvLayout kNv12Layout{ePixelFormat::kNv12, "NV12", {CV_8UC1, CV_8UC2}};
const YuvLayout kYuv420Layout{ePixelFormat::kYuv420, "YUV420", {CV_8UC1, CV_8UC1, CV_8UC1}};

// Checks a YUV source, then converts every sampled pixel: `sample(run, constants, bgr)` fills B,
// G and R of every lane of a run from the layout's planes.
template <typename SampleBgr>
Status RemapYuv(const YuvLayout& layout, ePixelFormat src_format, int color_range, int yuv_encode,
                const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst,
                SampleBgr sample) {
  if (Status status = CheckYuvSource(layout, src_format, src, map, dst); !status.ok()) {
    return status;
  }
  const YuvConstants& constants = ChooseConstants(color_range, yuv_encode);
  ForEachRun(map, dst.size(), [&](const Run& run, SeenLanes seen, int row, int first) {
    alignas(16) float bgr[3][kRun];
    sample(run, constants, bgr);
    WriteRun(seen, bgr, {0, 1, 2}, RunStart(dst, row, first));
  });
  return Status();
}

// Samples Y, U and V of a run with `sample(run, yuv)`, then converts them.
template <typename SampleYuv>
void SampleAndConvert(const Run& run, const YuvConstants& constants, float (&bgr)[3][kRun],
                      SampleYuv sample) {
  alignas(16) float yuv[3][kRun];
  sample(run, yuv);
  ConvertRun(constants, yuv, bgr);
}

fusion_internal::WidePlane WideView(const Plane& plane) {
  return {plane.data, plane.cols, plane.rows, plane.stride};
}

fusion_internal::WideYuvConstants WideConstants(const YuvConstants& k) {
  const auto f = [](int value) { return static_cast<float>(value); };
  return {f(k.y0), f(k.ky), f(k.kr), f(k.kgu), f(k.kgv), f(k.kb)};
}

// The checks of a packed source, in their order: format, plane count, plane type, then the
// destination and the map.
Status CheckPackedSource(ePixelFormat src_format, const std::vector<cv::Mat>& src,
                         const cv::Mat& map, const cv::Mat& dst) {
  if (src_format != ePixelFormat::kBgr24 && src_format != ePixelFormat::kRgb24 &&
      src_format != ePixelFormat::kBgra32 && src_format != ePixelFormat::kRgba32) {
    return Refuse(
        "ePixelFormat::BGR24 != src_format && ePixelFormat::RGB24 != src_format && "
        "ePixelFormat::BGRA32 != src_format && ePixelFormat::RGBA32 != src_format");
  }
  if (src.size() != 1) return Refuse("1 != src.size()");
  if (src[0].type() != CV_8UC3 && src[0].type() != CV_8UC4) {
    return Refuse("CV_8UC3 != src[0].type() && CV_8UC4 != src[0].type()");
  }
  if (dst.type() != CV_8UC3) return Refuse("CV_8UC3 != dst.type()");
  return CheckDestinationAndMap(dst, map);
}

// The source channel of each of B, G and R.
struct PackedOrder {
  explicit PackedOrder(ePixelFormat format) {
    const bool bgr = format == ePixelFormat::kBgr24 || format == ePixelFormat::kBgra32;
    channel[0] = bgr ? 0 : 2;
    channel[2] = bgr ? 2 : 0;
  }
  int channel[3] = {0, 1, 2};
};

void SampleAndWrite(const Plane& plane, int channels, const PackedRun& placed,
                    const PackedOrder& order, uint8_t* out) {
  // The alpha byte is never read, so its blend is left out.
  alignas(16) float sample[3][kRun];
  SamplePackedRun(plane, channels, placed.offsets, placed.fx, placed.fy, placed.whole, sample);
  WriteRun(placed.seen, sample, order.channel, out);
}

}  // namespace

// The placed runs of every row of the destination, a row's runs side by side; a run that the lens
// does not see keeps no lanes. Valid for the map it holds a copy of, the destination size and the
// plane geometry.
struct RegionRemapper::Plan {
  cv::Mat map;
  cv::Size size;
  int cols = 0, rows = 0, channels = 0;
  size_t stride = 0;
  int runs_per_row = 0;
  std::vector<PackedRun> runs;

  // The version the caller gave the band it was last used with, and where that band lay.
  uint64_t band_version = 0;
  const uint8_t* band_data = nullptr;
  size_t band_step = 0;

  bool Fits(const cv::Mat& band, cv::Size dst_size, const cv::Mat& plane, uint64_t version) const {
    if (size != dst_size || cols != plane.cols || rows != plane.rows || stride != plane.step ||
        channels != plane.channels() || map.size() != band.size() || map.type() != band.type()) {
      return false;
    }
    if (version != 0 && version == band_version && band.data == band_data &&
        band.step == band_step) {
      return true;
    }
    const size_t row_bytes = static_cast<size_t>(band.cols) * band.elemSize();
    for (int r = 0; r < band.rows; ++r) {
      if (std::memcmp(map.ptr(r), band.ptr(r), row_bytes) != 0) return false;
    }
    return true;
  }

  void Build(const cv::Mat& band, cv::Size dst_size, const cv::Mat& plane) {
    band.copyTo(map);
    size = dst_size;
    cols = plane.cols;
    rows = plane.rows;
    stride = plane.step;
    channels = plane.channels();
    runs_per_row = (dst_size.width + kRun - 1) / kRun;
    runs.assign(static_cast<size_t>(runs_per_row) * static_cast<size_t>(std::max(0, size.height)),
                PackedRun());
    const Plane geometry(plane);
    ForEachRun(band, size, [&](const Run& run, SeenLanes seen, int row, int first) {
      PlacePackedRun(geometry, channels, run, seen, At(row, first));
    });
  }

  void Name(const cv::Mat& band, uint64_t version) {
    band_version = version;
    band_data = band.data;
    band_step = band.step;
  }

  PackedRun& At(int row, int first) {
    return runs[static_cast<size_t>(row) * static_cast<size_t>(runs_per_row) +
                static_cast<size_t>(first / kRun)];
  }
};

RegionRemapper::RegionRemapper() = default;
RegionRemapper::~RegionRemapper() = default;

Status RegionRemapper::Remap(ePixelFormat src_format, int color_range, int yuv_encode,
                             const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst,
                             uint64_t map_version) {
  const InterpRemapFunction remap = GetInterpRemapToBGR(src_format);
  if (remap != InterpRemapToBGRPacked) {
    if (!remap) return Refuse("nullptr == GetInterpRemapToBGR(src_format)");
    return remap(src_format, color_range, yuv_encode, src, map, dst);
  }
  if (Status status = CheckPackedSource(src_format, src, map, dst); !status.ok()) return status;
  if (!WordWise(Plane(src[0]), src[0].channels())) {
    return InterpRemapToBGRPacked(src_format, color_range, yuv_encode, src, map, dst);
  }
  if (!plan_) plan_ = std::make_unique<Plan>();
  if (!plan_->Fits(map, dst.size(), src[0], map_version)) plan_->Build(map, dst.size(), src[0]);
  plan_->Name(map, map_version);
  const Plane source(src[0]);
  const PackedOrder order(src_format);
  Plan& plan = *plan_;
  if (plan.map.empty() || dst.rows <= 0) return Status();
  tbb::parallel_for(0, dst.rows, 1, [&](int row) {
    for (int first = 0; first < dst.cols; first += kRun) {
      const PackedRun& placed = plan.At(row, first);
      if (placed.seen != 0) {
        SampleAndWrite(source, plan.channels, placed, order, RunStart(dst, row, first));
      }
    }
  });
  return Status();
}

void BilinearSampleC1(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out) {
  if (cols == 0 || rows == 0) return;
  const auto [x, y, top, bottom, fx, fy] = Footprint(data, cols, rows, stride, u, v);
  const float value = (top[x.second] * fx + top[x.first] * (1 - fx)) * (1 - fy) +
                      (bottom[x.second] * fx + bottom[x.first] * (1 - fx)) * fy;
  *out = static_cast<uint8_t>(static_cast<int>(value));
}

void BilinearSampleC2(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out) {
  SampleRounded<2>(data, cols, rows, stride, u, v, out);
}

void BilinearSampleC3(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out) {
  SampleRounded<3>(data, cols, rows, stride, u, v, out);
}

void BilinearSampleC4(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out) {
  SampleRounded<4>(data, cols, rows, stride, u, v, out);
}

void YuvToRgbBt601Limited(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  YuvToRgb<kBt601Limited>(y, u, v, r, g, b);
}
void YuvToRgbBt709Limited(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  YuvToRgb<kBt709Limited>(y, u, v, r, g, b);
}
void YuvToRgbBt601Full(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  YuvToRgb<kBt601Full>(y, u, v, r, g, b);
}
void YuvToRgbBt709Full(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  YuvToRgb<kBt709Full>(y, u, v, r, g, b);
}

Status InterpRemapToBGRPacked(ePixelFormat src_format, int, int, const std::vector<cv::Mat>& src,
                              const cv::Mat& map, cv::Mat& dst) {
  if (Status status = CheckPackedSource(src_format, src, map, dst); !status.ok()) return status;
  const Plane source(src[0]);
  const int channels = src[0].channels();
  const PackedOrder order(src_format);
  if (!WordWise(source, channels)) {
    ForEachRun(map, dst.size(), [&](const Run& run, SeenLanes seen, int row, int first) {
      Footprints f;
      PlaceRun(source, run, f);
      alignas(16) float sample[3][kRun];
      if (channels == 3) {
        SampleRoundedRun<3>(source, f, 3, sample);
      } else {
        SampleRoundedRun<4>(source, f, 3, sample);
      }
      WriteRun(seen, sample, order.channel, RunStart(dst, row, first));
    });
    return Status();
  }
  ForEachRun(map, dst.size(), [&](const Run& run, SeenLanes seen, int row, int first) {
    PackedRun placed;
    PlacePackedRun(source, channels, run, seen, placed);
    SampleAndWrite(source, channels, placed, order, RunStart(dst, row, first));
  });
  return Status();
}

Status InterpRemapToBGRNv12(ePixelFormat src_format, int color_range, int yuv_encode,
                            const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst) {
  // The planes are taken only once the checks have found both.
  return RemapYuv(kNv12Layout, src_format, color_range, yuv_encode, src, map, dst,
                  [&src](const Run& run, const YuvConstants& constants, float(&bgr)[3][kRun]) {
                    const Plane luma(src[0]), chroma(src[1]);
                    const bool words = WordWise(luma, 1) && WordWise(chroma, 2);
                    if (fusion_internal::WideBlendEnabled() && words) {
                      fusion_internal::WideNv12Run(WideView(luma), WideView(chroma), run.u, run.v,
                                                   WideConstants(constants), bgr);
                      return;
                    }
                    SampleAndConvert(run, constants, bgr, [&](const Run& r, float(&yuv)[3][kRun]) {
                      Footprints f;
                      PlaceRun(luma, r, f);
                      SampleTruncatedRun(luma, f, yuv[0]);
                      PlaceRun(chroma, r, f);
                      SampleRoundedRun<2>(chroma, f, 2, yuv + 1);
                    });
                  });
}

Status InterpRemapToBGRYuv420(ePixelFormat src_format, int color_range, int yuv_encode,
                              const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst) {
  return RemapYuv(kYuv420Layout, src_format, color_range, yuv_encode, src, map, dst,
                  [&src](const Run& run, const YuvConstants& constants, float(&bgr)[3][kRun]) {
                    SampleAndConvert(run, constants, bgr, [&](const Run& r, float(&yuv)[3][kRun]) {
                      // The checks make the two chroma planes one size, so they share footprints.
                      Footprints f;
                      for (int k = 0; k < 3; ++k) {
                        const Plane plane(src[k]);
                        if (k < 2) PlaceRun(plane, r, f);
                        SampleTruncatedRun(plane, f, yuv[k]);
                      }
                    });
                  });
}

InterpRemapFunction GetInterpRemapToBGR(ePixelFormat format) {
  switch (format) {
    case ePixelFormat::kRgb24:
    case ePixelFormat::kBgr24:
    case ePixelFormat::kBgra32:
    case ePixelFormat::kRgba32:
      return InterpRemapToBGRPacked;
    case ePixelFormat::kYuv420:
      return InterpRemapToBGRYuv420;
    case ePixelFormat::kNv12:
      return InterpRemapToBGRNv12;
    default:
      return nullptr;
  }
}

}  // namespace hqc
