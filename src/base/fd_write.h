#pragma once

#include <sys/types.h>

#include <cstddef>

namespace chisel {

// write(2), except that a pipe or FIFO whose reader has gone fails with EPIPE without raising
// SIGPIPE, whose default ends the process: a library must not end a program for a reader that
// left, nor change the program's signal settings to prevent it. Only the calling thread's signal
// mask changes, and only during the call; a SIGPIPE that was already pending stays so.
ssize_t WriteWithoutSigpipe(int descriptor, const void* data, size_t length);

}  // namespace chisel
