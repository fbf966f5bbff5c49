// Printed names of the stabilisation, estimator, filter and gyro types, and the text forms of the
// debug dumps.
#pragma once

#include <Eigen/Geometry>
#include <glm/gtc/quaternion.hpp>
#include <ostream>
#include <string>

namespace qelrender {

// Each writes the value's name, or "Not named(" value ")" for a value without one.
std::ostream& PrintStabTypeName(std::ostream& out, int value);
std::ostream& PrintGyroEstimatorName(std::ostream& out, int value);
std::ostream& PrintFootageFilterName(std::ostream& out, int value);
std::ostream& PrintOnlineFilterName(std::ostream& out, int value);
std::ostream& PrintGyroTypeName(std::ostream& out, int value);

// The same as text, for log lines.
std::string StabTypeName(int value);
std::string FootageFilterName(int value);
std::string OnlineFilterName(int value);

std::string BoolToString(bool value);
// " x y z w", each with six decimals.
std::string QuaternionToString(const glm::quat& q);
std::string QuaternionToString(const Eigen::Quaterniond& q);

}  // namespace qelrender
