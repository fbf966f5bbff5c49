#pragma once

#include <Eigen/Core>

namespace tvq {

// Least squares for the weights of four basis functions, one sample at a time.
class LinearFit {
 public:
  void Add(const Eigen::Vector4d& basis, double target) {
    normal_.noalias() += basis * basis.transpose();
    projection_ += target * basis;
  }

  // A weight that the samples leave open is 0.
  Eigen::Vector4d Solve() const;

 private:
  Eigen::Matrix4d normal_ = Eigen::Matrix4d::Zero();
  Eigen::Vector4d projection_ = Eigen::Vector4d::Zero();
};

// (x, x^3, x^5, x^7).
inline Eigen::Vector4d OddPowers(double x) {
  const double square = x * x;
  return x * Eigen::Vector4d(1, square, square * square, square * square * square);
}

// (x, x^2, x^3, x^4).
inline Eigen::Vector4d Powers(double x) { return {x, x * x, x * x * x, x * x * x * x}; }

}  // namespace tvq
