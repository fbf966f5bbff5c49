/*
 * Admits times less than the tolerance away from a neighbouring target, where next_ is the first
 * target not yet passed; with no targets it admits every time.
 */
#include "stabilizer/track/target_gate.h"

#include <algorithm>

namespace tvq::Stabilizer {

void TargetGate::SetTimes(std::vector<double> times) {
  // NaN has no place in an order, so it must go before the sort.
  std::erase_if(times, [](double time) { return std::isnan(time); });
  std::ranges::sort(times);
  targets_ = std::move(times);
}

bool TargetGate::Admits(double time) {
  const size_t count = targets_.size();
  if (count == 0) return true;
  if (next_ > count) return false;
  if (next_ == 0) {
    // Only here may several targets be passed at once: the stream can start anywhere.
    while (next_ < count && targets_[next_] <= time) ++next_;
    if (next_ == count) return false;
  }

  const auto just_after_previous = [&] {
    return next_ > 0 && time - targets_[next_ - 1] < tolerance_;
  };
  if (next_ == count) {
    if (just_after_previous()) return true;
    // One past the count makes the test at the top refuse later times.
    ++next_;
    return false;
  }
  if (time < targets_[next_]) return targets_[next_] - time < tolerance_ || just_after_previous();
  ++next_;
  return just_after_previous();
}

}  // namespace tvq::Stabilizer
