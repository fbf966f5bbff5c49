// Lookups in constant tables that pair values with their names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace chisel {

template <typename T>
struct Named {
  T value;
  std::string_view name;
};

template <typename T, size_t N>
constexpr std::string_view NameOf(const Named<T> (&table)[N], std::type_identity_t<T> value,
                                  std::string_view fallback) {
  for (const auto& row : table) {
    if (row.value == value) return row.name;
  }
  return fallback;
}

template <typename T, size_t N>
constexpr std::optional<T> ValueOf(const Named<T> (&table)[N], std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

}  // namespace chisel
