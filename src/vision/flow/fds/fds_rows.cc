// Row flags, weighted rows, the sparse initial flow, the confidence blend and the update regions
// of the FDS flow: where the expensive and the temporal parts apply, and what one call hands to
// the next.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>

#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/inverse_search.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

// With 8 x 8 patches, 6 usable pixels are a share of 0.094 and fail, while 7 give 0.109 and pass.
constexpr float kMinValidShare = 0.1f;
constexpr float kLowTextureMean = 2000.0f;
// A patch whose weight sum is 1 or less stays out of the row mean instead of pulling it down.
constexpr float kCountedWeight = 1.0f;
constexpr float kApertureRatio = 4.0f;

}  // namespace

// Sets every patch of the finest grid to 255 and then clears those whose square holds too few
// nonzero mask pixels. Without a mask of that level all patches stay valid.
void FDSFlow::computePatchValidity() {
  const cv::Size grid = sparseGridSize(finestScale);
  patchValidity.create(grid.height, grid.width, CV_8U);
  patchValidity.setTo(255);
  const cv::Mat& mask = mask0Pyramid.size() > static_cast<size_t>(finestScale)
                            ? mask0Pyramid[finestScale]
                            : cv::Mat();
  if (mask.empty()) return;
  const float area = static_cast<float>(patchSize * patchSize);
  for (int is = 0; is < grid.height; ++is) {
    for (int js = 0; js < grid.width; ++js) {
      const cv::Rect square(js * patchStride, is * patchStride, patchSize, patchSize);
      // The square is clipped to the mask, but the share is still taken of the full patch area, so
      // a part beyond the edge counts as unusable.
      if (cv::countNonZero(mask(square & cv::Rect(0, 0, mask.cols, mask.rows))) / area <
          kMinValidShare) {
        patchValidity.at<uint8_t>(is, js) = 0;
      }
    }
  }
}

// Compares the mean absolute horizontal flow of a row's valid patches with the threshold. sparseUx
// is read as tightly packed rows of the finest grid, so it must still hold that level's result. A
// row with no valid patch has mean 0 and is flagged under any positive threshold.
void FDSFlow::flagSmallMotionRows(float threshold) {
  const cv::Size grid = sparseGridSize(finestScale);
  // A validity map of the right size is kept while reuseMasks is on; masks that change from call
  // to call need it off, or the old map goes on deciding.
  if (!reuseMasks || patchValidity.size() != grid) computePatchValidity();
  smallMotionRows.assign(grid.height, false);
  if (keepRowMotion) rowMotion.resize(grid.height, 0.0f);
  for (int is = 0; is < grid.height; ++is) {
    const float* sx = sparseUx.ptr<float>() + is * grid.width;
    const uint8_t* valid = patchValidity.ptr<uint8_t>(is);
    float sum = 0;
    int count = 0;
    for (int js = 0; js < grid.width; ++js) {
      if (!valid[js]) continue;
      sum += std::abs(sx[js]);
      ++count;
    }
    float mean = 0;
    if (count > 0) {
      mean = sum / count;
      // Written only for rows with a valid patch; other rows keep the value of an earlier call, or
      // 0 if they are new.
      if (keepRowMotion) rowMotion[is] = mean;
    }
    smallMotionRows[is] = threshold > mean;
  }
}

// Averages the weight sums of the counted patches in each row. The sums must belong to the level
// that gridWidth and gridHeight describe. Without sums the former flags stay as they are.
void FDSFlow::flagLowTextureRows() {
  if (weightSum.empty()) return;
  lowTextureRows.assign(gridHeight, false);
  for (int is = 0; is < gridHeight; ++is) {
    const float* sums = weightSum.ptr<float>() + is * gridWidth;
    float total = 0;
    int count = 0;
    for (int js = 0; js < gridWidth; ++js) {
      if (sums[js] > kCountedWeight) {
        total += sums[js];
        ++count;
      }
    }
    // A row without a counted patch gets mean 0 and is therefore flagged as low in texture.
    const float mean = count > 0 ? total / count : 0.0f;
    lowTextureRows[is] = kLowTextureMean > mean;
  }
}

// Flags rows whose gradients are mainly horizontal, by the mean ratio of sumXX to sumYY. Ratios of
// 8 and 2 average 5, which is above 4, so that row is flagged.
void FDSFlow::flagApertureRows() {
  apertureRows.assign(gridHeight, false);
  for (int is = 0; is < gridHeight; ++is) {
    const float* xx = sumXX.ptr<float>() + is * gridWidth;
    const float* yy = sumYY.ptr<float>() + is * gridWidth;
    float total = 0;
    int count = 0;
    for (int js = 0; js < gridWidth; ++js) {
      // Both sums must be positive, which also keeps the division below defined. A row with no
      // such patch has mean 0 and stays unflagged, the reverse of the low-texture case.
      if (xx[js] > 0 && yy[js] > 0) {
        total += xx[js] / yy[js];
        ++count;
      }
    }
    const float mean = count > 0 ? total / count : 0.0f;
    apertureRows[is] = mean > kApertureRatio;
  }
}

// A row is filtered when at least one of the three lists flags it. A list may be empty or of
// another length, for instance when its test did not run; it then adds only the rows it has.
void FDSFlow::joinFilterRows() {
  filterRows.assign(gridHeight, false);
  for (const auto* flags : {&smallMotionRows, &lowTextureRows, &apertureRows}) {
    const size_t n = std::min(flags->size(), filterRows.size());
    for (size_t k = 0; k < n; ++k) filterRows[k] = filterRows[k] || (*flags)[k];
  }
}

// Joins the small-motion and low-texture flags on the finest level and carries them to the coarser
// levels as bands of pixel rows. Aperture rows take no part. If neither list exists, every row of
// every level is left unweighted.
void FDSFlow::buildWeightedRows() {
  weightedRows.resize(coarsestScale + 1);
  const auto grid_rows = [&](int level) {
    return GridCount(i0Pyramid[level].rows, patchSize, patchStride);
  };
  std::vector<bool>& finest = weightedRows[finestScale];
  if (!smallMotionRows.empty()) {
    finest = smallMotionRows;
  } else if (lowTextureRows.empty()) {
    for (int level = finestScale; level <= coarsestScale; ++level) {
      weightedRows[level].assign(grid_rows(level), false);
    }
    return;
  } else {
    finest.assign(grid_rows(finestScale), false);
  }
  for (size_t k = 0; k < std::min(finest.size(), lowTextureRows.size()); ++k) {
    finest[k] = finest[k] || lowTextureRows[k];
  }

  // Bands of pixel rows of the finest level that the set bits cover.
  std::vector<std::pair<float, float>> bands;  // top, height
  // Joins neighbouring set rows into one band. With stride 4 and patch size 8, rows 2 and 3 give
  // top 8 and height 3 * 4 + 8 - 8 = 12.
  for (size_t k = 0; k < finest.size();) {
    if (!finest[k]) {
      ++k;
      continue;
    }
    size_t last = k;
    while (last + 1 < finest.size() && finest[last + 1]) ++last;
    const float top = static_cast<float>(k * patchStride);
    bands.emplace_back(top, static_cast<float>(last * patchStride + patchSize) - top);
    k = last + 1;
  }
  float t = 2.0f;
  // t is the size ratio between the finest level and this one, so dividing by it moves a band into
  // this level's pixels.
  for (int level = finestScale + 1; level <= coarsestScale; ++level, t *= 2) {
    const int rows = i0Pyramid[level].rows;
    const int n = (rows - patchSize) / patchStride;
    std::vector<bool>& flags = weightedRows[level];
    flags.assign(std::max(n + 1, 0), false);
    if (n < 0) continue;
    for (const auto& [y, height] : bands) {
      // For an even patch size, the two limits select patches whose centre row lies in the scaled
      // band. The band at 8 with height 12 becomes 4 to 10 at t = 2; with patch size 8 the tops
      // run from 0 to 6, which are rows 0 and 1 at stride 4.
      const float top =
          std::clamp(y / t - patchSize + patchSize / 2, 0.0f, static_cast<float>(rows - patchSize));
      const float bottom =
          std::clamp((y + height) / t - patchSize / 2, 0.0f, static_cast<float>(rows - 1));
      const int from = std::clamp(static_cast<int>(std::ceil(top / patchStride)), 0, n);
      const int to = std::clamp(static_cast<int>(std::floor(bottom / patchStride)), 0, n);
      // A thin band can fall between two patch centres; then from exceeds to and no row is set.
      for (int k = from; k <= to; ++k) flags[k] = true;
    }
  }
}

// Collects, per level, the pixels at which the sparse initial flow is needed: the patch centres of
// that level and the descendants of all coarser points. The finest list also becomes pointMask,
// which limits the densification to those pixels.
void FDSFlow::buildPointLists() {
  const int n = coarsestScale + 1;
  pointMask = cv::Mat::zeros(i0Pyramid[finestScale].size(), CV_8U);
  levelPoints.assign(n, {});
  // Sets need a strict order that tells any two different points apart; x first and then y does so
  // and drops duplicates.
  const auto less = [](const cv::Point& a, const cv::Point& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  };
  std::vector<std::set<cv::Point, decltype(less)>> sets(n,
                                                        std::set<cv::Point, decltype(less)>(less));
  for (int level = coarsestScale; level >= finestScale; --level) {
    const cv::Size grid = sparseGridSize(level);
    for (int is = 0; is < grid.height; ++is) {
      for (int js = 0; js < grid.width; ++js) {
        sets[level].insert({patchSize / 2 + js * patchStride, patchSize / 2 + is * patchStride});
      }
    }
  }
  // Must run from coarse to fine: a level has received all points from above before it hands its
  // own children down.
  for (int level = coarsestScale; level > finestScale; --level) {
    const cv::Size finer = i0Pyramid[level - 1].size();
    for (const cv::Point& p : sets[level]) {
      for (const cv::Point child :
           {cv::Point(2 * p.x, 2 * p.y), cv::Point(2 * p.x + 1, 2 * p.y),
            cv::Point(2 * p.x, 2 * p.y + 1), cv::Point(2 * p.x + 1, 2 * p.y + 1)}) {
        // A child past the edge moves onto the last column or row. With a finer width of 9, the
        // point x = 4 has children 8 and 9, and 9 becomes 8.
        sets[level - 1].insert(
            {std::min(child.x, finer.width - 1), std::min(child.y, finer.height - 1)});
      }
    }
  }
  for (int level = finestScale; level <= coarsestScale; ++level) {
    levelPoints[level].assign(sets[level].begin(), sets[level].end());
  }
  for (const cv::Point& p : levelPoints[finestScale]) pointMask.at<uint8_t>(p) = 255;
}

// Densifies the sparse flow of the finest level at the marked pixels only, then fills each coarser
// level from the one below. The sparse flow and the grid members must therefore describe the
// finest level on entry.
void FDSFlow::computeSparseInitialFlow(int workers) {
  const int n = coarsestScale + 1;
  // The lists are built once and kept while pointMask is filled, so a change of image size or of
  // the level range has to empty it first.
  if (pointMask.empty()) buildPointLists();
  initialUxPyramid.resize(n);
  initialUyPyramid.resize(n);
  for (int level = finestScale; level <= coarsestScale; ++level) {
    const cv::Size size = i0Pyramid[level].size();
    initialUxPyramid[level].create(size, CV_32F);
    initialUyPyramid[level].create(size, CV_32F);
    // Pixels outside the point lists keep this zero.
    initialUxPyramid[level].setTo(0);
    initialUyPyramid[level].setTo(0);
  }
  densify(finestScale, workers, initialUxPyramid[finestScale], initialUyPyramid[finestScale],
          &pointMask);
  for (int level = finestScale + 1; level <= coarsestScale; ++level) {
    const std::vector<cv::Point>& points = levelPoints[level];
    const cv::Mat& finer_x = initialUxPyramid[level - 1];
    const cv::Mat& finer_y = initialUyPyramid[level - 1];
    cv::Mat& x = initialUxPyramid[level];
    cv::Mat& y = initialUyPyramid[level];
    // Points of a list are unique and each writes only its own pixel while reading the finer
    // level, so the loop needs no locking. The levels themselves must follow in order.
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, points.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
          for (size_t k = r.begin(); k < r.end(); ++k) {
            const cv::Point p = points[k];
            float sum_x = 0;
            float sum_y = 0;
            for (const cv::Point c :
                 {cv::Point(2 * p.x, 2 * p.y), cv::Point(2 * p.x + 1, 2 * p.y),
                  cv::Point(2 * p.x, 2 * p.y + 1), cv::Point(2 * p.x + 1, 2 * p.y + 1)}) {
              // The same clamp as in buildPointLists, so every child read here is a point of the
              // finer list.
              const cv::Point child(std::min(c.x, finer_x.cols - 1),
                                    std::min(c.y, finer_x.rows - 1));
              sum_x += finer_x.at<float>(child);
              sum_y += finer_y.at<float>(child);
            }
            if (p.x < x.cols && p.y < x.rows) {
              // The mean of the four children is halved because a pixel of this level spans two of
              // the finer one: children 4, 4, 6 and 6 average 5 and give 2.5.
              x.at<float>(p) = 0.5f * (sum_x / 4);
              y.at<float>(p) = 0.5f * (sum_y / 4);
            }
          }
        });
  }
}

void FDSFlow::buildConfidencePyramid(const cv::Mat& confidence) {
  // Cleared before the test, so a call without a map does not blend with that of an earlier call;
  // blendWithConfidence returns at once on an empty pyramid.
  confidencePyramid.clear();
  if (confidence.empty()) return;
  BuildHalvingPyramid(confidence, coarsestScale + 1, confidencePyramid);
}

// Pulls the level's flow in place toward the given flow when keepPreviousFlow is set, else toward
// the initial flow.
void FDSFlow::blendWithConfidence(int level) {
  if (level >= static_cast<int>(confidencePyramid.size()) || levelHeight < 1) return;
  const auto& ref_x = keepPreviousFlow ? givenUxPyramid : initialUxPyramid;
  const auto& ref_y = keepPreviousFlow ? givenUyPyramid : initialUyPyramid;
  // Without a reference flow of this level there is nothing to pull toward.
  if (level >= static_cast<int>(ref_x.size()) || ref_x[level].size() != uxPyramid[level].size() ||
      ref_y[level].size() != uyPyramid[level].size()) {
    return;
  }
  BlendTowardReference(confidencePyramid[level], ref_x[level], ref_y[level], levelWidth,
                       levelHeight, uxPyramid[level], uyPyramid[level]);
}

// Fills the list of each level from the next finer one, starting with element 0. Lists that
// already match the level count are kept if nothing was ever scaled here, as they then come from
// the caller.
void FDSFlow::scaleUpdateRegions(cv::Size image) {
  const int n = coarsestScale + 1;
  if (updateRegions.empty()) return;
  // Level lists scaled here describe the image size and finest level they were scaled for: a
  // second size or finest level with as many levels scales element 0 again.
  if (static_cast<int>(updateRegions.size()) == n &&
      (regionsImageSize_.empty() ||
       (regionsImageSize_ == image && regionsFinest_ == finestScale))) {
    return;
  }
  regionsImageSize_ = image;
  regionsFinest_ = finestScale;
  updateRegions.resize(n);
  for (int level = finestScale; level <= coarsestScale; ++level) {
    const bool finest = level == finestScale;
    const std::vector<UpdateRegion> source = finest ? updateRegions[0] : updateRegions[level - 1];
    const cv::Size from = finest ? image : i0Pyramid[level - 1].size();
    const cv::Size to = i0Pyramid[level].size();
    // The real size ratio is used instead of 0.5, so rounded level sizes and the jump to the
    // finest level both fit. From width 640 to 160, x = 320 becomes 80. Region periods are not
    // scaled.
    const float fx = static_cast<float>(to.width) / from.width;
    const float fy = static_cast<float>(to.height) / from.height;
    std::vector<UpdateRegion>& list = updateRegions[level];
    list = source;
    for (UpdateRegion& region : list) {
      region.x *= fx;
      region.width *= fx;
      region.y *= fy;
      region.height *= fy;
    }
  }
}

}  // namespace hqc::flow
