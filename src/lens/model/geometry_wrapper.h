#pragma once

#include <Eigen/Core>
#include <memory>
#include <string_view>

#include "lens/offset/lens_offset.h"

namespace tvq {

// A camera model: rays in the lens's frame to pixels and back, with the conventions of
// projection.h. Angles are radians. The const operations may run on several threads at once.
class GeometryWrapperBase {
 public:
  virtual ~GeometryWrapperBase() = default;

  virtual std::shared_ptr<GeometryWrapperBase> Clone() const = 0;

  // Rescales the model to a picture of another size.
  virtual void SetImageSize(double width, double height) = 0;

  // Any pixel has a ray, but for those of the unified sphere model that lie on none, which are
  // false with the ray as it was (projection.h); that of a pinhole is not of unit length.
  virtual bool Unproject(const Eigen::Vector2d& pixel, Eigen::Vector3d& ray) const = 0;

  // False, with the pixel (-1, -1), outside the field of view. The pixel may lie off the picture.
  virtual bool Project(const Eigen::Vector3d& ray, Eigen::Vector2d& pixel) const = 0;

  virtual Eigen::Vector2d GetImageSize() const = 0;
  virtual Eigen::Vector2d GetCenter() const = 0;
  virtual void SetFlipX(bool flip) = 0;

  // The full opening angle that Project accepts.
  virtual void SetFov(double fov) = 0;

  // A tag that names the kind of model, then its values. Deserialize is false for another kind's
  // tag. A short archive throws.
  virtual bool Serialize(ByteArchiveWriter& writer) const = 0;
  virtual bool Deserialize(ByteArchiveReader& reader) = 0;
  virtual bool DeserializeValues(ByteArchiveReader& reader) = 0;

  // The mean angle off the axis of the two pixels `distance` left and right of the picture's
  // middle; not a number when either has no ray.
  double GetHalfFovAt(double distance) const;

  // Twice that, at half the picture's width, height or diagonal.
  double GetHorizontalFov() const;
  double GetVerticalFov() const;
  double GetDiagonalFov() const;

  // How many pixels from the centre a ray `angle` off the axis lands, measured vertically.
  double GetImageRadiusAt(double angle) const;
};

// cx, cy, five distortion slots, width, height, fx, fy, xi.
Eigen::VectorXd OffsetToCameraParams(const LensOffset& lens);

// Empty unless there are twelve parameters and `model_type` names a model.
std::shared_ptr<GeometryWrapperBase> CreateGeometryWrapper(const Eigen::VectorXd& params,
                                                           int model_type);

// The model of a record, not yet mirrored.
inline std::shared_ptr<GeometryWrapperBase> CreateGeometryWrapper(const LensOffset& lens) {
  return CreateGeometryWrapper(OffsetToCameraParams(lens), lens.modelType);
}

// Empty, having read only the tag, when that names no model.
std::shared_ptr<GeometryWrapperBase> DeserializeGeometryWrapper(ByteArchiveReader& reader);

// The same when the tag has been read already.
std::shared_ptr<GeometryWrapperBase> DeserializeGeometryWrapper(std::string_view tag,
                                                                ByteArchiveReader& reader);

}  // namespace tvq
