/*
 * Counts image samples into tables, either by shifting integer samples or by rounding to bins of a
 * float width. An entry point checks its input, sizes the caller's table and has groups of rows
 * counted in parallel. Each group fills a private table, and these are added up after the parallel
 * pass, so tasks share no counter; the sums rely on Reset leaving zeros. The float forms size the
 * table before looking at the image, so a refused image leaves a table without counts. The raw
 * green count is one serial loop, and the plot reads a finished histogram.
 */
#include "vision/isp/curve/histogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/white_balance/white_balance.h"

namespace hqc::isp {
namespace {

constexpr int kMaxBins = 8192;
// A 16-bit maximum stops at shift 3 already, as 65536 >> 3 is 8192.
constexpr int kMaxShift = 4;
// Fixed, whatever the number of threads: it sets both the split of the rows and the number of
// private table sets.
constexpr int kStrips = 4;
// The largest number of private tables of the 16-bit forms.
constexpr int kMaxChunks = 16;

// The first grid coordinate origin + k × step (k ≥ 0) that is not below `start`; in 64 bits, as the
// caller's origin may lie far before it.
int FirstOnGrid(int start, int origin, int step) {
  // An origin at or past `start` comes back as it is, even beyond the image; callers bound it
  // themselves.
  if (origin >= start) return origin;
  const int64_t distance = int64_t{start} - origin;
  // Rounds the distance up to whole steps, so step must be at least 1. With start 10, origin 3 and
  // step 4 the distance 7 becomes 8 and the result is 11.
  const int64_t first = origin + (distance + step - 1) / step * step;
  // A long step can carry the sum past an int; the cap keeps the narrowing defined, and the result
  // still lies past the end of an image.
  return static_cast<int>(std::min<int64_t>(first, std::numeric_limits<int>::max()));
}

// The same grid with its origins brought onto the image (at most its extent, where none of it
// lies inside) and its step cut to the image's larger side: a longer step visits the same one
// coordinate per axis, and this keeps every coordinate plus a step within an int.
void FitGrid(cv::Size size, int& step, cv::Point& origin) {
  // The origins are moved with the caller's step, before it is cut. Origin -5 with step 1000 on a
  // width of 100 gives 995, held to 100, so no column is visited; cutting the step to 100 first
  // would give column 95.
  origin.x = std::min(FirstOnGrid(0, origin.x, step), size.width);
  origin.y = std::min(FirstOnGrid(0, origin.y, step), size.height);
  // The 1 keeps the step a valid divisor for an image without rows and columns.
  step = std::min(step, std::max({size.width, size.height, 1}));
}

// Number of grid coordinates in [0, extent): extent 10, origin 0 and step 4 give (10 + 3) / 4 = 3,
// for 0, 4 and 8. Call it with a step already cut by FitGrid, or the sum may overflow.
int GridCount(int extent, int origin, int step) {
  const int first = FirstOnGrid(0, origin, step);
  return first >= extent ? 0 : (extent - first + step - 1) / step;
}

// Smallest shift that brings max_value + 1 down to kMaxBins, up to kMaxShift: 1023 gives 0, 16383
// gives 1 and 65535 gives 3.
int ShiftFor(int max_value) {
  int shift = 0;
  while (((max_value + 1) >> shift) > kMaxBins && shift < kMaxShift) ++shift;
  return shift;
}

// Counts every channel of the grid pixels of an 8- or 16-bit image, in parallel chunks of grid
// rows with private tables.
template <typename T>
void CountAllChannels(const cv::Mat& image, int step, int shift, Curve<uint32_t>& histogram) {
  cv::Point origin;
  FitGrid(image.size(), step, origin);
  const int bins = histogram.size();
  const int grid_rows = GridCount(image.rows, 0, step);
  const int channels = image.channels();
  // No more chunks than grid rows, so a chunk has at least one row to count.
  const int chunks = std::min(grid_rows, kMaxChunks);
  if (chunks == 0) return;
  std::vector<std::vector<uint32_t>> tables(chunks, std::vector<uint32_t>(bins));
  ParallelIndices(0, chunks, [&](int chunk) {
    uint32_t* table = tables[chunk].data();
    // Samples above the maximum are counted in the last bin, which also keeps the index inside the
    // table: with 1024 bins and shift 0, a sample of 5000 lands in bin 1023.
    const int last = bins - 1;
    // Neighbouring chunks compute the same bound, so no row is lost or counted twice. With 20 grid
    // rows in 16 chunks, chunk 3 takes rows 60 / 16 = 3 up to 80 / 16 = 5.
    for (int g = grid_rows * chunk / chunks; g < grid_rows * (chunk + 1) / chunks; ++g) {
      // g numbers the grid rows; the image row is g × step.
      const T* row = image.ptr<T>(g * step);
      for (int x = 0; x < image.cols; x += step) {
        for (int c = 0; c < channels; ++c)
          ++table[std::min<int>(row[x * channels + c] >> shift, last)];
      }
    }
  });
  // Needs the parallel pass to be over. The counts are integers, so the order of the tables does
  // not matter.
  for (const auto& table : tables) {
    for (int i = 0; i < bins; ++i) histogram[i] += table[i];
  }
}

Status CountSixteenBit(const cv::Mat& image, int max_value, int step, Curve<uint32_t>& histogram) {
  const int shift = ShiftFor(max_value);
  // The bins follow the same shift as the samples: 65535 with shift 3 gives 8191 + 1 = 8192 bins.
  histogram.Reset((max_value >> shift) + 1);
  CountAllChannels<uint16_t>(image, step, shift, histogram);
  if (image.channels() == 3) {
    // Divides after the three channels are summed, rounding down: a bin of 5 becomes 1, so the
    // total can be less than the number of grid pixels.
    for (int i = 0; i < histogram.size(); ++i) histogram[i] /= 3;
  }
  return Status();
}

int FloatBinCount(float max_value, float bin_width) {
  return static_cast<int>((bin_width * 0.5F + max_value) / bin_width + 1);
}

// Bins of a float width. Dividing by a power of two is multiplying by its inverse exactly, and
// cheaper.
struct BinScale {
  explicit BinScale(float width) : width(width), half(width * 0.5F), inverse(1 / width) {
    int exponent = 0;
    // frexp returns a fraction in [0.5, 1), which is 0.5 just for powers of two: 0.25 is 0.5 ×
    // 2^-1, while 0.3 is 0.6 × 2^-1 and keeps the division.
    exact = std::frexp(width, &exponent) == 0.5F;
  }
  float width, half, inverse;
  bool exact;
};

// The bin of a value: within half a width of bin × width, clamped to [0, last].
int FloatBin(float value, const BinScale& scale, int last) {
  // The added half width makes the later truncation round to the nearest bin: 0.4 at width 0.25
  // gives 0.525 × 4 = 2.1, bin 2.
  const float position =
      scale.exact ? (value + scale.half) * scale.inverse : (value + scale.half) / scale.width;
  if (!(position >= 1)) return 0;  // Negative, NaN or the first bin.
  // Compared as a float before converting, because converting infinity or a value past the int
  // range is undefined.
  return position >= static_cast<float>(last) ? last : static_cast<int>(position);
}

// A positive, finite bin width whose table holds at least one bin and fits an int.
Status CheckBinning(float max_value, float bin_width) {
  // Written as a negated condition so that NaN is refused too.
  if (!(bin_width > 0 && std::isfinite(bin_width))) {
    LOG(V) << "hqc: bin width should be positive";
    return Status(kInvalidParam);
  }
  const float bins = (bin_width * 0.5F + max_value) / bin_width + 1;
  // The limit is 2^31, the first float past the int range. A maximum far below zero leaves less
  // than one bin: -1 at width 0.25 gives -2.5.
  if (!(bins >= 1 && bins < 2147483648.0F)) {
    LOG(V) << "hqc: maximum value leaves no histogram bin";
    return Status(kInvalidParam);
  }
  return Status();
}

// Rows of strip p among four: [p × r, min(rows, (p + 1) × r)) with r = (rows + 3) / 4.
struct Strip {
  int begin, end;
};
// Rounding r up can leave the last strips short or empty: 10 rows split 3, 3, 3, 1, and 5 rows
// split 2, 2, 1, 0.
Strip StripOf(int p, int rows) {
  const int r = (rows + kStrips - 1) / kStrips;
  return {std::min(rows, p * r), std::min(rows, (p + 1) * r)};
}

// Counts four strips in parallel, each into private tables made by `make`, then adds them into
// `outputs` in strip order.
template <typename Table, size_t N, typename CountStrip>
void CountStrips(int rows, std::array<Curve<Table>*, N> outputs, CountStrip count_strip) {
  std::array<std::array<Curve<Table>, N>, kStrips> strips;
  for (auto& strip : strips) {
    // Takes the sizes from the outputs, so callers must Reset those first.
    for (size_t n = 0; n < N; ++n) strip[n].Reset(outputs[n]->size());
  }
  ParallelIndices(0, kStrips, [&](int p) { count_strip(StripOf(p, rows), strips[p]); });
  for (auto& strip : strips) {
    for (size_t n = 0; n < N; ++n) *outputs[n] += strip[n];
  }
}

template <typename T>
float SampleValue(const T* row, int index) {
  return static_cast<float>(row[index]);
}

// An empty mask passes and selects everything; otherwise both the size and the type must match, as
// the counters index the mask with image coordinates.
Status CheckMask(const cv::Mat& mask, cv::Size size) {
  if (!mask.empty() && (mask.size() != size || mask.type() != CV_8UC1)) {
    LOG(V) << "hqc: mask type should be CV_8UC1";
    return Status(kInvalidParam);
  }
  return Status();
}

// The grid is anchored at `offset`, not at the strip, so the strips together visit the same rows
// as one pass would. With offset 0 and step 4, strip [3, 6) counts row 4 and strip [6, 9) row 8.
template <typename T>
void CountOneChannel(const cv::Mat& image, const cv::Mat& mask, int step, cv::Point offset,
                     float bin_width, Strip strip, Curve<int32_t>& table) {
  // step and offset are this call's own copies, so fitting them here does not affect the strips
  // running beside it.
  FitGrid(image.size(), step, offset);
  const int last = table.max_index();
  const BinScale scale(bin_width);
  const int x0 = FirstOnGrid(0, offset.x, step);
  // The first row may already lie past strip.end when the step is longer than the strip; then
  // nothing is counted.
  for (int y = FirstOnGrid(std::max(strip.begin, 0), offset.y, step); y < strip.end; y += step) {
    const T* row = image.ptr<T>(y);
    const uint8_t* mask_row = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
    for (int x = x0; x < image.cols; x += step) {
      if (mask_row && mask_row[x] == 0) continue;
      ++table.data()[FloatBin(SampleValue(row, x), scale, last)];
    }
  }
}

template <typename T>
void CountThreeChannels(const cv::Mat& image, const cv::Mat& mask, int step, float bin_width,
                        Strip strip, std::array<Curve<int32_t>, 3>& tables) {
  cv::Point origin;
  FitGrid(image.size(), step, origin);
  // One last index serves the three tables, which must therefore have the same size.
  const int last = tables[0].max_index();
  const BinScale scale(bin_width);
  for (int y = FirstOnGrid(strip.begin, 0, step); y < strip.end; y += step) {
    const T* row = image.ptr<T>(y);
    const uint8_t* mask_row = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; x += step) {
      if (mask_row && mask_row[x] == 0) continue;
      for (int c = 0; c < 3; ++c) {
        ++tables[c].data()[FloatBin(SampleValue(row, 3 * x + c), scale, last)];
      }
    }
  }
}

// Turns the run-time depth into a compile-time type: `run` gets a zero sample, and the callers'
// lambdas use its type alone. Since an unlisted depth runs nothing, those callers return success
// with tables left as Reset made them.
template <typename Run>
void DispatchFloatDepth(int depth, Run run) {
  switch (depth) {
    case CV_8U:
      run(uint8_t{});
      break;
    case CV_16U:
      run(uint16_t{});
      break;
    case CV_32F:
      run(float{});
      break;
    default:
      break;  // Other depths count nothing.
  }
}

// A step of 0 would divide by zero in FirstOnGrid and leave the grid loops standing still.
Status BadStep() {
  LOG(V) << "hqc: step should be at least 1";
  return Status(kInvalidParam);
}

// The input checks of the float-binned forms, in their order: a host image of `channels` channels,
// a host mask of its size (or none), then the step.
Status TakeFloatInput(cv::InputArray src, cv::InputArray mask_array, int step, int channels,
                      cv::Mat& image, cv::Mat& mask) {
  if (!IsHost(src)) {
    LOG(V) << "hqc: unsupport type";
    return Status(kUnsupported);
  }
  image = src.getMat();
  if (image.empty() || image.channels() != channels) {
    LOG(V) << "hqc: input type should be " << channels << " channel";
    return Status(kInvalidParam);
  }
  if (!mask_array.empty() && !IsHost(mask_array)) {
    LOG(V) << "hqc: mask type should be CV_8UC1";
    return Status(kInvalidParam);
  }
  mask = mask_array.getMat();
  if (const Status status = CheckMask(mask, image.size()); !status.ok()) return status;
  if (step < 1) return BadStep();
  return Status();
}

}  // namespace

Status MakeHistogram(cv::InputArray src, const RawParams& params, Curve<uint32_t>& histogram,
                     int step) {
  if (!IsHost(src)) {
    LOG(V) << "hqc: not supported type";
    return Status(kNotImplement);
  }
  if (Status status = CheckLevels(params.blackLevel, params.whiteLevel); !status.ok()) {
    return status;
  }
  // CheckLevels has to pass before this conversion, as the 16-bit value decides both the shift and
  // the size of the table.
  const int max_value = static_cast<uint16_t>(static_cast<int>(params.whiteLevel));
  const int shift = ShiftFor(max_value);
  histogram.Reset((max_value >> shift) + 1);
  const cv::Mat image = src.getMat();
  if (image.type() != CV_16UC1 && image.type() != CV_16UC3) {
    LOG(V) << "hqc: not supported type";
    return Status(kInvalidParam);
  }
  if (step < 1) return BadStep();
  // Colour images are counted as they come; white balancing applies to the one-channel raw image
  // below.
  if (image.type() == CV_16UC3) return CountSixteenBit(image, max_value, step, histogram);
  // Balances into a temporary, so the caller's image is not written to.
  cv::Mat balanced(image.size(), CV_16UC1);
  if (const Status status = RawWhiteBalancing(image, balanced, params); !status.ok()) {
    LOG(V) << "RawWhiteBalancing(in_mat, temp_raw, params)"
           << " failed: " << status;
    return status;
  }
  return CountSixteenBit(balanced, max_value, step, histogram);
}

Status MakeHistogram(cv::InputArray src, uint16_t max_value, Curve<uint32_t>& histogram, int step) {
  if (!IsHost(src)) {
    LOG(V) << "hqc: not supported type";
    return Status(kNotImplement);
  }
  const cv::Mat image = src.getMat();
  if (image.depth() != CV_8U && image.depth() != CV_16U) {
    LOG(V) << "hqc: unsupported type";
    return Status(kUnsupported);
  }
  if (step < 1) return BadStep();
  // Images of 2, 4 or more channels are not refused: they return success with a table of the usual
  // size and no counts.
  const bool counted = image.channels() == 1 || image.channels() == 3;
  if (image.depth() == CV_8U) {
    // 8-bit samples index the 256 bins directly, with shift 0; max_value plays no part.
    histogram.Reset(256);
    if (!counted) return Status();
    CountAllChannels<uint8_t>(image, step, 0, histogram);
    if (image.channels() == 3) {
      for (int i = 0; i < histogram.size(); ++i) histogram[i] /= 3;
    }
    return Status();
  }
  if (!counted) {
    histogram.Reset((max_value >> ShiftFor(max_value)) + 1);
    return Status();
  }
  return CountSixteenBit(image, max_value, step, histogram);
}

Status MakeHistogram(cv::InputArray src, Curve<int32_t>& histogram, float max_value,
                     float bin_width, int step, cv::InputArray mask_array, cv::Point offset) {
  if (Status status = CheckBinning(max_value, bin_width); !status.ok()) return status;
  histogram.Reset(FloatBinCount(max_value, bin_width));
  cv::Mat image, mask;
  if (Status status = TakeFloatInput(src, mask_array, step, 1, image, mask); !status.ok()) {
    return status;
  }
  DispatchFloatDepth(image.depth(), [&]<typename T>(T) {
    CountStrips<int32_t, 1>(image.rows, {&histogram}, [&](Strip strip, auto& tables) {
      CountOneChannel<T>(image, mask, step, offset, bin_width, strip, tables[0]);
    });
  });
  return Status();
}

Status MakeHistogramBGR(cv::InputArray src, Curve<int32_t>& blue, Curve<int32_t>& green,
                        Curve<int32_t>& red, float max_value, float bin_width, int step,
                        cv::InputArray mask_array) {
  if (Status status = CheckBinning(max_value, bin_width); !status.ok()) return status;
  const int bins = FloatBinCount(max_value, bin_width);
  // Gives the three tables one size, as CountThreeChannels expects.
  for (Curve<int32_t>* histogram : {&blue, &green, &red}) histogram->Reset(bins);
  cv::Mat image, mask;
  if (Status status = TakeFloatInput(src, mask_array, step, 3, image, mask); !status.ok()) {
    return status;
  }
  DispatchFloatDepth(image.depth(), [&]<typename T>(T) {
    CountStrips<int32_t, 3>(image.rows, {&blue, &green, &red}, [&](Strip strip, auto& tables) {
      CountThreeChannels<T>(image, mask, step, bin_width, strip, tables);
    });
  });
  return Status();
}

Status MakeHistogram(cv::InputArray src, Curve<uint32_t>& histogram, float max_value,
                     float bin_width, int step, cv::InputArray mask_array, cv::Point offset,
                     int channel, int value_offset) {
  if (Status status = CheckBinning(max_value, bin_width); !status.ok()) return status;
  histogram.Reset(FloatBinCount(max_value, bin_width));
  if (!IsHost(src)) {
    LOG(V) << "hqc: unsupport type.";
    return Status(kUnsupported);
  }
  const cv::Mat image = src.getMat();
  if (image.empty()) {
    LOG(V) << "hqc: empty input.";
    return Status(kInvalidParam);
  }
  cv::Mat mask;
  if (!mask_array.empty()) {
    if (!IsHost(mask_array)) {
      LOG(V) << "hqc: mask type should be CV_8UC1";
      return Status(kInvalidParam);
    }
    mask = mask_array.getMat();
    if (mask.size() != image.size()) {
      cv::Mat resized;
      // Nearest neighbour copies mask values instead of blending them, so no new in-between values
      // appear along the edges of the mask.
      cv::resize(mask, resized, image.size(), 0, 0, cv::INTER_NEAREST);
      mask = resized;
    }
    if (mask.type() != CV_8UC1) {
      LOG(V) << "hqc: mask type should be CV_8UC1";
      return Status(kInvalidParam);
    }
  }
  const int channels = image.channels();
  if (channel < 0 || channel >= channels) {
    LOG(V) << "hqc: invalid channel";
    return Status(kInvalidParam);
  }
  if (channels != 1 && channels != 3) {
    LOG(V) << "hqc: channels other than 1 or 3 is not supported yet.";
    return Status(kInvalidParam);
  }
  if (image.depth() != CV_16U) {
    LOG(V) << "hqc: input depth should be 16U";
    return Status(kInvalidParam);
  }
  if (step < 1) return BadStep();
  // Fitted once, before the strips start; the lambda reads both by reference, so they must stay
  // unchanged while it runs.
  FitGrid(image.size(), step, offset);
  CountStrips<uint32_t, 1>(image.rows, {&histogram}, [&](Strip strip, auto& tables) {
    uint32_t* table = tables[0].data();
    const int last = tables[0].max_index();
    const BinScale scale(bin_width);
    const int x0 = FirstOnGrid(0, offset.x, step);
    for (int y = FirstOnGrid(strip.begin, offset.y, step); y < strip.end; y += step) {
      const uint16_t* row = image.ptr<uint16_t>(y);
      const uint8_t* mask_row = mask.empty() ? nullptr : mask.ptr<uint8_t>(y);
      for (int x = x0; x < image.cols; x += step) {
        if (mask_row && mask_row[x] == 0) continue;
        // Subtracts as an int, so the result may be negative: sample 100 with offset 164 gives
        // -64, which FloatBin puts in bin 0.
        const int value = row[x * channels + channel] - value_offset;
        ++table[FloatBin(static_cast<float>(value), scale, last)];
      }
    }
  });
  return Status();
}

Status RawHistogramG(cv::InputArray src, const RawParams& params,
                     std::span<int32_t, kRawGreenBins> counts, int step) {
  // Cleared ahead of the checks, so a refused call leaves zeros and not old counts.
  std::fill(counts.begin(), counts.end(), 0);
  if (!IsHost(src)) return UnsupportedKind();
  const cv::Mat image = src.getMat();
  if (image.type() != CV_16UC1) {
    LOG(V) << "hqc: input type should be CV_16UC1";
    return Status(kInvalidParam);
  }
  if (step < 1) return BadStep();
  uint32_t filter = 0;
  if (const Status status = GetFilterFromRawType(params.rawType, &filter); !status.ok()) {
    LOG(V) << "GetFilterFromRawType(params.raw_type, &filter)"
           << " failed: " << status;
    return status;
  }
  cv::Point origin;
  FitGrid(image.size(), step, origin);
  for (int y = 0; y < image.rows; y += step) {
    const uint16_t* row = image.ptr<uint16_t>(y);
    // The low bit of the colour code at column 1 is the start column: set, the row starts at
    // column 1, clear, at column 0. A 16-bit sample shifted by 4 is at most 4095, the last bin, so
    // the index needs no clamp.
    for (int x = ColorAt(filter, y, 1) & 1; x < image.cols; x += step) ++counts[row[x] >> 4];
  }
  return Status();
}

cv::Mat PlotHistogram(const Curve<uint32_t>& histogram) {
  constexpr int kSide = 1000;
  cv::Mat plot(kSide, kSide, CV_8UC1, cv::Scalar(0));
  float largest = 0;
  for (int i = 0; i < histogram.size(); ++i) {
    largest = std::max(largest, static_cast<float>(histogram[i]));
  }
  // Must come before the loops, which read at least bin 0.
  if (histogram.empty()) return plot;
  for (int i = 0; i < kSide; ++i) {
    // The count a bin must exceed to be white in row i. With a largest count of 500 the divisor is
    // 2: row 0 asks for more than 500, row 500 for more than 250, row 999 for more than 0.5. If
    // the counts are zero throughout, the divisor is infinite, the threshold 0, and the picture
    // stays black.
    const float threshold = static_cast<float>(kSide - i) / (kSide / largest);
    uint8_t* row = plot.ptr<uint8_t>(i);
    for (int j = 0; j < kSide; ++j) {
      // Picks the nearest bin for column j: with 256 bins, column 500 gives 127.6 + 0.5, so bin
      // 128. Past 1000 bins some have no column, though they still count towards `largest`.
      const int bin = static_cast<int>(
          static_cast<float>(j) / (kSide - 1) * static_cast<float>(histogram.size() - 1) + 0.5F);
      if (static_cast<float>(histogram[bin]) > threshold) row[j] = 255;
    }
  }
  return plot;
}

}  // namespace hqc::isp
