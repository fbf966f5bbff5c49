#include "vision/isp/demosaic/linear_demosaic.h"

#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {

Status LinearDemosaic::runCPU() {
  RunPlainTiles(*this, [](const DemosaicImages& images, int r, int begin, int end) {
    const uint16_t* up = images.InRow(r - 1);
    const uint16_t* row = images.InRow(r);
    const uint16_t* down = images.InRow(r + 1);
    uint16_t* out = images.OutPixel(r, 0);
    // Colours alternate along a row: one of each pair of columns is green.
    const int colours[2] = {ColorAt(images.filters, r, 0), ColorAt(images.filters, r, 1)};
    const int row_colour = colours[0] == kColorGreen ? colours[1] : colours[0];
    const int column_colour = 2 - row_colour;
    const int green_parity = colours[0] == kColorGreen ? 0 : 1;
    const int first_green = begin + ((begin & 1) != green_parity);
    const int first_colour = begin + ((begin & 1) == green_parity);
    for (int c = first_colour; c < end; c += 2) {
      uint16_t* pixel = out + 3 * c;
      pixel[2 - row_colour] = row[c];
      pixel[1] = static_cast<uint16_t>((up[c] + down[c] + row[c - 1] + row[c + 1]) >> 2);
      pixel[2 - column_colour] =
          static_cast<uint16_t>((up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1]) >> 2);
    }
    for (int c = first_green; c < end; c += 2) {
      uint16_t* pixel = out + 3 * c;
      pixel[1] = row[c];
      pixel[2 - row_colour] = static_cast<uint16_t>((row[c - 1] + row[c + 1]) >> 1);
      pixel[2 - column_colour] = static_cast<uint16_t>((up[c] + down[c]) >> 1);
    }
  });
  return Status();
}

// No GPU form: the output stays as it was.
Status LinearDemosaic::runCUDA() { return Status(kNotImplement); }

}  // namespace hqc::isp
