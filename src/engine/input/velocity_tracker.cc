/*
 * Keeps timed pointer positions and turns them into a polynomial per pointer, whose first-order
 * coefficient is the velocity. VelocityTracker decides which pointers carry on, when a pause makes
 * earlier motion irrelevant and which pointer is active, then hands the samples to its one
 * strategy. The ring-based strategies store samples on arrival and do the arithmetic when an
 * estimate is asked for; the integrating one updates its filter on arrival and copies the result
 * out. Positions are matched to pointers by slot in the IdSet, so a set and its position array
 * must be built together.
 */
#include "engine/input/velocity_tracker.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/log.h"
#include "engine/input/input_event.h"

namespace qelengine::_priv {
namespace {

// Also sizes the solver's arrays, so its m must not exceed 20.
constexpr int kHistorySize = 20;
constexpr int64_t kHorizonNs = 300000000;           // least squares: 300 ms
constexpr int64_t kLegacyHorizonUs = 200000;        // legacy: 200 ms
constexpr int64_t kLegacyMinDurationNs = 10000000;  // legacy: 10 ms
constexpr int64_t kMinIntegrationUs = 2000;         // integrating: 2 ms
constexpr float kIntegrationFilterSeconds = 0.010f;
// Bounds the number of coefficients, not the exponent: a cubic has 4 and is the highest the
// solver's arrays hold.
constexpr int kMaxDegree = 4;

// Microseconds to milliseconds, with the float constant the estimates were tuned with.
float ToMillis(int64_t micros) {
  return static_cast<float>(static_cast<double>(micros) * 1000.0 * double{1e-6f});
}

// Microseconds to nanoseconds, truncated.
int64_t ToNanos(int64_t micros) {
  return static_cast<int64_t>(static_cast<double>(micros) * 1000.0);
}

struct Sample {
  int64_t time = 0;
  IdSet ids;
  glm::vec2 positions[IdSet::kMaxIds] = {};

  const glm::vec2& position(int64_t id) const { return positions[ids.indexOf(id)]; }
};

// The ring of samples that the least-squares and legacy strategies share.
class HistoryStrategy : public VelocityTrackerStrategy {
 public:
  // Emptying one sample is enough: the backward walks in estimate() stop at the first sample that
  // lacks the id. The next sample goes to index 1, so older entries stay unreachable behind index
  // 0 until they are overwritten.
  void clear() override {
    newest = 0;
    samples[0].ids.clear();
  }
  // Taking the id out of the newest sample alone ends its history, since each walk starts there.
  // If the id returns later, the walk stops at this sample and does not join the two touches.
  void removeIds(const std::set<int64_t>& ids) override {
    for (const int64_t id : ids) samples[newest].ids.remove(id);
  }
  void addSample(int64_t time, const IdSet& ids, const glm::vec2* positions) override {
    newest = (newest + 1) % kHistorySize;
    Sample& sample = samples[newest];
    sample.time = time;
    sample.ids = ids;
    // Copies the first count() positions, while position() looks them up by slot, so the ids must
    // fill the slots from 0 without gaps.
    const int32_t n = ids.count();
    for (int32_t i = 0; i < n; ++i) sample.positions[i] = positions[i];
  }

 protected:
  uint32_t newest = 0;
  Sample samples[kHistorySize];
};

// Solves the weighted least-squares polynomial of n coefficients through m samples, by
// Gram-Schmidt orthonormalisation of the weighted design matrix and back substitution. Works in
// float throughout.
bool SolveLeastSquares(const float* t, const float* v, const float* w, uint32_t m, uint32_t n,
                       float* outB, float* outDet) {
  // Indexed by coefficient, then sample: a[i][h] is w[h] * t[h]^i.
  float a[kMaxDegree][kHistorySize];
  for (uint32_t h = 0; h < m; ++h) {
    a[0][h] = w[h];
    for (uint32_t i = 1; i < n; ++i) a[i][h] = a[i - 1][h] * t[h];
  }
  float q[kMaxDegree][kHistorySize];
  float r[kMaxDegree][kMaxDegree];
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t h = 0; h < m; ++h) q[j][h] = a[j][h];
    // Takes away the share of each earlier basis vector. The dot product uses the already reduced
    // q[j], which loses less precision in float than projecting the original column.
    for (uint32_t i = 0; i < j; ++i) {
      float dot = 0;
      for (uint32_t h = 0; h < m; ++h) dot += q[j][h] * q[i][h];
      for (uint32_t h = 0; h < m; ++h) q[j][h] -= dot * q[i][h];
    }
    float norm = 0;
    for (uint32_t h = 0; h < m; ++h) norm += q[j][h] * q[j][h];
    norm = std::sqrt(norm);
    // The column depends on the earlier ones, so there is no unique solution. With equal times in
    // all samples, for example, t is 0 throughout and the second column vanishes. Nothing has been
    // written to outB at this point.
    if (norm < 0.000001f) return false;
    const float inverse = 1.0f / norm;
    for (uint32_t h = 0; h < m; ++h) q[j][h] *= inverse;
    for (uint32_t i = 0; i < n; ++i) {
      float dot = 0;
      if (i >= j)
        for (uint32_t h = 0; h < m; ++h) dot += q[j][h] * a[i][h];
      r[j][i] = dot;
    }
  }
  // The values get the same weights as the design matrix, so a squared residual counts with w
  // squared.
  float wv[kHistorySize];
  for (uint32_t h = 0; h < m; ++h) wv[h] = v[h] * w[h];
  // Runs from the highest coefficient down, because each one needs those above it. The test
  // precedes the decrement, so the unsigned index ends cleanly after 0.
  for (uint32_t i = n; i-- != 0;) {
    float b = 0;
    for (uint32_t h = 0; h < m; ++h) b += q[i][h] * wv[h];
    for (uint32_t j = n - 1; j > i; --j) b -= r[i][j] * outB[j];
    outB[i] = b / r[i][i];
  }

  float mean = 0;
  for (uint32_t h = 0; h < m; ++h) mean += v[h];
  mean /= static_cast<float>(m);
  // The result is 1 - sserr / sstot: 1 for a perfect fit, less the more the curve misses the
  // samples. Values that hardly vary, as with a resting pointer, give 1 instead of a division by
  // almost zero.
  float sserr = 0, sstot = 0;
  for (uint32_t h = 0; h < m; ++h) {
    float err = v[h] - outB[0];
    float power = 1;
    for (uint32_t i = 1; i < n; ++i) {
      power *= t[h];
      err -= power * outB[i];
    }
    sserr += w[h] * w[h] * err * err;
    const float deviation = v[h] - mean;
    sstot += w[h] * w[h] * deviation * deviation;
  }
  *outDet = sstot > 0.000001f ? 1.0f - sserr / sstot : 1.0f;
  return true;
}

class LeastSquaresVelocityTrackerStrategy : public HistoryStrategy {
 public:
  enum Weighting { kNone = 0, kDelta = 1, kCentral = 2, kRecent = 3 };

  LeastSquaresVelocityTrackerStrategy(int32_t degree, Weighting weighting)
      : degree(degree), weighting(weighting) {}

  bool estimate(int64_t id, Estimate& out) const override {
    // Clears the coefficients above the fitted degree, and leaves all zeros when the result is
    // false.
    std::memset(&out, 0, sizeof out);
    float x[kHistorySize], y[kHistorySize], w[kHistorySize], t[kHistorySize];
    uint32_t m = 0;
    uint32_t index = newest;
    const Sample& newestSample = samples[newest];
    // Walks from the newest sample back, at most once round the ring. It ends at the first sample
    // without the id or more than 300 ms old; one exactly 300 ms old still counts.
    while (m < kHistorySize) {
      const Sample& sample = samples[index];
      if (!sample.ids.contains(id)) break;
      const int64_t age = ToNanos(newestSample.time - sample.time);
      if (age > kHorizonNs) break;
      const glm::vec2& position = sample.position(id);
      x[m] = position.x;
      y[m] = position.y;
      w[m] = chooseWeight(index);
      // Times are seconds relative to the newest sample, so coefficient 0 is the position and
      // coefficient 1 the velocity at that moment. A sample 16 ms older gets t = -0.016.
      t[m] = static_cast<float>(-age) * 1e-9f;
      index = index == 0 ? kHistorySize - 1 : index - 1;
      ++m;
    }
    if (m == 0) return false;

    uint32_t n = static_cast<uint32_t>(degree);
    // A polynomial of degree n needs n + 1 samples: with two, a quadratic strategy fits a line,
    // and with one, only the position remains. The check for m == 0 above keeps m - 1 from
    // wrapping.
    if (n > m - 1) n = m - 1;
    if (n >= 1) {
      float xdet = 0, ydet = 0;
      if (SolveLeastSquares(t, x, w, m, n + 1, out.xCoefficients, &xdet) &&
          SolveLeastSquares(t, y, w, m, n + 1, out.yCoefficients, &ydet)) {
        out.time = newestSample.time;
        out.degree = n;
        out.confidence = xdet * ydet;
        return true;
      }
    }
    // Reached with a single sample or unsolvable times. Both axes share t and w, so they fail
    // together and no half-fitted result is left behind.
    out.xCoefficients[0] = x[0];
    out.yCoefficients[0] = y[0];
    out.time = newestSample.time;
    out.degree = 0;
    out.confidence = 1.0f;
    return true;
  }

 private:
  float chooseWeight(uint32_t index) const {
    switch (weighting) {
      case kDelta: {
        // The newest sample has no successor; the next ring slot would be an older or unused one.
        if (index == newest) return 1.0f;
        const uint32_t next = (index + 1) % kHistorySize;
        const float d = ToMillis(samples[next].time - samples[index].time);
        if (d < 0) return 0.5f;
        // Samples in quick succession count less: a gap of 4 ms to the following sample gives 0.5
        // + 4 * 0.05 = 0.7.
        if (d < 10) return static_cast<float>(0.5 + d * 0.05);
        return 1.0f;
      }
      case kCentral: {
        // Weight rises from 0.5 to 1 over the first 10 ms of age, stays there up to 50 ms and is
        // back at 0.5 by 60 ms. An age of 54 ms gives 0.5 + 6 * 0.05 = 0.8.
        const float a = ToMillis(samples[newest].time - samples[index].time);
        if (a < 0) return 0.5f;
        if (a < 10) return static_cast<float>(0.5 + a * 0.05);
        if (a < 50) return 1.0f;
        if (a < 60) return static_cast<float>(0.5 + (60 - a) * 0.05);
        return 0.5f;
      }
      case kRecent: {
        // Full weight below 50 ms, then a fall to 0.5 at 100 ms; an age of 75 ms gives 0.75.
        const float a = ToMillis(samples[newest].time - samples[index].time);
        if (a < 50) return 1.0f;
        if (a < 100) return 0.5f + (100 - a) * 0.01f;
        return 0.5f;
      }
      case kNone:
        break;
    }
    return 1.0f;
  }

  int32_t degree;
  Weighting weighting;
};

// Averages the velocities measured from the oldest usable sample to each later one, favouring the
// longer spans.
class LegacyVelocityTrackerStrategy : public HistoryStrategy {
 public:
  bool estimate(int64_t id, Estimate& out) const override {
    std::memset(&out, 0, sizeof out);
    const Sample& newestSample = samples[newest];
    if (!newestSample.ids.contains(id)) return false;

    const int64_t minTime = newestSample.time - kLegacyHorizonUs;
    uint32_t oldest = newest;
    uint32_t count = 1;
    for (;;) {
      const uint32_t previous = (oldest == 0 ? kHistorySize : oldest) - 1;
      const Sample& sample = samples[previous];
      if (!sample.ids.contains(id) || sample.time < minTime) break;
      oldest = previous;
      // Stops after a full ring, before the walk would come round to the newest sample again.
      if (++count == kHistorySize) break;
    }

    const Sample& oldestSample = samples[oldest];
    const glm::vec2& origin = oldestSample.position(id);
    float vx = 0, vy = 0;
    int64_t last = 0;
    uint32_t used = 0;
    uint32_t index = oldest;
    for (uint32_t k = 1; k < count; ++k) {
      index = (index + 1) % kHistorySize;
      const Sample& sample = samples[index];
      const int64_t duration = ToNanos(sample.time - oldestSample.time);
      // Over a very short span, small position errors would turn into large velocities.
      if (duration < kLegacyMinDurationNs) continue;
      const glm::vec2& position = sample.position(id);
      const float scale = 1000000000.0f / static_cast<float>(duration);
      // Weights the new velocity by its own span and the running one by the span used before. With
      // 5 units after 10 ms and 21 after 30 ms, the velocities are 500 and 700, and the result is
      // (700 * 30 + 500 * 10) / 40 = 650.
      const float total = static_cast<float>(duration + last);
      vx = ((position.x - origin.x) * scale * static_cast<float>(duration) +
            vx * static_cast<float>(last)) /
           total;
      vy = ((position.y - origin.y) * scale * static_cast<float>(duration) +
            vy * static_cast<float>(last)) /
           total;
      last = duration;
      ++used;
    }

    const glm::vec2& current = newestSample.position(id);
    out.time = newestSample.time;
    out.confidence = 1.0f;
    out.xCoefficients[0] = current.x;
    out.yCoefficients[0] = current.y;
    if (used > 0) {
      out.xCoefficients[1] = vx;
      out.yCoefficients[1] = vy;
      out.degree = 1;
    }
    return true;
  }
};

// Holds one filtered state per pointer, so the cost of a sample does not depend on how many came
// before.
class IntegratingVelocityTrackerStrategy : public VelocityTrackerStrategy {
 public:
  explicit IntegratingVelocityTrackerStrategy(int32_t degree) : degree(degree) {}

  // The per-pointer states outlive a clear.
  void clear() override { currentIds.clear(); }
  void removeIds(const std::set<int64_t>& ids) override {
    for (const int64_t id : ids) currentIds.remove(id);
  }
  void addSample(int64_t time, const IdSet& ids, const glm::vec2* positions) override {
    IdSet remaining = ids;
    // k counts the ids in the order they were added, which matches the slots when the set was
    // filled from empty without removals.
    for (int32_t k = 0; remaining.count() > 0; ++k) {
      const int64_t id = remaining.idAt(remaining.firstSlot());
      remaining.remove(id);
      State& state = states[id];
      // An id not in the previous set starts afresh, so a state left from before a clear or
      // removal has no influence.
      if (currentIds.contains(id)) {
        update(state, time, positions[k]);
      } else {
        initialise(state, time, positions[k]);
      }
    }
    currentIds = ids;
  }
  bool estimate(int64_t id, Estimate& out) const override {
    std::memset(&out, 0, sizeof out);
    if (!currentIds.contains(id)) return false;
    // Cannot miss: addSample makes a state for each id before it becomes current.
    const State& state = states.at(id);
    out.time = state.updateTime;
    out.confidence = 1.0f;
    out.degree = state.stateDegree;
    out.xCoefficients[0] = state.xpos;
    out.xCoefficients[1] = state.xvel;
    // Half the acceleration is the quadratic coefficient in p + v * t + a / 2 * t^2.
    out.xCoefficients[2] = state.xaccel * 0.5f;
    out.yCoefficients[0] = state.ypos;
    out.yCoefficients[1] = state.yvel;
    out.yCoefficients[2] = state.yaccel * 0.5f;
    return true;
  }

 private:
  struct State {
    int64_t updateTime = 0;
    // 0 with a position only, 1 once there is a velocity, 2 once there is an acceleration.
    uint32_t stateDegree = 0;
    float xpos = 0, xvel = 0, xaccel = 0;
    float ypos = 0, yvel = 0, yaccel = 0;
  };

  static void initialise(State& state, int64_t time, const glm::vec2& position) {
    state = State{};
    state.updateTime = time;
    state.xpos = position.x;
    state.ypos = position.y;
  }

  void update(State& state, int64_t time, const glm::vec2& position) const {
    // Apart as unsigned: a later time's step counts without passing the clock's largest value,
    // wherever the two times lie.
    if (time <= state.updateTime) return;
    const uint64_t elapsed = static_cast<uint64_t>(time) - static_cast<uint64_t>(state.updateTime);
    // Drops the sample but keeps the old time and position, so the next step spans the gap. With
    // samples at 0, 1.5 and 3 ms, the third is measured over 3 ms.
    if (elapsed <= static_cast<uint64_t>(kMinIntegrationUs)) return;
    const float dt = static_cast<float>(static_cast<double>(elapsed) * 1000.0 * double{1e-9f});
    state.updateTime = time;
    const float xvel = (position.x - state.xpos) / dt;
    const float yvel = (position.y - state.ypos) / dt;
    if (state.stateDegree == 0) {
      state.xvel = xvel;
      state.yvel = yvel;
      state.stateDegree = 1;
    } else {
      // The longer the step, the more the new measurement counts: 10 ms gives 0.5, 30 ms gives
      // 0.75.
      const float alpha = dt / (kIntegrationFilterSeconds + dt);
      if (degree == 1) {
        state.xvel += (xvel - state.xvel) * alpha;
        state.yvel += (yvel - state.yvel) * alpha;
      } else {
        const float xaccel = (xvel - state.xvel) / dt;
        const float yaccel = (yvel - state.yvel) / dt;
        if (state.stateDegree == 1) {
          state.xaccel = xaccel;
          state.yaccel = yaccel;
          state.stateDegree = 2;
        } else {
          state.xaccel += (xaccel - state.xaccel) * alpha;
          state.yaccel += (yaccel - state.yaccel) * alpha;
        }
        // On the first acceleration this equals the degree 1 correction, (xvel - state.xvel) *
        // alpha; later ones use the smoothed acceleration.
        state.xvel += state.xaccel * dt * alpha;
        state.yvel += state.yaccel * dt * alpha;
      }
    }
    state.xpos = position.x;
    state.ypos = position.y;
  }

  int32_t degree;
  IdSet currentIds;
  std::map<int64_t, State> states;
};

}  // namespace

void IdSet::add(int64_t id) {
  // A duplicate keeps its slot and its place in the order.
  if (contains(id)) return;
  for (Slot& slot : entries) {
    if (!slot.used) {
      slot.used = true;
      slot.id = id;
      // Freed slots are reused, so age cannot be read from the slot. After adding 5 and 6,
      // removing 5 and adding 7, id 7 sits in slot 0 but 6 is the earliest.
      slot.order = counter++;
      return;
    }
  }
  QEL_ERROR("failed add id: %lld, id set full\n", static_cast<long long>(id));
}

void IdSet::remove(int64_t id) {
  for (Slot& slot : entries) {
    if (slot.used && slot.id == id) {
      slot.used = false;
      // VelocityTracker::addSample relies on free slots reading as -1.
      slot.id = -1;
    }
  }
}

bool IdSet::contains(int64_t id) const {
  for (const Slot& slot : entries)
    if (slot.used && slot.id == id) return true;
  return false;
}

int32_t IdSet::count() const {
  int32_t n = 0;
  for (const Slot& slot : entries) n += slot.used ? 1 : 0;
  return n;
}

int32_t IdSet::indexOf(int64_t id) const {
  for (int32_t i = 0; i < kMaxIds; ++i)
    if (entries[i].used && entries[i].id == id) return i;
  QEL_ERROR("id: %lld not found in set\n", static_cast<long long>(id));
}

int32_t IdSet::firstSlot() const {
  int32_t best = -1;
  for (int32_t i = 0; i < kMaxIds; ++i)
    if (entries[i].used && (best < 0 || entries[i].order < entries[best].order)) best = i;
  if (best < 0) QEL_ERROR("no id in set\n");
  return best;
}

int32_t IdSet::lastSlot() const {
  int32_t best = -1;
  for (int32_t i = 0; i < kMaxIds; ++i)
    if (entries[i].used && (best < 0 || entries[i].order > entries[best].order)) best = i;
  if (best < 0) QEL_ERROR("no id in set\n");
  return best;
}

void IdSet::clear() { *this = IdSet(); }

std::unique_ptr<VelocityTrackerStrategy> makeStrategy(const char* name) {
  if (name == nullptr) return nullptr;
  using LeastSquares = LeastSquaresVelocityTrackerStrategy;
  // Degrees must stay below kMaxDegree, as the solver is asked for degree + 1 coefficients.
  const struct {
    const char* name;
    int32_t degree;
    LeastSquares::Weighting weighting;
  } leastSquares[] = {
      {"lsq1", 1, LeastSquares::kNone},
      {"lsq2", 2, LeastSquares::kNone},
      {"lsq3", 3, LeastSquares::kNone},
      {"wlsq2-delta", 2, LeastSquares::kDelta},
      {"wlsq2-central", 2, LeastSquares::kCentral},
      {"wlsq2-recent", 2, LeastSquares::kRecent},
  };
  for (const auto& entry : leastSquares)
    if (std::strcmp(name, entry.name) == 0)
      return std::make_unique<LeastSquares>(entry.degree, entry.weighting);
  if (std::strcmp(name, "int1") == 0)
    return std::make_unique<IntegratingVelocityTrackerStrategy>(1);
  if (std::strcmp(name, "int2") == 0)
    return std::make_unique<IntegratingVelocityTrackerStrategy>(2);
  if (std::strcmp(name, "legacy") == 0) return std::make_unique<LegacyVelocityTrackerStrategy>();
  return nullptr;
}

VelocityTracker::VelocityTracker(const char* strategyName) : strategy(makeStrategy(strategyName)) {
  // The other methods use the strategy without a null check; setStrategy keeps it non-null by
  // replacing it only on success.
  if (!strategy) QEL_ERROR("configure stragegy failed: %s\n", strategyName);
}

void VelocityTracker::clear() {
  // lastTime may stay: it matters only if a pointer continues, and none can after this.
  currentIds.clear();
  activeId_ = -1;
  strategy->clear();
}

void VelocityTracker::removeIds(const std::set<int64_t>& ids) {
  for (const int64_t id : ids) currentIds.remove(id);
  // Must follow the removal above, so that the successor, the earliest id left, is not itself
  // being removed.
  if (activeId_ >= 0 && ids.count(activeId_) != 0)
    activeId_ = currentIds.count() > 0 ? currentIds.idAt(currentIds.firstSlot()) : -1;
  strategy->removeIds(ids);
}

void VelocityTracker::addSample(int64_t time, const IdSet& ids, const glm::vec2* positions) {
  IdSet set = ids;
  while (set.count() > IdSet::kMaxIds) set.remove(set.idAt(set.lastSlot()));

  // One continuing pointer is enough for the pause check. With a last time of 100000, a sample at
  // 140000 restarts the strategy and one at 139999 does not.
  bool continuing = false;
  for (int32_t slot = 0; slot < IdSet::kMaxIds; ++slot) {
    const int64_t id = set.idAt(slot);
    if (id >= 0 && currentIds.contains(id)) continuing = true;
  }
  // Written so that the sum cannot pass the clock's largest value, which no later time reaches.
  if (continuing && lastTime <= std::numeric_limits<int64_t>::max() - kStopTime &&
      time >= lastTime + kStopTime)
    strategy->clear();

  // Updated after the pause check, which needs the previous time and ids.
  lastTime = time;
  currentIds = set;
  if (activeId_ < 0 || !set.contains(activeId_))
    activeId_ = set.count() > 0 ? set.idAt(set.firstSlot()) : -1;
  strategy->addSample(time, set, positions);
}

void VelocityTracker::addSample(const InputEvent& event) {
  switch (event.Type) {
    case InputEventType::PanningStarted:
      // Keeps the previous pan out of the new one. The end event is sampled too, so if it comes 40
      // ms or more after the last move, it stands alone and yields no velocity.
      clear();
      [[fallthrough]];
    case InputEventType::Panning:
    case InputEventType::PanningEnded: {
      IdSet ids;
      ids.add(0);
      addSample(event.Time, ids, &event.TouchPosition[0]);
      break;
    }
    default:
      break;
  }
}

bool VelocityTracker::estimate(int64_t id, Estimate& out) const {
  return strategy->estimate(id, out);
}

bool VelocityTracker::velocity(int64_t id, float& vx, float& vy) const {
  Estimate estimate;
  // A position that is no number, or so far out that the fit overflows, leaves no velocity.
  if (strategy->estimate(id, estimate) && estimate.degree >= 1 &&
      std::isfinite(estimate.xCoefficients[1]) && std::isfinite(estimate.yCoefficients[1])) {
    vx = estimate.xCoefficients[1];
    vy = estimate.yCoefficients[1];
    return true;
  }
  // A position-only estimate also ends here, so the return value tells an unknown velocity from a
  // measured zero.
  vx = vy = 0;
  return false;
}

bool VelocityTracker::setStrategy(const char* name) {
  auto created = makeStrategy(name);
  if (!created) return false;
  // The new strategy starts without samples, so estimates fail until the next addSample; the
  // current ids and the active id stay.
  strategy = std::move(created);
  return true;
}

}  // namespace qelengine::_priv
