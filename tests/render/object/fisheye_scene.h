// The analytic sphere with markers of fisheye_scene.py, as the fisheye object suites use it: the
// two-lens model its pictures are made for, its pictures, and its measure of a drawn view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asset/fisheye/fisheye_model.h"

namespace qelrender {

// Two equidistant 200-degree lenses side by side, each filling a square of `size`. With
// `turnLensOne` lens 1 is turned half round, so that a plane of it alone shows the -z lens that
// lens 0 is.
std::shared_ptr<FisheyeModel> TwoLensModel(int size, bool turnLensOne = false);

// numpy's picture of the scene, written to `path`: `kind` "double" (2 lens x lens) or "single"
// (lens x lens), its rows exposed over `sweepMs` of a camera turning at `degreesPerSecond`.
std::vector<uint8_t> ScenePicture(const std::string& path, int lens, const std::string& kind,
                                  double sweepMs, double degreesPerSecond);

// What the script's measure of a drawn picture prints: its PSNR against numpy's view and the error
// of each marker it found, in degrees.
struct Measured {
  double psnr = 0;
  struct Marker {
    int index;
    double error;
    bool nearSeam;
  };
  std::vector<Marker> markers;
};

// Writes `drawn` to `path` and runs the script's `command` on it with `arguments` after the path.
Measured MeasureScene(const std::vector<uint8_t>& drawn, const std::string& path,
                      const std::string& command, const std::vector<std::string>& arguments);

}  // namespace qelrender
