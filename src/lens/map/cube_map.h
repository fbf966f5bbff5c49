// Maps of a face of a cube, `size` pixels square: an entry for each pixel of the face, which
// samples a panorama of `width` x `height`. Entries are always in pixels. See lookup_map.h for the
// conventions.
#pragma once

#include <span>

#include "lens/map/lookup_map.h"

namespace hqc {

// `rotation` turns the rays, and may be null. Writes nothing for a number that is no CubeFace.
void BuildCubeFaceToEquirectMap(float* map, int width, int height, int size, int face,
                                const float* rotation);
FloatArray CreateCubeFaceToEquirectMap(int width, int height, int size, int face,
                                       const float* rotation);

// With `to_edges` 1 the last row and column lie on the face's edges, as the first ones always do.
void BuildFrontFaceToEquirectMap(float* map, int width, int height, int size,
                                 std::span<const float, 9> rotation, int to_edges);
FloatArray CreateFrontFaceToEquirectMap(int width, int height, int size,
                                        std::span<const float, 9> rotation, int to_edges);

}  // namespace hqc
