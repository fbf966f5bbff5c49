// The lens table of the vision libraries, which goes with hqc::CameraOffset. Only the low byte of a
// lens type counts; an unknown type is equidistant and sees 0 degrees.
//
// The stabiliser has a table of its own with the same function names and some different rows.
// Always write the namespace: inside tvq, an unqualified call finds that one.
#pragma once

#include <vector>

#include "lens/curve/lens_curve.h"

namespace hqc {

// The full opening angle in degrees.
double GetLensFov(int lens_type);

const tvq::LensCurve& GetLensCurve(int lens_type);

// Replaces `coefficients` by the five of that curve.
void GetLensDistortion(std::vector<double>& coefficients, int lens_type);

// The curve at an angle from the optical axis, in single precision.
float LensRadiusAtAngle(float degrees, int lens_type);

// The focal length in pixels that puts the rim of the lens's view on `radius`.
float DefaultFocalLength(int lens_type, float radius);

}  // namespace hqc

namespace tvq::stitcher {

// hqc::LensRadiusAtAngle in double precision.
double lensRadiusFromAngle(double degrees, int lens_type);

}  // namespace tvq::stitcher
