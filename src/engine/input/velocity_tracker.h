// Pointer velocities from recent positions, by an exchangeable strategy: weighted polynomial least
// squares over a short history ("lsq1" to "lsq3", "wlsq2-delta", "wlsq2-central",
// "wlsq2-recent"), an integrating filter without history ("int1", "int2") or a legacy averaging
// estimator ("legacy"). Times are microseconds; velocities are units per second. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <glm/vec2.hpp>

namespace qelengine {

struct InputEvent;

namespace _priv {

// At most 32 pointer ids, remembering the order in which they were added. Adding a 33rd id, and
// asking for the slot of an id not held or of an empty set, are fatal.
class IdSet {
 public:
  static constexpr int32_t kMaxIds = 32;

  void add(int64_t id);
  void remove(int64_t id);
  bool contains(int64_t id) const;
  int32_t count() const;
  // The slot holding `id`, which must be present.
  int32_t indexOf(int64_t id) const;
  // The slot of the id added earliest, or latest; the set must not be empty.
  int32_t firstSlot() const;
  int32_t lastSlot() const;
  int64_t idAt(int32_t slot) const { return entries[slot].id; }
  void clear();

 private:
  struct Slot {
    int64_t id = -1;
    bool used = false;
    int64_t order = 0;
  };
  Slot entries[kMaxIds];
  int64_t counter = 0;
};

class VelocityTrackerStrategy {
 public:
  struct Estimate {
    int64_t time;  // of the newest sample used
    // Polynomial in seconds relative to `time`: [0] position, [1] velocity.
    float xCoefficients[5];
    float yCoefficients[5];
    uint32_t degree;
    float confidence;
  };

  virtual ~VelocityTrackerStrategy() = default;
  virtual void clear() = 0;
  virtual void removeIds(const std::set<int64_t>& ids) = 0;
  // positions[k] belongs to slot k of `ids`.
  virtual void addSample(int64_t time, const IdSet& ids, const glm::vec2* positions) = 0;
  virtual bool estimate(int64_t id, Estimate& out) const = 0;
};

// The strategy of that name, or null (also for a null name).
std::unique_ptr<VelocityTrackerStrategy> makeStrategy(const char* name);

class VelocityTracker {
 public:
  using Estimate = VelocityTrackerStrategy::Estimate;

  static constexpr const char* kDefaultStrategy = "int2";
  static constexpr int64_t kStopTime = 40000;  // a pause this long restarts the estimate

  // An unknown strategy name is fatal.
  explicit VelocityTracker(const char* strategyName = kDefaultStrategy);

  void clear();
  void removeIds(const std::set<int64_t>& ids);
  void addSample(int64_t time, const IdSet& ids, const glm::vec2* positions);
  // Takes the pan events (started, moving, ended) as pointer 0 and ignores the rest.
  void addSample(const InputEvent& event);
  bool estimate(int64_t id, Estimate& out) const;
  // False, with zeros, when there is no velocity, also when the estimate is not finite (a position
  // that is no number among the samples).
  bool velocity(int64_t id, float& vx, float& vy) const;
  // False, keeping the strategy, for a name that makeStrategy does not know.
  bool setStrategy(const char* name);
  int64_t activeId() const { return activeId_; }

 private:
  int64_t lastTime = 0;
  IdSet currentIds;
  int64_t activeId_ = -1;
  std::unique_ptr<VelocityTrackerStrategy> strategy;
};

}  // namespace _priv
}  // namespace qelengine
