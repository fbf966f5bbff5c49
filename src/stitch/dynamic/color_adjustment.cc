/*
 * Evens out the colours of two fisheye lenses where they overlap in a panorama, either as
 * per-pixel gain maps that ramp across the seam or as one lookup table per lens. setSphereMap
 * comes first, as it builds the maps to and from a panorama turned by 90 degrees; setBlendAlphas
 * and setFisheyeMaps then bring weights and lens lookups into that turned frame. For each set of
 * images, calcGainMaps samples both lenses there and transposes them, so that a row is one
 * position along the seam. Ramp gains are finally turned back into one matrix that stacks the
 * lenses.
 */
#include "stitch/dynamic/color_adjustment.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>

#include "geometry/mat33.h"
#include "geometry/remap_image.h"
#include "stitch/dynamic/gain_solver.h"

namespace tvq {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;
// Border mode and coordinate kind of the rotations (x wraps, pixel positions) and of the lens
// lookups (clamped, normalised).
constexpr int kWrapX = 2;
constexpr int kClamp = 0;
constexpr int kPixels = 0;
constexpr int kNormalized = 1;
// Columns averaged on either side of one seam position.
constexpr int kGainSpan = 10;
// The ramp slope, fixed whatever `rampRatio` is.
constexpr float kRampSlope = 4;
// Columns whose ramp gains one task writes row by row.
constexpr int kRampColumns = 64;
// Fisheye radius beyond which the edge gain grows.
constexpr float kEdgeRadius = 0.9f;

// Calls come in no fixed order and from several threads, so a body may write only what belongs to
// its own row. Zero rows mean no call.
template <typename Body>
void ParallelRows(int rows, Body body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) body(y);
  });
}

// The largest channel difference of two pixels of `cn` channels.
template <typename T>
int LargestDifference(const T* a, const T* b, int cn) {
  // One channel far apart is enough to reject a pixel: (10, 200, 30) against (12, 180, 33) gives
  // 20.
  int d = 0;
  for (int k = 0; k < cn; ++k)
    d = std::max(d, std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k])));
  return d;
}

// Columns of each row of M that are set: the overlap is a narrow band, so the window loops visit
// only these.
std::vector<std::vector<int>> SetColumns(const cv::Mat& M) {
  // Sized before the loop, so that each task appends to its own row's list while the outer vector
  // stays put. Within a row, x ascends.
  std::vector<std::vector<int>> columns(M.rows);
  ParallelRows(M.rows, [&](int r) {
    const uchar* m = M.ptr<uchar>(r);
    for (int x = 0; x < M.cols; ++x) {
      if (m[x]) columns[r].push_back(x);
    }
  });
  return columns;
}

// Adds the accepted pixels to sums that the caller has zeroed and returns their number;
// WindowMeansAnyDepth divides. A pixel counts when its largest difference is below `limit`, the
// same rule as in WindowIndex::Means, and the two must stay alike to give equal means.
template <typename T>
int WindowMeans(const cv::Mat& A, const cv::Mat& B, const std::vector<std::vector<int>>& columns,
                double meanA[4], double meanB[4], int start, int end, int limit) {
  const int cn = A.channels();
  int count = 0;
  for (int r = start; r < end; ++r) {
    // The % operator keeps the sign of r, hence the second step: with 1000 rows, r = -3 gives -3
    // and then 997, while r = 1002 gives 2.
    const int row = ((r % A.rows) + A.rows) % A.rows;
    const T* a = A.ptr<T>(row);
    const T* b = B.ptr<T>(row);
    for (const int x : columns[row]) {
      const T* pa = a + x * cn;
      const T* pb = b + x * cn;
      if (LargestDifference(pa, pb, cn) >= limit) continue;
      for (int k = 0; k < cn && k < 4; ++k) {
        meanA[k] += pa[k];
        meanB[k] += pb[k];
      }
      ++count;
    }
  }
  return count;
}

// Whether A and B are images of one size and type and M an 8-bit mask of that size, as the
// sample helpers read them.
bool FitTogether(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M) {
  return !A.empty() && B.size() == A.size() && B.type() == A.type() && M.size() == A.size() &&
         M.type() == CV_8UC1;
}

// Depths other than unsigned 8 and 16 bits count no pixel and give zero means. Only the returned
// count tells such an empty window from one that is black.
int WindowMeansAnyDepth(const cv::Mat& A, const cv::Mat& B,
                        const std::vector<std::vector<int>>& columns, double meanA[4],
                        double meanB[4], int start, int end, int limit) {
  std::fill(meanA, meanA + 4, 0.0);
  std::fill(meanB, meanB + 4, 0.0);
  int count = 0;
  if (A.depth() == CV_8U) {
    count = WindowMeans<uchar>(A, B, columns, meanA, meanB, start, end, limit);
  } else if (A.depth() == CV_16U) {
    count = WindowMeans<unsigned short>(A, B, columns, meanA, meanB, start, end, limit);
  }
  // An empty window keeps its zero means instead of dividing by zero.
  if (count > 0) {
    for (int k = 0; k < 4; ++k) {
      meanA[k] /= count;
      meanB[k] /= count;
    }
  }
  return count;
}

// The overlap pixels of every row of A, B and M, sorted by their largest channel difference, with
// running totals: the window means for any limit then take one search per row. Totals of 8- and
// 16-bit values are exact in double precision, so they equal the sums taken pixel by pixel.
class WindowIndex {
 public:
  // Keeps its own totals, so A, B and `columns` are needed only during construction; `columns`
  // must have one list per row of A. The sort of each row is paid once, while the callers ask for
  // many overlapping windows with differing limits.
  WindowIndex(const cv::Mat& A, const cv::Mat& B, const std::vector<std::vector<int>>& columns)
      : rows_(A.rows),
        cn_(std::min(A.channels(), 4)),
        readable_(A.depth() == CV_8U || A.depth() == CV_16U) {
    if (!readable_) return;
    differences_.resize(rows_);
    totals_.resize(rows_);
    // Rows are indexed apart from one another.
    ParallelRows(rows_, [&](int r) {
      if (A.depth() == CV_8U) {
        Index<uchar>(A, B, columns[r], r);
      } else {
        Index<unsigned short>(A, B, columns[r], r);
      }
    });
  }

  // The means over rows [start, end), wrapping, of pixels whose difference is below `limit`.
  int Means(int start, int end, int limit, double meanA[4], double meanB[4]) const {
    std::fill(meanA, meanA + 4, 0.0);
    std::fill(meanB, meanB + 4, 0.0);
    if (!readable_ || rows_ == 0) return 0;
    double count = 0;
    for (int r = start; r < end; ++r) {
      const int row = ((r % rows_) + rows_) % rows_;
      const auto& d = differences_[row];
      // n pixels of this row lie below `limit`, and the total at n - 1 covers exactly those. With
      // differences {2, 5, 5, 9}, a limit of 5 gives n = 1 and a limit of 6 gives n = 3. For n = 0
      // there is no total to read.
      const size_t n = std::lower_bound(d.begin(), d.end(), limit) - d.begin();
      if (n == 0) continue;
      const Total& t = totals_[row][n - 1];
      count += t.count;
      for (int k = 0; k < 4; ++k) {
        meanA[k] += t.a[k];
        meanB[k] += t.b[k];
      }
    }
    if (count > 0) {
      for (int k = 0; k < 4; ++k) {
        meanA[k] /= count;
        meanB[k] /= count;
      }
    }
    return static_cast<int>(count);
  }

 private:
  // Sums over a sorted row's pixels from the first up to one of them. Channels that the images
  // lack stay 0, so Means can add all four without asking for the channel count.
  struct Total {
    double count = 0;
    double a[4] = {0, 0, 0, 0};
    double b[4] = {0, 0, 0, 0};
  };

  template <typename T>
  void Index(const cv::Mat& A, const cv::Mat& B, const std::vector<int>& xs, int r) {
    const int cn = A.channels();
    const T* a = A.ptr<T>(r);
    const T* b = B.ptr<T>(r);
    std::vector<std::pair<int, int>> order;
    order.reserve(xs.size());
    for (const int x : xs) order.emplace_back(LargestDifference(a + x * cn, b + x * cn, cn), x);
    std::sort(order.begin(), order.end());
    differences_[r].reserve(order.size());
    totals_[r].reserve(order.size());
    Total running;
    // A difference and its total are pushed together, as Means uses a position found in one list
    // to read the other. The order among equal differences does not matter, because lower_bound
    // never stops between them.
    for (const auto& [d, x] : order) {
      running.count += 1;
      for (int k = 0; k < cn_; ++k) {
        running.a[k] += a[x * cn + k];
        running.b[k] += b[x * cn + k];
      }
      differences_[r].push_back(d);
      totals_[r].push_back(running);
    }
  }

  int rows_;
  int cn_;
  bool readable_;
  std::vector<std::vector<int>> differences_;
  std::vector<std::vector<Total>> totals_;
};

}  // namespace

ColorAdjustment::ColorAdjustment() = default;
ColorAdjustment::~ColorAdjustment() = default;

// The image sizes are replaced only when GetImageSizes reports success; otherwise earlier ones
// stay. Edge gains are worked out from these values inside setEdgeGainEnable, so a new offset
// reaches them only through another call of it.
void ColorAdjustment::setCameraOffset(const hqc::CameraOffset& offset) {
  offset.GetLensCircles(lensCenterX, lensCenterY, lensRadius);
  std::vector<int32_t> widths;
  std::vector<int32_t> heights;
  if (offset.GetImageSizes(widths, heights)) {
    lensImageWidths.assign(widths.begin(), widths.end());
    lensImageHeights.assign(heights.begin(), heights.end());
  }
}

void ColorAdjustment::setSphereMap(const cv::Mat& sphere) {
  if (sphere.type() != CV_32FC3 || sphere.empty()) return;
  if (sphere.size() != cv::Size(mapWidth, mapHeight)) {
    // What was set up for the old size no longer fits the panorama: the weights and fisheye maps
    // are to be set again.
    rotatedWeights.clear();
    rotatedMasks.clear();
    rotatedFisheyeMaps.clear();
    fisheyeMaps.clear();
    gainMaps.clear();
    gainMap.release();
    overlapMask.release();
    edgeGainMap.release();
    edgeGainEnabled = false;
  }
  mapWidth = sphere.cols;
  mapHeight = sphere.rows;
  // Shares the caller's pixels. The size members above must be set before buildRotationMap runs,
  // as it loops over them and reads this matrix.
  sphereMap = sphere;
  // The two turns undo each other: toRotatedMap carries weights and fisheye maps into the turned
  // frame, and fromRotatedMap brings finished gains back.
  for (const auto& [angle, map] : {std::pair{90.0f, &toRotatedMap}, {-90.0f, &fromRotatedMap}}) {
    cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
    hqc::RotateAroundY(angle, std::span<float, 9>(R.ptr<float>(), 9));
    map->create(sphere.size(), CV_32FC2);
    buildRotationMap(*map, R);
  }
}

// Works backwards: for each output pixel it turns that pixel's direction by R and stores the
// panorama position, in pixels, where the result is to be read.
void ColorAdjustment::buildRotationMap(cv::Mat& map, const cv::Mat& R) const {
  const float* r = R.ptr<float>();
  const int rows = mapHeight;
  const int cols = mapWidth;
  ParallelRows(rows, [&](int y) {
    const auto* directions = sphereMap.ptr<cv::Vec3f>(y);
    auto* out = map.ptr<cv::Vec2f>(y);
    for (int x = 0; x < cols; ++x) {
      // The sampler at an integer position returns the pixel itself.
      const cv::Vec3f v = directions[x];
      const cv::Vec3f w(r[0] * v[0] + r[1] * v[1] + r[2] * v[2],
                        r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
                        r[6] * v[0] + r[7] * v[1] + r[8] * v[2]);
      // Directions may have any length except zero, which would leave no angle to compute.
      const float n = std::sqrt(w.dot(w));
      // Adding a full turn before fmod moves the range of atan2 to [0, 2 pi). Longitude runs
      // against x: lambda = pi / 2 gives x = 0.75 * cols, and lambda = 0 gives x = cols, one past
      // the last column, where the sampler's border mode decides what is read. The rows run from
      // +z at row 0 to -z at the last row.
      const float lambda = std::fmod(std::atan2(w[1] / n, w[0] / n) + kTwoPi, kTwoPi);
      out[x] = {(kTwoPi - lambda) / kTwoPi * static_cast<float>(cols),
                static_cast<float>(std::acos(w[2] / n) / kPi * (rows - 1))};
    }
  });
}

void ColorAdjustment::makeWeightMask(const cv::Mat& weight, cv::Mat& mask) {
  // A mask of the right size is written in place. setBlendAlphas depends on this: it passes a view
  // of its stacked masks, and a new matrix here would cut the view off from them.
  if (mask.size() != weight.size()) mask = cv::Mat::zeros(weight.size(), CV_8UC1);
  ParallelRows(weight.rows, [&](int y) {
    const float* w = weight.ptr<float>(y);
    uchar* m = mask.ptr<uchar>(y);
    for (int x = 0; x < weight.cols; ++x) m[x] = w[x] > 0 ? 255 : 0;
  });
}

void ColorAdjustment::setBlendAlphas(const std::vector<cv::Mat>& weights) {
  // Two lenses of the sphere map's size, after the rotation maps exist.
  if (weights.size() < 2 || toRotatedMap.empty()) return;
  for (const cv::Mat& w : weights) {
    if (w.type() != CV_32FC1 || w.size() != sphereMap.size()) return;
  }
  const int n = static_cast<int>(weights.size());
  const int H = weights[0].rows;
  const int W = weights[0].cols;
  rotatedWeights.assign(n, {});
  rotatedMasks.assign(n, {});
  gainMaps.assign(n, {});
  cv::Mat masks = cv::Mat::zeros(n * H, W, CV_8UC1);
  // A mode that computes nothing leaves the panorama as it is.
  gainMap = cv::Mat(n * H, W, CV_32FC3, cv::Scalar::all(1));
  // Each lens fills its own band of H rows, so the tasks never write the same pixels: with H =
  // 960, lens 1 has rows 960 to 1919. gainMaps[i] is a view into gainMap, so whatever is written
  // for one lens appears in the stacked matrix as well.
  tbb::parallel_for(0, n, [&](int i) {
    rotatedWeights[i] = cv::Mat::zeros(weights[i].size(), CV_32FC1);
    remapImage<cv::Vec<float, 1>>(weights[i], rotatedWeights[i], toRotatedMap, kWrapX, kPixels);
    cv::Mat band = masks(cv::Rect(0, i * H, W, H));
    makeWeightMask(rotatedWeights[i], band);
    rotatedMasks[i] = band;
    gainMaps[i] = gainMap(cv::Rect(0, i * H, W, H));
  });
  // The product saturates, so 255 * 255 stays 255 and the mask is set exactly where both lenses
  // have weight. It is made for two lenses only, and isSetUp asks for it.
  if (n == 2) cv::multiply(rotatedMasks[0], rotatedMasks[1], overlapMask, 1);
}

// The unturned maps are kept beside the turned ones because setEdgeGainEnable measures lens radii
// in the unturned panorama. Edge gains already made are not updated here; switch them on again
// after new maps.
void ColorAdjustment::setFisheyeMaps(const std::vector<cv::Mat>& maps) {
  if (maps.size() < 2 || toRotatedMap.empty()) return;
  for (const cv::Mat& m : maps) {
    if (m.type() != CV_32FC2 || m.size() != sphereMap.size()) return;
  }
  if (&maps != &fisheyeMaps) fisheyeMaps = maps;
  rotatedFisheyeMaps.assign(maps.size(), {});
  tbb::parallel_for(0, static_cast<int>(maps.size()), [&](int i) {
    rotatedFisheyeMaps[i] = cv::Mat::zeros(maps[i].size(), maps[i].type());
    // Interpolates the lookup coordinates as if they were colours. The result tells, for a
    // position of the turned panorama, where to read in the lens image, so rotateInputs needs just
    // one resampling per image.
    remapImage<cv::Vec2f>(maps[i], rotatedFisheyeMaps[i], toRotatedMap, kWrapX, kPixels);
  });
}

void ColorAdjustment::setEdgeGainEnable(bool on) {
  edgeGainEnabled = on;
  if (!on) return;
  // Edge gains need both lens circles, the first image size and both fisheye maps.
  if (lensCenterX.size() < 2 || lensCenterY.size() < 2 || lensRadius.size() < 2 ||
      lensImageWidths.empty() || lensImageHeights.empty() || fisheyeMaps.size() < 2 ||
      fisheyeMaps[0].size() != cv::Size(mapWidth, mapHeight) ||
      fisheyeMaps[1].size() != cv::Size(mapWidth, mapHeight)) {
    // Refusing the request also switches off edge gains from an earlier call, so an outdated map
    // is not applied.
    edgeGainEnabled = false;
    return;
  }
  edgeGainMap = cv::Mat::ones(2 * mapHeight, mapWidth, CV_32FC1);
  const auto wi = static_cast<float>(lensImageWidths[0]);
  const auto hi = static_cast<float>(lensImageHeights[0]);
  ParallelRows(mapHeight, [&](int y) {
    float* top = edgeGainMap.ptr<float>(y);
    float* bottom = edgeGainMap.ptr<float>(y + mapHeight);
    const auto* m0 = fisheyeMaps[0].ptr<cv::Vec2f>(y);
    const auto* m1 = fisheyeMaps[1].ptr<cv::Vec2f>(y);
    for (int x = 0; x < mapWidth; ++x) {
      // Map entries are fractions of the image, so they are scaled to pixels before the distance
      // to the lens centre is taken. The radius is 1 on the lens circle.
      const float r0 = std::hypot(wi * m0[x][0] - lensCenterX[0], hi * m0[x][1] - lensCenterY[0]) /
                       lensRadius[0];
      const float r1 = std::hypot(wi * m1[x][0] - lensCenterX[1], hi * m1[x][1] - lensCenterY[1]) /
                       lensRadius[1];
      // The gain grows by the excess radius itself: r0 = 1.0 gives 1 + 0.1 = 1.1, while 0.9 and
      // below leave 1.
      if (r0 > kEdgeRadius) top[x] += r0 - kEdgeRadius;
      if (r1 > kEdgeRadius) bottom[x] += r1 - kEdgeRadius;
    }
  });
}

void ColorAdjustment::getGainMaps(std::vector<cv::Mat>& out) const {
  // Copies matrix headers, not pixels: a later calcGainMaps in ramp mode writes into the matrices
  // the caller received. Clone them to keep one result.
  if (&out != &gainMaps) out = gainMaps;
}

bool ColorAdjustment::isSetUp() const {
  return rotatedMasks.size() >= 2 && rotatedFisheyeMaps.size() >= 2 && !overlapMask.empty() &&
         !fromRotatedMap.empty();
}

// Reads the first two images. If the setup is incomplete or the mode is neither 1 nor 2, it
// returns silently and earlier results stay.
void ColorAdjustment::calcGainMaps(const std::vector<cv::Mat>& images) {
  if (images.size() < 2 || !isSetUp()) return;
  if (mode == 1) {
    calcRampGainMaps(images);
  } else if (mode == 2) {
    calcGainLuts(images);
  }
}

// Takes 8-bit three-channel or 16-bit one-channel images, both of one type. For anything else it
// returns false, with A and B black but of full size, so that callers can still index them.
bool ColorAdjustment::rotateInputs(const std::vector<cv::Mat>& images, cv::Mat& A, cv::Mat& B,
                                   cv::Mat& M) const {
  const int t = images[0].type();
  const bool supported = (t == CV_8UC3 || t == CV_16UC1) && images[1].type() == t;
  cv::Mat rotated[2];
  tbb::parallel_for(0, 2, [&](int i) {
    rotated[i] = cv::Mat::zeros(rotatedFisheyeMaps[i].size(), t);
    if (t == CV_8UC3 && supported) {
      remapImage<cv::Vec3b>(images[i], rotated[i], rotatedFisheyeMaps[i], overlapMask, kClamp,
                            kNormalized);
    } else if (t == CV_16UC1 && supported) {
      remapImage<cv::Vec<unsigned short, 1>>(images[i], rotated[i], rotatedFisheyeMaps[i],
                                             overlapMask, kClamp, kNormalized);
    }
  });
  tbb::parallel_invoke([&] { A = rotated[0].t(); }, [&] { B = rotated[1].t(); },
                       [&] { M = overlapMask.t(); });
  return supported;
}

// Lists the set columns afresh at every call, so many windows over one pair are better served by
// WindowIndex. A, B and M must meet the conditions of FitTogether.
int ColorAdjustment::calcWindowMeanColors(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                          double meanA[4], double meanB[4], int start, int end,
                                          int limit) {
  return WindowMeansAnyDepth(A, B, SetColumns(M), meanA, meanB, start, end, limit);
}

void ColorAdjustment::calcRampGainMaps(const std::vector<cv::Mat>& images) {
  const int W = rotatedMasks[0].cols;
  const int H = rotatedMasks[1].rows;
  cv::Mat A;
  cv::Mat B;
  cv::Mat M;
  const bool supported = rotateInputs(images, A, B, M);
  const bool words = images[0].type() == CV_16UC1;
  const int first_limit = words ? 10000 : 255;
  const int margin = words ? 1000 : 30;
  const int cn = words ? 1 : 3;
  // Half a window: W = 1920 gives 96 / 2 = 48, so column c averages the 96 rows [c - 48, c + 48)
  // of the transposed images.
  const int h = (W / 20) / 2;
  const WindowIndex index(A, B, SetColumns(M));

  std::vector<cv::Vec3f> means_a(W);
  std::vector<cv::Vec3f> means_b(W);
  std::vector<int> counts(W, 0);
  // For unsupported images the counts stay 0, so no column is corrected below and the ramps remain
  // at 1.
  if (supported) {
    tbb::parallel_for(tbb::blocked_range<int>(0, W), [&](const tbb::blocked_range<int>& range) {
      for (int c = range.begin(); c != range.end(); ++c) {
        double a[4];
        double b[4];
        // The first pass only sets the limit for the second. If the means differ by at most 20 in
        // any channel, e is 20 + 30 = 50 for 8-bit images, and pixels that differ by 50 or more
        // drop out of the final means.
        index.Means(c - h, c + h, first_limit, a, b);
        double largest = 0;
        for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(a[k] - b[k]));
        const int e = static_cast<int>(largest + margin);
        counts[c] = index.Means(c - h, c + h, e, a, b);
        means_a[c] =
            cv::Vec3f(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]));
        means_b[c] =
            cv::Vec3f(static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]));
      }
    });
  }
  // The maps still hold the gains of the previous call. Uncorrected columns are skipped further
  // down and rely on this 1.
  for (cv::Mat& g : gainMaps) {
    ParallelRows(g.rows, [&](int y) { std::fill_n(g.ptr<float>(y), 3 * g.cols, 1.0f); });
  }

  // ramp_start comes to H * (1 - rampRatio) / 2: with H = 1000 and rampRatio = 0.5, K is 4 and the
  // ramp starts after 250 rows, counted from the top for lens 0 and from the bottom for lens 1.
  const float K = 1 / ((1 - rampRatio) * 0.5f);
  const float ramp_start = static_cast<float>(H) / K;
  // Each task takes a block of columns: their ratios first, then the block's span of every row, so
  // that the gain maps are written along their rows.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, W, kRampColumns), [&](const tbb::blocked_range<int>& range) {
        const int first = range.begin();
        const int count = range.end() - range.begin();
        // The partitioner may hand out ranges longer than the grain size, so they are cut into
        // pieces that fit the fixed arrays below.
        for (int start = first; start < first + count; start += kRampColumns) {
          const int n = std::min(kRampColumns, first + count - start);
          cv::Vec3f slopes_a[kRampColumns];
          cv::Vec3f slopes_b[kRampColumns];
          bool corrected[kRampColumns];
          for (int i = 0; i < n; ++i) {
            const int c = start + i;
            cv::Vec3f alpha(0, 0, 0);
            cv::Vec3f beta(0, 0, 0);
            int measured = 0;
            for (int s = -kGainSpan; s <= kGainSpan; ++s) {
              // Positions wrap around the seam. A column without accepted pixels adds zero to both
              // sums, which scales alpha and beta alike and so leaves their ratios to the common
              // mean unchanged.
              const int col = ((c + s) % W + W) % W;
              alpha += means_a[col];
              beta += means_b[col];
              measured += counts[col];
            }
            // Without an accepted overlap pixel near this column there is nothing to correct.
            corrected[i] = measured != 0;
            // The slopes of such a column stay unset, so the row loop must test `corrected` before
            // it reads them.
            if (!corrected[i]) continue;
            alpha *= 1.0f / (2 * kGainSpan + 1);
            beta *= 1.0f / (2 * kGainSpan + 1);
            for (int k = 0; k < 3; ++k) {
              float m = (alpha[k] + beta[k]) * 0.5f;
              float ratio_a = 1;
              float ratio_b = 1;
              // A channel the input has but that is black on both sides needs no gain; the channels
              // a one-channel input lacks keep the plain ramp.
              if (m > 0 || k >= cn) {
                if (!(m > 0)) m = 1;
                // Compares each lens with the mean of both: levels of 110 and 90 give m = 100 and
                // ratios of 1.1 and 0.9. With H = 1000 the slopes become -0.0004 and 0.0004 per
                // row.
                ratio_a = alpha[k] / m;
                ratio_b = beta[k] / m;
              }
              // The gain's first products, in their order; each row multiplies them by its step.
              slopes_a[i][k] = (1 - ratio_a) * kRampSlope * (1.0f / H);
              slopes_b[i][k] = (1 - ratio_b) * kRampSlope * (1.0f / H);
            }
          }
          for (int j = 0; j < H; ++j) {
            const int s0 = static_cast<int>(std::max(0.0f, static_cast<float>(j) - ramp_start));
            const int s1 =
                static_cast<int>(std::max(0.0f, static_cast<float>(H - 1 - j) - ramp_start));
            const auto f0 = static_cast<float>(s0);
            const auto f1 = static_cast<float>(s1);
            auto* __restrict g0 = gainMaps[0].ptr<cv::Vec3f>(j) + start;
            auto* __restrict g1 = gainMaps[1].ptr<cv::Vec3f>(j) + start;
            for (int i = 0; i < n; ++i) {
              if (!corrected[i]) continue;
              for (int k = 0; k < 3; ++k) {
                // With those slopes and a ramp start of 250, row 500 has f0 = 250 and f1 = 249, so
                // the gains are 0.9 and 1.0996 and bring 110 and 90 both to about 99. The lower
                // bound keeps a steep falling ramp from turning negative.
                g0[i][k] = std::max(0.0f, 1 + slopes_a[i][k] * f0);
                g1[i][k] = std::max(0.0f, 1 + slopes_b[i][k] * f1);
              }
            }
          }
        }
      });

  for (int i = 0; i < 2; ++i) {
    // The resampling reads from a copy because its target is the same map. The target stays the
    // view, so that the result lands in gainMap.
    cv::Mat copy(gainMaps[i].size(), gainMaps[i].type());
    ParallelRows(copy.rows, [&](int y) {
      std::copy_n(gainMaps[i].ptr<float>(y), 3 * copy.cols, copy.ptr<float>(y));
    });
    remapImage<cv::Vec3f>(copy, gainMaps[i], fromRotatedMap, kClamp, kPixels);
  }
  // Edge gains are laid out in the unturned panorama, so they can be multiplied in only after the
  // maps have been turned back. They cover two stacked lenses; a gainMap of another height is left
  // alone.
  if (edgeGainEnabled && edgeGainMap.rows == gainMap.rows && edgeGainMap.cols == gainMap.cols) {
    ParallelRows(gainMap.rows, [&](int y) {
      auto* g = gainMap.ptr<cv::Vec3f>(y);
      const float* e = edgeGainMap.ptr<float>(y);
      for (int x = 0; x < gainMap.cols; ++x) g[x] *= e[x];
    });
  }
}

void ColorAdjustment::calcGainLuts(const std::vector<cv::Mat>& images) {
  const int W = rotatedMasks[0].cols;
  cv::Mat A;
  cv::Mat B;
  cv::Mat M;
  rotateInputs(images, A, B, M);
  // 16-bit images, which rotateInputs also accepts, end here and leave both tables as they were.
  if (images[0].type() != CV_8UC3 || images[1].type() != CV_8UC3) return;
  const int h = W / 40;
  const int R = A.rows;
  const auto columns = SetColumns(M);
  const WindowIndex index(A, B, columns);
  // Every overlap pixel lies in 2h windows, which bounds the lists.
  size_t overlap = 0;
  for (const auto& row : columns) overlap += row.size();
  std::vector<cv::Vec3b> s0;
  std::vector<cv::Vec3b> s1;
  s0.reserve(overlap * 2 * h);
  s1.reserve(overlap * 2 * h);
  // Runs serially because every window appends to the same two lists. Neighbouring windows
  // overlap, so a pixel is listed once for each window that accepts it, and equal positions in s0
  // and s1 always hold the same place seen by the two lenses.
  for (int c = 0; c < W; ++c) {
    double a[4];
    double b[4];
    index.Means(c - h, c + h, 255, a, b);
    double largest = 0;
    for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(a[k] - b[k]));
    const int e = static_cast<int>(largest + 30);
    for (int r = c - h; r < c + h; ++r) {
      const int row = ((r % R) + R) % R;
      const auto* pa = A.ptr<cv::Vec3b>(row);
      const auto* pb = B.ptr<cv::Vec3b>(row);
      for (const int x : columns[row]) {
        if (LargestDifference(pa[x].val, pb[x].val, 3) >= e) continue;
        s0.push_back(pa[x]);
        s1.push_back(pb[x]);
      }
    }
  }
  std::vector<double> gains;
  // Both directions go into one solve, lens 0 against lens 1 and the reverse, and the order of the
  // pairs decides which gain feeds which table.
  solveGainsFromSamples({s0, s1}, {s1, s0}, gains);
  leftLut = buildGainLut(gains[0]);
  rightLut = buildGainLut(gains[1]);
}

// Averages over all rows. The pixel count is dropped, so zero means can also stand for no accepted
// pixel.
void ColorAdjustment::calcMeanColors(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                     double meanA[4], double meanB[4], int limit) const {
  if (!FitTogether(A, B, M)) {
    std::fill(meanA, meanA + 4, 0.0);
    std::fill(meanB, meanB + 4, 0.0);
    return;
  }
  WindowMeansAnyDepth(A, B, SetColumns(M), meanA, meanB, 0, A.rows, limit);
}

namespace {

// T must span exactly one pixel, that is cn elements, which the callers ensure by testing the
// image type first. Samples are appended to what the lists already hold, and one index means the
// same pixel in both. Rows wrap, so a range longer than the image takes some rows more than once.
template <typename T, typename Element>
void CollectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M, std::vector<T>& listA,
                    std::vector<T>& listB, int start, int end, int limit) {
  const int cn = A.channels();
  for (int r = start; r < end; ++r) {
    const int row = ((r % A.rows) + A.rows) % A.rows;
    const auto* a = A.ptr<Element>(row);
    const auto* b = B.ptr<Element>(row);
    const uchar* m = M.ptr<uchar>(row);
    for (int x = 0; x < A.cols; ++x) {
      if (!m[x] || LargestDifference(a + x * cn, b + x * cn, cn) >= limit) continue;
      listA.push_back(*reinterpret_cast<const T*>(a + x * cn));
      listB.push_back(*reinterpret_cast<const T*>(b + x * cn));
    }
  }
}

}  // namespace

void ColorAdjustment::collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                     std::vector<cv::Vec3b>& listA, std::vector<cv::Vec3b>& listB,
                                     int start, int end, int limit) const {
  if (A.type() != CV_8UC3 || !FitTogether(A, B, M)) return;
  CollectSamples<cv::Vec3b, uchar>(A, B, M, listA, listB, start, end, limit);
}

void ColorAdjustment::collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                     std::vector<unsigned short>& listA,
                                     std::vector<unsigned short>& listB, int start, int end,
                                     int limit) const {
  if (A.type() != CV_16UC1 || !FitTogether(A, B, M)) return;
  CollectSamples<unsigned short, unsigned short>(A, B, M, listA, listB, start, end, limit);
}

void ColorAdjustment::collectSamples(const cv::Mat& A, const cv::Mat& B, const cv::Mat& M,
                                     std::vector<cv::Vec3w>& listA, std::vector<cv::Vec3w>& listB,
                                     int start, int end, int limit) const {
  if (A.type() != CV_16UC3 || !FitTogether(A, B, M)) return;
  CollectSamples<cv::Vec3w, unsigned short>(A, B, M, listA, listB, start, end, limit);
}

// The upper bound is applied last, so hi wins if lo exceeds it. A NaN fails both comparisons and
// stays NaN.
void ColorAdjustment::clampImage(cv::Mat& image, float lo, float hi) {
  if (image.type() != CV_32FC3) return;
  ParallelRows(image.rows, [&](int y) {
    float* p = image.ptr<float>(y);
    for (int x = 0; x < image.cols * 3; ++x) p[x] = std::min(std::max(p[x], lo), hi);
  });
}

// Finds the gains g0 and g1 that minimise kAlpha * (g0 * i01 - g1 * i10)^2 + kBeta * ((1 - g0)^2 +
// (1 - g1)^2): the first term draws the mean levels together, the second holds the gains near 1.
// Means of 100 and 120 give about 1.058 and 0.930, hence levels of about 105.8 and 111.6. The
// result is a 2x1 matrix of doubles, or an empty one for unsuitable input.
cv::Mat ColorAdjustment::calcExposureGains(const cv::Mat& A, const cv::Mat& B) {
  // Two 8-bit one-channel images, B read within A's rows and columns.
  if (A.empty() || A.type() != CV_8UC1 || B.type() != CV_8UC1 || B.rows < A.rows ||
      B.cols < A.cols) {
    return cv::Mat();
  }
  constexpr double kAlpha = 0.01;
  constexpr double kBeta = 100;
  const double n = static_cast<double>(A.rows) * A.cols;
  const double i01 = cv::mean(A)[0];
  const double i10 = cv::mean(B(cv::Rect(0, 0, A.cols, A.rows)))[0];
  // These are the zero-derivative equations of that sum. The pixel count n multiplies both sides
  // and cancels out, and kBeta keeps the determinant positive even for black images.
  const cv::Mat lhs = (cv::Mat_<double>(2, 2) << 2 * kBeta * n + 2 * kAlpha * i01 * i01 * n,
                       -2 * kAlpha * i01 * i10 * n, -2 * kAlpha * i10 * i01 * n,
                       2 * kBeta * n + 2 * kAlpha * i10 * i10 * n);
  const cv::Mat rhs = (cv::Mat_<double>(2, 1) << 2 * kBeta * n, 2 * kBeta * n);
  cv::Mat gains;
  if (!cv::solve(lhs, rhs, gains, cv::DECOMP_LU)) return cv::Mat();
  return gains;
}

// Brightens or darkens two equal-sized grey images in place towards the rim of their lenses.
// Pixels up to 0.7 of the lens radius keep their value.
void ColorAdjustment::compensateRimFalloff(cv::Mat& left, cv::Mat& right, float gainLeft,
                                           float gainRight) const {
  if (lensCenterX.size() < 2 || left.type() != CV_8UC1 || right.type() != CV_8UC1 ||
      right.size() != left.size()) {
    return;
  }
  ParallelRows(left.rows, [&](int y) {
    uchar* l = left.ptr<uchar>(y);
    uchar* r = right.ptr<uchar>(y);
    for (int x = 0; x < left.cols; ++x) {
      const float r0 = std::hypot(x - lensCenterX[0], y - lensCenterY[0]) / lensRadius[0];
      // The right image is treated as the right half of one wide picture, so its x is shifted by
      // the left width before it is compared with the second lens centre.
      const float r1 =
          std::hypot(x + left.cols - lensCenterX[1], y - lensCenterY[1]) / lensRadius[1];
      if (r0 > 0.7f) {
        // The factor runs linearly from 1 at radius 0.7 to gainLeft at radius 1 and continues
        // beyond: with gainLeft = 1.3, radius 0.85 gives 1.15, so 100 becomes 115. Results outside
        // 0 to 255 saturate.
        l[x] =
            cv::saturate_cast<uchar>(std::rint(((gainLeft - 1) / 0.3f * (r0 - 0.7f) + 1) * l[x]));
      }
      if (r1 > 0.7f) {
        r[x] =
            cv::saturate_cast<uchar>(std::rint(((gainRight - 1) / 0.3f * (r1 - 0.7f) + 1) * r[x]));
      }
    }
  });
}

}  // namespace tvq
