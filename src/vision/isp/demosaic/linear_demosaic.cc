#include "vision/isp/demosaic/linear_demosaic.h"

#include <opencv2/core/hal/intrin.hpp>

#include "vision/isp/common/cells.h"
#include "vision/isp/demosaic/passes.h"

namespace hqc::isp {
namespace {

// Every pixel of a row gets three values, whichever its own colour: the row's other colour
// (its own sample at a colour pixel, the mean of its left and right at a green one), green (its
// own sample, or the mean of its four edge neighbours) and the column's colour (the mean of the
// four corners, or of the samples above and below). Means are truncated.
struct RowColours {
  const uint16_t* up;
  const uint16_t* row;
  const uint16_t* down;
  uint16_t* out;
  int row_channel;     // Where the row's colour goes in an output pixel.
  int column_channel;  // Where the column's colour goes.
  int green_parity;    // The parity of the green columns.
};

void ScalarSpan(const RowColours& r, int begin, int end) {
  const uint16_t* up = r.up;
  const uint16_t* row = r.row;
  const uint16_t* down = r.down;
  const int first_green = begin + ((begin & 1) != r.green_parity);
  const int first_colour = begin + ((begin & 1) == r.green_parity);
  for (int c = first_colour; c < end; c += 2) {
    uint16_t* pixel = r.out + 3 * c;
    pixel[r.row_channel] = row[c];
    pixel[1] = static_cast<uint16_t>((up[c] + down[c] + row[c - 1] + row[c + 1]) >> 2);
    pixel[r.column_channel] =
        static_cast<uint16_t>((up[c - 1] + up[c + 1] + down[c - 1] + down[c + 1]) >> 2);
  }
  for (int c = first_green; c < end; c += 2) {
    uint16_t* pixel = r.out + 3 * c;
    pixel[1] = row[c];
    pixel[r.row_channel] = static_cast<uint16_t>((row[c - 1] + row[c + 1]) >> 1);
    pixel[r.column_channel] = static_cast<uint16_t>((up[c] + down[c]) >> 1);
  }
}

#if CV_SIMD
// ⌊(a + b) / 2⌋ without widening.
inline cv::v_uint16 Mean2(const cv::v_uint16& a, const cv::v_uint16& b) {
  return (a & b) + ((a ^ b) >> 1);
}

// ⌊(a + b + c + d) / 4⌋ without widening: the mean of the two pair means, plus the one that
// both halves dropped when each pair and the pair of means all had odd sums.
inline cv::v_uint16 Mean4(const cv::v_uint16& a, const cv::v_uint16& b, const cv::v_uint16& c,
                          const cv::v_uint16& d) {
  const cv::v_uint16 p = Mean2(a, b), q = Mean2(c, d);
  const cv::v_uint16 dropped = (a ^ b) & (c ^ d) & (p ^ q) & cv::vx_setall_u16(1);
  return Mean2(p, q) + dropped;
}
#endif

// The span [begin, end) of one row; reads one column beyond either end.
void LinearSpan(const RowColours& r, int begin, int end) {
  int c = begin;
#if CV_SIMD
  // Both forms for every column, then each lane takes the one of its colour.
  const int lanes = cv::v_uint16::nlanes;
  uint16_t green_lanes[cv::v_uint16::nlanes];
  for (int i = 0; i < lanes; ++i) green_lanes[i] = ((begin + i) & 1) == r.green_parity ? 0xFFFF : 0;
  const cv::v_uint16 green = cv::vx_load(green_lanes);
  const int channels[3] = {r.row_channel, 1, r.column_channel};
  for (; c + lanes <= end; c += lanes) {
    const cv::v_uint16 up = cv::vx_load(r.up + c), down = cv::vx_load(r.down + c);
    const cv::v_uint16 left = cv::vx_load(r.row + c - 1), at = cv::vx_load(r.row + c),
                       right = cv::vx_load(r.row + c + 1);
    cv::v_uint16 values[3];
    values[channels[0]] = cv::v_select(green, Mean2(left, right), at);
    values[channels[1]] = cv::v_select(green, at, Mean4(up, down, left, right));
    values[channels[2]] =
        cv::v_select(green, Mean2(up, down),
                     Mean4(cv::vx_load(r.up + c - 1), cv::vx_load(r.up + c + 1),
                           cv::vx_load(r.down + c - 1), cv::vx_load(r.down + c + 1)));
    cv::v_store_interleave(r.out + 3 * c, values[0], values[1], values[2]);
  }
#endif
  ScalarSpan(r, c, end);
}

}  // namespace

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
  ForEachRow(height, [&](int r) {
    BorderRow(images, kPlainBorder, swap, r);
    if (r < tiles_top || r >= tiles_bottom) return;
    // Colours alternate along a row: one of each pair of columns is green.
    const int colours[2] = {ColorAt(images.filters, r, 0), ColorAt(images.filters, r, 1)};
    const int row_colour = colours[0] == kColorGreen ? colours[1] : colours[0];
    const RowColours row{images.InRow(r - 1),
                         images.InRow(r),
                         images.InRow(r + 1),
                         images.OutRow(r),
                         channel_of(row_colour),
                         channel_of(2 - row_colour),
                         colours[0] == kColorGreen ? 0 : 1};
    LinearSpan(row, begin, end);
  });
  return Status();
}

// No GPU form: the output stays as it was.
Status LinearDemosaic::runCUDA() { return Status(kNotImplement); }

}  // namespace hqc::isp
