// A running median over the last few values of every cell of a float grid, frame after frame, on
// the rows that the caller flags; on the other rows the history fades out.
//
// Values are quantised into bins: bin(v) = (int)((v - binOrigin) * binScale), truncated toward
// zero, and only values whose bin lies in [0, binCount) enter; a scale of 0 makes no bins. The
// median written back is the lower median of the history, turned back into a value at its bin's
// start. A cell of an unflagged row loses its oldest value per update and is cleared once fewer
// than half a window remain.
//
// Not thread-safe; one filter serves one caller. The grid size is fixed at construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace hqc::flow {

class TemporalMedianFilter {
 public:
  // The window is kept within 2 and 255 values, which the byte counts can hold.
  TemporalMedianFilter(int width, int height, float binOrigin, float binScale, int binCount,
                       int windowLength);
  // The histories point into the filter's own storage.
  TemporalMedianFilter(const TemporalMedianFilter&) = delete;
  TemporalMedianFilter& operator=(const TemporalMedianFilter&) = delete;

  // `values` holds `rows` rows of `columns` cells, `stride` floats apart, and is written in place;
  // `row_flags` selects the rows that are filtered. Rows run in parallel. Every form returns false,
  // and touches nothing, unless the rows lie on the filter's grid: the stride its width, at most
  // its height of rows and its width of columns.
  bool Update(float* values, int columns, int rows, int stride, const std::vector<bool>& row_flags);
  // The same on the caller's thread, scanning the histogram every time.
  bool UpdatePlain(float* values, int columns, int rows, int stride,
                   const std::vector<bool>& row_flags);
  // The update with a hold-back. An update that finds the cell's hold run out takes its value and
  // starts a hold of `holdFrames` updates in the direction it moved. While the hold runs, a change
  // larger than `stepThreshold` in that direction is held back (the last output is written again);
  // a larger change the other way is taken and starts the count again.
  bool UpdateStabilized(float* values, int columns, int rows, int stride,
                        const std::vector<bool>& row_flags);
  // The upper median of the raw history, without bins.
  bool UpdateSorted(float* values, int columns, int rows, int stride,
                    const std::vector<bool>& row_flags);

  int width() const { return width_; }
  int height() const { return height_; }
  int windowLength() const { return windowLength_; }
  int binCount() const { return binCount_; }
  size_t HistoryLength(int cell) const { return histories_[cell].size(); }

  // The last values of one cell, oldest first, in a ring of the window's length.
  class History {
   public:
    void Bind(float* ring, int capacity) {
      ring_ = ring;
      capacity_ = capacity;
    }
    size_t size() const { return count_; }
    float front() const { return ring_[head_]; }
    void pop_front() {
      head_ = (head_ + 1) % capacity_;
      --count_;
    }
    void push_back(float value) {
      ring_[(head_ + count_) % capacity_] = value;
      ++count_;
    }
    void clear() { head_ = count_ = 0; }
    std::vector<float> Values() const {
      std::vector<float> values(count_);
      for (int i = 0; i < count_; ++i) values[i] = ring_[(head_ + i) % capacity_];
      return values;
    }

   private:
    float* ring_ = nullptr;
    int capacity_ = 1;
    int head_ = 0;
    int count_ = 0;
  };

 private:
  bool OnGrid(const float* values, int columns, int rows, int stride) const;
  // Truncated toward zero; -1 for a value whose bin lies outside the bins, NaN included.
  int Bin(float value) const {
    const float scaled = (value - binOrigin_) * binScale_;
    return scaled > -1 && scaled < static_cast<float>(binCount_) ? static_cast<int>(scaled) : -1;
  }
  float Value(int bin) const { return bin / binScale_ + binOrigin_; }
  bool InBins(int bin) const { return 0 <= bin && bin < binCount_; }
  // Drops the cell's oldest value and uncounts it; returns its bin, or -1 if it lies outside.
  int RemoveOldest(int cell);
  // One flagged cell: returns whether a median was found, in `value`.
  bool UpdateCell(int cell, float& value);
  void FadeCell(int cell);
  void Clear(int cell);
  // The serial forms that fade unflagged cells: `update`(cell) for each flagged one, row by row.
  template <typename CellUpdate>
  bool UpdateFlaggedCells(float* values, int columns, int rows, int stride,
                          const std::vector<bool>& row_flags, CellUpdate&& update);

  std::vector<std::vector<uint8_t>> histograms_;
  std::vector<float> ring_storage_;
  std::vector<History> histories_;
  std::vector<int> medianBin_;
  std::vector<uint8_t> countBelow_;
  std::vector<uint8_t> countUpTo_;
  // Key 3 * (where the removed value lies) + (where the added one lies), each 0 below the median
  // bin, 1 in it, 2 above: the change of the two counts.
  std::map<int, std::pair<int, int>> transitions_;
  int width_;
  int height_;
  int windowLength_ = 10;
  float binOrigin_;
  float binScale_;
  int binCount_;
  std::vector<uint8_t> holdCounters_;
  std::vector<bool> rising_;
  float stepThreshold_ = 0.1f;
  int holdFrames_ = 10;
  std::vector<float> lastOutput_;
};

}  // namespace hqc::flow
