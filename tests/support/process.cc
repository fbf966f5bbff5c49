/*
 * Runs programs to their end and takes their output apart. RunCommand() passes all three standard
 * streams through files in a temporary folder; CommandOutput() adds the check for success, and
 * RunPython() goes through both. Split() and ParseNumbers() turn the text into values.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "base/strings.h"
#include "support/files.h"

namespace support {

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input) {
  const TempDir dir;
  // With files instead of pipes, neither side can block on a full pipe, whatever the sizes. The
  // folder lives until the results have been read.
  const std::string in = WriteFile(dir / "in", input), out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);

  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  // The argument list that posix_spawnp takes ends with a null pointer.
  pointers.push_back(nullptr);

  pid_t pid;
  const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The error is the return value, not errno. Without a child there is nothing to wait for.
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) continue;
  // A program killed by SIGKILL, which is 9, gives 137, as in a shell.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
          ReadFile(err)};
}

std::string CommandOutput(const std::vector<std::string>& argv, std::string_view input) {
  CommandResult result = RunCommand(argv, input);
  if (result.status != 0) {
    throw std::runtime_error(argv[0] + " ended with " + std::to_string(result.status) + ":\n" +
                             result.err);
  }
  return std::move(result.out);
}

std::string RunPython(const std::string& script, const std::vector<std::string>& arguments,
                      std::string_view input) {
  // With -c the script's own name takes sys.argv[0], so the arguments start at 1. -B keeps Python
  // from writing bytecode files.
  std::vector<std::string> argv = {kPython, "-B", "-c", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return CommandOutput(argv, input);
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (size_t start = 0; start < text.size();) {
    // The last piece has no separator after it: find() gives npos, which becomes the text's
    // length. "a,,b" gives "a" and "b".
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::vector<double> ParseNumbers(const std::string& text) {
  std::istringstream words(text);
  std::vector<double> numbers;
  for (std::string word; words >> word;) numbers.push_back(chisel::ParseLeadingDouble(word));
  return numbers;
}

}  // namespace support
