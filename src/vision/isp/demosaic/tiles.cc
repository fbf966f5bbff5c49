#include "vision/isp/demosaic/tiles.h"

#include <algorithm>
#include <cstdint>

#include "vision/isp/common/cells.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

constexpr int kTileStart = 4;
// Tiles end this far before the edge: 4 on each side.
constexpr int kTileMargins = 8;

struct Span {
  int begin, size;
};

struct AxisTiles {
  std::vector<Span> tiles, own;
};

AxisTiles MakeAxis(int extent, int tile, int overlap) {
  AxisTiles axis;
  // In 64 bits, where extents, tiles and overlaps near the ends of int stay defined; every begin
  // and size lies within the extent.
  const int64_t step = int64_t{tile} - overlap;
  // A negative overlap would leave gaps between the tiles that their own regions still claim.
  if (step <= 0 || overlap < 0) return axis;
  const int64_t reach = int64_t{extent} + tile - 11 - overlap;
  const int64_t count = reach >= 0 ? reach / step : 0;
  for (int64_t j = 0; j < count; ++j) {
    const int64_t begin = kTileStart + j * step;
    const int64_t size = j == count - 1 ? extent - (count - 1) * step - kTileMargins : tile;
    axis.tiles.push_back({static_cast<int>(begin), static_cast<int>(size)});
  }
  for (size_t j = 0; j < axis.tiles.size(); ++j) {
    const int begin = axis.tiles[j].begin;
    const int end = j + 1 < axis.tiles.size() ? axis.tiles[j + 1].begin
                                              : axis.tiles[j].begin + axis.tiles[j].size;
    axis.own.push_back({begin, end - begin});
  }
  return axis;
}

}  // namespace

TileGrid MakeTileGrid(int width, int height, int tile_width, int tile_height, int overlap) {
  const AxisTiles columns = MakeAxis(width, tile_width, overlap);
  const AxisTiles rows = MakeAxis(height, tile_height, overlap);
  TileGrid grid;
  for (size_t i = 0; i < rows.tiles.size(); ++i) {
    for (size_t j = 0; j < columns.tiles.size(); ++j) {
      grid.tiles.push_back(
          {columns.tiles[j].begin, rows.tiles[i].begin, columns.tiles[j].size, rows.tiles[i].size});
      grid.own.push_back(
          {columns.own[j].begin, rows.own[i].begin, columns.own[j].size, rows.own[i].size});
    }
  }
  return grid;
}

void BorderRow(const DemosaicImages& images, int border, bool swap, int r) {
  const int width = images.width, height = images.height;
  const auto visit = [&](int c) {
    int sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (int y = std::max(r - 1, 0); y <= std::min(r + 1, height - 1); ++y) {
      const uint16_t* row = images.InRow(y);
      for (int x = std::max(c - 1, 0); x <= std::min(c + 1, width - 1); ++x) {
        const int color = ColorAt(images.filters, y, x);
        sum[color] += row[x];
        ++count[color];
      }
    }
    uint16_t* out = images.OutPixel(r, c);
    const int own = ColorAt(images.filters, r, c);
    out[2 - own] = images.InRow(r)[c];
    for (int k = 0; k < 3; ++k) {
      if (k != own && count[k] > 0) out[2 - k] = static_cast<uint16_t>(sum[k] / count[k]);
    }
    if (swap) std::swap(out[0], out[2]);
  };
  if (r < border || r >= height - border) {
    for (int c = 0; c < width; ++c) visit(c);
    return;
  }
  // Narrow images: the left and right bands meet, and each pixel is visited once.
  const int left_end = std::min(border, width);
  for (int c = 0; c < left_end; ++c) visit(c);
  for (int c = std::max(left_end, width - border); c < width; ++c) visit(c);
}

void BorderPass(const DemosaicImages& images, int border, bool swap) {
  // Each row writes only its own pixels, so the rows may run in parallel.
  ForEachRow(images.height, [&](int r) { BorderRow(images, border, swap, r); });
}

void SwapRedBlue(const DemosaicImages& images) {
  ForEachRow(images.height, [&](int y) {
    uint16_t* row = images.OutRow(y);
    for (int x = 0; x < images.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  });
}

}  // namespace hqc::isp
