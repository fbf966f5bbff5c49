// The maps that the fusion keeps between requests and hands out as deep copies. A caller that
// reuses its outputs from frame to frame mostly holds the map already, so an output of the map's
// size and type is compared with it and only what differs is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace hqc {

// A deep copy of a cached map into an output, as cv::Mat::copyTo makes it (an output of the map's
// size and type is written in place, an empty map empties the output), with rows that already
// hold the map's bytes left as they are, on as many threads as the arena allows.
void CopyCachedMap(const cv::Mat& from, cv::Mat& to);

// A map kept for later requests, with the stretches of each row where one block of bytes repeats
// (the engine's maps are mostly even away from the seams), so that an output that already holds
// the map is checked there against that one block rather than read beside the whole map.
// Not thread-safe: one caller at a time.
class CachedMap {
 public:
  // Keeps a deep copy of `map` and finds its repeats; an empty map empties the cache.
  void Store(const cv::Mat& map);
  void Release();
  const cv::Mat& map() const { return map_; }

  // What CopyCachedMap(map(), to) gives. A reused output is compared and, where it differs,
  // written in the same pass, so that each of its bytes is read once.
  void CopyTo(cv::Mat& to) const;

 private:
  // Blocks [first, end) of a row, all equal to block `first`.
  struct Repeat {
    int first, end;
  };

  cv::Mat map_;
  std::vector<Repeat> repeats_;
  // The repeats of row r are repeats_[row_repeats_[r]] up to repeats_[row_repeats_[r + 1]]. Empty
  // for a map with too few repeats to be worth them, which is copied as CopyCachedMap copies.
  std::vector<int> row_repeats_;
  // The bytes of the map outside its repeats but for their first blocks, row after row, so that a
  // check reads them in one stream; those of row r start at row_literals_[r].
  std::vector<uint8_t> literals_;
  std::vector<size_t> row_literals_;
};

}  // namespace hqc
