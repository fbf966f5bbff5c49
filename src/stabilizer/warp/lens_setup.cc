/*
 * Turns one record of a calibration offset into a projection model sized for the picture, and into
 * the rotation from the camera body to that lens.
 */
#include "stabilizer/warp/lens_setup.h"

#include <algorithm>

#include "geometry/angles.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/model/lens_orientation.h"

namespace calmtrack {

double MaxFov(const tvq::LensOffset& lens) {
  constexpr double kMargin = 1.05;
  return tvq::ToRadians(tvq::GetLensFov(lens.lensType)) * kMargin;
}

std::shared_ptr<tvq::GeometryWrapperBase> CreateLensModel(const tvq::LensOffset& lens,
                                                          cv::Size image_size) {
  if (std::min({image_size.width, image_size.height, lens.width, lens.height}) < 2) return nullptr;
  auto model = tvq::CreateGeometryWrapper(lens);
  if (!model) return nullptr;
  model->SetFlipX(lens.mirrorFlag != 0);
  model->SetImageSize(image_size.width, image_size.height);
  model->SetFov(MaxFov(lens));
  return model;
}

Eigen::Quaterniond LensRotation(const tvq::LensOffsets& lenses, size_t index) {
  const Eigen::Quaterniond rotation(lenses[index].rotation);
  // In Eigen's product the right factor acts first, so the half turn is applied to the body
  // direction before the record's rotation. A single lens gets none.
  return lenses.size() == 2 && index == 0 ? rotation * tvq::HalfTurnAboutZ() : rotation;
}

}  // namespace calmtrack
