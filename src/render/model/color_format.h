// Pixel layouts shared by texture frames, media textures and CPU images. Chroma planes of the YUV
// codes are half the frame's width and height. "16" codes keep each sample in a 16-bit container.
#pragma once

#include <cstdint>

namespace qelrender {

enum class ColorFormat : uint32_t {
  NV12 = 0,
  NV12_FULL = 1,
  YUV420P = 2,
  YUV420P_FULL = 3,
  NV12_16 = 4,
  NV12_16_FULL = 5,
  YUV420P_16 = 6,
  YUV420P_16_FULL = 7,
  YUV_PLANAR8_ALT1 = 8,
  YUV_PLANAR16_ALT1 = 9,
  YUV_PLANAR8_ALT2 = 10,
  YUV_PLANAR16_ALT2 = 11,
  RGB8 = 12,
  RGBA8 = 13,
  RGB16 = 14,
  RGBA16 = 15,
  FLOAT1 = 16,  // CPU data only: one 32-bit float per pixel
  FORMAT_17 = 17,
  FLOAT4 = 18,  // CPU data only: four 32-bit floats per pixel
  FORMAT_19 = 19,
  OES_YUV = 20,  // one external image sampled as YUV
  OES_YUV_FULL = 21,
  BGRA8_PACKED = 22,
  UNDEFINED_FORMAT = 23,
};

// The family of a code; every test is false above 22.
constexpr bool IsRGBColorFormat(ColorFormat format) {
  switch (format) {
    case ColorFormat::RGB8:
    case ColorFormat::RGBA8:
    case ColorFormat::RGB16:
    case ColorFormat::RGBA16:
    case ColorFormat::FLOAT4:
    case ColorFormat::FORMAT_19:
    case ColorFormat::BGRA8_PACKED:
      return true;
    default:
      return false;
  }
}

constexpr bool IsExternalYUVColorFormat(ColorFormat format) {
  return format == ColorFormat::OES_YUV || format == ColorFormat::OES_YUV_FULL;
}

constexpr bool ColorFormatHasAlpha(ColorFormat format) {
  return format == ColorFormat::RGBA8 || format == ColorFormat::RGBA16 ||
         format == ColorFormat::BGRA8_PACKED;
}

constexpr bool IsFullRangeColorFormat(ColorFormat format) {
  switch (format) {
    case ColorFormat::NV12_FULL:
    case ColorFormat::YUV420P_FULL:
    case ColorFormat::NV12_16_FULL:
    case ColorFormat::YUV420P_16_FULL:
    case ColorFormat::OES_YUV_FULL:
      return true;
    default:
      return false;
  }
}

constexpr bool Is16BitColorFormat(ColorFormat format) {
  switch (format) {
    case ColorFormat::NV12_16:
    case ColorFormat::NV12_16_FULL:
    case ColorFormat::YUV420P_16:
    case ColorFormat::YUV420P_16_FULL:
    case ColorFormat::YUV_PLANAR16_ALT1:
    case ColorFormat::YUV_PLANAR16_ALT2:
    case ColorFormat::RGB16:
    case ColorFormat::RGBA16:
      return true;
    default:
      return false;
  }
}

// Planes beyond the first: 1 for the semi-planar codes, 2 for the planar ones, else 0.
constexpr int ColorFormatSubPlaneCount(ColorFormat format) {
  switch (format) {
    case ColorFormat::NV12:
    case ColorFormat::NV12_FULL:
    case ColorFormat::NV12_16:
    case ColorFormat::NV12_16_FULL:
      return 1;
    case ColorFormat::YUV420P:
    case ColorFormat::YUV420P_FULL:
    case ColorFormat::YUV420P_16:
    case ColorFormat::YUV420P_16_FULL:
    case ColorFormat::YUV_PLANAR8_ALT1:
    case ColorFormat::YUV_PLANAR16_ALT1:
    case ColorFormat::YUV_PLANAR8_ALT2:
    case ColorFormat::YUV_PLANAR16_ALT2:
      return 2;
    default:
      return 0;
  }
}

}  // namespace qelrender
