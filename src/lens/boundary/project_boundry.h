// Whether a turned view still lies within what the lens recorded.
//
// A destination pixel has a ray d in the view's frame. Under the orientation q it falls on the
// source pixel at which the camera model projects the ray (L q R S T*) d, with L, R, S and T as
// named in BoundryState. Angles are radians unless a name or comment says degrees.
//
// "Boundry" is how existing cache files spell it.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lens/boundary/boundry_state.h"
#include "lens/boundary/source_lens.h"

namespace tvq {

struct WarpLimits;

// The orientation at a time in seconds. An empty one throws std::bad_function_call.
using OrientationFunction = std::function<Eigen::Quaterniond(double)>;

// Set the lens offset first, then the destination camera. Until then every view is out, and margins
// are 0. The const operations may run on several threads at once; nothing else is thread-safe.
class ProjectBoundry : public BoundryState {
 public:
  using Point = Eigen::Vector2d;
  using Quaternion = Eigen::Quaterniond;

  virtual ~ProjectBoundry() = default;

  // Source ---------------------------------------------------------------------------------------

  // False, with nothing changed, for an unreadable text. Also false, with the first lens in place,
  // for three lenses or more and for an off-centre lens without a partner.
  bool SetLensOffset(const std::string& offset, bool compute_rotation_type);
  // Uses the whole image circle. False when the record names no model.
  bool SetLensOffset(const LensOffset& lens);

  // Also resets `faceOrientation`. Always true.
  bool SetCameraFace(int32_t face);

  // 0 to 3 quarter turns of the picture, or 4 when its rows run along the body's z axis.
  // The static form gives 0 for an unreadable text.
  int32_t GetLensRotationType() const { return lensRotationType; }
  static int32_t ComputeLensRotationType(const std::string& offset);

  Point GetSourceResolution() const { return First().size(); }
  double GetMinimalRotateThreshold() const;
  double GetRotateThreshold() const { return rotateThreshold; }
  // The angle of `adjustOrientation` about x.
  double GetAdjustAngle() const;

  // Destination ----------------------------------------------------------------------------------
  // A field of view that is set is the horizontal one; pixels are square.

  // The subclass says what `params` holds. Without a model the view is set all the same, but the
  // result is false.
  virtual bool SetDestinationCamera(const Eigen::VectorXd& params) = 0;
  virtual bool SetDestinationFov(double fov) = 0;
  // Sets only the focal length: no threshold, margin or tolerance follows.
  virtual double ComputeDestinationFocal(double fov) = 0;

  // How far behind the centre of the unit sphere the view is projected from.
  virtual double GetProjectionXi() const { return 0; }
  Point GetDestinationResolution() const { return 2 * PrincipalPoint().array() + 1; }
  // Vertical, then horizontal, in degrees.
  Point GetDestinationFov() const;
  double GetDestinationDiagonalFov() const;
  // In degrees.
  double GetMaxDestinationFov() const;

  virtual Point ProjectDestination(const Eigen::Vector3d& ray) const = 0;
  virtual Eigen::Vector3d UnprojectDestination(const Point& pixel) const = 0;

  // The widest view in [lo, hi] that is inside at `q`; `lo` when there is none. Both searches leave
  // the focal length at their result, as ComputeDestinationFocal would.
  virtual double FindMaxFov(const Quaternion& q, double lo, double hi) = 0;
  virtual double GetMaxAvailableFovOf360GravityCalib() = 0;
  // FindMaxFov with the view rolled by `angle`.
  double GetMaxFovAtRotation(double angle);

  // One orientation ------------------------------------------------------------------------------

  // False without that model, or when it has no pixel for the ray. The pixel need not be inside.
  bool DestinationToSource(const Point& point, Point& out, const Quaternion& q) const;
  bool DestinationToSecondSource(const Point& point, Point& out, const Quaternion& q) const;
  bool SourceToDestination(const Point& point, Point& out, const Quaternion& q) const;

  // See SourceLens.
  bool IsInsideSource(const Point& pixel) const { return First().Contains(pixel); }
  bool IsInsideSecondSource(const Point& pixel) const { return Second().Contains(pixel); }
  bool IsInsideSourceLenient(const Point& pixel) const { return First().NearlyContains(pixel); }
  bool IsInsideSecondSourceLenient(const Point& pixel) const {
    return Second().NearlyContains(pixel);
  }

  // Tests the view's corners and the middles of its edges. Either lens may cover a point.
  bool IsOutOfBoundry(const Quaternion& q) const;
  // Strict on the sixteen points of CheckIfOutofBoundryDense, read at once: what that answers
  // without a readout time for a camera whose orientation at `t` is `camera_at_t`, with q =
  // camera_at_t * view.
  bool IsOutOfBoundryDense(const Quaternion& q) const;

  // These use the first lens only. Drift: a point's row, from the source's centre, must stay within
  // `max_drift` of its row from the view's centre divided by `scale`. Span: the points' bounding
  // box in the source must not exceed `max_span`.
  bool IsOutOfBoundryWithDrift(const Quaternion& q, double max_drift, double scale) const;
  bool IsOutOfBoundryWithSpan(const Quaternion& q, const Point& max_span) const;
  bool IsOutOfBoundryWithDriftAndSpan(const Quaternion& q, const Point& max_span, double max_drift,
                                      double scale) const;

  // The source pixels to spare in x and y; negative when out, and 0 when a point has no pixel.
  Point GetBorderMargin(const Quaternion& q) const;
  // Recomputes `identityMargin` and `tolerance`.
  void RefreshIdentityMargin();

  // Rolling shutter ------------------------------------------------------------------------------
  // The frame's middle line is read at `t`, and all of them within `readout`: row by row if
  // `vertical`, else column by column. The orientation is `camera` at a line's time, times `view`.

  // `q0` is the whole orientation at `t`, which finds the point's line. `out` is always written.
  bool DestinationToSourceAt(const Point& point, double t, double readout_per_line, bool vertical,
                             Point& out, const Quaternion& q0, const Quaternion& view,
                             const OrientationFunction& camera) const;
  bool DestinationToSecondSourceAt(const Point& point, double t, double readout_per_line,
                                   bool vertical, Point& out, const Quaternion& q0,
                                   const Quaternion& view, const OrientationFunction& camera) const;

  Point GetBorderMarginAt(const Quaternion& view, const Quaternion& q0, double t, double readout,
                          bool vertical, const OrientationFunction& camera) const;

  // Lenient tests of eight points that lie one pixel inside the view's border.
  bool CheckIfOutofBoundry(double t, double readout, bool vertical,
                           const OrientationFunction& camera,
                           const OrientationFunction& view) const;
  bool CheckIfOutofBoundryWithDrift(double max_drift, double scale, double t, double readout,
                                    bool vertical, const OrientationFunction& camera,
                                    const OrientationFunction& view) const;
  bool CheckIfOutofBoundryWithSpan(const Point& max_span, double t, double readout, bool vertical,
                                   const OrientationFunction& camera,
                                   const OrientationFunction& view) const;
  bool CheckIfOutofBoundryWithDriftAndSpan(const Point& max_span, double max_drift, double scale,
                                           double t, double readout, bool vertical,
                                           const OrientationFunction& camera,
                                           const OrientationFunction& view) const;

  // For a caller who has both orientations at `t`: lenient, strict, and strict on sixteen points.
  bool CheckIfOutofBoundryFromPair(const Quaternion& camera_at_t, const Quaternion& view, double t,
                                   double readout, bool vertical,
                                   const OrientationFunction& camera) const;
  bool CheckIfOutofBoundryStrict(const Quaternion& camera_at_t, const Quaternion& view, double t,
                                 double readout, bool vertical,
                                 const OrientationFunction& camera) const;
  bool CheckIfOutofBoundryDense(const Quaternion& camera_at_t, const Quaternion& view, double t,
                                double readout, bool vertical,
                                const OrientationFunction& camera) const;

  // The source pixels of those eight points, clockwise from the top left.
  std::vector<Point> MapBorderPointsAt(double t, double readout, bool vertical,
                                       const OrientationFunction& camera,
                                       const OrientationFunction& view) const;

  // Those of `count` points on each edge: left, top, right, bottom. (-1, -1) where there is none.
  void SampleBorderPoints(int count, std::vector<Point>& out, double t, double readout,
                          bool vertical, const OrientationFunction& camera,
                          const OrientationFunction& view) const;

  // The view's pixels of about `count` points on the source's border, corners first, and how far
  // each of those lies from the source's centre.
  void MapSourceBorderToDestination(const OrientationFunction& camera,
                                    const OrientationFunction& view, int count, double t,
                                    std::vector<double>& radii, std::vector<Point>& points) const;

  // Limits on turning ----------------------------------------------------------------------------
  // Axes are unit vectors.

  // The largest turn in [lo, hi] that is inside, by eight bisections; `lo` when that is out.
  double GetMaxRotateAngle(const Eigen::Vector3d& axis, double lo, double hi) const;
  // The largest of the seven angles at eighths of the range that is out; otherwise `hi`.
  double FindOutAngleByEighths(double lo, double hi, const Eigen::Vector3d& axis) const;
  // The turn after `base` at which the margin runs out, up to 80 degrees in all.
  double FindMarginAngle(const Quaternion& base, const Eigen::Vector3d& axis) const;

  // `q` itself when it has the margin; otherwise the smaller turn about its axis that does, to
  // within `tolerance`.
  Quaternion ClampRotation(const Quaternion& q) const { return ClampRotationWithMargin(q, 0); }
  Quaternion ClampRotationWithMargin(const Quaternion& q, double margin) const;

  // Turns from `from` towards `to`: by `max_angle` at most, and by less, down to `lo`, when that
  // turn after `base` is out.
  Quaternion LimitRotation(const Quaternion& from, const Quaternion& base, const Quaternion& to,
                           double lo, double max_angle) const;

  // An orientation that is inside as seen from `from`, found within the part of the turn from `to`
  // that exceeds whole quarter turns; `from` when there is none.
  Quaternion LimitSnappedRotation(const Quaternion& from, const Quaternion& to) const;

  // Turns `src` so that it takes `direction` towards `target`, but only as far as brings it inside
  // as seen from `camera`.
  Quaternion AlignDirection(const Quaternion& camera, const Quaternion& src,
                            const Eigen::Vector3d& target, const Eigen::Vector3d& direction) const;

  // Whether the view can roll by a quarter turn, and so by any angle; and by half of that.
  bool Is360GravityCalibAvailable() const;
  bool CanTurnQuarterAboutLensAxis() const;

  // The source size that a view needs in order to turn by these angles about its own x and y axes.
  Point GetRequiredSourceExtent(double about_x, double about_y) const;
  // Whether the view's diagonal, with 1% to spare, is narrower than the source every way.
  bool IsDiagonalInsideSource() const;

  // Archive --------------------------------------------------------------------------------------
  // The second lens is not stored. Reading is false for a wrong tag or a missing model, and throws
  // as the reader does.

  // False, having written only the tag, without a model.
  virtual bool Serialize(ByteArchiveWriter& writer) const;
  virtual bool Deserialize(ByteArchiveReader& reader);
  // Reads what follows the class's tag.
  virtual bool DeserializeFields(ByteArchiveReader& reader);

 protected:
  static constexpr std::string_view kTag = "ProjectBoundry";

  ProjectBoundry() = default;
  // Shares the models. `sourceCenter` and `destinationCenter` start at 0.
  explicit ProjectBoundry(const std::shared_ptr<ProjectBoundry>& source);

  virtual Point PrincipalPoint() const = 0;
  virtual double FocalLength() const = 0;
  virtual void SetFocalLength(double focal) = 0;

  // The destination's full angle out to `radius` pixels from its centre.
  double DestinationAngleAt(double radius) const;

  // Leaves the focal length at the widest view in [lo, hi] that `is_out` lets pass.
  double SearchFov(double lo, double hi, int steps, const std::function<bool()>& is_out);

  // The end of SetDestinationCamera; false without a model.
  bool RecordDestination();

  // When no threshold can be derived, shrinks the present one and returns false.
  bool CanDeriveThresholds();

  // An axis of the view's frame as an axis for the orientation q.
  Eigen::Vector3d ViewAxis(const Eigen::Vector3d& axis) const {
    return snappedLensOrientation.conjugate() * axis;
  }

  bool ReadFields(std::string_view model_tag, ByteArchiveReader& reader);

 private:
  class StillView;
  class RollingView;

  SourceLens First() const { return {model.get(), lensOrientation, validRadius, fold_}; }
  SourceLens Second() const {
    return {secondModel.get(), secondLensOrientation, secondValidRadius, secondFold_};
  }

  bool IsBeyond(const Quaternion& q, const WarpLimits& limits) const;
  bool SetFirstLens(const LensOffset& lens);
  bool SetSecondLens(const LensOffsets& lenses);

  FoldAngle fold_;
  FoldAngle secondFold_;
};

enum ProjectBoundryType : int { kStereoscopicBoundry = 0, kPerspectiveBoundry = 1 };

// Empty for any other type.
std::shared_ptr<ProjectBoundry> CreateProjectBoundry(int type);

}  // namespace tvq
