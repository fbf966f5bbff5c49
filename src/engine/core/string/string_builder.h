// A growable text buffer: appending, formatting, substitution, searching and tokenizing, with the
// result handed out as a String. The text is always zero-terminated once a block exists. A
// builder cannot append a part of its own text. Used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>

#include "engine/core/containers/array.h"
#include "engine/core/string/string.h"

namespace qelengine {

class StringBuilder {
 public:
  // An end index that stands for the current end; searches return -1 for nothing found.
  static constexpr int32_t EndOfString = -1;

  StringBuilder() = default;
  StringBuilder(const char* str);
  StringBuilder(const char* str, int32_t startIndex, int32_t endIndex);
  StringBuilder(const String& str);
  StringBuilder(const String& str, int32_t startIndex, int32_t endIndex);
  StringBuilder(std::initializer_list<String> list);
  StringBuilder(char separator, std::initializer_list<String> list);
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;
  ~StringBuilder();

  void Set(const char* str);
  void Set(const char* str, int32_t startIndex, int32_t endIndex);
  void Set(const String& str);
  void Set(const String& str, int32_t startIndex, int32_t endIndex);
  void Set(std::initializer_list<String> list);
  void Set(char separator, std::initializer_list<String> list);

  void Append(char c);
  void Append(const char* str);
  // A range that starts below 0 or ends before its start is fatal; the part of one that lies past
  // its source's terminator is filled with zeros, and nothing behind the terminator is read.
  void Append(const char* str, int32_t startIndex, int32_t endIndex);
  void Append(const String& str);
  void Append(const String& str, int32_t startIndex, int32_t endIndex);
  void Append(std::initializer_list<String> list);
  // Each string followed by the separator, without the last one; the list must not be empty.
  void Append(char separator, std::initializer_list<String> list);

  // At most maxLength bytes with the terminator; false, with the text unchanged, when the result
  // has maxLength - 1 characters or more, or when maxLength is not positive.
  bool AppendFormat(int32_t maxLength, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  bool AppendFormatList(int32_t maxLength, const char* format, va_list args);
  // Clear, then as AppendFormat: a refused format leaves the text empty.
  bool Format(int32_t maxLength, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool FormatList(int32_t maxLength, const char* format, va_list args);

  String GetString() const;
  String GetSubString(int32_t startIndex, int32_t endIndex) const;
  const char* CStr() const;
  int32_t Length() const { return size; }
  int32_t Capacity() const { return capacity; }
  // Room for the text, numChars more and the terminator; more than a length counts is fatal, as
  // is any append that would grow the text past it.
  void Reserve(int32_t numChars) { ensureRoom(numChars); }
  void Clear();
  void Truncate(int32_t index);
  char At(int32_t index) const;
  char Back() const;
  char PopBack();

  // Counts the replacements. Searching resumes where the last occurrence began, or behind the
  // inserted text when that contains the match itself.
  int32_t SubstituteAll(const char* match, const char* subst);
  int32_t SubstituteAll(const String& match, const String& subst);
  bool SubstituteFirst(const char* match, const char* subst);
  bool SubstituteFirst(const String& match, const String& subst);
  void SubstituteRange(int32_t startIndex, int32_t endIndex, const char* subst);

  // Forward searches answer absolute positions; the backward ones answer positions relative to
  // startIndex.
  int32_t FindFirstOf(int32_t startIndex, int32_t endIndex, const char* delims) const;
  int32_t FindFirstNotOf(int32_t startIndex, int32_t endIndex, const char* delims) const;
  int32_t FindLastOf(int32_t startIndex, int32_t endIndex, const char* delims) const;
  int32_t FindLastNotOf(int32_t startIndex, int32_t endIndex, const char* delims) const;
  int32_t FindSubString(int32_t startIndex, int32_t endIndex, const char* subStr) const;
  static int32_t FindFirstOf(const char* str, int32_t startIndex, int32_t endIndex,
                             const char* delims);
  static int32_t FindFirstNotOf(const char* str, int32_t startIndex, int32_t endIndex,
                                const char* delims);
  static int32_t FindLastOf(const char* str, int32_t startIndex, int32_t endIndex,
                            const char* delims);
  static int32_t FindLastNotOf(const char* str, int32_t startIndex, int32_t endIndex,
                               const char* delims);
  static int32_t FindSubString(const char* str, int32_t startIndex, int32_t endIndex,
                               const char* subStr);
  bool Contains(const char* str) const;
  static bool Contains(const char* str, const char* subStr);

  // Splits into runs of non-delimiters and empties the builder. With a fence character, text
  // between two fences is one token.
  int32_t Tokenize(const char* delims, Array<String>& outTokens);
  int32_t Tokenize(const char* delims, char fence, Array<String>& outTokens);

 private:
  void ensureRoom(int32_t numChars);
  void appendRange(const char* ptr, int32_t startIndex, int32_t endIndex);
  void substituteCommon(char* occur, int32_t matchLen, int32_t substLen, const char* subst);

  char* buffer = nullptr;
  int32_t capacity = 0;
  int32_t size = 0;
  int32_t allocated = 0;  // bytes of the block, at least `capacity`
};

}  // namespace qelengine
