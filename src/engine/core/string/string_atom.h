// Interned texts. Every distinct text exists once in the process, so atoms compare and copy as
// single pointers. The table lives until the process ends; atoms are never removed. Interning
// takes the table's mutex; an atom can be read, copied and compared on any thread without it.
// A text must fit a chunk with its header: one of more than 16358 characters is fatal.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/core/containers/array.h"
#include "engine/core/containers/set.h"

namespace qelengine {

class String;
class stringAtomTable;

// Storage of the atoms: a header and the characters, 16-byte aligned, bump-allocated in chunks of
// 16 KiB that are never freed.
class stringAtomBuffer {
 public:
  struct Header {
    const stringAtomTable* table;
    int32_t hash;
    int32_t length;
    const char* str;
  };
  static_assert(sizeof(Header) == 24);

  static constexpr int32_t chunkSize = 16 * 1024;

  stringAtomBuffer() = default;
  // The process's table is never destroyed, so its atoms stay valid to the end.
  ~stringAtomBuffer();
  stringAtomBuffer(const stringAtomBuffer&) = delete;
  stringAtomBuffer& operator=(const stringAtomBuffer&) = delete;

  const Header* AddString(const stringAtomTable* table, int32_t hash, const char* str);

  int32_t NumChunks() const { return chunks.Size(); }
  const uint8_t* Chunk(int32_t index) const { return chunks[index]; }

 private:
  void allocChunk();

  Array<uint8_t*> chunks;
  uint8_t* curPos = nullptr;
};

class stringAtomTable {
 public:
  using Header = stringAtomBuffer::Header;

  // Ordered by text; equal when both hash and text are equal.
  struct Entry {
    const Header* header = nullptr;
    bool operator<(const Entry& rhs) const;
    bool operator==(const Entry& rhs) const;
  };

  static constexpr int32_t kNumBuckets = 1024;

  // The one table of the process, created on first use and never destroyed.
  static stringAtomTable* singletonPtr();

  const Header* Find(int32_t hash, const char* str) const;
  const Header* Add(int32_t hash, const char* str);
  static int32_t HashString(const char* str);

  int32_t NumAtoms() const;
  const stringAtomBuffer& Buffer() const { return buffer; }

 private:
  stringAtomTable() = default;
  const Header* FindLocked(int32_t hash, const char* str) const;

  stringAtomBuffer buffer;
  int32_t numAtoms = 0;
  Set<Entry> buckets[kNumBuckets];
  mutable std::mutex mutex;
};

class StringAtom {
 public:
  StringAtom() = default;
  StringAtom(const char* str);
  StringAtom(const String& str);
  StringAtom(const StringAtom& rhs) { copy(rhs); }

  StringAtom& operator=(const StringAtom& rhs) {
    copy(rhs);
    return *this;
  }
  StringAtom& operator=(const String& rhs);
  StringAtom& operator=(const char* rhs);

  const char* CStr() const;
  int32_t Length() const { return data ? data->length : 0; }
  bool IsValid() const { return data != nullptr; }
  bool Empty() const { return data == nullptr; }
  void Clear() { data = nullptr; }
  String AsString() const;
  const stringAtomBuffer::Header* GetHeader() const { return data; }

  bool operator==(const StringAtom& rhs) const { return data == rhs.data; }
  bool operator!=(const StringAtom& rhs) const { return data != rhs.data; }
  bool operator==(const char* rhs) const;
  bool operator!=(const char* rhs) const { return !(*this == rhs); }
  // By header address: stable while the process runs, but not alphabetical.
  bool operator<(const StringAtom& rhs) const;

 private:
  void copy(const StringAtom& rhs);
  void intern(const char* str);

  const stringAtomBuffer::Header* data = nullptr;
};

}  // namespace qelengine
