// The wide form of the cached map's comparisons. The build compiles this file alone for AVX2, with
// the universal intrinsics at that width and in a namespace of their own, so that none of its code
// is shared with the baseline's.
#include "vision/fusion/cached_map_wide.h"

#include <atomic>

#if defined(__x86_64__) && defined(__AVX2__)
// All the instruction sets up to AVX2, which the universal intrinsics at that width use.
#include <immintrin.h>
#define TELVANOR_WIDE_MEND 1
#endif

#define HQC_FUSION_MEND_FORM wide
#include "vision/fusion/cached_map_mend.inc"
#undef HQC_FUSION_MEND_FORM

namespace hqc::fusion_internal {
namespace {

std::atomic<bool>& WideMendFlag() {
  static std::atomic<bool> flag{HasWideMend()};
  return flag;
}

}  // namespace

bool HasWideMend() {
#if TELVANOR_WIDE_MEND
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool WideMendEnabled() { return WideMendFlag().load(std::memory_order_relaxed); }

void EnableWideMend(bool enabled) {
  WideMendFlag().store(enabled && HasWideMend(), std::memory_order_relaxed);
}

}  // namespace hqc::fusion_internal
