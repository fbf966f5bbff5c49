// Interning, atom comparison and the string builder beside the standard strings.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/string/string_atom.h"
#include "engine/core/string/string_builder.h"
#include "support/compare.h"

namespace {

using namespace qelengine;

constexpr int kTexts = 100000;

// 12-character texts, new in every round, since atoms are never removed.
std::vector<std::string> FreshTexts() {
  // The counter is shared by every benchmark that calls this function, so their texts do not
  // collide. It is printed modulo 10,000, so round 10,001 would repeat the texts of round 1.
  static int round = 0;
  ++round;
  std::vector<std::string> texts(kTexts);
  char text[16];
  for (int i = 0; i < kTexts; ++i) {
    // Round 3 with i = 42 gives "r0003-000042": 1 + 4 + 1 + 6 characters, which with the
    // terminator fit the 16-byte buffer.
    std::snprintf(text, sizeof text, "r%04d-%06d", round % 10000, i);
    texts[i] = text;
  }
  return texts;
}

// Both sides work on the same texts: the first closure replaces the vector and the second reads
// what it left there, so the peer depends on the first having run.
void Intern(benchmark::State& state) {
  std::vector<std::string> texts;
  std::unordered_set<std::string> peer;
  support::Compare(
      state,
      [&] {
        texts = FreshTexts();
        for (const auto& text : texts) benchmark::DoNotOptimize(StringAtom(text.c_str()));
      },
      [&] {
        // Without the clear, a text already in the set would be found instead of inserted;
        // clearing also frees the nodes of the previous round.
        peer.clear();
        for (const auto& text : texts) peer.insert(text);
      });
}
BENCHMARK(Intern)->Iterations(10)->UseRealTime();

// Heap held per new atom: its slot in a chunk and its entry in a bucket.
void AtomMemory(benchmark::State& state) {
  // Overwritten in each iteration, so the counter reports the last one.
  double bytesPerAtom = 0;
  for (auto _ : state) {
    const std::vector<std::string> texts = FreshTexts();
    // uordblks counts bytes in use inside the malloc arenas and hblkhd those in separately mapped
    // blocks, where large allocations go, so the sum catches both. The texts exist before this
    // reading and therefore cancel out of the difference.
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    for (const auto& text : texts) benchmark::DoNotOptimize(StringAtom(text.c_str()));
    const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    // A rise of 4,800,000 bytes over 100,000 atoms would be reported as 48.
    bytesPerAtom = static_cast<double>(after - before) / kTexts;
  }
  state.counters["bytes_per_atom"] = bytesPerAtom;
}
BENCHMARK(AtomMemory)->Iterations(3)->UseRealTime();

// Measures looking up texts that are already known. The untimed pass over the texts creates every
// atom, and the peer set is filled from the same texts, so neither side adds an entry while it is
// timed.
void Reintern(benchmark::State& state) {
  const std::vector<std::string> texts = FreshTexts();
  for (const auto& text : texts) StringAtom atom(text.c_str());
  const std::unordered_set<std::string> peer(texts.begin(), texts.end());
  support::Compare(
      state,
      [&] {
        for (const auto& text : texts) benchmark::DoNotOptimize(StringAtom(text.c_str()));
      },
      [&] {
        for (const auto& text : texts) benchmark::DoNotOptimize(peer.find(text));
      });
}
BENCHMARK(Reintern)->UseRealTime();

// Compares two atoms made from separate buffers with equal contents. The 64 characters match
// throughout, so the string side cannot stop early at a difference.
void AtomEquality(benchmark::State& state) {
  const std::string text(64, 'e');
  std::string copy = text;
  const StringAtom a(text.c_str()), b(copy.c_str());
  support::Compare(
      state,
      [&] {
        int equal = 0;
        for (int i = 0; i < 1000000; ++i) {
          // Makes the compiler assume the operand may have been touched, so it cannot do the
          // comparison once and reuse the answer a million times.
          benchmark::DoNotOptimize(a);
          equal += a == b;
        }
        benchmark::DoNotOptimize(equal);
      },
      [&] {
        int equal = 0;
        for (int i = 0; i < 1000000; ++i) {
          benchmark::DoNotOptimize(copy);
          equal += text == copy;
        }
        benchmark::DoNotOptimize(equal);
      });
}
BENCHMARK(AtomEquality)->UseRealTime();

// 1,048,576 bytes, the amount both builder benchmarks work on.
constexpr int kMegabyte = 1 << 20;

// The piece is 16 characters long, so 65,536 appends make exactly one megabyte. Both sides start
// empty and pay for their own growth.
void BuilderAppend(benchmark::State& state) {
  const char* piece = "sixteen chars!!!";
  support::Compare(
      state,
      [&] {
        StringBuilder builder;
        for (int i = 0; i < kMegabyte / 16; ++i) builder.Append(piece);
        benchmark::DoNotOptimize(builder.Length());
      },
      [&] {
        std::string text;
        for (int i = 0; i < kMegabyte / 16; ++i) text.append(piece);
        benchmark::DoNotOptimize(text.size());
      });
}
BENCHMARK(BuilderAppend)->UseRealTime();

// The phrase has 22 characters, so the source ends up as 47,663 copies, 1,048,586 bytes, with one
// needle in each.
void BuilderSubstituteAll(benchmark::State& state) {
  std::string source;
  while (static_cast<int>(source.size()) < kMegabyte) source += "a needle in some hay; ";
  StringBuilder builder;
  std::string text;
  support::Compare(
      state,
      [&] {
        // Substituting consumes the needles, so the text has to be loaded again in every round;
        // the peer copies the source for the same reason.
        builder.Set(source.c_str());
        benchmark::DoNotOptimize(builder.SubstituteAll("needle", "pin"));
      },
      [&] {
        text = source;
        int count = 0;
        for (size_t at = text.find("needle"); at != std::string::npos;
             at = text.find("needle", at)) {
          // The 6 is the length of "needle". Each replacement moves the whole tail three bytes to
          // the left, so the peer's cost grows with the square of the text length.
          text.replace(at, 6, "pin");
          ++count;
        }
        benchmark::DoNotOptimize(count);
      });
}
BENCHMARK(BuilderSubstituteAll)->Iterations(3)->UseRealTime();

}  // namespace
