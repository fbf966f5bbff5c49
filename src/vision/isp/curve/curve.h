// A one-dimensional table with clamped indexing: a histogram or a lookup table.
//
// Every read and every count goes through the clamp: a negative index reaches entry 0, one above
// max_index() the last entry. Move-only, so that each array has one owner.
//
// A non-empty curve's array holds kSpareEntries zeros after the last entry, outside size() and
// max_index(), so that a vector form may read four bytes at any entry of a byte table and keep the
// first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace hqc::isp {

template <typename T>
class Curve {
 public:
  static constexpr int kSpareEntries = 3;

  Curve() = default;
  // A curve moved from is empty, as a default one is.
  Curve(Curve&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        max_index_(std::exchange(other.max_index_, 0)) {}
  Curve& operator=(Curve&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    max_index_ = std::exchange(other.max_index_, 0);
    return *this;
  }
  Curve(const Curve&) = delete;
  Curve& operator=(const Curve&) = delete;

  // Replaces the entries by `count` zeros; max_index() becomes count − 1.
  void Reset(int count) {
    count = std::max(count, 0);
    data_ = count > 0 ? std::make_unique<T[]>(static_cast<size_t>(count) + kSpareEntries) : nullptr;
    size_ = count;
    max_index_ = count > 0 ? count - 1 : 0;
  }

  int size() const { return size_; }
  int max_index() const { return max_index_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  int Clamp(int index) const { return index < 0 ? 0 : index > max_index_ ? max_index_ : index; }
  T& operator[](int index) { return data_[Clamp(index)]; }
  const T& operator[](int index) const { return data_[Clamp(index)]; }

  // The bin at which the entries summed from the top first reach fraction × total + 1 (truncated),
  // or max_index() + 1 for a target of 0 or less. Stops at bin 0 when the target is never reached.
  // `covered` receives the share of the total counted, 0 when the table holds no samples. An empty
  // table has no entry to read and answers as a single bin holding nothing: bin 0 from either end.
  int UpperPercentile(float fraction, float* covered = nullptr) const {
    if (empty()) return NothingToCount(covered);
    const float total = Total();
    const int target = Target(total, fraction);
    int bin = max_index_ + 1;
    int32_t count = 0;
    if (target > 0) {
      while (count < target && bin > 0) count += static_cast<int32_t>(data_[--bin]);
    }
    if (covered) *covered = total > 0 ? static_cast<float>(count) / total : 0;
    return bin;
  }

  // The same from the bottom; −1 for a target of 0 or less. Stops at the last bin.
  int LowerPercentile(float fraction, float* covered = nullptr) const {
    if (empty()) return NothingToCount(covered);
    const float total = Total();
    const int target = Target(total, fraction);
    int bin = -1;
    int32_t count = 0;
    if (target > 0) {
      while (count < target && bin < max_index_) count += static_cast<int32_t>(data_[++bin]);
    }
    if (covered) *covered = total > 0 ? static_cast<float>(count) / total : 0;
    return bin;
  }

  // Adds `other` entry by entry when both have the same, non-zero size; otherwise does nothing.
  Curve& operator+=(const Curve& other) {
    if (size_ == other.size_ && size_ != 0) {
      for (int i = 0; i < size_; ++i) data_[i] += other.data_[i];
    }
    return *this;
  }

 private:
  // total × fraction + 1, truncated: a NaN counts as a target of 0, and one past the int range,
  // which no table reaches, as the largest int.
  static int Target(float total, float fraction) {
    const float wanted = total * fraction + 1;
    if (!(wanted > 0)) return 0;
    return wanted < 2147483648.0F ? static_cast<int>(wanted) : std::numeric_limits<int>::max();
  }

  static int NothingToCount(float* covered) {
    if (covered) *covered = 0;
    return 0;
  }

  // In single precision, as the percentile targets are defined.
  float Total() const {
    float total = 0;
    for (int i = 0; i < size_; ++i) total += static_cast<float>(data_[i]);
    return total;
  }

  std::unique_ptr<T[]> data_;
  int size_ = 0;
  int max_index_ = 0;
};

}  // namespace hqc::isp
