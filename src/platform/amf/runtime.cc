/*
 * Converts property values to integers and reports the runtime as unavailable to whoever tries to
 * load it.
 */
#include "platform/amf/runtime.h"

#include <charconv>

namespace platform::amf {
namespace {

struct Int64Converter {
  int64_t operator()(std::monostate) const { return 0; }
  int64_t operator()(bool value) const { return value; }
  int64_t operator()(int64_t value) const { return value; }
  // NaN fails both comparisons.
  int64_t operator()(double value) const {
    // 2^63 itself is excluded, being one more than int64_t holds; casting it would be undefined.
    // Fractions are cut off: -2.7 gives -2.
    return value >= -0x1p63 && value < 0x1p63 ? static_cast<int64_t>(value) : 0;
  }
  // The whole text must be the number.
  int64_t operator()(const std::string& text) const {
    int64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12" gives 12, but "12px" stops early and gives 0, as does a number too large.
    return error == std::errc() && stop == end ? value : 0;
  }
};

}  // namespace

int64_t ToInt64(const Variant& value) { return std::visit(Int64Converter{}, value); }

Result LoadRuntime(std::shared_ptr<Runtime>& runtime) {
  // A failed load leaves the caller no earlier runtime.
  runtime.reset();
  return kFailed;
}

}  // namespace platform::amf
