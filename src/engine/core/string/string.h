// An immutable text shared by reference counting. A String is either null or holds at least one
// character: every operation that would give zero characters gives the null string. The shared
// block's count changes atomically and its characters never change, so blocks may be shared across
// threads; one String variable is not safe to assign from two threads at once.
#pragma once

#include <cstdint>

#include "engine/core/string/string_atom.h"

namespace qelengine {

class String {
 public:
  // An end index that stands for the end of the text.
  static constexpr int32_t EndOfString = -1;

  String() = default;
  String(const char* str);
  // A range must start at 0 or later, before its end, and end within the text (EndOfString is
  // the end); any other range is fatal. A range that starts on the terminator is the null string.
  String(const char* str, int32_t startIndex, int32_t endIndex);
  String(const String& rhs, int32_t startIndex, int32_t endIndex);
  String(const StringAtom& atom);
  String(const String& rhs);
  String(String&& rhs) noexcept;
  ~String() { release(); }

  // Each assignment copies the new characters before it lets go of the old block, so a String may
  // be assigned its own text or a range of it.
  String& operator=(const String& rhs);
  String& operator=(String&& rhs) noexcept;
  String& operator=(const char* rhs);
  String& operator=(const StringAtom& rhs);
  void Assign(const char* str, int32_t startIndex, int32_t endIndex);
  void Assign(const String& rhs, int32_t startIndex, int32_t endIndex);

  // Never null: the null string gives an empty C string.
  const char* CStr() const;
  int32_t Length() const;
  char Front() const;
  char Back() const;
  bool IsValid() const { return data != nullptr; }
  bool Empty() const { return data == nullptr; }
  int32_t RefCount() const;
  void Clear() { release(); }
  StringAtom AsStringAtom() const { return StringAtom(CStr()); }

  bool SharesBlockWith(const String& rhs) const { return data != nullptr && data == rhs.data; }

 private:
  friend class StringBuilder;

  // `length` characters from `ptr`, zeros among them included: a builder's text holds zeros where
  // a range appended past its source's end was filled.
  static String copyOf(const char* ptr, int32_t length);

  struct StringData {
    int32_t refCount;
    int32_t length;
  };

  void create(const char* ptr, int32_t length);
  void alloc(int32_t len);
  void addRef();
  void release();
  void destroy();
  void swap(String& rhs);

  StringData* data = nullptr;
  char* strPtr = nullptr;
};

// strcmp order, with the empty text for a null String or an empty atom. Comparing with a null C
// string is fatal.
bool operator==(const String& a, const String& b);
bool operator!=(const String& a, const String& b);
bool operator<(const String& a, const String& b);
bool operator>(const String& a, const String& b);
bool operator<=(const String& a, const String& b);
bool operator>=(const String& a, const String& b);

bool operator==(const String& a, const char* b);
bool operator!=(const String& a, const char* b);
bool operator<(const String& a, const char* b);
bool operator>(const String& a, const char* b);
bool operator<=(const String& a, const char* b);
bool operator>=(const String& a, const char* b);

bool operator==(const char* a, const String& b);
bool operator!=(const char* a, const String& b);
bool operator<(const char* a, const String& b);
bool operator>(const char* a, const String& b);
bool operator<=(const char* a, const String& b);
bool operator>=(const char* a, const String& b);

bool operator==(const String& a, const StringAtom& b);
bool operator!=(const String& a, const StringAtom& b);
bool operator<(const String& a, const StringAtom& b);
bool operator>(const String& a, const StringAtom& b);
bool operator<=(const String& a, const StringAtom& b);
bool operator>=(const String& a, const StringAtom& b);

bool operator==(const StringAtom& a, const String& b);
bool operator!=(const StringAtom& a, const String& b);
bool operator<(const StringAtom& a, const String& b);
bool operator>(const StringAtom& a, const String& b);
bool operator<=(const StringAtom& a, const String& b);
bool operator>=(const StringAtom& a, const String& b);

}  // namespace qelengine
