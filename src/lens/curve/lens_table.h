#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lens/curve/lens_curve.h"

namespace tvq {

// Nominal lens data by the low byte of the lens type. A type without a row is equidistant.
class LensTable {
 public:
  struct Row {
    std::array<uint8_t, 3> lens_types;  // Unused places are 0.
    double fov;                         // The full opening angle in degrees.
    LensCurve curve;
  };

  constexpr LensTable(std::span<const Row> rows, double unknown_fov)
      : rows_(rows), unknown_{{}, unknown_fov, {0, 1, 0, 0, 0}} {
    for (uint8_t row = 0; row < rows.size(); ++row) {
      for (const uint8_t type : rows[row].lens_types) {
        if (type != 0) row_numbers_[type] = row + 1;
      }
    }
  }

  constexpr const Row& operator[](int lens_type) const {
    const uint8_t number = row_numbers_[static_cast<uint8_t>(lens_type)];
    return number == 0 ? unknown_ : rows_[number - 1];
  }

 private:
  std::span<const Row> rows_;
  Row unknown_;
  std::array<uint8_t, 256> row_numbers_{};  // Counted from 1.
};

}  // namespace tvq
