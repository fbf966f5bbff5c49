/*
 * Stores orientations and times in two parallel rings and answers queries by time. An offer passes
 * the decimation count, then the gate, and then takes the sign of its predecessor. Queries find
 * the last entry not after the time and interpolate towards the next one. They share cursor_ with
 * the backward pass, which walks from the end to the start; entries may have gone since it was
 * set, so it is checked before use.
 */
#include "stabilizer/track/orientation_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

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
  // Rounding can bring equal quaternions to a cosine of 1 or more, where acos gives NaN or the
  // sine a zero divisor. The linear mix has neither problem.
  if (!(std::abs(cosine) < 1))
    return Quaterniond((1 - weight) * from.coeffs() + weight * to.coeffs());
  const double angle = std::acos(cosine);
  return Quaterniond(
      (std::sin((1 - weight) * angle) * from.coeffs() + std::sin(weight * angle) * to.coeffs()) /
      std::sin(angle));
}

}  // namespace

bool OrientationTrack::AddOrientation(const Quaterniond& q, double time) {
  // The count comes first: with 2 skipped, offers 0, 3 and 6 reach the gate, and the others do not
  // change its state.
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
  out = AtInterval(i, time);
  // A cursor on the last entry would be no use to FindInterval, which needs two entries after it.
  cursor_ = i == size() - 1 ? 0 : i;
  return i == size() - 1 ? kTrackEnded : kTrackInterpolated;
}

void OrientationTrack::LookupEach(const std::vector<double>& times, std::vector<Quaterniond>& out) {
  out.clear();
  const int count = size();
  if (count < 2) {
    out.assign(times.size(), count == 1 ? orientations_.front() : Quaterniond::Identity());
    return;
  }
  out.reserve(times.size());
  int interval = -1;
  for (const double time : times) {
    interval = WalkTo(interval, time);
    out.push_back(AtInterval(interval, time));
  }
  if (!times.empty()) cursor_ = interval == count - 1 ? 0 : interval;
}

int OrientationTrack::WalkTo(int from, double time) const {
  // Steps taken one by one before the rest of the way is halved: a list of readout or frame times
  // moves an interval or two at a time.
  constexpr int kSteps = 8;
  const int count = size();
  if (from < 0 || !(times_[from] <= time)) return FindTimeIndex(time, 0, count);
  int interval = from;
  for (int step = 0; step < kSteps; ++step) {
    // Strictly before, so that equal times lead to the last of them, as in the search: time 1 in
    // 0, 1, 1, 2 gives index 2.
    if (interval + 1 >= count || time < times_[interval + 1]) return interval;
    ++interval;
  }
  // The entry at interval is not after the time here, so nothing before it needs searching.
  return FindTimeIndex(time, interval, count);
}

Quaterniond OrientationTrack::AtInterval(int interval, double time) const {
  return interval == size() - 1 ? orientations_.back() : Interpolate(interval, time);
}

Quaterniond OrientationTrack::Interpolate(int interval, double time) const {
  const int i = interval;
  // Equal times would otherwise divide by zero. A time before the start gives a negative weight,
  // which becomes 0.
  const double span = std::max(times_[i + 1] - times_[i], std::numeric_limits<double>::min());
  const double weight = std::min(std::max(0.0, (time - times_[i]) / span), 1.0);
  return orientations_[i].slerp(weight, orientations_[i + 1]).normalized();
}

int OrientationTrack::FindInterval(double time) const {
  // Covers the cursor's interval and the one after it. The range tests come first because the
  // cursor may be -1 or past the end.
  const bool near_cursor =
      cursor_ >= 0 && cursor_ + 2 < size() && times_[cursor_] <= time && time < times_[cursor_ + 2];
  return near_cursor ? FindTimeIndex(time, cursor_, cursor_ + 2) : FindTimeIndex(time, 0, size());
}

int OrientationTrack::FindTimeIndex(double time, int low, int high) const {
  return tvq::FindTimeIndex(times_, time, low, std::min(high, size()));
}

int OrientationTrack::FindTimeIndexLinear(double time, int start, int count) const {
  int index = std::max(start, 0);
  count = std::min(count, size());
  while (index < count && !(time < times_[index])) ++index;
  // With start 3 and a time before times_[3], index stays 3 and the result is 2.
  return index - 1;
}

void OrientationTrack::BlendBackward(const Quaterniond& estimate, double time, double pass_time) {
  constexpr double kSameTime = 1e-16;
  // Seeds the sign from the last entry; after that each estimate takes the sign of the one before
  // it, even when no entry is blended.
  if (time == times_.back()) {
    cursor_ = size() - 1;
    backward_reference_ = orientations_.back();
  }
  backward_reference_ = WithSignOf(backward_reference_, estimate);
  if (cursor_ < 0 || cursor_ >= size()) return;

  // For times 0 to 10, a pass_time of 10 gives 0 and 4 gives 0.6. One before 0 gives more than 1,
  // which leaves the entry alone.
  const double weight = (times_.back() - pass_time) / (times_.back() - times_.front());
  if (weight <= 1) {
    // Estimates may skip entries; the cursor is then found again by time.
    if (std::abs(times_[cursor_] - time) > kSameTime) cursor_ = FindTimeIndex(time, 0, size());
    orientations_[cursor_] = SignedSlerp(orientations_[cursor_], backward_reference_, weight);
  }
  --cursor_;
}

void OrientationTrack::SetLimit(int limit) {
  limit_ = static_cast<uint32_t>(limit);
  // One entry too many is pushed before the oldest goes, and a full ring would double. The room is
  // only made ahead of time, for an hour at 500 Hz at most: beyond that the rings grow as they
  // fill, rather than ask for more memory than there may be.
  constexpr size_t kMostSlotsAhead = size_t{1} << 21;
  const size_t slots = std::min(static_cast<size_t>(std::max(limit, 0)) + 2, kMostSlotsAhead);
  // A failed reservation only means that the rings grow later, and the limit is already set, so
  // the exception goes no further.
  try {
    orientations_.reserve(slots);
    times_.reserve(slots);
  } catch (const std::bad_alloc&) {
  }
}

void OrientationTrack::SetDecimation(int skipped) { skipped_ = std::max(skipped, 0); }

// The offer count and the gate go on as before; Restart resets them too.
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
  // Computed in 64 bits, as skipped_ + 1 would overflow at the largest int.
  return skipped_ == 0 || number % (int64_t{skipped_} + 1) == 0;
}

int OrientationTrack::size() const {
  // Callers can change either ring through the accessors, so the shorter one counts.
  return static_cast<int>(std::min(orientations_.size(), times_.size()));
}

}  // namespace tvq::Stabilizer
