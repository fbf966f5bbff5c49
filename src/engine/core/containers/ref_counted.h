// Intrusive reference counting for engine objects shared through Ptr. Objects are allocated with
// the engine allocator and live until the last Ptr releases them. Counting is atomic, so Ptr copies
// may be made and dropped on several threads at once; one Ptr variable is not safe to assign from
// two threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/core/memory.h"

namespace qelengine {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) : refCount(0) {}
  RefCounted& operator=(const RefCounted&) { return *this; }

  // Runs the destructor and returns the memory to the engine allocator.
  virtual void destroy() { delete this; }
  virtual ~RefCounted() = default;

  void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  int32_t GetRefCount() const { return refCount.load(std::memory_order_relaxed); }

  static void* operator new(size_t size) { return Memory::Alloc(static_cast<int32_t>(size)); }
  static void operator delete(void* pointer) { Memory::Free(pointer); }

 private:
  std::atomic<int32_t> refCount{0};
};

template <typename T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* target) : p(target) {
    if (p) p->addRef();
  }
  Ptr(const Ptr& rhs) : Ptr(rhs.p) {}
  template <typename U>
  Ptr(const Ptr<U>& rhs) : Ptr(rhs.get()) {}
  Ptr(Ptr&& rhs) noexcept : p(std::exchange(rhs.p, nullptr)) {}
  ~Ptr() {
    if (p) p->release();
  }

  // The new target gains its reference before the old one loses its own, since the old target
  // may be what keeps the new one alive.
  Ptr& operator=(const Ptr& rhs) { return Assign(rhs.p); }
  template <typename U>
  Ptr& operator=(const Ptr<U>& rhs) {
    return Assign(rhs.get());
  }
  Ptr& operator=(T* rhs) { return Assign(rhs); }
  Ptr& operator=(std::nullptr_t) { return Assign(nullptr); }
  Ptr& operator=(Ptr&& rhs) noexcept {
    if (p != rhs.p) {
      T* old = std::exchange(p, std::exchange(rhs.p, nullptr));
      if (old) old->release();
    } else if (this != &rhs) {
      // Both held the same object: one of the two references goes.
      if (T* old = std::exchange(rhs.p, nullptr)) old->release();
    }
    return *this;
  }

  T* get() const { return p; }
  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }
  bool isValid() const { return p != nullptr; }
  void invalidate() { Assign(nullptr); }

  friend bool operator==(const Ptr& a, const Ptr& b) { return a.p == b.p; }
  friend bool operator==(const Ptr& a, std::nullptr_t) { return a.p == nullptr; }

 private:
  Ptr& Assign(T* target) {
    if (target == p) return *this;
    if (target) target->addRef();
    T* old = std::exchange(p, target);
    if (old) old->release();
    return *this;
  }

  T* p = nullptr;
};

template <typename T, typename... Args>
Ptr<T> MakePtr(Args&&... args) {
  return Ptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace qelengine
