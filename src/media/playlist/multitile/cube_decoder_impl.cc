/*
 * Picks the slices of a cube-tile pyramid that a view on the sphere needs. InitCubePyramid() fills
 * in missing rates and the cube width, then builds the levels that the selection methods read.
 * Update() starts at the level matching the horizontal field, lets CalcVisibleSlices() sample the
 * six faces there, and moves on to the next level while the budget is exceeded. The vertical field
 * is derived from view size, horizontal field and distance, so a change to one of them has to pass
 * through UpdateVerticalFov().
 */
#include "media/playlist/multitile/cube_decoder_impl.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "base/log.h"
#include "geometry/angles.h"
#include "media/playlist/multitile/video_layer.h"

namespace hqc {
namespace {

constexpr double kDefaultLevelRatio = 0.7;
constexpr float kFullTurn = 360;

}  // namespace

// Half the height over the focal length gives a ray's angle at the camera; the sine rule then
// turns it into an arc at the centre. At distance 0, 90 degrees across 1920 by 1080 pixels give a
// doubled focal length of 1920, a half angle of about 29.4 degrees and an arc of about 58.7.
float CalcSphereFov(float distance, float h_fov, int32_t width, int32_t height,
                    float& visible_height) {
  const float twice_focal_length =
      (std::cos(h_fov / 2) + distance) * static_cast<float>(width) / std::sin(h_fov / 2);
  const float half_angle = std::atan2(static_cast<float>(height), twice_focal_length);
  if (distance > 1) {
    const float horizon = std::asin(1 / distance);
    // A ray steeper than the tangent misses the sphere, and the asin() at the end would return NaN
    // for it. The arc stops at the tangent point instead, where both formulas agree.
    if (half_angle > horizon) {
      visible_height = std::tan(horizon) * twice_focal_length;
      return std::numbers::pi_v<float> + 2 * horizon;
    }
  }
  return 2 * (std::asin(std::sin(half_angle) * distance) + half_angle);
}

DynamicStreamCubeDecoderImpl::DynamicStreamCubeDecoderImpl(CubePyramidParams params)
    : params_(std::move(params)) {}

Status DynamicStreamCubeDecoderImpl::InitCubePyramid() {
  CompleteRates();
  if (params_.num_pyramid_level != std::ssize(params_.resize_rate_pyramid)) {
    LOG(V) << "num_pyramid_level != resize_rate_pyramid.size()";
    return Status(kException);
  }
  if (params_.cube_width == 0) {
    if (params_.pano_width <= 0 || params_.pano_height < 0) {
      LOG(V) << "input pano width or cube width is not setted\n";
      return Status(kException);
    }
    params_.cube_width = tvq::NominalCubeWidth(static_cast<float>(params_.pano_width),
                                               static_cast<float>(params_.pano_height));
  }
  return BuildLevels();
}

void DynamicStreamCubeDecoderImpl::CompleteRates() {
  std::vector<float>& rates = params_.resize_rate_pyramid;
  if (!rates.empty()) {
    params_.num_pyramid_level = static_cast<int32_t>(rates.size());
    return;
  }
  for (int32_t i = 0; i < params_.num_pyramid_level; ++i) {
    rates.push_back(static_cast<float>(std::pow(kDefaultLevelRatio, i)));
  }
}

Status DynamicStreamCubeDecoderImpl::BuildLevels() {
  std::vector<CubePyramidLevel> levels;
  int64_t slice_total = 0;
  for (int32_t i = 0; i < params_.num_pyramid_level; ++i) {
    std::optional<CubePyramidLevel> level = MakeCubePyramidLevel(params_, i);
    // Slice numbers run on through the levels, so their total has to fit 32 bits too.
    if (level) slice_total += level->slice_num;
    if (!level || !std::in_range<int32_t>(slice_total)) {
      LOG(V) << "unusable slice size or resize rate, level: " << i;
      return Status(kInvalidParam);
    }
    level->h_fov = i < std::ssize(params_.level_fovs) ? params_.level_fovs[i] : MatchingFov(i);
    LOG(I) << "level: " << i << ", cube_width_real: " << level->cube_width_real
           << ", h_fov: " << level->h_fov << ", slice_num:" << level->slice_num;
    levels.push_back(*level);
  }
  // Replaced only once every level is built, so a failure leaves the earlier levels in place.
  levels_ = std::move(levels);
  return {};
}

void DynamicStreamCubeDecoderImpl::SetViewSize(int32_t width, int32_t height) {
  view_width_ = width;
  view_height_ = height;
  UpdateVerticalFov();
  for (CubePyramidLevel& level : levels_) level.h_fov = MatchingFov(level.level);
}

Status DynamicStreamCubeDecoderImpl::Update(std::set<int32_t>& slices, float yaw, float pitch,
                                            float roll, float h_fov, float distance) {
  // Each pass clears the set, so the result holds slices of a single level. If even the last level
  // is over its budget, its slices are returned all the same.
  for (size_t level = ChooseLevel(h_fov); level < levels_.size(); ++level) {
    CalcVisibleSlices(slices, yaw, pitch, roll, h_fov, distance, level);
    if (!ExceedsBudget(level, slices.size())) break;
  }
  return {};
}

void DynamicStreamCubeDecoderImpl::CalcVisibleSlices(std::set<int32_t>& slices, float yaw,
                                                     float pitch, float roll, float h_fov,
                                                     float distance, size_t level) {
  CHECK(level < levels_.size());
  slices.clear();
  if (h_fov != h_fov_ || distance != distance_) {
    h_fov_ = h_fov;
    distance_ = distance;
    UpdateVerticalFov();
  }

  int32_t first_index = 0;
  for (size_t i = 0; i < level; ++i) first_index += levels_[i].slice_num;
  const SphereView view(yaw, pitch, roll, h_fov_, v_fov_, distance_);
  const FaceSampler sampler(levels_[level], params_.enable_eac);
  for (int face = 0; face < kCubeFaceCount; ++face) {
    sampler.MarkVisible(face, view, face_masks_[face]);
    sampler.CollectSlices(face, face_masks_[face], first_index, slices);
  }
}

float DynamicStreamCubeDecoderImpl::MatchingFov(size_t level) const {
  const float width = static_cast<float>(params_.pano_width) * params_.resize_rate_pyramid[level];
  return kFullTurn / width * static_cast<float>(view_width_);
}

// Each level serves the fields of view that are nearer to its own than to a neighbour's.
size_t DynamicStreamCubeDecoderImpl::ChooseLevel(float h_fov) const {
  // Expects fields that grow with the index, thus falling rates. With a 3840 pixel panorama, a
  // 1920 pixel view and rates 1, 0.7 and 0.49, the levels match about 180, 257 and 367 degrees.
  // The borders lie near 219 and 312, so a field of 230 selects level 1.
  float low = 0;
  for (size_t i = 0; i < levels_.size(); ++i) {
    const bool is_last = i + 1 == levels_.size();
    const float high = is_last ? kFullTurn : (levels_[i].h_fov + levels_[i + 1].h_fov) / 2;
    if (low <= h_fov && h_fov < high) return i;
    low = high;
  }
  return 0;
}

bool DynamicStreamCubeDecoderImpl::ExceedsBudget(size_t level, size_t slice_count) const {
  // A level without an entry has no limit. std::cmp_greater keeps the sign, where a plain
  // comparison would turn a budget of -1 into a huge unsigned number.
  return level < params_.slice_budgets.size() &&
         std::cmp_greater(slice_count, params_.slice_budgets[level]);
}

void DynamicStreamCubeDecoderImpl::UpdateVerticalFov() {
  float visible_height = 0;
  const float radians = CalcSphereFov(distance_, static_cast<float>(tvq::ToRadians(h_fov_)),
                                      view_width_, view_height_, visible_height);
  v_fov_ = static_cast<float>(tvq::ToDegrees(radians));
  if (visible_height > 0) {
    const float covered = visible_height / static_cast<float>(view_height_);
    visible_band_ = {0, (1 - covered) / 2, 1, covered};
  }
  view_changed_ = true;
}

}  // namespace hqc
