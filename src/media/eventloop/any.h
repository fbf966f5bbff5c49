#pragma once

#include <any>
#include <concepts>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace tvq {

namespace internal {
// Logs both type names and throws std::bad_cast.
[[noreturn]] void ThrowBadCast(const std::type_info& wanted, const std::type_info& held);
}  // namespace internal

// Holds one value of any copyable type: the payload of events and the values of settings maps.
//
// A value is read back by its exact type. `long` and `long long` are different types, so 64-bit
// integers are always stored as `int64_t`.
class any {
 public:
  any() = default;

  template <typename T>
  requires(!std::same_as<std::decay_t<T>, any>) any(T&& value)
      : content_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  bool empty() const { return !content_.has_value(); }

  // The held type; `void` when empty.
  const std::type_info& type() const { return content_.type(); }

 private:
  template <typename T>
  friend T any_cast(const any& value);

  std::any content_;
};

// Returns a copy of the held value. If `value` is empty or holds another type, logs an error and
// throws std::bad_cast.
template <typename T>
T any_cast(const any& value) {
  const T* held = std::any_cast<T>(&value.content_);
  if (held == nullptr) internal::ThrowBadCast(typeid(T), value.type());
  return *held;
}

}  // namespace tvq
