// What the CPU demosaicers share: the tile grid, the border pass and the channel exchange.
//
// Tiles of size T start at 4 and step by T − overlap; the last is shortened to end 4 pixels from
// the edge. Each tile also has an own region, the part that no other tile owns, so that every
// interior pixel has exactly one writer. The border pass fills the outer band from the 3 × 3
// means of each colour before the tiles run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vision/isp/common/cells.h"

namespace hqc::isp {

struct TileRect {
  int x, y, width, height;
};

// The mosaic and the colour image of one run, addressed through their row strides (elements).
struct DemosaicImages {
  const uint16_t* in;
  ptrdiff_t in_stride;
  uint16_t* out;
  ptrdiff_t out_stride;
  int width, height;
  uint32_t filters;

  const uint16_t* InRow(int row) const { return in + row * in_stride; }
  uint16_t* OutRow(int row) const { return out + row * out_stride; }
  uint16_t* OutPixel(int row, int column) const { return OutRow(row) + 3 * column; }
};

struct TileGrid {
  std::vector<TileRect> tiles;  // Tile rows outer, tile columns inner.
  std::vector<TileRect> own;    // The same order: disjoint, together the tiles' union.
};

// No tiles where a tile is no larger than the overlap, which leaves it no step, or where the
// overlap is negative, which leaves gaps between the tiles.
TileGrid MakeTileGrid(int width, int height, int tile_width, int tile_height, int overlap);

// Visits every pixel of the outer band of width `border` once, rows in parallel. With `swap` red
// and blue change places as each pixel is written.
void BorderPass(const DemosaicImages& images, int border, bool swap);

// The same for the pixels of the band in row `r` alone.
void BorderRow(const DemosaicImages& images, int border, bool swap, int r);

// Exchanges channels 0 and 2 of every pixel, rows in parallel.
void SwapRedBlue(const DemosaicImages& images);

// Runs `body(index)` for every tile index in parallel and returns when all are done.
template <typename Body>
void ForEachTile(size_t count, const Body& body) {
  ParallelIndices(0, static_cast<int>(count), [&](int index) { body(static_cast<size_t>(index)); });
}

}  // namespace hqc::isp
