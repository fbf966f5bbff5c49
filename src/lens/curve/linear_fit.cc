/*
 * Solves the accumulated normal equations by Eigen's pivoted LDLT factorisation.
 */
#include "lens/curve/linear_fit.h"

#include <Eigen/Cholesky>

namespace tvq {

Eigen::Vector4d LinearFit::Solve() const { return normal_.ldlt().solve(projection_); }

}  // namespace tvq
