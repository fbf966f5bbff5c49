// Running the outside programs that tests take their reference answers from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Debian's own interpreter, which has Debian's numpy, scipy and grpcio. Another may lead the PATH.
inline constexpr char kPython[] = "/usr/bin/python3";

struct CommandResult {
  int status = 0;  // The exit status, or 128 plus the signal that ended the program.
  std::string out;
  std::string err;
};

// The start of a Python script that reads its standard input as packed arrays: take(dtype,
// count) returns the next `count` values of that numpy type; `at` is the bytes read so far of
// `data`.
inline constexpr char kPythonTakeInput[] = R"(
import sys
import numpy as np
data, at = sys.stdin.buffer.read(), 0
def take(dtype, count):
    global at
    values = np.frombuffer(data, dtype, count, at)
    at += values.nbytes
    return values
)";

// Runs a program, without a shell, to its end. `input` is its standard input.
CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view input = {});

// The program's standard output. Throws, with its standard error, unless it succeeds.
std::string CommandOutput(const std::vector<std::string>& argv, std::string_view input = {});

// The same for a Python script, which finds `arguments` in sys.argv[1:].
std::string RunPython(const std::string& script, const std::vector<std::string>& arguments = {},
                      std::string_view input = {});

// Splits at `separator` and drops empty pieces.
std::vector<std::string> Split(std::string_view text, char separator);

// The whitespace-separated numbers of a program's output.
std::vector<double> ParseNumbers(const std::string& text);

}  // namespace support
