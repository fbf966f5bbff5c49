// Index searches over ascending time series.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tvq {

// The last index in [low, high) whose time is not after `time`, or `low` if there is none; -1 for
// an empty or negative range. Of equal times the last is taken. `times` is ascending and indexable
// by random-access iterators.
template <typename Times>
int FindTimeIndex(const Times& times, double time, int low, int high) {
  if (low < 0 || low >= high) return -1;
  const auto first = std::begin(times);
  const auto later = std::partition_point(first + low + 1, first + high,
                                          [time](double stored) { return stored <= time; });
  return static_cast<int>(later - first) - 1;
}

// The same over the whole series: 0 for a time before the second element, -1 when it is empty.
template <typename Times>
int FindFloorIndex(const Times& times, double time) {
  return FindTimeIndex(times, time, 0, static_cast<int>(std::size(times)));
}

// The first index of the segment to interpolate `time` on: the floor index, but past the repeats of
// the first time, so that the segment has a length whenever the series holds two times that
// differ. -1 when the series is empty.
template <typename Times>
int FindSegmentIndex(const Times& times, double time) {
  const int floor = FindFloorIndex(times, time);
  if (floor != 0) return floor;
  const auto first = std::begin(times);
  return static_cast<int>(std::upper_bound(first, std::end(times), *first) - first) - 1;
}

}  // namespace tvq
