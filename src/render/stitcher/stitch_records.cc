/*
 * Builds the packed CPU images that carry lookup maps. The map converters check type and byte
 * count first, then fill a writable block and move it into an image that exposes it read-only, so
 * a refused map costs no allocation and gives a null pointer.
 */
#include "render/stitcher/stitch_records.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/log.h"
#include "render/stitcher/cv_util.h"

namespace qelrender {
namespace {

// An image's bytes are counted in 32 bits: a larger map makes none.
bool FitsImage(int64_t bytes, const cv::Mat& map) {
  // A FLOAT4 pixel takes 16 bytes: 10000x10000 needs 1,600,000,000 and fits, 12000x12000 needs
  // 2,304,000,000 and exceeds the limit of 2,147,483,647.
  if (bytes <= std::numeric_limits<int32_t>::max()) return true;
  LOG(E) << "a map of " << map.cols << "x" << map.rows << " needs " << bytes
         << " bytes, more than an image holds";
  return false;
}

// The copy of `size` bytes at `data`; none, after an error line, for a negative size or bytes that
// are not there.
chisel::ReadOnlyBufferRef CopiedBytes(const void* data, int32_t size) {
  if (size < 0 || (data == nullptr && size > 0)) {
    LOG(E) << "an image of " << size << " bytes at " << data << " copies nothing";
    return {};
  }
  return chisel::ReadOnlyBufferRef(data, size);
}

}  // namespace

ImageCPUData::ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage)
    : width_(width), height_(height), format_(format), usage_(usage) {}

ImageCPUData::ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage,
                           const void* data, int32_t size)
    : buffer_(CopiedBytes(data, size)),
      width_(width),
      height_(height),
      format_(format),
      usage_(usage) {}

// Replaces the bytes alone. Width, height, format and usage stay as constructed and are not
// compared with the block's size, so the caller must supply a block that fits them.
ImageCPUData& ImageCPUData::operator=(chisel::WritableBufferRef&& filled) {
  buffer_ = chisel::ReadOnlyBufferRef(std::move(filled));
  return *this;
}

std::shared_ptr<ImageCPUData> StitchUVMapFrom(const cv::Mat& leftMap, const cv::Mat& rightMap) {
  if (leftMap.type() != CV_32FC2 || rightMap.type() != CV_32FC2 ||
      leftMap.size() != rightMap.size()) {
    LOG(E) << "uv maps of types " << leftMap.type() << " and " << rightMap.type() << ", sizes "
           << leftMap.cols << "x" << leftMap.rows << " and " << rightMap.cols << "x"
           << rightMap.rows << " make no lookup map";
    return nullptr;
  }
  // The first factor is widened so that the whole product is computed in 64 bits; in 32 bits it
  // could wrap and slip past FitsImage.
  const int64_t bytes = int64_t{leftMap.rows} * leftMap.cols * 4 * int64_t{sizeof(float)};
  if (!FitsImage(bytes, leftMap)) return nullptr;
  chisel::WritableBufferRef buffer(static_cast<int32_t>(bytes));
  MergeUVMap(leftMap, rightMap, reinterpret_cast<float*>(buffer.MutableData()));
  auto image =
      std::make_shared<ImageCPUData>(leftMap.cols, leftMap.rows, ColorFormat::FLOAT4, kUVLookupMap);
  *image = std::move(buffer);
  return image;
}

std::shared_ptr<ImageCPUData> StitchAlphaMapFrom(const cv::Mat& alphaMap) {
  return FloatImageFrom(alphaMap, kAlphaLookupMap);
}

// An empty map of type CV_32FC1 passes the type check and asks for a block of 0 bytes.
std::shared_ptr<ImageCPUData> FloatImageFrom(const cv::Mat& map, int32_t usage) {
  if (map.type() != CV_32FC1) {
    LOG(E) << "a map of type " << map.type() << " and " << map.cols << "x" << map.rows
           << " makes no float image";
    return nullptr;
  }
  const size_t rowBytes = static_cast<size_t>(map.cols) * sizeof(float);
  if (!FitsImage(static_cast<int64_t>(rowBytes) * map.rows, map)) return nullptr;
  chisel::WritableBufferRef buffer(static_cast<int32_t>(rowBytes * map.rows));
  for (int r = 0; r < map.rows; ++r) {
    // Copied row by row because a map that is a view into a larger one has gaps between its rows,
    // while the image has none. With 3 columns a row is 12 bytes and row 2 lands at byte 24.
    std::memcpy(buffer.MutableData() + r * rowBytes, map.ptr(r), rowBytes);
  }
  auto image = std::make_shared<ImageCPUData>(map.cols, map.rows, ColorFormat::FLOAT1, usage);
  *image = std::move(buffer);
  return image;
}

}  // namespace qelrender
