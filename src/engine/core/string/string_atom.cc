/*
 * Interns texts: each distinct non-empty text is stored once in a process-wide table, and an atom
 * holds just a pointer to its header. Constructing or assigning from characters hashes them, then
 * Add searches one bucket under the table's lock and copies the text into the chunk buffer only if
 * it is new. Headers stay at a fixed address, which atoms rely on for sharing and ordering.
 */
#include "engine/core/string/string_atom.h"

#include <cstdint>
#include <cstring>

#include "engine/core/string/string.h"

namespace qelengine {
namespace {

constexpr int32_t kHeaderSize = sizeof(stringAtomBuffer::Header);
constexpr uintptr_t kAlignment = 16;

const char kEmpty[] = "";

}  // namespace

stringAtomBuffer::~stringAtomBuffer() {
  for (uint8_t* chunk : chunks) Memory::Free(chunk);
}

void stringAtomBuffer::allocChunk() {
  auto* chunk = static_cast<uint8_t*>(Memory::Alloc(chunkSize));
  chunks.Add(chunk);
  curPos = chunk;
}

const stringAtomBuffer::Header* stringAtomBuffer::AddString(const stringAtomTable* table,
                                                            int32_t hash, const char* str) {
  QEL_ASSERT(nullptr != table);
  QEL_ASSERT(nullptr != str);
  if (chunks.Empty()) allocChunk();
  const int32_t length = static_cast<int32_t>(std::strlen(str));
  const int32_t requiredSize = length + kHeaderSize + 1;
  // A text never spans two chunks, so header, characters and terminator must fit into one.
  QEL_ASSERT(requiredSize < this->chunkSize);
  // The rest of the old chunk stays unused when the text does not fit. The test also opens a new
  // chunk once rounding has brought curPos to the end.
  if (curPos + requiredSize >= chunks.Back() + chunkSize) allocChunk();

  auto* header = reinterpret_cast<Header*>(curPos);
  char* characters = reinterpret_cast<char*>(curPos + kHeaderSize);
  header->table = table;
  header->hash = hash;
  header->length = length;
  header->str = characters;
  Memory::Copy(str, characters, length + 1);

  // Rounds up so that the next header is aligned. If a header takes 24 bytes, a 5-character text
  // needs 30, and the next header starts 32 bytes after this one.
  const uintptr_t next = reinterpret_cast<uintptr_t>(curPos) + requiredSize;
  curPos = reinterpret_cast<uint8_t*>((next + kAlignment - 1) & ~(kAlignment - 1));
  return header;
}

bool stringAtomTable::Entry::operator<(const Entry& rhs) const {
  return std::strcmp(header->str, rhs.header->str) < 0;
}

bool stringAtomTable::Entry::operator==(const Entry& rhs) const {
  // Comparing hashes first rejects most different texts cheaply; the order above uses the
  // characters alone.
  return header->hash == rhs.header->hash && std::strcmp(header->str, rhs.header->str) == 0;
}

stringAtomTable* stringAtomTable::singletonPtr() {
  // Never deleted, so atoms held by static objects stay usable while the process shuts down.
  static stringAtomTable* const table = new stringAtomTable();
  return table;
}

int32_t stringAtomTable::HashString(const char* str) {
  // Unsigned, so the multiplications wrap modulo 2^32 instead of overflowing.
  uint32_t h = 0;
  for (const char* c = str; *c; ++c) {
    // Bytes of 128 and above count as negative.
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
    h *= 1025;
    h ^= h >> 6;
  }
  h *= 9;
  h ^= h >> 11;
  h *= 32769;
  return static_cast<int32_t>(h);
}

const stringAtomTable::Header* stringAtomTable::FindLocked(int32_t hash, const char* str) const {
  // The mask gives a valid index for a negative hash too, but it needs kNumBuckets to be a power
  // of two. The caller must hold the mutex.
  const Set<Entry>& bucket = buckets[hash & (kNumBuckets - 1)];
  // A temporary header that lets the bucket be searched without storing the text; its length of 0
  // is not read by the comparisons.
  const Header probe{this, hash, 0, str};
  const int32_t index = bucket.LowerBound(Entry{&probe});
  if (index >= bucket.Size()) return nullptr;
  const Entry* ptr = &bucket[index];
  QEL_ASSERT(nullptr != ptr->header);
  // LowerBound gives the first entry not below the text, which may be a different one: in a bucket
  // of "b" and "d", searching for "c" lands on "d".
  if (ptr->header->hash != hash || std::strcmp(ptr->header->str, str) != 0) return nullptr;
  return ptr->header;
}

const stringAtomTable::Header* stringAtomTable::Find(int32_t hash, const char* str) const {
  std::lock_guard lock(mutex);
  return FindLocked(hash, str);
}

const stringAtomTable::Header* stringAtomTable::Add(int32_t hash, const char* str) {
  std::lock_guard lock(mutex);
  // FindLocked rather than Find, because the lock is already held.
  if (const Header* found = FindLocked(hash, str)) return found;
  const Header* newHeader = buffer.AddString(this, hash, str);
  QEL_ASSERT(nullptr != newHeader);
  ++numAtoms;
  buckets[hash & (kNumBuckets - 1)].Add(Entry{newHeader});
  return newHeader;
}

int32_t stringAtomTable::NumAtoms() const {
  std::lock_guard lock(mutex);
  return numAtoms;
}

StringAtom::StringAtom(const char* str) { intern(str); }

StringAtom::StringAtom(const String& str) { intern(str.CStr()); }

StringAtom& StringAtom::operator=(const String& rhs) {
  intern(rhs.CStr());
  return *this;
}

StringAtom& StringAtom::operator=(const char* rhs) {
  intern(rhs);
  return *this;
}

void StringAtom::intern(const char* str) {
  // Null and empty input both become the null atom, so no header is stored for the empty text.
  if (str == nullptr || str[0] == 0) {
    data = nullptr;
    return;
  }
  // Add searches under its lock before it stores, so two threads interning one text share it.
  data = stringAtomTable::singletonPtr()->Add(stringAtomTable::HashString(str), str);
}

void StringAtom::copy(const StringAtom& rhs) {
  if (rhs.data) QEL_ASSERT(rhs.data->table == stringAtomTable::singletonPtr());
  data = rhs.data;
}

const char* StringAtom::CStr() const { return data ? data->str : kEmpty; }

String StringAtom::AsString() const { return data ? String(data->str) : String(); }

bool StringAtom::operator==(const char* rhs) const {
  // The null atom equals a null pointer as well as an empty C string.
  if (data == nullptr) return rhs == nullptr || rhs[0] == 0;
  if (rhs == nullptr) return false;
  return std::strcmp(data->str, rhs) == 0;
}

bool StringAtom::operator<(const StringAtom& rhs) const {
  if (data && rhs.data) QEL_ASSERT(this->data->table == rhs.data->table);
  // The null atom counts as address 0 and sorts before the others. Comparing integers avoids
  // ordering pointers into unrelated chunks.
  return reinterpret_cast<uintptr_t>(data) < reinterpret_cast<uintptr_t>(rhs.data);
}

}  // namespace qelengine
