// Rows of work on oneTBB workers: one loop over the row indices, in steps of 1, with the default
// automatic partitioning.
#pragma once

#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hqc::block_flow {

#if defined(__SANITIZE_THREAD__)
// oneTBB hands tasks over inside its library, where the thread sanitiser cannot see it. These
// edges state what the hand-over guarantees: everything before the loop happens before each row,
// and each row before the return. Rows stay unordered among themselves. A row synchronises on
// the body's own address, which it can name before reading anything the caller wrote.
template <typename Body>
struct SanitizerOrderedRows {
  void operator()(int row) const {
    __tsan_acquire(const_cast<SanitizerOrderedRows*>(this));
    body(row);
    __tsan_release(finish);
  }
  const Body& body;
  char* finish;
};
#endif

// Runs body(row) for every row of [begin, end) and returns when all are done. Rows must not
// depend on each other.
template <typename Body>
void ParallelRows(int begin, int end, const Body& body) {
  if (begin >= end) return;
#if defined(__SANITIZE_THREAD__)
  char finish = 0;
  const SanitizerOrderedRows<Body> rows{body, &finish};
  __tsan_release(const_cast<SanitizerOrderedRows<Body>*>(&rows));
  tbb::parallel_for(begin, end, rows);
  __tsan_acquire(&finish);
#else
  tbb::parallel_for(begin, end, body);
#endif
}

}  // namespace hqc::block_flow
