#include "platform/amf/runtime.h"

#include <charconv>
#include <cmath>

namespace platform::amf {
namespace {

struct Int64Converter {
  int64_t operator()(std::monostate) const { return 0; }
  int64_t operator()(bool value) const { return value; }
  int64_t operator()(int64_t value) const { return value; }
  int64_t operator()(double value) const {
    return std::abs(value) < 0x1p63 ? static_cast<int64_t>(value) : 0;
  }
  int64_t operator()(const std::string& text) const {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
};

}  // namespace

int64_t ToInt64(const Variant& value) { return std::visit(Int64Converter{}, value); }

Result LoadRuntime(std::shared_ptr<Runtime>& runtime) {
  runtime.reset();
  return kFailed;
}

}  // namespace platform::amf
