// Hands the calibration of a side-by-side pair to an outside panorama stitcher, with each lens on
// the nominal curve of its type. Yaw, pitch and roll are degrees and give lens 0's orientation.
// Both functions return 0 or -1.
#pragma once

#include <string>
#include <vector>

namespace tvq::OffsetConvert {

// An equidistant lens whose radius x, in units of half the picture's longer side, is drawn at
// a x^4 + b x^3 + c x^2 + (1 - a - b - c) x.
struct StitcherLensParams {
  double width, height;
  double hfov;  // Degrees.
  double a, b, c;
  double d, e;  // The centre's shift from the middle of the picture, in pixels.
};

struct StitcherLensAngles {
  double yaw, pitch, roll;
};

// Appends to the lists. Fails unless there are two lenses that the stitcher's model fits closely;
// lens 0's parameters may have been appended by then. Fails too, appending nothing, for an angle
// that is NaN or past the range of a float.
int ComputeStitcherParams(const std::string& offset, double yaw, double pitch, double roll,
                          std::vector<StitcherLensParams>& params,
                          std::vector<StitcherLensAngles>& angles);

// Creates no file when that fails.
int WriteStitcherScript(const std::string& offset, double yaw, double pitch, double roll,
                        const std::string& path);

}  // namespace tvq::OffsetConvert
