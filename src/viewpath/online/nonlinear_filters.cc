/*
 * Smooths camera orientations online, with each Feed taking one sample, conjugating it and passing
 * results to Emit. The causal form moves a stored state toward the sample by a gain that depends
 * on how far the deviation could still grow. The window forms smooth their inner entries
 * repeatedly, hold them near their raw samples and emit the oldest. Raw samples, smoothed samples
 * and times must be pushed and popped together, since one index stands for the same sample in all
 * of them.
 */
#include "viewpath/online/nonlinear_filters.h"

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr double kRestingGain = 0.003;
constexpr double kWindowRestingGain = 0.002;
constexpr double kPredictionShare = 0.7;
constexpr double kEdgeMargin = 0.01;

// Continuous at w = 0.5, where 0.06 * 0.05 gives the resting 0.003, and rising with the square of
// x to 0.053 at w = 1. An over_count of 10 multiplies that by 1.5, giving 0.0795; the cap of 1
// keeps the slerp from passing its target.
double CausalGain(double w, int over_count) {
  double gain = kRestingGain;
  if (w > 0.5) {
    const double x = (w - 0.5) * 2;
    gain = (x * x + 0.06) * 0.05;
  }
  if (over_count > 0) gain = std::min(1.0, (1 + 0.05 * over_count) * gain);
  return gain;
}

// Replaces each interior entry by the kernel of its neighbours, `passes` times.
void KernelPasses(std::vector<Quaterniond>& list, int passes) {
  if (list.size() < 3) return;
  std::vector<Quaterniond> previous;
  for (int pass = 0; pass < passes; ++pass) {
    // Reading from the copy keeps an entry from seeing a neighbour already changed in the same
    // pass.
    previous = list;
    for (size_t j = 1; j + 1 < list.size(); ++j) {
      list[j] = WindowKernel(previous[j - 1], previous[j], previous[j + 1]);
    }
  }
}

// Sized to the window as it stands, which holds one more sample while it is refined.
void Snapshot(const Deque<Quaterniond>& deque, std::vector<Quaterniond>& out) {
  out.resize(deque.size());
  for (size_t i = 0; i < deque.size(); ++i) out[i] = deque[i];
}

}  // namespace

void OrientNonLinearFilter::Reset() {
  SlidingWindowFilterBase::Reset();
  sampleCount_ = overCount_ = 0;
}

const FilterInterf::Quaternion& OrientNonLinearFilter::Step(const Quaternion& x) {
  if (sampleCount_ <= 0) {
    state_ = x;
  } else {
    const Quaternion d = x.conjugate() * state_;
    double w = 1;
    if (IsInside(d)) {
      w = ExtrapolationWeight(d, [this](const Quaternion& e) { return IsInside(e); });
      // The count is worked off one sample at a time, so the extra gain left by a long excursion
      // fades gradually instead of dropping at once.
      if (overCount_ > 0) --overCount_;
    } else {
      ++overCount_;
    }
    state_ = state_.slerp(CausalGain(w, overCount_), x);
  }
  ++sampleCount_;
  return state_;
}

int32_t OrientNonLinearFilter::Feed(const Quaternion& q, double t, double hint) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  if (sampleCount_ == 0) SetUpFirstSample(q);
  UpdateThreshold(hint);
  Emit(Step(AdjustForType(q.conjugate())), t);
  return 0;
}

int32_t OrientNonLinearNoBufferFilter::Feed(const Quaternion& q, double t, double hint) {
  if (!IsSample(q, t)) return kRefusedSample;
  UpdateThreshold(hint);
  Emit(Step(q.conjugate()), t);
  return 0;
}

void OrientNonLinearSlidingWindowFilter::Reset() {
  SlidingWindowFilterBase::Reset();
  rawQuats_.clear();
  scratch_.assign(std::max(windowSize_, 0), Quaternion::Identity());
}

bool OrientNonLinearSlidingWindowFilter::IsGood(const Quaternion& e) const {
  if (!IsInside(e)) return false;
  const ProjectBoundry::Point margins = boundry_->GetBorderMargin(e);
  return margins.x() > 0 && margins.y() > 0;
}

int32_t OrientNonLinearSlidingWindowFilter::Feed(const Quaternion& q, double t, double hint) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  UpdateThreshold(hint);
  const Quaternion x = q.conjugate();
  const size_t n = windowQuats_.size();
  const auto good = [this](const Quaternion& e) { return IsGood(e); };
  Quaternion y = x;
  if (n > 0) {
    const Quaternion& newest = windowQuats_[n - 1];
    const Quaternion delta =
        n >= 2 ? Quaternion((newest * windowQuats_[n - 2].conjugate()).normalized())
               : Quaternion::Identity();
    const Quaternion predicted = delta * newest;
    const Quaternion d = (x.conjugate() * predicted).normalized();
    const double a = IsGood(d) ? ExtrapolationWeight(d, good) : 1;
    // With room to spare the path coasts on at 0.7 of its last turn. Nearer the limit it shifts
    // from the full prediction to copying the camera's own turn: a = 0.8 gives f = 0.5 and a share
    // of 0.25, and from a = 0.9 the camera's turn is taken whole.
    if (a < kPredictionShare) {
      y = Quaternion::Identity().slerp(kPredictionShare, delta) * newest;
    } else {
      const Quaternion increment = (x * rawQuats_[rawQuats_.size() - 1].conjugate()).normalized();
      const Quaternion followed = (increment * newest).normalized();
      const double f = (std::min(a, 0.9) - kPredictionShare) / 0.2;
      y = predicted.slerp(f * f, followed);
    }

    int count = 0;
    double sum = 0;
    for (size_t j = 0; j < n; ++j) {
      const Quaternion e = (rawQuats_[j].conjugate() * windowQuats_[j]).normalized();
      const ProjectBoundry::Point margins = boundry_->GetBorderMargin(e);
      if (!IsInside(e) || margins.x() < 0 || margins.y() < 0) {
        ++count;
        sum += 1;
      } else {
        const double b = ExtrapolationWeight(e, good);
        if (b > 0.2) {
          ++count;
          sum += b;
        }
      }
    }
    double gain = kWindowRestingGain;
    // The gain rises only once strained entries exceed about 71 percent of windowSize_: 22 entries
    // for a window of 30. If all of them lie outside, the mean is 1 and the gain 1.05 * 0.04 =
    // 0.042; a mean near 0.2 gives about the resting 0.002.
    if (1.4 * count > windowSize_) gain = ((sum / count - 0.2) / 0.8 + 0.05) * 0.04;
    y = y.slerp(gain, x);
    std::vector<Quaternion> smoothed;
    Snapshot(windowQuats_, smoothed);
    KernelPasses(smoothed, passes_);
    // The oldest fifth, next to be emitted, is left alone: with n = 30 the blend covers entries 6
    // to 29.
    for (size_t j = n / 5; j < n; ++j) windowQuats_[j] = windowQuats_[j].slerp(gain, smoothed[j]);
  }
  rawQuats_.push_back(x);
  windowQuats_.push_back(y);
  windowTimes_.push_back(t);

  const size_t size = windowQuats_.size();
  if (size >= 3) {
    for (int pass = 0; pass < passes_; ++pass) {
      Snapshot(windowQuats_, scratch_);
      for (size_t j = 1; j + 1 < size; ++j) {
        Quaternion& w = windowQuats_[j];
        const Quaternion& raw = rawQuats_[j];
        w = WindowKernel(scratch_[j - 1], scratch_[j], scratch_[j + 1]);
        if (!IsInside((raw.conjugate() * w).normalized())) {
          w = PullToward(w, raw, [&](const Quaternion& c) {
            return IsInside((raw.conjugate() * c).normalized());
          });
        }
        const ProjectBoundry::Point margins =
            boundry_->GetBorderMargin((raw.conjugate() * w).normalized());
        // Comes after the threshold pull and moves further toward the same raw sample. If no tried
        // blend keeps the 0.01 margin, the result is raw itself.
        if (margins.x() < kEdgeMargin || margins.y() < kEdgeMargin) {
          w = PullToward(w, raw, [&](const Quaternion& c) {
            const ProjectBoundry::Point m =
                boundry_->GetBorderMargin((raw.conjugate() * c).normalized());
            return m.x() >= kEdgeMargin && m.y() >= kEdgeMargin;
          });
        }
      }
    }
  }
  // With windowSize_ = 30 the 31st Feed emits the first sample; a windowSize_ of zero or less
  // emits a sample in the Feed that brought it.
  if (windowQuats_.size() > static_cast<size_t>(std::max(windowSize_, 0))) {
    Emit(windowQuats_[0], windowTimes_[0]);
    windowQuats_.pop_front();
    rawQuats_.pop_front();
    windowTimes_.pop_front();
  }
  return 0;
}

void OrientSlidingWindowFilter::Reset() {
  SlidingWindowFilterBase::Reset();
  rawQuats_.clear();
}

int32_t OrientSlidingWindowFilter::Feed(const Quaternion& q, double t, double /*hint*/) {
  if (!HasCameraModel()) return kNoCameraModel;
  if (!IsSample(q, t)) return kRefusedSample;
  const Quaternion x = q.conjugate();
  windowQuats_.push_back(x);
  rawQuats_.push_back(x);
  windowTimes_.push_back(t);
  const double limit = boundry_->GetMinimalRotateThreshold() * 0.5;
  const size_t size = windowQuats_.size();
  if (size > 2) {
    for (int pass = 0; pass < passes_; ++pass) {
      Snapshot(windowQuats_, scratch_);
      for (size_t j = 1; j + 1 < size; ++j) {
        Quaternion& w = windowQuats_[j];
        const Quaternion& raw = rawQuats_[j];
        w = WindowKernel(scratch_[j - 1], scratch_[j], scratch_[j + 1]);
        Quaternion d = (w * raw.conjugate()).normalized();
        // The length of the vector part is the sine of half the turn, so turns up to the
        // boundary's minimal threshold pass without a query for their axis.
        if (d.vec().norm() <= std::sin(limit)) continue;
        // The short way round, so that the axis turns towards the smoothed sample.
        if (d.w() < 0) d.coeffs() = -d.coeffs();
        const Vector3d axis = d.vec().normalized();
        const double allowed = boundry_->GetMaxRotateAngle(axis, 0, kPi / 4);
        // Compares half angles by cosine, so a smaller w() means a larger turn. With 10 degrees
        // allowed, a turn of 14 has cos 7 = 0.9925, below cos 5 = 0.9962, and w is rebuilt 10
        // degrees from raw about the same axis.
        if (d.w() < std::cos(allowed / 2)) w = Quaternion(Eigen::AngleAxisd(allowed, axis)) * raw;
      }
    }
  }
  if (windowQuats_.size() > static_cast<size_t>(std::max(windowSize_, 0))) {
    Emit(windowQuats_[0], windowTimes_[0]);
    windowQuats_.pop_front();
    rawQuats_.pop_front();
    windowTimes_.pop_front();
  }
  return 0;
}

}  // namespace tvq
