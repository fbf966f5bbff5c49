#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tvq {

// A bit set whose size is fixed at construction, all bits clear. An index outside the set throws
// std::out_of_range.
class DynamicBitset {
 public:
  explicit DynamicBitset(size_t bit_count = 0) : bits_(bit_count) {}

  void Set(size_t index, bool value) { bits_.at(index) = value; }
  void Reset(size_t index) { Set(index, false); }
  void ResetAll() { bits_.assign(bits_.size(), false); }
  void FlipAll() { bits_.flip(); }

  bool Test(size_t index) const { return bits_.at(index); }
  size_t size() const { return bits_.size(); }
  bool All() const { return !Contains(false); }
  bool Any() const { return Contains(true); }
  bool None() const { return !Any(); }

 private:
  bool Contains(bool value) const { return std::ranges::find(bits_, value) != bits_.end(); }

  std::vector<bool> bits_;
};

}  // namespace tvq
