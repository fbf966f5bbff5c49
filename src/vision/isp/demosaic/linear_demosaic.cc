#include "vision/isp/demosaic/linear_demosaic.h"

#include "vision/isp/common/cells.h"
#include "vision/isp/common/row_kernels.h"
#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {

Status LinearDemosaic::runCPU() {
  const DemosaicImages images = HostImagesOf(*this);
  const TileGrid grid = MakeTileGrid(width, height, tileWidth, tileHeight, kPlainOverlap);
  // Every pixel reads the mosaic alone and has one final value, so each row is written once, in
  // one task: its band pixels, then the tiles' union as one stream (whose values replace the
  // band's where they meet), in the channel order asked for.
  const bool swap = rgbOrder == 1;
  const auto channel_of = [swap](int colour) { return swap ? colour : 2 - colour; };
  const int tiles_top = grid.own.empty() ? 0 : grid.own.front().y;
  const int tiles_bottom = grid.own.empty() ? 0 : grid.own.back().y + grid.own.back().height;
  const int begin = grid.own.empty() ? 0 : grid.own.front().x;
  const int end = grid.own.empty() ? 0 : grid.own.back().x + grid.own.back().width;
  const auto bilinear_span = ActiveRowKernels().bilinear_span;
  ForEachRow(height, [&](int r) {
    BorderRow(images, kPlainBorder, swap, r);
    if (r < tiles_top || r >= tiles_bottom) return;
    // Colours alternate along a row: one of each pair of columns is green.
    const int colours[2] = {ColorAt(images.filters, r, 0), ColorAt(images.filters, r, 1)};
    const int row_colour = colours[0] == kColorGreen ? colours[1] : colours[0];
    const BayerRow row{images.InRow(r - 1),
                       images.InRow(r),
                       images.InRow(r + 1),
                       images.OutRow(r),
                       channel_of(row_colour),
                       channel_of(2 - row_colour),
                       colours[0] == kColorGreen ? 0 : 1};
    bilinear_span(row, begin, end);
  });
  return Status();
}

// No GPU form: the output stays as it was.
Status LinearDemosaic::runCUDA() { return Status(kNotImplement); }

}  // namespace hqc::isp
