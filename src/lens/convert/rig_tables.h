// Fixed descriptions of multi-lens rigs. Each builder replaces its list, which stays empty for a
// camera type or layout that it does not know. Angles are degrees.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace tvq::OffsetConvert {

struct LensAngleEntry {
  float x = 0, y = 0, z = 0;
  int group = 0;
};

// Camera types 0, 6, 7 and 9.
void GetRigLensAngles(std::vector<LensAngleEntry>& entries, int camera_type);
// The six-lens rings: camera types 6, 7 and 8.
void GetRingLensAngles(std::vector<LensAngleEntry>& entries, int camera_type);

// The slots are those of hqc::FisheyeLensParams, with the circle in whole pixels.
struct LensSetupEntry {
  float fov = 0;
  int centerX = 0, centerY = 0, radius = 0;
  int width = 0, height = 0;
  int lensType = 0;
  int auxWidth = 2048, auxHeight = 1024;
  int layout = 2;
  std::array<int, 4> reserved{};
};

// One entry for each of `center_x`; none when another list is shorter. The second form is for
// lenses that have a picture each (layout 1).
void BuildLensSetups(std::vector<LensSetupEntry>& entries, const std::vector<int>& center_x,
                     const std::vector<int>& center_y, const std::vector<int>& radius,
                     const std::vector<int>& width, const std::vector<int>& height,
                     const std::vector<int>& lens_types);
void BuildLensSetupsModeOne(std::vector<LensSetupEntry>& entries, const std::vector<int>& center_x,
                            const std::vector<int>& center_y, const std::vector<int>& radius,
                            const std::vector<int>& width, const std::vector<int>& height,
                            const std::vector<int>& lens_types);

// A small view that two neighbouring lenses of a ring both see.
struct SeamPatch {
  int id = 0;
  int column = 0;
  int lens_a = 0, lens_b = 0;
  int width = 300, height = 400;
  float fov = 30;
  cv::Matx33f rotation = cv::Matx33f::eye();
  std::array<int64_t, 2> reserved{};
};

enum SeamLayout : int {
  kSeamsBetweenLenses = 0,
  kSeamsOnNextLens = 1,
  kSeamsOnOwnLens = 2,
  kSeamsAtAllThree = 6,
};

// Columns of five patches, for camera types 6 and 7.
void BuildSeamPatches(std::vector<SeamPatch>& patches, int camera_type, int layout);
// One patch above and one below the horizon between each two lenses, for camera type 9.
void BuildDiagonalSeamPatches(std::vector<SeamPatch>& patches, int camera_type);

}  // namespace tvq::OffsetConvert
