// The sphere map, the per-lens fisheye-to-sphere maps and their input arrangements.
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <array>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"
#include "lens/map/fisheye_map.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr int kCameraTypeMirrored = 5;
constexpr int kWideLensType = 39;

// Row r: polar angle r pi / (rows - 1) in double; column c: longitude 2 pi - c 2 pi / cols in
// float. `write` receives (row, column, theta, phi).
template <typename Write>
void ForEachSphereAngle(const cv::Mat& map, Write write) {
  // The rows run at the same time on several threads, so `write` may touch nothing shared beyond
  // the entry of its own row and column.
  const int rows = map.rows;
  const int cols = map.cols;
  tbb::parallel_for(0, rows, [&](int r) {
    // Both poles have a row: with 5 rows theta is 0, pi/4, pi/2, 3 pi/4 and pi. The test for a
    // single row avoids a division by zero.
    const auto theta = static_cast<float>(rows > 1 ? r * std::numbers::pi / (rows - 1) : 0.0);
    for (int c = 0; c < cols; ++c) {
      // Longitude falls as the column rises and stops one step short of 0, so the seam isn't held
      // twice: 4 columns give 2 pi, 3 pi/2, pi and pi/2.
      const float phi = kTwoPiF - static_cast<float>(c) * kTwoPiF / static_cast<float>(cols);
      write(r, c, theta, phi);
    }
  });
}

// Applies `change` to every entry of rows [first, last) of a CV_32FC2 map.
template <typename Change>
void ChangeRows(cv::Mat& map, int first, int last, Change change) {
  for (int r = first; r < last; ++r) {
    auto* entries = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < map.cols; ++c) change(entries[c]);
  }
}

}  // namespace

// Returns once the whole range is done. `row` is called from several threads at once and in no
// fixed order, so rows must not depend on one another.
void runRows(int first, int last, const std::function<void(int)>& row) {
  if (first >= last) return;
  tbb::parallel_for(first, last, 1, row);
}

// Writes unit vectors with z towards the top row. `map` must already be allocated as CV_32FC3,
// since its size sets the angles and `at` does not convert types.
void TemplateBlenderImpl::fillSphereMap(cv::Mat& map) {
  ForEachSphereAngle(map, [&](int r, int c, float theta, float phi) {
    const float s = std::sin(theta);
    map.at<cv::Vec3f>(r, c) = {std::cos(phi) * s, std::sin(phi) * s, std::cos(theta)};
  });
}

void TemplateBlenderImpl::fillSphereAngleMap(cv::Mat& map) {
  ForEachSphereAngle(map, [&](int r, int c, float theta, float phi) {
    map.at<cv::Vec2f>(r, c) = {theta, phi};
  });
}

// Mirrors x about 0.25, the middle of the left half of a normalised image: 0.1 becomes 0.4, and a
// second call brings it back.
void TemplateBlenderImpl::mirrorMapX(cv::Mat& map) const {
  const int rows = std::min(mapHeight, map.rows);
  const int cols = std::min(mapWidth, map.cols);
  tbb::parallel_for(0, rows, [&](int r) {
    auto* entries = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < cols; ++c) entries[c][0] = 0.5f - entries[c][0];
  });
}

void TemplateBlenderImpl::flipMapY(cv::Mat& map) {
  tbb::parallel_for(0, map.rows, [&](int r) {
    auto* entries = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < map.cols; ++c) entries[c][1] = 1.0f - entries[c][1];
  });
}

void TemplateBlenderImpl::buildSphereMaps(int createParam) {
  // The directions must be complete before the lens loop below, which reads them for each lens.
  sphereMap.create(mapHeight, mapWidth, CV_32FC3);
  fillSphereMap(sphereMap);
  // The lenses' maps are stacked in one matrix: two lenses at 1000 x 500 give 1000 rows, with the
  // second lens's rectangle starting at row 500. Zero marks an entry without a source, which
  // remapWithSampler skips.
  fisheye2SphereMap = cv::Mat::zeros(mapHeight * lensCount, mapWidth, CV_32FC2);
  lensRects.clear();
  for (int i = 0; i < lensCount; ++i) lensRects.emplace_back(0, i * mapHeight, mapWidth, mapHeight);
  // Offsets of the later versions carry their own lens models: the owner supplies the map.
  if (offsetVersion != 0) return;

  // The first lens's type and field of view decide this value for all the lenses; a field of 200
  // is widened to 210.
  const float fov = lensTypes[0] == kWideLensType ? static_cast<float>(lensFov[0] * 1.05) : -1.0f;
  const int turned_lens = createParam != 0 ? 1 : 0;
  // Each lens writes its own rectangle, so the lenses can be built in parallel without a lock.
  tbb::parallel_for(0, lensCount, [&](int i) {
    std::array<float, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    hqc::RotateAroundY(lensRotY[i] + 90, m);
    hqc::RotateAroundZ(lensRotZ[i], m);
    hqc::RotateAroundX(lensRotX[i], m);
    // One lens gets an extra half turn: the first when `createParam` is 0, otherwise the second.
    if (i == turned_lens) hqc::RotateAroundZ(180, m);
    // This header wraps `m` without copying it, so `m` has to outlive the call below. `region`
    // likewise shares the big map's memory, which is how the results get there.
    const cv::Mat rotation_matrix(3, 3, CV_32F, m.data());
    cv::Mat region = fisheye2SphereMap(lensRects[i]);
    hqc::BuildFisheyeMapFromDirections(
        region, sphereMap, lensCircleX[i], lensCircleY[i], lensCircleRadius[i], lensTypes[i],
        lensImageWidths[i], lensImageHeights[i], mapWidth, mapHeight, rotation_matrix, fov);
    if (cameraType == kCameraTypeMirrored && i == 0) mirrorMapX(region);
  });
}

// Turns positions in one image holding two lenses side by side into positions in two separate
// images. The upper half of the map reads the left lens, so x 0.2 becomes 0.4; the lower half
// reads the right, so 0.75 becomes 0.5. Zeros stay zero to remain without a source. A second call
// would stretch the values again.
void TemplateBlenderImpl::convertMapToSeparate() {
  cv::Mat& map = fisheye2SphereMap;
  const int half = map.rows / 2;
  tbb::parallel_invoke(
      [&] {
        ChangeRows(map, half, map.rows, [](cv::Vec2f& e) {
          if (e[0] > 0) e[0] = (e[0] - 0.5f) * 2;
        });
      },
      [&] {
        ChangeRows(map, 0, half, [](cv::Vec2f& e) {
          if (e[0] > 0) e[0] = e[0] * 2;
        });
      });
}

// Stretches x as convertMapToSeparate does and squeezes y, for an image with the first lens above
// the second: y 0.4 becomes 0.2 in the upper half of the map and 0.7 in the lower.
void TemplateBlenderImpl::convertMapToStacked() {
  cv::Mat& map = fisheye2SphereMap;
  const int half = map.rows / 2;
  tbb::parallel_invoke(
      [&] {
        ChangeRows(map, half, map.rows, [](cv::Vec2f& e) {
          if (e[0] > 0) e[0] = (e[0] - 0.5f) * 2;
          if (e[1] > 0) e[1] = e[1] * 0.5f + 0.5f;
        });
      },
      [&] {
        ChangeRows(map, 0, half, [](cv::Vec2f& e) {
          if (e[0] > 0) e[0] = e[0] * 2;
          if (e[1] > 0) e[1] = e[1] * 0.5f;
        });
      });
}

void TemplateBlenderImpl::renderLensPanoramas(const TemplateBlenderImpl& blender,
                                              const std::vector<cv::Mat>& images, cv::Mat& out0,
                                              cv::Mat& out1) {
  constexpr int kPreviewRows = 500;
  constexpr int kPreviewCols = 1000;
  if (images.size() < 2 || blender.lensRects.size() < 2) return;
  if (out0.empty()) {
    out0 = cv::Mat::zeros(kPreviewRows, kPreviewCols, CV_8UC3);
    out1 = cv::Mat::zeros(kPreviewRows, kPreviewCols, CV_8UC3);
  }
  const cv::Mat& map = blender.fisheye2SphereMap;
  remapWithSampler(images[0], out0, map(blender.lensRects[0]), 0, 1);
  remapWithSampler(images[1], out1, map(blender.lensRects[1]), 0, 1);
  const cv::Size size(blender.mapWidth, blender.mapHeight);
  for (cv::Mat* out : {&out0, &out1}) {
    // A small target is first brought to four times its size, so that the area average below takes
    // 4 x 4 pixels for each result. A 200 x 100 map goes through 800 x 400.
    if (4 * size.width < 997 || 4 * size.height < 497) {
      cv::resize(*out, *out, size * 4, 0, 0, cv::INTER_NEAREST);
    }
    cv::resize(*out, *out, size, 0, 0, cv::INTER_AREA);
  }
}

// Fills `dst` by looking up each pixel's source position in `map`, which may differ from `dst` in
// size. Empty images, wrong types or unknown modes return without a change, and pixels without a
// source keep what `dst` held, so callers clear it first if that matters.
void remapWithSampler(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int sampler,
                      int normalized) {
  if (src.empty() || dst.empty()) return;
  if (src.type() != CV_8UC3 || dst.type() != CV_8UC3 || map.type() != CV_32FC2) return;
  if (sampler < 0 || sampler > 3 || (normalized != 0 && normalized != 1)) return;
  const bool same_size = map.size() == dst.size();
  // Map entries per output pixel: a 500-row map for 1000 output rows gives 0.5, so row 10 reads
  // map row 5.
  const float scale_y = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const float scale_x = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  // Turns the run-time mode into a type, so the sampler is chosen once here and not for each
  // pixel.
  WithSamplerMode(SamplerMode(sampler, normalized), [&](auto mode) {
    const SampledImage source(src);
    const SampledImage positions(map);
    tbb::parallel_for(0, dst.rows, [&](int r) {
      auto* out = dst.ptr<cv::Vec3b>(r);
      for (int c = 0; c < dst.cols; ++c) {
        cv::Vec2f p;
        if (same_size) {
          p = map.at<cv::Vec2f>(r, c);
        } else {
          // Starting from zero makes a position that the sampler leaves unset count as having no
          // source.
          p = {0, 0};
          SampleBilinearAt<SamplerMode(2, 0)>(
              positions,
              cv::Vec2f(static_cast<float>(c) * scale_x, static_cast<float>(r) * scale_y), p, 2);
        }
        if (p[0] > 0 && p[1] > 0) SampleBilinearAt<decltype(mode)::value>(source, p, out[c], 3);
      }
    });
  });
}

}  // namespace tvq::stitcher
