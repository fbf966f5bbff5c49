#include "base/fd_write.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace chisel {
namespace {

sigset_t OnlySigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
  // One that is pending already belongs to whoever blocked it, and a second would merge with it.
  sigset_t pending;
  was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const sigset_t sigpipe = OnlySigpipe();
  pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_);
}

SigpipeBlock::~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void SigpipeBlock::Absorb(int error) {
  if (error != EPIPE || was_pending_) return;
  const int saved = errno;
  const sigset_t sigpipe = OnlySigpipe();
  const timespec no_wait = {};
  while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
  errno = saved;
}

ssize_t WriteWithoutSigpipe(int descriptor, const void* data, size_t length) {
  SigpipeBlock block;
  const ssize_t written = write(descriptor, data, length);
  // A write that waited for room and met the reader's going returns the bytes that it wrote
  // before, and raises SIGPIPE as well.
  if (written < 0) {
    block.Absorb(errno);
  } else if (static_cast<size_t>(written) < length) {
    block.Absorb(EPIPE);
  }
  return written;
}

}  // namespace chisel
