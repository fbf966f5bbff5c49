/*
 * Multiplies an image by a coarse map of gains, read bilinearly at each cell or pixel. The map
 * stacks four planes of equal height, one per cell position. The raw form uses them directly,
 * scales the map by its smallest gain and works about the black levels; the colour form first has
 * SplitGainMapPlanes reduce them to three channel planes, and uses the gains as they are, without
 * black levels. Both check the map before reading it and skip the work when it is empty.
 */
#include "vision/isp/curve/gain_map.h"

#include <algorithm>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

constexpr int kPlanes = 4;

// Bilinear in a plane of floats at a position that is never negative.
float Sample(const cv::Mat& plane, float fy, float fx) {
  const int y0 = static_cast<int>(fy), x0 = static_cast<int>(fx);
  // The second tap stays on the last row or column when the position reaches the edge. The first
  // is not clamped, so callers must keep fy and fx within the plane. At fx 2.25, column 2 weighs
  // 0.75 and column 3 weighs 0.25.
  const int y1 = std::min(plane.rows - 1, y0 + 1), x1 = std::min(plane.cols - 1, x0 + 1);
  const float u = fx - static_cast<float>(x0), v = fy - static_cast<float>(y0);
  const float* top = plane.ptr<float>(y0);
  const float* bottom = plane.ptr<float>(y1);
  return (1 - u) * (1 - v) * top[x0] + u * (1 - v) * top[x1] + (1 - u) * v * bottom[x0] +
         u * v * bottom[x1];
}

// `value` truncated and held within [0, top]. The bounds come first: large gains take a product
// far beyond an int, which no conversion holds.
int TruncatedWithin(float value, int top) {
  // Written so that NaN gives 0 as well.
  if (!(value > 0)) return 0;
  return value >= static_cast<float>(top) ? top : static_cast<int>(value);
}

Status CheckMap(const cv::Mat& map) {
  if (map.type() != CV_32FC1 || map.rows < kPlanes) {
    LOG(V) << "hqc: gain map should be CV_32FC1 with at least 4 rows.";
    return Status(kInvalidParam);
  }
  if (!cv::checkRange(map)) {
    LOG(V) << "hqc: gain map holds values that are not finite.";
    return Status(kInvalidParam);
  }
  return Status();
}

// Position i of an image extent on a plane extent, corner to corner; 0 for an extent of one.
float PlanePosition(int i, int image_extent, int plane_extent) {
  // Avoids dividing by zero. Otherwise the last pixel lands exactly on the last plane entry: of 5
  // pixels over 3 columns, pixel 1 sits at 1/4 × 2 = 0.5 and pixel 4 at 2.
  if (image_extent <= 1) return 0;
  return static_cast<float>(i) / static_cast<float>(image_extent - 1) *
         static_cast<float>(plane_extent - 1);
}

}  // namespace

std::vector<cv::Mat> SplitGainMapPlanes(int raw_type, cv::Mat gain_map) {
  std::vector<cv::Mat> planes;
  if (gain_map.empty() || gain_map.rows < kPlanes) return planes;
  uint32_t filter = 0;
  if (!GetFilterFromRawType(raw_type, &filter).ok()) return planes;
  planes.resize(3);
  // Rows left over when the height is not a multiple of four belong to no plane.
  const int h = gain_map.rows / kPlanes;
  for (int k = 0; k < kPlanes; ++k) {
    const cv::Mat plane = gain_map.rowRange(k * h, (k + 1) * h);
    // The index reverses the colour codes, so that planes[c] fits channel c of a pixel. A colour
    // found at two positions gets the mean of its planes; one found once stays a view of the
    // caller's map, sharing its data.
    cv::Mat& entry = planes[2 - ColorOfPosition(filter, k)];
    if (entry.empty()) {
      entry = plane;
    } else {
      // A new matrix: the first entry may be the caller's map itself.
      cv::Mat average = entry + plane;
      average /= 2;
      entry = average;
    }
  }
  return planes;
}

namespace curve {

Status RawGainMapCPU(const cv::Mat& src, cv::Mat& dst, const RawParams& params) {
  if (src.empty() || src.type() != CV_16UC1) {
    LOG(V) << "hqc: input is empty or not CV_16UC1";
    return Status(kInvalidParam);
  }
  if (Status status = CheckWholeCells(src); !status.ok()) return status;
  if (Status status = CheckMap(params.vignetteMap); !status.ok()) return status;
  if (Status status = CheckLevels(params.blackLevel, params.whiteLevel); !status.ok()) {
    return status;
  }
  if (!dst.empty() && (dst.type() != src.type() || dst.size() != src.size())) {
    LOG(W) << "hqc: input/output size or type not matching";
  }
  double smallest = 0;
  cv::minMaxIdx(params.vignetteMap, &smallest);
  // Brings the smallest gain to just above 1, so a map from 2 to 6 becomes about 1 to 3. The
  // product is a new matrix, which leaves the caller's map unchanged.
  const float factor = 1 / (static_cast<float>(smallest) - 0.00001F);
  const cv::Mat map = params.vignetteMap * factor;
  const int h = map.rows / kPlanes, w = map.cols;
  cv::Mat planes[kPlanes];
  for (int k = 0; k < kPlanes; ++k) planes[k] = map.rowRange(k * h, (k + 1) * h);
  dst.create(src.size(), src.type());
  // A white level beyond the samples' range caps at the largest sample, as in the colour form.
  const int white = static_cast<int>(std::min(params.whiteLevel, 65535.0F));
  float black[4];
  std::copy(params.blackLevel, params.blackLevel + 4, black);
  const float last_row = static_cast<float>(src.rows - 1);
  const float last_col = static_cast<float>(src.cols - 1);
  ForEachRowPair(src.rows, [&](int y) {
    // The half places the position at the middle of the cell, so its four samples share one
    // position and differ only in plane. The last pair starts at rows − 2, which keeps fy below h
    // − 1.
    const float fy = (static_cast<float>(y) + 0.5F) / last_row * static_cast<float>(h - 1);
    for (int x = 0; x < src.cols; x += 2) {
      const float fx = (static_cast<float>(x) + 0.5F) / last_col * static_cast<float>(w - 1);
      for (int k = 0; k < kPlanes; ++k) {
        const int row = y + (k >> 1), column = x + (k & 1);
        const float gain = Sample(planes[k], fy, fx);
        // The gain acts on the distance from black: sample 164 with black 64 and gain 1.5 gives
        // 150 + 64.5, stored as 214.
        const float value = gain * (src.ptr<uint16_t>(row)[column] - black[k]) + black[k] + 0.5F;
        dst.ptr<uint16_t>(row)[column] = static_cast<uint16_t>(TruncatedWithin(value, white));
      }
    }
  });
  return Status();
}

Status BgrGainMapCPU(cv::Mat& image, const RawParams& params) {
  if (image.empty() || image.type() != CV_16UC3) {
    LOG(V) << "hqc: input is empty or not CV_16UC3";
    return Status(kInvalidParam);
  }
  if (Status status = CheckMap(params.vignetteMap); !status.ok()) return status;
  if (Status status = CheckLevels({}, params.whiteLevel); !status.ok()) return status;
  const std::vector<cv::Mat> planes = SplitGainMapPlanes(params.rawType, params.vignetteMap);
  // An empty list is how SplitGainMapPlanes reports a raw type it cannot resolve.
  if (planes.size() != 3) {
    LOG(V) << "hqc: unknown raw type.";
    return Status(kInvalidParam);
  }
  const float white = std::min(params.whiteLevel, 65535.0F);
  ForEachRow(image.rows, [&](int y) {
    uint16_t* row = image.ptr<uint16_t>(y);
    const float fy = PlanePosition(y, image.rows, planes[0].rows);
    for (int x = 0; x < image.cols; ++x) {
      const float fx = PlanePosition(x, image.cols, planes[0].cols);
      for (int c = 0; c < 3; ++c) {
        const float value = Sample(planes[c], fy, fx) * row[3 * x + c] + 0.5F;
        // Clamped while still a float, because a large gain can exceed 16 bits; the cap of 65535
        // makes the conversion fit.
        row[3 * x + c] = static_cast<uint16_t>(std::clamp(value, 0.0F, white));
      }
    }
  });
  return Status();
}

}  // namespace curve

Status RawGainMap(cv::InputArray src, cv::OutputArray dst, const RawParams& params) {
  if (IsGpu(src)) return Status(kUnsupported);
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  // An empty map means no correction, and the source is copied without the type and level checks
  // of the full path.
  if (params.vignetteMap.empty()) {
    src.copyTo(dst);
    return Status();
  }
  return curve::RawGainMapCPU(src.getMat(), dst.getMatRef(), params);
}

Status BgrGainMap(cv::InputOutputArray image, const RawParams& params) {
  // Tested before the kind of array, so an empty map succeeds for any image and leaves it
  // untouched.
  if (params.vignetteMap.empty()) {
    LOG(W) << "hqc: skip since gain map is empty. ";
    return Status();
  }
  if (IsGpu(image)) return Status(kUnsupported);
  if (!IsHost(image)) return UnsupportedKind();
  // This header shares the caller's pixels, so the in-place result reaches `image` without a copy
  // back.
  cv::Mat matrix = image.getMat();
  return curve::BgrGainMapCPU(matrix, params);
}

}  // namespace hqc::isp
