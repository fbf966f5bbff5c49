#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asset/fisheye/fisheye_image_model.h"

namespace qelrender {

// A camera as the renderer draws its footage: the lenses, and how their pictures are blended.
struct FisheyeModel {
  FisheyeModel() = default;
  // `type_code` has the lens type in its low byte and the lens version above it.
  explicit FisheyeModel(std::vector<FisheyeImageModel> lens_list, int32_t blender_angle = 0,
                        int32_t type_code = 0);

  // These throw std::out_of_range for a lens that is not there.
  void ProjectToImage(size_t lens, const glm::vec3& direction, float* u, float* v) const {
    lenses.at(lens).ProjectToImage(direction, u, v);
  }
  void ProjectToLeftImage(const glm::vec3& direction, float* u, float* v) const {
    ProjectToImage(0, direction, u, v);
  }
  void ProjectToRightImage(const glm::vec3& direction, float* u, float* v) const {
    ProjectToImage(1, direction, u, v);
  }

  // A version-1 offset with three decimals. It is a valid one only for one or two lenses.
  std::string ToOffsetString() const;

  std::vector<FisheyeImageModel> lenses;
  int32_t lensType = 0;  // Of the first lens.
  int32_t lensVersion = 0;
  int32_t blenderAngle = 0;  // Degrees.
  bool optimizeBottomBlend = false;
  bool horizontalFlipLeft = false;
};

// Null for an invalid offset or a lens type that the lens table lacks. Whatever its version, the
// curves are those of the lens table.
std::shared_ptr<FisheyeModel> CreateBasicFisheyeModelFromOffset(const std::string& offset);

// The same, with the blend settings of the lens configuration if there is one.
std::shared_ptr<FisheyeModel> CreateFisheyeModelFromOffset(const std::string& offset);

}  // namespace qelrender
