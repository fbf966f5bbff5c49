// Variational refinement of a dense flow field between two grey images, in place.
//
// The increment dW to the given flow W minimises, linearised around W + dW,
//   delta * Psi(brightness residual^2 / N) + gamma * Psi(gradient residual^2 / N')
//   + alpha * Psi(|grad (W + dW)|^2),
// with Psi(s) = sqrt(s + epsilon^2) and each data term normalised by its squared local gradient
// plus zeta^2. Every fixed-point iteration recomputes the robust weights from the current
// estimate and solves the linear system with red-black successive over-relaxation; a pixel
// (i, j) is red when i + j is even. Derivatives are plain central differences with a replicated
// border; forward differences across the right and bottom image edges are zero.
//
// Not thread-safe: the working buffers are members, so one object serves one call at a time.
// The passes inside a call run on OpenCV's thread pool and give the same result for any number of
// threads.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

namespace hqc::flow {

class VariationalRefinement {
 public:
  virtual ~VariationalRefinement() = default;

  // I0 and I1 are one-channel images, both 8-bit or both float; flow is CV_32FC2 of their size.
  virtual void calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow) = 0;
  virtual void releaseBuffers() = 0;
  // The same with the x and y flow as two CV_32FC1 planes.
  virtual void calcUV(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow_u,
                      cv::InputOutputArray flow_v) = 0;

  virtual int getFixedPointIterations() const = 0;
  virtual void setFixedPointIterations(int value) = 0;
  virtual int getSorIterations() const = 0;
  virtual void setSorIterations(int value) = 0;
  virtual float getOmega() const = 0;
  virtual void setOmega(float value) = 0;
  virtual float getAlpha() const = 0;
  virtual void setAlpha(float value) = 0;
  virtual float getDelta() const = 0;
  virtual void setDelta(float value) = 0;
  virtual float getGamma() const = 0;
  virtual void setGamma(float value) = 0;
};

std::shared_ptr<VariationalRefinement> CreateVariationalRefinement();

}  // namespace hqc::flow
