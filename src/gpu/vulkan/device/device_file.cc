/*
 * Finds the user's data folder through the environment and reads one integer from a file below it;
 * a missing file and a file without a number give different answers.
 */
#include "gpu/vulkan/device/device_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <string>

namespace hqc {
namespace {

constexpr char kDeviceFile[] = "/Telvanor/Telvanor Studio/vulkan_device_config.txt";

std::optional<std::string> UserDataDirectory() {
  // A variable that is set but empty counts as unset.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/share";
  return std::nullopt;
}

}  // namespace

std::optional<int> ReadDeviceFile(tvq::LogSeverity severity) {
  const auto directory = UserDataDirectory();
  if (!directory) {
    TVQ_LOG_AT(severity) << "GetEnvironmentVariable failed:" << ENOENT;
    return std::nullopt;
  }
  std::ifstream file(*directory + kDeviceFile);
  if (!file) return std::nullopt;
  file.imbue(std::locale::classic());
  int value = 0;
  // Text such as "abc" fails with 0 and becomes INT_MAX, while a plain "0" succeeds and stays 0.
  file >> value;
  // A number beyond the range of int also fails, but leaves the nearest limit.
  return file.fail() && value == 0 ? INT_MAX : value;
}

}  // namespace hqc
