/*
 * Manages the counted text block behind String, and the comparisons built on it. Constructors from
 * characters pass through create, which allocates a block and copies into it, while copying a
 * String only raises the block's count. Assignments other than a move build a temporary and swap
 * with it, so the old block is let go when the temporary ends. The last release frees the block
 * and leaves both pointers null.
 */
#include "engine/core/string/string.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace qelengine {
namespace {

constexpr int32_t kBlockOverhead = 9;  // count, length and terminator
const char kEmpty[] = "";

int Compare(const char* a, const char* b) { return std::strcmp(a, b); }

}  // namespace

String::String(const char* str) {
  if (str) create(str, static_cast<int32_t>(std::strlen(str)));
}

String::String(const char* ptr, int32_t startIndex, int32_t endIndex) {
  QEL_ASSERT(nullptr != ptr);
  const bool toTheEnd = endIndex == EndOfString;
  if (toTheEnd) endIndex = static_cast<int32_t>(std::strlen(ptr));
  QEL_ASSERT(startIndex < endIndex);
  // Nor may it start before the text, as the String range form may not.
  QEL_ASSERT(startIndex >= 0);
  if (!toTheEnd) {
    // The range may not run past the text's terminator; the count reads no further than the end.
    // A range that starts on the terminator is the null string, as any range starting on a zero.
    const auto textLength = static_cast<int32_t>(strnlen(ptr, std::max(endIndex, 0)));
    // For "abc", the range 3 to 5 counts 3 characters and stops here as the null string. The range
    // 1 to 5 also counts 3 but goes on to the assertion, which fails because 5 is past the end.
    if (startIndex == textLength) return;
    QEL_ASSERT(endIndex <= textLength);
  }
  create(ptr + startIndex, endIndex - startIndex);
}

String::String(const String& rhs, int32_t startIndex, int32_t endIndex) {
  if (endIndex == EndOfString) endIndex = rhs.Length();
  // A null source has length 0, so no range of it passes these checks.
  QEL_ASSERT((startIndex >= 0) && (startIndex < endIndex));
  QEL_ASSERT(endIndex <= rhs.Length());
  create(rhs.CStr() + startIndex, endIndex - startIndex);
}

String String::copyOf(const char* ptr, int32_t length) {
  String copy;
  copy.create(ptr, length);
  return copy;
}

String::String(const StringAtom& atom) {
  if (atom.IsValid()) create(atom.CStr(), atom.Length());
}

String::String(const String& rhs) : data(rhs.data), strPtr(rhs.strPtr) { addRef(); }

String::String(String&& rhs) noexcept
    : data(std::exchange(rhs.data, nullptr)), strPtr(std::exchange(rhs.strPtr, nullptr)) {}

String& String::operator=(const String& rhs) {
  if (this != &rhs) {
    String copy(rhs);
    swap(copy);
  }
  return *this;
}

String& String::operator=(String&& rhs) noexcept {
  // Without this test, moving a String onto itself would release its own text and leave it null.
  if (this != &rhs) {
    release();
    data = std::exchange(rhs.data, nullptr);
    strPtr = std::exchange(rhs.strPtr, nullptr);
  }
  return *this;
}

String& String::operator=(const char* rhs) {
  String copy(rhs);
  swap(copy);
  return *this;
}

String& String::operator=(const StringAtom& rhs) {
  String copy(rhs);
  swap(copy);
  return *this;
}

void String::Assign(const char* str, int32_t startIndex, int32_t endIndex) {
  String copy(str, startIndex, endIndex);
  swap(copy);
}

void String::Assign(const String& rhs, int32_t startIndex, int32_t endIndex) {
  String copy(rhs, startIndex, endIndex);
  swap(copy);
}

const char* String::CStr() const { return strPtr ? strPtr : kEmpty; }

int32_t String::Length() const { return data ? data->length : 0; }

char String::Front() const { return data ? strPtr[0] : 0; }

// The index cannot be -1, because alloc insists on at least one character.
char String::Back() const { return data ? strPtr[data->length - 1] : 0; }

int32_t String::RefCount() const {
  // Only a snapshot: other threads may change the count right after it is read.
  return data ? std::atomic_ref(data->refCount).load(std::memory_order_relaxed) : 0;
}

void String::create(const char* ptr, int32_t length) {
  QEL_ASSERT(0 != ptr);
  // Only the first character and the length decide on null. A text from copyOf that starts with a
  // zero becomes the null string, while a zero further in is copied and counted by Length,
  // although strcmp stops at it.
  if (ptr[0] == 0 || length <= 0) return;
  alloc(length);
  Memory::Copy(ptr, strPtr, length);
  strPtr[length] = 0;
}

void String::alloc(int32_t len) {
  QEL_ASSERT(len > 0);
  // For "abc" this is 12 bytes: 8 for the count and the length, 3 characters and the terminator.
  // The characters start right behind the two numbers, at offset 8.
  this->data = static_cast<StringData*>(Memory::Alloc(len + kBlockOverhead));
  QEL_ASSERT(nullptr != this->data);
  data->refCount = 0;
  data->length = len;
  // Takes the count from 0 to 1 for the String being built.
  addRef();
  strPtr = reinterpret_cast<char*>(data) + sizeof(StringData);
}

void String::addRef() {
  // Relaxed order is enough here, because the caller already holds a reference that keeps the
  // block alive.
  if (data) std::atomic_ref(data->refCount).fetch_add(1, std::memory_order_relaxed);
}

void String::release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire and release order makes other threads' earlier use of the block happen before it
  // is freed.
  if (data && std::atomic_ref(data->refCount).fetch_sub(1, std::memory_order_acq_rel) == 1)
    destroy();
  // Cleared even when others still share the block, so a Clear followed by the destructor gives up
  // one reference, not two.
  data = nullptr;
  strPtr = nullptr;
}

void String::destroy() {
  QEL_ASSERT(0 != this->data);
  QEL_ASSERT(0 == this->data->refCount);
  Memory::Free(data);
}

void String::swap(String& rhs) {
  std::swap(data, rhs.data);
  std::swap(strPtr, rhs.strPtr);
}

bool operator==(const String& a, const String& b) {
  if (a.SharesBlockWith(b)) return true;
  // Settles null against non-null without reading characters; two null Strings go on to compare as
  // empty texts and are equal.
  if (a.Empty() != b.Empty()) return false;
  return Compare(a.CStr(), b.CStr()) == 0;
}
bool operator!=(const String& a, const String& b) { return !(a == b); }
bool operator<(const String& a, const String& b) {
  // Sharing a block means equal text, so neither strict order can hold and strcmp is skipped.
  return !a.SharesBlockWith(b) && Compare(a.CStr(), b.CStr()) < 0;
}
bool operator>(const String& a, const String& b) {
  return !a.SharesBlockWith(b) && Compare(a.CStr(), b.CStr()) > 0;
}
bool operator<=(const String& a, const String& b) { return !(a > b); }
bool operator>=(const String& a, const String& b) { return !(a < b); }

// Applies the operator to the strcmp result and 0, for a String paired with a C string or an atom
// on either side. For example, a null String < "a" compares the empty text with "a", gets a
// negative number and is true.
#define QEL_STRING_CSTR_COMPARISON(op)                     \
  bool operator op(const String& a, const char* s1) {      \
    QEL_ASSERT(0 != s1);                                   \
    return Compare(a.CStr(), s1) op 0;                     \
  }                                                        \
  bool operator op(const char* s0, const String& b) {      \
    QEL_ASSERT(0 != s0);                                   \
    return Compare(s0, b.CStr()) op 0;                     \
  }                                                        \
  bool operator op(const String& a, const StringAtom& b) { \
    return Compare(a.CStr(), b.CStr()) op 0;               \
  }                                                        \
  bool operator op(const StringAtom& a, const String& b) { \
    return Compare(a.CStr(), b.CStr()) op 0;               \
  }

QEL_STRING_CSTR_COMPARISON(==)
QEL_STRING_CSTR_COMPARISON(!=)
QEL_STRING_CSTR_COMPARISON(<)
QEL_STRING_CSTR_COMPARISON(>)
QEL_STRING_CSTR_COMPARISON(<=)
QEL_STRING_CSTR_COMPARISON(>=)

#undef QEL_STRING_CSTR_COMPARISON

}  // namespace qelengine
