#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace tvq::Stabilizer {

// Lets through those of a rising series of times that lie close to one of the target times.
class TargetGate {
 public:
  // Taken in ascending order, and without those that are not a number, which are near no time;
  // without any, every time passes. The position among them is kept.
  void SetTimes(std::vector<double> times);
  // The spacing of the times offered, which sets how close is close.
  void SetInterval(double interval) { tolerance_ = std::abs(interval) * 0.5 + 0.001; }
  void Rewind() { next_ = 0; }

  bool Admits(double time);

 private:
  std::vector<double> targets_;
  size_t next_ = 0;  // The first target not yet passed; beyond the count once the gate has closed.
  double tolerance_ = 0;
};

}  // namespace tvq::Stabilizer
