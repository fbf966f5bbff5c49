// What the map builders of this folder share.
//
// A map has one entry for each pixel of a target view, row by row: two floats, the column and the
// row at which to sample the source. (0, 0) means that there is no sample. Entries are in pixels
// unless the builder's `normalize` is 1. Builders keep no state and spread their rows over the
// worker threads. Angles are degrees, and matrices are 3x3, row by row.
//
// Directions have +z up. In a panorama, row 0 is the +z pole, and the azimuth falls from a whole
// turn at the left edge to 0 at the right.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

namespace hqc {

using FloatArray = std::unique_ptr<float[]>;

inline constexpr int kFloatsPerEntry = 2;

// Zeros for `width` x `height` entries. Throws std::bad_alloc from 2^30 of them.
FloatArray AllocateMap(int width, int height, int floats_per_entry = kFloatsPerEntry);

enum CubeFace : int {
  kFacePositiveY = 0,
  kFaceNegativeY = 1,
  kFacePositiveZ = 2,
  kFaceNegativeZ = 3,
  kFaceNegativeX = 4,  // The front.
  kFacePositiveX = 5,
};

inline bool IsCubeFace(int face) { return face >= kFacePositiveY && face <= kFacePositiveX; }

}  // namespace hqc
