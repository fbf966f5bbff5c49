// How the comparing checks of base/log.h compare and print their operands.
#pragma once

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

namespace tvq::log_internal {

template <typename T>
void PrintOperand(std::ostream& out, const T& value) {
  if constexpr (std::is_null_pointer_v<T>) {
    out << "null";
  } else if constexpr (std::is_pointer_v<T>) {
    value ? out << reinterpret_cast<const void*>(value) : out << "null";
  } else if constexpr (requires { static_cast<const void*>(value.get()); }) {
    PrintOperand(out, value.get());
  } else if constexpr (requires { out << value; }) {
    out << value;
  } else if constexpr (std::is_enum_v<T>) {
    out << static_cast<long long>(value);
  } else {
    out << (value == nullptr ? "null" : "set");
  }
}

// Nothing when holds(a, b); otherwise " (a , b)". Integers compare by value, whatever their signs.
template <typename Predicate, typename A, typename B>
std::optional<std::string> DescribeUnless(Predicate holds, const A& a, const B& b) {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    if (holds(static_cast<__int128_t>(a), static_cast<__int128_t>(b))) return std::nullopt;
  } else {
    if (holds(a, b)) return std::nullopt;
  }
  std::ostringstream out;
  out << " (";
  PrintOperand(out, a);
  out << " , ";
  PrintOperand(out, b);
  out << ")";
  return out.str();
}

}  // namespace tvq::log_internal
