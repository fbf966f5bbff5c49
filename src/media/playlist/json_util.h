// What the readers and writers of both playlist formats need beyond the JSON library.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace tvq {

// The library's conversion, which drops a fraction, except that a number beyond the range of T
// throws instead of wrapping around.
template <std::signed_integral T>
T JsonToInteger(const nlohmann::json& value) {
  // Whole numbers are compared as they were written, since a double rounds the largest of them.
  bool in_range = true;
  if (value.is_number_unsigned()) {
    in_range = std::in_range<T>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    in_range = std::in_range<T>(value.get<int64_t>());
  } else if (value.is_number()) {
    constexpr auto kLowest = static_cast<double>(std::numeric_limits<T>::min());
    const double whole = std::trunc(value.get<double>());
    in_range = whole >= kLowest && whole < -kLowest;
  }
  if (!in_range) throw std::out_of_range("integer out of range");
  return value.get<T>();
}

// Calls `visit(key, value)` for each member in key order. Null has no members; any other value
// that is no object and not empty throws.
template <typename Visitor>
void ForEachMember(const nlohmann::json& object, Visitor visit) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    visit(member.key(), member.value());
  }
}

// Pretty text is indented by one space per level. Empty, after an error line, if the document
// holds text that is not UTF-8.
std::string JsonToText(const nlohmann::json& document, bool pretty);

}  // namespace tvq
