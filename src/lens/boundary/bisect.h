#pragma once

namespace tvq {

// Halves the range between a value that passes and one that `fails`, in either order, `steps`
// times. Returns the last that passed.
template <typename Fails>
double Bisect(double passing, double failing, int steps, Fails fails) {
  for (int step = 0; step < steps; ++step) {
    const double middle = (passing + failing) / 2;
    (fails(middle) ? failing : passing) = middle;
  }
  return passing;
}

}  // namespace tvq
