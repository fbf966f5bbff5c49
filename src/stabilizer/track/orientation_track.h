#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <vector>

#include "geometry/deque.h"
#include "stabilizer/track/target_gate.h"

namespace tvq::Stabilizer {

// What a query by time found.
enum TrackLookup : int {
  kTrackInterpolated = 0,  // Also before the start, with the first orientation.
  kTrackTooShort = 2,      // Fewer than two entries: the only one, or the identity.
  kTrackEnded = 3,         // At or after the last entry, with that one.
};

// Orientations with their times, which do not decrease. Not thread-safe; queries move the cursor.
class OrientationTrack {
 public:
  // Offers an orientation, and returns whether the decimation and the gate let it in. It is stored
  // with the sign of its predecessor, and pushes the oldest entry out of a track at its limit.
  bool AddOrientation(const Eigen::Quaterniond& q, double time);

  // The same into the caller's lists, with the decimation alone.
  void AppendOrientationToLists(const Eigen::Quaterniond& q, double time,
                                std::vector<Eigen::Quaterniond>& orientations,
                                std::vector<double>& times);

  // Interpolates spherically. A time in or just after the interval of the previous query is found
  // without a search.
  TrackLookup Lookup(double time, Eigen::Quaterniond& out);

  // One orientation per time, each what Lookup gives it alone, in any order of the times: no answer
  // depends on the times before it, also in the last interval, where a walk that stopped would give
  // every later time the last orientation. The walk goes on from the interval of the time before,
  // so that an ascending list is one walk along the track; a time before that interval is searched
  // for afresh.
  void LookupEach(const std::vector<double>& times, std::vector<Eigen::Quaterniond>& out);

  // The last index in [low, high) whose time is not after `time`, or `low` if there is none; -1 for
  // an empty or negative range. The linear form gives start - 1 if there is none. Both ranges end
  // at the end of the track at the latest.
  int FindTimeIndex(double time, int low, int high) const;
  int FindTimeIndexLinear(double time, int start, int count) const;

  // One step of a backward pass over a track that is not empty: mixes `estimate`, made for `time`,
  // into its entry, the more the nearer `pass_time` is to the start of the track. The pass begins
  // with the estimate for exactly the last time.
  void BlendBackward(const Eigen::Quaterniond& estimate, double time, double pass_time);

  // Also reserves room for that many entries, up to about two million.
  void SetLimit(int limit);
  int limit() const { return static_cast<int>(limit_); }
  // How many offers are skipped after each one that is considered.
  void SetDecimation(int skipped);
  int decimation() const { return skipped_; }
  int offers() const { return static_cast<int>(offers_); }
  TargetGate& gate() { return gate_; }

  void ResetCursor() { cursor_ = 0; }
  void Clear();
  // Clears, and starts the decimation and the gate again. The settings stay.
  void Restart();

  // Whoever changes these keeps them equally long.
  Deque<Eigen::Quaterniond>& orientations() { return orientations_; }
  const Deque<Eigen::Quaterniond>& orientations() const { return orientations_; }
  Deque<double>& times() { return times_; }
  const Deque<double>& times() const { return times_; }

 private:
  bool CountOffer();
  int size() const;
  int FindInterval(double time) const;
  // The interval of `time` that a search of the whole track finds, reached from `from`, the
  // interval of an earlier query, or -1.
  int WalkTo(int from, double time) const;
  // The orientation at `time` in `interval`: the last entry as stored from the last one on.
  Eigen::Quaterniond AtInterval(int interval, double time) const;
  Eigen::Quaterniond Interpolate(int interval, double time) const;

  Deque<Eigen::Quaterniond> orientations_;
  Deque<double> times_;
  uint32_t limit_ = 50;
  int skipped_ = 0;
  int64_t offers_ = 0;
  TargetGate gate_;
  int cursor_ = 0;  // Where the last query or backward step left off.
  Eigen::Quaterniond backward_reference_ = Eigen::Quaterniond::Identity();
};

}  // namespace tvq::Stabilizer
