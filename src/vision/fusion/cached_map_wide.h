// The cached map's comparisons. One body is compiled twice: in `narrow` at the build's baseline
// width, and in `wide` for AVX2 in a file of its own, run only on processors that have it. Both
// forms give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hqc::fusion_internal {

// The block of bytes in which a cached map's rows are compared.
constexpr size_t kMendBlockBytes = 96;

// Whether this processor runs the wide forms.
bool HasWideMend();

// Whether cached maps use the wide forms: where the processor has them, unless a test turned them
// off to reach the baseline forms.
bool WideMendEnabled();
void EnableWideMend(bool enabled);

namespace narrow {
// Makes `bytes` bytes at `to` equal to those at `from`, comparing and, where they differ, writing
// four vectors at a time in one pass.
void MendBytes(uint8_t* to, const uint8_t* from, size_t bytes);
// Makes `count` blocks at `to` each equal to the one block at `from`, writing those that differ.
void MendRepeatedBlock(uint8_t* to, const uint8_t* from, int count);
}  // namespace narrow

namespace wide {
void MendBytes(uint8_t* to, const uint8_t* from, size_t bytes);
void MendRepeatedBlock(uint8_t* to, const uint8_t* from, int count);
}  // namespace wide

}  // namespace hqc::fusion_internal
