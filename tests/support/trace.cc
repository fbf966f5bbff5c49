/*
 * Runs a function in a forked child under ptrace and lets a callback see each system call as it is
 * entered. The callback returns 0 to let the call through, or an error number to have it fail
 * without taking place. That takes two stops: SkipCall() at the entry and FailCall() at the exit.
 * The result is text that says how the child ended or why tracing failed.
 */
#include "support/trace.h"

#include <elf.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace support {
namespace {

// Makes the system call that the stopped `child` enters do nothing; FailCall() gives its result.
bool SkipCall(pid_t child) {
#if defined(__x86_64__)
  user_regs_struct registers;
  if (ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) return false;
  // No call has the number -1, so the kernel runs nothing, but the exit stop still comes.
  registers.orig_rax = -1;
  return ptrace(PTRACE_SETREGS, child, nullptr, &registers) == 0;
#elif defined(__aarch64__)
  // On this platform the call number is a register set of its own.
  int call = -1;
  iovec vector = {&call, sizeof call};
  return ptrace(PTRACE_SETREGSET, child, NT_ARM_SYSTEM_CALL, &vector) == 0;
#endif
}

// Has the system call that the stopped `child` leaves fail with `error`.
bool FailCall(pid_t child, int error) {
#if defined(__x86_64__)
  user_regs_struct registers;
  if (ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) return false;
  // The kernel reports an error as a negative number: for EIO, which is 5, this is -5, and the C
  // library turns it into -1 and errno.
  registers.rax = -error;
  return ptrace(PTRACE_SETREGS, child, nullptr, &registers) == 0;
#elif defined(__aarch64__)
  user_pt_regs registers;
  iovec vector = {&registers, sizeof registers};
  if (ptrace(PTRACE_GETREGSET, child, NT_PRSTATUS, &vector) != 0) return false;
  registers.regs[0] = -error;
  return ptrace(PTRACE_SETREGSET, child, NT_PRSTATUS, &vector) == 0;
#endif
}

}  // namespace

std::string TraceCalls(const std::function<void()>& body,
                       const std::function<int(pid_t, const __ptrace_syscall_info&)>& at_entry) {
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Waits for the parent to set its options, so that no call of the body is missed.
    raise(SIGSTOP);
    body();
    // Skips the exit handlers and the flushing of buffers that were copied from the parent.
    _exit(EXIT_SUCCESS);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return "the child could not be traced";
  }
  // PTRACE_O_TRACESYSGOOD sets this bit, which tells a stop at a system call from a real SIGTRAP.
  constexpr int kSyscallStop = SIGTRAP | 0x80;
  int passed = 0;   // A signal that came for the child, delivered as it came.
  int failing = 0;  // The error that the call being left fails with.
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, passed);
    passed = 0;
    if (waitpid(child, &status, 0) != child) return "the child was lost";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    if (WSTOPSIG(status) != kSyscallStop) {
      // Handed over by the next PTRACE_SYSCALL; without that the child would never get the signal.
      passed = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info = {};
    ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      // Kept until the exit stop of the same call, as the result can be set only there.
      failing = at_entry(child, info);
      if (failing != 0 && !SkipCall(child)) return "a call could not be skipped";
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && failing != 0) {
      // Cleared as it is used, so that the next call starts without an error.
      if (!FailCall(child, std::exchange(failing, 0))) return "a call could not be failed";
    }
  }
}

std::string EndInsideCall(const std::function<void()>& body, int call, int signal) {
  bool sent = false;
  return TraceCalls(body, [&](pid_t child, const __ptrace_syscall_info& info) {
    if (sent || info.entry.nr != static_cast<uint64_t>(call)) return 0;
    // The child is stopped at the entry, so the signal is pending when the call goes ahead. Only
    // the first matching call gets it.
    kill(child, signal);
    sent = true;
    return 0;
  });
}

}  // namespace support
