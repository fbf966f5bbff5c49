// Fisheye masks: per lens, 1 inside the usable part of the image circle and 0 outside, with a
// feathered edge. The usable part is a circle of a field angle, trimmed for several lens types by
// a profile: the largest usable field angle as a piecewise-linear function of the direction from
// the circle's centre.
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "lens/curve/vision_table.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

// (direction from the centre, largest field angle), degrees.
using Profile = std::vector<cv::Point2f>;

// The two top profiles use directions from 0 to 180 degrees, counted from the right and upwards.
// They are listed in falling order, which the lookup allows.
const Profile kTopLens0 = {{130, 98},  {128, 98}, {126, 97}, {120, 95}, {112, 94.5},
                           {111, 95},  {100, 95}, {80, 95},  {65, 94},  {50, 95},
                           {42, 95.5}, {37, 96},  {20, 98}};
const Profile kTopLens1 = {{164, 98}, {146, 98},   {138, 97},  {132, 96}, {129, 95},
                           {118, 94}, {114, 94.5}, {68, 94.5}, {67, 93},  {50, 93},
                           {45, 94},  {40, 96},    {39, 98}};
// From here on the profiles use directions folded into 0 to 90 degrees, measured from the turned
// or unturned mask's horizontal axis, so one list serves both sides of the centre.
const Profile kSide = {{0, 90.5},  {13, 90.5},   {18, 91.5}, {24, 92.5}, {28, 93.5}, {37, 94.5},
                       {45, 95.5}, {53.5, 96.5}, {57, 97.5}, {61, 98.5}, {70, 99.5}};
const Profile kBand = {{0, 90.5}, {56, 90.5}, {57, 97.5}};
const Profile kBottomA = {{0, 91},    {13, 91},     {18, 92},   {24, 93.5}, {28, 95.5}, {37, 96.5},
                          {45, 96.5}, {53.5, 96.5}, {57, 97.5}, {61, 98.5}, {70, 99.5}};
const Profile kBottomB = {{0, 91},    {13, 91},     {18, 91},   {24, 94.5}, {28, 95.5}, {37, 96.5},
                          {45, 96.5}, {53.5, 96.5}, {57, 97.5}, {61, 98.5}, {70, 99.5}};
const Profile kBottomPerLens0 = {{0, 91.75}, {13, 91.75}, {18, 93.25}, {24, 94.5},
                                 {28, 95.5}, {37, 96.5},  {45, 96.5},  {53.5, 96.5},
                                 {57, 97.5}, {61, 98.5},  {70, 99.5}};
const Profile kBottomPerLens1Alternate = {{0, 90.8},  {14, 91},   {19, 91.5}, {24, 92.5},
                                          {28, 93.5}, {37, 94.5}, {45, 94.5}, {53.5, 95.5},
                                          {57, 96.5}, {61, 97.5}, {70, 99.5}};
const Profile kBottomPerLens1 = {{0, 91.5},   {10, 91.5}, {15, 92},  {18, 93.5},
                                 {23, 95.25}, {30, 97},   {31, 97.5}};
const Profile kBottomWide = {{0, 90.5}, {18, 90.5}, {24, 91}, {28, 91.5}, {37, 93.5},
                             {45, 95},  {53.5, 96}, {57, 97}, {61, 98},   {79, 98}};

constexpr float kFlatLimit = 90.5f;
constexpr double kDegrees = 180 / std::numbers::pi;

double SinDegrees(double degrees) { return std::sin(degrees / kDegrees); }

bool IsOneOf(int type, std::initializer_list<int> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The profile flattened towards 90.5 degrees, and its segment slopes.
struct PreparedProfile {
  PreparedProfile(Profile points, float flatten) : points(std::move(points)) {
    if (flatten > 0) {
      for (cv::Point2f& p : this->points) {
        // Example: with flatten = 0.5 a limit of 98 becomes 90.5 + 7.5 * 0.5 = 94.25; from 1
        // upwards the whole profile is 90.5. The parameter has been moved from and hides the
        // member, hence the this->.
        p.y = (p.y - kFlatLimit) * std::max(0.0f, 1 - flatten) + kFlatLimit;
      }
    }
    for (size_t n = 0; n + 1 < this->points.size(); ++n) {
      const auto& a = this->points[n];
      const auto& b = this->points[n + 1];
      // Two points in the same direction would divide by zero; their slope is set to 0.
      slopes.push_back(b.x != a.x ? (b.y - a.y) / (b.x - a.x) : 0.0f);
    }
  }

  // The field angle in direction theta, or false outside the profile. Segment n holds its first
  // end in list order; the last matching segment wins.
  bool limit(float theta, float& angle) const {
    bool found = false;
    for (size_t n = 0; n + 1 < points.size(); ++n) {
      const float t0 = points[n].x;
      const float t1 = points[n + 1].x;
      // The end of the last segment belongs to no segment, so that direction counts as outside and
      // callers use the plain circle there. Example inside kSide: 15.5 degrees lies between (13,
      // 90.5) and (18, 91.5), slope 0.2, and gives 91.
      const bool inside = theta == t0 || (theta > std::min(t0, t1) && theta < std::max(t0, t1));
      if (inside) {
        angle = points[n].y + (theta - t0) * slopes[n];
        found = true;
      }
    }
    return found;
  }

  // Lowers the field angle to the profile's last limit when flattened.
  void lower(float flatten, float& fieldAngle) const {
    // Without this the drawn circle would stay wider than the flattened profile in directions the
    // profile does not cover.
    if (flatten > 0 && !points.empty() && points.back().y < fieldAngle) {
      fieldAngle = points.back().y;
    }
  }

  Profile points;
  std::vector<float> slopes;
};

// Replaces an 8-bit mask by float weights that rise with the distance to the nearest zero pixel:
// with a width of 5.1, a pixel 2 away gets about 0.39, and from 5.1 on it is 1. The picture's
// border is no zero pixel, so a circle cut off by it is not softened there.
void Feather(cv::Mat& mask, float width) {
  cv::Mat distance;
  cv::distanceTransform(mask, distance, cv::DIST_L2, 5, CV_32F);
  distance.convertTo(mask, CV_32F, 1.0f / width, 0);
  cv::threshold(mask, mask, 1, 1, cv::THRESH_TRUNC);
}

void DrawCircle(cv::Mat& mask, double cx, double cy, double radius) {
  cv::circle(mask, cv::Point(static_cast<int>(cx), static_cast<int>(cy)), static_cast<int>(radius),
             cv::Scalar(255), -1, cv::LINE_8);
}

}  // namespace

// Builders and trims keep their state in the blender's lens lists.
class FisheyeMaskBuilder {
 public:
  // Holds a reference to the blender, which must outlive the builder. One lens takes half the
  // width of the side-by-side picture, and the other sizes are derived from that half.
  FisheyeMaskBuilder(const TemplateBlenderImpl& b) : b_(b), half_(b.lensImageWidths[0] / 2) {}

  // Pixel radius at a field angle for lens i, in a picture scaled by `scale`.
  double radius(int i, double degrees, double scale) const {
    const double r0 = lensRadiusFromAngle(b_.lensFov[0] * 0.5, b_.lensTypes[0]);
    // The circle's pixel radius belongs to half the field angle of lens 0, so the curve's value is
    // taken relative to the value there. When both lenses are of one type, that angle gives back
    // lensCircleRadius times the scale.
    return lensRadiusFromAngle(degrees, b_.lensTypes[i]) * b_.lensCircleRadius[i] / r0 * scale;
  }

  double centreX(int i) const {
    return i == 0 ? b_.lensCircleX[0] : b_.lensCircleX[i] - static_cast<float>(half_);
  }

  // Draws the circle of each lens and then trims its upper part against that lens's own profile,
  // walking each row inwards from both edges.
  void topCut(std::vector<cv::Mat>& masks, int width, int height, float angle, float flatten) {
    const PreparedProfile profiles[2] = {{kTopLens0, flatten}, {kTopLens1, flatten}};
    profiles[0].lower(flatten, angle);
    const double s = static_cast<double>(width) / half_;
    for (int i = 0; i < 2; ++i) {
      cv::Mat& mask = masks[i];
      mask = cv::Mat::zeros(height, width, CV_8UC1);
      const double xc = centreX(i) * s, yc = b_.lensCircleY[i] * s;
      const double r = radius(i, angle, s);
      DrawCircle(mask, xc, yc, r);
      // Rows count downwards, so this ends the trimming 10 degrees above the centre: with yc = 500
      // and r = 400 the rows 0 to 429 are trimmed.
      const int last_row =
          std::min(height, static_cast<int>(std::max(0.0, yc - r * SinDegrees(10))));
      for (int row = 0; row < last_row; ++row) {
        // Returns true while the walk should go on, over pixels already empty or just cleared, and
        // false at the first pixel to keep.
        const auto trim = [&](int col) {
          uchar& p = mask.at<uchar>(row, col);
          if (p == 0) return true;
          const double d = std::hypot(col - xc, row - yc);
          // yc - row turns the downward rows into an upward angle, which is how the top profiles
          // count.
          const auto theta = static_cast<float>(std::atan2(yc - row, col - xc) * kDegrees);
          float a;
          const double limit = profiles[i].limit(theta, a) ? radius(i, a, s) : r;
          if (d > limit) {
            p = 0;
            return true;
          }
          return false;
        };
        // The loop's work is done by trim in the condition, so the body is empty on purpose.
        for (int col = 0; col < width / 2 && trim(col); ++col) {
        }
        for (int col = width - 1; col > width / 2 && trim(col); --col) {
        }
      }
      Feather(mask, 5.1f);
    }
  }

  // Drawn and feathered at the lens's own resolution and resized only then, so the feather of 15.1
  // is in source pixels: at a quarter of the size it is under 4 pixels wide.
  void circle(std::vector<cv::Mat>& masks, int width, int height, float angle, float flatten) {
    if (flatten > 0) {
      angle = static_cast<float>((angle - 90.5) * std::max(0.0, 1.0 - flatten) + 90.5);
    }
    const int rows = b_.lensImageHeights[0];
    for (int i = 0; i < 2; ++i) {
      cv::Mat mask = cv::Mat::zeros(rows, half_, CV_8UC1);
      const int type = b_.lensTypes[0];
      const float r = hqc::LensRadiusAtAngle(angle, type) * b_.lensCircleRadius[i] /
                      hqc::LensRadiusAtAngle(b_.lensFov[i] * 0.5f, type);
      DrawCircle(mask, std::trunc(centreX(i)), std::trunc(b_.lensCircleY[i]), r);
      Feather(mask, 15.1f);
      cv::resize(mask, masks[i], cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    }
  }

  void sideCut(std::vector<cv::Mat>& masks, int width, int height, float angle, float flatten) {
    const PreparedProfile side(kSide, flatten);
    side.lower(flatten, angle);
    const double s = static_cast<double>(width) / half_;
    const int type = b_.lensTypes[0];
    for (int i = 0; i < 2; ++i) {
      masks[i] = cv::Mat::zeros(height, width, CV_8UC1);
      const double yc = b_.lensCircleY[i] * s;
      const auto r = static_cast<float>(radius(i, angle, s));
      DrawCircle(masks[i], std::trunc(centreX(i) * s), std::trunc(yc), r);
      // The trimming covers 70 degrees above and below the centre, which is where kSide ends.
      const int first = std::max(0, static_cast<int>(yc - r * SinDegrees(70)));
      const int end = std::min(height, static_cast<int>(yc + r * SinDegrees(70)));
      // For types 19 and 27 lens 0 is trimmed from the left and lens 1 from the right; for the
      // others it is the reverse.
      const bool from_left = IsOneOf(type, {19, 27}) == (i == 0);
      trimRowsFromSide(masks[i], side, i, angle, first, end, from_left);
    }
    // Mode 1 trims both bands, mode 2 the upper one alone and mode 3 the lower one alone.
    if (b_.templateMode == 1 || b_.templateMode == 2) {
      band(masks, width, height, angle, false, flatten);
    }
    if (b_.templateMode == 1 || b_.templateMode == 3) {
      band(masks, width, height, angle, true, flatten);
    }
    // Must come last: the trimming reads and writes 8-bit pixels, and feathering turns the masks
    // into float.
    for (cv::Mat& mask : masks) Feather(mask, 4.1f);
  }

  void band(std::vector<cv::Mat>& masks, int width, int height, float angle, bool lower,
            float flatten) {
    if (masks.size() != 2) return;
    for (const cv::Mat& m : masks) {
      if (m.cols != width || m.rows != height) return;
    }
    const PreparedProfile profile(kBand, flatten);
    profile.lower(flatten, angle);
    const double s = static_cast<double>(width) / half_;
    for (int i = 0; i < 2; ++i) {
      // The band reaches from the centre row as far as the profile's last direction: sin 57 is
      // about 0.84, so a radius of 400 gives about 335 rows.
      const double h = SinDegrees(profile.points.back().x) * radius(i, angle, s);
      const double yc = b_.lensCircleY[i] * s;
      const int first = static_cast<int>(std::max(0.0, lower ? yc : yc - h));
      const int end = static_cast<int>(std::min<double>(height, lower ? yc + h : yc));
      // The side depends on the lens alone here, not on its type as in sideCut.
      trimRowsFromSide(masks[i], profile, i, angle, first, end, i == 1);
    }
  }

  // Trims the bottom of each lens by turning the mask a quarter, so that the row walk from the
  // right can be used, and turning it back afterwards.
  void bottomCut(std::vector<cv::Mat>& masks, int width, int height, float angle, float flatten,
                 const Profile& lens0, const Profile& lens1, double reach, bool perLens) {
    const PreparedProfile profiles[2] = {{lens0, flatten}, {lens1, flatten}};
    profiles[0].lower(flatten, angle);
    const int g = half_;
    const int h0 = b_.lensImageHeights[0];
    // A lens picture that is not square gets the row count that keeps its proportions at the given
    // width, so the mask may differ from height.
    const int rows = g == h0 ? height : static_cast<int>(static_cast<double>(h0) / g * width);
    const double p = static_cast<double>(width) / g;
    for (int i = 0; i < 2; ++i) {
      cv::Mat mask = cv::Mat::zeros(rows, width, CV_8UC1);
      // Turned so that the bottom of the lens's picture lies at the right edge.
      cv::rotate(mask, mask, cv::ROTATE_90_COUNTERCLOCKWISE);
      // After the counterclockwise turn source rows run along the columns, and source columns run
      // upwards. The centre's row is therefore counted from the right edge: 3040 - 1500 = 1540.
      const int o = static_cast<int>(g - centreX(i));
      const double r = radius(i, angle, p);
      DrawCircle(mask, std::trunc(b_.lensCircleY[i]) * p, o * p, r);
      const int first = std::max(0, static_cast<int>(o * p - r * SinDegrees(reach)));
      const int end = std::min(width, static_cast<int>(o * p + r * SinDegrees(reach)));
      trimRowsFromRight(mask, profiles[i], std::trunc(b_.lensCircleY[i]), o, h0, i, angle, first,
                        end);
      cv::rotate(mask, mask, cv::ROTATE_90_CLOCKWISE);
      if (perLens) {
        // Clearing the outermost pixels gives Feather zeros to measure from, so the weight also
        // falls off towards these borders. The top row is cleared for square masks alone.
        if (height == width) mask.row(0).setTo(0);
        mask.col(0).setTo(0);
        mask.col(mask.cols - 1).setTo(0);
      }
      Feather(mask, 4.1f);
      masks[i] = mask;
    }
  }

 private:
  // Walks each row from one edge towards the middle, clearing pixels beyond the profile's limit,
  // and stops at the first pixel within it.
  template <typename Centre>
  void walk(cv::Mat& mask, const PreparedProfile& profile, int lens, float angle, int first,
            int end, bool fromLeft, double m, Centre centre) const {
    const auto [xc, yc] = centre;
    // Limit for directions the profile does not cover: the radius of the full field angle, scaled
    // like the limits taken from the profile.
    const auto r = static_cast<float>(
        lensRadiusFromAngle(angle, b_.lensTypes[lens]) * b_.lensCircleRadius[lens] /
        lensRadiusFromAngle(b_.lensFov[lens] * 0.5, b_.lensTypes[0]) * m);
    // Rows are clamped to the mask, since pixels are then accessed without a range check.
    first = std::max(first, 0);
    end = std::min(end, mask.rows);
    for (int row = first; row < end; ++row) {
      const auto test = [&](int col) {
        const double d = std::hypot(col - xc, row - yc);
        // The absolute values fold the four quadrants into one, so a direction above the centre
        // and its mirror below read the same limit. At the centre column the quotient is infinite
        // and the angle 90.
        const auto theta =
            static_cast<float>(std::atan(std::abs(row - yc) / std::abs(col - xc)) * kDegrees);
        float a;
        // The variable a has no value unless limit returns true, and it is read in that case
        // alone.
        const double limit =
            profile.limit(theta, a)
                ? lensRadiusFromAngle(a, b_.lensTypes[lens]) * b_.lensCircleRadius[lens] /
                      lensRadiusFromAngle(b_.lensFov[lens] * 0.5, b_.lensTypes[0]) * m
                : r;
        if (d > limit) {
          mask.at<uchar>(row, col) = 0;
          return true;
        }
        return false;
      };
      if (fromLeft) {
        // The walk ends at the middle column at the latest, so one side's trimming does not reach
        // into the other half.
        for (int col = 0; col < mask.cols / 2 && test(col); ++col) {
        }
      } else {
        for (int col = mask.cols - 1; col > mask.cols / 2 && test(col); --col) {
        }
      }
    }
  }

  void trimRowsFromSide(cv::Mat& mask, const PreparedProfile& profile, int lens, float angle,
                        int first, int end, bool fromLeft) const {
    const int half = b_.lensImageWidths[lens] / 2;
    const double m = static_cast<double>(mask.cols) / half;
    // Scale and centre are worked out from the mask's own width, so the caller passes neither.
    const double xc = (lens == 1 ? b_.lensCircleX[lens] - half : b_.lensCircleX[lens]) * m;
    const double yc = b_.lensCircleY[lens] * m;
    walk(mask, profile, lens, angle, first, end, fromLeft, m, std::pair{xc, yc});
  }

  void trimRowsFromRight(cv::Mat& mask, const PreparedProfile& profile, double centreX,
                         double centreY, int sourceHeight, int lens, float angle, int first,
                         int end) const {
    // In the turned mask the columns stand for source rows, so the scale is taken against the
    // source height. For the same reason centreX receives the circle's y.
    const double m = static_cast<double>(mask.cols) / sourceHeight;
    walk(mask, profile, lens, angle, first, end, false, m, std::pair{centreX * m, centreY * m});
  }

  const TemplateBlenderImpl& b_;
  int half_;
};

float TemplateBlenderImpl::easeInOutPow(float x) {
  constexpr double kPower = 1.2;
  // Symmetric about the middle: 0, 0.5 and 1 map to themselves, 0.25 gives about 0.218 and 0.75
  // about 0.782. The input must lie in 0 to 1, as outside it pow gets a negative base with a
  // fractional exponent and returns NaN.
  return x <= 0.5f ? static_cast<float>(0.5 * std::pow(2.0 * x, kPower))
                   : static_cast<float>(1 - 0.5 * std::pow(2.0 * (1 - x), kPower));
}

// Picks a trimming by the type of lens 0. The masks are built aside and handed over at the end, so
// on an early return the caller's vector is unchanged.
void TemplateBlenderImpl::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                           float flatten, float maxAngle) {
  if (lensFov.size() != 2 || lensTypes.size() != 2) {
    LOG(V) << "hqc: fov.size() or lensType.size() is not 2";
    return;
  }
  if (mapBuildMode == 0) {
    LOG(V) << "hqc: CameraType not initialized";
    return;
  }
  if (width < 1 || height < 1 || lensImageWidths.size() != 2 || lensImageWidths[0] < 2 ||
      lensImageHeights.size() != 2 || lensImageHeights[0] < 1 || lensCircleX.size() != 2) {
    return;
  }
  // A negative angle asks for the default, two degrees inside half the field: a lens of 200
  // degrees gets 98.
  if (maxAngle < 0) maxAngle = lensFov[0] * 0.5f - 2;
  const int t = lensTypes[0];
  std::vector<cv::Mat> built(2);
  FisheyeMaskBuilder builder(*this);
  // Has to stand before the next branch, which matches the same two types without looking at the
  // search range.
  if (IsOneOf(t, {33, 83}) && largeSearchRange) {
    builder.bottomCut(built, width, height, t == 83 ? 91.0f : maxAngle, flatten, kBottomWide,
                      kBottomWide, 79, false);
  } else if (IsOneOf(t, {33, 83})) {
    builder.topCut(built, width, height, maxAngle, flatten);
  } else if (IsOneOf(t, {38, 39, 40, 51})) {
    float angle = maxAngle;
    if (angle < 0) angle = t == 39 ? 94.0f : t == 51 ? 90.5f : 93.0f;
    builder.circle(built, width, height, angle, flatten);
  } else if (IsOneOf(t, {19, 27, 41, 42})) {
    builder.sideCut(built, width, height, maxAngle, flatten);
  } else if (t == 43) {
    builder.circle(built, width, height, maxAngle < 0 ? 92.0f : maxAngle, flatten);
  } else if ((t == 71 && mapBuildMode == 14) || IsOneOf(t, {76, 77, 78, 79})) {
    builder.bottomCut(built, width, height, maxAngle, flatten, kBottomA, kBottomA, 70, false);
  } else if (IsOneOf(t, {86, 87})) {
    builder.bottomCut(built, width, height, maxAngle, flatten, kBottomB, kBottomB, 70, false);
  } else if (mapBuildMode == 20) {
    builder.bottomCut(built, width, height, IsOneOf(t, {106, 107}) ? 96.0f : maxAngle, flatten,
                      kBottomPerLens0, alternatePreset ? kBottomPerLens1Alternate : kBottomPerLens1,
                      70, true);
  } else {
    return;
  }
  masks = built;
}

}  // namespace tvq::stitcher
