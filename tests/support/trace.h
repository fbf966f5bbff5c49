// Watching a child's system calls, to fail them or to stop the child in the middle of a job, as a
// full device or a kill would.
#pragma once

#include <sys/ptrace.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace support {

// Runs `body` in a child that this process traces, and calls `at_entry` with the child and the
// call each time the child enters a system call; where it answers an error number, the call does
// nothing and fails with it. How the child ended: "signal N", "exit N", or what went wrong.
std::string TraceCalls(const std::function<void()>& body,
                       const std::function<int(pid_t, const __ptrace_syscall_info&)>& at_entry);

// Runs `body` in a traced child and sends the child `signal` as it first enters the system call
// `call`. How the child ended, as TraceCalls() gives it.
std::string EndInsideCall(const std::function<void()>& body, int call, int signal);

}  // namespace support
