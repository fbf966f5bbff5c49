#include "stitch/dynamic/block_matcher.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <tuple>

namespace tvq::dynamic_stitcher {
namespace {

constexpr int kMethod = cv::TM_CCOEFF_NORMED;
// A block seeds a chain, and a neighbour joins it, only above this correlation.
constexpr float kChainCorrelation = 0.8f;
// Seeds need this much texture whatever `textureThreshold` is.
constexpr float kSeedTexture = 5.0f;
// Rank of a one-block candidate in place of the coherence term of a chain.
constexpr float kSingleBlockRank = 0.261f;
// A pair of a zero and a non-zero displacement counts as this coherent. Two zero displacements
// agree as fully as two equal ones, so a chain that holds still is not ranked below one that moves.
constexpr float kZeroPairCoherence = 0.8f;
constexpr float kStillPairCoherence = 1.0f;
// The refinement radius in degrees.
constexpr float kRefineDegrees = 0.3703f;

template <typename T>
bool Has(const std::vector<T>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// Hands out the listed rows, one at a time or in runs of neighbouring entries of the list, each
// to the first task that asks.
struct RowTaker {
  const std::vector<int>& rows;
  size_t run;
  std::atomic<size_t>& next;

  bool operator()(int& row) const {
    const size_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= rows.size()) return false;
    row = rows[index];
    return true;
  }
  bool operator()(std::span<const int>& taken) const {
    const size_t first = next.fetch_add(run, std::memory_order_relaxed);
    if (first >= rows.size()) return false;
    taken = std::span<const int>(rows).subspan(first, std::min(run, rows.size() - first));
    return true;
  }
};

// The full search's rows per run: the listed rows shared out evenly over the tasks, but no more
// than this, so that a run's row transforms stay small beside the core's cache.
constexpr size_t kMostRunRows = 4;

size_t RunLength(size_t rows, int tasks) {
  const size_t even = (rows + static_cast<size_t>(tasks) - 1) / static_cast<size_t>(tasks);
  return std::clamp<size_t>(even, 1, kMostRunRows);
}

}  // namespace

namespace internal {
namespace {
std::atomic<bool> shared_row_transforms{true};
}  // namespace

void EnableSharedRowTransforms(bool enabled) { shared_row_transforms.store(enabled); }
bool SharedRowTransformsEnabled() { return shared_row_transforms.load(std::memory_order_relaxed); }
}  // namespace internal

cv::Mat Unowned(const cv::Mat& image) {
  if (image.empty() || image.dims != 2) return image;
  return cv::Mat(image.rows, image.cols, image.type(), image.data, image.step[0]);
}

void MaxLoc(const cv::Mat& map, double& max, cv::Point& at) {
  if (map.empty()) {
    max = 0;
    at = {-1, -1};
    return;
  }
  // The largest number first, four at a time where the vector form is built, then its first place:
  // the comparison that a NaN fails keeps it out of both.
  float best = -std::numeric_limits<float>::infinity();
  for (int y = 0; y < map.rows; ++y) {
    const float* row = map.ptr<float>(y);
    int x = 0;
#if CV_SIMD128
    cv::v_float32x4 wide = cv::v_setall_f32(best);
    for (; x + 4 <= map.cols; x += 4) {
      const cv::v_float32x4 v = cv::v_load(row + x);
      wide = cv::v_select(v > wide, v, wide);
    }
    best = std::max(best, cv::v_reduce_max(wide));
#endif
    for (; x < map.cols; ++x) {
      if (row[x] > best) best = row[x];
    }
  }
  at = {0, 0};
  max = best;
  if (!(best > -std::numeric_limits<float>::infinity())) return;
  for (int y = 0; y < map.rows; ++y) {
    const float* row = map.ptr<float>(y);
    for (int x = 0; x < map.cols; ++x) {
      // Equal also for zeros of the other sign, which the first place's value then stands for.
      if (row[x] == best) {
        at = {x, y};
        max = row[x];
        return;
      }
    }
  }
}

void BlockMatcher::setBlockLayout(const RectLists& blocks, const RectLists& searches) {
  blockRects = blocks;
  searchRects = searches;
  layoutGiven = true;
}

void BlockMatcher::init(int beltWidth_, int beltHeight_, int blockRows_, int blocksPerRow_,
                        float minMotion_, float trackThreshold_, float degreesPerPixel_,
                        uint8_t wholeBlocksOnly, const std::vector<cv::Rect>& validRanges,
                        const std::vector<cv::Rect>& searchStarts) {
  // Without a layout the blocks are cut from the belt, which needs a belt, and blocks that have a
  // size in it; no grid has fewer than no rows or blocks.
  const auto given_rows = static_cast<size_t>(std::max(blockRows_, 0));
  const bool layout = given_rows > 0 && blockRects.size() == given_rows &&
                      searchRects.size() == given_rows && layoutGiven;
  const auto block_height = [&] { return 2 * int64_t{beltHeight_} / (int64_t{blockRows_} + 1); };
  if (blockRows_ < 0 || blocksPerRow_ < 0 ||
      (!layout && (beltWidth_ <= 0 || beltHeight_ <= 0 || blockRows_ <= 0 || blocksPerRow_ <= 0 ||
                   beltWidth_ / blocksPerRow_ == 0 || block_height() == 0))) {
    return;
  }
  beltWidth = beltWidth_;
  beltHeight = beltHeight_;
  blockRows = blockRows_;
  blocksPerRow = blocksPerRow_;
  minMotion = minMotion_;
  trackThreshold = trackThreshold_;
  degreesPerPixel = degreesPerPixel_;

  const auto rows = static_cast<size_t>(std::max(blockRows, 0));
  if (layout) {
    for (const auto& row : blockRects) {
      if (row.empty()) continue;
      blockWidth = row[0].width;
      blockHeight = row[0].height;
      break;
    }
    rowStep = blockHeight / 2;
    searchWidth = beltWidth;
    searchHeight = static_cast<int>(blockHeight * 1.5);
  } else {
    blockWidth = beltWidth / blocksPerRow;
    blockHeight = static_cast<int>(block_height());
    rowStep = blockHeight / 2;
    searchWidth = beltWidth;
    searchHeight = static_cast<int>(blockHeight * 1.5);
    // A layout that an earlier init cut is cut again for this belt; rows that a caller gave keep
    // their blocks.
    if (!layoutGiven) {
      blockRects.clear();
      searchRects.clear();
    }
    buildBlockLayout(wholeBlocksOnly, validRanges, searchStarts);
  }

  // Every row has a bit for each block, the new ones set.
  enabledBlocks.resize(rows);
  for (RowFlags& row : enabledBlocks) row.resize(blocksPerRow, 1);
  rowSlopeLimits.resize(rows, -1.0f);
  rowOffsetLimits.resize(rows, -1.0f);
  blockPeaks.assign(rows, std::vector<BlockPeak>(blocksPerRow));
  candidates.resize(rows);
  // Only the first taskCount are ever used, so a later init keeps them.
  while (templateMatchers.size() < static_cast<size_t>(taskCount)) {
    templateMatchers.push_back(std::make_shared<tvq::myMatchTemplate>());
  }
  textureThreshold = 5.0f;
}

void BlockMatcher::buildBlockLayout(uint8_t wholeBlocksOnly,
                                    const std::vector<cv::Rect>& validRanges,
                                    const std::vector<cv::Rect>& searchStarts) {
  blockRects.resize(blockRows);
  searchRects.resize(blockRows);
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  for (int i = 0; i < blockRows; ++i) {
    // Rows without a valid range span the whole belt.
    const cv::Rect valid = Has(validRanges, i) ? validRanges[i] : belt;
    const int end = valid.x + valid.width;
    for (int j = 0; j < blocksPerRow; ++j) {
      const int edge = wholeBlocksOnly ? (j + 1) * blockWidth : j * blockWidth;
      if (edge <= end)
        blockRects[i].emplace_back(j * blockWidth, i * rowStep, blockWidth, blockHeight);
    }
    if (addEdgeBlock && beltWidth - end < 3) {
      blockRects[i].emplace_back(beltWidth - blockWidth, i * rowStep, blockWidth, blockHeight);
    }
  }
  if (addEdgeBlock) ++blocksPerRow;

  for (int i = 0; i < blockRows; ++i) {
    const int x0 = std::max(Has(searchStarts, i) ? searchStarts[i].x : 0, 0);
    for (const cv::Rect& block : blockRects[i]) {
      cv::Rect window(x0, block.y - (searchHeight - blockHeight) / 2, searchWidth, searchHeight);
      window &= belt;
      if (i == blockRows - 1 && window.height < searchHeight) {
        window.y = beltHeight - searchHeight;
        window.height = searchHeight;
      }
      searchRects[i].push_back(window);
    }
  }
}

void BlockMatcher::setImages(const cv::Mat& left, const cv::Mat& right) {
  leftBelt = left;
  rightBelt = right;
}

void BlockMatcher::setPriors(const MatchLists& lists) { priors = lists; }

void BlockMatcher::setPriors(const MatchLists& lists, float sx, float sy) {
  priors = lists;
  for (auto& row : priors) {
    for (BlockMatch& m : row) {
      m.x = static_cast<int>(m.x * sx);
      m.y = static_cast<int>(m.y * sy);
      m.width = static_cast<int>(m.width * sx);
      m.height = static_cast<int>(m.height * sy);
      m.dx *= sx;
      m.dy *= sy;
    }
  }
}

void BlockMatcher::nextFrame() {
  blockPeaks.assign(blockRows, std::vector<BlockPeak>(blocksPerRow));
  candidates.assign(blockRows, {});
}

int BlockMatcher::tasksFor(size_t rows) const {
  // A task searches its rows one after another, and lends a row's templates to other threads only
  // when they are free. With as many tasks as threads a row's spectra and sums mostly stay in the
  // cache of the core that made them; there are never fewer than taskCount tasks.
  const size_t threads = std::min<size_t>(
      static_cast<size_t>(tbb::this_task_arena::max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  const size_t tasks = std::min(threads, rows);
  return tasks > static_cast<size_t>(taskCount) ? static_cast<int>(tasks) : taskCount;
}

tvq::myMatchTemplate& BlockMatcher::taskMatcher(int k) {
  if (k < taskCount) return *templateMatchers[k];
  return *moreMatchers[k - taskCount];
}

void BlockMatcher::addTaskMatchers(int tasks) {
  while (taskCount + static_cast<int>(moreMatchers.size()) < tasks) {
    moreMatchers.push_back(std::make_shared<tvq::myMatchTemplate>());
  }
}

template <typename Work>
void BlockMatcher::runTasks(const std::vector<int>& rows, int tasks, size_t run, Work work) {
  // Each task takes the next row (or run) that no task has taken yet, so that the tasks finish
  // together however long their rows take; with fewer rows than tasks some get none. Which task
  // takes a row changes no result: a row's results depend only on the row.
  CV_Assert(taskCount + static_cast<int>(moreMatchers.size()) >= tasks);
  std::atomic<size_t> next{0};
  const RowTaker take{rows, run, next};
  tbb::task_group group;
  for (int k = 0; k < tasks; ++k) {
    group.run([&, k] { work(take, k); });
  }
  group.wait();
}

void BlockMatcher::matchAll(const cv::Mat& left, const cv::Mat& right) {
  std::vector<int> rows;
  for (int r = 0; r < blockRows; ++r) {
    if (!Has(stableRows, r) || !stableRows[r]) rows.push_back(r);
  }
  matchRows(left, right, rows);
}

void BlockMatcher::matchRows(const cv::Mat& left, const cv::Mat& right,
                             const std::vector<int>& rows) {
  if (templateMatchers.empty()) return;
  leftBelt = left;
  rightBelt = right;
  // Every searched map is written whole and every other one cleared, so the buffers are kept
  // from call to call while the geometry stays.
  const cv::Size map_size(searchWidth - blockWidth + 1, searchHeight - blockHeight + 1);
  const int tasks = tasksFor(rows.size());
  std::vector<Buffer>& buffers = taskBuffers;
  if (buffers.size() < static_cast<size_t>(tasks)) buffers.resize(tasks);
  for (Buffer& buffer : buffers) {
    buffer.resize(blocksPerRow);
    for (cv::Mat& map : buffer) map.create(map_size, CV_32FC1);
  }
  addTaskMatchers(tasks);
  for (int k = 0; k < taskCount; ++k) templateMatchers[k]->setNeedPrepare(true);
  for (const auto& matcher : moreMatchers) matcher->setNeedPrepare(true);

  // A task takes a run of listed rows at once and shares their belt rows' transforms; which rows
  // a run holds changes no value, since the shared transforms give each plane's own to the bit.
  const size_t run = RunLength(rows.size(), tasks);
  const bool share = !rows.empty() && prepareRunRows(tasks, run);
  const cv::Mat left_view = Unowned(leftBelt);
  const cv::Mat right_view = Unowned(rightBelt);
  runTasks(rows, tasks, run, [&](const auto& take, int k) {
    Buffer maps(blocksPerRow);
    for (std::span<const int> taken; take(taken);) {
      if (share) transformRunRows(taken, left_view, right_view, k);
      for (size_t j = 0; j < taken.size(); ++j) {
        const int r = taken[j];
        if (r < 0 || r >= blockRows) continue;
        searchRow(r, left_view, right_view, buffers[k], maps, k, share && taskRuns[k].shared[j]);
        chainRow(r, maps);
      }
    }
    taskMatcher(k).release();
  });
}

bool BlockMatcher::prepareRunRows(int tasks, size_t run) {
  // Elsewhere each template and strip makes its own spectra from its pixels.
  if (!internal::SharedRowTransformsEnabled() || leftBelt.type() != CV_8UC1 ||
      rightBelt.type() != CV_8UC1 || blockWidth <= 0 || blockHeight <= 0 ||
      searchWidth < blockWidth || searchHeight < blockHeight) {
    return false;
  }
  cv::Size dft;
  try {
    dft =
        tvq::myMatchTemplate::transformSize({searchWidth, searchHeight}, {blockWidth, blockHeight});
  } catch (const cv::Exception&) {
    // A geometry too large to transform fails as before, in the matcher, once a row is searched.
    return false;
  }
  if (dft.width < 2 || dft.height < 2 || dft.width < searchWidth) return false;
  if (taskRuns.size() < static_cast<size_t>(tasks)) taskRuns.resize(tasks);
  // Room for the most that a run's spans can hold, a strip and every block of each of its rows,
  // made at once so that the memory stays the same from frame to frame whatever rows are listed;
  // the matrices only grow, here and for spans longer than a strip, which a given layout that
  // stacks blocks in one column can make.
  const int run_rows = static_cast<int>(run);
  const int most = run_rows * (searchHeight + blocksPerRow * blockHeight);
  for (int k = 0; k < tasks; ++k) {
    RunRows& t = taskRuns[k];
    t.pass.prepare(dft.width);
    if (t.input.cols != dft.width || t.input.rows < run_rows * searchHeight) {
      t.input.create(run_rows * searchHeight, dft.width, CV_32FC1);
    }
    if (t.spectra.cols != dft.width || t.spectra.rows < most) {
      t.spectra.create(most, dft.width, CV_32FC1);
    }
  }
  return true;
}

void BlockMatcher::transformRunRows(std::span<const int> run, const cv::Mat& left_belt,
                                    const cv::Mat& right_belt, int k) {
  using Span = RunRows::Span;
  RunRows& t = taskRuns[k];
  t.planes.clear();
  t.shared.assign(run.size(), 0);
  const cv::Rect left(0, 0, left_belt.cols, left_belt.rows);
  const cv::Rect right(0, 0, right_belt.cols, right_belt.rows);
  const cv::Size block_size(blockWidth, blockHeight);
  for (size_t j = 0; j < run.size(); ++j) {
    const int r = run[j];
    if (r < 0 || r >= blockRows || !Has(blockRects, r)) continue;
    selectBlocks(r, t.selected);
    if (t.selected.empty()) continue;
    // A row whose strip or blocks leave the belts, or whose blocks are cut short, makes its own.
    const cv::Rect strip(0, searchRects[r][0].y, searchWidth, searchHeight);
    bool whole = (strip & right) == strip;
    for (const int i : t.selected) {
      const cv::Rect& block = blockRects[r][i];
      whole = whole && block.size() == block_size && (block & left) == block;
    }
    if (!whole) continue;
    t.shared[j] = 1;
    t.planes.push_back({-1, strip.y, strip.y + strip.height, 0});
    for (const int i : t.selected) {
      const cv::Rect& block = blockRects[r][i];
      t.planes.push_back({block.x, block.y, block.y + block.height, 0});
    }
  }
  // Overlapping planes of one band are one span of belt rows.
  std::sort(t.planes.begin(), t.planes.end(), [](const Span& a, const Span& b) {
    return std::tie(a.band, a.first) < std::tie(b.band, b.first);
  });
  t.spans.clear();
  int offset = 0;
  for (const Span& plane : t.planes) {
    if (!t.spans.empty() && t.spans.back().band == plane.band &&
        plane.first <= t.spans.back().last) {
      Span& span = t.spans.back();
      offset += std::max(0, plane.last - span.last);
      span.last = std::max(span.last, plane.last);
    } else {
      t.spans.push_back({plane.band, plane.first, plane.last, offset});
      offset += plane.last - plane.first;
    }
  }
  if (t.spectra.rows < offset) t.spectra.create(offset, t.input.cols, CV_32FC1);
  // A given layout may stack blocks of one column in a row, making a span longer than a strip.
  int longest = 0;
  for (const Span& span : t.spans) longest = std::max(longest, span.last - span.first);
  if (t.input.rows < longest) t.input.create(longest, t.input.cols, CV_32FC1);
  for (const Span& span : t.spans) {
    const bool strip = span.band < 0;
    const cv::Mat& image = strip ? right_belt : left_belt;
    const int width = strip ? searchWidth : blockWidth;
    const int count = span.last - span.first;
    cv::Mat input = t.input.rowRange(0, count);
    cv::Mat pixels = input.colRange(0, width);
    image(cv::Rect(strip ? 0 : span.band, span.first, width, count)).convertTo(pixels, CV_32F);
    // The plane's columns right of the pixels are zero.
    if (width < input.cols) input.colRange(width, input.cols).setTo(0);
    cv::Mat out = t.spectra.rowRange(span.offset, span.offset + count);
    t.pass.apply(input, out);
  }
}

cv::Mat BlockMatcher::runRowsOf(int k, int band, int y, int height) const {
  const RunRows& t = taskRuns[k];
  for (const RunRows::Span& span : t.spans) {
    if (span.band == band && span.first <= y && y + height <= span.last) {
      const int top = span.offset + y - span.first;
      return t.spectra.rowRange(top, top + height);
    }
  }
  CV_Error(cv::Error::StsInternal, "a shared row's plane is in no span of its run");
}

void BlockMatcher::selectBlocks(int r, std::vector<int>& selected) const {
  selected.clear();
  const auto& blocks = blockRects[r];
  const int count = static_cast<int>(blocks.size());
  for (int i = 0; i < blocksPerRow && i < count; ++i) {
    const bool textured =
        Has(blockTexture, r) && Has(blockTexture[r], i) && blockTexture[r][i] > textureThreshold;
    const bool enabled = Has(enabledBlocks, r) && Has(enabledBlocks[r], i) && enabledBlocks[r][i];
    if (textured && enabled && Has(searchRects[r], i) &&
        blocks[i].width < searchRects[r][i].width) {
      selected.push_back(i);
    }
  }
}

void BlockMatcher::searchRow(int r, const cv::Mat& left, const cv::Mat& right, Buffer& buffer,
                             Buffer& maps, int k, bool shared) {
  const auto& blocks = blockRects[r];
  std::vector<int> selected;
  selectBlocks(r, selected);

  if (!selected.empty()) {
    const int top = searchRects[r][0].y;
    const cv::Mat strip = right(cv::Rect(0, top, searchWidth, searchHeight));
    std::vector<cv::Rect> rects;
    std::vector<cv::Mat> results;
    for (const int i : selected) {
      rects.push_back(blocks[i]);
      results.push_back(buffer[i]);
    }
    tvq::MatchRowTransforms rows;
    cv::Mat strip_rows;
    if (shared) {
      Buffer& templates = taskRuns[k].templates;
      templates.clear();
      for (const int i : selected) {
        templates.push_back(runRowsOf(k, blocks[i].x, blocks[i].y, blockHeight));
      }
      strip_rows = runRowsOf(k, -1, top, searchHeight);
      rows = {&templates, &strip_rows};
    }
    taskMatcher(k).run(strip, left, results, rects, kMethod, rows);
    // Blocks of another size than the layout's first (a given layout may hold them) have maps of
    // another size, which the matcher made anew: the row reads those, not the kept buffer.
    for (size_t j = 0; j < selected.size(); ++j) {
      if (results[j].data != buffer[selected[j]].data) buffer[selected[j]] = results[j];
    }
  }

  auto selected_it = selected.begin();
  for (int i = 0; i < blocksPerRow; ++i) {
    BlockPeak& peak = blockPeaks[r][i];
    if (selected_it == selected.end() || *selected_it != i) {
      buffer[i].setTo(0);
      maps[i] = buffer[i];
      peak = {};
      continue;
    }
    ++selected_it;
    const cv::Rect& block = blocks[i];
    const cv::Rect& window = searchRects[r][i];
    maps[i] = buffer[i](
        cv::Rect(window.x, 0, window.width - block.width + 1, window.height - block.height + 1));
    double m = 0;
    cv::Point at;
    MaxLoc(maps[i], m, at);
    const int cx = block.x + blockWidth / 2;
    const int cy = block.y + blockHeight / 2;
    peak = {static_cast<float>(m), static_cast<float>(window.x + at.x + block.width / 2 - cx),
            static_cast<float>(window.y + at.y + block.height / 2 - cy), static_cast<float>(cx),
            static_cast<float>(cy)};
  }
}

void BlockMatcher::chainRow(int r, const Buffer& maps) {
  struct Entry {
    float correlation;
    float dx;
    float dy;
    int block;
  };
  const auto& blocks = blockRects[r];
  // A given row may hold more blocks than the count, or fewer windows than blocks: those past
  // either have no map and end a chain as the row's end does.
  const int count = static_cast<int>(
      std::min({blocks.size(), maps.size(), Has(searchRects, r) ? searchRects[r].size() : 0}));
  const int radius = static_cast<int>(blockWidth * 0.5);
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  const auto& peaks = blockPeaks[r];

  for (int d = 0; d < static_cast<int>(peaks.size()); ++d) {
    const BlockPeak& seed = peaks[d];
    if (!(seed.correlation > kChainCorrelation) || !Has(blockTexture, r) ||
        !Has(blockTexture[r], d) || !(blockTexture[r][d] > kSeedTexture)) {
      continue;
    }
    std::vector<Entry> chain{{seed.correlation, seed.dx, seed.dy, d}};

    // Appends block i when its map peaks near where the seed's displacement puts it.
    const auto extend = [&](int i) {
      const cv::Mat& map = maps[i];
      if (map.empty()) return false;
      const cv::Rect& window = searchRects[r][i];
      const int h0 = static_cast<int>(
          std::nearbyint(static_cast<float>(blocks[i].x) + seed.dx - static_cast<float>(window.x)));
      const int v0 = static_cast<int>(
          std::nearbyint(static_cast<float>(blocks[i].y) + seed.dy - static_cast<float>(window.y)));
      if (h0 < -radius || h0 - map.cols >= radius) return false;
      if (v0 < -radius || v0 - map.rows >= radius) return false;
      const int h = std::clamp(h0, 0, map.cols - 1);
      const int v = std::clamp(v0, 0, map.rows - 1);
      if (map.at<float>(v, h) < kChainCorrelation) return false;
      // The window starts R / 2 before the prediction and is R wide: it reaches one place further
      // back than forward. A centred window, three or five wide, lets the seam of some smooth
      // still scenes drift further, so the reach stays as it is.
      const cv::Rect local = cv::Rect(static_cast<int>(h - radius * 0.5),
                                      static_cast<int>(v - radius * 0.5), radius, radius) &
                             cv::Rect(0, 0, map.cols, map.rows);
      if (local.empty()) return false;
      double m = 0;
      cv::Point at;
      MaxLoc(map(local), m, at);
      if (!(m > static_cast<double>(kChainCorrelation))) return false;
      chain.push_back({static_cast<float>(m), seed.dx + static_cast<float>(local.x + at.x - h),
                       seed.dy + static_cast<float>(local.y + at.y - v), i});
      return true;
    };
    for (int i = d + 1; i < count && extend(i);) ++i;
    for (int i = d - 1; i >= 0 && extend(i);) --i;

    const int n = static_cast<int>(chain.size());
    float mean_dx = seed.dx;
    float mean_dy = seed.dy;
    float mean_corr = seed.correlation;
    float coherence = 0;
    cv::Rect rect = blocks[d];
    if (n >= 2) {
      float sum_dx = 0;
      float sum_dy = 0;
      float sum_corr = 0;
      int first = d;
      for (const Entry& e : chain) {
        sum_dx += e.dx;
        sum_dy += e.dy;
        sum_corr += e.correlation;
        first = std::min(first, e.block);
      }
      const float inv = 1.0f / static_cast<float>(n);
      mean_dx = sum_dx * inv;
      mean_dy = sum_dy * inv;
      mean_corr = sum_corr / static_cast<float>(n);
      float total = 0;
      int pairs = 0;
      for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
          const float la = std::sqrt(chain[a].dx * chain[a].dx + chain[a].dy * chain[a].dy);
          const float lb = std::sqrt(chain[b].dx * chain[b].dx + chain[b].dy * chain[b].dy);
          const bool moves_a = la > 1e-8f;
          const bool moves_b = lb > 1e-8f;
          if (moves_a && moves_b) {
            total += (chain[a].dx * chain[b].dx + chain[a].dy * chain[b].dy) / (la * lb);
          } else {
            total += moves_a || moves_b ? kZeroPairCoherence : kStillPairCoherence;
          }
          ++pairs;
        }
      }
      coherence = total / static_cast<float>(pairs);
      rect = cv::Rect(blocks[first].x, blocks[first].y, n * blockWidth, blockHeight) & belt;
    }

    const float length = std::sqrt(mean_dx * mean_dx + mean_dy * mean_dy);
    const float slope = std::fabs(mean_dy / mean_dx);
    if (length > minMotion && slope > slopeLimit) continue;
    if (Has(rowSlopeLimits, r) && rowSlopeLimits[r] >= 0 && slope > rowSlopeLimits[r]) continue;
    if (Has(rowOffsetLimits, r) && rowOffsetLimits[r] >= 0 && length > rowOffsetLimits[r]) continue;
    if (mean_dx > trackThreshold) continue;

    const int a = static_cast<int>(std::nearbyint(mean_dx));
    const int b = static_cast<int>(std::nearbyint(mean_dy));
    const cv::Rect moved = (rect + cv::Point(a, b)) & belt;
    // A candidate whose displaced rectangle leaves the belt entirely has nothing to measure.
    if (moved.empty()) continue;
    if (moved.width < rect.width || moved.height < rect.height) {
      rect = cv::Rect(moved.x - a, moved.y - b, moved.width, moved.height);
    }

    const float width_share = static_cast<float>(rect.width) / static_cast<float>(beltWidth);
    const float rank = n >= 2 ? 0.3f * coherence + 0.2f * width_share + 0.5f * mean_corr
                              : kSingleBlockRank + 0.2f * width_share + 0.5f * mean_corr;
    BlockMatch match;
    match.setRect(rect);
    match.dx = mean_dx;
    match.dy = mean_dy;
    match.correlation = mean_corr;
    match.rank = rank;
    candidates[r].push_back(match);
  }
}

void BlockMatcher::refineAll(const cv::Mat& left, const cv::Mat& right,
                             std::vector<RefinedOffset>& out) {
  std::vector<int> rows;
  for (int r = 0; r < blockRows; ++r) {
    if (!Has(stableRows, r) || !stableRows[r]) rows.push_back(r);
  }
  refineRows(left, right, rows, out);
}

void BlockMatcher::refineRows(const cv::Mat& left, const cv::Mat& right,
                              const std::vector<int>& rows, std::vector<RefinedOffset>& out) {
  if (templateMatchers.empty()) return;
  leftBelt = left;
  rightBelt = right;
  out.resize(blockRows);
  std::vector<int> listed;
  for (const int r : rows) {
    if (Has(priors, r) && !priors[r].empty()) listed.push_back(r);
  }
  const float radius =
      static_cast<float>(static_cast<int>(kRefineDegrees / degreesPerPixel + 0.5f));
  const cv::Rect belt(0, 0, beltWidth, beltHeight);

  const cv::Mat left_view = Unowned(leftBelt);
  const cv::Mat right_view = Unowned(rightBelt);
  const int tasks = tasksFor(listed.size());
  addTaskMatchers(tasks);
  runTasks(listed, tasks, 1, [&](const auto& take, int k) {
    cv::Mat result;
    for (int r = 0; take(r);) {
      if (r >= blockRows) continue;
      const BlockMatch& p = priors[r][0];
      cv::Rect window =
          cv::Rect(static_cast<int>(p.x + p.dx - radius), static_cast<int>(p.y + p.dy - radius),
                   static_cast<int>(p.width + 2 * radius),
                   static_cast<int>(p.height + 2 * radius)) &
          belt;
      if (Has(searchRects, r) && !searchRects[r].empty() && window.x < searchRects[r][0].x) {
        window.width -= searchRects[r][0].x - window.x;
        window.x = searchRects[r][0].x;
      }
      cv::Rect templ = p.rect();
      if (window.width < p.width || window.height < p.height) {
        templ = cv::Rect(static_cast<int>(window.x - p.dx + radius),
                         static_cast<int>(window.y - p.dy + radius),
                         static_cast<int>(window.width - 2 * radius),
                         static_cast<int>(window.height - 2 * radius)) &
                p.rect();
      }
      // A prior displaced out of the belt leaves nothing to refine.
      if (window.width <= 0 || window.height <= 0 || templ.empty() || templ.width > window.width ||
          templ.height > window.height || (templ & belt) != templ) {
        continue;
      }
      taskMatcher(k).run(right_view(window), left_view(templ), result, kMethod);
      double m = 0;
      cv::Point at;
      cv::minMaxLoc(result, nullptr, &m, nullptr, &at);
      if (m > 0) {
        out[r] = {static_cast<float>(window.x + at.x - templ.x),
                  static_cast<float>(window.y + at.y - templ.y), static_cast<float>(m)};
      }
    }
  });
}

void BlockMatcher::measureAt(const cv::Rect& templateRect, const cv::Rect& searchRect,
                             float threshold, int& state, float& score, int slot) {
  // An empty rectangle has nothing to correlate.
  if (slot < 0 || slot >= static_cast<int>(templateMatchers.size()) || templateRect.empty() ||
      searchRect.empty()) {
    state = 0;
    score = 0;
    return;
  }
  cv::Mat result;
  templateMatchers[slot]->run(rightBelt(searchRect), leftBelt(templateRect), result, kMethod);
  score = result.at<float>(0);
  state = score > threshold ? 1 : 0;
}

void BlockMatcher::findTexturedSpan(const cv::Rect& ref, int r, cv::Rect& out) const {
  if (!Has(blockRects, r) || !Has(blockTexture, r)) return;
  const auto& blocks = blockRects[r];
  const int center = ref.x + ref.width / 2;
  size_t i = 0;
  while (i < blocks.size()) {
    if (!(Has(blockTexture[r], static_cast<int>(i)) && blockTexture[r][i] > textureThreshold)) {
      ++i;
      continue;
    }
    const int start = blocks[i].x;
    size_t last = i;
    while (last + 1 < blocks.size() && Has(blockTexture[r], static_cast<int>(last + 1)) &&
           blockTexture[r][last + 1] > textureThreshold) {
      ++last;
    }
    const int end = blocks[last].x + blocks[last].width;
    if (start < center && center < end) {
      out = cv::Rect(start, ref.y, end - start, ref.height);
      return;
    }
    i = last + 1;
  }
}

}  // namespace tvq::dynamic_stitcher
