// Rows of work on oneTBB workers, with the default automatic partitioning.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hqc::block_flow {

// Runs body(row) for every row of [begin, end) and returns when all are done. Rows must not
// depend on each other.
template <typename Body>
void ParallelRows(int begin, int end, const Body& body) {
  if (begin >= end) return;
#if defined(__SANITIZE_THREAD__)
  // oneTBB hands tasks over inside its library, where the thread sanitiser cannot see it. These
  // edges state what the hand-over guarantees: everything before the loop happens before each
  // row, and each row before the return. Rows stay unordered among themselves.
  char start = 0, finish = 0;
  __tsan_release(&start);
  tbb::parallel_for(tbb::blocked_range<int>(begin, end, 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      __tsan_acquire(&start);
                      for (int row = rows.begin(); row < rows.end(); ++row) body(row);
                      __tsan_release(&finish);
                    });
  __tsan_acquire(&finish);
#else
  tbb::parallel_for(tbb::blocked_range<int>(begin, end, 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      for (int row = rows.begin(); row < rows.end(); ++row) body(row);
                    });
#endif
}

}  // namespace hqc::block_flow
