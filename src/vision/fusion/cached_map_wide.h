// The cached map's comparisons in AVX2. Built with AVX2 enabled in a file of their own and run only
// on processors that have it; they give the bytes of the baseline forms.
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

// Makes `bytes` bytes at `to` equal to those at `from`, comparing and, where they differ, writing
// 128 bytes at a time.
void WideMendBytes(uint8_t* to, const uint8_t* from, size_t bytes);
// Makes `count` blocks at `to` each equal to the one block at `from`, writing those that differ.
void WideMendRepeatedBlock(uint8_t* to, const uint8_t* from, int count);

}  // namespace hqc::fusion_internal
