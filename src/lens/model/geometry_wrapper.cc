/*
 * Puts fisheye, omnidirectional and pinhole projections behind one interface, and builds them from
 * a flat parameter vector or from an archive. A single template forwards the calls to its
 * projection, while the Coefficients and Scalars overloads list the fields in which the models
 * differ. Those lists drive construction, writing and reading alike, so their order is part of
 * both the vector's layout and the archive format. The field of view and radius queries at the end
 * work only through Project, Unproject and the image size, and so serve every model.
 */
#include "lens/model/geometry_wrapper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "geometry/byte_archive.h"
#include "lens/model/projection.h"

namespace tvq {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;
using Eigen::VectorXd;
using internal::OmniProjection;
using internal::PinholeProjection;
using FisheyeProjection = internal::fisheye::DistortProjection;

constexpr int kDistortionSlots = 5;

// Positions in the parameter vector: the centre at 0 and 1, distortion from 2 to 6, the size at 7
// and 8, focal lengths at 9 and 10, xi at 11, which makes 12 entries. OffsetToCameraParams writes
// them in the same order without using these names, so the two have to change together.
enum CameraParam {
  kCx,
  kCy,
  kDistortion,
  kWidth = kDistortion + kDistortionSlots,
  kHeight,
  kFx,
  kFy,
  kXi,
  kCameraParamCount,
};

// The constructor hands out slots in this order. The polynomial takes four of the five and leaves
// the last unread.
auto Coefficients(internal::PolynomialDistort& d) { return std::tie(d.k0, d.k1, d.k2, d.k3); }
auto Coefficients(internal::RadtanDistort& d) { return std::tie(d.k1, d.k2, d.k3, d.p1, d.p2); }

// What an archive holds after the coefficients, the centre and the size.
auto Scalars(FisheyeProjection& p) {
  return std::tie(p.maxTheta, p.fx, p.fy, p.invFx, p.invFy, p.mirror);
}
auto Scalars(OmniProjection& p) {
  return std::tie(p.fx, p.fy, p.invFx, p.invFy, p.xi, p.cosLimit, p.mirror);
}
auto Scalars(PinholeProjection& p) {
  return std::tie(p.fx, p.fy, p.invFx, p.invFy, p.cosLimit, p.mirror);
}

// `values` is a tuple of references, so copying it still lets `visit` write to the projection. The
// comma fold goes strictly from left to right, which the archive order relies on.
void ForEach(auto values, auto visit) {
  std::apply([&](auto&... value) { (visit(value), ...); }, values);
}

template <typename Projection>
class GeometryWrapper final : public GeometryWrapperBase {
 public:
  GeometryWrapper() = default;

  // Reads up to kXi without a check of its own; CreateGeometryWrapper tests the length first.
  explicit GeometryWrapper(const VectorXd& params) {
    int slot = kDistortion;
    ForEach(Coefficients(projection_.distortion), [&](double& k) { k = params[slot++]; });
    SetFrame({params[kCx], params[kCy]}, {params[kWidth], params[kHeight]});
    projection_.SetFocalLengths(params[kFx], params[kFy]);
    if constexpr (std::is_same_v<Projection, OmniProjection>) projection_.xi = params[kXi];
  }

  std::shared_ptr<GeometryWrapperBase> Clone() const override {
    return std::make_shared<GeometryWrapper>(*this);
  }

  void SetImageSize(double width, double height) override {
    projection_.SetImageSize(width, height);
  }
  bool Unproject(const Vector2d& pixel, Vector3d& ray) const override {
    return projection_.Unproject(pixel, ray);
  }
  bool Project(const Vector3d& ray, Vector2d& pixel) const override {
    return projection_.Project(ray, pixel);
  }
  Vector2d GetImageSize() const override { return {projection_.width, projection_.height}; }
  Vector2d GetCenter() const override { return {projection_.cx, projection_.cy}; }
  void SetFlipX(bool flip) override { projection_.mirror = flip ? -1 : 1; }
  void SetFov(double fov) override { projection_.SetFov(fov); }

  bool Serialize(ByteArchiveWriter& writer) const override {
    const auto write = [&writer](double value) { writer.WriteU64(value); };
    // The field lists bind to non-const references, which a const method can get only from a copy.
    Projection values = projection_;
    writer.WriteString(Projection::kTag);
    ForEach(Coefficients(values.distortion), write);
    writer.WriteVector2(GetCenter()).WriteVector2(GetImageSize());
    ForEach(Scalars(values), write);
    return true;
  }

  // On a foreign tag the projection is left unchanged, but the reader has already moved past the
  // tag.
  bool Deserialize(ByteArchiveReader& reader) override {
    return reader.ReadTag() == Projection::kTag && DeserializeValues(reader);
  }

  // Starts after the tag and repeats the order of Serialize. Inverse focal lengths and view limits
  // are read back as stored, not derived again from the other fields.
  bool DeserializeValues(ByteArchiveReader& reader) override {
    const auto read = [&reader](double& value) { reader.ReadU64(value); };
    Vector2d center;
    Vector2d size;
    ForEach(Coefficients(projection_.distortion), read);
    reader.ReadVector2(center).ReadVector2(size);
    SetFrame(center, size);
    ForEach(Scalars(projection_), read);
    return true;
  }

 private:
  void SetFrame(const Vector2d& center, const Vector2d& size) {
    projection_.cx = center.x();
    projection_.cy = center.y();
    projection_.width = size.x();
    projection_.height = size.y();
  }

  Projection projection_;
};

std::shared_ptr<GeometryWrapperBase> CreateDefaultModel(std::string_view tag) {
  if (tag == FisheyeProjection::kTag) return std::make_shared<GeometryWrapper<FisheyeProjection>>();
  if (tag == OmniProjection::kTag) return std::make_shared<GeometryWrapper<OmniProjection>>();
  if (tag == PinholeProjection::kTag) return std::make_shared<GeometryWrapper<PinholeProjection>>();
  return nullptr;
}

}  // namespace

// Averages the angles seen `distance` pixels to the right and left of the picture's middle, which
// evens out a lens centre that lies off it: 50 degrees on one side and 46 on the other give 48. If
// Unproject leaves the ray unset, its NaN passes through the clamp and the result is NaN, not a
// believable angle.
double GeometryWrapperBase::GetHalfFovAt(double distance) const {
  const auto angle_at = [this](double dx) {
    Vector3d ray = Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    Unproject(GetImageSize() / 2 + Vector2d(dx, 0), ray);
    return std::acos(std::clamp(ray.normalized().z(), -1.0, 1.0));
  };
  return (angle_at(distance) + angle_at(-distance)) / 2;
}

double GeometryWrapperBase::GetHorizontalFov() const {
  return 2 * GetHalfFovAt(GetImageSize().x() / 2);
}

// Like the other two, measured along the middle row; only the distance differs. For a picture of
// 4000 by 3000 the three use 2000, 1500 and 2500 pixels.
double GeometryWrapperBase::GetVerticalFov() const {
  return 2 * GetHalfFovAt(GetImageSize().y() / 2);
}

double GeometryWrapperBase::GetDiagonalFov() const {
  return 2 * GetHalfFovAt(GetImageSize().norm() / 2);
}

// Projects two rays tilted by `angle` to opposite sides and halves the distance between their
// pixels, so the position of the lens centre cancels out. `angle` is in radians.
double GeometryWrapperBase::GetImageRadiusAt(double angle) const {
  Vector2d top;
  Vector2d bottom;
  Project({0, -std::sin(angle), std::cos(angle)}, top);
  Project({0, std::sin(angle), std::cos(angle)}, bottom);
  return (top - bottom).norm() / 2;
}

VectorXd OffsetToCameraParams(const LensOffset& lens) {
  const auto d = LeadingCoefficients<kDistortionSlots>(lens.distortion);
  VectorXd params(kCameraParamCount);
  params << lens.center, d[0], d[1], d[2], d[3], d[4], lens.width, lens.height, lens.fx, lens.fy,
      lens.xi;
  return params;
}

// Gives null for a vector that is too short or a model type not listed; entries beyond the twelfth
// are ignored.
std::shared_ptr<GeometryWrapperBase> CreateGeometryWrapper(const VectorXd& params, int model_type) {
  if (params.size() < kCameraParamCount) return nullptr;
  switch (model_type) {
    case kFisheyeModel:
      return std::make_shared<GeometryWrapper<FisheyeProjection>>(params);
    case kPinholeModel:
      return std::make_shared<GeometryWrapper<PinholeProjection>>(params);
    case kOmniModel:
      return std::make_shared<GeometryWrapper<OmniProjection>>(params);
    default:
      return nullptr;
  }
}

std::shared_ptr<GeometryWrapperBase> DeserializeGeometryWrapper(ByteArchiveReader& reader) {
  return DeserializeGeometryWrapper(reader.ReadTag(), reader);
}

// For a caller that has already taken the tag from the reader. An unknown tag gives null and reads
// nothing further.
std::shared_ptr<GeometryWrapperBase> DeserializeGeometryWrapper(std::string_view tag,
                                                                ByteArchiveReader& reader) {
  auto model = CreateDefaultModel(tag);
  // Deserialize would look for a second tag here, so only the values are read.
  if (model) model->DeserializeValues(reader);
  return model;
}

}  // namespace tvq
