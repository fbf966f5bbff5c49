/*
 * Fetches Vulkan lists whose length is known only at run time, and searches extension lists by
 * name. The two extension helpers pass their fixed arguments to one shared template, so a failure
 * reaches their callers as an empty list.
 */
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "gpu/vulkan/runtime/vulkan_runtime.h"

namespace hqc {

// The list behind a count-then-fill entry point; `arguments` are those before the count. Empty if
// the entry point fails.
template <typename Record, typename Function, typename... Arguments>
std::vector<Record> Enumerate(Function enumerate, Arguments... arguments) {
  std::vector<Record> records;
  VkResult result = VK_INCOMPLETE;
  uint32_t count = 0;
  // The list can grow between the two calls; the second then gives VK_INCOMPLETE and the count is
  // asked for anew.
  while (result == VK_INCOMPLETE) {
    if (enumerate(arguments..., &count, nullptr) != VK_SUCCESS) return {};
    records.resize(count);
    result = enumerate(arguments..., &count, records.data());
  }
  // The list can also shrink: with 12 records announced and 11 written, the last one is cut off.
  records.resize(result == VK_SUCCESS ? count : 0);
  return records;
}

inline std::vector<VkExtensionProperties> InstanceExtensions() {
  return Enumerate<VkExtensionProperties>(vkEnumerateInstanceExtensionProperties, nullptr);
}

inline std::vector<VkExtensionProperties> DeviceExtensions(VkPhysicalDevice device) {
  return Enumerate<VkExtensionProperties>(vkEnumerateDeviceExtensionProperties, device, nullptr);
}

inline bool HasExtension(const std::vector<VkExtensionProperties>& extensions,
                         std::string_view name) {
  return std::ranges::any_of(extensions, [&](const auto& e) { return name == e.extensionName; });
}

}  // namespace hqc
