// The passes that compute only the neighbourhoods of samples that moved, held bit for bit against
// passes that compute every sample, over generated paths, kernels, clamps and pass counts.
#include "stabilizer/path/path_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "geometry/angles.h"
#include "geometry/rotation.h"
#include "lens/boundary/project_boundry.h"
#include "lens/boundary/reference_clamps.h"
#include "stabilizer/filter/moving_average.h"
#include "stabilizer/path/bounded_smoothing.h"
#include "stabilizer/path/direction_smoothing.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;
using Next = std::function<Quaterniond(const QuaternionPath&, size_t)>;

// Every interior sample in every pass, and the early stop on the least cosine of all samples.
void EverySample(QuaternionPath& path, QuaternionPath& buffer, const path_passes::Options& options,
                 const Next& next) {
  if (path.size() < 3) return;
  for (int pass = 0; pass < options.passes; ++pass) {
    for (size_t i = 1; i + 1 < path.size(); ++i) buffer[i] = next(path, i);
    path.swap(buffer);
    if (!options.stop_early) continue;
    double cosine = 1;
    for (size_t i = 0; i < path.size(); ++i) {
      cosine = std::min(cosine, std::abs((path[i].conjugate() * buffer[i]).normalized().w()));
    }
    if (std::acos(cosine) < 0.001745) return;
  }
}

template <typename Path>
bool SameBits(const Path& a, const Path& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

Quaterniond Turn(double radians, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(radians, axis.normalized()));
}

// A square pinhole view on a centred equidistant lens of 190 degrees.
BoundryPtr Boundary(double view_degrees, double minimal_degrees, double threshold_degrees) {
  BoundryPtr boundary = CreateProjectBoundry(kPerspectiveBoundry);
  boundary->SetLensOffset("1_950_999.5_999.5_0_0_0_2000_2000_0", true);
  boundary->SetDestinationCamera(Vector3d(ToRadians(view_degrees), 801, 801));
  boundary->minimalRotateThreshold = ToRadians(minimal_degrees);
  boundary->rotateThreshold = ToRadians(threshold_degrees);
  return boundary;
}

// Paths as the feed makes them: stretches of shake, pans, a level camera and arcs that a thinned
// feed lays one sample a step along, with some samples given the opposite sign and, rarely, a
// sample that is no rotation at all.
class PathMaker {
 public:
  explicit PathMaker(unsigned seed) : random_(seed) {}

  QuaternionPath Make(size_t size) {
    QuaternionPath path;
    Quaterniond q = Turn(Uniform(-3, 3), RandomAxis());
    while (path.size() < size) {
      const size_t length = std::min(size - path.size(), size_t{1} + random_() % 400);
      const Vector3d axis = RandomAxis();
      const double rate = Uniform(-0.05, 0.05);
      switch (random_() % 4) {
        case 0:  // Shake.
          for (size_t k = 0; k < length; ++k) {
            q = (q * Turn(Uniform(0, 0.02), RandomAxis())).normalized();
            path.push_back(q);
          }
          break;
        case 1:  // A pan with some shake.
          for (size_t k = 0; k < length; ++k) {
            q = (q * Turn(rate, axis) * Turn(Uniform(0, 0.002), RandomAxis())).normalized();
            path.push_back(q);
          }
          break;
        case 2:  // Level: the same orientation again.
          path.insert(path.end(), length, q);
          break;
        default: {  // An arc of equal steps.
          const Quaterniond from = q, to = q * Turn(rate * static_cast<double>(length), axis);
          for (size_t k = 0; k < length; ++k) {
            path.push_back(from.slerp(static_cast<double>(k) / static_cast<double>(length), to));
          }
          q = to;
        }
      }
    }
    for (auto& sample : path) {
      if (random_() % 50 == 0) sample.coeffs() = -sample.coeffs();
    }
    if (!path.empty() && random_() % 8 == 0) {
      const bool zero = random_() % 2 == 0;
      const double value = zero ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      const size_t at = random_() % 3 == 0 ? 0 : random_() % path.size();
      path[at].coeffs().setConstant(value);
    }
    return path;
  }

  double Uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random_); }
  Vector3d RandomAxis() {
    Vector3d axis(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
    return axis.norm() > 1e-3 ? axis : Vector3d::UnitZ();
  }
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
};

TEST(PathPasses, PassesOverWhatMovedGiveTheBitsOfPassesOverEverySample) {
  const BoundryPtr wide = Boundary(90, 5, 40), tight = Boundary(100, 2, 8);
  const BoundryPtr unmatched = Boundary(90, 4, 30);
  unmatched->mode = kBoundryUnmatchedRig;
  const BoundryPtr boundaries[] = {wide, tight, unmatched};
  int stopped_early = 0, fully_smoothed = 0;
  for (unsigned seed = 0; seed < 160; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    auto& random = maker.random();
    const size_t sizes[] = {0, 1, 2, 3, 4, 7, 60, 300, 1200};
    const size_t size = sizes[random() % std::size(sizes)];
    const QuaternionPath start = maker.Make(size);
    const QuaternionPath reference = maker.Make(size);
    std::vector<double> limits(random() % (size + 2));
    for (double& limit : limits) limit = maker.Uniform(0, 0.2);
    std::vector<bool> pinned(size);
    for (size_t i = 0; i < size; ++i) pinned[i] = random() % 7 == 0;
    const BoundryPtr& boundary = boundaries[random() % std::size(boundaries)];
    const double limit = maker.Uniform(0, 0.1);
    const int kernel = static_cast<int>(random() % 6);
    SCOPED_TRACE(kernel);
    const Next nexts[] = {
        QuaternionHalfKernel,
        [&](const QuaternionPath& p, size_t i) {
          return ClampToReference(QuaternionThirdKernel(p, i), reference[i],
                                  path_passes::LimitAt(limits, i, limit));
        },
        [&](const QuaternionPath& p, size_t i) {
          return pinned[i] ? reference[i] : QuaternionThirdKernel(p, i);
        },
        [&](const QuaternionPath& p, size_t i) {
          return ClampToReferenceInsideBoundry(QuaternionThirdKernel(p, i), reference[i], boundary,
                                               0, path_passes::LimitAt(limits, i, 0.5));
        },
        [&](const QuaternionPath& p, size_t i) {
          return ClampToReferenceWithThresholds(QuaternionThirdKernel(p, i), reference[i], boundary,
                                                ToRadians(4), 0.5);
        },
        [&](const QuaternionPath& p, size_t i) {
          Quaterniond q = QuaternionThirdKernel(p, i);
          if (boundary->IsOutOfBoundry((reference[i].conjugate() * q).normalized())) {
            PullInsideBoundry(reference[i], reference[i], q, boundary);
          }
          return q;
        },
    };
    const int pass_counts[] = {-1, 0, 1, 2, 5, 30, 120};
    const path_passes::Options options{.passes = pass_counts[random() % std::size(pass_counts)],
                                       .parallel = random() % 4 != 0,
                                       .stop_early = random() % 2 == 0};
    SCOPED_TRACE(options.passes);
    QuaternionPath every = start, every_buffer = start;
    EverySample(every, every_buffer, options, nexts[kernel]);
    QuaternionPath moved = start, moved_buffer = start;
    path_passes::Run(moved, moved_buffer, options, nexts[kernel]);
    EXPECT_TRUE(SameBits(moved, every));
    // The smoothing functions' own loop, whose kernels share the work of neighbouring samples.
    using Clamp = std::function<Quaterniond(const Quaterniond&, size_t)>;
    const Clamp clamps[] = {
        [&](const Quaterniond& q, size_t i) {
          return ClampToReference(q, reference[i], path_passes::LimitAt(limits, i, limit));
        },
        [&](const Quaterniond& q, size_t i) {
          return ClampToReferenceInsideBoundry(q, reference[i], boundary, 0,
                                               path_passes::LimitAt(limits, i, 0.5));
        },
    };
    const Clamp& clamp = clamps[seed % std::size(clamps)];
    QuaternionPath clamped_every = start, clamped_buffer = start, clamped = start;
    EverySample(clamped_every, clamped_buffer, options, [&](const QuaternionPath& p, size_t i) {
      return clamp(QuaternionThirdKernel(p, i), i);
    });
    path_passes::SmoothAndClamp(clamped, options, clamp);
    EXPECT_TRUE(SameBits(clamped, clamped_every));
    // The half kernel's own loops, with and without samples that rest in the last passes.
    std::vector<uint8_t> mask(random() % (size + 2));
    for (auto& held : mask) held = random() % 3 == 0 ? 0xff : 0;
    const int half_passes = std::max(options.passes, 0);
    const int passes_for_all = std::min(half_passes, static_cast<int>(0.7 * half_passes + 0.5) + 1);
    QuaternionPath masked_every = start, masked_buffer = start, masked;
    EverySample(masked_every, masked_buffer, {.passes = passes_for_all}, QuaternionHalfKernel);
    EverySample(masked_every, masked_buffer, {.passes = half_passes - passes_for_all},
                [&](const QuaternionPath& p, size_t i) {
                  return i < mask.size() && mask[i] != 0 ? p[i] : QuaternionHalfKernel(p, i);
                });
    SmoothQuaternionPathMasked(half_passes, mask, start, masked);
    EXPECT_TRUE(SameBits(masked, masked_every));
    if (options.stop_early && options.passes > 2 && size > 3) {
      QuaternionPath all = start, all_buffer = start;
      EverySample(all, all_buffer, {.passes = options.passes}, nexts[kernel]);
      (SameBits(all, every) ? fully_smoothed : stopped_early) += 1;
    }
  }
  // The early stop was taken, and passed by, among the draws.
  EXPECT_GT(stopped_early, 5);
  EXPECT_GT(fully_smoothed, 5);
}

// Pins as a thinned feed lays them, beside each stretch that it left out: runs of pinned and free
// samples of drawn lengths; or scattered, all, none, or no list of one mark a sample.
std::vector<bool> DrawPins(PathMaker& maker, size_t size, unsigned kind) {
  auto& random = maker.random();
  std::vector<bool> pinned(size, false);
  switch (kind) {
    case 0:
      for (size_t i = 0; i < size;) {
        const size_t free = random() % 300, pins = 1 + random() % 60;
        i = std::min(size, i + free);
        for (size_t end = std::min(size, i + pins); i < end; ++i) pinned[i] = true;
      }
      break;
    case 1:
      for (size_t i = 0; i < size; ++i) pinned[i] = random() % 7 == 0;
      break;
    case 2:
      pinned.assign(size, true);
      break;
    case 3:
      break;
    default:
      pinned.resize(random() % (size + 1));
  }
  return pinned;
}

// After the first pass each piece of free samples between pinned ones, whose values no longer
// change, makes its passes on its own; the path is that of passes over every sample, bit for bit.
TEST(PathPasses, PiecesBetweenPinnedSamplesGiveTheBitsOfPassesOverEverySample) {
  const BoundryPtr wide = Boundary(90, 5, 40), tight = Boundary(100, 2, 8);
  const BoundryPtr unmatched = Boundary(90, 4, 30);
  unmatched->mode = kBoundryUnmatchedRig;
  const std::vector<BoundryPtr> tables[] = {
      {wide, tight}, {tight, wide, unmatched}, {unmatched, wide}};
  int in_pieces = 0;
  for (unsigned seed = 0; seed < 100; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    auto& random = maker.random();
    // The longest holds a piece long enough to be worked in parallel itself.
    const size_t sizes[] = {0, 1, 2, 3, 4, 9, 60, 700, 3000, 20000};
    const bool long_piece = seed % 20 == 7;
    const size_t size =
        long_piece ? sizes[std::size(sizes) - 1] : sizes[random() % std::size(sizes)];
    const QuaternionPath start = maker.Make(size), reference = maker.Make(size);
    std::vector<double> limits(random() % (size + 2));
    for (double& limit : limits) limit = maker.Uniform(0, 0.2);
    const std::vector<bool> pinned = DrawPins(maker, size, long_piece ? 3 : random() % 5);
    const std::vector<BoundryPtr>& table = tables[random() % std::size(tables)];
    std::vector<int> indices(size);
    for (int& index : indices) index = static_cast<int>(random() % table.size());
    const int pass_counts[] = {-1, 0, 1, 2, 5, 30, 120};
    const int passes = size > 5000 ? 1 + static_cast<int>(random() % 6)
                                   : pass_counts[random() % std::size(pass_counts)];
    const bool stop_early = !long_piece && random() % 4 == 0;
    SCOPED_TRACE(testing::Message() << size << " samples, " << passes << " passes");
    const ProjectBoundry& rig = *table.front();
    const auto every_next = [&](const QuaternionPath& p, size_t i) {
      if (pinned.size() == size && pinned[i]) return reference[i];
      const Quaterniond q = QuaternionThirdKernel(p, i);
      const BoundryPtr& boundary = table[indices[i]];
      const double upper = path_passes::LimitAt(limits, i, boundary->GetRotateThreshold());
      if (rig.mode != kBoundryUnmatchedRig) {
        return ClampToReferenceInsideBoundry(q, reference[i], boundary, 0, upper);
      }
      return ClampToReferenceWithThresholds(q, reference[i], boundary,
                                            rig.GetMinimalRotateThreshold(), upper);
    };
    QuaternionPath every = start, every_buffer = start;
    EverySample(every, every_buffer, {.passes = passes, .stop_early = stop_early}, every_next);
    QuaternionPath smoothed = start;
    SmoothQuaternionPathPerSampleBoundry(smoothed, reference, limits, table, indices, passes,
                                         stop_early, pinned);
    EXPECT_TRUE(SameBits(smoothed, every));
    if (!stop_early && passes > 1 && pinned.size() == size && size > 2) ++in_pieces;
  }
  EXPECT_GT(in_pieces, 15);
}

// The loops that hold each pinned sample at the value a pass hands it, clamping it only where it
// left its reference, take the kernels that share their neighbours' slerps; the path is that of
// passes of the kernel itself over every sample, bit for bit.
TEST(PathPasses, HeldPinsBesideKernelsThatShareTheirSlerpsGiveTheBitsOfPassesOverEverySample) {
  const BoundryPtr wide = Boundary(90, 5, 40), tight = Boundary(100, 2, 8);
  const BoundryPtr unmatched = Boundary(90, 4, 30);
  unmatched->mode = kBoundryUnmatchedRig;
  const BoundryPtr boundaries[] = {wide, tight, unmatched};
  for (unsigned seed = 0; seed < 80; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    auto& random = maker.random();
    const size_t sizes[] = {0, 1, 2, 3, 4, 9, 60, 700, 3000};
    const size_t size = sizes[random() % std::size(sizes)];
    const QuaternionPath start = maker.Make(size), first = maker.Make(size);
    QuaternionPath second = maker.Make(size);
    // Pinned samples start at their first reference, as the levelled path is both.
    const std::vector<bool> pinned = DrawPins(maker, size, random() % 5);
    QuaternionPath pinned_start = start;
    for (size_t i = 0; i < pinned.size() && i < size; ++i) {
      if (pinned[i] && random() % 4 != 0) pinned_start[i] = first[i];
    }
    std::vector<double> limits(random() % (size + 2));
    for (double& limit : limits) limit = maker.Uniform(0, 0.2);
    const BoundryPtr& boundary = boundaries[random() % std::size(boundaries)];
    const int pass_counts[] = {-1, 0, 1, 2, 5, 30, 120};
    const int passes = pass_counts[random() % std::size(pass_counts)];
    const bool stop_early = random() % 3 == 0;
    SCOPED_TRACE(testing::Message() << size << " samples, " << passes << " passes");
    using Clamp = std::function<Quaterniond(const Quaterniond&, size_t)>;
    const auto every_with = [&](const QuaternionPath& reference, const Clamp& clamp) {
      QuaternionPath every = pinned_start, buffer = pinned_start;
      EverySample(every, buffer, {.passes = passes, .stop_early = stop_early},
                  [&](const QuaternionPath& p, size_t i) {
                    if (pinned.size() == size && pinned[i]) {
                      return p[i].coeffs() == reference[i].coeffs() ? p[i] : clamp(p[i], i);
                    }
                    return clamp(QuaternionThirdKernel(p, i), i);
                  });
      return every;
    };
    QuaternionPath between = pinned_start;
    SmoothQuaternionPathTwoReferences(between, first, second, boundary, passes, stop_early, pinned);
    EXPECT_TRUE(SameBits(between, every_with(first, [&](const Quaterniond& q, size_t i) {
                           return ClampBetweenReferences(first[i], second[i], q, boundary);
                         })));
    QuaternionPath thresholds = pinned_start;
    SmoothQuaternionPathWithThresholds(thresholds, first, limits, boundary, passes, stop_early,
                                       pinned);
    EXPECT_TRUE(SameBits(thresholds, every_with(first, [&](const Quaterniond& q, size_t i) {
                           const double upper =
                               path_passes::LimitAt(limits, i, boundary->GetRotateThreshold());
                           if (boundary->mode != kBoundryUnmatchedRig) {
                             return ClampToReferenceInsideBoundry(q, first[i], boundary, 0, upper);
                           }
                           return ClampToReferenceWithThresholds(
                               q, first[i], boundary, boundary->GetMinimalRotateThreshold(), upper);
                         })));
  }
}

// Kernels taken in ascending order share the slerps of a pair of neighbours; taken in any order,
// on turns, repeats, opposite signs and samples that are no rotation, they are the kernel's bits.
TEST(PathPasses, KernelsThatShareTheirNeighboursSlerpsGiveTheKernelsBits) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    const QuaternionPath path = maker.Make(500);
    path_passes::ThirdKernels thirds;
    path_passes::HalfKernels halves;
    for (size_t i = 1; i + 1 < path.size(); i += 1 + (maker.random()() % 5 == 0 ? 1 : 0)) {
      EXPECT_TRUE(path_passes::SameBits(thirds(path, i), QuaternionThirdKernel(path, i))) << i;
      EXPECT_TRUE(path_passes::SameBits(halves(path, i), QuaternionHalfKernel(path, i))) << i;
    }
  }
}

// A zero quaternion never settles a pass against itself, so a path that holds one at an end, which
// no pass moves, is smoothed through every pass though the rest stops moving.
TEST(PathPasses, ASampleThatIsNoRotationKeepsEveryPass) {
  for (const bool zero : {true, false}) {
    SCOPED_TRACE(zero);
    QuaternionPath path(50, Quaterniond::Identity());
    path[25] = Turn(0.01, Vector3d::UnitZ());
    if (zero) path.front().coeffs().setZero();
    QuaternionPath all = path, all_buffer = path, moved = path, moved_buffer = path;
    path_passes::Run(moved, moved_buffer, {.passes = 40, .stop_early = true},
                     QuaternionThirdKernel);
    EverySample(all, all_buffer, {.passes = 40}, QuaternionThirdKernel);
    EXPECT_EQ(SameBits(moved, all), zero);
  }
}

// The means of a block of windows are found in parallel and the clamps of the limiters too; both
// are held against the running sums and clamps taken one sample after another. A limiter that
// keeps its pinned samples at their references finds no mean for them.
TEST(PathPasses, ParallelMeansAndClampsGiveTheBitsOfOneAfterAnother) {
  const BoundryPtr wide = Boundary(90, 5, 40), tight = Boundary(100, 2, 8);
  const std::vector<BoundryPtr> table = {wide, tight};
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    // The means are found a block of 65,536 windows at a time.
    const size_t sizes[] = {5, 40, 4097, 9000};
    const size_t size = seed == 5 ? 70000 : sizes[seed % std::size(sizes)];
    const QuaternionPath start = maker.Make(size), reference = maker.Make(size);
    const int window = 4 + static_cast<int>(maker.random()() % 200);
    QuaternionPath serial = start;
    const int half = std::min(window / 2, static_cast<int>(size) / 2 - 1);
    if (half >= 2 && size > static_cast<size_t>(2 * half + 2)) {
      ForEachCentredSum<Eigen::Matrix4d>(
          size, half, Eigen::Matrix4d::Zero(),
          [&](size_t i) -> Eigen::Matrix4d {
            return start[i].coeffs() * start[i].coeffs().transpose();
          },
          [&](size_t i, const Eigen::Matrix4d& sum, double) {
            serial[i] = DominantQuaternion(sum);
          });
    }
    const QuaternionPath means = serial;
    const double limit = maker.Uniform(0, 0.1);
    for (size_t i = 0; i < size; ++i) serial[i] = ClampToReference(serial[i], reference[i], limit);
    QuaternionPath parallel = start;
    LimitQuaternionPathWithMaxLimit(parallel, reference, {}, limit, window);
    EXPECT_TRUE(SameBits(parallel, serial));

    const std::vector<bool> pinned = DrawPins(maker, size, maker.random()() % 5);
    const bool pins = pinned.size() == size;
    std::vector<int> indices(size);
    for (int& index : indices) index = static_cast<int>(maker.random()() % table.size());
    QuaternionPath per_sample = means, threshold = means;
    for (size_t i = 0; i < size; ++i) {
      if (pins && pinned[i]) {
        per_sample[i] = threshold[i] = reference[i];
        continue;
      }
      const BoundryPtr& boundary = table[indices[i]];
      per_sample[i] = ClampToReferenceInsideBoundry(means[i], reference[i], boundary,
                                                    boundary->GetMinimalRotateThreshold(),
                                                    boundary->GetRotateThreshold());
      threshold[i] = ClampToReference(means[i], reference[i], wide->GetMinimalRotateThreshold());
    }
    QuaternionPath limited = start;
    LimitQuaternionPathPerSampleBoundry(limited, reference, {}, table, indices, window, pinned);
    EXPECT_TRUE(SameBits(limited, per_sample));
    if (pins) {
      limited = start;
      LimitQuaternionPath(limited, reference, {}, wide, window, pinned);
      EXPECT_TRUE(SameBits(limited, threshold));
    }

    // The limiters that hold a pinned sample at its value on entry, clamped only where it left
    // its reference, which some pinned samples start at.
    QuaternionPath held_start = start;
    for (size_t i = 0; pins && i < size; ++i) {
      if (pinned[i] && maker.random()() % 2 == 0) held_start[i] = reference[i];
    }
    const QuaternionPath second = maker.Make(size);
    QuaternionPath held_means = held_start;
    WindowedQuaternionMean(held_start, held_means, window);
    QuaternionPath inside = held_means, between = held_means;
    for (size_t i = 0; i < size; ++i) {
      const bool held = pins && pinned[i];
      const Quaterniond& q = held ? held_start[i] : held_means[i];
      inside[i] = between[i] = q;
      if (held && q.coeffs() == reference[i].coeffs()) continue;
      inside[i] = ClampToReferenceInsideBoundry(
          q, reference[i], tight, tight->GetMinimalRotateThreshold(), tight->GetRotateThreshold());
      between[i] = ClampBetweenReferences(reference[i], second[i], q, wide);
    }
    limited = held_start;
    LimitQuaternionPathWithThresholds(limited, reference, {}, tight, window, pinned);
    EXPECT_TRUE(SameBits(limited, inside));
    limited = held_start;
    LimitQuaternionPathTwoReferences(limited, reference, second, wide, window, pinned);
    EXPECT_TRUE(SameBits(limited, between));
  }
}

// Every direction of an open path in every pass, the neighbours left out as the smoothing reads
// them: by ascending index, inside the ends.
void EveryDirection(std::vector<Vector3d>& path, int passes,
                    const std::function<Vector3d(const Vector3d&, const Vector3d&)>& pull_back,
                    const std::vector<LeftOutNeighbours>& left_out) {
  if (path.size() < 2) return;
  const size_t last = path.size() - 1;
  const std::vector<Vector3d> entry = path;
  std::vector<Vector3d> next = path;
  const auto midpoint = [](const Vector3d& a, const Vector3d& b) {
    return Vector3d((a + b) * (0.5 / std::sqrt((a.dot(b) + 1) * 0.5)));
  };
  for (int pass = 0; pass < std::max(passes, 1); ++pass) {
    size_t from = 1;
    const auto plain_up_to = [&](size_t end) {
      for (size_t i = from; i < end; ++i) {
        next[i] = pull_back(midpoint(path[i - 1], path[i + 1]), entry[i]);
      }
    };
    for (const LeftOutNeighbours& n : left_out) {
      if (n.index < from || n.index >= last) continue;
      plain_up_to(n.index);
      const size_t i = n.index;
      const Vector3d m =
          n.side == LeftOutNeighbours::kBoth     ? Vector3d((n.turn * path[i]).normalized())
          : n.side == LeftOutNeighbours::kBefore ? midpoint(n.turn * path[i], path[i + 1])
                                                 : midpoint(path[i - 1], n.turn * path[i]);
      next[i] = pull_back(m, entry[i]);
      from = i + 1;
    }
    plain_up_to(last);
    path.swap(next);
  }
}

TEST(PathPasses, DirectionsFoundInParallelGiveTheBitsOfFindingThemInTurn) {
  for (unsigned seed = 0; seed < 80; ++seed) {
    SCOPED_TRACE(seed);
    PathMaker maker(seed);
    auto& random = maker.random();
    const size_t sizes[] = {0, 1, 2, 3, 5, 80, 700, 70000};
    const size_t size = sizes[random() % std::size(sizes)];
    const Vector3d reference = maker.RandomAxis().normalized();
    std::vector<Vector3d> start;
    for (const Quaterniond& q : maker.Make(size)) start.push_back(q.normalized() * reference);
    std::vector<LeftOutNeighbours> left_out;
    for (size_t k = 0; k < size / 20; ++k) {
      LeftOutNeighbours n;
      n.index = random() % size;
      n.side = static_cast<LeftOutNeighbours::Side>(random() % 3);
      if (random() % 3 != 0) n.turn = Turn(maker.Uniform(-0.02, 0.02), maker.RandomAxis()).matrix();
      left_out.push_back(n);
    }
    // Mostly ascending, as the viewport filter lists them; the rest the smoothing passes over.
    std::sort(left_out.begin(), left_out.end() - std::ssize(left_out) / 5,
              [](const auto& a, const auto& b) { return a.index < b.index; });
    const double limit = maker.Uniform(0, 20);
    // A long path's passes go in rounds of some dozens, the last one cut short.
    const int passes_drawn[] = {-1, 0, 1, 3, 40, size < 10000 ? 450 : 75};
    const int passes = passes_drawn[random() % std::size(passes_drawn)];
    const double cosine = std::cos(ToRadians(limit));
    const auto beyond = [cosine](const Vector3d& m, const Vector3d& e) {
      const double excess = cosine - m.dot(e);
      return excess > 0 ? SlerpVector3(m, e, excess * 0.5) : m;
    };
    std::vector<Vector3d> every = start, found = start;
    EveryDirection(every, passes, beyond, left_out);
    SmoothDirectionPath(found, limit, passes, left_out);
    EXPECT_TRUE(SameBits(found, every));
    const float weight = static_cast<float>(maker.Uniform(0, 0.3));
    every = start;
    found = start;
    EveryDirection(
        every, passes,
        [weight](const Vector3d& m, const Vector3d& e) { return SlerpVector3(m, e, weight); }, {});
    SmoothDirectionPathWeighted(found, weight, passes);
    EXPECT_TRUE(SameBits(found, every));
  }
}

}  // namespace
}  // namespace tvq
