// A type-erased value with copy semantics. Reading it as any type but the stored one is fatal.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/core/check.h"

namespace qelengine {

// Keeps the value behind a Base pointer and the type_info of its class beside it. The two must
// change together: an empty Any has a null holder and typeid(void), and Cast trusts the type check
// when it downcasts the holder.
class Any {
 public:
  Any() = default;
  template <typename T>
  Any(T value) : holder(std::make_unique<Derived<T>>(std::move(value))), type(&typeid(T)) {}
  Any(const Any& rhs) : holder(rhs.holder ? rhs.holder->Clone() : nullptr), type(rhs.type) {}
  // A moved-from Any is empty, and holds the empty type.
  Any(Any&& rhs) noexcept
      : holder(std::move(rhs.holder)), type(std::exchange(rhs.type, &typeid(void))) {}
  Any& operator=(const Any& rhs) {
    // Two Any objects never share a holder, so equal pointers mean self-assignment or two empty
    // values, and nothing needs doing. Otherwise the clone is made before the old value goes, so a
    // copy that throws leaves this Any unchanged.
    if (holder != rhs.holder) {
      holder = rhs.holder ? rhs.holder->Clone() : nullptr;
      type = rhs.type;
    }
    return *this;
  }
  Any& operator=(Any&& rhs) noexcept {
    if (this != &rhs) {
      holder = std::move(rhs.holder);
      type = std::exchange(rhs.type, &typeid(void));
    }
    return *this;
  }

  bool Empty() const { return holder == nullptr; }
  template <typename U>
  bool Is() const {
    return *type == typeid(U);
  }

  template <typename U>
  U& Cast() {
    QEL_ASSERT(Is<U>());
    return static_cast<Derived<U>*>(holder.get())->value;
  }
  template <typename U>
  const U& Cast() const {
    QEL_ASSERT(Is<U>());
    return static_cast<const Derived<U>*>(holder.get())->value;
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual std::unique_ptr<Base> Clone() const = 0;
  };
  template <typename T>
  struct Derived : Base {
    explicit Derived(T value) : value(std::move(value)) {}
    // Only Derived still knows T, so copying an Any goes through here. T must therefore be
    // copyable, even if the Any is only ever moved.
    std::unique_ptr<Base> Clone() const override { return std::make_unique<Derived>(value); }
    T value;
  };

  std::unique_ptr<Base> holder;
  const std::type_info* type = &typeid(void);
};

template <typename U>
U& AnyCast(Any& any) {
  return any.Cast<U>();
}
template <typename U>
const U& AnyCast(const Any& any) {
  return any.Cast<U>();
}

}  // namespace qelengine
