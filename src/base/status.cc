#include "base/status.h"

#include <ostream>

#include "base/name_table.h"

namespace hqc {
namespace {

constexpr chisel::Named<int> kCodeNames[] = {
    {kOk, "ok"},
    {kNotImplement, "not implement"},
    {kUnsupported, "unspport"},
    {kException, "exception"},
    {kCanceled, "canceled"},
    {kInvalidParam, "invalid param"},
    {kUninited, "uninited"},
    {kEagain, "eagain"},
    {kEof, "eof"},
    {kMetalError, "metal error"},
    {kOpenCl2Error, "opencl2 error"},
    {kOpenGlError, "opengl error"},
    {kVulkanError, "vulkan error"},
    {kOpenCvError, "opencv error"},
};

}  // namespace

std::string Status::ToString() const {
  const std::string name(chisel::NameOf(kCodeNames, code, "unknown"));
  return std::to_string(code) + ":" + name + " " + message;
}

std::ostream& operator<<(std::ostream& out, const Status& status) {
  return out << status.ToString();
}

}  // namespace hqc
