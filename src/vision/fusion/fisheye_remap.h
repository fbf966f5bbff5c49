// Samples one lens picture through a band map into a small BGR image. The map (CV_32FC2) holds per
// entry a position (u, v) in the picture normalised to [0, 1]; entries with u <= 0 or v <= 0 are
// not sampled and leave their destination pixel as it was. The destination (CV_8UC3, allocated by
// the caller, at least 2 x 2 unless it has no rows) is stretched over the map, whose columns wrap
// round. YUV input is converted with BT.601 or BT.709 in 14-bit fixed point. A map of another
// type (an empty one aside, which is never read) is refused as a wrong plane or destination is:
// with kInvalidParam, a log line naming the check, and the destination left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"
#include "vision/fusion/fusion_log.h"

namespace hqc {

// Colour range: 1 limited, anything else full. YUV encoding: 0 BT.601, anything else BT.709.
using InterpRemapFunction = Status (*)(ePixelFormat src_format, int color_range, int yuv_encode,
                                       const std::vector<cv::Mat>& src, const cv::Mat& map,
                                       cv::Mat& dst);

// Packed BGR24, RGB24, BGRA32 or RGBA32 in one CV_8UC3 or CV_8UC4 plane.
Status InterpRemapToBGRPacked(ePixelFormat src_format, int color_range, int yuv_encode,
                              const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst);
// Y (CV_8UC1) and interleaved U, V (CV_8UC2) at half width and height.
Status InterpRemapToBGRNv12(ePixelFormat src_format, int color_range, int yuv_encode,
                            const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst);
// Y, U, V planes (CV_8UC1), chroma at half width and height.
Status InterpRemapToBGRYuv420(ePixelFormat src_format, int color_range, int yuv_encode,
                              const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst);

// The variant for a format, or null for a format without one.
InterpRemapFunction GetInterpRemapToBGR(ePixelFormat format);

// Remaps the pictures of one lens through its band map again and again. For packed layouts where
// each destination pixel samples the picture is worked out once for a map, a destination size and
// a picture geometry, and kept while they stay the same (the map compared by value); other
// layouts go straight to their variant. Gives the bytes of GetInterpRemapToBGR(src_format).
// Not thread-safe: each lens owns one.
class RegionRemapper {
 public:
  RegionRemapper();
  ~RegionRemapper();

  // A caller that knows when the map's values change may name them with `map_version`, a new
  // value (never 0) for each change: while the version and the map's data and step stay as in the
  // last call, the map is taken as unchanged without comparing it. With 0 it is always compared.
  Status Remap(ePixelFormat src_format, int color_range, int yuv_encode,
               const std::vector<cv::Mat>& src, const cv::Mat& map, cv::Mat& dst,
               uint64_t map_version = 0);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// Samples a plane of `cols` x `rows` at the normalised (u, v), which lands on the last column at
// u = 1. C1 interpolates in floating point and truncates; the others round each product to a byte.
using PlaneSampler = void (*)(const uint8_t* data, int cols, int rows, size_t stride, float u,
                              float v, uint8_t* out);
void BilinearSampleC1(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out);
void BilinearSampleC2(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out);
void BilinearSampleC3(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out);
void BilinearSampleC4(const uint8_t* data, int cols, int rows, size_t stride, float u, float v,
                      uint8_t* out);

using YuvToRgbFunction = void (*)(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void YuvToRgbBt601Limited(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void YuvToRgbBt709Limited(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void YuvToRgbBt601Full(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void YuvToRgbBt709Full(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);

}  // namespace hqc
