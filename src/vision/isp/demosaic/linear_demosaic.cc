#include "vision/isp/demosaic/linear_demosaic.h"

#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {

Status LinearDemosaic::runCPU() {
  RunPlainTiles(*this, [](const DemosaicImages& images, int r, int c) {
    const uint16_t* up = images.InRow(r - 1);
    const uint16_t* row = images.InRow(r);
    const uint16_t* down = images.InRow(r + 1);
    uint16_t* out = images.OutPixel(r, c);
    const int own = ColorAt(images.filters, r, c);
    if (own != kColorGreen) {
      out[2 - own] = row[c];
      out[1] = static_cast<uint16_t>((up[c] + down[c] + row[c - 1] + row[c + 1]) >> 2);
      out[own] = static_cast<uint16_t>((up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1]) >> 2);
      return;
    }
    out[1] = row[c];
    const int row_color = ColorAt(images.filters, r, c + 1);
    out[2 - row_color] = static_cast<uint16_t>((row[c - 1] + row[c + 1]) >> 1);
    out[row_color] = static_cast<uint16_t>((up[c] + down[c]) >> 1);
  });
  return Status();
}

// No GPU form: the output stays as it was.
Status LinearDemosaic::runCUDA() { return Status(kNotImplement); }

}  // namespace hqc::isp
