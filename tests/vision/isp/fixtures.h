// Images made and checked in numpy, for the image-signal-processing suites.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace isp_test {

// The bytes of an image, row after row without padding.
std::string BytesOf(const cv::Mat& image);

// Runs a numpy script that writes one array of the given shape and type to standard output as
// bytes. The script finds `np`, `sys`, `rows`, `cols` and the decoded `images` (the inputs, as
// numpy arrays of their own shapes) ready.
cv::Mat FromNumpy(const std::string& script, int rows, int cols, int type,
                  const std::vector<cv::Mat>& images = {});

// A smooth 16-bit colour scene (blue, green, red) with values in [lo, hi], from a seeded mix
// of low-frequency waves.
cv::Mat SmoothScene(int rows, int cols, int seed, int lo = 2000, int hi = 60000);

// The mosaic of a colour image by numpy slicing, for raw types 0 to 3.
cv::Mat MosaicInNumpy(const cv::Mat& bgr, int raw_type);

// Peak signal-to-noise ratio in dB over the region, against a peak of 65535.
double Psnr(const cv::Mat& a, const cv::Mat& b, cv::Rect region);

}  // namespace isp_test
