// The point-of-view quad's fixed compression warp and its bilinear reads, transcribed from their
// closed form, for the tests that compare a POV picture with its target.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec2.hpp>

namespace qelrender::testing {

inline glm::dvec2 PovWarp(glm::dvec2 p) {
  const double x = 2 * p.x - 1, y = 2 * p.y - 1;
  return {p.x + 0.5 * 0.0659716576 * std::sin(3.14159274 * x),
          p.y + 0.5 * y * (y + 1) * (y - 1) * (0.0782371908 * x * x + 0.05808549)};
}

// The largest difference, in levels over red, green and blue, between a `view` read back from the
// quad and what the quad should show of `target`, an RGBA picture read back from a target that it
// samples nearest. Both pictures have their bottom row first.
inline double WorstDifferenceThroughPovWarp(const std::vector<uint8_t>& view, int viewW, int viewH,
                                            const std::vector<uint8_t>& target, int targetW,
                                            int targetH) {
  const auto tap = [&](glm::dvec2 q, int c) {
    const int x = std::clamp(static_cast<int>(std::floor(q.x * targetW)), 0, targetW - 1);
    const int y = std::clamp(static_cast<int>(std::floor(q.y * targetH)), 0, targetH - 1);
    return static_cast<double>(target[(static_cast<size_t>(y) * targetW + x) * 4 + c]);
  };
  const glm::dvec2 size(targetW, targetH), texel = 1.0 / size;
  double worst = 0;
  for (int py = 0; py < viewH; ++py) {
    for (int px = 0; px < viewW; ++px) {
      const glm::dvec2 c((px + 0.5) / viewW, (py + 0.5) / viewH);
      const glm::dvec2 w = PovWarp(c);
      const glm::dvec2 d10 = PovWarp(c + glm::dvec2(texel.x, 0)) - w;
      const glm::dvec2 d01 = PovWarp(c + glm::dvec2(0, texel.y)) - w;
      const glm::dvec2 d11 = PovWarp(c + texel) - w;
      const glm::dvec2 centre = w * size;
      const glm::dvec2 f = centre - glm::floor(centre);
      glm::dvec2 i = centre - f, weight = f - 0.5;
      for (int a = 0; a < 2; ++a) {
        if (f[a] < 0.5) {
          i[a] -= 1;
          weight[a] = 0.5 + f[a];
        }
      }
      const glm::dvec2 q = (i + 0.5) * texel;
      for (int ch = 0; ch < 3; ++ch) {
        const double top = tap(q, ch) * (1 - weight.x) + tap(q + d10, ch) * weight.x;
        const double bottom = tap(q + d01, ch) * (1 - weight.x) + tap(q + d11, ch) * weight.x;
        const double expected = top * (1 - weight.y) + bottom * weight.y;
        worst = std::max(
            worst, std::abs(view[(static_cast<size_t>(py) * viewW + px) * 4 + ch] - expected));
      }
    }
  }
  return worst;
}

}  // namespace qelrender::testing
