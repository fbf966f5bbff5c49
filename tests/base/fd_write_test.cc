/*
 * Checks that WriteWithoutSigpipe reports a vanished reader through EPIPE and leaves the thread's
 * signal state as it was. The tests write to real pipes under a chosen signal mask and then look
 * at errno, the mask and the pending signals.
 */
#include "base/fd_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace chisel {
namespace {

constexpr char kByte = 1;

sigset_t OnlySigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool IsSigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

bool IsSigpipeBlocked() {
  sigset_t mask;
  return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && sigismember(&mask, SIGPIPE) == 1;
}

// The write end of a pipe whose reader has gone.
UniqueFd Abandoned() {
  int ends[2];
  // On failure the descriptor is empty, which the callers catch with an assertion before they
  // write.
  if (pipe2(ends, O_CLOEXEC) != 0) return UniqueFd();
  close(ends[0]);
  return UniqueFd(ends[1]);
}

// Restores the thread's signal mask.
class SignalMaskScope {
 public:
  SignalMaskScope(int how, const sigset_t& set) { pthread_sigmask(how, &set, &previous_); }
  ~SignalMaskScope() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

TEST(WriteWithoutSigpipe, AReaderThatLeftGivesEpipeAndTheSignalSettingsStay) {
  struct sigaction disposition = {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &disposition), 0);
  // The default action is required here: an ignored signal would never become pending, and the
  // checks below would prove nothing.
  ASSERT_EQ(disposition.sa_handler, SIG_DFL);
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "the caller blocks SIGPIPE" : "the caller takes SIGPIPE");
    const SignalMaskScope scope(blocked ? SIG_BLOCK : SIG_UNBLOCK, OnlySigpipe());
    const UniqueFd writer = Abandoned();
    ASSERT_TRUE(writer);
    errno = 0;
    EXPECT_EQ(WriteWithoutSigpipe(writer.get(), &kByte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(IsSigpipePending());
    EXPECT_EQ(IsSigpipeBlocked(), blocked);
  }
}

// A write that waits for room when the reader leaves returns what it wrote before; the signal
// that it raised as well is taken too.
TEST(WriteWithoutSigpipe, AReaderThatLeavesWhileTheWriteWaitsRaisesNoSignal) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  const UniqueFd writer(ends[1]);
  std::thread leaving([&] {
    char byte;
    // Getting a byte proves that the write has begun; only then is the reader closed.
    ASSERT_EQ(read(reader.get(), &byte, 1), 1);
    reader.Close();
  });
  // More than the pipe holds.
  const std::string bytes(4 << 20, 'x');
  // Four mebibytes exceed a pipe's default capacity of 64 KiB, so the call blocks with part of the
  // bytes written and returns that smaller count.
  const ssize_t written = WriteWithoutSigpipe(writer.get(), bytes.data(), bytes.size());
  leaving.join();
  EXPECT_LT(written, std::ssize(bytes));
  EXPECT_FALSE(IsSigpipePending());
  EXPECT_EQ(WriteWithoutSigpipe(writer.get(), &kByte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(WriteWithoutSigpipe, ASigpipeThatWasPendingStaysForItsOwner) {
  const SignalMaskScope scope(SIG_BLOCK, OnlySigpipe());
  // Sent to this very thread while blocked, the signal stays pending and must still be there after
  // the write raises its own.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  const UniqueFd writer = Abandoned();
  ASSERT_TRUE(writer);
  EXPECT_EQ(WriteWithoutSigpipe(writer.get(), &kByte, 1), -1);
  EXPECT_TRUE(IsSigpipePending());
  const sigset_t sigpipe = OnlySigpipe();
  const timespec no_wait = {};
  // Takes the signal without waiting. This must happen before the scope restores the mask, because
  // unblocking a pending SIGPIPE would end the process.
  EXPECT_EQ(sigtimedwait(&sigpipe, nullptr, &no_wait), SIGPIPE);
  EXPECT_FALSE(IsSigpipePending());
}

TEST(WriteWithoutSigpipe, WritesAsWriteDoes) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd reader(ends[0]), writer(ends[1]);
  EXPECT_EQ(WriteWithoutSigpipe(writer.get(), "abc", 3), 3);
  char got[3];
  EXPECT_EQ(read(reader.get(), got, sizeof(got)), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  errno = 0;
  // Errors other than a closed pipe come through with their own errno.
  EXPECT_EQ(WriteWithoutSigpipe(-1, "abc", 3), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace chisel
