/*
 * Measures how far red and blue stand from green in a raw mosaic or a 16-bit colour image, and
 * divides that cast out. Raw input is first checked and turned into integer levels, which the
 * estimators share. One family sums a grid of blocks and trims the extremes; the other averages
 * the interior and reconciles its two ratios with a red/blue quotient. Both end in the same
 * storing step, so a refused estimate leaves the caller's ratios alone. The two stages that divide
 * a colour image by given ratios share their checks and allocation, while the grey-world balance
 * and the level stretch work in place without ratios.
 */
#include "vision/isp/white_balance/auto_white_balance.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/levels.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

// BlockOf spells this grid out in eighths (its 6 is 2 × (4 − 1)), so the value cannot change
// alone.
constexpr int kGrid = 4;
// A value exactly this far below the limit still counts; one higher drops its whole tile.
constexpr int kSaturationMargin = 25;
// Even, so the interior starts on a cell corner; RawGrayWorldHighlightCPU relies on it when it
// picks black levels by k.
constexpr int kInteriorMargin = 128;
// Keeps green from being 0 in a block whose tiles were all dropped: its quotients are then 0.001 /
// 0.001 = 1, not 0 / 0.
constexpr double kEmptySum = 0.001;

// Stores positive, finite ratios as (red, 1, blue); anything else is refused and leaves them.
Status StoreRatios(float red, float blue, float ratios[3]) {
  if (!(std::isfinite(red) && red > 0 && std::isfinite(blue) && blue > 0)) {
    LOG(V) << "hqc: white balance estimate is not usable.";
    return Status(kInvalidParam);
  }
  ratios[0] = red;
  ratios[1] = 1;
  ratios[2] = blue;
  return Status();
}

// The fraction goes first, then the remainder: 1023.7 becomes 1023, then 63 × 16 = 1008. A level
// below 16 gives 0.
int WhiteMultipleOf16(float white_level) { return static_cast<int>(white_level) / 16 * 16; }

// Block (i, j) of the 4 × 4 grid; the last row and column take the remainder.
cv::Rect BlockOf(int i, int j, cv::Size size) {
  // Working in doubled eighths makes every block start on an even row and column, so cells are
  // never split. A height of 100 gives r8 = 12, starts at 0, 24, 48 and 72, and heights of 24, 24,
  // 24 and 28. A side under 8 leaves everything to the last block.
  const int r8 = size.height / 8, c8 = size.width / 8;
  const int y = 2 * r8 * i, x = 2 * c8 * j;
  const int h = i < kGrid - 1 ? 2 * r8 : size.height - 6 * r8;
  const int w = j < kGrid - 1 ? 2 * c8 : size.width - 6 * c8;
  return {x, y, w, h};
}

// The trimmed grey world over the blocks: for each ratio, the blocks of its largest and smallest
// value are left out. Ties go to the earliest block.
Status TrimmedRatios(const RegionSums (&blocks)[kGrid * kGrid], float ratios[3]) {
  // The extremes are tracked separately for red (q) and blue (p), so the two ratios may leave out
  // different blocks.
  int max_q = 0, min_q = 0, max_p = 0, min_p = 0;
  float largest_q = -1, smallest_q = 10000, largest_p = -1, smallest_p = 10000;
  float sum_r = 0, sum_g = 0, sum_b = 0;
  for (int n = 0; n < kGrid * kGrid; ++n) {
    const float q = blocks[n].red / blocks[n].green, p = blocks[n].blue / blocks[n].green;
    if (q > largest_q) largest_q = q, max_q = n;
    if (q < smallest_q) smallest_q = q, min_q = n;
    if (p > largest_p) largest_p = p, max_p = n;
    if (p < smallest_p) smallest_p = p, min_p = n;
    sum_r += blocks[n].red;
    sum_g += blocks[n].green;
    sum_b += blocks[n].blue;
  }
  // This is a ratio of sums, so bright blocks weigh more than dark ones. If all quotients are
  // equal, block 0 is both largest and smallest and comes off twice, which keeps the proportion:
  // sixteen blocks of red 2 and green 4 give (32 − 4) / (64 − 8) = 0.5.
  const float red = (sum_r - blocks[max_q].red - blocks[min_q].red) /
                    (sum_g - blocks[max_q].green - blocks[min_q].green);
  const float blue = (sum_b - blocks[max_p].blue - blocks[min_p].blue) /
                     (sum_g - blocks[max_p].green - blocks[min_p].green);
  return StoreRatios(red, blue, ratios);
}

// The integer levels the pixel loops use, valid only after LevelsOf has succeeded. `black` goes by
// cell position, not by colour.
struct RawLevels {
  uint32_t filter = 0;
  int black[4] = {};
  int white16 = 0;
};

Status LevelsOf(const cv::Mat& raw, const RawParams& params, RawLevels& levels) {
  if (Status status = CheckLevels(params.blackLevel, params.whiteLevel); !status.ok()) {
    return status;
  }
  if (raw.type() != CV_16UC1) {
    LOG(V) << "hqc: input should be CV_16UC1";
    return Status(kInvalidParam);
  }
  if (Status status = CheckWholeCells(raw); !status.ok()) return status;
  if (Status status = GetFilterFromRawType(params.rawType, &levels.filter); !status.ok()) {
    return status;
  }
  // The level check has to come before these casts, because converting a float that does not fit
  // the integer type is undefined. Fractions are cut: 64.9 counts as 64.
  for (int k = 0; k < 4; ++k) levels.black[k] = static_cast<uint16_t>(params.blackLevel[k]);
  levels.white16 = WhiteMultipleOf16(params.whiteLevel);
  return Status();
}

// Needs the type check in LevelsOf to have passed: RawRegionSums answers a wrong type with empty
// sums, not with an error. Blocks are stored row by row, so the block that wins a tie is the
// topmost, then the leftmost.
Status EstimateRawBlocks(const cv::Mat& raw, const RawLevels& levels, float ratios[3]) {
  RegionSums blocks[kGrid * kGrid];
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      blocks[kGrid * i + j] = RawRegionSums(raw, BlockOf(i, j, raw.size()), levels.filter,
                                            levels.black, levels.white16);
    }
  }
  return TrimmedRatios(blocks, ratios);
}

bool ArePositive(const float ratios[3]) {
  for (int c = 0; c < 3; ++c) {
    // The negated comparison also catches NaN, and infinity needs the second test. The application
    // stages divide by these values.
    if (!(ratios[c] > 0) || !std::isfinite(ratios[c])) return false;
  }
  return true;
}

Status BadRatios() {
  LOG(V) << "hqc: ratios should be positive.";
  return Status(kInvalidParam);
}

// Interior means of each colour index, from 8 × 8 tiles without a sample above white16 − 25.
struct InteriorMeans {
  // Index 3 is a second green. MeansOfInterior copies the first green into it when it has no mean
  // of its own, so GreyWorldOf can add both.
  double mean[4] = {};
};

cv::Rect InteriorOf(cv::Size size) {
  // A side of 256 or less leaves nothing. The grey-world means are then all 0, the ratios become 0
  // / 0, and StoreRatios refuses them.
  return {kInteriorMargin, kInteriorMargin, std::max(0, size.width - 2 * kInteriorMargin),
          std::max(0, size.height - 2 * kInteriorMargin)};
}

InteriorMeans MeansOfInterior(const cv::Mat& raw, const RawLevels& levels) {
  const cv::Rect interior = InteriorOf(raw.size());
  double sums[4] = {}, counts[4] = {};
  constexpr int kTile = 8;
  for (int ty = interior.y; ty < interior.y + interior.height; ty += kTile) {
    for (int tx = interior.x; tx < interior.x + interior.width; tx += kTile) {
      // Tiles at the far edges are cut short but still count, unlike in RawRegionSums, which drops
      // partial tiles.
      const int y_end = std::min(ty + kTile, interior.y + interior.height);
      const int x_end = std::min(tx + kTile, interior.x + interior.width);
      // Gathered per tile first, so that one sample over the limit can discard what its neighbours
      // have already added.
      int64_t tile_sums[4] = {}, tile_counts[4] = {};
      bool skipped = false;
      for (int y = ty; y < y_end && !skipped; ++y) {
        const uint16_t* row = raw.ptr<uint16_t>(y);
        for (int x = tx; x < x_end; ++x) {
          if (row[x] > levels.white16 - kSaturationMargin) {
            skipped = true;
            break;
          }
          const int colour = ColorAt(levels.filter, y, x);
          // Not clamped at 0: samples under the black level count as negative, so noise around
          // black averages out and does not lift the mean.
          tile_sums[colour] += row[x] - levels.black[PositionOf(y, x)];
          ++tile_counts[colour];
        }
      }
      if (skipped) continue;
      for (int c = 0; c < 4; ++c) {
        sums[c] += static_cast<double>(tile_sums[c]);
        counts[c] += static_cast<double>(tile_counts[c]);
      }
    }
  }
  InteriorMeans means;
  // Dark noise can bring a sum to 0 or below, which counts as no mean. The test also avoids
  // dividing by a count of 0.
  for (int c = 0; c < 4; ++c) means.mean[c] = sums[c] > 0 ? sums[c] / counts[c] : 0;
  if (means.mean[3] == 0) means.mean[3] = means.mean[kColorGreen];
  return means;
}

// The ratios closest to (v, w) whose quotient is also close to s.
Status ReconciledRatios(double v, double w, double s, float ratios[3]) {
  // These values minimise (red − v)² + (blue − w)² + (red − s × blue)². If s equals v / w they are
  // v and w themselves; v = 0.5, w = 0.8 and s = 1 give 1.8 / 3 = 0.6 and 2.1 / 3 = 0.7. The
  // divisor is at least 2 for any s that is a number.
  const auto red = static_cast<float>((s * w + (s * s + 1) * v) / (s * s + 2));
  const auto blue = static_cast<float>((2 * w + s * v) / (s * s + 2));
  return StoreRatios(red, blue, ratios);
}

// v, w and their quotient in single precision, as the plain grey world defines them.
struct GreyWorld {
  float v, w, s;
};
GreyWorld GreyWorldOf(const InteriorMeans& means) {
  const auto red = static_cast<float>(means.mean[kColorRed]);
  const auto green = static_cast<float>(means.mean[kColorGreen] + means.mean[3]);
  const auto blue = static_cast<float>(means.mean[kColorBlue]);
  // The factor 2 offsets `green` being the sum of two means. Means of red 200, greens 400 and 400,
  // and blue 320 give v = 0.5, w = 0.8 and s = 0.625. A blue mean of 0 makes the later result NaN,
  // which is refused.
  return {2 * red / green, 2 * blue / green, red / blue};
}

// 0 below 0, else the value cut at `max` and truncated; never beyond the 16-bit range, even for
// a maximum above it.
uint16_t ToSample(float value, float max) {
  if (value < 0) return 0;
  // With the arguments in this order std::min returns `max` for a NaN value, so the cast still
  // gets a number. The result is cut, not rounded: 1666.7 becomes 1666.
  return static_cast<uint16_t>(std::clamp(std::min(max, value), 0.0F, 65535.0F));
}

Status CheckColour(cv::InputArray src, const char* message, cv::Mat& image) {
  if (!IsHost(src)) return Status(kInvalidParam);
  image = src.getMat();
  if (image.empty() || image.type() != CV_16UC3) {
    LOG(V) << message;
    return Status(kInvalidParam);
  }
  return Status();
}

// The checks of an application stage, in their order (16-bit colour input, positive ratios, a Mat
// destination), and the destination allocated as CV_16UC3 of the input's size.
Status StartApply(cv::InputArray src, cv::OutputArray dst, const float ratios[3], cv::Mat& image,
                  cv::Mat& target) {
  if (Status status = CheckColour(src, "hqc: invalid input.", image); !status.ok()) return status;
  if (!ArePositive(ratios)) return BadRatios();
  if (dst.kind() != cv::_InputArray::MAT) return Status(kInvalidParam);
  // If `dst` is the source Mat itself, its size and type already match and the buffer is kept. The
  // stages can then run in place, because they read a whole pixel or channel before writing it.
  dst.create(image.size(), CV_16UC3);
  target = dst.getMat();
  return Status();
}

}  // namespace

RegionSums RawRegionSums(const cv::Mat& raw, cv::Rect region, uint32_t filter, const int black[4],
                         int white16) {
  // An empty region reaches the end with no tile and returns 0.001 for each colour.
  if (raw.type() != CV_16UC1) region = {};
  region &= cv::Rect(0, 0, raw.cols, raw.rows);  // Only samples that exist are read.
  // A white level below 0 (one read as not a number among them) leaves nothing unsaturated.
  white16 = std::max(white16, 0);
  const int half_rows = region.height / 2, half_cols = region.width / 2;
  // Red, green and blue of each cell, black-corrected: a cell has one red, two greens, one blue.
  std::vector<int> cells(3 * static_cast<size_t>(half_rows) * half_cols);
  // The saturation limit needs one black level per colour. Green occurs at two positions, and the
  // first one's level is taken.
  int black_by_colour[3] = {0, 0, 0};
  bool seen[3] = {false, false, false};
  for (int k = 0; k < 4; ++k) {
    const int colour = ColorOfPosition(filter, k);
    if (colour < 3 && !seen[colour]) black_by_colour[colour] = black[k], seen[colour] = true;
  }
  for (int i = 0; i < half_rows; ++i) {
    for (int j = 0; j < half_cols; ++j) {
      int* cell = &cells[3 * (static_cast<size_t>(i) * half_cols + j)];
      for (int k = 0; k < 4; ++k) {
        // The high bit of k picks the row of the cell and the low bit the column.
        const int y = region.y + 2 * i + (k >> 1), x = region.x + 2 * j + (k & 1);
        // Clamped at 0 here, so block sums cannot go negative: a sample of 50 over a black level
        // of 64 adds nothing.
        const int d = std::clamp(raw.ptr<uint16_t>(y)[x] - black[k], 0, white16);
        const int colour = ColorOfPosition(filter, k);
        if (colour < 3) cell[colour] += d;
      }
      // Both greens have been added by now, and halving truncates: 101 + 104 = 205 becomes 102.
      cell[kColorGreen] >>= 1;
    }
  }
  double sums[3] = {kEmptySum, kEmptySum, kEmptySum};
  constexpr int kTile = 4;
  // Only whole tiles count, each covering 8 × 8 raw samples. A region narrower or lower than that
  // keeps its starting sums.
  for (int ti = 0; ti + kTile <= half_rows; ti += kTile) {
    for (int tj = 0; tj + kTile <= half_cols; tj += kTile) {
      int64_t tile[3] = {0, 0, 0};
      bool skipped = false;
      for (int i = ti; i < ti + kTile && !skipped; ++i) {
        for (int j = tj; j < tj + kTile; ++j) {
          const int* cell = &cells[3 * (static_cast<size_t>(i) * half_cols + j)];
          // The cells are already black-corrected, so black comes off the limit as well: with
          // white16 16368 and black 64, a value of 16279 passes and 16280 drops the tile.
          for (int c = 0; c < 3; ++c) {
            // Each colour against its own black level, as the raw estimators' saturation rule
            // has it; taking the list in channel order (blue first) would test red against
            // blue's black level.
            if (cell[c] > white16 - black_by_colour[c] - kSaturationMargin) skipped = true;
            tile[c] += cell[c];
          }
        }
      }
      if (skipped) continue;
      for (int c = 0; c < 3; ++c) sums[c] += static_cast<double>(tile[c]);
    }
  }
  return {static_cast<float>(sums[kColorRed]), static_cast<float>(sums[kColorGreen]),
          static_cast<float>(sums[kColorBlue])};
}

namespace internal {

Status RawAutoWhiteBalancingCPU(cv::Mat src, const RawParams& params, float ratios[3]) {
  RawLevels levels;
  if (Status status = LevelsOf(src, params, levels); !status.ok()) return status;
  return EstimateRawBlocks(src, levels, ratios);
}

Status RawGrayWorldCPU(cv::Mat src, const RawParams& params, float ratios[3]) {
  RawLevels levels;
  if (Status status = LevelsOf(src, params, levels); !status.ok()) return status;
  const GreyWorld grey = GreyWorldOf(MeansOfInterior(src, levels));
  // Here s is the quotient of v and w, so the result is v and w again up to rounding. What the
  // call adds is the check in StoreRatios.
  return ReconciledRatios(grey.v, grey.w, grey.s, ratios);
}

Status RawGrayWorldHighlightCPU(cv::Mat src, const RawParams& params, float ratios[3]) {
  RawLevels levels;
  if (Status status = LevelsOf(src, params, levels); !status.ok()) return status;
  const GreyWorld grey = GreyWorldOf(MeansOfInterior(src, levels));
  const cv::Rect interior = InteriorOf(src.size());
  double sum_red = 0, sum_blue = 0;
  // Starting at an even offset and stepping by 2 keeps k equal to the position in the mosaic,
  // which levels.black[k] below depends on.
  for (int y = interior.y; y + 1 < interior.y + interior.height; y += 2) {
    for (int x = interior.x; x + 1 < interior.x + interior.width; x += 2) {
      int red = 0, blue = 0;
      bool counts = true;
      for (int k = 0; k < 4 && counts; ++k) {
        const int yy = y + (k >> 1), xx = x + (k & 1);
        const int sample = src.ptr<uint16_t>(yy)[xx];
        const int colour = ColorAt(levels.filter, yy, xx);
        if (colour == kColorGreen) {
          // A cell counts only if its greens have reached white16 while red and blue are still
          // below it, so that red / blue is measured on unclipped samples.
          counts = sample >= levels.white16;
        } else {
          counts = sample < levels.white16;
          (colour == kColorRed ? red : blue) += sample - levels.black[k];
        }
      }
      if (!counts) continue;
      sum_red += red;
      sum_blue += blue;
    }
  }
  // Also taken when the counted blue samples add up to no more than their black level, which would
  // make the quotient below meaningless.
  if (!(sum_blue > 0)) {  // No clipped highlight: the plain grey world.
    return ReconciledRatios(grey.v, grey.w, grey.s, ratios);
  }
  // Only s comes from the highlights; v and w remain those of the interior, so the highlights pull
  // the estimate without replacing it.
  return ReconciledRatios(grey.v, grey.w, sum_red / sum_blue, ratios);
}

// The Mat is passed by value but shares the caller's pixels. The final multiply and min keep its
// size and type, so they write into that same buffer.
Status BgrGrayWorldWBCPU(cv::Mat image, int max_value) {
  if (image.type() != CV_16UC3) {
    LOG(V) << "hqc: input should be CV_16UC3";
    return Status(kInvalidParam);
  }
  // Clears the low four bits: 65535 becomes 65520.
  const int white16 = static_cast<uint16_t>(max_value) & 0xFFF0;
  double sums[3] = {0, 0, 0}, count = 0;
  constexpr int kTile = 8, kTileStep = 16;
  // Tiles of 8 × 8 are taken every 16 samples each way, so about a quarter of a large interior is
  // read.
  for (int ty = kInteriorMargin; ty < image.rows - kInteriorMargin; ty += kTileStep) {
    for (int tx = kInteriorMargin; tx < image.cols - kInteriorMargin; tx += kTileStep) {
      const int y_end = std::min(ty + kTile, image.rows - kInteriorMargin);
      const int x_end = std::min(tx + kTile, image.cols - kInteriorMargin);
      int64_t tile[3] = {0, 0, 0};
      bool skipped = false;
      for (int y = ty; y < y_end && !skipped; ++y) {
        const uint16_t* row = image.ptr<uint16_t>(y);
        for (int x = tx; x < x_end; ++x) {
          for (int c = 0; c < 3; ++c) {
            if (row[3 * x + c] > white16 - kSaturationMargin) skipped = true;
            tile[c] += row[3 * x + c];
          }
        }
      }
      if (skipped) continue;
      for (int c = 0; c < 3; ++c) sums[c] += static_cast<double>(tile[c]);
      count += (y_end - ty) * (x_end - tx);
    }
  }
  double mean[3];
  // If no tile counted, all three sums are 0 and the means become 1, which avoids 0 / 0. The gains
  // are then 1 and only the cut at white16 changes the image.
  for (int c = 0; c < 3; ++c) mean[c] = sums[c] == 0 ? 1.0 : sums[c] / count;
  // Green is the reference and keeps its values: means of blue 300, green 600 and red 400 give
  // gains of 2, 1 and 1.5. The cut has to follow, since a gain can lift samples past white16.
  cv::multiply(image, cv::Scalar(mean[1] / mean[0], 1, mean[1] / mean[2]), image);
  cv::min(image, cv::Scalar::all(white16), image);
  return Status();
}

}  // namespace internal

Status RawAutoWhiteBalancing(cv::InputArray src, const RawParams& params, float ratios[3]) {
  if (IsGpu(src)) return Status(kUnsupported);
  if (!IsHost(src)) return UnsupportedKind();
  return internal::RawAutoWhiteBalancingCPU(src.getMat(), params, ratios);
}

Status RawAutoWhiteBalancingApply(cv::InputArray src, cv::OutputArray dst,
                                  const RawParams& params) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return Status(kInvalidParam);
  const cv::Mat source = src.getMat();
  RawLevels levels;
  if (Status status = LevelsOf(source, params, levels); !status.ok()) return status;
  float ratios[3];
  if (Status status = EstimateRawBlocks(source, levels, ratios); !status.ok()) return status;
  // Reached only after the estimate has succeeded, so a refused input leaves the destination as it
  // was.
  dst.create(source.size(), source.type());
  cv::Mat target = dst.getMat();
  const auto white16 = static_cast<float>(levels.white16);
  float gain[4];
  for (int k = 0; k < 4; ++k) {
    // Combines the stretch from black…white16 to 0…white16 with the ratio. With white16 16368,
    // black 64 and ratio 0.5, a sample of 4140 lies a quarter of the way up (4076 / 16304) and
    // comes out as 0.25 / 0.5 × 16368 = 8184.
    gain[k] = static_cast<float>(levels.white16 - levels.black[k]) *
              ratios[ColorOfPosition(levels.filter, k)] / white16;
  }
  ForEachRowPair(source.rows, [&](int y) {
    for (int dy = 0; dy < 2; ++dy) {
      const uint16_t* in = source.ptr<uint16_t>(y + dy);
      uint16_t* out = target.ptr<uint16_t>(y + dy);
      for (int x = 0; x < source.cols; ++x) {
        const int k = 2 * dy + (x & 1);
        const float v = static_cast<float>(in[x] - levels.black[k]) / gain[k] + 0.5F;
        // The 0.5 added above makes this cast round to nearest. Cutting at white16 first keeps the
        // value inside 16 bits.
        out[x] = v < 0 ? 0 : static_cast<uint16_t>(std::min(white16, v));
      }
    }
  });
  return Status();
}

Status BgrAutoWBAnalyze(cv::InputArray src, int max_value, float ratios[3]) {
  cv::Mat image;
  if (Status status = CheckColour(src, "hqc: input is invalid", image); !status.ok()) {
    return status;
  }
  RegionSums blocks[kGrid * kGrid];
  constexpr int kTile = 8;
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      const cv::Rect block = BlockOf(i, j, image.size());
      double sums[3] = {kEmptySum, kEmptySum, kEmptySum};
      // Tiles are counted from the block's own corner, and a partial tile at its right or bottom
      // edge is left out.
      for (int ty = 0; ty + kTile <= block.height; ty += kTile) {
        for (int tx = 0; tx + kTile <= block.width; tx += kTile) {
          int64_t tile[3] = {0, 0, 0};
          bool skipped = false;
          for (int y = block.y + ty; y < block.y + ty + kTile; ++y) {
            const uint16_t* row = image.ptr<uint16_t>(y);
            for (int x = block.x + tx; x < block.x + tx + kTile; ++x) {
              for (int c = 0; c < 3; ++c) {
                // The limit comes from `max_value` as given, not rounded to 16, and no black level
                // is taken off: for 65535, a value of 65510 passes and 65511 drops the tile.
                if (row[3 * x + c] > max_value - kSaturationMargin) skipped = true;
                tile[c] += row[3 * x + c];
              }
            }
          }
          if (skipped) continue;
          for (int c = 0; c < 3; ++c) sums[c] += static_cast<double>(tile[c]);
        }
      }
      // Pixels are blue, green, red while RegionSums is red, green, blue, so the order is reversed
      // here.
      blocks[kGrid * i + j] = {static_cast<float>(sums[2]), static_cast<float>(sums[1]),
                               static_cast<float>(sums[0])};
    }
  }
  return TrimmedRatios(blocks, ratios);
}

Status BgrAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                      const float ratios[3]) {
  cv::Mat image, target;
  if (Status status = StartApply(src, dst, ratios, image, target); !status.ok()) return status;
  // Reversed into channel order. Green is divided by its ratio too, so a middle ratio other than 1
  // also changes brightness.
  const float divisor[3] = {ratios[2], ratios[1], ratios[0]};
  const auto max = static_cast<float>(max_value);
  ForEachRow(image.rows, [&](int y) {
    const uint16_t* in = image.ptr<uint16_t>(y);
    uint16_t* out = target.ptr<uint16_t>(y);
    for (int x = 0; x < 3 * image.cols; x += 3) {
      for (int c = 0; c < 3; ++c) {
        const float v = in[x + c] / divisor[c];
        out[x + c] = ToSample(v, max);
      }
    }
  });
  return Status();
}

Status UnderwaterAutoWBApply(cv::InputArray src, cv::OutputArray dst, int max_value,
                             const float ratios[3]) {
  cv::Mat image, target;
  if (Status status = StartApply(src, dst, ratios, image, target); !status.ok()) return status;
  // Not √3 and 2√3: these are the constants of the colour axes as calibrated.
  constexpr float kAxis = 1.732058F, kDoubleAxis = 3.464116F;
  const float inverse[3] = {1 / ratios[2], 1 / ratios[1], 1 / ratios[0]};
  // 65535 gives a knee of 655. A `max_value` from 0 to 99 gives 0, which turns the fade off and so
  // never divides by it.
  const int knee = static_cast<uint16_t>(max_value / 100);
  const auto max = static_cast<float>(max_value);
  ForEachRow(image.rows, [&](int y) {
    const uint16_t* in = image.ptr<uint16_t>(y);
    uint16_t* out = target.ptr<uint16_t>(y);
    for (int x = 0; x < 3 * image.cols; x += 3) {
      float gained[3];
      for (int c = 0; c < 3; ++c) {
        const int value = in[x + c];
        gained[c] = inverse[c] * static_cast<float>(value);
        if (value < knee) {
          // Blends the plain value into the gained one with weight value / knee, so gains do not
          // amplify the darkest noise in full. With knee 655, value 131 and a gain of 2: 104 (an
          // integer division) + 262 × 0.2 = 156.4, where the full gain would give 262.
          gained[c] = static_cast<float>(value * (knee - value) / knee) +
                      gained[c] * static_cast<float>(value) / static_cast<float>(knee);
        }
      }
      // Measured on the input pixel before the gains, so it bounds how far a gain may push a
      // colour beyond what was recorded.
      const float limit =
          std::min(max, 1.5F * static_cast<float>(std::max({in[x], in[x + 1], in[x + 2]})));
      float b = gained[0], g = gained[1], r = gained[2];
      float result[3] = {b, g, r};
      if (r > limit || b > limit) {
        const float rc = std::min(limit, r), gc = std::min(limit, g), bc = std::min(limit, b);
        // t and u are two colour-difference axes, both 0 for a grey; their direction is the hue
        // and their length the strength of the colour.
        float t = 2 * b - r - g, u = kAxis * (r - g);
        const float tc = 2 * bc - rc - gc, uc = kAxis * (rc - gc);
        // Equal channels would make the quotient below 0 / 0.
        if (!(r == g && g == b)) {
          const float q = (tc * tc + uc * uc) / (t * t + u * u);
          // √q is the share of colour strength that plain clipping would leave. f lies above it,
          // so the colour is reduced less: √q = 0.25 gives 1 − 0.75² = 0.4375. Scaling t and u by
          // the same f keeps the hue.
          const float f = 1 - (1 - std::sqrt(q)) * (1 - std::sqrt(q));
          t *= f;
          u *= f;
        }
        // The sum is that of the unclipped channels, so the mean survives the compression. Blue
        // 100, green 100 and red 300 with a limit of 150 give f = 0.4375 and come out as 137.5,
        // 137.5 and 225, still adding up to 500. A result may thus exceed `limit`; ToSample cuts
        // it at `max`.
        const float sum = (g + r) + b;
        const float m = sum / 3 - t / 6;
        result[2] = u / kDoubleAxis + m;
        result[1] = m - u / kDoubleAxis;
        result[0] = static_cast<float>(static_cast<double>(t) / 3 + static_cast<double>(sum) / 3);
      }
      for (int c = 0; c < 3; ++c) {
        out[x + c] = ToSample(result[c], max);
      }
    }
  });
  return Status();
}

Status BgrAutoWB(cv::InputArray src, cv::OutputArray dst, int max_value) {
  if (!IsHost(src)) return Status(kInvalidParam);
  float ratios[3];
  // A failed analysis returns before `dst` is touched.
  if (Status status = BgrAutoWBAnalyze(src, max_value, ratios); !status.ok()) return status;
  return BgrAutoWBApply(src, dst, max_value, ratios);
}

Status BgrGrayWorldWB(cv::InputOutputArray image, int max_value) {
  if (IsGpu(image)) return Status(kNotImplement);
  // A UMat or another kind is refused like everywhere else in this library, not answered with a
  // success that balanced nothing.
  if (!IsHost(image)) return UnsupportedKind();
  return internal::BgrGrayWorldWBCPU(image.getMat(), max_value);
}

Status BgrAutoLevels(cv::Mat& image, float low_fraction, float high_fraction, int levels) {
  constexpr int kFewestLevels = 4;
  // The stretch reaches levels - 2, which a 16-bit sample must hold.
  constexpr int kMostLevels = 65537;
  if (image.type() != CV_16UC3 || levels < kFewestLevels || levels > kMostLevels) {
    LOG(V) << "hqc: auto levels needs CV_16UC3 and 4 to 65537 levels";
    return Status(kInvalidParam);
  }
  for (int c = 0; c < 3; ++c) {
    std::vector<double> counts(levels, 0);
    for (int y = 0; y < image.rows; ++y) {
      const uint16_t* row = image.ptr<uint16_t>(y);
      for (int x = 0; x < image.cols; ++x) {
        // Samples at or above `levels` have no bin and are not counted, but the mapping below
        // still moves them to the top.
        if (row[3 * x + c] < levels) ++counts[row[3 * x + c]];
      }
    }
    // Turns the counts into running totals from level 1 up. Levels 0 and levels − 1 stay out of
    // the total, so large black or clipped areas do not shift the percentiles.
    for (int i = 2; i <= levels - 2; ++i) counts[i] += counts[i - 1];
    const auto total = static_cast<float>(counts[levels - 2]);
    // `lo` becomes the first level whose running total reaches the low share, and `hi` the first
    // whose total exceeds the high share. With 1000 counted samples and shares of 0.01 and 0.99
    // these are totals of at least 10 and of more than 990.
    int lo = 1;
    while (lo < levels - 2 && total * low_fraction > counts[lo]) ++lo;
    int index = levels - 2;
    while (index > 0 && counts[index] > total * high_fraction) --index;
    const int hi = index + 1;
    // The small addend covers hi equal to lo; every sample of the channel then maps to 0.
    const auto scale = static_cast<float>((levels - 2) / (static_cast<double>(hi - lo) + 0.000001));
    ForEachRow(image.rows, [&](int y) {
      uint16_t* row = image.ptr<uint16_t>(y);
      for (int x = 0; x < image.cols; ++x) {
        // With 256 levels, lo 10 and hi 137 the scale is 254 / 127 = 2, so 60 becomes 100, values
        // up to 10 become 0 and those from 137 up become 254.
        const int v = std::min(std::max<int>(row[3 * x + c], lo), hi);
        row[3 * x + c] = static_cast<uint16_t>(static_cast<float>(v - lo) * scale);
      }
    });
  }
  return Status();
}

}  // namespace hqc::isp
