// The sparse grid of the core. Unknowns are dense over the overlap rows that the angle gives and
// thin out row by row away from them; smoothness follows the edges of a Delaunay triangulation of
// the unknown positions, the far crop rows are pinned to zero offset, and the offsets between
// unknowns come from the triangles that cover them.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/mgp_core.h"

namespace hqc {
namespace {

constexpr float kOnPoint = 1e-4f;
// The fade factor 0.05 in ApplySparse is one over this number, so the two must change together.
constexpr int kFadeRows = 20;

// Gives the nearest integer for values of zero or more.
int Round(float v) { return static_cast<int>(v + 0.5f); }

// Area from the three side lengths. For a nearly flat triangle, rounding can make the product
// negative and the result NaN, which TriangleWeights rejects.
float Heron(float a, float b, float c) {
  const float s = (a + b + c) * 0.5f;
  return std::sqrt(s * (s - a) * (s - b) * (s - c));
}

// Interpolation weights of P in the triangle (A, B, C), or false for a vertex or a point outside.
bool TriangleWeights(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c,
                     const cv::Point2f& p, cv::Vec3f& weights) {
  const float da = static_cast<float>(cv::norm(p - a)), db = static_cast<float>(cv::norm(p - b));
  const float dc = static_cast<float>(cv::norm(p - c));
  const float ab = static_cast<float>(cv::norm(b - a)), ac = static_cast<float>(cv::norm(c - a));
  const float bc = static_cast<float>(cv::norm(c - b));
  // A vertex is itself an unknown and keeps its solved value, so it needs no weights.
  if (da < kOnPoint || db < kOnPoint || dc < kOnPoint) return false;
  // On an edge the two distances add up to its length, and the weights are linear: with A = (0,
  // 0), B = (4, 0) and P = (1, 0), A gets 0.75 and B gets 0.25.
  if (std::abs(db + da - ab) < kOnPoint) {
    weights = {db / ab, da / ab, 0};
  } else if (std::abs(dc + da - ac) < kOnPoint) {
    weights = {dc / ac, 0, da / ac};
  } else if (std::abs(dc + db - bc) < kOnPoint) {
    weights = {0, dc / bc, db / bc};
  } else {
    const float parts = Heron(ab, da, db) + Heron(ac, da, dc) + Heron(bc, db, dc);
    // Inside, the three partial areas add up to the whole; outside they exceed it. For (0, 0), (4,
    // 0), (0, 4) the area is 8: P = (1, 1) gives 2 + 2 + 4 and passes, P = (4, 4) gives 24 and
    // fails. The negated test also turns NaN away.
    if (!(std::abs(parts - Heron(ac, ab, bc)) < 0.001f)) return false;
    // Inside the triangle the weights follow the inverse distances to the vertices, scaled to a
    // sum of 1; they are not barycentric.
    const float wa = 1 / (da + 1e-5f), wb = 1 / (db + 1e-5f), wc = 1 / (dc + 1e-5f);
    const float sum = wa + wb + wc;
    weights = {wa / sum, wb / sum, wc / sum};
  }
  return true;
}

}  // namespace

namespace fusion_internal {
bool TriangleWeightsForTest(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c,
                            const cv::Point2f& p, cv::Vec3f& weights) {
  return TriangleWeights(a, b, c, p, weights);
}
}  // namespace fusion_internal

// Marks with 255 the pixels that become unknowns, then derives everything that depends on them.
// Entry i of step and start describes the i-th row counted from the inner end of the overlap,
// upwards for the first mask and downwards for the second, so the two masks mirror each other.
void MGP2::BuildSparseMasks() {
  const int d = crop_height_;
  const int w = width_;
  masks_[0] = cv::Mat::zeros(d, w, CV_8UC1);
  masks_[1] = cv::Mat::zeros(d, w, CV_8UC1);
  // q is the overlap in rows, negated. With height_ = 200, 18 degrees and d = 100, q is -20, half
  // is 10, top is 40 and bottom is 59, so rows 40 to 59 are dense in both masks.
  const int q = static_cast<int>(static_cast<float>(height_) * overlap_deg_ / -180.0f);
  const int half = (1 - q) / 2;
  const float centre = static_cast<float>(d - 1) * 0.5f;
  const int top = static_cast<int>(centre - static_cast<float>(half) + 1);
  const int bottom = static_cast<int>(static_cast<float>(half) + centre);
  if (bottom < 0) return;
  std::vector<int> step(bottom + 1, 1), start(bottom + 1, 0);
  const int nb = bottom - top + 1;
  const int a = std::max(1, (top / 2 + 2) / 2);
  // In the same example nb is 20: entries 0 to 19 keep step 1, the first write gives entries 20 to
  // 39 the steps 2 to 21, and the second gives entries 58 down to 39 the same steps. The grid is
  // thus thinnest halfway out and grows dense again towards the far row, which
  // BuildAnchoredBandRows pins.
  for (int s = 2; s < top / 2 + 2; ++s) {
    const int k = s - 2;
    if (nb + k >= 0 && nb + k <= bottom) {
      step[nb + k] = s;
      // The shifted start keeps the points of neighbouring rows from lining up in columns.
      start[nb + k] = k % a;
    }
    if (bottom - 1 - k >= 0 && bottom - 1 - k <= bottom) {
      step[bottom - 1 - k] = s;
      start[bottom - 1 - k] = s % a;
    }
  }
  for (int i = 0; i <= bottom; ++i) {
    // With an odd crop height the last entry would fall one row past the crop.
    const int row0 = bottom - i, row1 = top + i;
    for (int x = start[i]; x < w; x += step[i]) {
      if (row0 >= 0 && row0 < d) masks_[0].at<uint8_t>(row0, x) = 255;
      if (row1 >= 0 && row1 < d) masks_[1].at<uint8_t>(row1, x) = 255;
    }
  }
  // BuildEdgeList comes last, since it needs the edges of the triangulation and the numbers in the
  // index maps.
  BuildTriangulation();
  BuildIndexMaps();
  BuildEdgeList();
}

// Triangulates the marked pixels of each mask and stores, for every pixel that a triangle covers,
// its three vertices and their weights. Pixels that are vertices or lie in no triangle keep zero
// weights. This depends on the masks alone, so frames can share it.
void MGP2::BuildTriangulation() {
  const int d = crop_height_;
  const int w = width_;
  // The two areas overlap around the middle row, so each triangulation reaches past the row where
  // InterpolateMaps changes from one map to the other.
  tri_rects_[0] = cv::Rect(0, 0, w, d / 2 + 2);
  tri_rects_[1] = cv::Rect(0, d / 2 - 3, w, d / 2 + 2);
  for (int m = 0; m < 2; ++m) {
    const cv::Rect rect = tri_rects_[m];
    tri_weights_[m] = cv::Mat::zeros(d, w, CV_32FC3);
    tri_vertices_[m] = cv::Mat::zeros(d, w, CV_32SC3);
    tri_edges_[m].clear();
    cv::Subdiv2D subdiv(rect);
    for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, d); ++y) {
      const uint8_t* mask = masks_[m].ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        // Subdiv2D raises an error for a point outside its rectangle, hence the row limits of the
        // loop.
        if (mask[x]) subdiv.insert(cv::Point2f(static_cast<float>(x), static_cast<float>(y)));
      }
    }
    std::vector<cv::Vec6f> triangles;
    subdiv.getTriangleList(triangles);
    subdiv.getEdgeList(tri_edges_[m]);
    const int x_lo = rect.x, x_hi = rect.x + rect.width - 1;
    const int y_lo = rect.y, y_hi = rect.y + rect.height - 1;
    for (const auto& t : triangles) {
      const cv::Point2f va(t[0], t[1]), vb(t[2], t[3]), vc(t[4], t[5]);
      const int xs[3] = {Round(t[0]), Round(t[2]), Round(t[4])};
      const int ys[3] = {Round(t[1]), Round(t[3]), Round(t[5])};
      // The bounding box is clamped to the rectangle, so a vertex outside it cannot lead the loops
      // below out of the maps.
      const int x0 = std::max(x_lo, std::min(*std::min_element(xs, xs + 3), x_hi));
      const int x1 = std::max(x_lo, std::min(*std::max_element(xs, xs + 3), x_hi));
      const int y0 = std::max(y_lo, std::min(*std::min_element(ys, ys + 3), y_hi));
      const int y1 = std::max(y_lo, std::min(*std::max_element(ys, ys + 3), y_hi));
      for (int y = y0; y <= y1 && y < d; ++y) {
        for (int x = x0; x <= x1; ++x) {
          cv::Vec3f weights;
          if (!TriangleWeights(
                  va, vb, vc, cv::Point2f(static_cast<float>(x), static_cast<float>(y)), weights)) {
            continue;
          }
          // Pixels on a shared edge are written by both triangles. Either result serves, as the
          // weights there involve only the two common vertices.
          tri_weights_[m].at<cv::Vec3f>(y, x) = weights;
          // A vertex is stored as y * w + x, a flat index into a map of width w; with w = 200, the
          // point (5, 3) becomes 605.
          tri_vertices_[m].at<cv::Vec3i>(y, x) = {
              static_cast<int>(t[1]) * w + static_cast<int>(t[0]),
              static_cast<int>(t[3]) * w + static_cast<int>(t[2]),
              static_cast<int>(t[5]) * w + static_cast<int>(t[4])};
        }
      }
    }
  }
}

// Turns the triangulation's edges from coordinates into pairs of unknown numbers for
// BuildEdgeSmoothness.
void MGP2::BuildEdgeList() {
  edge_pairs_.clear();
  edge_pairs_.reserve(static_cast<size_t>(crop_height_ * 2.8 * width_ + 0.5));
  for (int m = 0; m < 2; ++m) {
    const cv::Rect rect = tri_rects_[m];
    const cv::Rect crop(0, 0, width_, crop_height_);
    for (const auto& e : tri_edges_[m]) {
      const cv::Point p(Round(e[0]), Round(e[1])), q(Round(e[2]), Round(e[3]));
      // The edge list can hold edges to the helper points that Subdiv2D places outside its
      // rectangle. They must go before the lookup below, which would read outside the index map.
      if (!rect.contains(p) || !rect.contains(q) || !crop.contains(p) || !crop.contains(q)) {
        continue;
      }
      const int first = index_maps_[m].at<int>(p), second = index_maps_[m].at<int>(q);
      if (first >= 0 && second >= 0) edge_pairs_.emplace_back(first, second);
    }
  }
}

// Does for triangulation edges what BuildGridSmoothness does for pixel neighbours. Each edge has
// the same weight whatever its length.
void MGP2::BuildEdgeSmoothness() {
  const float w2 = smooth_weight_ * smooth_weight_;
  Triplets triplets;
  triplets.reserve(edge_pairs_.size() * 4);
  for (const auto& [p, q] : edge_pairs_) {
    triplets.emplace_back(p, p, w2);
    triplets.emplace_back(q, q, w2);
    triplets.emplace_back(p, q, -w2);
    triplets.emplace_back(q, p, -w2);
  }
  smooth_normal_.resize(unknown_count_, unknown_count_);
  smooth_normal_.setFromTriplets(triplets.begin(), triplets.end());
}

// Appends anchor equations x = 0 to the band rows, for the first crop row of the first image and
// the last crop row of the second. They are least-squares terms like the others, so they pull
// towards zero without forcing it.
int MGP2::BuildAnchoredBandRows(Triplets& triplets, std::vector<float>& rhs) const {
  constexpr float kSparseSlope = 0.05f;
  int rows = BuildBandRows(triplets, rhs, kSparseSlope);
  const int last = crop_height_ - 1;
  const struct { int map, row; } anchors[] = {{0, 0}, {1, last}};
  for (const auto& anchor : anchors) {
    const int* index = index_maps_[anchor.map].ptr<int>(anchor.row);
    for (int x = 0; x < width_; ++x) {
      if (index[x] < 0) continue;
      triplets.emplace_back(rows++, index[x], 1.0f);
      // Three zeros per equation keep rhs in step with the row count.
      rhs.insert(rhs.end(), {0.0f, 0.0f, 0.0f});
    }
  }
  return rows;
}

// Spreads the solved offsets over the crop; pixels without an unknown get zero until
// InterpolateMaps fills them.
void MGP2::SolutionToMaps() {
  for (int m = 0; m < 2; ++m) {
    correction_maps_[m] = cv::Mat::zeros(crop_height_, width_, CV_32FC3);
    for (int y = 0; y < crop_height_; ++y) {
      const int* index = index_maps_[m].ptr<int>(y);
      auto* out = correction_maps_[m].ptr<cv::Vec3f>(y);
      for (int x = 0; x < width_; ++x) {
        if (index[x] >= 0) {
          const auto row = solution_.row(index[x]);
          out[x] = {row(0), row(1), row(2)};
        }
      }
    }
  }
}

void MGP2::InterpolateMaps() {
  const int half = crop_height_ / 2;
  for (int m = 0; m < 2; ++m) {
    // The clone is one continuous block, which the flat vertex indices require, and it keeps the
    // values read apart from those written.
    const cv::Mat solved = correction_maps_[m].clone();
    const auto* values = solved.ptr<cv::Vec3f>();
    // The first map is filled in the upper half of the crop and the second in the lower half;
    // elsewhere they keep just what SolutionToMaps placed.
    const int y0 = m == 0 ? 0 : half, y1 = m == 0 ? half : crop_height_;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* mask = masks_[m].ptr<uint8_t>(y);
      const auto* weights = tri_weights_[m].ptr<cv::Vec3f>(y);
      const auto* vertices = tri_vertices_[m].ptr<cv::Vec3i>(y);
      auto* out = correction_maps_[m].ptr<cv::Vec3f>(y);
      for (int x = 0; x < width_; ++x) {
        // Unknowns have zero weights, so interpolating them would wipe out their solved offsets.
        if (mask[x]) continue;
        cv::Vec3f value(0, 0, 0);
        // A pixel that no triangle covers has zero weights and vertex 0, so its offset comes out
        // as zero.
        for (int k = 0; k < 3; ++k) value += weights[x][k] * values[vertices[x][k]];
        out[x] = value;
      }
    }
  }
}

// Extends the crop's offsets to the full height and corrects both images. Band rows are copied one
// to one, the map rows outside the band are stretched to the image's edge, and on the far side of
// the band the offset is zero, which leaves those pixels unchanged.
void MGP2::ApplySparse(cv::Mat& dst1, cv::Mat& dst2) const {
  const cv::Mat& top_map = correction_maps_[0];
  const cv::Mat& bottom_map = correction_maps_[1];
  // An empty map counts as one channel, so a call before SolutionToMaps ends here with both images
  // untouched.
  if (top_map.channels() != 3) {
    std::printf("top channel must be 3 channels\n");
    return;
  }
  if (top_map.rows != crop_height_) {
    std::printf("crop height invalid\n");
    return;
  }
  const int h = height_, c = crop_rect_.y;
  const int by = band_rect_.y, bh = band_rect_.height, bw = band_rect_.width;
  cv::Mat full_top = cv::Mat::zeros(h, width_, CV_32FC3);
  cv::Mat full_bottom = cv::Mat::zeros(h, width_, CV_32FC3);
  // With no map rows above the band there is nothing to stretch, and cv::resize rejects an empty
  // source.
  if (by > 0 && c + by > 0) {
    cv::Mat above = full_top(cv::Rect(0, 0, bw, c + by));
    // The view already has the requested size and type, so resize writes straight into full_top.
    // With by = 12 and c = 30, 12 map rows are stretched over 42 image rows.
    cv::resize(top_map.rowRange(0, by), above, above.size(), 0, 0, cv::INTER_LINEAR);
  }
  top_map.rowRange(by, by + bh).copyTo(full_top(cv::Rect(0, c + by, bw, bh)));
  bottom_map.rowRange(by, by + bh).copyTo(full_bottom(cv::Rect(0, c + by, bw, bh)));
  const int below_rows = h - c - by - bh;
  if (by + bh < crop_height_ && below_rows > 0) {
    cv::Mat below = full_bottom(cv::Rect(0, c + by + bh, bw, below_rows));
    cv::resize(bottom_map.rowRange(by + bh, crop_height_), below, below.size(), 0, 0,
               cv::INTER_LINEAR);
  }
  tbb::parallel_for(tbb::blocked_range<int>(0, h, 1), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      // The correction fades out towards the top and bottom edges: row 0 gets none, row 10 half
      // and row 20 all of it, and the bottom rows mirror this.
      const float top_fade = y < kFadeRows ? static_cast<float>(y) * 0.05f : 1.0f;
      const float bottom_fade = y >= h - kFadeRows ? static_cast<float>(h - 1 - y) * 0.05f : 1.0f;
      const auto* t = full_top.ptr<cv::Vec3f>(y);
      const auto* b = full_bottom.ptr<cv::Vec3f>(y);
      uint8_t* o1 = dst1.ptr<uint8_t>(y);
      uint8_t* o2 = dst2.ptr<uint8_t>(y);
      for (int x = 0; x < width_; ++x) {
        const cv::Vec3f ot = t[x] * top_fade, ob = b[x] * bottom_fade;
        fusion_internal::CorrectPixel(o1 + 3 * x, ot.val);
        fusion_internal::CorrectPixel(o2 + 3 * x, ob.val);
      }
    }
  });
}

}  // namespace hqc
