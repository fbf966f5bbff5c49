#include "vision/isp/demosaic/linear_demosaic.h"

#include <opencv2/core/hal/intrin.hpp>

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
cv::v_uint16 Mean2(const cv::v_uint16& a, const cv::v_uint16& b) {
  return (a & b) + ((a ^ b) >> 1);
}

cv::v_uint16 Mean4(const cv::v_uint16& a, const cv::v_uint16& b, const cv::v_uint16& c,
                   const cv::v_uint16& d) {
  cv::v_uint32 sum[2], part[2];
  cv::v_expand(a, sum[0], sum[1]);
  for (const cv::v_uint16& v : {b, c, d}) {
    cv::v_expand(v, part[0], part[1]);
    sum[0] += part[0];
    sum[1] += part[1];
  }
  return cv::v_pack(sum[0] >> 2, sum[1] >> 2);
}

// The samples at x − 1 … x + 2 of the pairs of columns starting at x, x + 2, …
struct Window {
  cv::v_uint16 left, at, right, far;
  explicit Window(const uint16_t* p) {
    cv::v_load_deinterleave(p - 1, left, at);
    cv::v_load_deinterleave(p + 1, right, far);
  }
};

// The three values of a colour pixel at x and a green pixel at x + 1, or the other way round.
struct PairValues {
  cv::v_uint16 first[3], second[3];  // Row colour, green, column colour.
};

PairValues ColourThenGreen(const Window& u, const Window& r, const Window& d) {
  return {{r.at, Mean4(u.at, d.at, r.left, r.right), Mean4(u.left, u.right, d.left, d.right)},
          {Mean2(r.at, r.far), r.right, Mean2(u.right, d.right)}};
}

PairValues GreenThenColour(const Window& u, const Window& r, const Window& d) {
  return {{Mean2(r.left, r.right), r.at, Mean2(u.at, d.at)},
          {r.right, Mean4(u.right, d.right, r.at, r.far), Mean4(u.at, u.far, d.at, d.far)}};
}
#endif

// The span [begin, end) of one row; reads one column beyond either end.
void LinearSpan(const RowColours& r, int begin, int end) {
  int c = begin;
#if CV_SIMD
  const int lanes = cv::v_uint16::nlanes;
  const bool green_first = (begin & 1) == r.green_parity;
  for (; c + 2 * lanes <= end; c += 2 * lanes) {
    const Window u(r.up + c), w(r.row + c), d(r.down + c);
    const PairValues pair = green_first ? GreenThenColour(u, w, d) : ColourThenGreen(u, w, d);
    cv::v_uint16 low[3], high[3];
    const int channels[3] = {r.row_channel, 1, r.column_channel};
    for (int k = 0; k < 3; ++k) {
      cv::v_zip(pair.first[k], pair.second[k], low[channels[k]], high[channels[k]]);
    }
    cv::v_store_interleave(r.out + 3 * c, low[0], low[1], low[2]);
    cv::v_store_interleave(r.out + 3 * (c + lanes), high[0], high[1], high[2]);
  }
#endif
  ScalarSpan(r, c, end);
}

}  // namespace

Status LinearDemosaic::runCPU() {
  RunPlainTiles(*this, [](const DemosaicImages& images, int r, int begin, int end) {
    // Colours alternate along a row: one of each pair of columns is green.
    const int colours[2] = {ColorAt(images.filters, r, 0), ColorAt(images.filters, r, 1)};
    const int row_colour = colours[0] == kColorGreen ? colours[1] : colours[0];
    const RowColours row{images.InRow(r - 1),
                         images.InRow(r),
                         images.InRow(r + 1),
                         images.OutRow(r),
                         2 - row_colour,
                         row_colour,
                         colours[0] == kColorGreen ? 0 : 1};
    LinearSpan(row, begin, end);
  });
  return Status();
}

// No GPU form: the output stays as it was.
Status LinearDemosaic::runCUDA() { return Status(kNotImplement); }

}  // namespace hqc::isp
