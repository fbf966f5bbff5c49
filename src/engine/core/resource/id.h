// Handles, names, group labels and life states of engine resources.
#pragma once

#include <cstdint>

#include "engine/core/string/string_atom.h"

namespace qelengine {

// One resource: bits 0-15 the slot in its pool, 16-31 the resource type, 32-63 a unique stamp.
// Ids order as unsigned 64-bit numbers; a stale id resolves to nothing rather than failing.
class Id {
 public:
  static constexpr uint64_t kInvalid = ~uint64_t{0};
  static constexpr uint32_t kInvalidStamp = 0xFFFFFFFF;

  Id() = default;
  Id(uint32_t stamp, uint16_t type, uint16_t slot)
      : value((uint64_t{stamp} << 32) | (uint64_t{type} << 16) | slot) {}
  static Id InvalidId() { return Id(); }
  static Id FromValue(uint64_t value) {
    Id id;
    id.value = value;
    return id;
  }

  uint16_t slot() const { return static_cast<uint16_t>(value); }
  uint16_t type() const { return static_cast<uint16_t>(value >> 16); }
  uint32_t stamp() const { return static_cast<uint32_t>(value >> 32); }
  uint64_t Value() const { return value; }
  bool IsValid() const { return stamp() != kInvalidStamp; }
  void Invalidate() { value = kInvalid; }

  bool operator==(const Id& rhs) const { return value == rhs.value; }
  bool operator!=(const Id& rhs) const { return value != rhs.value; }
  bool operator<(const Id& rhs) const { return value < rhs.value; }

 private:
  uint64_t value = kInvalid;
};

// The name under which a resource may be shared. The signature 0xFFFFFFFF marks a locator that is
// never shared; named locators carry 0xFFFFFFFE.
class Locator {
 public:
  static constexpr uint32_t NonSharedSignature = 0xFFFFFFFF;
  static constexpr uint32_t DefaultSignature = 0xFFFFFFFE;

  Locator() = default;
  Locator(const char* name) : name(name), signature(DefaultSignature) {}
  Locator(const char* name, uint32_t signature) : name(name), signature(signature) {}
  Locator(const StringAtom& name, uint32_t signature = DefaultSignature)
      : name(name), signature(signature) {}
  static Locator MakeNonShared(const StringAtom& name) { return Locator(name, NonSharedSignature); }
  static Locator NonShared() { return Locator(); }

  const StringAtom& Name() const { return name; }
  uint32_t Signature() const { return signature; }
  bool IsShared() const { return signature != NonSharedSignature; }

  bool operator==(const Locator& rhs) const {
    return name == rhs.name && signature == rhs.signature;
  }
  bool operator!=(const Locator& rhs) const { return !(*this == rhs); }
  // By signature, then by atom address: not alphabetical, but stable while the process runs.
  bool operator<(const Locator& rhs) const {
    return signature < rhs.signature || (signature == rhs.signature && name < rhs.name);
  }

 private:
  StringAtom name;
  uint32_t signature = NonSharedSignature;
};

// A group tag; resources are destroyed together by their label.
class ResourceLabel {
 public:
  static constexpr uint32_t Invalid = 0xFFFFFFFF;
  static constexpr uint32_t All = 0xFFFFFFFE;
  static constexpr uint32_t Default = 0xFFFFFFFD;

  ResourceLabel() = default;
  ResourceLabel(uint32_t value) : value(value) {}
  uint32_t Value() const { return value; }
  bool IsValid() const { return value != Invalid; }
  bool operator==(const ResourceLabel& rhs) const { return value == rhs.value; }
  bool operator!=(const ResourceLabel& rhs) const { return value != rhs.value; }
  bool operator<(const ResourceLabel& rhs) const { return value < rhs.value; }

 private:
  uint32_t value = Invalid;
};

struct ResourceState {
  enum Code : int32_t {
    Initial = 0,  // free pool slot
    Setup = 1,    // created, not yet initialised
    Pending = 2,  // initialisation under way
    Valid = 3,
    Failed = 4,
    InvalidState = 6,  // the id is not, or no longer, in its pool
  };
  static const char* ToString(Code code);
};

}  // namespace qelengine
