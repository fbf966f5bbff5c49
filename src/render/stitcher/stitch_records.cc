#include "render/stitcher/stitch_records.h"

#include <cstring>

#include "base/log.h"
#include "render/stitcher/cv_util.h"

namespace qelrender {

ImageCPUData::ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage)
    : width_(width), height_(height), format_(format), usage_(usage) {}

ImageCPUData::ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage,
                           const void* data, int32_t size)
    : buffer_(data, size), width_(width), height_(height), format_(format), usage_(usage) {}

ImageCPUData& ImageCPUData::operator=(chisel::WritableBufferRef&& filled) {
  buffer_ = chisel::ReadOnlyBufferRef(std::move(filled));
  return *this;
}

std::shared_ptr<ImageCPUData> StitchUVMapFrom(const cv::Mat& leftMap, const cv::Mat& rightMap) {
  const int32_t bytes = leftMap.rows * leftMap.cols * 4 * static_cast<int32_t>(sizeof(float));
  chisel::WritableBufferRef buffer(bytes);
  MergeUVMap(leftMap, rightMap, reinterpret_cast<float*>(buffer.MutableData()));
  auto image =
      std::make_shared<ImageCPUData>(leftMap.cols, leftMap.rows, ColorFormat::FLOAT4, kUVLookupMap);
  *image = std::move(buffer);
  return image;
}

std::shared_ptr<ImageCPUData> StitchAlphaMapFrom(const cv::Mat& alphaMap) {
  CHECK(alphaMap.type() == CV_32FC1);
  return FloatImageFrom(alphaMap, kAlphaLookupMap);
}

std::shared_ptr<ImageCPUData> FloatImageFrom(const cv::Mat& map, int32_t usage) {
  const size_t rowBytes = static_cast<size_t>(map.cols) * sizeof(float);
  chisel::WritableBufferRef buffer(static_cast<int32_t>(rowBytes * map.rows));
  for (int r = 0; r < map.rows; ++r) {
    std::memcpy(buffer.MutableData() + r * rowBytes, map.ptr(r), rowBytes);
  }
  auto image = std::make_shared<ImageCPUData>(map.cols, map.rows, ColorFormat::FLOAT1, usage);
  *image = std::move(buffer);
  return image;
}

}  // namespace qelrender
