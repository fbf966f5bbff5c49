// CPU images and per-frame stitch results that the stitcher, the fusion, the texture utilities and
// the render objects hand to one another. Handed-out records are never changed: share them freely
// across threads through their shared pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <opencv2/core.hpp>

#include "base/buffer_ref.h"
#include "render/model/color_format.h"

namespace qelrender {

// Side-data usage codes: what an image is, and the key it is attached to a frame under.
enum ImageUsage : int32_t {
  kPlainImage = 0,       // RGB8 or RGBA8 picture decoded from a file
  kUVLookupMap = 1,      // FLOAT4: left x, left y, right x, right y
  kAlphaLookupMap = 2,   // FLOAT1
  kLeftFusionMap = 3,    // FLOAT4
  kRightFusionMap = 4,   // FLOAT4
  kFisheyeAlphaMap = 5,  // FLOAT1, both lenses side by side
  kColorAdjustMap = 7,   // FLOAT1
  kOrientationQuat = 8,  // 16 bytes: one quaternion of four floats
};

// A CPU image in a shared byte block: rows packed, width x height x the format's pixel size.
class ImageCPUData : public chisel::BufferRef {
 public:
  // Empty until a buffer is assigned.
  ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage);
  // Copies `size` bytes; a negative size, or null data with a positive one, leaves it empty after
  // an error line.
  ImageCPUData(uint32_t width, uint32_t height, ColorFormat format, int32_t usage, const void* data,
               int32_t size);

  // Takes the filled block over.
  ImageCPUData& operator=(chisel::WritableBufferRef&& filled);

  const uint8_t* Data() const override { return buffer_.Data(); }
  int32_t Size() const override { return buffer_.Size(); }
  bool IsWritable() const override { return false; }

  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  ColorFormat GetFormat() const { return format_; }
  int32_t GetUsage() const { return usage_; }

 private:
  chisel::ReadOnlyBufferRef buffer_;
  uint32_t width_;
  uint32_t height_;
  ColorFormat format_;
  int32_t usage_;
};

// What one stitched frame yields.
struct StitchResult {
  StitchResult() = default;
  StitchResult(const StitchResult&) = default;
  // Shares both maps; the quaternion follows the source's, absent included.
  StitchResult& operator=(const StitchResult& other) = default;

  void Reset() {
    uvLookupMap.reset();
    alphaLookupMap.reset();
    calmtrackQuat.reset();
  }

  std::shared_ptr<ImageCPUData> uvLookupMap;     // usage 1
  std::shared_ptr<ImageCPUData> alphaLookupMap;  // usage 2
  // The inverse render-space orientation that the frame's calmtrack map was built with.
  std::optional<glm::quat> calmtrackQuat;
};

// Interleaves two CV_32FC2 maps of one size into a FLOAT4 image of usage 1. Null, after an error
// line, for maps of another type or of two sizes; likewise below for a map that is not CV_32FC1.
// So is a map whose image would need more bytes than the 32-bit size holds.
std::shared_ptr<ImageCPUData> StitchUVMapFrom(const cv::Mat& leftMap, const cv::Mat& rightMap);
// Copies a CV_32FC1 map into a FLOAT1 image of usage 2.
std::shared_ptr<ImageCPUData> StitchAlphaMapFrom(const cv::Mat& alphaMap);
// Copies the rows of a CV_32FC1 map into a FLOAT1 image of that usage.
std::shared_ptr<ImageCPUData> FloatImageFrom(const cv::Mat& map, int32_t usage);

}  // namespace qelrender
