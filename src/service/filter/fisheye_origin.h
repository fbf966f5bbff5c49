#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace service {

// What the lenses saw at one moment: one slot for each source file. Thread-safe.
template <typename T>
class FisheyeOrigin {
 public:
  explicit FisheyeOrigin(int slot_count) : frames_(slot_count) {}

  int size() const { return static_cast<int>(frames_.size()); }

  void Set(int slot, T value) {
    const std::lock_guard lock(mutex_);
    frames_.at(slot) = std::move(value);
  }

  // An empty value for a slot that is not filled or does not exist.
  T Get(int slot) const {
    const std::lock_guard lock(mutex_);
    return slot >= 0 && slot < size() ? frames_[slot].value_or(T()) : T();
  }

  void TakeOut(int slot) {
    const std::lock_guard lock(mutex_);
    frames_.at(slot).reset();
  }

  bool IsComplete() const {
    const std::lock_guard lock(mutex_);
    return std::ranges::all_of(frames_, &std::optional<T>::has_value);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<T>> frames_;
};

using FrameGroup = FisheyeOrigin<tvq::FramePtr>;
using FrameGroupPtr = std::shared_ptr<FrameGroup>;

}  // namespace service
