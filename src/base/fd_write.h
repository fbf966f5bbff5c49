#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace chisel {

// Keeps SIGPIPE, whose default ends the process, from the calling thread while it lives, so that
// a write to a pipe or FIFO whose reader has gone fails with EPIPE instead: a library must not end
// a program for a reader that left, nor change the program's signal settings to prevent it. Only
// this thread's mask changes, and only for the guard's life; a SIGPIPE that was pending before
// stays so. Not to be shared between threads.
class SigpipeBlock {
 public:
  SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock();

  // After a write that failed with `error`: takes away the SIGPIPE that it raised for this thread,
  // which would otherwise come once the guard is gone.
  void Absorb(int error);

 private:
  sigset_t previous_;
  bool was_pending_ = false;
};

// write(2) under a `SigpipeBlock`: a reader that has gone gives -1 with EPIPE, or the count of the
// bytes written before it went.
ssize_t WriteWithoutSigpipe(int descriptor, const void* data, size_t length);

}  // namespace chisel
