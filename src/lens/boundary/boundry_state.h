#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <limits>
#include <memory>

#include "geometry/angles.h"
#include "lens/model/geometry_wrapper.h"

namespace tvq {

enum BoundryMode : int32_t {
  kBoundryFromRecord = 0,
  kBoundryOneLens = 1,       // Or a back-to-back pair, of which the first is used.
  kBoundryUnmatchedRig = 2,  // Any other pair, or more lenses.
  kBoundrySplitFrame = 4,    // The first circle lies off-centre, and a second lens fills in.
};

// The values of a ProjectBoundry. The view-path filters read them, and write the orientations and
// thresholds, directly. The models are shared with copies, and only the boundary replaces them.
struct BoundryState {
  std::shared_ptr<GeometryWrapperBase> model;
  std::shared_ptr<GeometryWrapperBase> secondModel;
  int32_t modelSlot = -1;  // Only archived.

  // L: from the camera body into each lens's frame.
  Eigen::Quaterniond lensOrientation = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond secondLensOrientation = Eigen::Quaterniond::Identity();
  // T: from the camera body into the view's frame; L rounded to the axes.
  Eigen::Quaterniond snappedLensOrientation = Eigen::Quaterniond::Identity();
  // S: the view's roll.
  Eigen::Quaterniond adjustOrientation = Eigen::Quaterniond::Identity();
  // R: looks through the middle of the source.
  Eigen::Quaterniond referenceOrientation = Eigen::Quaterniond::Identity();

  // In degrees: what the lens type sees, and what the picture's width and height span.
  double sourceFov = 150;
  double sourceHorizontalAngle = 112.5;
  double sourceVerticalAngle = 187.5;
  double secondSourceFov = 150;
  double secondSourceHorizontalAngle = 112.5;
  double secondSourceVerticalAngle = 187.5;

  // In source pixels.
  double validRadius = std::numeric_limits<double>::max();
  double secondValidRadius = std::numeric_limits<double>::max();

  int32_t mode = kBoundryOneLens;
  double tolerance = 0.08;  // The margin, in source pixels, at which the clamps stop searching.
  int32_t lensRotationType = 0;

  // R, turned half round about z for face 0. It is for the filters' output; no test reads it.
  Eigen::Quaterniond faceOrientation = Eigen::Quaterniond::Identity();
  int32_t cameraFace = 1;

  Eigen::Vector2d identityMargin = Eigen::Vector2d::Zero();
  double minimalRotateThreshold = ToRadians(80);
  double rotateThreshold = ToRadians(80);

  // Recorded when the destination camera is set.
  Eigen::Vector2d sourceCenter = Eigen::Vector2d::Zero();
  Eigen::Vector2d destinationCenter = Eigen::Vector2d::Zero();

  // The limits of the view-path smoothing that the render side hands over, when it sets them. The
  // boundary's tests do not read them, and the archive does not hold them.
  double maxSmoothFactor = 0;
  double minSmoothFactor = 0;
};

}  // namespace tvq
