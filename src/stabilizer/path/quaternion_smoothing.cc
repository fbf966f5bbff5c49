/*
 * Smooths orientation paths either by repeated passes over three neighbours or by a mean over a
 * centred window. The pass functions supply a kernel or a clamp, and path_passes runs them over
 * the path. Since q and -q are the same rotation, the averages are formed so that a flipped sign
 * between samples does no harm.
 */
#include "stabilizer/path/quaternion_smoothing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geometry/angles.h"
#include "geometry/rotation.h"
#include "stabilizer/filter/moving_average.h"
#include "stabilizer/path/path_passes.h"

namespace tvq {
namespace {

using Eigen::Matrix4d;
using Eigen::Quaterniond;

// `own_share` is how far each neighbour first moves towards the sample.
Quaterniond Kernel(const QuaternionPath& path, size_t i, double own_share) {
  // Both neighbours move own_share of the way to the sample, the right one written as a slerp from
  // the sample, and the result lies halfway between them. With 0.5 the weights come to 1/4, 1/2,
  // 1/4; with 1/3 each side is 2/3 neighbour and 1/3 sample, which makes all three equal.
  return path[i - 1]
      .slerp(own_share, path[i])
      .slerp(0.5, path[i].slerp(1 - own_share, path[i + 1]));
}

Quaterniond Midpoint(const Quaterniond& a, const Quaterniond& b) {
  // Without a common sign, a b close to -a would nearly cancel the sum, although both are almost
  // the same rotation.
  return Quaterniond(a.coeffs() + WithSignOf(a, b).coeffs()).normalized();
}

auto ClampWithin(const QuaternionPath& reference, const std::vector<double>& limits,
                 double max_limit) {
  // Holds references, so the reference and the limits must outlive the returned clamp.
  return [&reference, &limits, max_limit](const Quaterniond& q, size_t i) {
    return ClampToReference(q, reference[i], path_passes::LimitAt(limits, i, max_limit));
  };
}

}  // namespace

Quaterniond QuaternionHalfKernel(const QuaternionPath& path, size_t i) {
  return Kernel(path, i, 0.5);
}

Quaterniond QuaternionThirdKernel(const QuaternionPath& path, size_t i) {
  return Kernel(path, i, 1.0 / 3);
}

void SmoothQuaternionPathUnlimited(const QuaternionPath& input, QuaternionPath& output,
                                   int passes) {
  // The copy comes before output is written, as both may be one object.
  QuaternionPath buffer = input;
  output = buffer;
  path_passes::RunWith(output, buffer, {.passes = passes},
                       [] { return path_passes::HalfKernels(); });
}

void SmoothQuaternionPathMasked(int passes, const std::vector<uint8_t>& mask,
                                const QuaternionPath& input, QuaternionPath& output) {
  constexpr double kShareForAll = 0.7;
  // Ten passes give int(7.5) + 1 = 8 for all samples and leave 2 with the mask; a single pass
  // gives min(1, 2) = 1 and leaves none.
  const int passes_for_all = std::min(passes, static_cast<int>(kShareForAll * passes + 0.5) + 1);
  SmoothQuaternionPathUnlimited(input, output, passes_for_all);
  QuaternionPath buffer = output;
  path_passes::RunWith(output, buffer, {.passes = passes - passes_for_all}, [&mask] {
    return [&mask, kernels = path_passes::HalfKernels()](const QuaternionPath& path,
                                                         size_t i) mutable {
      // A resting sample still feeds its neighbours' means. Samples past the end of a short mask
      // are smoothed.
      return i < mask.size() && mask[i] != 0 ? path[i] : kernels(path, i);
    };
  });
}

void SmoothQuaternionPathWithMaxLimit(QuaternionPath& path, const QuaternionPath& reference,
                                      const std::vector<double>& limits, double max_limit,
                                      int passes) {
  if (reference.size() < path.size()) return;
  path_passes::SmoothAndClamp(
      path, {.passes = passes, .parallel = false},
      ClampWithin(reference, limits, std::max(path_passes::kSmallestLimit, max_limit)));
}

void SmoothQuaternionPathWithAngleLimit(QuaternionPath& path, double limit_degrees, int passes) {
  // Clamping to the value on entry bounds the whole move: three passes at 2 degrees stay within 2,
  // where clamping to the previous pass could reach 6.
  const QuaternionPath entry = path;
  const double limit = std::abs(ToRadians(limit_degrees));
  QuaternionPath buffer = path;
  path_passes::Run(path, buffer, {.passes = std::max(passes, 1), .parallel = false},
                   [&](const QuaternionPath& before, size_t i) {
                     return ClampToReference(Midpoint(before[i - 1], before[i + 1]), entry[i],
                                             limit);
                   });
}

void WindowedQuaternionMean(const QuaternionPath& source, QuaternionPath& destination, int window,
                            const std::vector<bool>& unwanted) {
  const auto size = static_cast<int>(source.size());
  // Eleven samples and a window of 8 give 4, and 11 > 10 goes on; ten samples stop below. The
  // signed size lets an empty source give -1 instead of wrapping.
  const int half = std::min(window / 2, size / 2 - 1);
  QuaternionPath means;
  // The means start as the source, so that unwanted samples keep their value.
  if (half < 2 || size <= 2 * half + 2 || !path_passes::TryCopy(source, means)) return;
  // The running sums are taken in order; the means of a block of their windows, each of which
  // needs only its own sum, are found in parallel. A block of 8 MB of sums leaves few waits between
  // the two.
  constexpr size_t kBlock = 65536;
  std::vector<Matrix4d> sums;
  sums.reserve(std::min(kBlock, source.size()));
  size_t first = 0;
  const bool all = unwanted.size() != source.size();
  const auto find_means = [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, sums.size(), 64), [&](const auto& range) {
      for (size_t k = range.begin(); k < range.end(); ++k) {
        if (all || !unwanted[first + k]) means[first + k] = DominantQuaternion(sums[k]);
      }
    });
    // Here first is the path index of sums[0], so it has to advance before the sums are dropped.
    first += sums.size();
    sums.clear();
  };
  // The product is the same for q and -q, and scaling a sum does not change its eigenvectors, so
  // neither signs nor window sizes need correcting. Unwanted samples still count in the windows of
  // others.
  ForEachCentredSum<Matrix4d>(
      source.size(), half, Matrix4d::Zero(),
      [&](size_t i) -> Matrix4d { return source[i].coeffs() * source[i].coeffs().transpose(); },
      [&](size_t, const Matrix4d& sum, double) {
        sums.push_back(sum);
        if (sums.size() == kBlock) find_means();
      });
  // Takes the sums left after the last full block.
  find_means();
  // Swapped only when the source is no longer needed, since the two may be one object.
  destination.swap(means);
}

void LimitQuaternionPathWithMaxLimit(QuaternionPath& path, const QuaternionPath& reference,
                                     const std::vector<double>& limits, double max_limit,
                                     int window) {
  if (reference.size() < path.size()) return;
  // The general limit goes in as given, without the lower bound that the passes put under it.
  path_passes::AverageAndClamp(path, window, ClampWithin(reference, limits, max_limit));
}

}  // namespace tvq
