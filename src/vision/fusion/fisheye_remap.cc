#include "vision/fusion/fisheye_remap.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <source_location>
#include <string>
#include <vector>

#include "geometry/bilinear_samplers.h"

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

YuvToRgbFunction ChooseConverter(int color_range, int yuv_encode) {
  const bool limited = color_range == 1;
  if (yuv_encode != 0) return limited ? YuvToRgbBt709Limited : YuvToRgbBt709Full;
  return limited ? YuvToRgbBt601Limited : YuvToRgbBt601Full;
}

// Calls `pixel(out, u, v)` for every destination pixel whose map sample is seen by the lens.
template <typename Pixel>
void ForEachSampled(const cv::Mat& map, cv::Mat& dst, Pixel pixel) {
  if (dst.rows <= 0) return;
  const auto sx = static_cast<float>(static_cast<double>(map.cols - 1) / (dst.cols - 1));
  const auto sy = static_cast<float>(static_cast<double>(map.rows - 1) / (dst.rows - 1));
  tbb::parallel_for(0, dst.rows, 1, [&](int r) {
    uint8_t* out = dst.ptr<uint8_t>(r);
    for (int i = 0; i < dst.cols; ++i) {
      cv::Vec2f uv(0, 0);
      tvq::stitcher::sampleBilinearWrapVec2f(
          map, cv::Vec2f(static_cast<float>(i) * sx, static_cast<float>(r) * sy), uv, 2);
      if (!(uv[0] > 0 && uv[1] > 0)) continue;
      pixel(out + 3 * i, uv[0], uv[1]);
    }
  });
}

Status CheckDestinationShape(const cv::Mat& dst) {
  // A single row or column leaves the step between samples undefined.
  if (dst.rows == 1 || dst.cols == 1) return Refuse("1 == dst.rows || 1 == dst.cols");
  return Status();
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
// chroma planes also of one size), then the destination.
Status CheckYuvSource(const YuvLayout& layout, ePixelFormat src_format,
                      const std::vector<cv::Mat>& src, const cv::Mat& dst) {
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
  return CheckDestinationShape(dst);
}

const YuvLayout kNv12Layout{ePixelFormat::kNv12, "NV12", {CV_8UC1, CV_8UC2}};
const YuvLayout kYuv420Layout{ePixelFormat::kYuv420, "YUV420", {CV_8UC1, CV_8UC1, CV_8UC1}};

// Checks a YUV source, then converts every sampled pixel: `sample(u, v, yuv)` fills Y, U and V at
// the normalised position from the layout's planes.
template <typename SampleYuv>
Status RemapYuv(const YuvLayout& layout, ePixelFormat src_format, int color_range, int yuv_encode,
                const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst,
                SampleYuv sample) {
  if (Status status = CheckYuvSource(layout, src_format, src, dst); !status.ok()) return status;
  const YuvToRgbFunction convert = ChooseConverter(color_range, yuv_encode);
  ForEachSampled(map, dst, [&](uint8_t* out, float u, float v) {
    uint8_t yuv[3] = {0, 0, 0};
    sample(u, v, yuv);
    convert(yuv[0], yuv[1], yuv[2], &out[2], &out[1], &out[0]);
  });
  return Status();
}

}  // namespace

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
  const bool bgr_order = src_format == ePixelFormat::kBgr24 || src_format == ePixelFormat::kBgra32;
  if (!bgr_order && src_format != ePixelFormat::kRgb24 && src_format != ePixelFormat::kRgba32) {
    return Refuse(
        "ePixelFormat::BGR24 != src_format && ePixelFormat::RGB24 != src_format && "
        "ePixelFormat::BGRA32 != src_format && ePixelFormat::RGBA32 != src_format");
  }
  if (src.size() != 1) return Refuse("1 != src.size()");
  const cv::Mat& plane = src[0];
  if (plane.type() != CV_8UC3 && plane.type() != CV_8UC4) {
    return Refuse("CV_8UC3 != src[0].type() && CV_8UC4 != src[0].type()");
  }
  if (dst.type() != CV_8UC3) return Refuse("CV_8UC3 != dst.type()");
  if (Status status = CheckDestinationShape(dst); !status.ok()) return status;
  const PlaneSampler sampler = plane.channels() == 3 ? BilinearSampleC3 : BilinearSampleC4;
  const int blue = bgr_order ? 0 : 2;
  const int red = bgr_order ? 2 : 0;
  ForEachSampled(map, dst, [&](uint8_t* out, float u, float v) {
    uint8_t sample[4] = {0, 0, 0, 0};
    sampler(plane.data, plane.cols, plane.rows, plane.step, u, v, sample);
    out[0] = sample[blue];
    out[1] = sample[1];
    out[2] = sample[red];
  });
  return Status();
}

Status InterpRemapToBGRNv12(ePixelFormat src_format, int color_range, int yuv_encode,
                            const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst) {
  return RemapYuv(kNv12Layout, src_format, color_range, yuv_encode, src, map, dst,
                  [&](float u, float v, uint8_t* yuv) {
                    const cv::Mat& luma = src[0];
                    const cv::Mat& chroma = src[1];
                    BilinearSampleC1(luma.data, luma.cols, luma.rows, luma.step, u, v, &yuv[0]);
                    BilinearSampleC2(chroma.data, chroma.cols, chroma.rows, chroma.step, u, v,
                                     &yuv[1]);
                  });
}

Status InterpRemapToBGRYuv420(ePixelFormat src_format, int color_range, int yuv_encode,
                              const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst) {
  return RemapYuv(kYuv420Layout, src_format, color_range, yuv_encode, src, map, dst,
                  [&](float u, float v, uint8_t* yuv) {
                    for (int k = 0; k < 3; ++k) {
                      const cv::Mat& plane = src[k];
                      BilinearSampleC1(plane.data, plane.cols, plane.rows, plane.step, u, v,
                                       &yuv[k]);
                    }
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
