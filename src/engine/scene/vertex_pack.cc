/*
 * Converts up to four floats to a vertex format's components and writes them in order, returning
 * the advanced pointer so that calls can be chained. Integer formats pass through Clamped first,
 * since converting an out-of-range float or NaN to an integer is undefined in C++. The float
 * formats are copied bit for bit, without clamping, and keep a NaN.
 */
#include "engine/scene/vertex_pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qelengine {
namespace {

template <typename T>
uint8_t* Store(uint8_t* dst, const T& value) {
  // Copied bytewise because `dst` need not be aligned for T: attributes may follow each other at
  // any byte offset.
  std::memcpy(dst, &value, sizeof(T));
  return dst + sizeof(T);
}

template <typename T>
uint8_t* StoreAll(uint8_t* dst, std::initializer_list<T> values) {
  // T is named explicitly at the calls, as it sets the width of each component written.
  for (const T& value : values) dst = Store(dst, value);
  return dst;
}

// Clamped to [lo, hi]; NaN, which no bound orders, is taken as zero.
float Clamped(float value, float lo, float hi) {
  // NaN needs its own test: std::clamp would find both comparisons false and return it unchanged.
  return std::isnan(value) ? 0.0f : std::clamp(value, lo, hi);
}

// Clamped to [lo, hi], fraction dropped.
template <typename T>
T Truncated(float value, float lo, float hi) {
  // The cast drops the fraction toward zero, so -1.7 gives -1; with bounds 0 and 255, 300 gives
  // 255.
  return static_cast<T>(Clamped(value, lo, hi));
}

// Clamped to [lo, 1], scaled, rounded half away from zero.
template <typename T>
T Normalized(float value, float lo, float scale) {
  // With scale 255, 0.5 becomes 127.5 and is stored as 128. With lo -1 and scale 127, -1 gives
  // -127, so -128 is never produced.
  return static_cast<T>(std::lround(Clamped(value, lo, 1.0f) * scale));
}

}  // namespace

uint8_t* PackVertexAttr1(uint8_t* dst, VertexFormat::Code, float x) { return Store(dst, x); }

uint8_t* PackVertexAttr2(uint8_t* dst, VertexFormat::Code format, float x, float y) {
  switch (format) {
    case VertexFormat::Float2:
      return StoreAll<float>(dst, {x, y});
    case VertexFormat::Short2:
      return StoreAll<int16_t>(dst, {Truncated<int16_t>(x, -32768.0f, 32767.0f),
                                     Truncated<int16_t>(y, -32768.0f, 32767.0f)});
    case VertexFormat::Short2N:
      return StoreAll<int16_t>(
          dst, {Normalized<int16_t>(x, -1.0f, 32767.0f), Normalized<int16_t>(y, -1.0f, 32767.0f)});
    default:
      return nullptr;
  }
}

uint8_t* PackVertexAttr3(uint8_t* dst, VertexFormat::Code format, float x, float y, float z) {
  if (format == VertexFormat::Float3) return StoreAll<float>(dst, {x, y, z});
  // The fourth component is written too, so `dst` needs room for the whole format: Byte4 takes
  // four bytes here, not three. Two-component formats end in the null return.
  return PackVertexAttr4(dst, format, x, y, z, 0.0f);
}

uint8_t* PackVertexAttr4(uint8_t* dst, VertexFormat::Code format, float x, float y, float z,
                         float w) {
  switch (format) {
    case VertexFormat::Float4:
      return StoreAll<float>(dst, {x, y, z, w});
    case VertexFormat::Byte4:
      return StoreAll<int8_t>(
          dst, {Truncated<int8_t>(x, -128.0f, 127.0f), Truncated<int8_t>(y, -128.0f, 127.0f),
                Truncated<int8_t>(z, -128.0f, 127.0f), Truncated<int8_t>(w, -128.0f, 127.0f)});
    case VertexFormat::Byte4N:
      return StoreAll<int8_t>(
          dst, {Normalized<int8_t>(x, -1.0f, 127.0f), Normalized<int8_t>(y, -1.0f, 127.0f),
                Normalized<int8_t>(z, -1.0f, 127.0f), Normalized<int8_t>(w, -1.0f, 127.0f)});
    case VertexFormat::UByte4:
      return StoreAll<uint8_t>(
          dst, {Truncated<uint8_t>(x, 0.0f, 255.0f), Truncated<uint8_t>(y, 0.0f, 255.0f),
                Truncated<uint8_t>(z, 0.0f, 255.0f), Truncated<uint8_t>(w, 0.0f, 255.0f)});
    case VertexFormat::Ubyte4N:
      return StoreAll<uint8_t>(
          dst, {Normalized<uint8_t>(x, 0.0f, 255.0f), Normalized<uint8_t>(y, 0.0f, 255.0f),
                Normalized<uint8_t>(z, 0.0f, 255.0f), Normalized<uint8_t>(w, 0.0f, 255.0f)});
    case VertexFormat::Short4:
      return StoreAll<int16_t>(
          dst,
          {Truncated<int16_t>(x, -32768.0f, 32767.0f), Truncated<int16_t>(y, -32768.0f, 32767.0f),
           Truncated<int16_t>(z, -32768.0f, 32767.0f), Truncated<int16_t>(w, -32768.0f, 32767.0f)});
    case VertexFormat::Short4N:
      return StoreAll<int16_t>(
          dst, {Normalized<int16_t>(x, -1.0f, 32767.0f), Normalized<int16_t>(y, -1.0f, 32767.0f),
                Normalized<int16_t>(z, -1.0f, 32767.0f), Normalized<int16_t>(w, -1.0f, 32767.0f)});
    case VertexFormat::Int10_2N: {
      // x takes the low ten bits, then y, z, and w in the top two. All fields are unsigned, so
      // negative inputs become 0. For (1, 0, 0, 1) the word is 1023 | 3 << 30 = 0xC00003FF. The
      // uint32_t operands keep the shift by 30 free of signed overflow.
      const uint32_t packed = Normalized<uint32_t>(x, 0.0f, 1023.0f) |
                              (Normalized<uint32_t>(y, 0.0f, 1023.0f) << 10) |
                              (Normalized<uint32_t>(z, 0.0f, 1023.0f) << 20) |
                              (Normalized<uint32_t>(w, 0.0f, 3.0f) << 30);
      return Store(dst, packed);
    }
    default:
      // Callers that chain calls must test for null before using the result as the next position.
      return nullptr;
  }
}

}  // namespace qelengine
