// Flow masks limited to the part of each fisheye that the lens really sees, for map build mode 20.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <cmath>
#include <numbers>

#include "geometry/bilinear_samplers.h"
#include "lens/curve/vision_table.h"
#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {
namespace {

// Trims the flow masks of the belt to the outline that each lens can use, a radius that varies
// with the polar angle. The preset incidence angles become radii through the lens curve, belt
// pixels are tested against them through the fisheye-to-line maps, and the two masks are then
// joined if asked. The radii are built on first use; in other map build modes they stay empty and
// the trimming does nothing.
constexpr int kLensCircleMapBuildMode = 20;

// Incidence angles (degrees) of the usable rim by polar angle (degrees from the vertical).
const std::vector<std::pair<float, float>> kLeftPreset = {{0, 92.5f}, {11, 92.5f}, {47, 100}};
// The polar angles must rise strictly in every preset, because the slopes divide by their
// differences.
const std::vector<std::pair<float, float>> kRightPreset = {{0, 92.5f}, {10, 92.5f}, {18, 94.5f},
                                                           {24, 96},   {28, 97.5f}, {42, 100}};
const std::vector<std::pair<float, float>> kRightAlternatePreset = {
    {0, 91.5f}, {14, 92}, {19, 92.5f}, {24, 93.5f}, {30, 94.5f}, {60, 100}};

// Horner's scheme with the constant term first: {1, 2, 3} at 2 gives 3, then 8, then 17. An empty
// list gives 0, for which the table of that lens stays empty.
double Polynomial(const std::vector<double>& c, double theta) {
  double value = 0;
  for (size_t i = c.size(); i-- > 0;) value = value * theta + c[i];
  return value;
}

}  // namespace

void SeamlessBlenderImpl::buildLensCirclePolarTables() {
  // Dropping the old tables first means that an early return also switches the masking off.
  for (auto& table : lensCircleTables) table = {};
  if (mapBuildMode != kLensCircleMapBuildMode || lensTypes.size() < 2 || lensFovs.size() < 2 ||
      circleRadius.size() < 2 || offsetImageWidths.empty() || offsetImageHeights.empty()) {
    return;
  }
  const auto h = static_cast<float>(offsetImageWidths[0] / 2);
  for (int j = 0; j < 2; ++j) {
    const auto& preset =
        j == 0 ? kLeftPreset : (alternatePresetFlag ? kRightAlternatePreset : kRightPreset);
    std::vector<double> coefficients;
    hqc::GetLensDistortion(coefficients, lensTypes[static_cast<size_t>(j)]);
    const double rim = Polynomial(coefficients, lensFovs[static_cast<size_t>(j)] * 0.5);
    if (rim == 0 || h <= 0) continue;
    // Scales the curve so that half the field of view lands on the circle radius, in units of h.
    // For a curve proportional to the angle, a field of 200 degrees, a radius of 1400 and h =
    // 2800, an incidence of 92.5 gives 0.925 * 0.5 = 0.4625.
    const double scale = circleRadius[static_cast<size_t>(j)] / rim / h;
    LensCircleTable& table = lensCircleTables[static_cast<size_t>(j)];
    for (const auto& [angle, incidence] : preset) {
      table.points.emplace_back(angle,
                                static_cast<float>(scale * Polynomial(coefficients, incidence)));
    }
    for (size_t k = 0; k + 1 < table.points.size(); ++k) {
      const auto& [a0, r0] = table.points[k];
      const auto& [a1, r1] = table.points[k + 1];
      table.slopes.push_back((r1 - r0) / (a1 - a0));
    }
  }
}

void SeamlessBlenderImpl::maskLensCircleByPolarTable(
    std::vector<cv::Mat>& maskList, const std::vector<std::pair<int, int>>& rowRanges) {
  if (maskList.size() < 2) return;
  // Existing tables are reused as they are, so changed lens settings need a new
  // buildLensCirclePolarTables.
  if (lensCircleTables[0].points.empty()) buildLensCirclePolarTables();
  if (lensCircleTables[0].points.empty() || lensCircleTables[1].points.empty()) return;
  const cv::Mat maps[2] = {leftFish2LineMap.clone(), rightFish2LineMap.clone()};
  const auto h = static_cast<float>(offsetImageWidths[0] / 2);
  // Brings y to the unit of x, half the image width, so that one radius holds in both directions.
  const float aspect = static_cast<float>(offsetImageHeights[0]) / h;
  for (int i = 0; i < 2; ++i) {
    const cv::Mat& map = maps[i];
    cv::Mat& mask = maskList[static_cast<size_t>(i)];
    if (map.size() != mask.size()) return;
    const float sx = static_cast<float>(map.cols) / static_cast<float>(maskList[0].cols);
    const float sy = static_cast<float>(map.rows) / static_cast<float>(maskList[0].rows);
    // The second centre is given in the joined frame and is moved into its own half: 4200 with h =
    // 2800 becomes 0.5.
    const float cx = (circleCentreX[static_cast<size_t>(i)] - (i > 0 ? h : 0.0f)) / h;
    const float cy = circleCentreY[static_cast<size_t>(i)] / h;
    const LensCircleTable& table = lensCircleTables[static_cast<size_t>(i)];
    // Gives the squared radius, to match the squared distance. From the last table angle on it is
    // 1; so it is for the undefined angle at the centre itself, which therefore counts as inside.
    const auto limit = [&](float phi) {
      for (size_t k = 0; k < table.slopes.size(); ++k) {
        if (table.points[k].first <= phi && phi < table.points[k + 1].first) {
          const float r = (phi - table.points[k].first) * table.slopes[k] + table.points[k].second;
          return r * r;
        }
      }
      return 1.0f;
    };
    const auto row_kernel = [&](int r) {
      if (r < 0 || r >= mask.rows) return;
      auto* bits = mask.ptr<uchar>(r);
      const bool same_rows = map.rows == mask.rows;
      for (int n = 0; n < mask.cols; ++n) {
        // Lens 0 is walked from the right edge, lens 1 from the left. The first set pixel inside
        // the outline ends the row, so whatever lies behind it keeps its value.
        const int v = i == 0 ? mask.cols - 1 - n : n;
        cv::Vec2f p(0, 0);
        if (same_rows) {
          p = map.at<cv::Vec2f>(r, v);
        } else {
          sampleBilinearClampVec2f(
              map, cv::Vec2f(static_cast<float>(v) * sx, static_cast<float>(r) * sy), p, 2);
        }
        const float x = p[0];
        const float y = aspect * p[1];
        // A pixel without a fisheye position is passed over unchanged and does not end the walk.
        if (!(x > 0 && x <= 1 && y > 0 && y <= aspect)) continue;
        const float dx = x - cx, dy = y - cy;
        // The absolute ratio folds all four quadrants onto 0 to 90 degrees from the vertical, so
        // one table serves them all.
        const auto phi = static_cast<float>(
            static_cast<double>(std::atan(std::abs(dx / dy)) * 180.0f) / std::numbers::pi);
        if (dx * dx + dy * dy > limit(phi)) {
          bits[v] = 0;
        } else if (bits[v] != 0) {
          break;
        } else {
          bits[v] = 255;
        }
      }
    };
    // Ranges run one after another, so overlapping ones never write a row from two threads.
    for (const auto& [first, end] : rowRanges) {
      if (end <= first) continue;
      tbb::task_group_context context;
      tbb::parallel_for(
          tbb::blocked_range<int>(first, end, 1),
          [&](const tbb::blocked_range<int>& rows) {
            for (int r = rows.begin(); r != rows.end(); ++r) row_kernel(r);
          },
          tbb::auto_partitioner(), context);
    }
  }
}

void SeamlessBlenderImpl::refreshFlowMasksByLensCircle(std::vector<cv::Mat>& maskList,
                                                       bool combine) {
  if (maskList.size() < 2) return;
  std::vector<std::pair<int, int>> ranges;
  seamBandRows(maskList[0].rows, ranges);
  maskLensCircleByPolarTable(maskList, ranges);
  // Joining comes after the trimming, which can also set pixels in just one mask. Afterwards both
  // entries share one storage, and a write to one shows in the other.
  if (combine) {
    maskList[0] = maskList[0] & maskList[1];
    maskList[1] = maskList[0];
  }
}

}  // namespace tvq::stitcher
