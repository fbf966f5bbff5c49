/*
 * Checks the reference-counted string and the interned atom, which gives equal texts one shared
 * header. The string tests cover ranges, ordering, shared blocks and assignment from a string's
 * own text. The atom tests go from identity to interning from several threads, then compare the
 * hash with a separate Python model and check how headers are laid out in chunks. Atoms live in a
 * table shared by these tests, so counts are taken as differences.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/string/string.h"
#include "engine/core/string/string_atom.h"
#include "support/engine_death.h"
#include "support/process.h"

namespace qelengine {
namespace {

using support::ExpectEngineDeath;

TEST(String, NullEmptyAndRanges) {
  const String null;
  const String fromEmpty("");
  const String fromNullPointer(static_cast<const char*>(nullptr));
  // A default string, one made from "" and one made from a null pointer must be indistinguishable:
  // no block, so a count of 0, but still readable as "".
  for (const String* s : {&null, &fromEmpty, &fromNullPointer}) {
    EXPECT_FALSE(s->IsValid());
    EXPECT_STREQ(s->CStr(), "");
    EXPECT_EQ(s->Length(), 0);
    EXPECT_EQ(s->Front(), 0);
    EXPECT_EQ(s->RefCount(), 0);
  }
  EXPECT_TRUE(null == "");

  const char abcd[] = "abcd";
  EXPECT_EQ(String(abcd, 2, String::EndOfString), "cd");
  // The end index is exclusive, so 1 to 3 takes the "b" and the "c".
  EXPECT_EQ(String(abcd, 1, 3), "bc");
  const String whole(abcd);
  EXPECT_EQ(String(whole, 1, -1), "bcd");
  EXPECT_EQ(whole.Back(), 'd');
  EXPECT_EQ(String(StringAtom("atom text")), "atom text");

  // An empty range inside the text is refused; it does not give the null string.
  ExpectEngineDeath([&] { String(abcd, 2, 2); }, "startIndex < endIndex");
  // An end past the text's terminator, as the String range form refuses one past its length.
  const char ab[] = "ab";
  EXPECT_EQ(String(ab, 0, 2), "ab");
  ExpectEngineDeath([&] { String(ab, 0, 6); }, "endIndex <= textLength");
  ExpectEngineDeath([&] { String(ab, 1, 3); }, "endIndex <= textLength");
  ExpectEngineDeath([&] { String().Assign(ab, 0, 6); }, "endIndex <= textLength");
  // A range starting on the terminator is the null string, whatever its end; the order of the
  // range checks is kept, so an inverted range is still reported as one.
  EXPECT_FALSE(String(ab, 2, 6).IsValid());
  ExpectEngineDeath([&] { String(ab, 5, 3); }, "startIndex < endIndex");
  ExpectEngineDeath([&] { String(ab, -1, String::EndOfString); }, "startIndex >= 0");
  ExpectEngineDeath([&] { String().Assign(ab, -2, 1); }, "startIndex >= 0");
  ExpectEngineDeath([] { String(String("abc"), 0, 4); }, "endIndex <= rhs.Length()");
  ExpectEngineDeath([] { String(String("abc"), -1, 2); },
                    "(startIndex >= 0) && (startIndex < endIndex)");
  // A string may be built from a null pointer but not compared with one, on either side. An atom
  // does allow that comparison.
  ExpectEngineDeath([] { (void)(String("a") == static_cast<const char*>(nullptr)); }, "0 != s1");
  ExpectEngineDeath([] { (void)(static_cast<const char*>(nullptr) < String("a")); }, "0 != s0");
}

TEST(String, CopiesShareOneBlockAndCompareInStrcmpOrder) {
  const String a("banana");
  const String b = a;
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_TRUE(a == b && a <= b && a >= b);
  EXPECT_FALSE(a != b || a < b || a > b);

  // The order field holds the expected sign of the comparison. Bytes compare as unsigned, so
  // "\xe9", which is 233, sorts after "z"; as a signed character it would be negative and sort
  // before it.
  const struct {
    const char* left;
    const char* right;
    int order;
  } cases[] = {
      {"abc", "abd", -1}, {"abc", "ab", 1}, {"\xe9", "z", 1}, {"", "a", -1}, {"x", "x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    const String left(c.left);
    const String right(c.right);
    EXPECT_EQ(left < right, c.order < 0);
    EXPECT_EQ(left > right, c.order > 0);
    EXPECT_EQ(left == right, c.order == 0);
    // Raw text appears on the right here and on the left in the next check, so the mixed operators
    // are covered both ways.
    EXPECT_EQ(left <= c.right, c.order <= 0);
    EXPECT_EQ(c.left >= right, c.order >= 0);
    EXPECT_EQ(left == StringAtom(c.right), c.order == 0);
  }
}

TEST(String, AssigningItsOwnTextCopiesBeforeReleasing) {
  // Each string is the only owner of its block, so releasing first would read freed memory.
  String s("abcdef");
  s.Assign(s, 1, 4);
  EXPECT_EQ(s, "bcd");
  s.Assign(s.CStr(), 1, String::EndOfString);
  EXPECT_EQ(s, "cd");
  s = s.CStr();
  EXPECT_EQ(s, "cd");
  const String& itself = s;
  s = itself;
  EXPECT_EQ(s, "cd");
  EXPECT_EQ(s.RefCount(), 1);
  // The copy raises the count to 2. Moving it back drops one of the two references, and the count
  // must return to 1 without the block being freed.
  String t = s;
  s = std::move(t);
  EXPECT_EQ(s.RefCount(), 1);
  s.Clear();
  EXPECT_FALSE(s.IsValid());
}

TEST(StringAtom, InterningGivesOneHeaderPerText) {
  const StringAtom a("abc");
  const StringAtom b(String("abc"));
  // One header per text is what lets equal atoms be recognised by address.
  EXPECT_EQ(a.GetHeader(), b.GetHeader());
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == "abc");
  EXPECT_FALSE(a == static_cast<const char*>(nullptr));
  EXPECT_NE(StringAtom("abd"), a);
  EXPECT_EQ(a.AsString(), "abc");

  const StringAtom empty("");
  EXPECT_FALSE(empty.IsValid());
  // The empty atom equals both a null pointer and "", while an atom with text equals neither.
  EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
  EXPECT_TRUE(empty == "");
  EXPECT_FALSE(empty.AsString().IsValid());
  EXPECT_TRUE(empty < a);
  EXPECT_EQ(a < b, false);
  // Headers start on 16-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.GetHeader()) % 16, 0u);
  EXPECT_EQ(stringAtomTable::HashString(""), 0);
}

TEST(StringAtom, EightThreadsInterningTheSameTextsShareHeaders) {
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) texts.push_back("shared text " + std::to_string(i));
  // Earlier tests may already have added atoms, so only the increase is compared.
  const int32_t before = stringAtomTable::singletonPtr()->NumAtoms();
  std::vector<std::vector<const void*>> headers(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        // Each thread walks the texts in its own order.
        const int index = (i * 7919 + t * 1237) % 10000;
        // A thread appends only to its own vector, and the outer vector was sized before the
        // threads started, so the results need no lock.
        headers[t].push_back(StringAtom(texts[index].c_str()).GetHeader());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // If two threads could both add the same missing text, the increase would exceed 10000.
  EXPECT_EQ(stringAtomTable::singletonPtr()->NumAtoms() - before, 10000);
  std::set<const void*> distinct;
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 10000; ++i) {
      // This repeats the order in which the thread stored its headers. 7919 has no factor in
      // common with 10000, so the index reaches each text exactly once.
      const int index = (i * 7919 + t * 1237) % 10000;
      ASSERT_EQ(headers[t][i], StringAtom(texts[index].c_str()).GetHeader());
      distinct.insert(headers[t][i]);
    }
  }
  EXPECT_EQ(distinct.size(), 10000u);
}

TEST(StringAtom, HashMatchesAnIndependentModelOfItsFormula) {
  std::mt19937 random(23);
  std::vector<std::string> texts;
  std::string hexes;
  for (int i = 0; i < 1000; ++i) {
    std::string text(1 + random() % 40, ' ');
    // Zero is left out because the hash reads a terminated string and would stop there.
    for (char& c : text) c = static_cast<char>(1 + random() % 255);
    texts.push_back(text);
    // The bytes travel to the script as hex, one text a line. They are read as unsigned so that
    // each gives exactly two digits.
    for (const unsigned char c : text) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      hexes += hex;
    }
    hexes += '\n';
  }
  // The model keeps h to 32 bits by masking, since Python integers do not wrap. Bytes from 128 up
  // count as negative, so 0xe9 adds -23, and the result is printed as a signed 32-bit number to
  // match the return type.
  const std::string script = R"(
import sys
M = 0xFFFFFFFF
for line in sys.stdin.read().split():
    h = 0
    for b in bytes.fromhex(line):
        c = b - 256 if b >= 128 else b
        h = (h + c) & M
        h = (h * 1025) & M
        h ^= h >> 6
    h = (h * 9) & M
    h ^= h >> 11
    h = (h * 32769) & M
    print(h - (1 << 32) if h >= (1 << 31) else h)
)";
  // A double holds any 32-bit integer exactly, so the cast back below loses nothing.
  const std::vector<double> expected = support::ParseNumbers(support::RunPython(script, {}, hexes));
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(stringAtomTable::HashString(texts[i].c_str()), static_cast<int32_t>(expected[i]))
        << i;
}

TEST(StringAtom, ChunksHold512ShortAtomsAndRefuseTextsThatCannotFit) {
  static const int kTable = 0;
  const auto* table = reinterpret_cast<const stringAtomTable*>(&kTable);
  stringAtomBuffer buffer;
  const stringAtomBuffer::Header* first = nullptr;
  for (int i = 0; i < 512; ++i) {
    // The buffer stores the text and the hash as given and does not look for duplicates: 512 equal
    // texts get 512 headers with different hashes.
    const auto* header = buffer.AddString(table, i, "q");
    if (!first) first = header;
    // Headers follow each other at 32 bytes, so 512 of them take 16384 bytes, and the next one has
    // to open a second chunk.
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(header) - reinterpret_cast<const uint8_t*>(first),
              32 * i);
    ASSERT_STREQ(header->str, "q");
    ASSERT_EQ(header->hash, i);
  }
  EXPECT_EQ(buffer.NumChunks(), 1);
  const auto* next = buffer.AddString(table, 0, "q");
  EXPECT_EQ(buffer.NumChunks(), 2);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(next), buffer.Chunk(1));

  // This is the longest text that is accepted. One character more is fatal, as an atom must fit in
  // a single chunk.
  const std::string longest(16358, 'l');
  EXPECT_EQ(StringAtom(longest.c_str()).Length(), 16358);
  ExpectEngineDeath([] { StringAtom(std::string(16359, 'm').c_str()); },
                    "requiredSize < this->chunkSize");
}

}  // namespace
}  // namespace qelengine
