// Small operations on the lists that the filters work with.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace tvq {

// The elements first, first - 1, ..., last, with first >= last.
template <typename T>
std::vector<T> ReversedRange(const std::vector<T>& x, size_t first, size_t last) {
  return {std::reverse_iterator(x.begin() + first + 1), std::reverse_iterator(x.begin() + last)};
}

// Appends start, start + step, ... up to and including `stop`. The step is positive.
inline void AppendIndexRange(std::vector<int>& indices, int start, int stop, int step) {
  for (int index = start; index <= stop; index += step) indices.push_back(index);
}

inline void AppendIndexRepeat(std::vector<int>& indices, int value, size_t count) {
  indices.insert(indices.end(), count, value);
}

template <typename T>
void AppendSequence(std::vector<T>& sequence, const std::vector<T>& tail) {
  sequence.insert(sequence.end(), tail.begin(), tail.end());
}

}  // namespace tvq
