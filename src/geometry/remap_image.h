// Resampling an image through a per-pixel coordinate map with one bilinear sampler, in parallel
// over the destination rows. The map is CV_32FC2 of source positions (x, y) in the sampler's
// coordinates; see bilinear_samplers.h for the modes.
//
// A map of the destination's size is read at the destination pixel. A map of any other size is
// sampled, x wrapped and y clamped in map pixels, at (c * sx, r * sy), where sx and sy are the
// ratios of the map's size to the destination's.
//
// The destination is allocated by the caller and never resized; a pixel that is not written keeps
// its value. T is cv::Vec of unsigned char (1 or 3 channels), unsigned short (1) or float (1 to 3),
// or one of those elements alone for one channel; source and destination must have its type.
//
// Nothing is done when the source or the destination is empty, when either has another type than
// T, the map is neither empty nor CV_32FC2, the mask is not CV_8UC1 or smaller than the
// destination, the border mode is outside 0 to 3 or the kind outside 0 and 1.
//
// Safe to call from any thread; source, map and mask are only read and must not overlap the
// destination.
#pragma once

#include <opencv2/core/mat.hpp>

namespace tvq {

// Writes where the mask byte is set and the map value is not (0, 0) exactly; negative positions
// are sampled. `border_mode` is the wrap mode and `kind` the normalised flag of the sampler.
template <typename T>
void remapImage(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
                int border_mode, int kind);

// Writes where both components of the map value are above 0.
template <typename T>
void remapImage(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int border_mode, int kind);

}  // namespace tvq
