/*
 * Measures how far the second belt image is displaced against the first and writes the result as
 * per-row map values. In each strip the scores of nine overlapping patches are merged, then
 * FindPath links one position per strip into a chain, and the chain is interpolated between strip
 * centres. All matching ends before the first marker is drawn, because the markers go into the
 * images being matched. The three public path searches share FindPath and differ only in their
 * PathRule. Between calls only the process-wide DelayState is kept, and only delayed calls touch
 * it.
 */
#include "stitch/seamless/template_search.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace tvq::stitcher {
namespace {

constexpr int kStrips = 40;
constexpr int kGrid = 3;

// `anchored` and `boostReliable` are two uses of a reliable strip: anchoring makes the strip above
// point to its best position from any distance, boosting only makes that position outweigh others
// within reach.
struct PathRule {
  float reliable;  // A strip whose best score is above this is reliable.
  int rowReach;    // Neighbourhood of a cell in the next strip's accumulated map.
  int columnReach;
  bool anchored;        // A reliable strip fixes the chain at its best position.
  bool boostReliable;   // A reliable strip's best position scores 1000.
  bool decayWithReach;  // A neighbour's value is weighed down with its distance.
};

constexpr PathRule kPlainRule{0.7f, 2, 5, true, false, false};
constexpr PathRule kStrictRule{0.8f, 5, 5, true, false, false};
constexpr PathRule kWideRule{0.8f, 5, 100, false, true, true};

// Scores S_s from the last strip to the first; A holds the best sum of the strips below.
void FindPath(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path,
              const PathRule& rule) {
  path.clear();
  if (scores.size() < static_cast<size_t>(kStrips)) return;
  const int h = scores[0].rows;
  const int w = scores[0].cols;
  if (h <= 0 || w <= 0) return;
  // Every strip's map is read as floats at the first one's positions.
  const auto fits = [&](const cv::Mat& map) {
    return map.type() == CV_32FC1 && map.size() == scores[0].size();
  };
  if (!std::all_of(scores.begin(), scores.begin() + kStrips, fits)) return;
  cv::Mat accumulated = cv::Mat::zeros(h, w, CV_32F);
  std::vector<cv::Mat> predecessors(kStrips);
  bool has_anchor = false;
  cv::Point anchor;
  double best0 = 0;
  cv::Point best0_at;

  for (int s = kStrips - 1; s >= 0; --s) {
    // The boost below writes into the map, so a copy keeps the caller's scores as they were.
    cv::Mat strip = scores[static_cast<size_t>(s)].clone();
    double best = 0;
    cv::Point best_at;
    cv::minMaxLoc(strip, nullptr, &best, nullptr, &best_at);
    const bool reliable = best > rule.reliable;
    if (s == 0) {
      best0 = best;
      best0_at = best_at;
    }
    // Correlation scores reach at most 1, so 40 strips sum to about 40 and a cell of 1000
    // outweighs any sum without a boost.
    if (reliable && rule.boostReliable) strip.at<float>(best_at) = 1000.0f;

    cv::Mat next(h, w, CV_32F);
    cv::Mat& pred = predecessors[static_cast<size_t>(s)];
    pred.create(h, w, CV_32SC2);
    // The strip below is fixed, so every cell points to its anchor. Adding the same `best`
    // everywhere leaves the ranking of the cells as accumulated.
    if (rule.anchored && has_anchor) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          next.at<float>(y, x) = accumulated.at<float>(y, x) + static_cast<float>(best);
          pred.at<cv::Vec2i>(y, x) = cv::Vec2i(anchor.x, anchor.y);
        }
      }
    } else {
      const bool flat = rule.anchored && reliable;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const float own = flat ? static_cast<float>(best) : strip.at<float>(y, x);
          float value = own + accumulated.at<float>(y, x);
          // A cell starts by pointing straight on, and a neighbour must be better, not equal, to
          // bend the chain. In the last strip `accumulated` is zero, so its cells point to
          // themselves and the 41st point repeats the 40th.
          cv::Vec2i from(x, y);
          for (int yy = std::max(0, y - rule.rowReach); yy <= std::min(h - 1, y + rule.rowReach);
               ++yy) {
            for (int xx = std::max(0, x - rule.columnReach);
                 xx <= std::min(w - 1, x + rule.columnReach); ++xx) {
              float reach = accumulated.at<float>(yy, xx);
              if (rule.decayWithReach) {
                // Ten columns and two rows away the factor is 1 - (0.10 + 0.12) = 0.78; on the
                // same row it reaches the floor of 0.2 at 80 columns.
                reach *= std::max(1.0f - (0.01f * static_cast<float>(std::abs(xx - x)) +
                                          0.06f * static_cast<float>(std::abs(yy - y))),
                                  0.2f);
              }
              if (own + reach > value) {
                value = own + reach;
                from = cv::Vec2i(xx, yy);
              }
            }
          }
          next.at<float>(y, x) = value;
          pred.at<cv::Vec2i>(y, x) = from;
        }
      }
    }
    if (rule.anchored) {
      has_anchor = reliable;
      anchor = best_at;
    }
    accumulated = next;
  }

  cv::Point at = best0_at;
  // No pointer leads into strip 0, so its anchor has to be applied here, as the start of the walk.
  if (!(rule.anchored && best0 > rule.reliable)) {
    cv::minMaxLoc(accumulated, nullptr, nullptr, nullptr, &at);
  }
  path.push_back(at);
  for (int s = 0; s < kStrips; ++s) {
    // Entry s holds, for each cell of strip s, the position to take in strip s + 1.
    const cv::Vec2i from = predecessors[static_cast<size_t>(s)].at<cv::Vec2i>(at);
    at = cv::Point(from[0], from[1]);
    path.push_back(at);
  }
}

// The maps of the two calls before, kept for the delayed form.
struct DelayState {
  cv::Mat newerFirst, newerSecond, olderFirst, olderSecond;
  int calls = 0;
};

DelayState& Delay() {
  static DelayState state;
  return state;
}

}  // namespace

cv::Mat combinePatchScores(const std::vector<cv::Mat>& scores, int columnStep, int rowStep) {
  const auto scored = [](const cv::Mat& map) { return map.type() == CV_32FC1; };
  if (columnStep < 0 || scores.size() < static_cast<size_t>(kGrid * kGrid) ||
      !std::all_of(scores.begin(), scores.begin() + kGrid * kGrid, scored)) {
    return {};
  }
  const cv::Mat& centre = scores[kGrid + 1];
  cv::Mat sum = centre.clone();
  // The centre map covers each position with weight 1, so the division below never meets a zero;
  // full coverage gives 1 + 4 * 0.9 + 4 * 0.8 = 7.8.
  cv::Mat weight = cv::Mat::ones(centre.size(), CV_32F);
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      if (i == 1 && j == 1) continue;
      const float factor = (i == 1 || j == 1) ? 0.9f : 0.8f;
      const cv::Mat& map = scores[static_cast<size_t>(i * kGrid + j)];
      // A patch one step to the right finds the same displacement one step further right in its
      // map. With a step of 40, centre column 60 goes with column 20 of the left patches and 100
      // of the right ones.
      const int dr = (i - 1) * rowStep;
      const int dc = (j - 1) * columnStep;
      for (int r = 0; r < sum.rows; ++r) {
        const int rr = r + dr;
        if (rr < 0 || rr >= map.rows) continue;
        for (int c = 0; c < sum.cols; ++c) {
          const int cc = c + dc;
          if (cc < 0 || cc >= map.cols) continue;
          sum.at<float>(r, c) += factor * map.at<float>(rr, cc);
          weight.at<float>(r, c) += factor;
        }
      }
    }
  }
  cv::Mat merged = sum / weight;
  // Column 0 of the result is column `columnStep` of the centre map, which callers have to add
  // back. A map of 2 * `columnStep` columns or fewer gives no columns instead of a reversed range.
  const int first = std::min(columnStep, merged.cols);
  const int end = std::max(first, merged.cols - columnStep);
  return merged.colRange(first, end).clone();
}

void findOffsetPath(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path) {
  FindPath(scores, path, kPlainRule);
}

void findOffsetPathWide(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path) {
  FindPath(scores, path, kWideRule);
}

void findOffsetPathStrict(const std::vector<cv::Mat>& scores, std::vector<cv::Point>& path) {
  FindPath(scores, path, kStrictRule);
}

void shiftRowsClamped(cv::Mat& out, const cv::Mat& in, int columnShift, int rowShift) {
  if (in.type() != CV_32FC1) return;
  // `out` must not share data with `in`, or rows would be overwritten before they are read.
  out.create(in.size(), CV_32F);
  for (int i = 0; i < in.rows; ++i) {
    const int from_row = std::clamp(i + rowShift, 0, in.rows - 1);
    for (int j = 0; j < in.cols; ++j) {
      out.at<float>(i, j) = in.at<float>(from_row, std::clamp(j + columnShift, 0, in.cols - 1));
    }
  }
}

void searchSeamOffsetsByTemplate(cv::Mat& first, cv::Mat& second, cv::Mat& firstMap,
                                 cv::Mat& secondMap, bool delay) {
  const int u = first.cols;
  const int height = first.rows;
  // A belt 200 wide and 1280 high has v = 32 and patches of 80 x 14, starting at columns 20, 60
  // and 100 and at rows 2, 9 and 16 of the strip. Fewer than 10 columns or 240 rows leave no
  // patch.
  const int v = height / kStrips;
  const int patch_w = (u / 10) * 4;
  const int patch_h = (v - 4) / 2;
  if (patch_w <= 0 || patch_h <= 0 || patch_w > u || second.size() != first.size()) return;
  // Patches are matched as they are (8-bit or float, one to four channels), and the maps written
  // row by row.
  const auto map_fits = [&](const cv::Mat& map) {
    return map.type() == CV_32FC2 && map.size() == first.size();
  };
  if (second.type() != first.type() || first.channels() > 4 ||
      (first.depth() != CV_8U && first.depth() != CV_32F) || !map_fits(firstMap) ||
      !map_fits(secondMap)) {
    return;
  }
  const int left = u / 10;

  std::vector<cv::Mat> merged(kStrips);
  std::vector<cv::Mat> patch_scores(kGrid * kGrid);
  for (int s = 0; s < kStrips; ++s) {
    const int top = height * s / kStrips;
    const cv::Mat strip = second.rowRange(top, top + v);
    for (int i = 0; i < kGrid; ++i) {
      for (int j = 0; j < kGrid; ++j) {
        const cv::Rect patch(left + (j * patch_w) / 2, top + 2 + (i * patch_h) / 2, patch_w,
                             patch_h);
        if ((patch & cv::Rect(0, 0, u, height)) != patch) return;
        cv::matchTemplate(strip, first(patch), patch_scores[static_cast<size_t>(i * kGrid + j)],
                          cv::TM_CCOEFF_NORMED);
      }
    }
    merged[static_cast<size_t>(s)] = combinePatchScores(patch_scores, patch_w / 2, patch_h / 2);
  }

  for (int s = 0; s < kStrips; ++s) {
    const int top = height * s / kStrips;
    cv::Point best;
    cv::minMaxLoc(merged[static_cast<size_t>(s)], nullptr, nullptr, nullptr, &best);
    best.x += patch_w / 2;
    cv::rectangle(first, cv::Rect(left + patch_w / 2, top + 2 + patch_h / 2, patch_w, patch_h),
                  cv::Scalar::all(255), 1);
    cv::rectangle(second, cv::Rect(best.x, best.y + top, patch_w, patch_h), cv::Scalar::all(255),
                  1);
  }

  std::vector<cv::Point> path;
  // The merged maps are never empty here: u - 8 * (u / 10) + 1 columns remain, 41 for a width of
  // 200. The path therefore has its 41 points, of which the first 40 are read.
  findOffsetPath(merged, path);
  std::vector<cv::Vec2f> shifts(kStrips);
  for (int s = 0; s < kStrips; ++s) {
    const cv::Point at = path[static_cast<size_t>(s)];
    // Without displacement the match lies at column `left` and row 2 + patch_h / 2, (20, 9) in a
    // 200 x 1280 belt, and the shift is zero. A match at (25, 9) gives (-5, 0), which is stored in
    // `firstMap` as (5, 0).
    shifts[static_cast<size_t>(s)] =
        cv::Vec2f(static_cast<float>(left - at.x), static_cast<float>(patch_h / 2 + 2 - at.y));
    cv::rectangle(second,
                  cv::Rect(at.x + patch_w / 2, at.y + height * s / kStrips, patch_w, patch_h),
                  cv::Scalar::all(0), 1);
  }

  // A pass fills the rows from the centre of strip n - 1 to that of strip n. The last one joins
  // strip 39 to strip 0 and wraps past the bottom edge to the top rows, so each row is written
  // once.
  for (int n = 1; n <= kStrips; ++n) {
    const int start = height * (n - 1) / kStrips;
    const int end = height * n / kStrips;
    for (int j = v / 2 + start; j < v / 2 + end; ++j) {
      const float sigma =
          static_cast<float>(j - v / 2 - start) / static_cast<float>(end - start - 1) - 0.5f;
      // The first quarter of the span keeps the upper strip's shift and the last quarter the lower
      // one's; only the middle half ramps.
      const float w = std::clamp(2 * sigma + 0.5f, 0.0f, 1.0f);
      const cv::Vec2f shift = (1 - w) * shifts[static_cast<size_t>(n - 1)] +
                              w * shifts[static_cast<size_t>(n % kStrips)];
      const int row = j % height;
      firstMap.row(row).setTo(cv::Scalar(-shift[0], -shift[1]));
      secondMap.row(row).setTo(cv::Scalar(0, 0));
    }
  }

  if (delay) {
    DelayState& state = Delay();
    // With both slots filled from the first maps, calls 1, 2 and 3 return the maps of call 1, and
    // call 4 those of call 2.
    if (state.calls == 0) {
      state.newerFirst = firstMap.clone();
      state.olderFirst = firstMap.clone();
      state.newerSecond = secondMap.clone();
      state.olderSecond = secondMap.clone();
    }
    // Copied before the older maps overwrite the output; the slots then move on by header, without
    // copying pixels.
    const cv::Mat current_first = firstMap.clone();
    const cv::Mat current_second = secondMap.clone();
    state.olderFirst.copyTo(firstMap);
    state.olderSecond.copyTo(secondMap);
    state.olderFirst = state.newerFirst;
    state.olderSecond = state.newerSecond;
    state.newerFirst = current_first;
    state.newerSecond = current_second;
    ++state.calls;
  }
}

}  // namespace tvq::stitcher
