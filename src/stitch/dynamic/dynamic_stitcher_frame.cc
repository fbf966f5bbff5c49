// The per-frame pipeline of the dynamic stitcher: masks, the full search or tracking, the
// bookkeeping of row histories and the offset maps.
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <span>

#include "stitch/dynamic/detail_masks.h"
#include "stitch/dynamic/dynamic_stitcher.h"

namespace tvq {
namespace {

constexpr double kBlurSigma = 1.0;
constexpr double kTextureThreshold = 8;
constexpr double kEdgeThreshold = 10;
constexpr float kRemeasureThreshold = 0.8f;
// Share of a full history that must confirm a row, and the largest mean correlation change.
constexpr double kStableShare = 0.9;
constexpr float kStableJitter = 0.03f;

int Round(float v) { return static_cast<int>(std::nearbyint(v)); }

// The masks and the blur are computed in bands of rows in parallel; a band's results are those of
// the whole image.
constexpr int kBandRows = 96;
// Rows beyond a band that its 5 x 5 blur reads.
constexpr int kBlurReach = 2;

void GaussianBlurWhole(const cv::Mat& src, cv::Mat& dst) {
  cv::GaussianBlur(src, dst, {5, 5}, kBlurSigma);
}

// Runs `work(band, image, first row, end row)` over bands of rows of images of `rows` rows each,
// the bands numbered through all the images in turn.
template <typename Work>
void ForBands(std::span<const int> rows, Work work) {
  size_t total = 0;
  for (const int n : rows) total += static_cast<size_t>((n + kBandRows - 1) / kBandRows);
  tbb::parallel_for(size_t{0}, total, [&](size_t b) {
    size_t i = 0;
    size_t first = 0;
    for (;; ++i) {
      const size_t bands = static_cast<size_t>((rows[i] + kBandRows - 1) / kBandRows);
      if (b < first + bands) break;
      first += bands;
    }
    const int y = static_cast<int>(b - first) * kBandRows;
    work(b, i, y, std::min(y + kBandRows, rows[i]));
  });
}

// Blurs the belts in place, each as one GaussianBlur of the whole belt would. OpenCV takes its
// exact fixed-point path only for an image that is not a region of a larger one, so each band is
// blurred as an image of its own (a header over its rows and the rows it reads beyond its ends),
// and belts that are regions are blurred whole. Every band is blurred into its own buffer of
// `bands` before any is written back, since a band reads its neighbours' rows; the buffers are
// kept from frame to frame.
void BlurInPlace(std::span<cv::Mat* const> belts, std::vector<cv::Mat>& bands) {
  constexpr size_t kMaxBelts = 4;
  CV_Assert(belts.size() <= kMaxBelts);
  std::array<int, kMaxBelts> rows{};
  size_t count = 0;
  for (size_t i = 0; i < belts.size(); ++i) {
    if (belts[i]->empty()) continue;
    if (belts[i]->isSubmatrix()) {
      GaussianBlurWhole(*belts[i], *belts[i]);
      continue;
    }
    rows[i] = belts[i]->rows;
    count += static_cast<size_t>((rows[i] + kBandRows - 1) / kBandRows);
  }
  if (bands.size() < count) bands.resize(count);
  const std::span<const int> sizes(rows.data(), belts.size());
  ForBands(sizes, [&](size_t b, size_t i, int y0, int y1) {
    cv::Mat& belt = *belts[i];
    const int from = std::max(y0 - kBlurReach, 0);
    const int to = std::min(y1 + kBlurReach, rows[i]);
    const cv::Mat band(to - from, belt.cols, belt.type(), belt.ptr(from), belt.step);
    GaussianBlurWhole(band, bands[b]);
  });
  ForBands(sizes, [&](size_t b, size_t i, int y0, int y1) {
    const int from = std::max(y0 - kBlurReach, 0);
    bands[b].rowRange(y0 - from, y1 - from).copyTo(belts[i]->rowRange(y0, y1));
  });
}

// Whether two images may share pixels: regions of one image, or headers over overlapping memory.
bool ShareData(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && !b.empty() && a.datastart < b.dataend && b.datastart < a.dataend;
}

// The belts that the banded passes are made for. Any other input takes the whole-image passes,
// so that it fails, or passes, exactly as they do.
bool Banded(const cv::Mat& belt) { return !belt.empty() && belt.type() == CV_8UC1; }

// The texture mask (the blur's large changes) and the detail mask (those and the strong edges of
// the blurred image). `blurred` may be a band of a belt: its Sobel reads the rows around it.
void DetailMasks(const cv::Mat& copy, const cv::Mat& blurred, cv::Mat& texture, cv::Mat& detail) {
  cv::absdiff(copy, blurred, texture);
  cv::threshold(texture, texture, kTextureThreshold, 255, cv::THRESH_BINARY);
  cv::Mat gx;
  cv::Mat gy;
  cv::Sobel(blurred, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(blurred, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(gx, gx);
  cv::convertScaleAbs(gy, gy);
  cv::threshold(gx, gx, kEdgeThreshold, 255, cv::THRESH_BINARY);
  cv::threshold(gy, gy, kEdgeThreshold, 255, cv::THRESH_BINARY);
  cv::bitwise_or(gx, gy, detail);
  cv::bitwise_or(detail, texture, detail);
}

// Binds a caller's map as CV_32FC2 where possible; other maps become copies of their own.
cv::Mat BindMap(const cv::Mat& map) {
  if (map.empty() || map.type() == CV_32FC2) return map;
  if (map.depth() == CV_32F && map.isContinuous() && (map.cols * map.channels()) % 2 == 0) {
    return map.reshape(2, map.rows);
  }
  cv::Mat copy;
  map.convertTo(copy, CV_32F);
  if ((copy.cols * copy.channels()) % 2 == 0) return copy.reshape(2, copy.rows);
  return cv::Mat::zeros(map.size(), CV_32FC2);
}

}  // namespace

namespace dynamic_stitcher {

// One integer pass over the rows, with the values of the whole-image DetailMasks.
void DetailMaskRows(const cv::Mat& copy, const cv::Mat& blurred, cv::Mat& texture, cv::Mat& detail,
                    int y0, int y1) {
  const int cols = blurred.cols;
  const int last = blurred.rows - 1;
  const int texture_limit = static_cast<int>(kTextureThreshold);
  const int edge_limit = static_cast<int>(kEdgeThreshold);
  for (int y = y0; y < y1; ++y) {
    const uchar* __restrict above = blurred.ptr<uchar>(std::max(y - 1, 0));
    const uchar* __restrict here = blurred.ptr<uchar>(y);
    const uchar* __restrict below = blurred.ptr<uchar>(std::min(y + 1, last));
    const uchar* __restrict source = copy.ptr<uchar>(y);
    uchar* __restrict tex = texture.ptr<uchar>(y);
    uchar* __restrict det = detail.ptr<uchar>(y);
    const auto pixel = [&](int x, int left, int right) {
      const int gx = (above[right] - above[left]) + 2 * (here[right] - here[left]) +
                     (below[right] - below[left]);
      const int gy =
          (below[left] + 2 * below[x] + below[right]) - (above[left] + 2 * above[x] + above[right]);
      const int diff = source[x] - here[x];
      const uchar t = std::abs(diff) > texture_limit ? 255 : 0;
      tex[x] = t;
      det[x] = (gx > edge_limit || gy > edge_limit) ? 255 : t;
    };
    if (cols == 1) {
      pixel(0, 0, 0);
      continue;
    }
    pixel(0, 0, 1);
    for (int x = 1; x < cols - 1; ++x) pixel(x, x - 1, x + 1);
    pixel(cols - 1, cols - 2, cols - 1);
  }
}

}  // namespace dynamic_stitcher

void DynamicSticher::stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
                            const cv::Mat& rightMap, int mode) {
  // The one-level call carries no finer pair; one left from an earlier call is not this frame's.
  leftBelt2.release();
  rightBelt2.release();
  runFrame(left, right, leftMap, rightMap, mode);
}

void DynamicSticher::stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& left2,
                            const cv::Mat& right2, const cv::Mat& leftMap, const cv::Mat& rightMap,
                            int mode) {
  leftBelt2 = left2;
  rightBelt2 = right2;
  runFrame(left, right, leftMap, rightMap, mode);
}

void DynamicSticher::runFrame(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
                              const cv::Mat& rightMap, int mode) {
  leftBelt = left;
  rightBelt = right;
  leftOffsetMap = BindMap(leftMap);
  rightOffsetMap = BindMap(rightMap);
  if (leftOffsetMap.empty()) leftOffsetMap = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  if (rightOffsetMap.empty()) rightOffsetMap = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  frameMode = mode;

  if (paused == 0 && !matchers.empty()) {
    // Two levels need the second matcher and this frame's finer belts; without them one runs.
    const bool two = twoLevels && matchers.size() > 1 && !leftBelt2.empty() && !rightBelt2.empty();
    if (two) {
      processTwoLevels();
    } else {
      processOneLevel();
    }
  }

  if (mode == 1) ++frameCount;
  candidates.assign(blockRows, {});
  choices.assign(blockRows, {});
  for (const auto& matcher : matchers) matcher->nextFrame();
  if (mode == 0) resetRowState();
}

void DynamicSticher::processOneLevel() { process(false); }
void DynamicSticher::processTwoLevels() { process(true); }

void DynamicSticher::process(bool twoLevel) {
  prepareMasks(twoLevel);
  countBlockTexture();
  for (const auto& matcher : matchers) {
    matcher->setStableRows(stableRows);
    matcher->setBlockTexture(blockTexture);
  }

  if (frameCount > 0) {
    if (trackStability) findStableRows();
    remeasureTracked(0);
    if (twoLevel) remeasureTracked(1);
    planSearch();
    if (twoLevel) {
      searchRangesTwoLevels();
    } else {
      searchRangesOneLevel(0);
    }
  } else {
    resetValidity();
    matchers[0]->matchAll(leftBelt, rightBelt);
    matchers[0]->getCandidates(candidates);
    selectFirstFrame();
    if (twoLevel) refineSecondLevel(nullptr);
    commitChoices();
  }

  if (buildMapsFlag) {
    if (frameMode != 0) {
      buildMapsTemporal();
    } else {
      buildMaps();
    }
  }
}

void DynamicSticher::prepareMasks(bool twoLevel) {
  leftBelt.copyTo(maskSource);
  const cv::Mat& copy = maskSource;
  if (blurInput) {
    std::array<cv::Mat*, 4> all{&leftBelt, &rightBelt, &leftBelt2, &rightBelt2};
    const std::span<cv::Mat* const> belts(all.data(), twoLevel ? 4 : 2);
    // Belts that share pixels are blurred one after another, as the caller would see them.
    bool shared = false;
    for (size_t i = 0; i < belts.size(); ++i) {
      for (size_t j = i + 1; j < belts.size(); ++j)
        shared = shared || ShareData(*belts[i], *belts[j]);
    }
    if (!std::all_of(belts.begin(), belts.end(), [](const cv::Mat* b) { return Banded(*b); })) {
      for (cv::Mat* belt : belts) GaussianBlurWhole(*belt, *belt);
    } else if (shared) {
      for (size_t i = 0; i < belts.size(); ++i) BlurInPlace(belts.subspan(i, 1), blurBands);
    } else {
      BlurInPlace(belts, blurBands);
    }
  }
  if (!Banded(leftBelt)) {
    DetailMasks(copy, leftBelt, textureMask, detailMask);
    return;
  }
  textureMask.create(leftBelt.size(), CV_8UC1);
  detailMask.create(leftBelt.size(), CV_8UC1);
  const int rows = leftBelt.rows;
  ForBands(std::span<const int>(&rows, 1), [&](size_t, size_t, int y0, int y1) {
    dynamic_stitcher::DetailMaskRows(copy, leftBelt, textureMask, detailMask, y0, y1);
  });
}

void DynamicSticher::countBlockTexture() {
  blockTexture.assign(blockRows, {});
  const cv::Rect belt(0, 0, detailMask.cols, detailMask.rows);
  tbb::parallel_for(0, blockRows, [&](int r) {
    for (const cv::Rect& block : blockRects[r]) {
      const cv::Rect inside = block & belt;
      blockTexture[r].push_back(
          inside.empty() ? 0.0f : static_cast<float>(cv::countNonZero(detailMask(inside))));
    }
  });
}

void DynamicSticher::resetValidity() {
  invalidRows.assign(blockRows, 0);
  for (const int r : zeroOffsetRows) {
    if (r >= 0 && r < blockRows) invalidRows[r] = 1;
  }
}

void DynamicSticher::pushHistory(const TrackEntry& entry, int row, int index) {
  auto& histories = rowHistories[row];
  if (index >= static_cast<int>(histories.size())) histories.resize(index + 1);
  auto& history = histories[index];
  if (static_cast<int>(history.size()) >= historyLength) history.pop_front();
  history.push_back(entry);
}

void DynamicSticher::clearRow(int row) {
  trackedResults[row].clear();
  rowHistories[row].clear();
  invalidRows[row] = 1;
}

void DynamicSticher::commitChoices() {
  for (int i = 0; i < blockRows; ++i) {
    if (isStable(i) || invalidRows[i]) continue;
    trackedResults[i].clear();
    rowHistories[i].assign(choices[i].size(), {});
    if (choices[i].empty()) {
      invalidRows[i] = 1;
      continue;
    }
    for (size_t l = 0; l < choices[i].size(); ++l) {
      const BlockMatch& c = choices[i][l];
      TrackedMatch t;
      t.correlation = c.correlation;
      t.dx = c.dx;
      t.dy = c.dy;
      t.setRect(c.rect());
      trackedResults[i].push_back(t);
      pushHistory({kSearched, c.correlation}, i, static_cast<int>(l));
    }
  }
  computeRowMeans(0);
  if (measureTextureFlag) measureRowTexture();
}

void DynamicSticher::measureRowTexture() {
  rowTextureDensity.resize(blockRows, 0.0f);
  for (int r = 0; r < blockRows; ++r) {
    if (trackedResults[r].empty() || blockWidth <= 0) continue;
    const cv::Rect rect = trackedResults[r][0].rect();
    const int e = rect.x / blockWidth;
    const int f = (rect.x + rect.width) / blockWidth;
    if (e >= f) continue;
    float sum = 0;
    for (int j = std::max(e, 0); j < f && j < static_cast<int>(blockTexture[r].size()); ++j) {
      sum += blockTexture[r][j];
    }
    rowTextureDensity[r] = sum / static_cast<float>(blockWidth * blockHeight * (f - e));
  }
}

void DynamicSticher::remeasureTracked(int level) {
  if (!regionRects.empty()) applyRegionRects();
  dropFailingRows();
  auto& matcher = *matchers[level];
  if (level == 0) {
    matcher.setImages(leftBelt, rightBelt);
  } else {
    matcher.setImages(leftBelt2, rightBelt2);
  }
  std::vector<int> rows;
  for (int r = 0; r < blockRows; ++r) {
    if (rowSelection.empty() || (r < static_cast<int>(rowSelection.size()) && rowSelection[r])) {
      rows.push_back(r);
    }
  }
  const int n = static_cast<int>(rows.size());
  const int chunk = n / taskCount + 1;
  const float scale = static_cast<float>(beltHeight2) / static_cast<float>(beltHeight);
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  const auto scaled = [&](const cv::Rect& r) {
    return cv::Rect(static_cast<int>(r.x * scale), static_cast<int>(r.y * scale),
                    static_cast<int>(r.width * scale), static_cast<int>(r.height * scale));
  };

  tbb::task_group group;
  for (int task = 0; task < taskCount; ++task) {
    group.run([&, task] {
      for (int index = task * chunk; index < std::min(task * chunk + chunk, n); ++index) {
        const int r = rows[index];
        auto& results = trackedResults[r];
        for (size_t j = 0; j < results.size(); ++j) {
          TrackedMatch& t = results[j];
          const cv::Rect block = t.rect();
          const cv::Point shift(Round(t.dx), Round(t.dy));
          const cv::Rect shifted = (block + shift) & belt;
          // Nothing of the block lands on the belt: the offset cannot be confirmed, so it counts
          // as a failed measurement and the row is searched again.
          if (shifted.empty()) {
            t.correlation = 0;
            pushHistory({kBelowThreshold, 0}, r, static_cast<int>(j));
            continue;
          }
          cv::Rect templ = block;
          if (shifted.width < block.width || shifted.height < block.height) {
            templ = shifted - shift;
          }
          int state = 0;
          float score = 0;
          if (level == 1) {
            matcher.measureAt(scaled(templ), scaled(shifted), kRemeasureThreshold, state, score,
                              task);
          } else {
            matcher.measureAt(templ, shifted, kRemeasureThreshold, state, score, task);
          }
          state = score > kRemeasureThreshold ? kConfirmed : kBelowThreshold;
          t.correlation = score;
          t.setRect(templ);
          pushHistory({state, score}, r, static_cast<int>(j));
        }
      }
    });
  }
  group.wait();
}

void DynamicSticher::findStableRows() {
  stableRows.assign(blockRows, 0);
  const int needed = static_cast<int>(kStableShare * historyLength);
  for (int r = 0; r < blockRows; ++r) {
    const auto& histories = rowHistories[r];
    if (histories.empty()) continue;
    bool stable = true;
    for (const auto& history : histories) {
      const int n = static_cast<int>(history.size());
      if (n < historyLength) {
        stable = false;
        break;
      }
      const int confirmed =
          static_cast<int>(std::count_if(history.begin(), history.end(), [](const TrackEntry& e) {
            return e.state == kConfirmed;
          }));
      float change = 0;
      for (int j = 2; j < n; ++j) {
        change += std::fabs(history[j].correlation - history[j - 1].correlation);
      }
      if (confirmed < needed || change / static_cast<float>(n) > kStableJitter) {
        stable = false;
        break;
      }
    }
    stableRows[r] = stable ? 1 : 0;
  }
  if (!rowSelection.empty()) {
    for (int r = 0; r < blockRows; ++r) {
      if (r >= static_cast<int>(rowSelection.size()) || !rowSelection[r]) stableRows[r] = 0;
    }
  }
  // Short stable runs inside the belt are not trusted; one that reaches the last row is.
  for (int r = 0; r < blockRows;) {
    if (!stableRows[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && stableRows[end + 1]) ++end;
    if (end - r + 1 <= 3 && end < blockRows - 1) {
      for (int k = r; k <= end; ++k) stableRows[k] = 0;
    }
    r = end + 1;
  }
}

void DynamicSticher::dropFailingRows() {
  RowFlags failing(blockRows, 0);
  for (int r = 0; r < blockRows; ++r) {
    for (const auto& history : rowHistories[r]) {
      int rejected = 0;
      for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->state != kBelowThreshold && it->state != kRejected) break;
        if (it->state == kRejected) ++rejected;
      }
      if (rejected > 2) {
        failing[r] = 1;
        break;
      }
    }
  }
  for (int r = 0; r < blockRows;) {
    if (!failing[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && failing[end + 1]) ++end;
    if (end - r + 1 >= 3 && end < blockRows - 1) {
      for (int k = r; k <= end; ++k) clearRow(k);
    }
    r = end + 1;
  }
}

void DynamicSticher::buildEnabledBlocks() {
  if (blockRects.empty()) return;
  enabledBlocks.assign(blockRows, RowFlags(blocksPerRow, 1));
  for (const auto& [row, block] : disabledBlocks) {
    if (row >= 0 && row < blockRows && block >= 0 && block < blocksPerRow) {
      enabledBlocks[row][block] = 0;
    }
  }
}

void DynamicSticher::applyRegionRects() {
  buildEnabledBlocks();
  // The regions are snapped to whole blocks for this frame; the caller's rectangles stay as set,
  // so that snapping does not move them a block further every frame.
  std::vector<cv::Rect> regions = regionRects;
  int n = 0;
  int a = 0;
  for (cv::Rect& region : regions) {
    if (region.width >= beltWidth) continue;
    if (n == a) {
      n = region.x / blockWidth + 1;
      a = n + region.width / blockWidth;
    }
    region.x = n * blockWidth;
    region.width = (a - n) * blockWidth;
  }

  const int half = blockWidth / 2;
  for (int r = 0; r < blockRows; ++r) {
    if (trackedResults[r].empty()) continue;
    TrackedMatch& t = trackedResults[r][0];
    const cv::Rect rect = t.rect();
    const cv::Rect* stop = nullptr;
    cv::Rect overlap;
    for (const cv::Rect& region : regions) {
      const bool rows_overlap =
          rect.y < region.y + region.height && region.y < rect.y + rect.height;
      const bool inside = rect.y >= region.y && rect.y + rect.height <= region.y + region.height;
      if (!rows_overlap || !(inside || region.width != beltWidth)) continue;
      if (region.width < beltWidth && n < a) {
        for (int b = 0; b < static_cast<int>(enabledBlocks[r].size()); ++b) {
          if (b < n || b >= a) enabledBlocks[r][b] = 0;
        }
      }
      overlap = rect & region;
      if (overlap != rect) {
        stop = &region;
        break;
      }
    }
    if (!stop) continue;
    const cv::Rect& region = *stop;
    cv::Rect moved;
    if (overlap.width < half) {
      moved = {region.x, rect.y, region.width, rect.height};
    } else if (overlap.height < blockHeight) {
      moved = {overlap.x, rect.y, overlap.width, rect.height};
    } else {
      moved = overlap;
    }
    t.setRect(moved);
    const cv::Point shift(Round(t.dx), Round(t.dy));
    cv::Rect s = (moved + shift) & region;
    const int g = s.width;
    if (s.height < blockHeight) {
      s.y = moved.y;
      s.height = moved.height;
    }
    if (g < half) {
      t.setRect({region.x, moved.y, region.width, moved.height});
      t.dx = 0;
      t.dy = 0;
    } else if (g < moved.width || s.height < moved.height) {
      t.setRect({s.x - shift.x, s.y - shift.y, g, s.height});
    }
  }
  for (const auto& matcher : matchers) matcher->setEnabledBlocks(enabledBlocks);
}

void DynamicSticher::planSearch() {
  RowFlags bits(blockRows, 0);
  selectRowsToSearch(bits);
  buildSearchRanges(bits);
}

void DynamicSticher::selectRowsToSearch(RowFlags& bits) {
  for (int r = 0; r < blockRows; ++r) {
    const size_t c = isStable(r) ? 3 : 1;
    for (const auto& history : rowHistories[r]) {
      if (history.size() < c) continue;
      if (std::all_of(history.end() - static_cast<long>(c), history.end(),
                      [](const TrackEntry& e) { return e.state == kBelowThreshold; })) {
        bits[r] = 1;
        break;
      }
    }
  }
  if (refreshInterval > 0 && frameCount % refreshInterval == 0) {
    for (int r = 0; r < blockRows; ++r) {
      if (!isStable(r)) bits[r] = 1;
    }
  }
  for (const int r : zeroOffsetRows) {
    if (r >= 0 && r < blockRows) bits[r] = 0;
  }
  for (int r = 0; r < std::min(blockRows, static_cast<int>(rowSelection.size())); ++r) {
    if (!rowSelection[r]) {
      bits[r] = 0;
    } else if (invalidRows[r] && !rowsInSelection.empty() &&
               r < static_cast<int>(rowsInSelection.size()) && rowsInSelection[r] == 1) {
      bits[r] = 1;
    }
  }
}

void DynamicSticher::buildSearchRanges(const RowFlags& bits) {
  computeRowMeans(0);
  segmentTracked(pixels(1.4815f));
  searchRanges.clear();
  for (int r = 0; r < blockRows;) {
    if (!bits[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && bits[end + 1]) ++end;
    searchRanges.emplace_back(r, end);
    r = end + 1;
  }
  rangeReferences.assign(searchRanges.size(), {});
  for (size_t i = 0; i < searchRanges.size(); ++i) {
    const auto [e, f] = searchRanges[i];
    const int t = (e + f) / 2;
    auto& refs = rangeReferences[i];
    for (const RowSegment& s : segments) {
      const int l = s.first;
      const int m = s.last;
      if (f >= l && m >= e) {
        int row = t;
        if (l < e && m < f) {
          row = e;
        } else if (l < e && m >= f) {
          row = t;
        } else if (l > e && f < m) {
          row = f;
        } else if (l > e && m < f) {
          row = (l + m) / 2;
        }
        refs.push_back({s.dx, s.dy, row});
      }
      if (l == f + 1) refs.push_back({s.dx, s.dy, f});
      if (m == e - 1) refs.push_back({s.dx, s.dy, e});
    }
  }
}

std::vector<int> DynamicSticher::rangeRows() const {
  std::vector<int> rows;
  for (const auto& [e, f] : searchRanges) {
    for (int r = e; r <= f; ++r) rows.push_back(r);
  }
  return rows;
}

void DynamicSticher::takeBestCandidates(const std::vector<int>& rows) {
  RowFlags all(blockRows, 1);
  choicesFromTracked(all);
  for (const int r : rows) {
    choices[r].clear();
    if (candidates[r].empty()) continue;
    auto sorted = candidates[r];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BlockMatch& a, const BlockMatch& b) { return a.rank > b.rank; });
    choices[r].push_back(sorted.front());
  }
}

void DynamicSticher::searchRangesOneLevel(int level) {
  const std::vector<int> rows = rangeRows();
  if (!rows.empty()) {
    matchers[level]->matchRows(leftBelt, rightBelt, rows);
    matchers[level]->getCandidates(candidates);
  }
  takeBestCandidates(rows);
  chainRangesOneLevel();
}

void DynamicSticher::searchRangesTwoLevels() {
  const std::vector<int> rows = rangeRows();
  if (!rows.empty()) {
    matchers[0]->matchRows(leftBelt, rightBelt, rows);
    matchers[0]->getCandidates(candidates);
  }
  takeBestCandidates(rows);
  std::vector<int> states(blockRows, kNoResult);
  chainRanges(states);
  if (!rows.empty()) refineSecondLevel(&rows);
  updateTracks(states);
}

void DynamicSticher::refineSecondLevel(const std::vector<int>* rows) {
  const float s = static_cast<float>(beltHeight2) / static_cast<float>(beltHeight);
  auto& matcher = *matchers[1];
  matcher.setPriors(choices, s, s);
  std::vector<dynamic_stitcher::RefinedOffset> out;
  if (rows) {
    matcher.refineRows(leftBelt2, rightBelt2, *rows, out);
  } else {
    matcher.refineAll(leftBelt2, rightBelt2, out);
  }
  const float back = static_cast<float>(beltHeight) / static_cast<float>(beltHeight2);
  for (int k = 0; k < static_cast<int>(out.size()) && k < blockRows; ++k) {
    // Only a row with a choice has something to refine.
    if (choices[k].empty() || !(out[k].score > 0)) continue;
    choices[k][0].dx = out[k].dx * back;
    choices[k][0].dy = out[k].dy * back;
  }
}

void DynamicSticher::updateTracks(const std::vector<int>& states) {
  for (int r = 0; r < blockRows; ++r) {
    const int state = states[r];
    if (state == kNoResult) continue;
    if (rowHistories[r].empty()) {
      if (state != kSearched || choices[r].empty()) continue;
      rowHistories[r].assign(choices[r].size(), {});
      invalidRows[r] = 0;
    }
    if (state == kSearched && !choices[r].empty()) {
      const BlockMatch& c = choices[r][0];
      TrackedMatch t;
      t.correlation = c.correlation;
      t.dx = c.dx;
      t.dy = c.dy;
      t.setRect(c.rect());
      trackedResults[r] = {t};
    }
    if (trackedResults[r].empty()) continue;
    pushHistory({state, trackedResults[r][0].correlation}, r, 0);
  }
  computeRowMeans(0);
  segmentTracked(pixels(5.926f));
  for (const RowSegment& s : segments) {
    if (s.last - s.first + 1 >= minSegmentRows) continue;
    for (int r = s.first; r <= s.last; ++r) clearRow(r);
  }
}

void DynamicSticher::verifyAllRows(int level) {
  std::vector<int> rows(blockRows);
  for (int r = 0; r < blockRows; ++r) rows[r] = r;
  verifySymmetric(rows, level, true);
}

void DynamicSticher::verifySearchRanges(int level) { verifySymmetric(rangeRows(), level, false); }

void DynamicSticher::verifySymmetric(const std::vector<int>& rows, int level, bool update) {
  dropFailingRows();
  if (level < 0 || level >= static_cast<int>(matchers.size())) return;
  auto& matcher = *matchers[level];
  if (update) {
    if (level == 0) {
      matcher.setImages(leftBelt, rightBelt);
    } else {
      matcher.setImages(leftBelt2, rightBelt2);
    }
  }
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  const int n = static_cast<int>(rows.size());
  const int chunk = n / taskCount + 1;
  // One task per matcher slot; `invalidRows` holds a byte per row, so rows never share a word.
  tbb::parallel_for(0, taskCount, [&](int task) {
    for (int index = task * chunk; index < std::min(n, task * chunk + chunk); ++index) {
      const int r = rows[index];
      if (r < 0 || r >= blockRows) continue;
      auto& results = trackedResults[r];
      for (size_t j = 0; j < results.size(); ++j) {
        TrackedMatch& t = results[j];
        const cv::Rect block = t.rect();
        int width = static_cast<int>(6 / degreesPerPixel);
        int start = (beltWidth - width) / 2;
        const int half_dx = Round(t.dx * 0.5f);
        const int half_dy = Round(t.dy * 0.5f);
        for (int retry = 0; retry < width / 2; ++retry, width -= 2, ++start) {
          const cv::Rect window(start, block.y, width, block.height);
          const cv::Rect a = window - cv::Point(half_dx, half_dy);
          const cv::Rect b = window + cv::Point(half_dx, half_dy);
          if (width <= 0 || (a & belt) != a || (b & belt) != b) continue;
          int state = 0;
          float score = 0;
          matcher.measureAt(a, b, kRemeasureThreshold, state, score, task);
          if (update) {
            t.correlation = score;
            pushHistory({state, score}, r, static_cast<int>(j));
          } else if (state == kBelowThreshold) {
            const bool single = j < rowHistories[r].size() && rowHistories[r][j].size() == 1;
            pushHistory({kRejected, score}, r, static_cast<int>(j));
            if (single) invalidRows[r] = 1;
          } else {
            invalidRows[r] = 0;
          }
          break;
        }
      }
    }
  });
}

void DynamicSticher::updateRowSelection() {
  if (rowsInSelection.size() != static_cast<size_t>(blockRows))
    rowsInSelection.assign(blockRows, 1);
  if (rowsOutOfSelection.size() != static_cast<size_t>(blockRows)) {
    rowsOutOfSelection.assign(blockRows, 1);
  }
  const auto in = [](const RowFlags& flags, int r) {
    return r < static_cast<int>(flags.size()) && flags[r];
  };
  for (int r = 0; r < blockRows; ++r) {
    const bool now = in(rowSelection, r);
    const bool before = in(previousRowSelection, r);
    rowsInSelection[r] = now && before ? rowsInSelection[r] + 1 : 1;
    rowsOutOfSelection[r] = !now && !before ? rowsOutOfSelection[r] + 1 : 1;
    if (rowsOutOfSelection[r] > 20) clearRow(r);
  }
  previousRowSelection = rowSelection;
}

}  // namespace tvq
