// A scalar function through strictly increasing knots, as a piecewise cubic with continuous first
// and second derivatives. Outside the knots it goes on as the end pieces' quadratic.
// Not thread-safe; the analyses make one per resampled axis.
#pragma once

#include <vector>

namespace tvq {

class CubicSpline {
 public:
  enum EndCondition : int {
    kFirstDerivative = 1,
    kSecondDerivative = 2,
  };

  // Meant to come before SetPoints. By default both ends have a second derivative of 0.
  // With `force_linear`, neither extrapolation bends.
  void SetBoundary(EndCondition left, double left_value, EndCondition right, double right_value,
                   bool force_linear);

  // False, with the spline unchanged, unless there are at least two knots, as many values and the
  // knots are finite and rise strictly. Without `cubic` the spline is the polyline through the
  // points.
  bool SetPoints(const std::vector<double>& x, const std::vector<double>& y, bool cubic = true);

  // NaN before a successful SetPoints.
  double operator()(double x) const;

 private:
  void SolveCubic();
  void SetExtrapolation();

  std::vector<double> x_, y_;
  // On [x_i, x_i+1) the spline is ((a_i d + b_i) d + c_i) d + y_i with d = x - x_i.
  std::vector<double> a_, b_, c_;
  double b0_ = 0, c0_ = 0;
  EndCondition left_ = kSecondDerivative, right_ = kSecondDerivative;
  double leftValue_ = 0, rightValue_ = 0;
  bool forceLinear_ = false;
};

}  // namespace tvq
