/*
 * Computes the warp maps of all lenses of a camera for a frame. Init builds a model, a renderer
 * and a body-to-lens rotation for each lens, kept in parallel vectors under the lens's index. A
 * request for maps is checked first; the stabiliser orientations at the lenses' times are then
 * averaged into one view rotation, which all lenses share. RenderLenses hands each renderer its
 * own block of the map and afterwards waits for them all, so on return no work is pending.
 */
#include "stabilizer/warp/multi_calmtrack_system.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/rotation.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {
namespace {

using Eigen::Quaterniond;

// Empty for an unreadable offset.
tvq::LensOffsets LensesOf(const std::string& offset) {
  tvq::LensOffsets lenses;
  tvq::ParseOffsetString(offset, lenses);
  return lenses;
}

}  // namespace

bool IsComputeTypeSupported(int type) {
  return type == kComputeCpu || (type == kComputeVulkan && hqc::vulkan_feature::VulkanSupport());
}

int MultiCalmtrackSystem::InitWithStabilizer(const std::string& offset, cv::Size map_size,
                                             cv::Size view_size, cv::Size image_size,
                                             StabilizerPtr stabilizer, bool normalize) {
  return Init(LensesOf(offset), map_size, view_size, image_size, std::move(stabilizer), normalize);
}

int MultiCalmtrackSystem::InitWithStabilizers(const std::string& offset, cv::Size map_size,
                                              cv::Size view_size, cv::Size image_size,
                                              Stabilizers stabilizers, bool normalize) {
  return Init(LensesOf(offset), map_size, view_size, image_size, std::move(stabilizers), normalize);
}

int MultiCalmtrackSystem::Init(const tvq::LensOffsets& lenses, cv::Size map_size,
                               cv::Size view_size, cv::Size image_size, StabilizerPtr stabilizer,
                               bool normalize) {
  // The pointer is repeated so that the other Init can index it by lens. Afterwards one copy is
  // enough, since the renderers hold their own; ComputeMapsMultiStabilizer then accepts one time
  // at most.
  const int result = Init(lenses, map_size, view_size, image_size,
                          Stabilizers(lenses.size(), stabilizer), normalize);
  if (result == 0) stabilizers_.resize(1);
  return result;
}

int MultiCalmtrackSystem::Init(const tvq::LensOffsets& lenses, cv::Size map_size,
                               cv::Size view_size, cv::Size image_size, Stabilizers stabilizers,
                               bool normalize) {
  // Tested before anything is cleared, so that an unreadable offset leaves the earlier set-up
  // working.
  if (lenses.empty()) return kFailed;
  ClearLenses();
  // A grid of one row would make GridSteps::Sphere divide by zero, as the latitude step is pi /
  // (rows - 1).
  if (stabilizers.size() < lenses.size() || map_size.width < 1 || map_size.height < 2) {
    return kFailed;
  }
  // AddLens reads these members, so they must be set before the loop.
  stabilizers_ = std::move(stabilizers);
  map_size_ = map_size;
  view_size_ = view_size;
  image_size_ = image_size;
  for (size_t i = 0; i < lenses.size(); ++i) {
    if (!AddLens(lenses, i, normalize)) {
      ClearLenses();
      return kFailed;
    }
  }
  return 0;
}

bool MultiCalmtrackSystem::AddLens(const tvq::LensOffsets& lenses, size_t index, bool normalize) {
  auto model = CreateLensModel(lenses[index], image_size_);
  if (!model) return false;
  auto renderer = std::make_shared<CalmtrackRender2>();
  renderer->SetProjection(model, GridSteps::Sphere(map_size_.width, map_size_.height), image_size_,
                          view_size_, normalize);
  renderer->SetStabilizer(stabilizers_[index]);
  renderer->SetGpuParams(MapParams::ForLens(lenses[index], image_size_));
  // A backend that cannot be set up fails the whole initialisation, although the renderer itself
  // would go on with the CPU.
  if (renderer->SetComputeType(compute_type, map_size_.width, map_size_.height) != 0) return false;

  // Nothing is stored until the last step that can fail has passed, which keeps the three vectors
  // equally long and one index valid for all.
  camera_models_.push_back(std::move(model));
  renderers_.push_back(std::move(renderer));
  lens_rotations_.push_back(LensRotation(lenses, index));
  return true;
}

void MultiCalmtrackSystem::ClearLenses() {
  ClearRenderers();
  ClearCameraModels();
  lens_rotations_.clear();
  stabilizers_.clear();
}

int MultiCalmtrackSystem::ComputeMaps(Times times, LensFlags lens_flags, const MapView& map,
                                      Quaterniond& orientation) {
  return ComputeWithFirstStabilizer(Mode::kOneStabilizer, times, lens_flags, map, orientation);
}

int MultiCalmtrackSystem::ComputeMapsAlternatingReadout(Times times, LensFlags lens_flags,
                                                        const MapView& map,
                                                        Quaterniond& orientation) {
  return ComputeWithFirstStabilizer(Mode::kAlternatingReadout, times, lens_flags, map, orientation);
}

int MultiCalmtrackSystem::ComputeWithFirstStabilizer(Mode mode, Times times, LensFlags lens_flags,
                                                     const MapView& map, Quaterniond& orientation) {
  if (!HasLensesFor(times, lens_flags) || stabilizers_.empty() || !stabilizers_[0]) return kFailed;
  if (!Fits(map)) return kWrongMapSize;
  std::vector<Quaterniond> at_times;
  stabilizers_[0]->GetQuaternions({times.begin(), times.end()}, at_times);
  // The conjugate of a unit quaternion is its inverse, so the view rotation applies the extra
  // rotation first and then undoes the average orientation. The orientation given back is its
  // inverse: the average followed by the inverse of the extra rotation.
  const Quaterniond view_rotation = tvq::AverageQuaternions(at_times).conjugate() * extra_rotation;
  orientation = view_rotation.conjugate();
  return RenderLenses(mode, times, lens_flags, map, view_rotation);
}

int MultiCalmtrackSystem::ComputeMapsMultiStabilizer(Times times, LensFlags lens_flags,
                                                     const MapView& map, Quaterniond& orientation) {
  if (!HasLensesFor(times, lens_flags) || stabilizers_.size() < times.size()) return kFailed;
  Eigen::Matrix4d outer_products = Eigen::Matrix4d::Zero();
  for (size_t i = 0; i < times.size(); ++i) {
    if (!stabilizers_[i]) return kFailed;
    Quaterniond at_time;
    stabilizers_[i]->GetQuaternion(times[i], at_time);
    // A quaternion and its negative are the same rotation. Their outer products are equal too, so
    // the sum does not depend on the signs: (0, 0, 0, 1) and (0, 0, 0, -1) both add 1 to the last
    // diagonal element, where a plain sum would cancel to zero.
    const Eigen::Vector4d view = (at_time.conjugate() * extra_rotation).coeffs();
    outer_products += view * view.transpose();
  }
  // Without a time the camera's own orientation is the identity, as in the other forms, and the
  // view is only turned by the extra rotation.
  const Quaterniond view_rotation =
      times.empty() ? extra_rotation : tvq::DominantQuaternion(outer_products);
  orientation = view_rotation.conjugate();
  // Comes after the orientation is written, because this form promises it even for a map of the
  // wrong size. Without times the map is not touched, so its size does not matter.
  if (!times.empty() && !Fits(map)) return kWrongMapSize;
  return RenderLenses(Mode::kStabilizerPerLens, times, lens_flags, map, view_rotation);
}

bool MultiCalmtrackSystem::HasLensesFor(Times times, LensFlags lens_flags) const {
  // A clock reads no NaN, and a rotation of no length turns nothing: the stabiliser would answer
  // for some other moment, and the map would pass for that of this frame.
  const auto finite = [](double value) { return std::isfinite(value); };
  // Fewer times than lenses are allowed and mean the first lenses.
  return times.size() <= renderers_.size() && times.size() <= lens_flags.size() &&
         std::ranges::all_of(times, finite) && std::isfinite(readout_time) &&
         extra_rotation.coeffs().allFinite() && extra_rotation.squaredNorm() > 0;
}

bool MultiCalmtrackSystem::Fits(const MapView& map) const {
  // Counts all lenses, even if fewer times are given: two lenses with a 1024 x 512 grid need 1024
  // columns and 1024 rows.
  return map.rows == std::ssize(renderers_) * map_size_.height && map.cols == map_size_.width;
}

int MultiCalmtrackSystem::RenderLenses(Mode mode, Times times, LensFlags lens_flags,
                                       const MapView& map, const Quaterniond& view_rotation) {
  int result = 0;
  for (size_t i = 0; i < times.size() && result == 0; ++i) {
    // A negative readout time runs the readout backwards. With 0.024 s, lens 0 gets -0.024 and
    // lens 1 gets 0.024.
    const bool reversed = mode == Mode::kAlternatingReadout && i % 2 == 0;
    const LensFrame frame{view_rotation, lens_rotations_[i], times[i],
                          reversed ? -readout_time : readout_time, lens_flags[i] != 0};
    const MapView block = map.Block(i, map_size_.height);
    view_size_ = map_size_;
    result = mode == Mode::kStabilizerPerLens ? renderers_[i]->CalcMapMultiStabilizer(block, frame)
                                              : renderers_[i]->CalcMap(block, frame);
  }
  // The GPU has the work of all lenses before the first wait.
  for (size_t i = 0; i < times.size(); ++i) {
    // Also runs when the loop above stopped early, so that the lenses already submitted are
    // completed before the caller gets its map back.
    if (renderers_[i]->WaitMap() != 0) result = kFailed;
  }
  return result;
}

Quaterniond& MultiCalmtrackSystem::CalcMap(Quaterniond& orientation, Times times,
                                           LensFlags lens_flags, const MapView& map) {
  // The result code is dropped. A call refused by the checks hands the orientation back as it came
  // in, so a caller who must notice failures needs ComputeMaps.
  ComputeMaps(times, lens_flags, map, orientation);
  return orientation;
}

Quaterniond& MultiCalmtrackSystem::CalcMapAlternatingReadout(Quaterniond& orientation, Times times,
                                                             LensFlags lens_flags,
                                                             const MapView& map) {
  ComputeMapsAlternatingReadout(times, lens_flags, map, orientation);
  return orientation;
}

Quaterniond& MultiCalmtrackSystem::CalcMapMultiStabilizer(Quaterniond& orientation, Times times,
                                                          LensFlags lens_flags,
                                                          const MapView& map) {
  ComputeMapsMultiStabilizer(times, lens_flags, map, orientation);
  return orientation;
}

int MultiCalmtrackSystem::CalcLensMap(double time, bool lens_flag, const Quaterniond& view_rotation,
                                      const MapView& view, int lens) {
  if (lens < 0 || lens >= std::ssize(renderers_)) return kFailed;
  // The view may differ in size from the map, but on the CPU the grid steps remain those set by
  // Init: a smaller view gets the upper left part of the lens's map. The view rotation is used as
  // given, without `extra_rotation`.
  view_size_ = cv::Size(view.cols, view.rows);
  const LensFrame frame{view_rotation, lens_rotations_[lens], time, readout_time, lens_flag};
  return renderers_[lens]->CalcMap(view, frame) == 0 ? renderers_[lens]->WaitMap() : kFailed;
}

Quaterniond MultiCalmtrackSystem::GetFirstLensViewRotation() const {
  if (lens_rotations_.empty()) return Quaterniond::Identity();
  constexpr double kRootHalf = std::numbers::sqrt2 / 2;
  // Eigen takes w first, and the components are the cosine and sine of half of 90 degrees. This
  // turn takes -x to +z, which the inverse lens rotation then carries into the body frame.
  const Quaterniond quarter_turn_about_y(kRootHalf, 0, kRootHalf, 0);
  return lens_rotations_[0].conjugate() * quarter_turn_about_y;
}

double MultiCalmtrackSystem::LookupHalfScaledValue(double x) const {
  constexpr double kScale = 500;
  if (value_table.empty()) return 0;
  if (value_table.size() == 1) return value_table[0].second * kScale;
  // Leaving out both ends of the table ensures that `next` and the entry before it exist, and
  // makes the outer segments extend beyond the ends. With (0, 0), (10, 1), (20, 3), x = 15 lies
  // between the last two and gives 2 * 500 = 1000; x = 25 uses the same two and gives 2000.
  const auto next = std::partition_point(value_table.begin() + 1, value_table.end() - 1,
                                         [x](const auto& entry) { return entry.first <= x; });
  const auto [x0, y0] = next[-1];
  const auto [x1, y1] = *next;
  return (y0 + (y1 - y0) * (x - x0) / (x1 - x0)) * kScale;
}

}  // namespace calmtrack
