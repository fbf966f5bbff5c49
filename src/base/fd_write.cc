#include "base/fd_write.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace chisel {

ssize_t WriteWithoutSigpipe(int descriptor, const void* data, size_t length) {
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  // One that is pending already belongs to whoever blocked it, and a second would merge with it.
  sigset_t pending;
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous);

  const ssize_t written = write(descriptor, data, length);
  const int error = errno;
  // The write raised it for this thread alone; taken now, it is never delivered. A write that
  // waited for room and met the reader's going returns the bytes that it wrote before, and raises
  // it as well.
  const bool short_write = written < 0 ? error == EPIPE : static_cast<size_t>(written) < length;
  if (short_write && !was_pending) {
    const timespec no_wait = {};
    while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

}  // namespace chisel
