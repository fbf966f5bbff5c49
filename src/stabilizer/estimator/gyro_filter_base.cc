/*
 * Supplies what the orientation filters have in common: resetting, extrapolating and saving the
 * shared state, checking sensor ranges, and choosing which filter to build.
 */
#include "stabilizer/estimator/gyro_filter_base.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "geometry/rotation.h"
#include "stabilizer/estimator/orientation_akf.h"
#include "stabilizer/estimator/orientation_akf_plus.h"

namespace tvq::Stabilizer {

// The last rate, the limits and the reference directions stay as they were.
void IGyroFilterBase::Reset() {
  shared_.initialised = false;
  shared_.orientation.setIdentity();
}

int IGyroFilterBase::ExtrapolateOrientation(double interval, Eigen::Matrix3d& out) const {
  // A body that turns by +v sees the world turn by -v, hence the minus sign for a world-to-body
  // matrix.
  out = RotationVectorToMatrix(-shared_.last_rate * interval) * shared_.orientation;
  return 0;
}

int IGyroFilterBase::SaveState(void** out) const {
  if (out == nullptr) return 0;
  *out = std::malloc(GetStateSize());
  if (!*out) throw std::bad_alloc();
  // GetStateSize() is virtual, so a derived class finds room behind these bytes for its own state.
  std::memcpy(*out, &shared_, sizeof shared_);
  return GetStateSize();
}

int IGyroFilterBase::LoadState(void** in) {
  if (in == nullptr || *in == nullptr) return 0;
  std::memcpy(static_cast<void*>(&shared_), *in, sizeof shared_);
  return GetStateSize();
}

bool IGyroFilterBase::IsRateInRange(const Eigen::Vector3d& rate) const {
  return (rate.array().abs() < shared_.rate_limit).all();
}

bool IGyroFilterBase::IsAccelInRange(const Eigen::Vector3d& accel) const {
  return (accel.array().abs() < shared_.accel_limit).all();
}

std::shared_ptr<IGyroFilterBase> CreateGyroFilter(int type, int flag) {
  if (flag == 1 && type >= 0 && type < kFilterForwardBackward) return nullptr;
  if (flag == 1 && type == kFilterExtended) return std::make_shared<OrientationAKFPlus>();
  return std::make_shared<OrientationAKF>();
}

}  // namespace tvq::Stabilizer
