// As much of a Direct3D 11 device as moving video surfaces takes.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::d3d {

// 0 is success; failures are negative.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFailed = static_cast<Result>(0x80004005);
inline constexpr Result kInvalidArgument = static_cast<Result>(0x80070057);

enum FeatureLevel : int {
  kFeatureLevel10_0 = 0xa000,
  kFeatureLevel10_1 = 0xa100,
  kFeatureLevel11_0 = 0xb000,
  kFeatureLevel11_1 = 0xb100,
  kFeatureLevel12_0 = 0xc000,
  kFeatureLevel12_1 = 0xc100,
};

// Both are a luma plane followed by a half-height plane of chroma pairs, with one row pitch.
enum class Format { kNv12, kP010 };

enum class Usage { kDefault = 0, kStaging = 3 };

inline constexpr uint32_t kBindShaderResource = 0x8;
inline constexpr uint32_t kBindRenderTarget = 0x20;
inline constexpr uint32_t kCpuAccessRead = 0x20000;

// Textures have one mip level and are not multisampled.
struct TextureDesc {
  int width = 0;
  int height = 0;
  int array_size = 1;
  Format format = Format::kNv12;
  Usage usage = Usage::kDefault;
  uint32_t bind_flags = 0;
  uint32_t cpu_access_flags = 0;
};

class Texture2D {
 public:
  virtual ~Texture2D() = default;
  virtual TextureDesc GetDesc() const = 0;
};

struct MappedSlice {
  uint8_t* data = nullptr;
  int row_pitch = 0;
};

// A device with its immediate context. Not thread-safe; takes only textures that it made.
class Device {
 public:
  virtual ~Device() = default;

  // Null on failure.
  virtual std::unique_ptr<Texture2D> CreateTexture2D(const TextureDesc& desc) = 0;

  // Copies as much of a slice as fits into the top left corner of the destination's first slice.
  // A slice the source lacks, or textures of two formats, copy nothing and log an error.
  virtual void CopySubresourceRegion(Texture2D& destination, const Texture2D& source,
                                     int source_slice) = 0;

  // Makes the first slice of a staging texture readable until `Unmap`.
  [[nodiscard]] virtual Result Map(Texture2D& texture, MappedSlice& mapped) = 0;
  virtual void Unmap(Texture2D& texture) = 0;
};

}  // namespace platform::d3d
