/*
 * Interpolates each missing colour as a weighted mean over four directions, giving flatter
 * directions more say. Green is completed first from the mosaic alone, then red and blue pixels
 * receive each other's colour from their diagonal neighbours, and finally green pixels receive
 * both colours from their direct neighbours. The later steps average differences to green instead
 * of raw colours, so each depends on channels that the step before it filled in, and their order
 * is fixed.
 */
#include "vision/isp/demosaic/ldi_demosaic.h"

#include <cstdlib>

#include "base/log.h"
#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {
namespace {

// Weights of four directions inversely proportional to their gradients, about 128 together.
struct Weights {
  int w[4];
  // Callers divide by this instead of 128, because truncation in WeightsOf usually leaves the
  // total a little lower.
  int sum() const { return w[0] + w[1] + w[2] + w[3]; }
};

// Each gradient must be at least 1, as a zero would divide by zero; the callers add 1 for this.
// Gradients 10, 10, 20 and 20 give t = 0.3 and weights 42, 42, 21 and 21, together 126. The
// smallest gradient gets about a quarter of 128 or more, so the sum cannot be 0.
Weights WeightsOf(int g0, int g1, int g2, int g3) {
  const float t = 1.0F / static_cast<float>(g0) + 1.0F / static_cast<float>(g1) +
                  1.0F / static_cast<float>(g2) + 1.0F / static_cast<float>(g3);
  const auto weight = [t](int g) { return static_cast<int>(128.0F / static_cast<float>(g) / t); };
  return {{weight(g0), weight(g1), weight(g2), weight(g3)}};
}

}  // namespace

Status LDIDemosaic::runCPU() {
  const int max = static_cast<int>(maxValue);
  const auto green_pass = [max](const DemosaicImages& images, int r, int c) {
    const auto raw = [&](int dr, int dc) -> int { return images.InRow(r + dr)[c + dc]; };
    uint16_t* out = images.OutPixel(r, c);
    const int x = raw(0, 0);
    if (ColorAt(images.filters, r, c) == kColorGreen) {
      // The sample is copied as it is; the limit max is applied to interpolated values, not to
      // measured ones.
      out[1] = static_cast<uint16_t>(x);
      return;
    }
    const int n = raw(-1, 0), s = raw(1, 0), w = raw(0, -1), e = raw(0, 1);
    // Each term compares samples of one colour: the pixel with its like two rows up, and green
    // with green. The side columns count half, and the final 1 keeps the gradient above zero on
    // flat areas.
    const int north = std::abs(x - raw(-2, 0)) + std::abs(n - s) + std::abs(e - raw(-2, 1)) / 2 +
                      std::abs(w - raw(-2, -1)) / 2 + 1;
    const int south = std::abs(x - raw(2, 0)) + std::abs(n - s) + std::abs(e - raw(2, 1)) / 2 +
                      std::abs(w - raw(2, -1)) / 2 + 1;
    const int west = std::abs(x - raw(0, -2)) + std::abs(w - e) + std::abs(s - raw(1, -2)) / 2 +
                     std::abs(n - raw(-1, -2)) / 2 + 1;
    const int east = std::abs(x - raw(0, 2)) + std::abs(w - e) + std::abs(s - raw(1, 2)) / 2 +
                     std::abs(n - raw(-1, 2)) / 2 + 1;
    const Weights weights = WeightsOf(north, south, west, east);
    // Green minus the pixel's own colour, estimated halfway between two samples of that colour.
    // With n = 120, x = 100 and 110 two rows up, dn is 120 - 105 = 15.
    const int dn = n - ((raw(-2, 0) + x) >> 1), ds = s - ((raw(2, 0) + x) >> 1);
    const int dw = w - ((raw(0, -2) + x) >> 1), de = e - ((raw(0, 2) + x) >> 1);
    const int sum = ds * weights.w[1] + dw * weights.w[2] + dn * weights.w[0] + de * weights.w[3];
    // Adding the weighted difference to the own sample yields green. If all four differences are
    // 15, x = 100 becomes 115 whatever the weights.
    out[1] = ClampTo(x + sum / weights.sum(), max);
  };
  // Serves red and blue pixels, whose diagonal neighbours hold the colour they lack. It reads the
  // green channel there, filled by the first pass, and writes the other two channels, so pixels do
  // not disturb one another.
  const auto missing_pass = [max](const DemosaicImages& images, int r, int c) {
    const int own = ColorAt(images.filters, r, c);
    if (own == kColorGreen) return;
    const auto raw = [&](int dr, int dc) -> int { return images.InRow(r + dr)[c + dc]; };
    const auto green = [&](int dr, int dc) -> int { return images.OutPixel(r + dr, c + dc)[1]; };
    uint16_t* out = images.OutPixel(r, c);
    const int x = raw(0, 0), gp = out[1];
    const int yul = raw(-1, -1), yur = raw(-1, 1), ydl = raw(1, -1), ydr = raw(1, 1);
    const int gul = green(-1, -1), gur = green(-1, 1), gdl = green(1, -1), gdr = green(1, 1);
    const int nw = std::abs(gul - gp) + std::abs(x - raw(-2, -2)) + std::abs(yul - ydr) + 1;
    const int ne = std::abs(gur - gp) + std::abs(x - raw(-2, 2)) + std::abs(yur - ydl) + 1;
    const int sw = std::abs(gdl - gp) + std::abs(x - raw(2, -2)) + std::abs(yur - ydl) + 1;
    const int se = std::abs(gdr - gp) + std::abs(x - raw(2, 2)) + std::abs(yul - ydr) + 1;
    const Weights weights = WeightsOf(nw, ne, sw, se);
    // Weights are stored in the order nw, ne, sw, se, so the lower left pairs with w[2] and the
    // upper right with w[1].
    const int sum = (yul - gul) * weights.w[0] + (ydl - gdl) * weights.w[2] +
                    (yur - gur) * weights.w[1] + (ydr - gdr) * weights.w[3];
    // For a red pixel, own is 0, the blue channel it lacks, and the measured red goes to channel
    // 2.
    out[own] = ClampTo(gp + sum / weights.sum(), max);
    out[2 - own] = static_cast<uint16_t>(x);
  };
  const auto green_pixel_pass = [max](const DemosaicImages& images, int r, int c) {
    if (ColorAt(images.filters, r, c) != kColorGreen) return;
    const auto raw = [&](int dr, int dc) -> int { return images.InRow(r + dr)[c + dc]; };
    uint16_t* out = images.OutPixel(r, c);
    const int g = raw(0, 0);
    const int aw = raw(0, -1), ae = raw(0, 1), bn = raw(-1, 0), bs = raw(1, 0);
    const int north = std::abs(raw(-2, 0) - g) + ((aw + raw(-2, -1)) >> 1) + std::abs(bn - bs) +
                      ((ae + raw(-2, 1)) >> 1) + 1;
    const int south = std::abs(raw(2, 0) - g) + ((raw(2, -1) + aw) >> 1) + std::abs(bn - bs) +
                      ((raw(2, 1) + ae) >> 1) + 1;
    const int west = ((bs + raw(1, -2)) >> 1) + std::abs(raw(0, -2) - g) + std::abs(aw - ae) +
                     ((bn + raw(-1, -2)) >> 1) + 1;
    const int east = ((bs + raw(1, 2)) >> 1) + std::abs(raw(0, 2) - g) + std::abs(ae - aw) +
                     ((bn + raw(-1, 2)) >> 1) + 1;
    const Weights weights = WeightsOf(north, south, west, east);
    const auto difference = [&](int dr, int dc, int channel) -> int {
      const uint16_t* pixel = images.OutPixel(r + dr, c + dc);
      // Needs all three channels of the neighbour, a red or blue pixel, so both earlier passes
      // must have reached it.
      return pixel[channel] - pixel[1];
    };
    // Visits channels 0 and 2; channel 1 already holds the measured green, to which the weighted
    // difference is added.
    for (int channel = 0; channel < 3; channel += 2) {
      const int sum =
          difference(1, 0, channel) * weights.w[1] + difference(-1, 0, channel) * weights.w[0] +
          difference(0, -1, channel) * weights.w[2] + difference(0, 1, channel) * weights.w[3];
      out[channel] = ClampTo(out[1] + sum / weights.sum(), max);
    }
  };
  RunPlainTiles(*this, EachPixel(green_pass), EachPixelOf(false, missing_pass),
                EachPixelOf(true, green_pixel_pass));
  return Status();
}

Status LDIDemosaic::runCUDA() {
  LOG(V) << "hqc: not implemented yet";
  return Status(kNotImplement);
}

}  // namespace hqc::isp
