/*
 * Configures the seam stitcher and turns its per-row offsets into two full-size displacement maps.
 * `init` works in a fixed order: belt geometry, usable columns of both lenses, block and search
 * rectangles, row tables, then the matchers built from those rectangles. The setters fill ranges
 * that `init` resolves or tables that it sizes, so some belong before it and some after. For a
 * frame, `buildMaps` or `buildMapsTemporal` paints the row means into a coarse field a tenth of
 * the output size, and `writeOutputMaps` enlarges that into one map and its negation. Row means,
 * validity flags and pinned rows are members shared by these steps.
 */
#include "stitch/dynamic/dynamic_stitcher.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace tvq {
namespace {

// The lens code whose belts keep a margin of columns inside the clip region.
constexpr int kMarginLensType = 33;
// Neighbouring sampling-map entries further apart than this leave the lens.
constexpr float kMapJump = 0.1f;
// The coarse offset field has a tenth of the output size.
constexpr int kCoarseScale = 10;

// The rows r >= 0, below `rows`, whose band centre r * step + height / 2 lies in [start, end].
void ZeroOffsetRowsOf(const std::pair<int, int>& range, int height, int step, int rows,
                      std::vector<int>& out) {
  // The step is 0 until `init` has run. Ranges given before then add no rows here and are resolved
  // by `rebuildZeroOffsetRows`.
  if (step <= 0) return;
  const double half = height * 0.5;
  // With height 36, step 18 and range [100, 200], half is 18, first is ceil(82 / 18) = 5 and end
  // is floor(182 / 18) + 1 = 11. Rows 5 to 10 are added, with centres from 108 to 198.
  const int first = std::max(0, static_cast<int>(std::ceil((range.first - half) / step)));
  const int end = std::min(rows, static_cast<int>(std::floor((range.second - half) / step)) + 1);
  for (int r = first; r < end; ++r) out.push_back(r);
}

// A pair of neighbouring sampling-map entries lies inside the lens image, with `checked` the
// entry whose coordinates must be inside (0, 1).
bool ValidPair(const cv::Vec2f& a, const cv::Vec2f& b, const cv::Vec2f& checked) {
  for (int k = 0; k < 2; ++k) {
    // The comparisons are written negated so that a NaN coordinate fails them and the pair counts
    // as invalid.
    if (!(std::fabs(a[k] - b[k]) < kMapJump)) return false;
    if (!(checked[k] > 1e-8f) || !(checked[k] < 1 - 0.001f)) return false;
  }
  return true;
}

// Rows of the enlarged maps that one task writes.
constexpr int kMapBandRows = 64;

// Whether two images may share pixels.
bool Overlap(const cv::Mat& a, const cv::Mat& b) {
  // `datastart` and `dataend` span the whole parent buffer of a region, so two separate regions of
  // one buffer also count as overlapping. That errs towards the plain resize path.
  return a.datastart < b.dataend && b.datastart < a.dataend;
}

// `left` = cv::resize(coarse) with INTER_LINEAR and `right` = its convertTo(-1), for a CV_32FC2
// coarse map enlarged into two CV_32FC2 maps of one larger size, with the same float operations in
// the same order: each destination column and row takes the two source columns and rows around
// its centre, weights 1 - f and f, columns first; columns beyond the last source centre take
// that column alone, rows beyond either end repeat the edge row. The rows are shared out in bands.
void EnlargeMaps(const cv::Mat& coarse, cv::Mat& left, cv::Mat& right) {
  constexpr int kChannels = 2;
  const int source_cols = coarse.cols;
  const int source_rows = coarse.rows;
  const int width = left.cols * kChannels;
  // Dividing twice, rather than taking source over destination directly, follows the rounding of
  // cv::resize, on which equal results depend.
  const double scale_x = 1. / (static_cast<double>(left.cols) / source_cols);
  const double scale_y = 1. / (static_cast<double>(left.rows) / source_rows);
  cv::AutoBuffer<int, 512> offsets(width);
  cv::AutoBuffer<float, 1024> weights(width * 2);
  int single = left.cols;
  for (int dx = 0; dx < left.cols; ++dx) {
    float fx = static_cast<float>((dx + 0.5) * scale_x - 0.5);
    // Enlarging 18 columns to 180 gives a scale of 0.1. Column 12 lands at 0.75, so it mixes
    // source columns 0 and 1 by 0.25 and 0.75; column 0 lands at -0.45 and is clamped to source
    // column 0 alone.
    int sx = cvFloor(fx);
    fx -= static_cast<float>(sx);
    if (sx < 0) {
      fx = 0;
      sx = 0;
    }
    if (sx >= source_cols - 1) {
      // From this column on there is no right-hand neighbour, and reading one would pass the end
      // of the row. In the 18 to 180 case the first such column is 175, at 17.05.
      single = std::min(single, dx);
      fx = 0;
      sx = source_cols - 1;
    }
    // Offsets and weights are stored per float, not per pixel, so the loops below can run over
    // interleaved dx and dy without an inner channel loop.
    for (int k = 0; k < kChannels; ++k) {
      const int i = dx * kChannels + k;
      offsets[i] = sx * kChannels + k;
      weights[2 * i] = 1.f - fx;
      weights[2 * i + 1] = fx;
    }
  }
  const int* offset = offsets.data();
  const float* weight = weights.data();
  const int pairs = single * kChannels;
  // The source row above (k = 0) or below (k = 1) the centre of destination row dy. Its formula
  // must stay the same as the one in the row loop, or the weights would be applied to the wrong
  // pair of rows.
  const auto source_row = [&](int dy, int k) {
    const float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
    return std::clamp(cvFloor(fy) + k, 0, source_rows - 1);
  };
  // A task writes just its own rows of both maps and reads shared tables that no longer change, so
  // the bands need no lock.
  tbb::parallel_for(0, (left.rows + kMapBandRows - 1) / kMapBandRows, [&](int band) {
    const int begin = band * kMapBandRows;
    const int end = std::min(begin + kMapBandRows, left.rows);
    // The source rows that the band's rows read, each taken along the columns once.
    const int first = source_row(begin, 0);
    // `source_row` never decreases with dy, so the first row's upper and the last row's lower
    // neighbour bound the band. At a scale of 0.1, rows 0 to 63 read source rows 0 to 6, a count
    // of 7.
    const int count = source_row(end - 1, 1) - first + 1;
    cv::AutoBuffer<float, 4096> buffer(static_cast<size_t>(count) * width);
    for (int j = 0; j < count; ++j) {
      const float* row = coarse.ptr<float>(first + j);
      float* out = buffer.data() + static_cast<size_t>(j) * width;
      for (int i = 0; i < pairs; ++i) {
        out[i] = row[offset[i]] * weight[2 * i] + row[offset[i] + kChannels] * weight[2 * i + 1];
      }
      for (int i = pairs; i < width; ++i) out[i] = row[offset[i]] * 1.f;
    }
    // Past either end of the source both neighbours clamp to the same edge row, so the two
    // weights, which add up to one, give that row back.
    for (int dy = begin; dy < end; ++dy) {
      float fy = static_cast<float>((dy + 0.5) * scale_y - 0.5);
      const int sy = cvFloor(fy);
      fy -= static_cast<float>(sy);
      const float* __restrict h0 =
          buffer.data() + static_cast<size_t>(source_row(dy, 0) - first) * width;
      const float* __restrict h1 =
          buffer.data() + static_cast<size_t>(source_row(dy, 1) - first) * width;
      const float b0 = 1.f - fy;
      const float b1 = fy;
      float* __restrict l = left.ptr<float>(dy);
      float* __restrict r = right.ptr<float>(dy);
      for (int i = 0; i < width; ++i) {
        l[i] = h0[i] * b0 + h1[i] * b1;
        // As convertTo scales: a zero of either sign becomes +0.
        r[i] = l[i] * -1.f + 0.f;
      }
    }
  });
}

}  // namespace

DynamicSticher::DynamicSticher() = default;
DynamicSticher::~DynamicSticher() = default;

// Geometry comes first because the later steps read it. `blocksPerRow` must be set from the
// argument before `buildRects`, which may raise it, and the tables and matchers after that use the
// raised count.
void DynamicSticher::init(const cv::Mat& leftValidMap, const cv::Mat& rightValidMap, int paused_,
                          int refreshInterval_, const std::string&, uint8_t wholeBlocksOnly_,
                          uint8_t keepSmallOffsets_, uint8_t trackStability_, uint8_t blurInput_,
                          int beltWidth_, int beltHeight_, int beltWidth2_, int beltHeight2_,
                          int blockRows_, int blocksPerRow_, float degreesPerPixel_) {
  // A grid without blocks, a belt without size, or rows whose search band (1.5 blocks high) is
  // taller than the belt cannot be matched; such a configuration is refused and the stitcher
  // stays unconfigured, so that `stitch` does nothing.
  // In 64 bits: twice a tall belt, or one more than the most rows, passes an int.
  const int block_height =
      blockRows_ > 0 ? static_cast<int>(2 * int64_t{beltHeight_} / (int64_t{blockRows_} + 1)) : 0;
  // The height is chosen so that half-overlapping rows fill the belt: 1080 pixels and 59 rows give
  // 2160 / 60 = 36, a step of 18, and a last row ending at 58 * 18 + 36 = 1080. A height of at
  // least 2 keeps `rowStep` above zero.
  if (beltWidth_ <= 0 || beltHeight_ <= 0 || blockRows_ <= 0 || blocksPerRow_ <= 0 ||
      beltWidth_ / blocksPerRow_ <= 0 || block_height <= 1 ||
      static_cast<int>(block_height * 1.5) > beltHeight_ || !(degreesPerPixel_ > 0)) {
    // An empty matcher list is what makes `configured` return false. The other members keep their
    // earlier values.
    matchers.clear();
    return;
  }
  beltWidth = beltWidth_;
  beltHeight = beltHeight_;
  beltWidth2 = beltWidth2_;
  beltHeight2 = beltHeight2_;
  blockRows = blockRows_;
  blocksPerRow = blocksPerRow_;
  paused = paused_;
  refreshInterval = refreshInterval_;
  wholeBlocksOnly = wholeBlocksOnly_;
  keepSmallOffsets = keepSmallOffsets_;
  trackStability = trackStability_;
  blurInput = blurInput_;
  degreesPerPixel = degreesPerPixel_;

  blockWidth = beltWidth / blocksPerRow;
  blockHeight = block_height;
  rowStep = blockHeight / 2;
  searchWidth = beltWidth;
  searchHeight = static_cast<int>(blockHeight * 1.5);
  // At 0.37 degrees per pixel this is 1.414 belt pixels.
  minMotion = 0.37f / degreesPerPixel * 1.414f;

  // The left map alone decides the source. An empty right map is allowed and leaves the right belt
  // usable from column 0.
  if (!leftValidMap.empty()) {
    computeValidRanges(leftValidMap, rightValidMap, false);
  } else {
    computeValidRanges(validRangeMapA, validRangeMapB, true);
  }
  // A second configuration starts from nothing rather than adding to the first.
  buildRects();
  resetRowState();
  enabledBlocks.assign(blockRows, RowFlags(blocksPerRow, 1));
  // A negative entry marks a row without a limit of its own, which `setDefaultOffsetLimit` may
  // fill. Limits set before this point are discarded, so their setters belong after `init`.
  rowSlopeLimits.assign(blockRows, -1.0f);
  rowOffsetLimits.assign(blockRows, -1.0f);
  // Must follow the new `blockHeight` and `rowStep`, since the same belt range covers other rows
  // under another grid.
  rebuildZeroOffsetRows();
  frameCount = 0;
  // A cap derived for an earlier configuration follows this one's angular scale.
  if (trackThreshold < 0 || trackThresholdDerived) {
    // About 3 pixels at 0.37 degrees per pixel. The flag lets a later `init` derive it again,
    // while a non-negative value from `setTrackThreshold` is kept.
    trackThreshold = pixels(1.111f);
    trackThresholdDerived = true;
  }

  matchers.clear();
  auto first = std::make_shared<dynamic_stitcher::BlockMatcher>();
  first->setBlockLayout(blockRects, searchRects);
  first->init(beltWidth, beltHeight, blockRows, blocksPerRow, minMotion, trackThreshold,
              degreesPerPixel, 0, {}, {});
  matchers.push_back(first);

  twoLevels = beltWidth2 > 0 ? 1 : 0;
  if (beltWidth2 > 0 && beltHeight2 > 0) {
    // Integer division, so the scales are whole numbers: 180 / 60 and 3240 / 1080 both give 3, and
    // a remainder would be dropped.
    const auto sx = static_cast<float>(beltWidth2 / beltWidth);
    const auto sy = static_cast<float>(beltHeight2 / beltHeight);
    const auto scale = [&](const cv::Rect& r) {
      return cv::Rect(static_cast<int>(r.x * sx), static_cast<int>(r.y * sy),
                      static_cast<int>(r.width * sx), static_cast<int>(r.height * sy));
    };
    // Scaled copies, because the first-level rectangles stay in use as members.
    auto blocks = blockRects;
    auto windows = searchRects;
    for (auto& row : blocks) std::transform(row.begin(), row.end(), row.begin(), scale);
    for (auto& row : windows) std::transform(row.begin(), row.end(), row.begin(), scale);
    auto second = std::make_shared<dynamic_stitcher::BlockMatcher>();
    second->setBlockLayout(blocks, windows);
    // Pixel thresholds grow with the belt and degrees per pixel shrink with it, so both levels
    // stand for the same angles.
    second->init(beltWidth2, beltHeight2, blockRows, blocksPerRow, minMotion * sy,
                 trackThreshold * sy, degreesPerPixel / sy, 0, {}, {});
    matchers.push_back(second);
  }
}

// Finds, for each block row, how far right the left belt and how far left the right belt can be
// used. It scans the maps or masks at half size and scales the columns back. `init` runs it, so
// `setLensType`, `setClipRegion` and `setValidRangeMaps` must be called before `init` to count.
void DynamicSticher::computeValidRanges(const cv::Mat& leftGiven, const cv::Mat& rightGiven,
                                        bool fromMasks) {
  leftValidRects.assign(blockRows, {});
  rightValidRects.assign(blockRows, {});
  // The rows are read as this type; a map or mask of another one counts as none given.
  const int type = fromMasks ? CV_8UC1 : CV_32FC2;
  const cv::Mat left = leftGiven.type() == type ? leftGiven : cv::Mat();
  const cv::Mat right = rightGiven.type() == type ? rightGiven : cv::Mat();
  // Masks are needed as a pair, while a sampling map for the left belt is enough by itself.
  const bool whole = fromMasks ? left.empty() || right.empty() : left.empty();
  if (whole) {
    for (int r = 0; r < blockRows; ++r) {
      leftValidRects[r] = rightValidRects[r] = {0, r * rowStep, beltWidth, blockHeight};
    }
    return;
  }

  cv::Mat half_left;
  cv::Mat half_right;
  cv::resize(left, half_left, {}, 0.5, 0.5, cv::INTER_LINEAR);
  if (!right.empty()) cv::resize(right, half_right, {}, 0.5, 0.5, cv::INTER_LINEAR);
  const int width = half_left.cols;
  const float s = static_cast<float>(width) / static_cast<float>(beltWidth);

  // Per half-size row: the last valid column of the left map, the first of the right map.
  std::vector<int> last_valid(half_left.rows, 0);
  // Without a right image this stays empty, so `high` remains 0 below and the right range starts
  // at the belt's first column.
  std::vector<int> first_valid(half_right.rows, 0);
  for (int y = 0; y < half_left.rows; ++y) {
    if (fromMasks) {
      const uchar* row = half_left.ptr<uchar>(y);
      for (int c = width - 1; c >= 0; --c) {
        // With masks of 0 and 255, one invalid pixel among the four averaged into a half-size
        // pixel makes it about 64, so zero means that all four are valid.
        if (row[c] == 0) {
          last_valid[y] = c;
          break;
        }
      }
    } else {
      const auto* row = half_left.ptr<cv::Vec2f>(y);
      // Scans inwards from the right edge, so the first pair that passes is the outermost one. A
      // row with no such pair keeps 0, which shrinks its block row to almost nothing.
      for (int c = width - 1; c >= 2; --c) {
        if (ValidPair(row[c - 1], row[c], row[c])) {
          last_valid[y] = c;
          break;
        }
      }
    }
  }
  for (int y = 0; y < half_right.rows; ++y) {
    if (fromMasks) {
      const uchar* row = half_right.ptr<uchar>(y);
      for (int c = 0; c < half_right.cols; ++c) {
        if (row[c] == 0) {
          first_valid[y] = c;
          break;
        }
      }
    } else {
      const auto* row = half_right.ptr<cv::Vec2f>(y);
      for (int c = 0; c + 1 < half_right.cols; ++c) {
        if (ValidPair(row[c], row[c + 1], row[c])) {
          first_valid[y] = c;
          break;
        }
      }
    }
  }

  for (int r = 0; r < blockRows; ++r) {
    const int begin = static_cast<int>(r * rowStep * s);
    const int end = static_cast<int>((r * rowStep + blockHeight) * s);
    // The worst pixel row decides for the whole block row. With s = 0.5, lowest 24 and highest 5,
    // the left range is 24 / 0.5 + 1 = 49 columns wide, and the right one starts at column 10 and
    // is 50 wide in a 60-column belt.
    int low = width;
    int high = 0;
    for (int y = std::max(begin, 0); y < end; ++y) {
      if (y < static_cast<int>(last_valid.size())) low = std::min(low, last_valid[y]);
      if (y < static_cast<int>(first_valid.size())) high = std::max(high, first_valid[y]);
    }
    leftValidRects[r] = {0, r * rowStep, static_cast<int>(low / s) + 1, blockHeight};
    const int x = static_cast<int>(high / s);
    rightValidRects[r] = {x, r * rowStep, beltWidth - x, blockHeight};
  }

  const int first_row = clipRegion[1];
  const int margin = clipRegion[2];
  const int row_count = clipRegion[3];
  if (lensType == kMarginLensType && margin != 0) {
    for (int r = 0; r < blockRows; ++r) {
      const int top = r * rowStep;
      // Block rows that touch the clip rows even partly are trimmed; those wholly above or below
      // keep their ranges.
      if (top + blockHeight <= first_row || top >= first_row + row_count) continue;
      cv::Rect& l = leftValidRects[r];
      // The margin is taken from the inner end of each range: in a 60-column belt with margin 4,
      // the left range ends by column 56 and the right one starts no earlier than column 4.
      l.width = std::min(l.width, beltWidth - margin - l.x);
      cv::Rect& rr = rightValidRects[r];
      if (rr.x < margin) {
        rr.x = margin;
        rr.width = beltWidth - margin;
      }
    }
  }
}

// Lays out the blocks on the left belt and, at the same [row][index], the window each is searched
// for in the right belt. Rows may hold different numbers of blocks, since the valid width varies
// along the seam.
void DynamicSticher::buildRects() {
  blockRects.assign(blockRows, {});
  searchRects.assign(blockRows, {});
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  for (int r = 0; r < blockRows; ++r) {
    const int v = leftValidRects[r].x + leftValidRects[r].width;
    for (int j = 0; j < blocksPerRow; ++j) {
      // Tests the block's right edge when whole blocks are required, otherwise its left edge. With
      // width 8 and v = 50, the first rule keeps the six blocks ending by 48, the second also the
      // one that starts at 48.
      const int e = wholeBlocksOnly ? (j + 1) * blockWidth : j * blockWidth;
      if (e <= v) blockRects[r].emplace_back(j * blockWidth, r * rowStep, blockWidth, blockHeight);
    }
    // Covers columns that the division leaves over: seven blocks of 8 end at 56 in a 60-column
    // belt, and this one spans 52 to 60. It is added where the valid range comes within two pixels
    // of the belt's edge.
    if (addEdgeBlock && beltWidth - v < 3) {
      blockRects[r].emplace_back(beltWidth - blockWidth, r * rowStep, blockWidth, blockHeight);
    }
  }
  // Now an upper bound on the blocks in a row, with a slot for the edge block. A second call
  // without resetting the count would raise it again.
  if (addEdgeBlock) ++blocksPerRow;

  for (int r = 0; r < blockRows; ++r) {
    const int xr = std::max(rightValidRects[r].x, 0);
    for (const cv::Rect& block : blockRects[r]) {
      // The window extends equally above and below its block: heights 36 and 54 give 9 rows on
      // each side. Clipping cuts the top row's window to 45 rows.
      cv::Rect window =
          cv::Rect(xr, block.y - (searchHeight - blockHeight) / 2, searchWidth, searchHeight) &
          belt;
      if (window.empty()) window = {};
      // The last row's window is moved up instead of staying cut: for a block at 1044 in a
      // 1080-row belt it goes from 1035 to 1026 and regains 54 rows. `init` refuses windows taller
      // than the belt, so y cannot become negative.
      if (r == blockRows - 1 && window.height < searchHeight) {
        window.y = beltHeight - searchHeight;
        window.height = searchHeight;
      }
      searchRects[r].push_back(window);
    }
  }
}

// Sizes the per-row state to `blockRows` as well as clearing it. Code that indexes these tables by
// row, such as `isStable`, does no bounds check and relies on that.
void DynamicSticher::resetRowState() {
  invalidRows.assign(blockRows, 0);
  previousInvalidRows.assign(blockRows, 0);
  stableRows.assign(blockRows, 0);
  trackedResults.assign(blockRows, {});
  rowMeans.assign(blockRows, {0, 0});
  previousRowMeans.assign(blockRows, {0, 0});
  rowHistories.assign(blockRows, {});
  candidates.assign(blockRows, {});
  choices.assign(blockRows, {});
}

void DynamicSticher::rebuildZeroOffsetRows() {
  zeroOffsetRows.clear();
  for (const int r : explicitZeroOffsetRows) zeroOffsetRows.push_back(r);
  for (const auto& range : zeroOffsetRanges) {
    ZeroOffsetRowsOf(range, blockHeight, rowStep, blockRows, zeroOffsetRows);
  }
  // An empty list makes `buildMaps` derive the flags again; whatever changes `zeroOffsetRows` must
  // clear it, or the old rows stay pinned.
  pinnedRows.clear();
}

// Replaces everything, including ranges given earlier. `setZeroOffsetRanges` adds instead, so to
// combine the two, give the rows first.
void DynamicSticher::setZeroOffsetRows(const std::vector<int>& rows) {
  explicitZeroOffsetRows = rows;
  zeroOffsetRanges.clear();
  zeroOffsetRows = rows;
  pinnedRows.clear();
}

void DynamicSticher::setZeroOffsetRanges(const std::vector<std::pair<int, int>>& ranges) {
  for (const auto& range : ranges) {
    zeroOffsetRanges.push_back(range);
    // Overlapping ranges can add a row twice, which does no harm in `buildMaps` because it turns
    // the list into flags.
    ZeroOffsetRowsOf(range, blockHeight, rowStep, blockRows, zeroOffsetRows);
  }
  pinnedRows.clear();
}

void DynamicSticher::setOffsetCheck(int rightColumn, int leftColumn, float scale) {
  checkColumnRight = rightColumn;
  checkColumnLeft = leftColumn;
  checkScale = scale;
}

void DynamicSticher::setMapColumnRange(float start, float end) {
  mapColumnStart = start;
  mapColumnEnd = end;
}

void DynamicSticher::handLimitsToMatchers() {
  for (const auto& matcher : matchers) {
    matcher->setRowSlopeLimits(rowSlopeLimits);
    matcher->setRowOffsetLimits(rowOffsetLimits);
  }
}

void DynamicSticher::setDisabledBlocks(const std::vector<std::pair<int, int>>& blocks) {
  disabledBlocks = blocks;
  buildEnabledBlocks();
  for (const auto& matcher : matchers) matcher->setEnabledBlocks(enabledBlocks);
}

void DynamicSticher::setRowSlopeLimits(const std::vector<std::pair<float, float>>& limits) {
  for (const auto& [row, value] : limits) {
    // The row number arrives as a float and is truncated, so 3.7 addresses row 3. Before `init`
    // the table is empty and every entry is skipped.
    const int r = static_cast<int>(row);
    if (r >= 0 && r < static_cast<int>(rowSlopeLimits.size())) rowSlopeLimits[r] = value;
  }
  handLimitsToMatchers();
}

void DynamicSticher::setRowOffsetLimits(const std::vector<std::pair<float, float>>& limits) {
  for (const auto& [row, value] : limits) {
    const int r = static_cast<int>(row);
    if (r >= 0 && r < static_cast<int>(rowOffsetLimits.size())) rowOffsetLimits[r] = value;
  }
  handLimitsToMatchers();
}

void DynamicSticher::setDefaultOffsetLimit(float limit) {
  defaultOffsetLimit = limit;
  for (float& entry : rowOffsetLimits) {
    // Entries at zero or above are left alone, whichever setter wrote them.
    if (entry < 0) entry = limit;
  }
  handLimitsToMatchers();
}

void DynamicSticher::setValidRangeMaps(const cv::Mat& a, const cv::Mat& b) {
  // Assigning a cv::Mat shares its pixels, so the caller's buffers must keep their content until
  // `init` has read them.
  validRangeMapA = a;
  validRangeMapB = b;
}

void DynamicSticher::setClipRegion(int unused, int firstRow, int margin, int rowCount) {
  clipRegion = {unused, firstRow, margin, rowCount};
}

void DynamicSticher::setLargeOffsetCheck(uint8_t on, float limit) {
  checkLargeOffsetsFlag = on;
  largeOffsetLimit = limit;
}

// `perRow` includes the slot for the edge block, so it can be one more than was passed to `init`,
// and a row may hold fewer rectangles than it says.
void DynamicSticher::getBlockRects(std::vector<std::vector<cv::Rect>>& out, int& perRow,
                                   int& rows) const {
  out = blockRects;
  perRow = blocksPerRow;
  rows = blockRows;
}

// Drops the running state but keeps rectangles, limits, pinned rows and matchers, so no new `init`
// is needed.
void DynamicSticher::reset() {
  frameCount = 0;
  coarseMap = cv::Mat::zeros(leftOffsetMap.rows / kCoarseScale, leftOffsetMap.cols / kCoarseScale,
                             CV_32FC2);
  // Rows that the next search leaves alone must not keep offsets of an earlier scene.
  resetRowState();
}

void DynamicSticher::checkOffsetRange() {
  const int first_row = clipRegion[1];
  const int margin = clipRegion[2];
  const int row_count = clipRegion[3];
  // A check that cannot be made returns before the flag is cleared, so the result of the last
  // completed check stays.
  if (margin == 0 || checkColumnRight == -1 || checkColumnLeft == -1) return;
  const auto inside = [](const cv::Mat& map, int column) {
    return map.type() == CV_32FC2 && column >= 0 && column < map.cols;
  };
  if (!inside(leftOffsetMap, checkColumnLeft) || !inside(rightOffsetMap, checkColumnRight)) {
    return;
  }
  offsetOutOfRange = 0;
  const int end = std::min({first_row + row_count, leftOffsetMap.rows, rightOffsetMap.rows});
  for (int i = std::max(first_row, 0); i < end; ++i) {
    // With margin 4, left column 20 and scale 2, a left dx below -8 fails. With a 60-column belt
    // and right column 40, the right limit is (56 - 40) / 2 = 8. The first failing row settles the
    // result.
    const float left_limit = static_cast<float>(margin - checkColumnLeft) / checkScale;
    const float right_limit =
        static_cast<float>((beltWidth - margin) - checkColumnRight) / checkScale;
    if (left_limit > leftOffsetMap.at<cv::Vec2f>(i, checkColumnLeft)[0] ||
        right_limit < rightOffsetMap.at<cv::Vec2f>(i, checkColumnRight)[0]) {
      offsetOutOfRange = 1;
      return;
    }
  }
}

bool DynamicSticher::makeCoarseMap() {
  // Smaller maps have no coarse field to build from.
  if (leftOffsetMap.rows < kCoarseScale || leftOffsetMap.cols < kCoarseScale) return false;
  // Starts from zeros each time, so cells that no span paints mean no displacement. An output of
  // 1080 x 180 gets a field of 108 x 18.
  coarseMap = cv::Mat::zeros(leftOffsetMap.rows / kCoarseScale, leftOffsetMap.cols / kCoarseScale,
                             CV_32FC2);
  return true;
}

void DynamicSticher::writeOutputMaps() {
  // `EnlargeMaps` writes both maps at once through raw float rows, so it needs two separate
  // two-channel maps of one size, larger than the field. Other cases go through OpenCV below.
  if (coarseMap.type() == CV_32FC2 && leftOffsetMap.type() == CV_32FC2 &&
      rightOffsetMap.type() == CV_32FC2 && leftOffsetMap.size() == rightOffsetMap.size() &&
      leftOffsetMap.rows > coarseMap.rows && leftOffsetMap.cols > coarseMap.cols &&
      !Overlap(leftOffsetMap, rightOffsetMap)) {
    EnlargeMaps(coarseMap, leftOffsetMap, rightOffsetMap);
    return;
  }
  cv::resize(coarseMap, leftOffsetMap, leftOffsetMap.size(), 0, 0, cv::INTER_LINEAR);
  // The negation reads the finished first map, so the resize must come before it.
  leftOffsetMap.convertTo(rightOffsetMap, CV_32F, -1);
}

// Paints one span of `coarseMap` from a function of the blend weight, so that `buildMaps` and
// `buildMapsTemporal` share the geometry. The centre of row i - 1 lies at i * `rowStep`, which is
// where the span starts.
template <typename Value>
void DynamicSticher::fillPairSpan(int i, Value value) {
  // Belt rows per coarse row, at least 1 so that the divisions below hold even when the field is
  // taller than the belt.
  const int k = std::max(beltHeight / coarseMap.rows, 1);
  const auto columns = static_cast<float>(coarseMap.cols);
  const float c0 = columns * mapColumnStart;
  const float c1 = columns * mapColumnEnd;
  const float g = static_cast<float>(i * rowStep) / static_cast<float>(k);
  // The wrapping span runs on past the belt's end to the centre of row 0. With 59 rows, step 18,
  // belt height 1080 and k = 10 it covers 106.2 to 109.8, and the modulo below sends rows 108 and
  // 109 to 0 and 1.
  const float h = i == blockRows ? static_cast<float>(rowStep + beltHeight) / static_cast<float>(k)
                                 : static_cast<float>((i + 1) * rowStep) / static_cast<float>(k);
  for (int y = static_cast<int>(g); static_cast<float>(y) < h; ++y) {
    // With t the position within the span, w is 2t - 0.5 clamped: 0 up to t = 0.25, 0.5 at the
    // middle and 1 from t = 0.75. Truncating g can start a row early, where t is negative and w is
    // 0.
    const float w =
        std::clamp(2 * ((static_cast<float>(y) - g) / (h - g) - 0.5f) + 0.5f, 0.0f, 1.0f);
    auto* row = coarseMap.ptr<cv::Vec2f>(y % coarseMap.rows);
    const cv::Point2f v = value(w);
    // With 18 columns and the range 0.25 to 0.75, the bounds 4.5 and 13.5 select columns 4 to 13.
    // The rest of the row stays zero.
    for (int x = std::max(static_cast<int>(c0), 0);
         static_cast<float>(x) < c1 && x < coarseMap.cols; ++x) {
      row[x] = {v.x, v.y};
    }
  }
}

void DynamicSticher::buildMaps() {
  // Built on first use after a setter or `init` cleared it, once `rowMeans` has its size. Row
  // numbers outside the grid are ignored here.
  if (pinnedRows.empty()) {
    pinnedRows.assign(rowMeans.size(), 0);
    for (const int r : zeroOffsetRows) {
      if (r >= 0 && r < static_cast<int>(pinnedRows.size())) pinnedRows[r] = 1;
    }
  }
  if (!makeCoarseMap()) return;
  const auto pinned = [&](int r) {
    return r < static_cast<int>(pinnedRows.size()) && pinnedRows[r];
  };

  for (int i = 1; i <= blockRows; ++i) {
    const int p = i - 1;
    // The last row is paired with row 0, which treats the belt as a closed loop.
    const int q = i % blockRows;
    if (invalidRows[p] && invalidRows[q]) continue;
    // An invalid row borrows its neighbour's mean, so the span is constant instead of sliding
    // towards a stale value. A pinned row keeps its own: if p is pinned at 0 and q measures 4, the
    // span ramps from 0 to 4.
    const cv::Point2f start = invalidRows[p] && !pinned(p) ? rowMeans[q] : rowMeans[p];
    const cv::Point2f end = invalidRows[q] && !pinned(q) ? start : rowMeans[q];
    fillPairSpan(i, [&](float w) { return start * (1 - w) + end * w; });
  }
  writeOutputMaps();
}

void DynamicSticher::buildMapsTemporal() {
  // The first frame has no predecessor, so it is averaged with itself and comes out unchanged.
  if (frameCount == 0) {
    previousRowMeans = rowMeans;
    previousInvalidRows = invalidRows;
  }
  if (makeCoarseMap()) {
    for (int i = 1; i <= blockRows; ++i) {
      const int p = i - 1;
      const int q = i % blockRows;
      // A span is left at zero only when both frames lack a measurement at both ends.
      if (invalidRows[p] && invalidRows[q] && previousInvalidRows[p] && previousInvalidRows[q]) {
        continue;
      }
      const cv::Point2f prev_start =
          previousInvalidRows[p] ? previousRowMeans[q] : previousRowMeans[p];
      const cv::Point2f prev_end = previousInvalidRows[q] ? prev_start : previousRowMeans[q];
      const cv::Point2f start = invalidRows[p] ? rowMeans[q] : rowMeans[p];
      const cv::Point2f end = invalidRows[q] ? start : rowMeans[q];
      fillPairSpan(i, [&](float w) {
        // Equal weights for the two frames: a dx of 2 before and 4 now gives 3.
        return 0.5f * (prev_start * (1 - w) + prev_end * w) + 0.5f * (start * (1 - w) + end * w);
      });
    }
    writeOutputMaps();
  }
  // Done even when the maps were too small to build, so the next frame is averaged with its direct
  // predecessor.
  previousRowMeans = rowMeans;
  previousInvalidRows = invalidRows;
}

}  // namespace tvq
