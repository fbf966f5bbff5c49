// The map without a rolling shutter, against the same projection worked out by numpy.
#include <sstream>

#include "fixtures.h"
#include "support/process.h"

namespace calmtrack {
namespace {

// Reads, a line each: the map's size, the image's size and the calibration's; then per lens its
// model (0 fisheye, 3 omnidirectional), mirror flag, field of view in degrees, fx, fy, centre, xi,
// the nine entries of its rotation row by row, and its distortion. Prints for each lens and grid
// node the pixel and whether the lens sees it, or -1 -1 for a node within 1e-6 rad of the rim.
constexpr char kProjection[] = R"(
import sys, numpy as np
lines = [[float(v) for v in line.split()] for line in sys.stdin.read().splitlines()]
(width, height), (image_w, image_h), (cal_w, cal_h) = lines[:3]
col, row = np.meshgrid(np.arange(width), np.arange(height))
lon = np.pi - 2 * np.pi * col / width
lat = np.pi * row / (height - 1)
d = np.stack([np.cos(lon) * np.sin(lat), np.sin(lon) * np.sin(lat), np.cos(lat)], axis=-1)
for lens in lines[3:]:
    model, mirror, fov, fx, fy, cx, cy, xi = lens[:8]
    rotation, k = np.reshape(lens[8:17], (3, 3)), lens[17:]
    ray = d @ rotation.T
    angle = np.arccos(np.clip(ray[..., 2], -1, 1))
    rim = np.radians(fov) * 1.05 / 2
    if model == 0:
        radius = sum(k[i] * angle ** (i + 1) for i in range(4))
        phi = np.arctan2(ray[..., 1], ray[..., 0])
        x, y = radius * np.cos(phi), radius * np.sin(phi)
    else:
        rim = np.arccos(np.cos(rim) - 0.01)
        a, b = ray[..., 0] / (ray[..., 2] + xi), ray[..., 1] / (ray[..., 2] + xi)
        r2 = a * a + b * b
        radial = 1 + k[0] * r2 + k[1] * r2 ** 2 + k[2] * r2 ** 3
        x = a * radial + 2 * k[3] * a * b + k[4] * (r2 + 2 * a * a)
        y = b * radial + 2 * k[4] * a * b + k[3] * (r2 + 2 * b * b)
    if mirror:
        x = -x
    px = (cx + fx * x) * (image_w - 1) / (cal_w - 1)
    py = (cy + fy * y) * (image_h - 1) / (cal_h - 1)
    seen = np.where(np.abs(angle - rim) < 1e-6, -1, angle < rim)
    print(*np.stack([px, py, seen], axis=-1).ravel())
)";

TEST(WarpNumpy, WithoutReadoutTheMapIsNumpysProjection) {
  for (const char* offset : {support::kPairOffsetV2, support::kPairOffsetV3}) {
    SCOPED_TRACE(offset);
    const tvq::LensOffsets lenses = LensesOf(offset);
    MultiCalmtrackSystem system;
    system.readout_time = 0;
    ASSERT_EQ(system.Init(lenses, kMapSize, kMapSize, kImageSize, TrackOf(SteadyTurn(1)), true), 0);
    cv::Mat2f map = BlankMap(lenses.size());
    Eigen::Quaterniond orientation;
    ASSERT_EQ(system.ComputeMaps(std::vector<double>(lenses.size(), 0.5), kAlongY, MapView::Of(map),
                                 orientation),
              0);

    std::ostringstream input;
    input.precision(17);
    input << kMapSize.width << ' ' << kMapSize.height << '\n'
          << kImageSize.width << ' ' << kImageSize.height << '\n'
          << lenses[0].width << ' ' << lenses[0].height << '\n';
    for (size_t i = 0; i < lenses.size(); ++i) {
      const tvq::LensOffset& lens = lenses[i];
      ASSERT_EQ(lens.width, lenses[0].width);
      Eigen::Matrix3d rotation = lens.rotation;
      // The first lens of a pair looks back, mirrored by its model.
      if (i == 0) rotation.leftCols<2>() *= -1;
      input << lens.modelType << ' ' << lens.mirrorFlag << ' ' << (lens.lensType == 58 ? 150 : 200)
            << ' ' << lens.fx << ' ' << lens.fy << ' ' << lens.center.x() << ' ' << lens.center.y()
            << ' ' << lens.xi;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) input << ' ' << rotation(r, c);
      }
      for (const double k : lens.distortion) input << ' ' << k;
      input << '\n';
    }
    const std::vector<std::string> blocks =
        support::Split(support::RunPython(kProjection, {}, input.str()), '\n');
    ASSERT_EQ(blocks.size(), lenses.size());
    for (size_t i = 0; i < lenses.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<double> expected = support::ParseNumbers(blocks[i]);
      ASSERT_EQ(expected.size(), 3u * kMapSize.area());
      const cv::Mat2f block = BlockOf(map, i);
      int seen = 0;
      double worst = 0;
      for (int row = 0; row < kMapSize.height; ++row) {
        for (int column = 0; column < kMapSize.width; ++column) {
          const double* node = &expected[3 * (row * kMapSize.width + column)];
          const cv::Vec2f cell = block(row, column);
          if (node[2] < 0) continue;
          if (node[2] == 0) {
            ASSERT_EQ(cell, kMiss) << row << " " << column;
            continue;
          }
          ++seen;
          const Eigen::Vector2d pixel(cell[0] * (kImageSize.width - 1.0),
                                      cell[1] * (kImageSize.height - 1.0));
          worst = std::max(worst, (pixel - Eigen::Vector2d(node[0], node[1])).norm());
        }
      }
      EXPECT_GT(seen, kMapSize.area() / 5);
      EXPECT_LT(worst, 0.01);
    }
  }
}

}  // namespace
}  // namespace calmtrack
