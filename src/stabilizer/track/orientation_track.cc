#include "stabilizer/track/orientation_track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/rotation.h"
#include "geometry/time_index.h"

namespace tvq::Stabilizer {
namespace {

using Eigen::Quaterniond;

template <typename List>
void PushWithSignOfLast(List& orientations, const Quaterniond& q) {
  orientations.push_back(orientations.empty() ? q : WithSignOf(orientations.back(), q));
}

// Unlike Eigen's slerp, this takes the signs as they are.
Quaterniond SignedSlerp(const Quaterniond& from, const Quaterniond& to, double weight) {
  const double cosine = from.dot(to);
  if (!(std::abs(cosine) < 1))
    return Quaterniond((1 - weight) * from.coeffs() + weight * to.coeffs());
  const double angle = std::acos(cosine);
  return Quaterniond(
      (std::sin((1 - weight) * angle) * from.coeffs() + std::sin(weight * angle) * to.coeffs()) /
      std::sin(angle));
}

}  // namespace

bool OrientationTrack::AddOrientation(const Quaterniond& q, double time) {
  if (!CountOffer() || !gate_.Admits(time)) return false;
  PushWithSignOfLast(orientations_, q);
  times_.push_back(time);
  if (orientations_.size() > limit_) {
    orientations_.pop_front();
    times_.pop_front();
  }
  return true;
}

void OrientationTrack::AppendOrientationToLists(const Quaterniond& q, double time,
                                                std::vector<Quaterniond>& orientations,
                                                std::vector<double>& times) {
  if (!CountOffer()) return;
  PushWithSignOfLast(orientations, q);
  times.push_back(time);
}

TrackLookup OrientationTrack::Lookup(double time, Quaterniond& out) {
  if (size() < 2) {
    out = size() == 1 ? orientations_.front() : Quaterniond::Identity();
    return kTrackTooShort;
  }
  const int i = FindInterval(time);
  if (i == size() - 1) {
    out = orientations_.back();
    cursor_ = 0;
    return kTrackEnded;
  }
  out = Interpolate(i, time);
  cursor_ = i;
  return kTrackInterpolated;
}

void OrientationTrack::LookupAscending(const std::vector<double>& times,
                                       std::vector<Quaterniond>& out) {
  out.clear();
  out.reserve(times.size());
  const int count = size();
  if (!times.empty()) {
    // The interval the walk stands in, and while a time is looked for, the entry after it.
    int next = FindTimeIndex(times.front(), 0, count);
    for (size_t k = 0; k < times.size() && next < count - 2; ++k) {
      const double time = times[k];
      if (next > 0 && time < times_[next]) next = FindTimeIndex(time, 0, count);
      while (next < count && times_[next] <= time) ++next;
      int interval = next - 1;
      if (interval >= count - 1) {
        out.push_back(orientations_.back());
        next = interval;
        interval = 0;
      } else if (interval < 0) {
        out.push_back(orientations_.front().normalized());
        next = interval = 0;
      } else {
        out.push_back(Interpolate(interval, time));
        next = interval;
      }
      cursor_ = interval;
    }
  }
  out.resize(times.size(), orientations_.back());
}

Quaterniond OrientationTrack::Interpolate(int interval, double time) const {
  const int i = interval;
  const double span = std::max(times_[i + 1] - times_[i], std::numeric_limits<double>::min());
  const double weight = std::min(std::max(0.0, (time - times_[i]) / span), 1.0);
  return orientations_[i].slerp(weight, orientations_[i + 1]).normalized();
}

int OrientationTrack::FindInterval(double time) const {
  const bool near_cursor =
      cursor_ >= 0 && cursor_ + 2 < size() && times_[cursor_] <= time && time < times_[cursor_ + 2];
  return near_cursor ? FindTimeIndex(time, cursor_, cursor_ + 2) : FindTimeIndex(time, 0, size());
}

int OrientationTrack::FindTimeIndex(double time, int low, int high) const {
  return tvq::FindTimeIndex(times_, time, low, high);
}

int OrientationTrack::FindTimeIndexLinear(double time, int start, int count) const {
  int index = std::max(start, 0);
  while (index < count && !(time < times_[index])) ++index;
  return index - 1;
}

void OrientationTrack::BlendBackward(const Quaterniond& estimate, double time, double pass_time) {
  constexpr double kSameTime = 1e-16;
  if (time == times_.back()) {
    cursor_ = size() - 1;
    backward_reference_ = orientations_.back();
  }
  backward_reference_ = WithSignOf(backward_reference_, estimate);
  if (cursor_ < 0 || cursor_ >= size()) return;

  const double weight = (times_.back() - pass_time) / (times_.back() - times_.front());
  if (weight <= 1) {
    if (std::abs(times_[cursor_] - time) > kSameTime) cursor_ = FindTimeIndex(time, 0, size());
    orientations_[cursor_] = SignedSlerp(orientations_[cursor_], backward_reference_, weight);
  }
  --cursor_;
}

void OrientationTrack::SetLimit(int limit) {
  limit_ = static_cast<uint32_t>(limit);
  // One entry too many is pushed before the oldest goes, and a full ring would double.
  const size_t slots = static_cast<size_t>(std::max(limit, 0)) + 2;
  orientations_.reserve(slots);
  times_.reserve(slots);
}

void OrientationTrack::SetDecimation(int skipped) { skipped_ = std::max(skipped, 0); }

void OrientationTrack::Clear() {
  orientations_.clear();
  times_.clear();
  cursor_ = 0;
}

void OrientationTrack::Restart() {
  Clear();
  offers_ = 0;
  gate_.Rewind();
}

bool OrientationTrack::CountOffer() {
  const int64_t number = offers_++;
  return skipped_ == 0 || number % (int64_t{skipped_} + 1) == 0;
}

int OrientationTrack::size() const {
  return static_cast<int>(std::min(orientations_.size(), times_.size()));
}

}  // namespace tvq::Stabilizer
