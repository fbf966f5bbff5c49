/*
 * Keeps a ring of recent values and a histogram of their bins for each grid cell, and replaces the
 * cells of flagged rows by a median of that history. The four update forms share this state: each
 * checks the grid, walks the cells through VisitRows and fades those of unflagged rows. UpdateCell
 * serves Update and UpdateStabilized; it carries the median bin and two counts between frames and
 * scans the histogram only when they no longer settle the median. UpdatePlain and UpdateSorted do
 * not maintain them and mark the median unknown, so the forms can be mixed.
 */
#include "vision/flow/fds/temporal_median_filter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace hqc::flow {
namespace {

// With a window of at least 2, half a window is at least 1, so FadeCell clears an empty history
// instead of popping from it.
constexpr int kMinWindow = 2;
constexpr int kMaxWindow = 255;

// The median bin of a cell whose counts a form without the median state has changed: the next
// update scans its histogram.
constexpr int kUnknownMedian = -1;

int Where(int bin, int median) { return bin < median ? 0 : bin == median ? 1 : 2; }

// Calls `visit`(cell, flagged) for the cells of rows [row_begin, row_end), row after row.
template <typename Visit>
void VisitRows(int row_begin, int row_end, int columns, int stride,
               const std::vector<bool>& row_flags, Visit&& visit) {
  for (int row = row_begin; row < row_end; ++row) {
    // Rows past the end of the flags count as unflagged, so a short vector makes them fade.
    const bool flagged = row < static_cast<int>(row_flags.size()) && row_flags[row];
    for (int c = 0; c < columns; ++c) visit(c + row * stride, flagged);
  }
}

}  // namespace

TemporalMedianFilter::TemporalMedianFilter(int width, int height, float binOrigin, float binScale,
                                           int binCount, int windowLength)
    : width_(width),
      height_(height),
      windowLength_(std::clamp(windowLength, kMinWindow, kMaxWindow)),
      binOrigin_(binOrigin),
      binScale_(binScale),
      // With a scale of 0 every value would fall into bin 0 and come back as 0 / 0 from the origin.
      binCount_(binScale == 0 ? 0 : std::max(binCount, 0)) {
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0);
  histograms_.assign(cells, std::vector<uint8_t>(binCount_, 0));
  ring_storage_.assign(cells * windowLength_, 0.0f);
  histories_.resize(cells);
  for (size_t k = 0; k < cells; ++k) {
    // Each ring is a slice of one buffer: with a window of 10, cell 3 starts at float 30.
    // Reallocating the buffer later would leave the histories dangling.
    histories_[k].Bind(ring_storage_.data() + k * windowLength_, windowLength_);
  }
  medianBin_.assign(cells, 0);
  countBelow_.assign(cells, 0);
  countUpTo_.assign(cells, 0);
  holdCounters_.assign(cells, 0);
  rising_.assign(cells, false);
  lastOutput_.assign(cells, 0.0f);
  // Example: a value above the median bin leaves and one in it enters, key 3 * 2 + 1 = 7, so the
  // count below stays and the count up to the bin grows by 1.
  transitions_ = {{0, {0, 0}},  {1, {-1, 0}}, {2, {-1, -1}}, {3, {1, 0}}, {4, {0, 0}},
                  {5, {0, -1}}, {6, {1, 1}},  {7, {0, 1}},   {8, {0, 0}}};
}

void TemporalMedianFilter::Clear(int cell) {
  std::fill(histograms_[cell].begin(), histograms_[cell].end(), 0);
  histories_[cell].clear();
}

// The history must not be empty. The bin is computed again from the stored value; origin and scale
// stay fixed, so it is the bin that was counted.
int TemporalMedianFilter::RemoveOldest(int cell) {
  auto& history = histories_[cell];
  const int bin = Bin(history.front());
  history.pop_front();
  if (!InBins(bin)) return -1;
  --histograms_[cell][bin];
  return bin;
}

// With a window of 10, a full history shrinks to 4 in six updates and the seventh clears it. The
// median state may go stale here, because a history that is not full makes UpdateCell scan.
void TemporalMedianFilter::FadeCell(int cell) {
  if (histories_[cell].size() < static_cast<size_t>(windowLength_ / 2)) {
    Clear(cell);
    return;
  }
  RemoveOldest(cell);
}

// A value outside the bins leaves the cell's state as it was, even when the window is full.
bool TemporalMedianFilter::UpdateCell(int cell, float& value) {
  const int bin = Bin(value);
  if (!InBins(bin)) return false;
  auto& history = histories_[cell];
  auto& histogram = histograms_[cell];
  // Only a counted value that left moves the counts by the table; the sorted form may have left
  // values outside the bins in the history.
  int removed = -1;
  // The oldest value must go before the push: a full ring would overwrite it while its bin stayed
  // counted.
  if (history.size() == static_cast<size_t>(windowLength_)) removed = RemoveOldest(cell);
  history.push_back(value);
  ++histogram[bin];
  const int half = static_cast<int>((history.size() + 1) / 2);
  const int median = medianBin_[cell];
  if (removed >= 0 && median != kUnknownMedian) {
    const auto [below, up_to] = transitions_.at(3 * Where(removed, median) + Where(bin, median));
    const int new_below = countBelow_[cell] + below;
    const int new_up_to = countUpTo_[cell] + up_to;
    // The old bin is still the median if the value of rank `half` lies in it. With a window of 5,
    // half is 3: counts 2 and 4 keep the bin, while 1 and 2 force a scan.
    if (new_below < half && new_up_to >= half) {
      countBelow_[cell] = static_cast<uint8_t>(new_below);
      countUpTo_[cell] = static_cast<uint8_t>(new_up_to);
      value = Value(median);
      return true;
    }
  }
  int total = 0;
  for (int j = 0; j < binCount_; ++j) {
    if (total + histogram[j] >= half) {
      medianBin_[cell] = j;
      countBelow_[cell] = static_cast<uint8_t>(total);
      countUpTo_[cell] = static_cast<uint8_t>(total + histogram[j]);
      value = Value(j);
      return true;
    }
    total += histogram[j];
  }
  // Reached when too few history values are counted: with 3 of 5 outside the bins, the total ends
  // at 2, short of half = 3.
  return false;
}

bool TemporalMedianFilter::OnGrid(const float* values, int columns, int rows, int stride) const {
  // The stride must equal the width because one index addresses both `values` and the per-cell
  // state.
  return values && stride == width_ && 0 <= columns && columns <= width_ && 0 <= rows &&
         rows <= height_;
}

bool TemporalMedianFilter::Update(float* values, int columns, int rows, int stride,
                                  const std::vector<bool>& row_flags) {
  if (!OnGrid(values, columns, rows, stride)) return false;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& r) {
    VisitRows(r.begin(), r.end(), columns, stride, row_flags, [&](int cell, bool flagged) {
      if (flagged) {
        // The result can be ignored: without a median, UpdateCell leaves the value unwritten.
        UpdateCell(cell, values[cell]);
      } else {
        FadeCell(cell);
      }
    });
  });
  return true;
}

template <typename CellUpdate>
bool TemporalMedianFilter::UpdateFlaggedCells(float* values, int columns, int rows, int stride,
                                              const std::vector<bool>& row_flags,
                                              CellUpdate&& update) {
  if (!OnGrid(values, columns, rows, stride)) return false;
  VisitRows(0, rows, columns, stride, row_flags, [&](int cell, bool flagged) {
    if (flagged) {
      update(cell);
    } else {
      FadeCell(cell);
    }
  });
  return true;
}

bool TemporalMedianFilter::UpdatePlain(float* values, int columns, int rows, int stride,
                                       const std::vector<bool>& row_flags) {
  return UpdateFlaggedCells(values, columns, rows, stride, row_flags, [&](int cell) {
    auto& history = histories_[cell];
    auto& histogram = histograms_[cell];
    medianBin_[cell] = kUnknownMedian;
    // Unlike UpdateCell, this drops the oldest value before checking the new one, so a value
    // outside the bins shortens a full history by one.
    if (history.size() == static_cast<size_t>(windowLength_)) RemoveOldest(cell);
    const int bin = Bin(values[cell]);
    if (!InBins(bin)) return;
    history.push_back(values[cell]);
    ++histogram[bin];
    const int half = static_cast<int>((history.size() + 1) / 2);
    int total = 0;
    for (int j = 0; j < binCount_; ++j) {
      total += histogram[j];
      if (total >= half) {
        values[cell] = Value(j);
        break;
      }
    }
  });
}

bool TemporalMedianFilter::UpdateStabilized(float* values, int columns, int rows, int stride,
                                            const std::vector<bool>& row_flags) {
  return UpdateFlaggedCells(values, columns, rows, stride, row_flags, [&](int cell) {
    float result = values[cell];
    if (!InBins(Bin(result))) return;
    // A missing median counts as an output of 0 and passes through the hold logic like any other.
    if (!UpdateCell(cell, result)) result = 0.0f;
    const float last = lastOutput_[cell];
    // An unchanged result counts as not rising.
    const bool up = result - last > 0;
    if (std::abs(result - last) > stepThreshold_ && holdCounters_[cell] > 0) {
      if (up == rising_[cell]) {
        values[cell] = last;
        --holdCounters_[cell];
      } else {
        values[cell] = result;
        lastOutput_[cell] = result;
        // The hold restarts but `rising_` keeps its direction, so further steps this way also
        // pass.
        holdCounters_[cell] = static_cast<uint8_t>(holdFrames_);
      }
    } else {
      values[cell] = result;
      lastOutput_[cell] = result;
      // Small changes pass during a hold and use up one update of it; the direction is set only
      // once the count has reached 0.
      if (holdCounters_[cell] > 0) {
        --holdCounters_[cell];
      } else {
        rising_[cell] = up;
        holdCounters_[cell] = static_cast<uint8_t>(holdFrames_);
      }
    }
  });
}

bool TemporalMedianFilter::UpdateSorted(float* values, int columns, int rows, int stride,
                                        const std::vector<bool>& row_flags) {
  return UpdateFlaggedCells(values, columns, rows, stride, row_flags, [&](int cell) {
    // Its median needs no bins, but the history is shared with the other forms, so the counts
    // follow it: every value of the history that lies in the bins is counted there.
    auto& history = histories_[cell];
    medianBin_[cell] = kUnknownMedian;
    if (history.size() == static_cast<size_t>(windowLength_)) RemoveOldest(cell);
    history.push_back(values[cell]);
    if (const int bin = Bin(values[cell]); InBins(bin)) ++histograms_[cell][bin];
    std::vector<float> sorted = history.Values();
    std::sort(sorted.begin(), sorted.end());
    // For 4 values this takes index 2, the third smallest, where the binned forms take the second.
    // The push above keeps the vector from being empty.
    values[cell] = sorted[sorted.size() / 2];
  });
}

}  // namespace hqc::flow
