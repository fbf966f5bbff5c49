/*
 * Fills in the two missing colours of each pixel by choosing between interpolation along the row
 * and along the column. After a border pass, a tiled decision pass sets green and parks the chosen
 * direction in a spare channel; a pass at green pixels then adds red and blue, and a last one at
 * red and blue pixels consumes the direction, adds the remaining colour and refines green. Later
 * passes read neighbours written by earlier ones, also across tile edges, so each must finish over
 * all tiles before the next begins.
 */
#include "vision/isp/demosaic/dfpd_demosaic.h"

#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {
namespace {

// Padding around the tile's scratch buffers. It keeps at() in range for the negative indices of
// the loop that starts at -2: at(-2, -2) is 2 * stride + 2.
constexpr int kMargin = 4;

// Green along the row (or column) at a non-green pixel.
int DirectionalGreen(const DemosaicImages& images, int r, int c, bool vertical, int max) {
  const auto raw = [&](int d) -> int {
    return vertical ? images.InRow(r + d)[c] : images.InRow(r)[c + d];
  };
  // The mean of the two green neighbours plus a quarter of the centre's second difference. With
  // greens 100 and 120, centre 80 and outer samples 60 and 70, this gives 150 - 32 = 118, against
  // a plain mean of 110.
  return ClampTo(((raw(-1) + raw(1) + raw(0)) >> 1) - ((raw(-2) + raw(2)) >> 2), max);
}

int FloorThird(int sum) { return sum / 3; }  // The sums are never negative.

// The first decision over one tile: green from the direction whose colour differences vary less
// over the 5 × 5 neighbourhood within the tile. Writes only `own`; at non-green pixels the
// missing colour's channel holds the direction (1 vertical) until the colour pass replaces it.
[[gnu::flatten]] void DecideTile(const DemosaicImages& images, const TileRect& tile,
                                 const TileRect& own, int max) {
  const int w = tile.width, h = tile.height;
  const int stride = w + 2 * kMargin;
  std::vector<uint16_t> green_h(stride * (h + 2 * kMargin)), green_v(green_h.size());
  std::vector<int16_t> diff_h(green_h.size()), diff_v(green_h.size());
  const auto at = [&](int i, int j) { return (i + kMargin) * stride + j + kMargin; };
  const auto is_green = [&](int i, int j) {
    return ColorAt(images.filters, tile.y + i, tile.x + j) == kColorGreen;
  };
  // Runs two pixels past the tile because the gradients below look two ahead. DirectionalGreen
  // reads two further still, so a tile must lie at least four pixels inside the image.
  for (int i = -2; i < h + 2; ++i) {
    for (int j = -2; j < w + 2; ++j) {
      if (is_green(i, j)) continue;
      const int r = tile.y + i, c = tile.x + j, x = images.InRow(r)[c];
      green_h[at(i, j)] = static_cast<uint16_t>(DirectionalGreen(images, r, c, false, max));
      green_v[at(i, j)] = static_cast<uint16_t>(DirectionalGreen(images, r, c, true, max));
      diff_h[at(i, j)] = static_cast<int16_t>(x - green_h[at(i, j)]);
      diff_v[at(i, j)] = static_cast<int16_t>(x - green_v[at(i, j)]);
    }
  }
  std::vector<uint16_t> grad_h(w * h), grad_v(w * h);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      if (is_green(i, j)) continue;
      // A step of two lands on the same colour again, so the two differences are comparable. Green
      // positions keep their initial 0 and are not summed later.
      grad_h[i * w + j] = static_cast<uint16_t>(std::abs(diff_h[at(i, j)] - diff_h[at(i, j + 2)]));
      grad_v[i * w + j] = static_cast<uint16_t>(std::abs(diff_v[at(i, j)] - diff_v[at(i + 2, j)]));
    }
  }
  static constexpr struct {
    int di, dj;
  } kWindow[] = {{-2, -2}, {-2, 0}, {-2, 2},  {0, -2}, {0, 0},  {0, 2}, {2, -2},
                 {2, 0},   {2, 2},  {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int r = own.y; r < own.y + own.height; ++r) {
    for (int c = own.x; c < own.x + own.width; ++c) {
      const int i = r - tile.y, j = c - tile.x;
      uint16_t* out = images.OutPixel(r, c);
      const int own_colour = ColorAt(images.filters, r, c);
      if (own_colour == kColorGreen) {
        out[1] = images.InRow(r)[c];
        continue;
      }
      int sum_h = 0, sum_v = 0;
      if (i >= 2 && j >= 2 && i < h - 2 && j < w - 2) {  // The whole window lies in the tile.
        const int centre = i * w + j;
        for (const auto& offset : kWindow) {
          const int at = centre + offset.di * w + offset.dj;
          // Entries on the pixel's own row count three times here, those on its own column in
          // sum_v. Over the full window both sums carry a total weight of 3 * 3 + 10 = 19, so they
          // can be compared directly.
          sum_h += grad_h[at] * (offset.di == 0 ? 3 : 1);
          sum_v += grad_v[at] * (offset.dj == 0 ? 3 : 1);
        }
      } else {
        for (const auto& offset : kWindow) {
          const int ii = i + offset.di, jj = j + offset.dj;
          // The gradients are stored flat without padding, so an offset past a side would
          // otherwise read from a neighbouring row.
          if (ii < 0 || jj < 0 || ii >= h || jj >= w) continue;
          sum_h += grad_h[ii * w + jj] * (offset.di == 0 ? 3 : 1);
          sum_v += grad_v[ii * w + jj] * (offset.dj == 0 ? 3 : 1);
        }
      }
      // A tie goes to the row direction.
      const bool vertical = sum_v < sum_h;
      out[1] = vertical ? green_v[at(i, j)] : green_h[at(i, j)];
      // A red pixel has code 0, and channel 0 is blue, the colour it lacks; its own sample belongs
      // in channel 2 - 0.
      out[own_colour] = vertical;
    }
  }
}

}  // namespace

Status DFPDDemosaic::runCPU() {
  const int max = static_cast<int>(maxValue);
  const DemosaicImages images = HostImagesOf(*this);
  const TileGrid grid = MakeTileGrid(width, height, tileWidth, tileHeight, kPlainOverlap);
  BorderPass(images, kPlainBorder, false);
  ForEachTile(grid.tiles.size(),
              [&](size_t index) { DecideTile(images, grid.tiles[index], grid.own[index], max); });
  const auto colour_at_green = [max](const DemosaicImages& images, int r, int c) {
    if (ColorAt(images.filters, r, c) != kColorGreen) return;
    const auto raw = [&](int dr, int dc) -> int { return images.InRow(r + dr)[c + dc]; };
    const auto green = [&](int dr, int dc) -> int { return images.OutPixel(r + dr, c + dc)[1]; };
    uint16_t* out = images.OutPixel(r, c);
    const int x = raw(0, 0);
    const int row_colour = ColorAt(images.filters, r, c + 1);
    const int column_colour = ColorAt(images.filters, r + 1, c);
    // Adds the mean of colour minus green at the two row neighbours to the own green. With x =
    // 100, samples 80 and 90 and greens 96 and 104, the result is 100 + (170 - 200) / 2 = 85.
    out[2 - row_colour] =
        ClampTo((raw(0, -1) + raw(0, 1) - green(0, 1) - green(0, -1)) / 2 + x, max);
    out[2 - column_colour] =
        ClampTo((raw(1, 0) + raw(-1, 0) - green(-1, 0) - green(1, 0)) / 2 + x, max);
  };
  // Reads the output of the four direct neighbours, which are green pixels this pass does not
  // write, so neither pixel order nor tile order affects the result.
  const auto refine_colour = [max](const DemosaicImages& images, int r, int c) {
    const int k = ColorAt(images.filters, r, c);
    if (k == kColorGreen) return;
    uint16_t* out = images.OutPixel(r, c);
    const int x = images.InRow(r)[c];
    const auto pixel = [&](int dr, int dc) { return images.OutPixel(r + dr, c + dc); };
    // The direction has to be read before the next block overwrites this channel with a colour.
    bool vertical = out[k] != 0;
    {
      const uint16_t* a = vertical ? pixel(-1, 0) : pixel(0, -1);
      const uint16_t* b = vertical ? pixel(1, 0) : pixel(0, 1);
      out[k] = ClampTo(x + (a[k] + b[k] - a[2 - k] - b[2 - k]) / 2, max);
      out[2 - k] = static_cast<uint16_t>(x);
    }
    const int d_v = 2 * x - pixel(-1, 0)[2 - k] - pixel(1, 0)[2 - k];
    const int d_h = 2 * x - pixel(0, -1)[2 - k] - pixel(0, 1)[2 - k];
    // Chooses afresh, now by how little the pixel's own colour changes along each line, since the
    // green pixels hold that colour by this point.
    vertical = std::abs(d_v) < std::abs(d_h);
    const int green = DirectionalGreen(images, r, c, vertical, max);
    const uint16_t* a = vertical ? pixel(-1, 0) : pixel(0, -1);
    const uint16_t* b = vertical ? pixel(1, 0) : pixel(0, 1);
    const int own_mean = FloorThird(a[2 - k] + x + b[2 - k]);
    // Averages green minus own colour over three pixels. With x = 90, own colours 84 and 87 beside
    // it, and greens 100, 106 and 103, this is 90 + 103 - 87 = 106.
    out[1] = ClampTo(x + FloorThird(a[1] + green + b[1]) - own_mean, max);
    out[k] = ClampTo(x + FloorThird(a[k] + out[k] + b[k]) - own_mean, max);
  };
  const auto run = [&](bool green, const auto& pass) {
    const EachPixelOf row_pass{green, pass};
    ForEachTile(grid.own.size(), [&](size_t index) {
      const TileRect& own = grid.own[index];
      for (int r = own.y; r < own.y + own.height; ++r)
        row_pass(images, r, own.x, own.x + own.width);
    });
  };
  run(true, colour_at_green);
  run(false, refine_colour);
  // Comes last because the passes index channels as blue, green, red.
  if (rgbOrder == 1) SwapRedBlue(images);
  return Status();
}

Status DFPDDemosaic::runCUDA() {
  LOG(V) << "hqc: not implemented yet";
  return Status(kNotImplement);
}

}  // namespace hqc::isp
