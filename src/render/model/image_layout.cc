/*
 * Builds 3x3 texture-coordinate matrices for the layouts. Products act right to left, so in
 * Translate * Scale the coordinates are scaled before they are shifted.
 */
#include "render/model/image_layout.h"

namespace qelrender {
namespace {

glm::mat3 Translate(float x, float y) {
  glm::mat3 m(1.0f);
  // glm indexes columns first, so this fills the translation column.
  m[2] = glm::vec3(x, y, 1.0f);
  return m;
}

glm::mat3 Scale(float x, float y) {
  glm::mat3 m(1.0f);
  m[0][0] = x;
  m[1][1] = y;
  return m;
}

}  // namespace

glm::mat3 ImageLayout::GetTextureTransform(int32_t streamIndex, bool horizontalFlip) const {
  glm::mat3 m(1.0f);
  if (value_ == 2) {
    if (streamIndex == 1) m = m * Translate(-1.0f, 0.0f);
    m = m * Scale(2.0f, 1.0f);
  }
  if (!horizontalFlip) return m;
  if (streamIndex == 0 || streamIndex == 1) {
    // The offset is twice the half's centre: for stream 1 of the dual layout u' = 2(1.5 - u) - 1,
    // so u = 0.5 gives 1 and u = 1 gives 0.
    m = m * Translate(streamIndex == 0 ? 0.5f : 1.5f, 0.0f);
  }
  return m * Scale(-1.0f, 1.0f);
}

glm::mat3 ImageLayout::GetSubImageTransform() const {
  switch (value_) {
    case 3:
      return Scale(0.5f, 1.0f);
    case 4:
      return Translate(0.5f, 0.0f) * Scale(0.5f, 1.0f);
    case 5:
      return Scale(1.0f, 0.5f);
    case 6:
      return Translate(0.0f, 0.5f) * Scale(1.0f, 0.5f);
    default:
      return glm::mat3(1.0f);
  }
}

}  // namespace qelrender
