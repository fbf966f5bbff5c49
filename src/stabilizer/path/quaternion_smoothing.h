// Smoothing an orientation path: one unit quaternion for each sample, in time order.
//
// A pass replaces every sample by a mean of itself and its two neighbours as the pass before left
// them; the two ends stay. Results do not depend on the number of threads. A reference path has an
// entry for each sample, or the path is left as it is. A limit list holds radians and may be
// shorter: samples without an entry have only the general limit.
#pragma once

#include <Eigen/Geometry>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvq {

using QuaternionPath = std::vector<Eigen::Quaterniond>;

// The mean of the interior sample `i` and its neighbours, weighted 1:2:1 and 1:1:1.
Eigen::Quaterniond QuaternionHalfKernel(const QuaternionPath& path, size_t i);
Eigen::Quaterniond QuaternionThirdKernel(const QuaternionPath& path, size_t i);

// Parallel passes of the half kernel. The output may be the input.
void SmoothQuaternionPathUnlimited(const QuaternionPath& input, QuaternionPath& output, int passes);

// The same, but samples with a non-zero mask rest in the last 30 % of the passes.
void SmoothQuaternionPathMasked(int passes, const std::vector<uint8_t>& mask,
                                const QuaternionPath& input, QuaternionPath& output);

// Passes of the third kernel, each clamped to the reference.
void SmoothQuaternionPathWithMaxLimit(QuaternionPath& path, const QuaternionPath& reference,
                                      const std::vector<double>& limits, double max_limit,
                                      int passes);

// At least one pass that moves samples to the midpoint of their neighbours, but no further than the
// limit from where they were on entry.
void SmoothQuaternionPathWithAngleLimit(QuaternionPath& path, double limit_degrees, int passes);

// The average over a centred window, which shrinks symmetrically towards the ends. A window below
// 4, or one that the path does not exceed by two samples, leaves `destination` as it is. It may be
// `source`. A sample marked in `unwanted`, when it has one mark per sample, gets no mean but the
// source's value.
void WindowedQuaternionMean(const QuaternionPath& source, QuaternionPath& destination, int window,
                            const std::vector<bool>& unwanted = {});

// The windowed mean, then every sample clamped to the reference.
void LimitQuaternionPathWithMaxLimit(QuaternionPath& path, const QuaternionPath& reference,
                                     const std::vector<double>& limits, double max_limit,
                                     int window);

}  // namespace tvq
