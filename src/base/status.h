#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace hqc {

enum StatusCode : int {
  kOk = 0,
  kNotImplement = -2,
  kUnsupported = -3,
  kException = -4,
  kCanceled = -5,
  kInvalidParam = -10,
  kUninited = -11,
  kEagain = -20,
  kEof = -21,
  kMetalError = -30,
  kOpenCl2Error = -40,
  kOpenGlError = -50,
  kVulkanError = -60,
  kCudaError = -70,  // Has no name of its own: it prints as "unknown".
  kOpenCvError = -80,
};

// The outcome of an operation of the GPU and vision libraries. The default is success.
struct Status {
  Status() = default;
  explicit Status(int code, std::string message = {}, std::string domain = "hqc")
      : code(code), message(std::move(message)), domain(std::move(domain)) {}

  bool ok() const { return code == kOk; }

  // For example "-10:invalid param bad size".
  std::string ToString() const;

  int code = kOk;
  std::string message;
  std::string domain = "hqc";
};

std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace hqc
