// Repairs of optical and sensor defects: clipped highlights, lateral chromatic aberration of
// raw mosaics, purple fringes and radial distortion of pictures.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "vision/isp/color/color_tables.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// Rebuilds CV_16UC3 pixels whose red or blue exceeds `clip`: brightness is kept and the colour
// scaled toward what the clipped channels still show. Host matrices only; may work in place.
Status HighlightRecovery(cv::InputArray src, cv::OutputArray dst, int clip);

// Moves red and blue samples of a mosaic radially against green by the table of the offset's
// lens type; lens images are stacked vertically. An empty offset, or a lens without a table,
// is a success that leaves the destination alone.
Status RawChromaticAberrationFix(cv::InputArray src, cv::OutputArray dst,
                                 const DngImageParams& params);
Status RawChromaticAberrationFix(cv::InputArray src, cv::OutputArray dst, std::string offset,
                                 int raw_type);

// In place on an 8-bit BGR picture: pulls blue and red of purple pixels near bright blue
// highlights toward green.
Status PurpleFringeFix(cv::Mat& image);

// In place: every pixel samples the picture `displacement` pixels further out along its radius
// from the centre, interpolated over ascending `radius` (pixels).
Status RadialRemap(cv::Mat& image, const std::vector<double>& displacement,
                   const std::vector<double>& radius);

// The red and blue shifts at a normalised radius.
std::pair<double, double> CaShiftAt(const CaInfo& info, double radius);

namespace color {

Status HighlightRecoveryCPU(const cv::Mat& src, cv::Mat& dst, int clip);
// The table of a lens type by its descriptor's bit fields; empty, with a warning, for lens
// types without one.
CaInfo CaInfoFromLensType(int lens_type);
// The descriptor of a lens type, 0 for types without one.
uint16_t LensDescriptor(int lens_type);

}  // namespace color
}  // namespace hqc::isp
