// Sets of lens types, by the type of lens 0, that the CPU seamless blender's set-up and frame path
// both consult.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tvq::stitcher::lens_types {

template <size_t N>
constexpr bool IsOneOf(int type, const int (&set)[N]) {
  return std::find(std::begin(set), std::end(set), type) != std::end(set);
}

// Their dense flow updates two guide bands of the belt, and their flow masks keep full width at
// the seam.
inline constexpr int kGuided[] = {106, 107, 108};

}  // namespace tvq::stitcher::lens_types
