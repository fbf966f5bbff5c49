// A scene whose two lenses disagree by about a degree across the seam, rendered through a
// blender's own fisheye-to-sphere map, and the mismatch of the two lenses in the blend zone.
#pragma once

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace tvq::stitcher::testing {

inline constexpr int kFrameWidth = 1216, kFrameHeight = 608;
inline constexpr int kFine = 4;  // panorama pixels per sphere-grid pixel when rendering

inline cv::Mat Panorama(int width, int height, int shift) {
  cv::Mat noise(height / 16, width / 16, CV_32FC1);
  cv::RNG(17).fill(noise, cv::RNG::UNIFORM, 30, 225);
  cv::Mat scene;
  cv::resize(noise, scene, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
  if (shift == 0) return scene;
  cv::Mat moved;
  cv::hconcat(scene.colRange(width - shift, width), scene.colRange(0, width - shift), moved);
  return moved;
}

// Each lens of a side-by-side frame, rendered by splatting a fine panorama through that lens's
// block of the sphere map.
inline cv::Mat Render(const cv::Mat& map, const cv::Mat& scene0, const cv::Mat& scene1) {
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_32FC1, cv::Scalar(0));
  cv::Mat weight(kFrameHeight, kFrameWidth, CV_32FC1, cv::Scalar(0));
  const int rows = map.rows / 2, cols = map.cols;
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat block = map.rowRange(lens * rows, (lens + 1) * rows);
    const cv::Mat& scene = lens == 0 ? scene0 : scene1;
    for (int r = 0; r < scene.rows; ++r) {
      for (int c = 0; c < scene.cols; ++c) {
        const float y = std::min(static_cast<float>(r) / kFine, rows - 1.001f);
        const float x = std::min(static_cast<float>(c) / kFine, cols - 1.001f);
        cv::Mat sample;
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const float fx = x - x0, fy = y - y0;
        const cv::Vec2f p = (1 - fy) * ((1 - fx) * block.at<cv::Vec2f>(y0, x0) +
                                        fx * block.at<cv::Vec2f>(y0, x0 + 1)) +
                            fy * ((1 - fx) * block.at<cv::Vec2f>(y0 + 1, x0) +
                                  fx * block.at<cv::Vec2f>(y0 + 1, x0 + 1));
        const cv::Vec2f corner = block.at<cv::Vec2f>(y0, x0);
        if (corner[0] <= 0 || p[0] <= 0) continue;
        const int u = static_cast<int>(p[0] * kFrameWidth),
                  v = static_cast<int>(p[1] * kFrameHeight);
        if (u < 0 || v < 0 || u >= kFrameWidth || v >= kFrameHeight) continue;
        frame.at<float>(v, u) += scene.at<float>(r, c);
        weight.at<float>(v, u) += 1;
      }
    }
  }
  // Holes between splats take the mean of their neighbourhood.
  cv::Mat sum, count;
  cv::boxFilter(frame, sum, -1, cv::Size(7, 7), cv::Point(-1, -1), false);
  cv::boxFilter(weight, count, -1, cv::Size(7, 7), cv::Point(-1, -1), false);
  cv::Mat filled = frame / cv::max(weight, 1e-6f);
  cv::Mat spread = sum / cv::max(count, 1e-6f);
  spread.copyTo(filled, weight == 0);
  cv::Mat out;
  filled.convertTo(out, CV_8U);
  return out;
}

// Mean difference in the blend zone between the two lenses pulled through their blocks.
inline double SeamDifference(const cv::Mat& frame, const cv::Mat& map, const cv::Mat& alpha) {
  const int rows = map.rows / 2;
  cv::Mat warped[2];
  for (int lens = 0; lens < 2; ++lens) {
    std::vector<cv::Mat> xy;
    cv::split(map.rowRange(lens * rows, (lens + 1) * rows), xy);
    xy[0] *= kFrameWidth;
    xy[1] *= kFrameHeight;
    cv::remap(frame, warped[lens], xy[0], xy[1], cv::INTER_LINEAR);
  }
  cv::Mat diff;
  cv::absdiff(warped[0], warped[1], diff);
  const cv::Mat zone = (alpha > 0.05f) & (alpha < 0.95f);
  cv::Mat band = zone.clone();
  band.rowRange(0, rows / 5).setTo(0);  // away from the poles
  band.rowRange(rows * 4 / 5, rows).setTo(0);
  return cv::mean(diff, band)[0];
}

}  // namespace tvq::stitcher::testing
