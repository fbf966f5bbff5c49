#pragma once

#include <cstddef>

#include "geometry/deque.h"

namespace tvq::Stabilizer {

// Watches a stream for the steady bounce of running: 2.08 to 4.5 Hz in the vertical acceleration
// while the camera also turns. Not thread-safe.
class PeriodicMotionDetector {
 public:
  // `activity` is the sum of the rate's absolute components; `vertical` is in g.
  void Add(double activity, double vertical);

  // Starts a new observation. A detection, once made, is remembered.
  void Restart();

  // Chooses between the windows for streams of 500 Hz, which is the default, and of 1 kHz. What
  // is held beyond the chosen windows is dropped, oldest first.
  void SetSampleInterval(double interval);

  // 1 when five checks in a row have ever found the bounce and the camera is turning now, else 0;
  // -1, with the outputs untouched, until more than 500 samples have been added.
  int Detect(double& mean_activity, double& frequency, double& amplitude);

  // The strongest line of the vertical spectrum. False, with zeros, until its window is full.
  bool DominantFrequency(double& frequency, double& amplitude) const;

 private:
  struct Windows {
    size_t activity;
    size_t spectrum;
    double interval;
  };
  static constexpr Windows kAt500Hz = {1500, 2048, 0.002};
  static constexpr Windows kAt1kHz = {3000, 4096, 0.001};

  Windows windows_ = kAt500Hz;
  Deque<double> activity_;
  Deque<double> vertical_;
  int hits_in_a_row_ = 0;
  bool latched_ = false;
};

}  // namespace tvq::Stabilizer
