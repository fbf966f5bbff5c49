// Real roots of quartic polynomials in closed form.
#pragma once

namespace qelrender {

// The first real root of a0 + a1 x + a2 x^2 + a3 x^3 + a4 x^4 = 0 that lies in [low, high], or -1
// when there is none. Bounds are widened by 1e-4. The four roots of the quartic formula are tried
// in a fixed order, so the root returned is the first in range, not the smallest. A candidate whose
// imaginary part is above 1e-6 max(1, |z|) is a complex root and is never taken. a4 = 0 always
// gives -1.
double SolveQuarticInRange(double a0, double a1, double a2, double a3, double a4, double low,
                           double high);

}  // namespace qelrender
