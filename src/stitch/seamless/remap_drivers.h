// Pulls a source image through a coordinate map into a preallocated destination, in parallel rows.
//
// The CV_32FC2 map may have any size: when it has the destination's, entries are read directly,
// otherwise it is sampled at (column * map cols / dst cols, row * map rows / dst rows). An entry
// whose x or y is not above 0 gives no source, and the pixel gets `fill`. The map and the source
// are read with the samplers of the two modes (wrap mode + 4 * normalised flag), chosen once per
// call. The blender reads the map clamped in pixels and the source clamped and normalised.
//
// An empty source or destination leaves the destination untouched; an empty map fills every
// visited pixel. A source or destination not of the pixel type, or a map not CV_32FC2, is refused
// and nothing is written. Calls on different destinations may run at once.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace tvq::stitcher {

// For unsigned char (CV_8UC1) and cv::Vec3b (CV_8UC3) pixels.
template <typename Pixel>
void remapByMap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const Pixel& fill,
                int mapWrapMode, int mapNormalized, int imageWrapMode, int imageNormalized);

// The same over the rectangles only, one after another; other pixels keep their values. Each
// rectangle is clipped to the destination.
void remapByMapInRects(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                       const std::vector<cv::Rect>& rects, unsigned char fill, int mapWrapMode,
                       int mapNormalized, int imageWrapMode, int imageNormalized);

extern template void remapByMap<unsigned char>(const cv::Mat&, cv::Mat&, const cv::Mat&,
                                               const unsigned char&, int, int, int, int);
extern template void remapByMap<cv::Vec3b>(const cv::Mat&, cv::Mat&, const cv::Mat&,
                                           const cv::Vec3b&, int, int, int, int);

}  // namespace tvq::stitcher
