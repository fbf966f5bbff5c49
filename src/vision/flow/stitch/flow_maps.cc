// The stitching maps of a frame from its forward and backward flow.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/stitch/optical_flow.h"

namespace hqc::of {
namespace {

// Share of the new value where the change mask is 0; the old map keeps 0.98, which steadies still
// areas.
constexpr float kUnchangedNewWeight = 0.02f;
// Number of rows over which a reference block fades in or out.
constexpr int kRampRows = 16;

// Calls body once for each row, in no fixed order and possibly at the same time, and returns when
// all are done. A body may therefore write only to data of its own row.
template <typename Body>
void ForRows(int rows, const Body& body) {
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, rows),
      [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) body(y);
      },
      context);
}

// Reference row `r` in map units; written into row `y` of A with weight w (1: copy).
void FillRow(cv::Mat& A, int y, const cv::Mat& reference, int r, float scaleX, float scaleY,
             float w) {
  cv::Vec2f* a = A.ptr<cv::Vec2f>(y);
  const cv::Vec2f* ref = reference.ptr<cv::Vec2f>(r);
  for (int x = 0; x < A.cols; ++x) {
    const cv::Vec2f value(ref[x][0] * scaleX, ref[x][1] * scaleY);
    // A weight of 0.25 takes a quarter of the reference and leaves three quarters of what the row
    // held.
    a[x] = w >= 1 ? value : w * value + (1 - w) * a[x];
  }
}

// Fill mode > 0: a block of reference rows from row C, ramping out over its last rows.
struct BlockFill {
  // C is the first filled row and end the row after the last; D delays the upper ramp, which
  // reaches full weight at row top. Rows beyond half use the lower ramp.
  int C, D, top, end, half;
};
// With R 100, 160 map rows and mode 1: C is 30, D is 4, top is 50, end is 129 and half is 80.
BlockFill BlockFillOf(int R, int mapRows, int fillMode) {
  BlockFill f;
  f.C = static_cast<int>(static_cast<float>((mapRows - R) / 2) + 0.5f);
  f.D = fillMode == 1 ? static_cast<int>(static_cast<float>(mapRows) * 0.03f) : 0;
  f.top = f.C + f.D + kRampRows;
  f.end = static_cast<int>(static_cast<float>(R + f.C + f.D) - 0.5f - static_cast<float>(f.D));
  f.half = mapRows / 2;
  return f;
}

// Fill mode 0: the reference rows from Q on above the band, and as many below it from row V.
struct SplitFill {
  // Q is the count of reference rows skipped at the top, E the length of both ramps, U the row
  // where the upper block has faded out, and V the first row of the lower block.
  int Q, E, U, V;
};
// With R 100, 160 map rows and y0 20: Q is 25, E is 52, U is 73 and V is 85. Clearing the lowest
// bit keeps E even, so E / 2 is exact.
SplitFill SplitFillOf(int R, int mapRows, int y0) {
  SplitFill f;
  f.Q = static_cast<int>(static_cast<float>(R) * 0.25f + 0.5f);
  f.E = (R - f.Q - y0 - 2) & ~1;
  f.U = (y0 - 1 + (R - f.Q)) / 2 + f.E / 2;
  f.V = mapRows - (R - f.Q);
  return f;
}

// The maps' inputs must hold every row and column that the steps read and write.
void CheckMapInputs(const cv::Mat& image0, const cv::Mat& map0, const cv::Mat& map1,
                    const cv::Mat& forward, const cv::Mat& backward, const cv::Mat& reference0,
                    const cv::Mat& reference1, const cv::Mat& validMask, int mapRows,
                    bool singleFrame, bool temporal, int fillMode) {
  // The maps are written at map0's size, and their cells are flow pairs.
  CV_Assert(map0.type() == CV_32FC2 && !map0.empty());
  // Smoothing over time blends into both maps as they are: a map1 made anew would hand on
  // whatever its memory held wherever a new value lies outside the flow range.
  if (temporal) CV_Assert(map1.size() == map0.size() && map1.type() == map0.type());
  CV_Assert(forward.type() == CV_32FC2 && backward.type() == CV_32FC2 &&
            forward.size() == backward.size());
  // The flow enlarged four times has to fit into the map rows as a centred band.
  CV_Assert(4 * forward.rows <= mapRows);
  if (!singleFrame) {
    // The mask is read at 4 * y + 2, at most 4 * rows - 2, which needs 4 * rows - 1 rows; the same
    // goes for columns.
    CV_Assert(validMask.type() == CV_8UC1 && validMask.rows >= 4 * forward.rows - 1 &&
              validMask.cols >= 4 * forward.cols - 1);
  }
  if (fillMode < 0) return;
  // FillRow reads one reference cell for each column of the image.
  CV_Assert(reference0.type() == CV_32FC2 && reference1.type() == CV_32FC2 &&
            reference0.size() == reference1.size() && reference0.cols >= image0.cols);
  const int R = reference0.rows;
  if (fillMode > 0) {
    const BlockFill f = BlockFillOf(R, mapRows, fillMode);
    const bool reference_rows_fit =
        f.end <= f.C || (f.C >= 0 && f.end <= mapRows && f.end - f.C <= R);
    CV_Assert(reference_rows_fit);
  } else {
    // Q does not depend on y0, so 0 will do here. The upper and the lower block have R - Q rows
    // each.
    const bool reference_rows_fit = R - SplitFillOf(R, mapRows, 0).Q <= mapRows;
    CV_Assert(reference_rows_fit);
  }
}

}  // namespace

// Turns the quarter-size flows into two maps: makes the pair consistent, enlarges it into a
// centred band, blends in reference rows, and scales to the map size, optionally smoothing over
// time. forward and backward are changed too: they end as a half-size pair of opposite fields, or
// empty in single-frame mode.
void OpticalFlow::CalcFlowMaps(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& map0,
                               cv::Mat& map1, cv::Mat& forward, cv::Mat& backward,
                               const cv::Mat& reference0, const cv::Mat& reference1,
                               const cv::Mat& validMask, int mapRows, float scaleX, float scaleY,
                               bool allowTemporal, bool smallHalfFactor, int fillMode) {
  const bool temporal = !singleFrame && allowTemporal;
  CheckMapInputs(image0, map0, map1, forward, backward, reference0, reference1, validMask, mapRows,
                 singleFrame, temporal, fillMode);
  // The extents are divided by 4 to match the quarter-size flow; an extent of 40 allows values up
  // to 10. The negative side is tightened by a further 0.8.
  const float c1 = 0.25f * flowExtentPos.x;
  const float c0 = 0.25f * flowExtentNeg.x * 0.8f;
  const float k = smallHalfFactor ? 0.2f : 0.25f;

  // The clones are taken before the clean-up below, so the maps are built from the unmasked flows.
  // In single-frame mode F and G share the pixels of the arguments instead.
  cv::Mat F = singleFrame ? forward : forward.clone();
  cv::Mat G = singleFrame ? backward : backward.clone();
  if (!singleFrame) {
    ForRows(forward.rows, [&](int y) {
      cv::Vec2f* f = forward.ptr<cv::Vec2f>(y);
      cv::Vec2f* g = backward.ptr<cv::Vec2f>(y);
      // Samples the mask near the middle of the 4x4 block that a flow cell covers.
      const uint8_t* valid = validMask.ptr<uint8_t>(4 * y + 2);
      for (int x = 0; x < forward.cols; ++x) {
        if (valid[4 * x + 2] == 0) {
          f[x] = g[x] = cv::Vec2f(0, 0);
          continue;
        }
        if (f[x][0] < -c0 || f[x][0] > c1) f[x] = cv::Vec2f(0, 0);
        if (g[x][0] > c0 || g[x][0] < -c1) g[x] = cv::Vec2f(0, 0);
      }
    });
    // For opposite flows the difference is twice the forward one, so 0.25 gives half of it, which
    // suits the halved size: 8 and -8 become 4. With 0.2 the result is 3.2.
    forward = (forward - backward) * k;
    backward = forward * -1;
    cv::resize(forward, forward, cv::Size(forward.cols / 2, forward.rows / 2), 0, 0,
               cv::INTER_LINEAR);
    cv::resize(backward, backward, cv::Size(backward.cols / 2, backward.rows / 2), 0, 0,
               cv::INTER_LINEAR);
  }

  ForRows(F.rows, [&](int y) {
    cv::Vec2f* fr = F.ptr<cv::Vec2f>(y);
    cv::Vec2f* gr = G.ptr<cv::Vec2f>(y);
    for (int x = 0; x < F.cols; ++x) {
      const float f = fr[x][0];
      float g = gr[x][0];
      const bool f_in = -c0 <= f && f <= c1;
      const bool g_in = -c1 <= g && g <= c0;
      // Of two disagreeing x values the larger in-range one wins and the other becomes its
      // negative: 3 and -2 become 3 and -3. Once this rule has fired, the values are opposite and
      // equal in size, so the next one changes nothing.
      if (f_in && ((f < -1 && g < -1) || std::abs(f) > std::abs(g))) {
        g = -f;
        gr[x][0] = g;
      }
      if (g_in && ((fr[x][0] > 1 && g > 1) || std::abs(g) > std::abs(fr[x][0]))) fr[x][0] = -g;
      // The 4 converts to full-size pixels and the scale to map units; FillRow applies only the
      // scale.
      fr[x][0] *= 4 * scaleX;
      fr[x][1] *= 4 * scaleY;
      gr[x][0] *= 4 * scaleX;
      gr[x][1] *= 4 * scaleY;
    }
  });

  // Rows that neither the band nor the reference rows reach stay zero.
  cv::Mat A = cv::Mat::zeros(mapRows, image0.cols, map0.type());
  cv::Mat B = cv::Mat::zeros(mapRows, image0.cols, map0.type());
  const int band_rows = 4 * F.rows;
  const int y0 = (mapRows - band_rows) / 2;
  {
    // Views into A and B of exactly the target size and type, so resize writes into the maps
    // themselves.
    cv::Mat band_a = A(cv::Rect(0, y0, A.cols, band_rows));
    cv::Mat band_b = B(cv::Rect(0, y0, B.cols, band_rows));
    cv::resize(F, band_a, band_a.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(G, band_b, band_b.size(), 0, 0, cv::INTER_LINEAR);
  }

  const int R = reference0.rows;
  const auto fill = [&](int y, int r, float w) {
    FillRow(A, y, reference0, r, scaleX, scaleY, w);
    FillRow(B, y, reference1, r, scaleX, scaleY, w);
  };
  if (fillMode > 0) {
    const auto [C, D, top, end, half] = BlockFillOf(R, mapRows, fillMode);
    if (end > C) {
      ForRows(end - C, [&](int i) {
        const int y = C + i;
        // In the example of BlockFillOf, row 34 gets weight 0, row 42 gets 0.5 and row 50 gets 1;
        // further down, row 113 has 1 and row 128 has 1/16. Weights above 1 copy the reference.
        const int v = y > half ? y - (end - kRampRows) : top - y;
        const float w = 1 - static_cast<float>(v) / kRampRows;
        if (w > 0) fill(y, y - C, w);
      });
    }
  } else if (fillMode == 0) {
    const auto [Q, E, U, V] = SplitFillOf(R, mapRows, y0);
    ForRows(R - Q, [&](int y) {
      // With U 73 and E 52 rows up to 21 are pure reference, and the weight falls to 0 at row 73.
      const float w = static_cast<float>(U - y) / static_cast<float>(E);
      if (w > 0) fill(y, y + Q, w);
    });
    if (mapRows > V) {
      ForRows(mapRows - V, [&](int i) {
        const int y = V + i;
        // The mirrored ramp: it starts at 0 in row V and reaches 1 after E rows.
        const float w = static_cast<float>(y - V) / static_cast<float>(E);
        if (w > 0) fill(y, y - V, w);
      });
    }
  }

  if (!temporal) {
    cv::resize(A, map0, map0.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(B, map1, map0.size(), 0, 0, cv::INTER_LINEAR);
  } else {
    cv::resize(A, A, map0.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(B, B, map0.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Point2f N = flowExtentNeg;
    const cv::Point2f P = flowExtentPos;
    // Takes the new value, or blends it in with weight `w`, where it lies within the range.
    const auto update = [&](int y, int x, float w) {
      const cv::Vec2f a = A.at<cv::Vec2f>(y, x);
      const cv::Vec2f b = B.at<cv::Vec2f>(y, x);
      cv::Vec2f& m0 = map0.at<cv::Vec2f>(y, x);
      cv::Vec2f& m1 = map1.at<cv::Vec2f>(y, x);
      const auto take = [w](float& old_value, float new_value) {
        old_value = w >= 1 ? new_value : w * new_value + (1 - w) * old_value;
      };
      // The ranges of the two maps mirror each other in x. Each component is judged alone, and one
      // that is out of range, or NaN, leaves the old value in place.
      if (-N.x < a[0] && a[0] < P.x) take(m0[0], a[0]);
      if (-P.x < b[0] && b[0] < N.x) take(m1[0], b[0]);
      if (std::abs(a[1]) < N.y) take(m0[1], a[1]);
      if (std::abs(b[1]) < N.y) take(m1[1], b[1]);
    };
    // The first temporal frame has no history, so in-range values are taken whole and the images
    // start the running averages.
    if (mapPrevImage0.empty()) {
      mapPrevImage0 = image0.clone();
      mapPrevImage1 = image1.clone();
      ForRows(map0.rows, [&](int y) {
        for (int x = 0; x < map0.cols; ++x) update(y, x, 1.0f);
      });
    } else {
      if (fillMode == 1 && rowWeights.empty()) {
        const int n = map0.rows;
        const int t = n / 60;
        rowWeights.resize(n);
        for (int y = 0; y < n; ++y) {
          const int d = std::abs(y - n / 2);
          // Built once. With 1080 rows t is 18: rows less than 18 from the middle take 0.1 of the
          // new value, the next two on each side 0.5, the others all of it.
          rowWeights[y] = d < t ? 0.1f : d < t + 2 ? 0.5f : 1.0f;
        }
      }
      // Has to precede the two averages below, so that the mask is formed from the history without
      // the present frame.
      ComputeChangeMask(image0, image1, mapPrevImage0, mapPrevImage1, mapChangeMask);
      cv::addWeighted(mapPrevImage0, 1 - temporalWeight, image0, temporalWeight, 0, mapPrevImage0);
      cv::addWeighted(mapPrevImage1, 1 - temporalWeight, image1, temporalWeight, 0, mapPrevImage1);
      const int edge = static_cast<int>(static_cast<float>(y0) * scaleY);
      ForRows(map0.rows, [&](int y) {
        const uint8_t* mask = nullptr;
        if (edge <= y && y < map0.rows - edge) {
          // Converts a map row back to a row of the band: with scaleY 0.5 and y0 20, map row 30 is
          // 60 - 20 = 40. Rows outside the mask keep a null pointer and count as changed.
          const int row = static_cast<int>(static_cast<float>(y) / scaleY - static_cast<float>(y0));
          if (row >= 0 && row < mapChangeMask.rows) mask = mapChangeMask.ptr<uint8_t>(row);
        }
        const bool weighted =
            !rowWeights.empty() && y < static_cast<int>(rowWeights.size()) && rowWeights[y] < 1;
        for (int x = 0; x < map0.cols; ++x) {
          const int column = static_cast<int>(static_cast<float>(x) / scaleX);
          // An unchanged pixel takes the small weight whatever its row weight says.
          if (mask && column >= 0 && column < mapChangeMask.cols && mask[column] == 0) {
            update(y, x, kUnchangedNewWeight);
          } else if (!weighted) {
            update(y, x, 1.0f);
          } else {
            update(y, x, rowWeights[y]);
          }
        }
      });
    }
  }
  // F and G worked in the arguments' own pixels, which now hold scaled values, so the caller gets
  // empty images back.
  if (singleFrame) {
    forward.release();
    backward.release();
  }
}

}  // namespace hqc::of
