#pragma once

// The version-1 lens calibration text as the metadata carries it: the lens count, six numbers per
// lens, two trailing values and the lens type, joined by "_". What the numbers mean is the business
// of the lens library, which has a stricter parser of its own.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace extra_info {

struct LensOffsetV1 {
  std::vector<std::array<float, 6>> lenses;
  int32_t lens_type = 0;  // The whole last field.
  uint32_t trailing_value_1 = 0;
  uint32_t trailing_value_2 = 0;
};

// The calibration block of a first-generation metadata record, as stored.
struct MediaOffset {
  struct Sensor {
    std::array<int32_t, 6> thousandths;
    std::array<uint8_t, 8> unused;
  };

  uint16_t trailing_value_1;
  uint16_t trailing_value_2;
  uint32_t lens_type;
  uint8_t sensor_number;
  std::array<uint8_t, 7> unused;
  std::array<Sensor, 2> sensors;
};
static_assert(sizeof(MediaOffset) == 80);

class OffsetSerializer {
 public:
  // A text without a lens type leaves that of `out` alone. A failure may leave `out` partly
  // written.
  [[nodiscard]] static bool Parse(const std::string& text, LensOffsetV1& out);

  // Parses the base64 form of the text.
  [[nodiscard]] static bool ParseOffset(const std::string& text, LensOffsetV1& out);

  // Prints the lens numbers with `precision` decimals, and the lens type only if it is above 0, so
  // that Parse reads the text back to the same values. Returns `out`, which is empty, with an error
  // logged, for an offset without lenses or with a lens value that is not finite.
  static std::string& Serialize(std::string& out, const LensOffsetV1& in, int precision);

  // True if Parse accepts the text.
  [[nodiscard]] static bool CheckOffsetString(const std::string& text);
};

// Prints the block with three decimals. Returns `out`, which is empty if the block names more
// sensors than it holds.
std::string& SerializeMediaOffset(std::string& out, const MediaOffset& block);

}  // namespace extra_info
