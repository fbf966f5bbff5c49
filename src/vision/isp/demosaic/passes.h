// The run of the tiled CPU demosaicers whose tiles need no working buffers: each pass visits the
// own regions of all tiles, one writer per pixel, and finishes before the next pass starts, so
// a pass may read what the one before wrote beyond a tile's edge.
#pragma once

#include <algorithm>
#include <cstdint>

#include "vision/isp/common/raw_type.h"
#include "vision/isp/demosaic/demosaic.h"
#include "vision/isp/demosaic/tiles.h"

namespace hqc::isp {

inline constexpr int kPlainOverlap = 2;
inline constexpr int kPlainBorder = 5;

inline DemosaicImages HostImagesOf(const DemosaicImpl& impl) {
  return {impl.src.ptr<uint16_t>(),
          static_cast<ptrdiff_t>(impl.src.step1()),
          const_cast<uint16_t*>(impl.dst.ptr<uint16_t>()),
          static_cast<ptrdiff_t>(impl.dst.step1()),
          impl.width,
          impl.height,
          impl.filters};
}

// Clamps to 0 … max.
inline uint16_t ClampTo(int value, int max) {
  return static_cast<uint16_t>(value < 0 ? 0 : value > max ? max : value);
}

// A pass over the pixels [begin, end) of one row, from a pass over single pixels, which is
// inlined into the loop.
template <typename Pass>
struct EachPixel {
  [[gnu::flatten]] void operator()(const DemosaicImages& images, int r, int begin, int end) const {
    for (int c = begin; c < end; ++c) pass(images, r, c);
  }
  Pass pass;
};
template <typename Pass>
EachPixel(Pass) -> EachPixel<Pass>;

// The same over only the green pixels of a row, or only the others: colours alternate along a
// row, so these lie two columns apart.
template <typename Pass>
struct EachPixelOf {
  [[gnu::flatten]] void operator()(const DemosaicImages& images, int r, int begin, int end) const {
    const bool starts_green = ColorAt(images.filters, r, begin) == kColorGreen;
    for (int c = begin + (starts_green != green); c < end; c += 2) pass(images, r, c);
  }
  bool green;
  Pass pass;
};
template <typename Pass>
EachPixelOf(bool, Pass) -> EachPixelOf<Pass>;

// Border pass, then each pass(images, row, first column, end column) over the rows of every
// tile, then the exchange.
template <typename... Passes>
void RunPlainTiles(const DemosaicImpl& impl, Passes... passes) {
  const DemosaicImages images = HostImagesOf(impl);
  const TileGrid grid =
      MakeTileGrid(impl.width, impl.height, impl.tileWidth, impl.tileHeight, kPlainOverlap);
  BorderPass(images, kPlainBorder, false);
  const auto run = [&](const auto& pass) {
    ForEachTile(grid.own.size(), [&](size_t index) {
      const TileRect& own = grid.own[index];
      for (int r = own.y; r < own.y + own.height; ++r) pass(images, r, own.x, own.x + own.width);
    });
  };
  (run(passes), ...);
  if (impl.rgbOrder == 1) SwapRedBlue(images);
}

}  // namespace hqc::isp
