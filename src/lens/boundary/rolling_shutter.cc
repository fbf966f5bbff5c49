/*
 * Maps destination points to source pixels while the sensor is being read, and tests the view on
 * those pixels. RollingView makes two passes for a point: the orientation at the frame's time
 * finds the line, and the camera's orientation at that line's time gives the final pixel. The
 * public methods build one such mapper per call and either hand it to shared helpers for coverage,
 * limits and margins or call it point by point. The view's orientation is held for the whole
 * frame. MapSourceBorderToDestination goes the other way and uses a single orientation.
 */
#include "lens/boundary/view_mapping.h"

namespace tvq {
namespace {

using Eigen::Vector2d;

std::vector<Vector2d> PictureBorder(const Vector2d& size, int points_per_edge) {
  const Vector2d last = size.array() - 1;
  std::vector<Vector2d> points = {{0, 0}, {0, last.y()}, {last.x(), 0}, last};
  // Each step adds one point to each of the four edges, so n per edge gives 4n points with the
  // corners. Below 2 the loop does not run and just the corners remain.
  for (int i = 1; i < points_per_edge; ++i) {
    const Vector2d along = i * size / points_per_edge;
    points.insert(points.end(),
                  {{0, along.y()}, {last.x(), along.y()}, {along.x(), 0}, {along.x(), last.y()}});
  }
  return points;
}

}  // namespace

// The view while the sensor is read: each point is mapped once to find its line, and again under
// the orientation at that line's time.
class ProjectBoundry::RollingView {
 public:
  struct Timing {
    double t;
    double per_line;
    bool vertical;
  };

  static Timing FrameTiming(const ProjectBoundry& boundary, double t, double readout,
                            bool vertical) {
    // `vertical` indexes the size: false picks the width and true the height. A readout of 0.03 s
    // over 3000 rows gives 0.00001 s a row. The first lens's size sets the rate for both lenses.
    return {t, readout / boundary.GetSourceResolution()[vertical], vertical};
  }

  static RollingView Evaluate(const ProjectBoundry& boundary, double t, double readout,
                              bool vertical, const OrientationFunction& camera,
                              const OrientationFunction& view) {
    // Both functions are asked once at the frame's time, and the view's answer then holds for the
    // whole readout.
    const Quaternion camera_at_t = camera(t);
    const Quaternion view_at_t = view(t);
    return {boundary, FrameTiming(boundary, t, readout, vertical), camera_at_t * view_at_t,
            view_at_t, camera};
  }

  // Keeps references to the boundary and the camera function, so a RollingView must not outlive
  // the call that was given them.
  RollingView(const ProjectBoundry& boundary, const Timing& timing, const Quaternion& q0,
              const Quaternion& view, const OrientationFunction& camera)
      : boundary_(boundary), timing_(timing), at_t_(boundary, q0), view_(view), camera_(camera) {}

  bool operator()(const SourceLens& lens, const Point& point, Point& pixel) const {
    // The pixel of this first pass serves only to find the line; the second pass replaces it.
    const bool has_line = at_t_(lens, point, pixel);
    if (!lens.model) return false;
    // Lines count from the picture's middle: in 3000 rows at 0.00001 s each, row 0 is line -1500,
    // read 0.015 s before `t`. The line is not clamped, so a pixel beyond the picture asks the
    // camera function for a time outside the readout.
    const double line = (pixel - lens.size() / 2)[timing_.vertical];
    const StillView at_line(boundary_, camera_(timing_.t + timing_.per_line * line) * view_);
    // The second pass stands first so that it runs even when the first pass failed; with the
    // operands swapped it would be skipped and `pixel` would keep the first result.
    return at_line(lens, point, pixel) && has_line;
  }

  bool IsOut(PointTest inside) const { return IsOut(InsetPoints(), inside); }
  bool IsOut(std::span<const Point> points, PointTest inside) const {
    return AnyPointUncovered(*this, points, boundary_.First(), boundary_.Second(), inside);
  }

  bool IsBeyond(const WarpLimits& limits) const {
    return ExceedsLimits(*this, InsetPoints(), boundary_.First(), &SourceLens::NearlyContains,
                         boundary_, limits);
  }

  std::array<Point, 8> InsetPoints() const {
    return BorderPoints(boundary_.GetDestinationResolution(), kBorderInset);
  }

 private:
  const ProjectBoundry& boundary_;
  Timing timing_;
  StillView at_t_;
  Quaternion view_;
  const OrientationFunction& camera_;
};

bool ProjectBoundry::DestinationToSourceAt(const Point& point, double t, double readout_per_line,
                                           bool vertical, Point& out, const Quaternion& q0,
                                           const Quaternion& view,
                                           const OrientationFunction& camera) const {
  // This takes the time per line, unlike the tests below, which take the whole readout and divide
  // it in FrameTiming.
  return RollingView(*this, {t, readout_per_line, vertical}, q0, view, camera)(First(), point, out);
}

bool ProjectBoundry::DestinationToSecondSourceAt(const Point& point, double t,
                                                 double readout_per_line, bool vertical, Point& out,
                                                 const Quaternion& q0, const Quaternion& view,
                                                 const OrientationFunction& camera) const {
  return RollingView(*this, {t, readout_per_line, vertical}, q0, view, camera)(Second(), point,
                                                                               out);
}

Vector2d ProjectBoundry::GetBorderMarginAt(const Quaternion& view, const Quaternion& q0, double t,
                                           double readout, bool vertical,
                                           const OrientationFunction& camera) const {
  const auto timing = RollingView::FrameTiming(*this, t, readout, vertical);
  // The margin is measured on the border itself, with an inset of 0, whereas InsetPoints steps in
  // by kBorderInset.
  return SmallestMargin(RollingView(*this, timing, q0, view, camera),
                        BorderPoints(GetDestinationResolution(), 0), First());
}

bool ProjectBoundry::CheckIfOutofBoundry(double t, double readout, bool vertical,
                                         const OrientationFunction& camera,
                                         const OrientationFunction& view) const {
  return RollingView::Evaluate(*this, t, readout, vertical, camera, view)
      .IsOut(&SourceLens::NearlyContains);
}

bool ProjectBoundry::CheckIfOutofBoundryWithDrift(double max_drift, double scale, double t,
                                                  double readout, bool vertical,
                                                  const OrientationFunction& camera,
                                                  const OrientationFunction& view) const {
  return RollingView::Evaluate(*this, t, readout, vertical, camera, view)
      .IsBeyond({.drift = {{max_drift, scale}}});
}

bool ProjectBoundry::CheckIfOutofBoundryWithSpan(const Point& max_span, double t, double readout,
                                                 bool vertical, const OrientationFunction& camera,
                                                 const OrientationFunction& view) const {
  return RollingView::Evaluate(*this, t, readout, vertical, camera, view)
      .IsBeyond({.span = max_span});
}

bool ProjectBoundry::CheckIfOutofBoundryWithDriftAndSpan(const Point& max_span, double max_drift,
                                                         double scale, double t, double readout,
                                                         bool vertical,
                                                         const OrientationFunction& camera,
                                                         const OrientationFunction& view) const {
  return RollingView::Evaluate(*this, t, readout, vertical, camera, view)
      .IsBeyond({.drift = {{max_drift, scale}}, .span = max_span});
}

bool ProjectBoundry::CheckIfOutofBoundryFromPair(const Quaternion& camera_at_t,
                                                 const Quaternion& view, double t, double readout,
                                                 bool vertical,
                                                 const OrientationFunction& camera) const {
  const auto timing = RollingView::FrameTiming(*this, t, readout, vertical);
  // The caller's `camera_at_t` replaces a call of the camera at `t`; the function is still called
  // at each point's own line time.
  return RollingView(*this, timing, camera_at_t * view, view, camera)
      .IsOut(&SourceLens::NearlyContains);
}

bool ProjectBoundry::CheckIfOutofBoundryStrict(const Quaternion& camera_at_t,
                                               const Quaternion& view, double t, double readout,
                                               bool vertical,
                                               const OrientationFunction& camera) const {
  const auto timing = RollingView::FrameTiming(*this, t, readout, vertical);
  return RollingView(*this, timing, camera_at_t * view, view, camera).IsOut(&SourceLens::Contains);
}

bool ProjectBoundry::CheckIfOutofBoundryDense(const Quaternion& camera_at_t, const Quaternion& view,
                                              double t, double readout, bool vertical,
                                              const OrientationFunction& camera) const {
  const auto timing = RollingView::FrameTiming(*this, t, readout, vertical);
  return RollingView(*this, timing, camera_at_t * view, view, camera)
      .IsOut(DensePoints(GetDestinationResolution()), &SourceLens::Contains);
}

std::vector<Vector2d> ProjectBoundry::MapBorderPointsAt(double t, double readout, bool vertical,
                                                        const OrientationFunction& camera,
                                                        const OrientationFunction& view) const {
  const auto rolling = RollingView::Evaluate(*this, t, readout, vertical, camera, view);
  std::vector<Point> pixels;
  // The result of the mapping is ignored, so the vector keeps eight entries in the order of the
  // border points even when one has no pixel.
  for (const Point& point : rolling.InsetPoints()) rolling(First(), point, pixels.emplace_back());
  return pixels;
}

void ProjectBoundry::SampleBorderPoints(int count, std::vector<Point>& out, double t,
                                        double readout, bool vertical,
                                        const OrientationFunction& camera,
                                        const OrientationFunction& view) const {
  out.clear();
  const auto rolling = RollingView::Evaluate(*this, t, readout, vertical, camera, view);
  const Point last = GetDestinationResolution().array() - 1;
  const Point down(0, last.y());
  const Point across(last.x(), 0);
  const std::pair<Point, Point> edges[] = {
      {Point::Zero(), down}, {Point::Zero(), across}, {across, down}, {down, across}};
  for (const auto& [start, run] : edges) {
    for (int i = 0; i < count; ++i) {
      Point& pixel = out.emplace_back();
      // Dividing by count - 1 puts points on both ends of an edge: three points fall at 0, 1/2 and
      // 1, and a corner appears once for each edge that meets there. For a count of 1 the divisor
      // is held at 1, and the edge's start is used.
      if (!rolling(First(), start + run * i / std::max(count - 1, 1), pixel)) pixel = {-1, -1};
    }
  }
}

void ProjectBoundry::MapSourceBorderToDestination(const OrientationFunction& camera,
                                                  const OrientationFunction& view, int count,
                                                  double t, std::vector<double>& radii,
                                                  std::vector<Point>& points) const {
  radii.clear();
  points.clear();
  const Quaternion q = (camera(t) * view(t)).normalized();
  if (!model) return;
  // A count of 16 gives four points per edge and 16 in all, while 10 gives two per edge and 8 in
  // all.
  for (const Point& pixel : PictureBorder(GetSourceResolution(), count / 4)) {
    // Both lists grow together, so equal indices belong to the same border point, even one for
    // which the mapping fails.
    SourceToDestination(pixel, points.emplace_back(), q);
    radii.push_back((pixel - model->GetCenter()).norm());
  }
}

}  // namespace tvq
