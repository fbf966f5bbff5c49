/*
 * Smooths orientation paths in place while holding each sample near a reference. The Limit
 * functions average over a window and the Smooth functions run repeated passes of a short kernel;
 * both hand a loop from path_passes a callback that clamps the candidate for sample `i`. The
 * variants differ mainly in that callback: plain limits, boundary tests, a boundary per sample,
 * two references or a levelled view. List lengths are checked on entry because the callbacks index
 * unchecked, and a failed check leaves the path as it was.
 */
#include "stabilizer/path/bounded_smoothing.h"

#include <algorithm>

#include "geometry/rotation.h"
#include "lens/boundary/bisect.h"
#include "lens/boundary/reference_clamps.h"
#include "stabilizer/path/path_passes.h"
#include "stabilizer/path/view_angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using path_passes::AverageAndClamp;
using path_passes::LimitAt;
using path_passes::SmoothAndClamp;
using Limits = std::vector<double>;

// The clamps of one sample, in the forms that the loops ask for.
struct Clamps {
  // The common form behind the two below: the lower bound is the caller's choice, while the upper
  // one comes from the sample's limit and boundary.
  Quaterniond Inside(const Quaterniond& q, size_t i, const BoundryPtr& boundary,
                     double lower) const {
    return ClampToReferenceInsideBoundry(q, reference[i], boundary, lower, Upper(i, boundary));
  }

  // Averaging uses the boundary's minimal threshold as the lower bound, where smoothing in matched
  // rigs uses 0.
  Quaterniond ForLimiting(const Quaterniond& q, size_t i, const BoundryPtr& boundary) const {
    return Inside(q, i, boundary, boundary->GetMinimalRotateThreshold());
  }

  // `rig` decides which clamp applies and, for an unmatched rig, supplies the lower bound. The
  // upper bound still comes from the sample's own `boundary`. The two arguments are the same
  // object when the whole path shares one boundary, and may differ when each sample has its own.
  Quaterniond ForSmoothing(const Quaterniond& q, size_t i, const BoundryPtr& boundary,
                           const ProjectBoundry& rig) const {
    if (rig.mode != kBoundryUnmatchedRig) return Inside(q, i, boundary, 0);
    return ClampToReferenceWithThresholds(q, reference[i], boundary,
                                          rig.GetMinimalRotateThreshold(), Upper(i, boundary));
  }

  double Upper(size_t i, const BoundryPtr& boundary) const {
    return LimitAt(limits, i, boundary->GetRotateThreshold());
  }

  // These refer to the caller's arguments, so a Clamps must not outlive the call that built it.
  const QuaternionPath& reference;
  const Limits& limits;
};

// Whether the lists have an entry for each sample of `path`, which the loops read unchecked.
bool Covers(const QuaternionPath& path, const QuaternionPath& reference) {
  // A longer reference is accepted, and its surplus entries are ignored.
  return reference.size() >= path.size();
}

bool Covers(const QuaternionPath& path, const QuaternionPath& reference,
            const std::vector<BoundryPtr>& boundaries, const std::vector<int>& indices) {
  // The first boundary must exist even if no index selects it, because the smoothing variant takes
  // its rig settings from there.
  if (!Covers(path, reference) || boundaries.empty() || boundaries.front() == nullptr ||
      indices.size() < path.size()) {
    return false;
  }
  // Only the indices that belong to samples are tested. With two boundaries, an index of -1 or 2
  // among them rejects the whole call.
  return std::all_of(indices.begin(), indices.begin() + std::ssize(path), [&](int index) {
    return index >= 0 && index < std::ssize(boundaries) && boundaries[index] != nullptr;
  });
}

// A list of any other length, such as an empty one, means that there are no pins; it is not an
// error.
bool HasPins(const QuaternionPath& path, const std::vector<bool>& pinned) {
  return pinned.size() == path.size();
}

// A pinned sample's clamp; one at its reference needs none.
template <typename Clamp>
Quaterniond Held(const Quaterniond& q, size_t i, const QuaternionPath& reference,
                 const Clamp& clamp) {
  // The comparison is exact and by coefficient. The negated quaternion is the same rotation but
  // does not match, so it goes through the clamp.
  return q.coeffs() == reference[i].coeffs() ? q : clamp(q, i);
}

// AverageAndClamp, with each pinned sample's value on entry in place of its mean. The mean leaves a
// sample whose mean is not wanted as it was, so a pinned sample still holds that value.
template <typename Clamp>
void AverageAndClampPinned(QuaternionPath& path, int window, const std::vector<bool>& pinned,
                           const QuaternionPath& reference, const Clamp& clamp) {
  if (!HasPins(path, pinned)) {
    AverageAndClamp(path, window, clamp);
    return;
  }
  AverageAndClamp(
      path, window,
      [&](const Quaterniond& q, size_t i) {
        // A pinned sample arrives here with its old value instead of a mean, and is clamped only
        // if it is away from its reference.
        return pinned[i] ? Held(q, i, reference, clamp) : clamp(q, i);
      },
      pinned);
}

// SmoothAndClamp, with each pinned sample's value in place of its kernel.
template <typename Clamp>
void SmoothAndClampPinned(QuaternionPath& path, const path_passes::Options& options,
                          const std::vector<bool>& pinned, const QuaternionPath& reference,
                          const Clamp& clamp) {
  if (!HasPins(path, pinned)) {
    SmoothAndClamp(path, options, clamp);
    return;
  }
  QuaternionPath buffer;
  // Returning here leaves the path unsmoothed but intact, since nothing has been written yet.
  if (!path_passes::TryCopy(path, buffer)) return;
  // RunWith receives a factory instead of a plain callback. Each callable it makes owns a
  // `kernels` object, which calls may modify, so that state is not shared between callables.
  path_passes::RunWith(path, buffer, options, [&] {
    return
        [&, kernels = path_passes::ThirdKernels()](const QuaternionPath& before, size_t i) mutable {
          // A pinned sample takes its value from the previous pass, so it stays put apart from the
          // clamp, while the kernels of its neighbours can still draw on it.
          return pinned[i] ? Held(before[i], i, reference, clamp) : clamp(kernels(before, i), i);
        };
  });
}

}  // namespace

void LimitQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                         const Limits& limits, const BoundryPtr& boundary, int window,
                         const std::vector<bool>& pinned) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  // One threshold serves the whole path. This variant only bounds the departure from the reference
  // and does not test the boundary itself for each sample.
  const double threshold = boundary->GetMinimalRotateThreshold();
  // Without usable pins the work goes to the general function, with the same threshold.
  if (pinned.size() != path.size()) {
    LimitQuaternionPathWithMaxLimit(path, reference, limits, threshold, window);
    return;
  }
  AverageAndClamp(
      path, window,
      [&](const Quaterniond& q, size_t i) {
        // Pins go exactly to the reference here, whereas the variants built on
        // AverageAndClampPinned let them keep their own value within the clamp.
        return pinned[i] ? reference[i]
                         : ClampToReference(q, reference[i], LimitAt(limits, i, threshold));
      },
      pinned);
}

void SmoothQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                          const Limits& limits, const BoundryPtr& boundary, int passes,
                          const std::vector<bool>& pinned) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  const double threshold = boundary->GetMinimalRotateThreshold();
  const bool pins = pinned.size() == path.size();
  SmoothAndClamp(path, {.passes = passes}, [&](const Quaterniond& q, size_t i) {
    // The candidate of a pinned sample is discarded in each pass, so the sample sits at its
    // reference and its neighbours are smoothed towards that.
    if (pins && pinned[i]) return reference[i];
    return ClampToReference(q, reference[i], LimitAt(limits, i, threshold));
  });
}

void LimitQuaternionPathWithThresholds(QuaternionPath& path, const QuaternionPath& reference,
                                       const Limits& limits, const BoundryPtr& boundary, int window,
                                       const std::vector<bool>& pinned) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  const Clamps clamps{reference, limits};
  // Pinned samples keep their entry value and are clamped only where they differ from the
  // reference; the others get the clamped mean.
  AverageAndClampPinned(path, window, pinned, reference, [&](const Quaterniond& q, size_t i) {
    return clamps.ForLimiting(q, i, boundary);
  });
}

void SmoothQuaternionPathWithThresholds(QuaternionPath& path, const QuaternionPath& reference,
                                        const Limits& limits, const BoundryPtr& boundary,
                                        int passes, bool stop_early,
                                        const std::vector<bool>& pinned) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  const Clamps clamps{reference, limits};
  SmoothAndClampPinned(path, {.passes = passes, .stop_early = stop_early}, pinned, reference,
                       [&](const Quaterniond& q, size_t i) {
                         // The shared boundary serves both as the sample's boundary and as the
                         // rig, so mode, lower and upper bound all come from one object.
                         return clamps.ForSmoothing(q, i, boundary, *boundary);
                       });
}

void LimitQuaternionPathPerSampleBoundry(QuaternionPath& path, const QuaternionPath& reference,
                                         const Limits& limits,
                                         const std::vector<BoundryPtr>& boundaries,
                                         const std::vector<int>& indices, int window,
                                         const std::vector<bool>& pinned) {
  // Covers has to pass before the callback runs, since `boundaries[indices[i]]` is a double lookup
  // without checks of its own.
  if (!Covers(path, reference, boundaries, indices)) return;
  const Clamps clamps{reference, limits};
  const bool pins = pinned.size() == path.size();
  AverageAndClamp(
      path, window,
      [&](const Quaterniond& q, size_t i) {
        // As in LimitQuaternionPath, a pin means the reference itself and not the sample's entry
        // value.
        if (pins && pinned[i]) return reference[i];
        // Each sample is held to the boundary its index names: with indices 0, 0, 1 the third
        // sample uses `boundaries[1]`, for the lower bound as well as the upper.
        return clamps.ForLimiting(q, i, boundaries[indices[i]]);
      },
      pinned);
}

void SmoothQuaternionPathPerSampleBoundry(QuaternionPath& path, const QuaternionPath& reference,
                                          const Limits& limits,
                                          const std::vector<BoundryPtr>& boundaries,
                                          const std::vector<int>& indices, int passes,
                                          bool stop_early, const std::vector<bool>& pinned) {
  if (!Covers(path, reference, boundaries, indices)) return;
  const Clamps clamps{reference, limits};
  path_passes::SmoothAndClampPinnedToReference(
      path, {.passes = passes, .stop_early = stop_early}, pinned, reference,
      [&](const Quaterniond& q, size_t i) {
        // The first boundary acts as the rig for the whole path, so all samples use the same kind
        // of clamp, and the same lower bound, even where their own boundaries differ.
        return clamps.ForSmoothing(q, i, boundaries[indices[i]], *boundaries.front());
      });
}

void LimitQuaternionPathTwoReferences(QuaternionPath& path, const QuaternionPath& first,
                                      const QuaternionPath& second, const BoundryPtr& boundary,
                                      int window, const std::vector<bool>& pinned) {
  if (!Covers(path, first) || !Covers(path, second)) return;
  // `first` also serves as the reference for pins: a pinned sample equal to it skips the clamp,
  // and one that equals only `second` does not.
  AverageAndClampPinned(path, window, pinned, first, [&](const Quaterniond& q, size_t i) {
    return ClampBetweenReferences(first[i], second[i], q, boundary);
  });
}

void SmoothQuaternionPathTwoReferences(QuaternionPath& path, const QuaternionPath& first,
                                       const QuaternionPath& second, const BoundryPtr& boundary,
                                       int passes, bool stop_early,
                                       const std::vector<bool>& pinned) {
  if (!Covers(path, first) || !Covers(path, second)) return;
  // The clamp between the two references is applied in each pass, so a later pass starts from
  // values that were already clamped.
  SmoothAndClampPinned(path, {.passes = passes, .stop_early = stop_early}, pinned, first,
                       [&](const Quaterniond& q, size_t i) {
                         return ClampBetweenReferences(first[i], second[i], q, boundary);
                       });
}

void LimitLevelledQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                                 const Limits& limits, const BoundryPtr& boundary,
                                 double level_cosine, int window) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  constexpr double kSteepestView = 0.966;  // The sine of 75 degrees.
  const Clamps clamps{reference, limits};
  AverageAndClamp(path, window, [&](const Quaterniond& q, size_t i) {
    // Levelling comes before the clamp so that the boundary has the last word. The result may
    // therefore be less level than asked for. In the opposite order, levelling could move a sample
    // out of its bounds again.
    return clamps.ForLimiting(LevelOrientation(q, level_cosine, kSteepestView), i, boundary);
  });
}

void SmoothQuaternionPathWithLowerLimit(QuaternionPath& path, const QuaternionPath& reference,
                                        const Limits& limits, const BoundryPtr& boundary,
                                        double lower_limit, int passes) {
  if (boundary == nullptr || !Covers(path, reference)) return;
  const Clamps clamps{reference, limits};
  // A lower limit under kSmallestLimit is raised to it. A NaN is replaced too, because std::max
  // returns its first argument when the comparison is false.
  const double lower = std::max(path_passes::kSmallestLimit, lower_limit);
  SmoothAndClamp(path, {.passes = passes, .parallel = false}, [&](const Quaterniond& q, size_t i) {
    return clamps.Inside(q, i, boundary, lower);
  });
}

void SmoothQuaternionPathInsideBoundry(QuaternionPath& path, const QuaternionPath& fallback,
                                       const QuaternionPath& reference, const BoundryPtr& boundary,
                                       int passes) {
  if (boundary == nullptr || !Covers(path, fallback) || !Covers(path, reference)) return;
  QuaternionPath buffer = path;
  // The kernel reads the path as it stood before the pass, so a sample already rewritten in this
  // pass does not influence its neighbours.
  path_passes::Run(path, buffer, {.passes = passes}, [&](const QuaternionPath& before, size_t i) {
    Quaterniond q = QuaternionThirdKernel(before, i);
    // The boundary is tested on the rotation relative to the reference, normalized because the
    // product can drift from unit length. Samples that are inside keep the plain kernel value, so
    // only those outside pay for the search.
    if (boundary->IsOutOfBoundry((reference[i].conjugate() * q).normalized())) {
      PullInsideBoundry(reference[i], fallback[i], q, boundary);
    }
    return q;
  });
}

void PullInsideBoundry(const Quaterniond& reference, const Quaterniond& fallback, Quaterniond& q,
                       const BoundryPtr& boundary) {
  constexpr int kSteps = 7;
  // Searches the share of the way from `q` to `fallback`, where 0 is `q` itself and 1 is
  // `fallback`. This relies on `fallback` being inside the boundary as seen from `reference`.
  const double share = Bisect(1, 0, kSteps, [&](double tried) {
    return boundary->IsOutOfBoundry(reference.conjugate() * q.slerp(tried, fallback));
  });
  // Written only after the search, because each trial interpolates from the original `q`.
  q = q.slerp(share, fallback);
}

}  // namespace tvq
