// What every map takes from the records of a calibration offset.
#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <opencv2/core/types.hpp>

#include "lens/model/geometry_wrapper.h"

namespace calmtrack {

// The full opening angle that maps accept, in radians: 5 % more than the lens type's.
double MaxFov(const tvq::LensOffset& lens);

// The model for a picture of `image_size`, mirrored if the record says so and open to MaxFov. Empty
// if the record names no model, or if that picture or the calibration's is smaller than 2 x 2.
std::shared_ptr<tvq::GeometryWrapperBase> CreateLensModel(const tvq::LensOffset& lens,
                                                          cv::Size image_size);

// From the camera body into the frame of one lens. The record of a pair's first lens lacks the half
// turn that sets it against the second.
Eigen::Quaterniond LensRotation(const tvq::LensOffsets& lenses, size_t index);

}  // namespace calmtrack
