/*
 * Looks for the name anywhere in the target of /proc/PID/exe; a link that cannot be read counts as
 * not alive.
 */
#include "service/parent_process.h"

#include <filesystem>

namespace service {

bool ParentProcessAlive(const std::string& name, int64_t pid) {
  std::error_code error;
  const auto program =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && program.native().find(name) != std::string::npos;
}

}  // namespace service
