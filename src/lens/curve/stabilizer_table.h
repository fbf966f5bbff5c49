// The lens table of the stabiliser, which goes with tvq::LensOffset. Only the low byte of a lens
// type counts; an unknown type is equidistant and sees 190 degrees.
//
// It differs from the vision libraries' table in some rows, and stored calibrations were fitted
// against one or the other, so the two stay apart.
#pragma once

#include "lens/curve/lens_curve.h"

namespace tvq {

// The full opening angle in degrees.
double GetLensFov(int lens_type);

const LensCurve& GetLensDistortion(int lens_type);

}  // namespace tvq
