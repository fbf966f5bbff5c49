// Readers of untrusted bytes, each as one function that a fuzzer drives and that the replay suite
// runs over every input kept in tests/fuzz/corpus/<name>. Each takes any bytes and must neither
// crash, nor read or write out of bounds, nor allocate without bound; what it returns is ignored.
// Where a reader has a writer, the target also checks that what the writer makes of a value read
// reads back to the same value, and traps when it does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

using Target = void (*)(const uint8_t* data, size_t size);

struct NamedTarget {
  const char* name;  // Also the folder of its corpus.
  Target run;
};

// Each line of targets.txt, as FUZZ_TARGET(name, Function).
#define FUZZ_TARGET(name, function) void function(const uint8_t* data, size_t size);
#include "fuzz/target_list.inc"
#undef FUZZ_TARGET

inline constexpr NamedTarget kTargets[] = {
#define FUZZ_TARGET(name, function) {#name, function},
#include "fuzz/target_list.inc"
#undef FUZZ_TARGET
};

}  // namespace fuzz
