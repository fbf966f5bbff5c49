// Colour temperatures, camera RGB to sRGB, and vibrance.
//
// Matrices are 3 × 3 row-major floats. Colour matrices take CIE XYZ to camera RGB (rows red,
// green, blue); the matrices applied to images are arranged for blue, green, red pixels.
// Temperatures are in kelvin.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <utility>

#include "base/status.h"
#include "vision/isp/color/color_profile.h"

namespace hqc::isp {

// Not available yet: always the empty profile.
ColorProfile GetColorProfile();

// In place on an 8-bit BGR picture: raises the saturation of mid-tones; `level` −100 … 100.
Status Saturation(cv::Mat& image, int level);

namespace color {

// The Planckian locus from 1667 K to 25000 K; outside it (0.34, 0.35) with a warning.
std::pair<float, float> TemperatureToCIExy(float temperature);
// The correlated colour temperature of a chromaticity; meant above about 3000 K.
float CIExyToTemperature(float x, float y);
// The temperature of an EXIF light-source code, 0 for codes without one.
float IlluminantToTemperature(uint32_t light_source);
float NeutralToTemperature(const float neutral[3], const float xyz_to_camera[9]);
// Interpolates the two calibrations by inverse temperature until the white point settles. An
// unknown illuminant (0 K), or two equal ones, use the first matrix.
float NeutralToTemperature(const float neutral[3], float t1, float t2, const float matrix1[9],
                           const float matrix2[9]);

// White-balanced camera colour to linear sRGB, for blue, green, red pixels; the identity for a
// profile that is not valid.
void CameraToSrgbMatrix(const ColorProfile& profile, const float neutral[3], float result[9]);

// Applies the matrix to a CV_16UC3 image in place, capping at `max_value`.
Status ConvertCameraRGB2SRGB(cv::Mat& image, int max_value, const float matrix[9]);
Status ConvertCameraRGB2SRGB(cv::Mat& image, int max_value, const ColorProfile& profile,
                             const float neutral[3]);

}  // namespace color
}  // namespace hqc::isp
