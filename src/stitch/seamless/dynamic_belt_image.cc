/*
 * Turns the row blocks of a belt into the rectangles to sample, along one of two paths. For a
 * view, initBlocksForView finds the sphere direction of each block's centre, and updateRoisForView
 * projects these and merges the visible blocks into bands. For an update, initBlocksForUpdate
 * fixes a central column band, which updateRoisFromBlockScores widens where scores are large. Both
 * paths share the row blocks, active flags and rectangles, so an init call of one replaces the
 * blocks of the other. setSphere2LineMap must precede initBlocksForView, which computes the
 * directions once.
 */
#include "stitch/seamless/dynamic_belt_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"

namespace hqc::dynamic_stitcher {
namespace {

constexpr int kColumnBlocks = 7;
constexpr int kRowBlocks = 60;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

void DynamicBeltImage::setSphere2LineMap(const cv::Mat& map, int sphereWidth, int sphereHeight) {
  // The directions are sampled from it as two floats a pixel; a map of another type is none.
  sphere2LineMap = map.type() == CV_32FC2 ? map : cv::Mat();
  mapWidth = sphereWidth;
  mapHeight = sphereHeight;
}

void DynamicBeltImage::makeDefaultBlocks(Blocks& rows, Blocks& columns) const {
  columns.clear();
  const int b = width / kColumnBlocks;
  for (int k = 0; k < kColumnBlocks; ++k) columns.emplace_back(k * b, (k + 1) * b);
  // The integer division leaves a remainder that this extra block covers. For a width of 180, b is
  // 25, the seven blocks end at 175, and this one is 155 to 180.
  columns.emplace_back(width - b, width);

  rows.clear();
  const int a = (2 * height) / (kRowBlocks + 1);
  const int e = static_cast<int>(a * 1.5);
  for (int i = 0; i < kRowBlocks; ++i) {
    // For a height of 3240, a is 106 and e is 159, so starts advance by 53 rows less an offset of
    // 26. Block 0 is clamped to 0 to 159, block 1 is 27 to 186, and block 59, which would start at
    // 3101 and overrun, is moved up to 3081 to 3240.
    const int s = std::max((a / 2) * i - (e - a) / 2, 0);
    const int end = std::min(s + e, height);
    if (i == kRowBlocks - 1 && end - s < e) {
      rows.emplace_back(height - e, height);
    } else {
      rows.emplace_back(s, end);
    }
  }
}

void DynamicBeltImage::calcBlockDirections(const std::vector<cv::Point2f>& points,
                                           std::vector<cv::Vec3f>& out) const {
  if (sphere2LineMap.empty()) return;
  out.clear();
  const bool same = sphere2LineMap.cols == width && sphere2LineMap.rows == height;
  for (const cv::Point2f& p : points) {
    cv::Vec2f s(0, 0);
    if (same) {
      s = sphere2LineMap.at<cv::Vec2f>(std::clamp(static_cast<int>(p.y), 0, height - 1),
                                       std::clamp(static_cast<int>(p.x), 0, width - 1));
    } else if (width > 0 && height > 0) {
      tvq::stitcher::sampleBilinearClampVec2f(
          sphere2LineMap,
          cv::Vec2f(p.x * static_cast<float>(sphere2LineMap.cols) / static_cast<float>(width),
                    p.y * static_cast<float>(sphere2LineMap.rows) / static_cast<float>(height)),
          s, 2);
    }
    // For a sphere grid of 800 by 400, the position (200, 199.5) gives theta = pi / 2 and phi = 3
    // pi / 2, hence the direction (0, -1, 0).
    const auto theta = static_cast<float>(s[1] * std::numbers::pi / (mapHeight - 1));
    const float phi = kTwoPi - s[0] * kTwoPi / static_cast<float>(mapWidth);
    out.emplace_back(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta),
                     std::cos(theta));
  }
}

void DynamicBeltImage::initBlocksForView(const Blocks& rows, int beltWidth, int beltHeight) {
  width = beltWidth;
  height = beltHeight;
  if (rows.empty()) {
    Blocks columns;
    makeDefaultBlocks(rowBlocks, columns);
  } else {
    rowBlocks = rows;
  }
  activeBlocks.assign(rowBlocks.size(), 0);
  std::vector<cv::Point2f> points;
  for (const auto& [first, end] : rowBlocks) {
    points.emplace_back(static_cast<float>(width) * 0.5f, static_cast<float>(first + end) * 0.5f);
  }
  calcBlockDirections(points, blockDirections);
}

cv::Point2f DynamicBeltImage::projectDirectionToView(const cv::Vec3f& v, float fovX, float fovY,
                                                     float rotationZ, float rotationY, float xi) {
  std::array<float, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundZ(rotationZ, m);
  hqc::RotateAroundY(rotationY, m);
  hqc::RotateAroundX(-90, m);
  hqc::RotateAroundY(-90, m);
  const cv::Matx33f inverse = cv::Matx33f(m.data()).inv();
  cv::Vec3f w = inverse * v;
  const double norm = std::sqrt(static_cast<double>(w.dot(w)));
  w = w * static_cast<float>(1.0 / norm);
  constexpr double kPi = 3.141592653589793;
  // The scale puts a direction half a field of view off the axis on the image edge. With fov 180
  // and xi 1 it is (0 + 1) * 0.5 / 1 = 0.5; a direction 90 degrees off then has r = 1 and lands at
  // 0.5 + 0.5 = 1.
  const auto focal = [xi](float fov) {
    const double half = fov / 2 * kPi / 180;
    return static_cast<float>((std::cos(half) + xi) * 0.5 / std::sin(half));
  };
  const float fx = focal(fovX);
  const float fy = fovY > 0 ? focal(fovY) : fx;
  // Past this limit the divisor of r would be negative and mirror the point into the image; -2
  // fails the caller's test for 0 to 1.
  if (-xi > w[2]) return {-2, -2};
  const float planar = w[0] * w[0] + w[1] * w[1];
  if (!(planar > 0)) return {0.5f, 0.5f};
  const float r = 1 / (std::sqrt(planar + w[2] * w[2]) * xi + w[2]);
  return {r * fx * w[0] + 0.5f, r * fy * w[1] + 0.5f};
}

void DynamicBeltImage::updateRoisForView(float fovX, float fovY, float rotationZ, float rotationY,
                                         float xi) {
  const size_t count = rowBlocks.size();
  activeBlocks.assign(count, 0);
  rois.clear();
  for (size_t j = 0; j < count && j < blockDirections.size(); ++j) {
    const cv::Point2f p =
        projectDirectionToView(blockDirections[j], fovX, fovY, rotationZ, rotationY, xi);
    if (p.x > 0 && p.x < 1 && p.y > 0 && p.y < 1) {
      activeBlocks[j] = 1;
      // Only the block's centre was tested, so a neighbour with its centre just outside can still
      // reach into the view.
      if (j > 0) activeBlocks[j - 1] = 1;
      if (j + 1 < count) activeBlocks[j + 1] = 1;
    }
  }
  bool open = false;
  int start = 0, end = 0;
  for (size_t j = 0; j < count; ++j) {
    if (activeBlocks[j]) {
      if (!open) start = rowBlocks[j].first;
      open = true;
      end = rowBlocks[j].second;
    } else if (open) {
      if (start != end) rois.emplace_back(0, start, width, end - start);
      open = false;
    }
  }
  if (open && start != end) rois.emplace_back(0, start, width, end - start);
}

void DynamicBeltImage::initBlocksForUpdate(const Blocks& rows, const Blocks& columns, int beltWidth,
                                           int beltHeight, std::pair<int, int> centre) {
  width = beltWidth;
  height = beltHeight;
  // Without rows, or with neither columns nor a centre, the defaults replace both lists, even one
  // that was given.
  if (rows.empty() || (columns.empty() && centre.first >= centre.second)) {
    makeDefaultBlocks(rowBlocks, columnBlocks);
  } else {
    rowBlocks = rows;
    columnBlocks = columns;
  }
  activeBlocks.assign(rowBlocks.size(), 0);
  if (centre.first < centre.second) {
    roiColumnStart = centre.first;
    roiColumnWidth = centre.second - centre.first;
    return;
  }
  const float p = static_cast<float>(width) * 0.5f - static_cast<float>(width / 6);
  const float q = static_cast<float>(width) * 0.5f + static_cast<float>(width / 6);
  for (const auto& [first, end] : columnBlocks) {
    // For a width of 180, p is 60 and q is 120. With the default columns and a margin of 2, p
    // falls in 50 to 75 and the band starts at 48; q falls in 100 to 125 and the width is 125 + 2
    // - 48 = 79. Columns must ascend, as the width needs the start found first.
    if (p >= static_cast<float>(first) && p < static_cast<float>(end)) {
      roiColumnStart = first - margin;
    }
    if (q > static_cast<float>(first) && q <= static_cast<float>(end)) {
      roiColumnWidth = end + margin - roiColumnStart;
      break;
    }
  }
}

void DynamicBeltImage::updateRoisFromBlockScores(const std::vector<cv::Point2f>& scores,
                                                 float threshold) {
  rois.clear();
  if (rowBlocks.empty() || scores.empty()) {
    rois.emplace_back(0, 0, width, height);
    return;
  }
  if (threshold < 0) threshold = static_cast<float>(roiColumnWidth) * 0.5f;
  Blocks runs;
  bool open = false;
  int start = 0, end = 0;
  const size_t count = std::min(scores.size(), rowBlocks.size());
  for (size_t j = 0; j < count; ++j) {
    if (std::abs(scores[j].x) > threshold) {
      if (!open) start = rowBlocks[j].first;
      open = true;
      end = rowBlocks[j].second;
    } else if (open) {
      if (start < end) runs.emplace_back(start, end);
      open = false;
    }
  }
  if (open && start < end) runs.emplace_back(start, end);
  const cv::Rect band(roiColumnStart, 0, roiColumnWidth, height);
  if (runs.empty()) {
    rois.push_back(band);
    return;
  }
  const int pitch = rowBlocks.size() >= 3 ? rowBlocks[1].first - rowBlocks[0].first
                                          : (rowBlocks[0].second - rowBlocks[0].first) / 2;
  const auto central = [&](int top, int rows) {
    rois.emplace_back(roiColumnStart, top, roiColumnWidth, rows);
  };
  // With a height of 3240, a pitch of 27 and one run from 504 to 663, the list becomes a central
  // piece 0 to 477, a full-width band 477 to 690 and a central piece 690 to 3240.
  if (runs[0].first > 0 && runs[0].first - pitch > 0) central(0, runs[0].first - pitch);
  for (size_t n = 0; n < runs.size(); ++n) {
    const int top = std::max(runs[n].first - pitch, 0);
    const int bottom = std::min(runs[n].second + pitch, height);
    // Padded runs can overlap. If a run from 610 to 769 follows the one above, its top of 583 lies
    // before 690, so the band grows to 477 to 796 and no row is listed twice.
    if (!rois.empty() && rois.back().width == width && top < rois.back().br().y) {
      rois.back().height = bottom - rois.back().y;
    } else if (!rois.empty() || bottom > top) {
      rois.emplace_back(0, top, width, bottom - top);
    }
    if (n + 1 < runs.size() && !rois.empty()) {
      const int u = rois.back().br().y;
      const int next = runs[n + 1].first - pitch;
      if (next > 0 && next - u > 0) central(u, next - u);
    }
  }
  if (!rois.empty() && rois.back().br().y < height) {
    const int u = rois.back().br().y;
    central(u, height - u);
  }
}

}  // namespace hqc::dynamic_stitcher
