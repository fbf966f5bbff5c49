#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tvq {

// The one `Manager` of a folder, built from `argument` on the first request and destroyed as the
// process exits. Folders are compared as texts. Callable from any thread.
template <typename Manager, typename Argument>
Manager& ManagerOfFolder(const std::string& folder, const Argument& argument) {
  static std::mutex mutex;
  static std::map<std::string, Manager> managers;
  const std::lock_guard lock(mutex);
  return managers.try_emplace(folder, argument).first->second;
}

}  // namespace tvq
