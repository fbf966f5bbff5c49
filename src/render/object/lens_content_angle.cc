/*
 * Finds the angle by scaling the pixel radius to the units of the lens's quartic radius curve and
 * solving that curve between 0 and half the field of view.
 */
#include "render/object/lens_content_angle.h"

#include <vector>

#include "geometry/quartic.h"
#include "lens/curve/vision_table.h"

namespace qelrender {

double ContentAngleFromLensRadius(float lensRadius, float contentRadius, int32_t lensType) {
  const float fov = static_cast<float>(hqc::GetLensFov(lensType));
  const float half = fov * 0.5f;
  if (contentRadius >= lensRadius) return half;
  std::vector<double> c;
  hqc::GetLensDistortion(c, lensType);
  const double h = half;
  const double maxRadius = c[0] + h * (c[1] + h * (c[2] + h * (c[3] + h * c[4])));
  // 750 of 1000 pixels become 0.75 of the curve's value at half the field of view. Subtracting the
  // target from c[0] below turns the search into finding a root.
  const float target = contentRadius * (static_cast<float>(maxRadius) / lensRadius);
  return SolveQuarticInRange(c[0] - target, c[1], c[2], c[3], c[4], 0.0,
                             static_cast<double>(fov) * 0.5);
}

}  // namespace qelrender
