/*
 * Interpolates green at red and blue pixels from four neighbours weighted by local gradients, then
 * derives red and blue from differences to green. Three passes run over the tiles, each complete
 * before the next, because the later two read greens written beyond their own tile. The integer
 * weights come from one table built on first use.
 */
#include "vision/isp/demosaic/simple_demosaic.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {
namespace {

// A sum of three absolute differences of 16-bit values is at most 3 × 65535.
constexpr int kWeightCount = 0x30000;

// Entry k = 16 / √(k + 4) × 1024: 8192 for flat neighbourhoods, falling with the gradient.
const std::array<int32_t, kWeightCount>& WeightTable() {
  static const auto table = [] {
    std::array<int32_t, kWeightCount> entries;
    for (int k = 0; k < kWeightCount; ++k) {
      // The entry is 8192 at 0, 4096 at 12 and still 36 at the end, so a sum of weights is never
      // zero.
      entries[k] = static_cast<int32_t>(16.0F / std::sqrt(static_cast<float>(k) + 4.0F) * 1024.0F);
    }
    return entries;
  }();
  return table;
}

}  // namespace

Status SimpleDemosaic::runCPU() {
  const auto& weights = WeightTable();
  const int max = static_cast<int>(maxValue);
  const auto capped = static_cast<uint16_t>(max);
  const auto own_capped = [capped](uint16_t value) { return value < capped ? value : capped; };
  const auto green_pass = [&](const DemosaicImages& images, int r, int c) {
    const uint16_t* row = images.InRow(r);
    uint16_t* out = images.OutPixel(r, c);
    const int x = row[c];
    if (ColorAt(images.filters, r, c) == kColorGreen) {
      out[1] = own_capped(row[c]);
      return;
    }
    // The gradients reach 3 pixels out, which stays inside the image because tiles keep 4 from its
    // edge.
    const auto at = [&](int dr, int dc) -> int { return images.InRow(r + dr)[c + dc]; };
    const int n = at(-1, 0), s = at(1, 0), w = at(0, -1), e = at(0, 1);
    const int weight_n =
        weights[std::abs(s - n) + std::abs(x - at(-2, 0)) + std::abs(n - at(-3, 0))];
    const int weight_s = weights[std::abs(n - s) + std::abs(s - at(3, 0)) + std::abs(x - at(2, 0))];
    const int weight_w =
        weights[std::abs(e - w) + std::abs(w - at(0, -3)) + std::abs(x - at(0, -2))];
    const int weight_e = weights[std::abs(w - e) + std::abs(e - at(0, 3)) + std::abs(x - at(0, 2))];
    // Fits in 32 bits: the sum is at most 4 × 65535 × 8192 = 2147450880, just below 2147483647, so
    // larger weights could overflow.
    const int green = (w * weight_w + e * weight_e + n * weight_n + s * weight_s) /
                      (weight_w + weight_e + weight_n + weight_s);
    out[1] = ClampTo(green, max);
  };
  const auto red_blue_at_green = [&](const DemosaicImages& images, int r, int c) {
    if (ColorAt(images.filters, r, c) != kColorGreen) return;
    const uint16_t* up = images.InRow(r - 1);
    const uint16_t* row = images.InRow(r);
    const uint16_t* down = images.InRow(r + 1);
    // Beside the outermost tile pixels these greens come from the border pass.
    const auto green = [&](int dr, int dc) -> int { return images.OutPixel(r + dr, c + dc)[1]; };
    uint16_t* out = images.OutPixel(r, c);
    const int x = row[c];
    const int row_color = ColorAt(images.filters, r, c + 1);
    const int column_color = ColorAt(images.filters, r + 1, c);
    // Neighbours of 300 and 320 with greens 210 and 200 differ by 105 on average, so a sample of
    // 205 gives 310.
    out[2 - row_color] =
        ClampTo((row[c - 1] + row[c + 1] - green(0, 1) - green(0, -1)) / 2 + x, max);
    out[2 - column_color] = ClampTo((up[c] + down[c] - green(-1, 0) - green(1, 0)) / 2 + x, max);
  };
  const auto missing_at_colour = [&](const DemosaicImages& images, int r, int c) {
    const int own = ColorAt(images.filters, r, c);
    if (own == kColorGreen) return;
    uint16_t* out = images.OutPixel(r, c);
    int greens = 0, raws = 0;
    for (const int dr : {-1, 1}) {
      for (const int dc : {-1, 1}) {
        greens += images.OutPixel(r + dr, c + dc)[1];
        raws += images.InRow(r + dr)[c + dc];
      }
    }
    // The diagonal neighbours hold the missing colour: greens summing to 800 and samples to 1000
    // raise a green of 210 to 260.
    out[own] = ClampTo(out[1] - (greens - raws) / 4, max);
    out[2 - own] = own_capped(images.InRow(r)[c]);
  };
  // Green must come first; the other two read only it and the mosaic, and write different pixels.
  RunPlainTiles(*this, EachPixel(green_pass), EachPixelOf(true, red_blue_at_green),
                EachPixelOf(false, missing_at_colour));
  return Status();
}

Status SimpleDemosaic::runCUDA() {
  LOG(V) << "hqc: not implemented yet";
  return Status(kNotImplement);
}

}  // namespace hqc::isp
