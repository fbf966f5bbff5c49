/*
 * Builds text in one heap block that is reused between texts. Text from the constructors, Set and
 * Append goes through appendRange, apart from single characters, and formatted text is printed
 * straight into the block. These paths and growing substitutions call ensureRoom first, which may
 * move the block, so pointers into the text don't outlive a growing call. Set and the Format pair
 * are Clear followed by the matching append. The block stays null until something needs room,
 * which is why readers test `buffer` or `size` before they touch it.
 */
#include "engine/core/string/string_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"

namespace qelengine {
namespace {

constexpr int32_t kMinGrowth = 128;
const char kEmpty[] = "";

int32_t TextLength(const char* str) { return static_cast<int32_t>(std::strlen(str)); }

// strchr also matches the terminator of `set`, so a zero character counts as a member of every
// set.
bool InSet(const char* set, char c) { return std::strchr(set, c) != nullptr; }

// The searches shared by the member and the static forms, over `size` characters.
// Positions outside [0, size) are never read: a range that reaches past the text searches only
// what of it lies inside.
int32_t FirstOf(const char* str, int32_t size, int32_t startIndex, int32_t endIndex,
                const char* delims, bool member) {
  for (int32_t i = std::max(startIndex, 0); i < size && (endIndex == -1 || i < endIndex); ++i)
    if (InSet(delims, str[i]) == member) return i;
  return -1;
}

// Scans backwards from the exclusive end, but answers relative to startIndex. In "a/b/c" with
// start 2, end -1 and "/", the scan runs from 4 down, hits index 3 and returns 1, so callers add
// startIndex to get a position in the text.
int32_t LastOf(const char* str, int32_t size, int32_t startIndex, int32_t endIndex,
               const char* delims, bool member) {
  const int32_t last = (endIndex == -1 ? size : std::min(endIndex, size)) - 1;
  for (int32_t i = last; i >= std::max(startIndex, 0); --i)
    if (InSet(delims, str[i]) == member) return i - startIndex;
  return -1;
}

// Only the start of the match must lie before endIndex: in "abcdef" with end 3, "cd" is found at 2
// although it reaches past the end. strstr starts at startIndex unchecked, so callers must make
// sure it isn't behind the terminator.
int32_t SubString(const char* str, int32_t startIndex, int32_t endIndex, const char* subStr) {
  startIndex = std::max(startIndex, 0);
  const char* found = std::strstr(str + startIndex, subStr);
  if (!found) return -1;
  const auto position = static_cast<int32_t>(found - str);
  return endIndex != -1 && position >= endIndex ? -1 : position;
}

}  // namespace

StringBuilder::StringBuilder(const char* str) { Set(str); }

StringBuilder::StringBuilder(const char* str, int32_t startIndex, int32_t endIndex) {
  appendRange(str, startIndex, endIndex);
}

StringBuilder::StringBuilder(const String& str) { Append(str); }

StringBuilder::StringBuilder(const String& str, int32_t startIndex, int32_t endIndex) {
  Append(str, startIndex, endIndex);
}

StringBuilder::StringBuilder(std::initializer_list<String> list) { Append(list); }

StringBuilder::StringBuilder(char separator, std::initializer_list<String> list) {
  Append(separator, list);
}

StringBuilder::~StringBuilder() { Memory::Free(buffer); }

// A null text just leaves the builder empty, whereas the range forms assert that the pointer is
// not null.
void StringBuilder::Set(const char* str) {
  Clear();
  if (str) appendRange(str, 0, EndOfString);
}

void StringBuilder::Set(const char* str, int32_t startIndex, int32_t endIndex) {
  Clear();
  appendRange(str, startIndex, endIndex);
}

void StringBuilder::Set(const String& str) {
  Clear();
  Append(str);
}

void StringBuilder::Set(const String& str, int32_t startIndex, int32_t endIndex) {
  Clear();
  Append(str, startIndex, endIndex);
}

void StringBuilder::Set(std::initializer_list<String> list) {
  Clear();
  Append(list);
}

void StringBuilder::Set(char separator, std::initializer_list<String> list) {
  Clear();
  Append(separator, list);
}

void StringBuilder::Append(char c) {
  ensureRoom(1);
  buffer[size++] = c;
  buffer[size] = 0;
}

void StringBuilder::Append(const char* str) {
  if (str) appendRange(str, 0, EndOfString);
}

void StringBuilder::Append(const char* str, int32_t startIndex, int32_t endIndex) {
  appendRange(str, startIndex, endIndex);
}

void StringBuilder::Append(const String& str) { appendRange(str.CStr(), 0, str.Length()); }

// An empty range fails the assert here, while the `const char*` form accepts one and appends
// nothing. EndOfString has to be resolved first, because -1 would fail the same check.
void StringBuilder::Append(const String& str, int32_t startIndex, int32_t endIndex) {
  const int32_t strLen = str.Length();
  if (endIndex == EndOfString) endIndex = strLen;
  QEL_ASSERT((startIndex >= 0) && (startIndex < endIndex));
  QEL_ASSERT(endIndex <= strLen);
  appendRange(str.CStr(), startIndex, endIndex);
}

void StringBuilder::Append(std::initializer_list<String> list) {
  for (const String& str : list) Append(str);
}

void StringBuilder::Append(char separator, std::initializer_list<String> list) {
  for (const String& str : list) {
    Append(str);
    Append(separator);
  }
  // Each string was followed by a separator, so ',' with "a" and "b" gives "a,b," and this takes
  // the last one off. With an empty list it would remove a character of the earlier text instead,
  // or fail the assert in PopBack.
  PopBack();
}

// Makes sure that `size + numChars + 1` bytes fit, keeping the text. `capacity` is the limit
// handed out so far and `allocated` the real block size, so many steps only raise the former. From
// empty, the first character gives 128 for both; the next steps give 256 and 256, then 384 and
// 512, and the step to 512 needs no reallocation.
void StringBuilder::ensureRoom(int32_t numChars) {
  // The text, the new characters and the terminator must stay countable in a length.
  constexpr int64_t kMaxRoom = INT32_MAX;
  const int64_t room = int64_t{size} + numChars + 1;
  QEL_ASSERT(room <= kMaxRoom);
  if (room < capacity) return;
  // The capacity grows in steps of 128 bytes and more; the block behind it doubles, so that
  // appending a long text costs amortised constant time. Both stop at what a length counts.
  const auto newCapacity = static_cast<int32_t>(std::min<int64_t>(
      int64_t{capacity} + (numChars + 1 > kMinGrowth ? numChars + 1 : kMinGrowth), kMaxRoom));
  if (newCapacity > allocated) {
    const bool fresh = buffer == nullptr;
    const auto doubled = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{allocated}, kMaxRoom));
    allocated = newCapacity > doubled ? newCapacity : doubled;
    buffer = static_cast<char*>(Memory::Realloc(buffer, allocated));
    // A fresh block holds no text yet, and after a bare Reserve it must already read as an empty
    // string.
    if (fresh) buffer[0] = 0;
  }
  capacity = newCapacity;
}

// The source must not lie in the builder's own text, since ensureRoom may move the block while
// `ptr` still points to the old one.
void StringBuilder::appendRange(const char* ptr, int32_t startIndex, int32_t endIndex) {
  // clang-format off
  QEL_ASSERT(ptr && ((ptr < this->buffer) || (ptr >= (this->buffer+this->size))));
  // clang-format on
  const bool toEnd = endIndex == EndOfString;
  if (toEnd) endIndex = TextLength(ptr);
  QEL_ASSERT(endIndex >= startIndex);
  // A range may not start before the text, as the String range form may not.
  QEL_ASSERT(startIndex >= 0);
  const int32_t n = endIndex - startIndex;
  // Returning before ensureRoom means that appending nothing allocates nothing, so `buffer` may
  // still be null afterwards.
  if (n == 0) return;
  ensureRoom(n);
  QEL_ASSERT(this->buffer);
  // Like a bounded string copy: a zero byte in the source ends the copy, and zeros fill the rest.
  // A range that runs to the end of the text has none; one that starts past the terminator copies
  // nothing, so nothing behind the terminator is read.
  const auto before = static_cast<int32_t>(strnlen(ptr, static_cast<size_t>(endIndex)));
  // For "abc" with the range 1 to 5, n is 4 and `before` is 3, so 2 characters are copied and 2
  // zeros fill the rest. The size still grows by 4.
  const int32_t copied = toEnd ? n : std::max(before - startIndex, 0);
  Memory::Copy(ptr + startIndex, buffer + size, copied);
  if (copied < n) Memory::Clear(buffer + size + copied, n - copied);
  size += n;
  buffer[size] = 0;
}

bool StringBuilder::AppendFormat(int32_t maxLength, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = AppendFormatList(maxLength, format, args);
  va_end(args);
  return ok;
}

bool StringBuilder::AppendFormatList(int32_t maxLength, const char* format, va_list args) {
  // Formatting takes the length as an unsigned size: a negative one would be unbounded.
  if (maxLength <= 0) return false;
  // Room for what the text takes, measured first, rather than for the whole bound.
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves
  // `args` for the real one.
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed < 0) return false;
  ensureRoom(std::min(needed + 1, maxLength));
  // The bound is maxLength, not the room just made, yet no more than the smaller of `needed + 1`
  // and maxLength bytes are written, which is what was reserved.
  const int written = std::vsnprintf(buffer + size, maxLength, format, args);
  // With maxLength 8, a result of 6 characters is accepted and one of 7 is refused.
  if (written >= 0 && written < maxLength - 1) {
    size += written;
    return true;
  }
  // The refused text has already been written behind the old one; putting the terminator back at
  // the unchanged size cuts it off.
  buffer[size] = 0;
  return false;
}

bool StringBuilder::Format(int32_t maxLength, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = FormatList(maxLength, format, args);
  va_end(args);
  return ok;
}

bool StringBuilder::FormatList(int32_t maxLength, const char* format, va_list args) {
  Clear();
  return AppendFormatList(maxLength, format, args);
}

String StringBuilder::GetString() const {
  return size > 0 ? String::copyOf(buffer, size) : String();
}

// Without a block the answer is an empty String whatever the indices are. Once there is one, an
// empty or reversed range fails the assert.
String StringBuilder::GetSubString(int32_t startIndex, int32_t endIndex) const {
  if (!buffer) return String();
  if (endIndex == EndOfString) endIndex = size;
  QEL_ASSERT((startIndex >= 0) && (startIndex < endIndex));
  QEL_ASSERT(endIndex <= this->size);
  return String::copyOf(buffer + startIndex, endIndex - startIndex);
}

// Never null: a builder without a block answers a static empty string. The pointer is good until
// the block moves or is freed.
const char* StringBuilder::CStr() const { return buffer ? buffer : kEmpty; }

// Keeps the block and its capacity, so refilling the builder needn't allocate again.
void StringBuilder::Clear() {
  if (buffer) buffer[0] = 0;
  size = 0;
}

// The index becomes the new length and must be below the current one, so truncating to the present
// length fails the assert.
void StringBuilder::Truncate(int32_t index) {
  QEL_ASSERT((index >= 0) && (index < this->size));
  buffer[index] = 0;
  size = index;
}

char StringBuilder::At(int32_t index) const {
  QEL_ASSERT((index >= 0) && (index < this->size));
  return buffer[index];
}

char StringBuilder::Back() const {
  QEL_ASSERT(this->size > 0);
  return buffer[size - 1];
}

char StringBuilder::PopBack() {
  QEL_ASSERT(this->size > 0);
  const char c = buffer[--size];
  buffer[size] = 0;
  return c;
}

// Replaces matchLen characters at `occur` by shifting the tail and then copying the new text into
// the gap. For the first "-" in "a-b-c" replaced by "::", growth is 1 and the tail "b-c" moves
// from 2 to 3. The terminator goes to 6, the new size.
void StringBuilder::substituteCommon(char* occur, int32_t matchLen, int32_t substLen,
                                     const char* subst) {
  QEL_ASSERT((occur >= this->buffer) && (occur < (this->buffer + this->size)));
  const int32_t growth = substLen - matchLen;
  if (growth >= 1) {
    // ensureRoom may move the block, so the position is kept as an offset and turned back into a
    // pointer afterwards.
    const auto offset = occur - buffer;
    ensureRoom(growth);
    occur = buffer + offset;
  }
  const auto tail = static_cast<int32_t>(buffer + size - (occur + matchLen));
  // The tail must move before the new text is copied in, or a longer replacement would overwrite
  // its start. Source and target can overlap, hence a move and not a copy.
  if (matchLen != substLen && tail > 0) Memory::Move(occur + matchLen, occur + substLen, tail);
  occur[substLen + (tail > 0 ? tail : 0)] = 0;
  size += growth;
  if (substLen >= 1) Memory::Copy(subst, occur, substLen);
}

// Text joined by a replacement can match again: "ab" replaced by "a" turns "abb" into "ab" and
// then "a", counting 2. A match that would begin before the resume point is not found: removing
// "ab" from "aabb" leaves "ab" with a count of 1.
int32_t StringBuilder::SubstituteAll(const char* match, const char* subst) {
  QEL_ASSERT(match && subst);
  QEL_ASSERT(match[0] != 0);
  if (!buffer) return 0;
  const int32_t matchLen = TextLength(match);
  const int32_t substLen = TextLength(subst);
  // Resuming at the occurrence would find the inserted match again, without end.
  const bool substContainsMatch = std::strstr(subst, match) != nullptr;
  int32_t count = 0;
  char* occur = std::strstr(buffer, match);
  while (occur) {
    const auto offset = static_cast<int32_t>(occur - buffer);
    substituteCommon(occur, matchLen, substLen, subst);
    ++count;
    const int32_t resume = substContainsMatch ? offset + substLen : offset;
    occur = std::strstr(buffer + resume, match);
  }
  return count;
}

int32_t StringBuilder::SubstituteAll(const String& match, const String& subst) {
  return SubstituteAll(match.CStr(), subst.CStr());
}

bool StringBuilder::SubstituteFirst(const char* match, const char* subst) {
  QEL_ASSERT(match && subst);
  QEL_ASSERT(match[0] != 0);
  if (!buffer) return false;
  char* occur = std::strstr(buffer, match);
  if (!occur) return false;
  substituteCommon(occur, TextLength(match), TextLength(subst), subst);
  return true;
}

bool StringBuilder::SubstituteFirst(const String& match, const String& subst) {
  return SubstituteFirst(match.CStr(), subst.CStr());
}

// Equal indices insert without removing anything: 1, 1 and "X" turn "abcd" into "aXbcd". The start
// must lie on an existing character, so this can't append at the end.
void StringBuilder::SubstituteRange(int32_t startIndex, int32_t endIndex, const char* subst) {
  QEL_ASSERT(this->buffer);
  QEL_ASSERT(subst);
  QEL_ASSERT(startIndex < this->size);
  if (endIndex == EndOfString) {
    endIndex = size;
  } else {
    QEL_ASSERT(endIndex <= this->size);
  }
  substituteCommon(buffer + startIndex, endIndex - startIndex, TextLength(subst), subst);
}

// Reads `endIndex` from the function that uses it, so each user needs a parameter of that name.
#define QEL_CHECK_SEARCH(setName) \
  QEL_ASSERT(0 != setName);       \
  QEL_ASSERT((EndOfString == endIndex) || (endIndex >= startIndex))

int32_t StringBuilder::FindFirstOf(int32_t startIndex, int32_t endIndex, const char* delims) const {
  QEL_CHECK_SEARCH(delims);
  QEL_ASSERT(startIndex < this->size);
  if (!buffer) return -1;
  return FirstOf(buffer, size, startIndex, endIndex, delims, true);
}

int32_t StringBuilder::FindFirstNotOf(int32_t startIndex, int32_t endIndex,
                                      const char* delims) const {
  QEL_CHECK_SEARCH(delims);
  QEL_ASSERT(startIndex < this->size);
  if (!buffer) return -1;
  return FirstOf(buffer, size, startIndex, endIndex, delims, false);
}

int32_t StringBuilder::FindLastOf(int32_t startIndex, int32_t endIndex, const char* delims) const {
  QEL_CHECK_SEARCH(delims);
  QEL_ASSERT(startIndex < this->size);
  if (!buffer) return -1;
  return LastOf(buffer, size, startIndex, endIndex, delims, true);
}

int32_t StringBuilder::FindLastNotOf(int32_t startIndex, int32_t endIndex,
                                     const char* delims) const {
  QEL_CHECK_SEARCH(delims);
  QEL_ASSERT(startIndex < this->size);
  if (!buffer) return -1;
  return LastOf(buffer, size, startIndex, endIndex, delims, false);
}

int32_t StringBuilder::FindSubString(int32_t startIndex, int32_t endIndex,
                                     const char* subStr) const {
  // Tested before the asserts, so a builder without a block answers -1 here, while the other
  // member searches assert on startIndex first.
  if (!buffer) return -1;
  QEL_CHECK_SEARCH(subStr);
  QEL_ASSERT(startIndex < this->size);
  return SubString(buffer, startIndex, endIndex, subStr);
}

int32_t StringBuilder::FindFirstOf(const char* str, int32_t startIndex, int32_t endIndex,
                                   const char* delims) {
  QEL_ASSERT(str);
  QEL_CHECK_SEARCH(delims);
  return FirstOf(str, TextLength(str), startIndex, endIndex, delims, true);
}

int32_t StringBuilder::FindFirstNotOf(const char* str, int32_t startIndex, int32_t endIndex,
                                      const char* delims) {
  QEL_ASSERT(str);
  QEL_CHECK_SEARCH(delims);
  return FirstOf(str, TextLength(str), startIndex, endIndex, delims, false);
}

int32_t StringBuilder::FindLastOf(const char* str, int32_t startIndex, int32_t endIndex,
                                  const char* delims) {
  QEL_ASSERT(str);
  QEL_CHECK_SEARCH(delims);
  return LastOf(str, TextLength(str), startIndex, endIndex, delims, true);
}

int32_t StringBuilder::FindLastNotOf(const char* str, int32_t startIndex, int32_t endIndex,
                                     const char* delims) {
  QEL_ASSERT(str);
  QEL_CHECK_SEARCH(delims);
  return LastOf(str, TextLength(str), startIndex, endIndex, delims, false);
}

int32_t StringBuilder::FindSubString(const char* str, int32_t startIndex, int32_t endIndex,
                                     const char* subStr) {
  QEL_ASSERT(str);
  QEL_CHECK_SEARCH(subStr);
  // strstr must not start behind the terminator. strnlen reads at most startIndex characters, and
  // a start exactly on the terminator is let through.
  if (startIndex > 0 && static_cast<int32_t>(strnlen(str, startIndex)) < startIndex) return -1;
  return SubString(str, startIndex, endIndex, subStr);
}

#undef QEL_CHECK_SEARCH

bool StringBuilder::Contains(const char* str) const {
  QEL_ASSERT(str);
  // The block may be null here. As a result an empty builder doesn't even contain "", although the
  // static form finds "" in any text.
  if (size == 0) return false;
  return std::strstr(buffer, str) != nullptr;
}

bool StringBuilder::Contains(const char* str, const char* subStr) {
  QEL_ASSERT(str && subStr);
  return std::strstr(str, subStr) != nullptr;
}

int32_t StringBuilder::Tokenize(const char* delims, Array<String>& outTokens) {
  QEL_ASSERT(nullptr != delims);
  outTokens.Clear();
  int32_t i = 0;
  while (i < size) {
    while (i < size && InSet(delims, buffer[i])) ++i;
    const int32_t start = i;
    while (i < size && !InSet(delims, buffer[i])) ++i;
    // Tokens are copied out, so they outlast the Clear below. Runs of delimiters give no empty
    // tokens: " a,, b" split at " ," gives "a" and "b".
    if (i > start) outTokens.Add(String::copyOf(buffer + start, i - start));
  }
  Clear();
  return outTokens.Size();
}

// A fence counts only where a token would start: with '"' and a space, `a "b c" d` gives "a", "b
// c" and "d", but `x"b c"` splits at the space. A fence that is also in `delims` is skipped as a
// delimiter and never opens a token.
int32_t StringBuilder::Tokenize(const char* delims, char fence, Array<String>& outTokens) {
  QEL_ASSERT(nullptr != delims);
  outTokens.Clear();
  int32_t i = 0;
  while (i < size) {
    while (i < size && InSet(delims, buffer[i])) ++i;
    if (i >= size) break;
    if (buffer[i] == fence) {
      const char* closing = std::strchr(buffer + i + 1, fence);
      if (closing) {
        const auto end = static_cast<int32_t>(closing - buffer);
        // An empty pair of fences adds no token.
        if (end > i + 1) outTokens.Add(String::copyOf(buffer + i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      // Without a closing fence, the opening one is dropped and the rest is split as plain text.
      ++i;
    }
    int32_t end = i;
    while (end < size && !InSet(delims, buffer[end])) ++end;
    if (end > i) outTokens.Add(String::copyOf(buffer + i, end - i));
    if (end >= size) break;
    i = end + 1;
  }
  Clear();
  return outTokens.Size();
}

}  // namespace qelengine
