#pragma once

#include <cstdint>
#include <string>

namespace service {

// Whether a process with this id is running a program whose path contains `name`. One that has died
// but has not been reaped yet is not.
bool ParentProcessAlive(const std::string& name, int64_t pid);

}  // namespace service
