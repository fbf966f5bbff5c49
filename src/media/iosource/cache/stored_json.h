// The JSON that the caches keep on disk.
#pragma once

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace tvq {

// Keys in order, one space to a level. A location need not be UTF-8, so stray bytes are replaced.
inline std::string StoredJsonText(const nlohmann::json& object) {
  return object.dump(1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// The library's own conversion, type errors included, except that a floating-point number out of
// range gives the nearest value, where a cast would be undefined.
template <typename Integer>
Integer StoredInteger(const nlohmann::json& value) {
  using Limits = std::numeric_limits<Integer>;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number >= static_cast<double>(Limits::max())) return Limits::max();
    if (number <= static_cast<double>(Limits::min())) return Limits::min();
  }
  return value.get<Integer>();
}

}  // namespace tvq
