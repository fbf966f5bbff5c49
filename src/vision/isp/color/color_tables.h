// Chromatic-aberration records of the lens classes, and colour-space constants.
//
// A record gives, for ascending radii from the optical centre in millimetres, how far the red and
// the blue image lie from the green one (outward positive), for a lens image whose longer side is
// `sensor_width` millimetres. An empty record stands for a lens without correction; of lists of
// different lengths, only the points that all three hold are used.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace hqc::isp {

struct CaInfo {
  CaInfo() = default;
  CaInfo(double sensor_width, std::vector<double> radius, std::vector<double> shift_red,
         std::vector<double> shift_blue)
      : sensor_width(sensor_width),
        radius(std::move(radius)),
        shift_red(std::move(shift_red)),
        shift_blue(std::move(shift_blue)) {}

  double sensor_width = 0;
  std::vector<double> radius;
  std::vector<double> shift_red;
  std::vector<double> shift_blue;
};

extern const CaInfo kCaInfo4712x33;
extern const CaInfo kCaInfo4712x24;
extern const CaInfo kCaInfo6200x39;
extern const CaInfo kCaInfo13142x81;
extern const CaInfo kCaInfo6400x40;
extern const CaInfo kCaInfo4787x25;

extern const float kWhiteD50[3];
extern const float kWhiteD65[3];
extern const float kSrgbToXyzD65[9];
extern const float kXyzD65ToSrgb[9];
extern const float kProPhotoToXyzD50[9];
extern const float kXyzD50ToProPhoto[9];

// The red and blue shifts at `radius` (millimetres), interpolated linearly; beyond the last grid
// point the last values hold.
struct CaShift {
  double red, blue;
};
CaShift ShiftAt(const CaInfo& info, double radius);

// The grid points of a record that its radii and both shift lists hold.
size_t CommonPoints(const CaInfo& info);

}  // namespace hqc::isp
