#include "geometry/dual_fisheye_packing.h"

#include <tbb/parallel_for.h>

#include <opencv2/core.hpp>

namespace hqc {
namespace {

// Applies `upper` or `lower` (double to double) to component `kComponent` of every entry with a
// source, by the half of the map its row lies in.
template <int kComponent, typename Upper, typename Lower>
void MoveEntries(cv::Mat& map, Upper upper, Lower lower) {
  if (map.type() != CV_32FC2) return;
  const int half = map.rows / 2;
  tbb::parallel_for(0, map.rows, [&](int r) {
    auto* entry = map.ptr<cv::Vec2f>(r);
    const auto move = [&](auto to) {
      // Without a branch the loop vectorises.
      for (int c = 0; c < map.cols; ++c) {
        cv::Vec2f& e = entry[c];
        const float moved = static_cast<float>(to(double{e[kComponent]}));
        e[kComponent] = e[0] > 0 || e[1] > 0 ? moved : e[kComponent];
      }
    };
    if (r < half) {
      move(upper);
    } else {
      move(lower);
    }
  });
}

}  // namespace

void PackMapToDualFisheyeHorizontal(cv::Mat& map, int /*reserved*/) {
  MoveEntries<0>(
      map, [](double x) { return 0.5 * x; }, [](double x) { return 0.5 * x + 0.5; });
}

void UnpackMapFromDualFisheyeHorizontal(cv::Mat& map) {
  MoveEntries<0>(
      map, [](double x) { return 2 * x; }, [](double x) { return 2 * (x - 0.5); });
}

void PackMapToDualFisheyeVertical(cv::Mat& map) {
  MoveEntries<1>(
      map, [](double y) { return 0.5 * y; }, [](double y) { return 0.5 * y + 0.5; });
}

}  // namespace hqc
