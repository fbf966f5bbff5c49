/*
 * Moves the seams between neighbouring lenses by graph cuts on views of the sphere turned 90
 * degrees about the y axis. The set-up steps build on one another: the sphere map gives the warps,
 * the alphas then give view masks through them, and the fisheye maps are warped last under those
 * masks. After that, `find` can run on one set of pictures after another, writing alphas into
 * pixels shared with the caller while frozen copies cap them. The helpers in tvq::seams keep no
 * state; they turn panoramas by the same formula and convert between disc and polar images.
 */
#include "stitch/template/seam_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <thread>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"
#include "geometry/remap.h"
#include "geometry/remap_image.h"

namespace tvq {
namespace {

constexpr int kSetUpThreads = 8;
constexpr float kTwoPiF = 6.2831855f;
// Compared in double: 0.2f widens to slightly more than 0.2, so an alpha stored as 0.2f counts as
// inside.
constexpr double kMaskThreshold = 0.2;
constexpr float kRampPerPixel = 0.01f;
constexpr float kTerminalCost = 10000.f;
constexpr float kBadRegionPenalty = 1000.f;

// Runs `row(r)` over [0, rows) in kSetUpThreads consecutive chunks.
void RunRowChunks(int rows, const std::function<void(int)>& row) {
  // Rounded up so that the chunks cover all rows: 20 rows make chunks of 3, which leaves two rows
  // for the seventh thread and none for the eighth.
  const int chunk = (rows + kSetUpThreads - 1) / kSetUpThreads;
  runWorkers(kSetUpThreads, [&](int t) {
    for (int r = t * chunk; r < std::min(rows, (t + 1) * chunk); ++r) row(r);
  });
}

// Gives the pixels that both masks cover to one of the two, editing the masks in place. Both
// pictures have their corner at the origin, so they are compared position by position.
void CutPair(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask_a, cv::Mat& mask_b) {
  cv::Mat fa, fb;
  a.convertTo(fa, CV_32FC3);
  b.convertTo(fb, CV_32FC3);
  // `fa` and `fb` are declared first so that they outlive the UMats that refer to their data.
  std::vector<cv::UMat> images = {fa.getUMat(cv::ACCESS_READ, cv::USAGE_ALLOCATE_HOST_MEMORY),
                                  fb.getUMat(cv::ACCESS_READ, cv::USAGE_ALLOCATE_HOST_MEMORY)};
  // The finder's edits reach mask_a and mask_b through these UMats, which are released when the
  // function ends, before the caller reads the masks.
  std::vector<cv::UMat> masks = {mask_a.getUMat(cv::ACCESS_RW), mask_b.getUMat(cv::ACCESS_RW)};
  const std::vector<cv::Point> corners = {{0, 0}, {0, 0}};
  cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR,
                                        kTerminalCost, kBadRegionPenalty);
  finder.find(images, corners, masks);
}

}  // namespace

// Gives each index a thread of its own and returns when they have all ended. An exception that
// escaped a thread would end the process, so each is caught into its own slot; the one with the
// lowest index is rethrown and the others are dropped.
void runWorkers(int count, const std::function<void(int)>& work) {
  if (count <= 0) return;
  std::vector<std::exception_ptr> errors(count);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      try {
        work(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    });
  }
  // Joining comes before any rethrow: the threads refer to `work` and `errors`, and destroying a
  // std::thread that is still joinable terminates the program.
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

SeamFinder::SeamFinder()
    : closingKernel(cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2))) {
}

// Each entry tells where in the source panorama a pixel of the turned view is found: the pixel's
// direction is rotated and then converted back to a column and a row.
void SeamFinder::buildViewMap(cv::Mat& map, float degrees) const {
  std::array<float, 9> r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundY(degrees, r);
  const int W = sphereMap.cols;
  const int H = sphereMap.rows;
  map = cv::Mat::zeros(H, W, CV_32FC2);
  RunRowChunks(H, [&](int i) {
    const auto* v = sphereMap.ptr<cv::Vec3f>(i);
    auto* out = map.ptr<cv::Vec2f>(i);
    for (int j = 0; j < W; ++j) {
      const cv::Vec3f w(r[0] * v[j][0] + r[1] * v[j][1] + r[2] * v[j][2],
                        r[3] * v[j][0] + r[4] * v[j][1] + r[5] * v[j][2],
                        r[6] * v[j][0] + r[7] * v[j][1] + r[8] * v[j][2]);
      const float n = static_cast<float>(cv::norm(w));
      // A zero or NaN direction keeps the entry (0, 0) from the initial fill.
      if (!(n > 0)) continue;
      // Longitude is brought into [0, 2 pi) and runs against the columns: 90 degrees lands at 0.75
      // * W, and 0 lands at W itself. A z of 0 gives the middle row, (H - 1) / 2.
      const float lon = std::fmod(std::atan2(w[1] / n, w[0] / n) + kTwoPiF, kTwoPiF);
      out[j] = {(kTwoPiF - lon) / kTwoPiF * static_cast<float>(W),
                static_cast<float>(std::acos(std::clamp(w[2] / n, -1.0f, 1.0f)) / std::numbers::pi *
                                   (H - 1))};
    }
  });
}

void SeamFinder::setSphereMap(const cv::Mat& sphere) {
  sphereMap = sphere;
  if (sphere.empty() || sphere.type() != CV_32FC3) return;
  // The two turns are opposite, so a warp by the second map brings back what the first one turned.
  buildViewMap(forwardViewMap, 90);
  buildViewMap(backwardViewMap, -90);
}

void SeamFinder::setAlphas(const std::vector<cv::Mat>& alphas) {
  viewMasks.clear();
  frozenAlphas.clear();
  liveAlphas.clear();
  // The alphas are normalised position by position, so they must be float images of one size.
  const auto fits = [&](const cv::Mat& a) {
    return a.type() == CV_32FC1 && a.size() == alphas[0].size();
  };
  // After this return the three lists are empty, which makes `find` do nothing.
  if (alphas.empty() || !std::all_of(alphas.begin(), alphas.end(), fits)) return;
  // Copying the vector copies only the cv::Mat headers, so the division below and the results of
  // `find` land in the caller's pixels.
  liveAlphas = alphas;
  RunRowChunks(alphas[0].rows, [&](int r) {
    for (int c = 0; c < alphas[0].cols; ++c) {
      float s = 0;
      for (const cv::Mat& a : liveAlphas) s += a.at<float>(r, c);
      // Alphas of 0.6 and 0.3 become 0.667 and 0.333. Where no lens has any weight they stay 0
      // instead of being divided by 0.
      if (s > 0) {
        for (cv::Mat& a : liveAlphas) a.at<float>(r, c) /= s;
      }
    }
  });
  for (const cv::Mat& alpha : liveAlphas) {
    cv::Mat mask(alpha.size(), CV_8UC1);
    RunRowChunks(alpha.rows, [&](int r) {
      for (int c = 0; c < alpha.cols; ++c) {
        mask.at<uchar>(r, c) =
            static_cast<double>(alpha.at<float>(r, c)) > kMaskThreshold ? 255 : 0;
      }
    });
    // Positions the warp does not reach are outside every view.
    cv::Mat view = cv::Mat::zeros(mask.size(), CV_8UC1);
    remapImage<cv::Vec<uchar, 1>>(mask, view, forwardViewMap, 0, 0);
    viewMasks.push_back(view);
    // A deep copy, because `find` overwrites the live alphas and needs these values as its cap on
    // each call.
    frozenAlphas.push_back(alpha.clone());
  }
}

// Depends on the view masks, so it has to follow setAlphas; without them viewMaps stays empty. New
// alphas call for new view maps, since these are sampled under the masks.
void SeamFinder::setFisheye2SphereMaps(const std::vector<cv::Mat>& maps) {
  viewMaps.clear();
  const auto fits = [](const cv::Mat& map) { return map.type() == CV_32FC2; };
  if (!std::all_of(maps.begin(), maps.end(), fits)) return;
  for (size_t k = 0; k < maps.size() && k < viewMasks.size(); ++k) {
    cv::Mat view = cv::Mat::zeros(maps[k].size(), CV_32FC2);
    remapImage<cv::Vec2f>(maps[k], view, forwardViewMap, viewMasks[k], 0, 0);
    viewMaps.push_back(view);
  }
}

void SeamFinder::find(const std::vector<cv::Mat>& images) {
  // The shortest list sets the lens count, so a set-up step left out gives n = 0 and the alphas
  // stay as they are.
  const int n = static_cast<int>(std::min(
      {images.size(), viewMaps.size(), viewMasks.size(), liveAlphas.size(), frozenAlphas.size()}));
  const auto colour = [](const cv::Mat& image) { return image.type() == CV_8UC3; };
  if (n == 0 || !std::all_of(images.begin(), images.begin() + n, colour)) return;
  std::vector<cv::Mat> views(n);
  runWorkers(n, [&](int k) {
    views[k] = cv::Mat::zeros(viewMaps[k].size(), CV_8UC3);
    remapImage<cv::Vec3b>(images[k], views[k], viewMaps[k], viewMasks[k], 0, 1);
  });

  std::vector<cv::Mat> cuts(n);
  // The cuts take pixels away from the masks, so they work on copies and viewMasks stays whole for
  // the next call.
  for (int k = 0; k < n; ++k) cuts[k] = viewMasks[k].clone();
  const auto cut = [&](int k) {
    const int next = (k + 1) % n;
    if (next == k) {
      // One lens keeps its whole mask.
      return;
    }
    CutPair(views[k], views[next], cuts[k], cuts[next]);
  };
  // Even pairs, then odd ones; with an odd count the pair that wraps around to lens 0 runs on its
  // own, so that no two concurrent cuts share a lens.
  const bool odd = n % 2 == 1 && n > 1;
  // With five lenses, pairs 0 and 2 run together, then 1 and 3, and last pair 4, which joins
  // lenses 4 and 0.
  for (int parity = 0; parity < 2; ++parity) {
    std::vector<int> pairs;
    for (int k = parity; k < n; k += 2) {
      if (!(odd && k == n - 1)) pairs.push_back(k);
    }
    runWorkers(static_cast<int>(pairs.size()), [&](int i) { cut(pairs[i]); });
  }
  if (odd) cut(n - 1);

  runWorkers(n, [&](int k) {
    cv::Mat m = cv::Mat::zeros(liveAlphas[k].size(), CV_8UC1);
    remapImage<cv::Vec<uchar, 1>>(cuts[k], m, backwardViewMap, 0, 0);
    // Dilation followed by erosion closes small holes in the warped mask; an open one would count
    // as an edge in the distance transform and pull the ramp down around it.
    cv::dilate(m, m, closingKernel);
    cv::erode(m, m, closingKernel);
    cv::Mat ramp;
    cv::distanceTransform(m, ramp, cv::DIST_L1, 3, CV_32F);
    // A pixel 25 steps from the nearest zero of the mask gets 0.25; from 100 steps on, the
    // truncation below holds it at 1.
    ramp *= kRampPerPixel;
    cv::threshold(ramp, ramp, 1, 1, cv::THRESH_TRUNC);
    // Size and type already match, so OpenCV writes into the existing buffer, the one shared with
    // the caller's image.
    cv::min(ramp, frozenAlphas[k], liveAlphas[k]);
  });
}

}  // namespace tvq

namespace tvq::seams {
namespace {

cv::Matx33f TurnY(float degrees) {
  std::array<float, 9> r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundY(degrees, r);
  return cv::Matx33f(r.data());
}

}  // namespace

cv::Mat maskToWeight(const cv::Mat& mask) {
  cv::Mat weight(mask.size(), CV_32FC1, cv::Scalar(0));
  weight.setTo(1.0f, mask != 0);
  return weight;
}

cv::Mat alphaToMask(const cv::Mat& alpha) {
  cv::Mat mask(alpha.size(), CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < alpha.rows; ++r) {
    for (int c = 0; c < alpha.cols; ++c) {
      // The same test as in setAlphas, so equal alphas give equal masks.
      if (static_cast<double>(alpha.at<float>(r, c)) > kMaskThreshold) mask.at<uchar>(r, c) = 255;
    }
  }
  return mask;
}

// Judges by the first row alone and returns a rectangle of full height, so the image is expected
// to have the same columns positive in its other rows.
cv::Rect positiveColumnRange(const cv::Mat& image) {
  if (image.empty()) return {};
  const float* row = image.ptr<float>(0);
  const int n = image.cols;
  if (row[0] > 0 && row[n - 1] > 0) {
    int first_end = 0;
    while (first_end < n && row[first_end] > 0) ++first_end;
    if (first_end == n) return {0, 0, n, image.rows};
    int last_start = n - 1;
    while (last_start > 0 && row[last_start - 1] > 0) --last_start;
    // The run crosses the border. With 10 columns, positive at 0 to 2 and at 8 to 9, this gives x
    // = 8 and width 5, so the rectangle passes the right edge and its columns have to be taken
    // modulo the image width.
    return {last_start, 0, n - last_start + first_end, image.rows};
  }
  int start = 0;
  while (start < n && !(row[start] > 0)) ++start;
  int end = start;
  while (end < n && row[end] > 0) ++end;
  // Only the first run counts. Without a positive value, x equals the column count and the width
  // is 0.
  return {start, 0, end - start, image.rows};
}

// `starts` carries state between calls: a row's search begins at the step found for it last time,
// and rows new to the vector begin at 0.
void keepFirstRun(cv::Mat& mask, std::vector<int>& starts) {
  starts.resize(mask.rows, 0);
  for (int r = 0; r < mask.rows; ++r) {
    uchar* p = mask.ptr<uchar>(r);
    const int start = std::clamp(starts[r], 0, mask.cols);
    // Clearing up to `start` also makes a run that begins right there count as a step, because its
    // left neighbour is now 0.
    std::fill(p, p + start, 0);
    int step = -1;
    for (int c = std::max(start, 1); c < mask.cols; ++c) {
      if (p[c - 1] == 0 && p[c] != 0) {
        step = c;
        break;
      }
    }
    if (step < 0) {
      // Without a step, the row is cleared from `start` up to its final column, and starts[r]
      // keeps its value.
      std::fill(p + start, p + std::max(start, mask.cols - 1), 0);
      continue;
    }
    starts[r] = step;
    int run_end = step;
    while (run_end < mask.cols && p[run_end] != 0) ++run_end;
    // The run's last pixel goes with the rest; the final column stays.
    std::fill(p + start, p + step, 0);
    // The row 0 0 1 1 1 0 1 1 becomes 0 0 1 1 0 0 0 1. The max calls keep the range from running
    // backwards when the step lies in the last column.
    std::fill(p + std::max(step, run_end - 1), p + std::max(step, mask.cols - 1), 0);
  }
}

cv::Mat makeDiscMask(int n) {
  cv::Mat mask(n, n, CV_8UC1, cv::Scalar(0));
  const double c = (n - 1) / 2.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // The radius n / 2 reaches half a pixel past the outermost centres. For n = 4 only the four
      // corners fall outside, at a distance of 2.12 against 2.
      if (std::hypot(i - c, j - c) <= n / 2.0) mask.at<uchar>(i, j) = 255;
    }
  }
  return mask;
}

void fillMask(cv::Mat& mask) { mask.setTo(255); }

void makeDiscToPolarMap(cv::Mat& map, int polarWidth, int polarHeight) {
  const int n = map.cols;
  const double c = (n - 1) / 2.0;
  for (int i = 0; i < map.rows; ++i) {
    for (int j = 0; j < n; ++j) {
      const double distance = std::hypot(i - c, j - c);
      cv::Vec2f& out = map.at<cv::Vec2f>(i, j);
      // (0, 0) is also a valid polar position, so a user of the map has to test the distance
      // itself. The second condition avoids dividing by 0 for a map one pixel wide.
      if (distance > c || c <= 0) {
        out = {0, 0};
        continue;
      }
      // Angle 0 points straight down and grows towards the left: with a polarWidth of 360, a pixel
      // directly left of the centre gets column 90.
      double angle = std::atan2(-(j - c), i - c);
      if (angle < 0) angle += 2 * std::numbers::pi;
      out = {static_cast<float>(angle / (2 * std::numbers::pi) * polarWidth),
             static_cast<float>(distance / c * (polarHeight - 1))};
    }
  }
}

void makePolarToDiscMap(cv::Mat& map, int discWidth, int discHeight) {
  const double d = (discWidth - 1) / 2.0;
  const double centre_y = (discHeight - 1) / 2.0;
  for (int i = 0; i < map.rows; ++i) {
    const double radius = map.rows > 1 ? i * d / (map.rows - 1) : 0;
    for (int j = 0; j < map.cols; ++j) {
      // Running the angle backwards makes the sine negative just after column 0, so the columns go
      // down, left, up and right, as in makeDiscToPolarMap.
      const double angle = 2 * std::numbers::pi - j * 2 * std::numbers::pi / map.cols;
      map.at<cv::Vec2f>(i, j) = {static_cast<float>(std::sin(angle) * radius + d),
                                 static_cast<float>(std::cos(angle) * radius + centre_y)};
    }
  }
}

// The disc is a square with the polar image's column count as its side. Types other than one- or
// two-channel float give zeros.
cv::Mat polarToDisc(const cv::Mat& polar) {
  const int n = polar.cols;
  cv::Mat disc = cv::Mat::zeros(n, n, polar.type());
  const double c = (n - 1) / 2.0;
  const double limit = polar.channels() == 2 ? c : n / 2.0;
  cv::Mat map(n, n, CV_32FC2);
  makeDiscToPolarMap(map, polar.cols, polar.rows);
  const stitcher::SampledImage source(polar);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (std::hypot(i - c, j - c) > limit) continue;
      const cv::Vec2f at = map.at<cv::Vec2f>(i, j);
      if (polar.type() == CV_32FC2) {
        stitcher::SampleBilinearAt<0>(source, at, disc.at<cv::Vec2f>(i, j), 2);
      } else if (polar.type() == CV_32FC1) {
        cv::Vec<float, 1> v(0.0f);
        stitcher::SampleBilinearAt<0>(source, at, v, 1);
        disc.at<float>(i, j) = v[0];
      }
    }
  }
  return disc;
}

cv::Mat discToPolar(const cv::Mat& disc, int rows, int cols) {
  cv::Mat polar = cv::Mat::zeros(rows, cols, disc.type());
  const double e = (disc.cols - 1) / 2.0;
  const stitcher::SampledImage source(disc);
  for (int i = 0; i < rows; ++i) {
    // The last row lies at half the disc's width, not at the outermost pixel centre as in
    // makePolarToDiscMap: for a width of 5 the centre is 2 and the radius 2.5.
    const double r = rows > 1 ? disc.cols / 2.0 * i / (rows - 1) : 0;
    for (int j = 0; j < cols; ++j) {
      const double angle = 2 * std::numbers::pi - j * 2 * std::numbers::pi / cols;
      const cv::Point2f at(static_cast<float>(std::sin(angle) * r + e),
                           static_cast<float>(std::cos(angle) * r + e));
      if (disc.type() == CV_8UC1) {
        polar.at<uchar>(i, j) = hqc::SampleMaxNeighbor(disc, at);
      } else if (disc.type() == CV_32FC1) {
        cv::Vec<float, 1> v(0.0f);
        stitcher::SampleBilinearAt<0>(source, {at.x, at.y}, v, 1);
        polar.at<float>(i, j) = v[0];
      }
    }
  }
  return polar;
}

cv::Vec2f rotatedCoordinates(float x, float y, const cv::Mat& sphere, const cv::Matx33f& r,
                             int width, int height) {
  if (sphere.type() != CV_32FC3) return {0, 0};
  cv::Vec3f v(0, 0, 0);
  stitcher::sampleBilinearWrapVec3f(sphere, {x, y}, v, 3);
  const cv::Vec3f w = r * v;
  // A direction interpolated between pixels is shorter than a unit vector, so it is divided by its
  // length before acos reads its z.
  const auto n = static_cast<float>(cv::norm(w));
  if (!(n > 0)) return {0, 0};
  const float lon = std::fmod(std::atan2(w[1] / n, w[0] / n) + kTwoPiF, kTwoPiF);
  return {(kTwoPiF - lon) / kTwoPiF * static_cast<float>(width),
          static_cast<float>(std::acos(std::clamp(w[2] / n, -1.0f, 1.0f)) / std::numbers::pi *
                             (height - 1))};
}

void rotateImage(cv::Mat& image, const cv::Mat& sphere) {
  if (image.type() != CV_32FC1) return;
  // Pixels are pulled from other positions of the same image, so reading needs a copy that the
  // writes do not touch.
  const cv::Mat copy = image.clone();
  const cv::Matx33f r = TurnY(90);
  for (int i = 0; i < image.rows; ++i) {
    for (int j = 0; j < image.cols; ++j) {
      const cv::Vec2f at = rotatedCoordinates(static_cast<float>(j), static_cast<float>(i), sphere,
                                              r, image.cols, image.rows);
      cv::Vec<float, 1> v(0.0f);
      stitcher::sampleBilinearWrapYF32(copy, at, v, 1);
      image.at<float>(i, j) = v[0];
    }
  }
}

void rotateMask(cv::Mat& mask, const cv::Mat& sphere) {
  if (mask.type() != CV_8UC1) return;
  const cv::Mat copy = mask.clone();
  // The transpose of a rotation is its inverse, so masks turn the opposite way from rotateImage
  // and rotateMap.
  const cv::Matx33f r = TurnY(90).t();
  for (int i = 0; i < mask.rows; ++i) {
    for (int j = 0; j < mask.cols; ++j) {
      const cv::Vec2f at = rotatedCoordinates(static_cast<float>(j), static_cast<float>(i), sphere,
                                              r, mask.cols, mask.rows);
      mask.at<uchar>(i, j) = hqc::SampleMaxNeighbor(copy, {at[0], at[1]});
    }
  }
}

// Only the places of the entries turn, in the same direction as in rotateImage; the coordinates
// stored in them are interpolated, not rotated.
void rotateMap(cv::Mat& map, const cv::Mat& sphere) {
  if (map.type() != CV_32FC2) return;
  const cv::Mat copy = map.clone();
  const cv::Matx33f r = TurnY(90);
  for (int i = 0; i < map.rows; ++i) {
    for (int j = 0; j < map.cols; ++j) {
      const cv::Vec2f at = rotatedCoordinates(static_cast<float>(j), static_cast<float>(i), sphere,
                                              r, map.cols, map.rows);
      cv::Vec2f v(0, 0);
      stitcher::sampleBilinearWrapVec2f(copy, at, v, 2);
      map.at<cv::Vec2f>(i, j) = v;
    }
  }
}

}  // namespace tvq::seams
