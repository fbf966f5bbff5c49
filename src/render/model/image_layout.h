// How the lenses or streams of one decoded picture sit in it.
#pragma once

#include <cstdint>

#include <glm/mat3x3.hpp>

namespace qelrender {

// One byte. 0 is the default (all lenses of a stream side by side); 2 is the dual layout (two
// streams side by side, or each lens in a texture of its own for the objects that switch programs
// by it); 3 and 4 are the left and right half, 5 and 6 the lower and upper half of the picture.
class ImageLayout {
 public:
  constexpr ImageLayout() = default;
  constexpr ImageLayout(int value) : value_(static_cast<uint8_t>(value)) {}  // NOLINT

  constexpr uint8_t Value() const { return value_; }
  constexpr operator int() const { return value_; }  // NOLINT

  constexpr bool operator==(const ImageLayout& other) const { return value_ == other.value_; }
  constexpr bool operator!=(const ImageLayout& other) const { return value_ != other.value_; }
  constexpr bool operator==(int other) const { return value_ == other; }
  constexpr bool operator!=(int other) const { return value_ != other; }

  // 2 for the dual layout, 1 otherwise.
  int32_t GetStreamCount() const { return value_ == 2 ? 2 : 1; }

  // Maps a stream's texture coordinates (u, v, 1) into the picture. The dual layout gives stream 0
  // u' = 2u and stream 1 u' = 2u - 1; the flip mirrors u about the centre of the stream's half.
  glm::mat3 GetTextureTransform(int32_t streamIndex, bool horizontalFlip) const;

  // Maps full-picture texture coordinates into the half that layouts 3 to 6 name.
  glm::mat3 GetSubImageTransform() const;

 private:
  uint8_t value_ = 0;
};

}  // namespace qelrender
