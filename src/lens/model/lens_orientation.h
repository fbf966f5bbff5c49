// Where a lens looks, from its calibration. Orientations are the look-at frames of
// geometry/look_at.h, in the camera body's axes. All functions are pure.
#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <string>

#include "lens/model/geometry_wrapper.h"
#include "lens/model/projection.h"

namespace tvq {

inline Eigen::Quaterniond HalfTurnAboutZ() { return {0, 0, 0, 1}; }

// The orientation that looks through the middle of the picture; the identity without a model.
Eigen::Quaterniond ComputeLensCenterOrientation(const std::shared_ptr<GeometryWrapperBase>& model,
                                                const Eigen::Quaterniond& lens_rotation);
Eigen::Quaterniond ComputeFisheyeCenterOrientation(
    const internal::fisheye::DistortProjection& fisheye, const Eigen::Quaterniond& lens_rotation);

// That of an offset's first lens, then a half turn about z; the identity for an unreadable offset.
Eigen::Quaterniond LensOrientationFromOffset(const std::string& offset);

// The axis-aligned rotation nearest to `rotation`, by rounding its matrix. It is not of unit length
// when `rotation` is far from all of them.
Eigen::Quaterniond RoundedLensOrientation(const Eigen::Quaterniond& rotation);

// Whether there are two lenses, about a half turn about z apart. It compares quaternions with their
// signs, so some pairs that are back to back fail it.
bool IsBackToBackLensPair(const LensOffsets& lenses);

// The first lens of an offset as a fisheye, whatever its model. False, with the outputs untouched,
// for an unreadable offset.
bool OffsetToFisheyeParams(internal::fisheye::DistortProjection& out, const std::string& offset);
bool OffsetToFisheyeParamsAndRotation(internal::fisheye::DistortProjection& out,
                                      Eigen::Quaterniond& rotation, const std::string& offset);

// The shortest rotation that takes the ray through the picture's middle onto the optical axis.
Eigen::Quaterniond FisheyeCenterRotation(const internal::fisheye::DistortProjection& fisheye);

// The half width and half height of the largest centred view (see geometry/view_plane.h) that stays
// within the middles of the picture's edges when the rays are turned by `q`.
Eigen::Vector2d ViewBorderExtent(const internal::fisheye::DistortProjection& fisheye,
                                 const Eigen::Quaterniond& q, double distance);

}  // namespace tvq
