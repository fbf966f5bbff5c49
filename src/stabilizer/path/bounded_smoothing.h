// Smoothing an orientation path while its view stays inside the source picture; the conventions are
// those of quaternion_smoothing.h. The boundary judges a view relative to its reference, which as a
// rule is the camera's own orientation; it is only read. A null boundary, or a reference, fallback,
// index or boundary missing for a sample, leaves the path as it is.
//
// The Limit functions take the windowed mean and clamp every sample. The Smooth functions make
// passes of the third kernel, in parallel, and clamp each result; with `stop_early` they end once a
// pass turns no sample by 0.2 degrees.
#pragma once

#include <memory>
#include <vector>

#include "stabilizer/path/quaternion_smoothing.h"

namespace tvq {

class ProjectBoundry;
using BoundryPtr = std::shared_ptr<ProjectBoundry>;

// Within the minimal rotate threshold, which is safe in every direction. A sample marked in
// `pinned`, when it has one mark per sample, stays at its reference.
void LimitQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                         const std::vector<double>& limits, const BoundryPtr& boundary, int window,
                         const std::vector<bool>& pinned = {});
void SmoothQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                          const std::vector<double>& limits, const BoundryPtr& boundary, int passes,
                          const std::vector<bool>& pinned = {});

// Up to the rotate threshold, as far as the view stays inside. Limiting always allows the minimal
// threshold; smoothing does so only for an unmatched rig. A sample marked in `pinned`, when it has
// one mark per sample, keeps the value it has, clamped as any other: a sample of an arc is the
// mean of its window and the kernel of its neighbours when every step of the arc is a sample.
void LimitQuaternionPathWithThresholds(QuaternionPath& path, const QuaternionPath& reference,
                                       const std::vector<double>& limits,
                                       const BoundryPtr& boundary, int window,
                                       const std::vector<bool>& pinned = {});
void SmoothQuaternionPathWithThresholds(QuaternionPath& path, const QuaternionPath& reference,
                                        const std::vector<double>& limits,
                                        const BoundryPtr& boundary, int passes, bool stop_early,
                                        const std::vector<bool>& pinned = {});

// The same with boundaries[indices[i]] for sample i, so that every sample needs an index of a
// boundary. When smoothing, the first boundary decides whether the rig is unmatched, and gives the
// minimal threshold. A sample marked in `pinned`, when it has one mark per sample, stays at its
// reference.
void LimitQuaternionPathPerSampleBoundry(QuaternionPath& path, const QuaternionPath& reference,
                                         const std::vector<double>& limits,
                                         const std::vector<BoundryPtr>& boundaries,
                                         const std::vector<int>& indices, int window,
                                         const std::vector<bool>& pinned = {});
void SmoothQuaternionPathPerSampleBoundry(QuaternionPath& path, const QuaternionPath& reference,
                                          const std::vector<double>& limits,
                                          const std::vector<BoundryPtr>& boundaries,
                                          const std::vector<int>& indices, int passes,
                                          bool stop_early, const std::vector<bool>& pinned = {});

// Up to 45 degrees from `first`, as far as the same turn from `second` stays inside. Here a null
// boundary limits nothing, but the path is still smoothed. Pins as above.
void LimitQuaternionPathTwoReferences(QuaternionPath& path, const QuaternionPath& first,
                                      const QuaternionPath& second, const BoundryPtr& boundary,
                                      int window, const std::vector<bool>& pinned = {});
void SmoothQuaternionPathTwoReferences(QuaternionPath& path, const QuaternionPath& first,
                                       const QuaternionPath& second, const BoundryPtr& boundary,
                                       int passes, bool stop_early,
                                       const std::vector<bool>& pinned = {});

// LimitQuaternionPathWithThresholds, with each mean first levelled by LevelOrientation.
void LimitLevelledQuaternionPath(QuaternionPath& path, const QuaternionPath& reference,
                                 const std::vector<double>& limits, const BoundryPtr& boundary,
                                 double level_cosine, int window);

// Always allows `lower_limit`, and beyond it what stays inside. On the caller's thread.
void SmoothQuaternionPathWithLowerLimit(QuaternionPath& path, const QuaternionPath& reference,
                                        const std::vector<double>& limits,
                                        const BoundryPtr& boundary, double lower_limit, int passes);

// Has no limit, but pulls each sample that is outside towards its fallback.
void SmoothQuaternionPathInsideBoundry(QuaternionPath& path, const QuaternionPath& fallback,
                                       const QuaternionPath& reference, const BoundryPtr& boundary,
                                       int passes);

// Moves `q` towards `fallback` until it is just inside; all the way if nothing before is.
void PullInsideBoundry(const Eigen::Quaterniond& reference, const Eigen::Quaterniond& fallback,
                       Eigen::Quaterniond& q, const BoundryPtr& boundary);

}  // namespace tvq
