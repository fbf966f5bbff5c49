#pragma once

#include <array>
#include <cstddef>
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

  // `common` rows first; a type that `own` lists again takes its row from `own`.
  constexpr LensTable(std::span<const Row> common, std::span<const Row> own, double unknown_fov)
      : common_(common), own_(own), unknown_{{}, unknown_fov, {0, 1, 0, 0, 0}} {
    Number(common, 0);
    Number(own, common.size());
  }

  constexpr const Row& operator[](int lens_type) const {
    const std::size_t number = row_numbers_[static_cast<uint8_t>(lens_type)];
    if (number == 0) return unknown_;
    return number <= common_.size() ? common_[number - 1] : own_[number - 1 - common_.size()];
  }

 private:
  constexpr void Number(std::span<const Row> rows, std::size_t first) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const uint8_t type : rows[row].lens_types) {
        if (type != 0) row_numbers_[type] = static_cast<uint16_t>(first + row + 1);
      }
    }
  }

  std::span<const Row> common_;
  std::span<const Row> own_;
  Row unknown_;
  std::array<uint16_t, 256> row_numbers_{};  // Counted from 1 over `common_`, then `own_`.
};

}  // namespace tvq
