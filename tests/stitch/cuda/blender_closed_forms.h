// Closed forms that the CUDA blender tests share: a two-lens offset of a small frame and the
// panorama position of a cube texel.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace tvq::testing_cuda {

// Two lenses back to back, side by side in a frame of the given size, of type 41 (in the form
// cameras write it) unless another is given.
inline std::string SideBySideOffset(cv::Size frame, int lens_type = 3113) {
  const double radius = 1480.0 * frame.height / 3040.0;
  char text[256];
  std::snprintf(text, sizeof text, "2_%.3f_%.3f_%.3f_0_0_180_%.3f_%.3f_%.3f_0_0_0_%d_%d_%d", radius,
                frame.width / 4.0, frame.height / 2.0, radius, 3 * frame.width / 4.0,
                frame.height / 2.0, frame.width, frame.height, lens_type);
  return text;
}

// The position, in pixels of a panorama map of size `map`, that texel (lx, ly) of a face of side f
// shows, after the cube layout of three faces across and two down.
inline cv::Vec2f FacePosition(int face, int lx, int ly, int f, cv::Size map) {
  const float u = (lx + 0.5f) / f, v = (ly + 0.5f) / f;
  const cv::Vec3f directions[] = {{u - 0.5f, 0.5f, 0.5f - v},  {0.5f - u, -0.5f, 0.5f - v},
                                  {0.5f - v, u - 0.5f, 0.5f},  {v - 0.5f, u - 0.5f, -0.5f},
                                  {-0.5f, u - 0.5f, 0.5f - v}, {0.5f, 0.5f - u, 0.5f - v}};
  const cv::Vec3f d = cv::normalize(directions[face]);
  double phi = std::atan2(-d[1], d[0]) / (2 * std::numbers::pi);
  if (phi < 0) phi += 1;
  return {static_cast<float>(phi * map.width),
          static_cast<float>((map.height - 1) * std::acos(d[2]) / std::numbers::pi)};
}

}  // namespace tvq::testing_cuda
