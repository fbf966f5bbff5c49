/*
 * Fills lists that describe multi-lens rigs: lens angles by camera type, lens setups from parallel
 * lists of measurements, and small views around a six-lens ring. The two seam builders share
 * `PatchAfterLens`, which places a view by its lens index, an offset in yaw and a pitch.
 * Neighbouring lenses of the ring stand 60 degrees apart, and the indices wrap, so the sixth lens
 * neighbours the first.
 */
#include "lens/convert/rig_tables.h"

#include <algorithm>

#include "lens/curve/vision_table.h"
#include "lens/offset/lens_rotation.h"

namespace tvq::OffsetConvert {
namespace {

constexpr int kRingLenses = 6;
constexpr int kLensSpacing = 360 / kRingLenses;
constexpr int kHalfSpacing = kLensSpacing / 2;

std::vector<LensAngleEntry> Ring(float x, int step_z) {
  std::vector<LensAngleEntry> ring;
  for (int i = 0; i < kRingLenses; ++i) ring.push_back({x, 0, static_cast<float>(i * step_z), i});
  return ring;
}

// How far past its first lens each column of a layout lies.
std::vector<int> ColumnOffsets(int layout) {
  // One column is built per lens for each offset returned, so the empty list of an unknown layout
  // leads to no patches.
  switch (layout) {
    case kSeamsBetweenLenses:
      return {kHalfSpacing};
    case kSeamsOnNextLens:
      return {kLensSpacing};
    case kSeamsOnOwnLens:
      return {0};
    case kSeamsAtAllThree:
      return {0, kHalfSpacing, kLensSpacing};
    default:
      return {};
  }
}

SeamPatch PatchAfterLens(int lens, int offset, float pitch) {
  // Lens 5 with an offset of 30 gets a yaw of -30 - 300 = -330 and is paired with lens 0.
  const auto yaw = static_cast<float>(-offset - kLensSpacing * lens);
  return {.lens_a = lens,
          .lens_b = (lens + 1) % kRingLenses,
          .rotation = hqc::RotZ(yaw) * hqc::RotY(pitch)};
}

}  // namespace

void GetRigLensAngles(std::vector<LensAngleEntry>& entries, int camera_type) {
  switch (camera_type) {
    case 0:
      entries = {{0, 0, 0, 0}, {0, 0, 0, 1}};
      break;
    case 6:
      entries = {{-240, 0, 0, 2}, {90, -120, 0, 1}, {}};
      break;
    case 7:
      entries = {
          {180, 0, 0, 0}, {180, 0, -90, 1}, {180, 0, -180, 2}, {180, 0, -270, 3}, {0, -90, 180, 0}};
      break;
    case 9:
      entries = Ring(180, -kLensSpacing);
      break;
    default:
      entries.clear();
  }
}

void GetRingLensAngles(std::vector<LensAngleEntry>& entries, int camera_type) {
  entries.clear();
  // Types 6 and 7 get other angles here than from `GetRigLensAngles`, so the two tables cannot
  // replace each other.
  if (camera_type == 6) entries = Ring(180, -kLensSpacing);
  if (camera_type == 7 || camera_type == 8) entries = Ring(0, kLensSpacing);
}

void BuildLensSetups(std::vector<LensSetupEntry>& entries, const std::vector<int>& center_x,
                     const std::vector<int>& center_y, const std::vector<int>& radius,
                     const std::vector<int>& width, const std::vector<int>& height,
                     const std::vector<int>& lens_types) {
  entries.clear();
  const size_t shortest =
      std::min({center_y.size(), radius.size(), width.size(), height.size(), lens_types.size()});
  // Longer lists are accepted and their surplus ignored: three radii serve two centres, but one
  // radius for two centres gives no entries at all.
  if (shortest < center_x.size()) return;
  for (size_t i = 0; i < center_x.size(); ++i) {
    entries.push_back({static_cast<float>(hqc::GetLensFov(lens_types[i])), center_x[i], center_y[i],
                       radius[i], width[i], height[i], lens_types[i]});
  }
}

void BuildLensSetupsModeOne(std::vector<LensSetupEntry>& entries, const std::vector<int>& center_x,
                            const std::vector<int>& center_y, const std::vector<int>& radius,
                            const std::vector<int>& width, const std::vector<int>& height,
                            const std::vector<int>& lens_types) {
  BuildLensSetups(entries, center_x, center_y, radius, width, height, lens_types);
  for (LensSetupEntry& entry : entries) entry.layout = 1;
}

void BuildSeamPatches(std::vector<SeamPatch>& patches, int camera_type, int layout) {
  constexpr float kPitches[] = {70, 35, 0, -35, -70};
  patches.clear();
  if (camera_type != 6 && camera_type != 7) return;
  int column = 0;
  for (int lens = 0; lens < kRingLenses; ++lens) {
    // With `kSeamsAtAllThree` the last column of lens 0 and the first of lens 1 both have a yaw of
    // -60 but name different lens pairs.
    for (const int offset : ColumnOffsets(layout)) {
      // The five patches of a column share the index of the first as their id: 0, 5, 10 and so on.
      // Columns are numbered on across lenses, so three offsets make 18 columns and 90 patches.
      const auto first_id = static_cast<int>(patches.size());
      for (const float pitch : kPitches) {
        SeamPatch& patch = patches.emplace_back(PatchAfterLens(lens, offset, pitch));
        patch.id = first_id;
        patch.column = column;
      }
      ++column;
    }
  }
}

void BuildDiagonalSeamPatches(std::vector<SeamPatch>& patches, int camera_type) {
  patches.clear();
  if (camera_type != 9) return;
  for (int lens = 0; lens < kRingLenses; ++lens) {
    for (const float pitch : {45.0f, -45.0f}) {
      // Read before the patch is added, so it is that patch's own index, from 0 to 11.
      const auto id = static_cast<int>(patches.size());
      patches.emplace_back(PatchAfterLens(lens, kHalfSpacing, pitch)).id = id;
    }
  }
}

}  // namespace tvq::OffsetConvert
