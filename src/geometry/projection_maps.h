// Coordinate maps between the equirectangular panorama and cube or pyramid layouts.
//
// A map is `map_width` x `map_height` entries of two floats, (x, y), row after row without gaps.
// A filling form writes into the caller's map; an allocating form returns a new map that starts
// as zeros. `rotation` is a row-major 3x3 matrix M, or null for the identity; every direction d
// that a builder computes is turned into M d, in both directions of mapping.
//
// Panorama coordinates of a direction (x, y, z) are u = atan2(-y, x) / 2 pi in [0, 1) and
// v = acos(z) / pi in [0, 1]: z is up, and u grows from +x towards -y. In pixels an entry is
// ((W - 1) u, (H - 1) v) for the W x H image that the map samples.
//
// The builders towards the panorama take `normalized` 1 as normalised entries and anything else
// as pixels; the builders from it take 0 as pixels and anything else as normalised. A layout
// that does not fit the map is written only as far as the map's rows reach. Sizes are positive:
// nothing checks them, and an allocating form of more entries than the allocator can give, or of
// one negative size, throws std::bad_alloc.
//
// Re-entrant; the builders run on the calling thread.
#pragma once

#include <memory>

namespace hqc {

// The cube layout: faces of N = map_width / 3 pixels square in two rows, +Y -Y +Z above and
// -Z -X +X below. Columns from 3N and rows from 2N are not written. Entries are panorama
// positions in an image of `equirect_width` x `equirect_height`.
void BuildCubeToEquirectMap(float* map, int equirect_width, int equirect_height, int map_width,
                            int map_height, const float* rotation, int normalized);
std::unique_ptr<float[]> BuildCubeToEquirectMap(int equirect_width, int equirect_height,
                                                int map_width, int map_height,
                                                const float* rotation, int normalized);

// A panorama of `map_width` x `map_height` into the cube layout of an image of `cube_width` x
// `cube_height`. Rows sample polar angles (i + 0.5) pi / (map_height - 1), so this is not the
// exact inverse of the builder above. On a cube edge the face tested first wins: Y, then Z.
void BuildEquirectToCubeMap(float* map, int cube_width, int cube_height, int map_width,
                            int map_height, const float* rotation, int normalized);
std::unique_ptr<float[]> BuildEquirectToCubeMap(int cube_width, int cube_height, int map_width,
                                                int map_height, const float* rotation,
                                                int normalized);

// The pyramid layout: a square of E = map_width rows and columns. A front face at x = -1 fills
// the centre as a diamond, and four side faces folded to the apex (0.5, 0, 0) fill the corners.
void BuildPyramidToEquirectMap(float* map, int equirect_width, int equirect_height, int map_width,
                               int map_height, const float* rotation, int normalized);
std::unique_ptr<float[]> BuildPyramidToEquirectMap(int equirect_width, int equirect_height,
                                                   int map_width, int map_height,
                                                   const float* rotation, int normalized);

// A panorama into the pyramid layout of an image of `pyramid_width` x `pyramid_height`. Rows
// sample polar angles i pi / map_height. The face boundaries are geometric here and need not
// match the integer ones of the layout above. An entry whose direction falls on no face (NaN)
// keeps its value.
void BuildEquirectToPyramidMap(float* map, int pyramid_width, int pyramid_height, int map_width,
                               int map_height, const float* rotation, int normalized);
std::unique_ptr<float[]> BuildEquirectToPyramidMap(int pyramid_width, int pyramid_height,
                                                   int map_width, int map_height,
                                                   const float* rotation, int normalized);

}  // namespace hqc
