/*
 * Turns Vulkan results and failed preconditions into a Status and logs each failure at the source
 * location the caller passes by default.
 */
#include "gpu/vulkan/runtime/vulkan_status.h"

#include <string>

#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {
namespace {

tvq::LogMessage LogAt(const std::source_location& where, tvq::LogSeverity severity) {
  return {where.file_name(), where.function_name(), static_cast<int>(where.line()), severity};
}

}  // namespace

Status VulkanStatus(VkResult result, std::string_view text, std::source_location where) {
  // Every other result becomes an error, even codes such as VK_TIMEOUT that Vulkan itself does not
  // class as errors.
  if (result == VK_SUCCESS) return {};
  const std::string message = vulkan_utils::VkResultName(result) + " " + std::string(text);
  LogAt(where, tvq::ERROR) << "hqc: vulkan error " << result << " :" << message;
  return Status(kVulkanError, message);
}

Status Refuse(std::string_view function, std::initializer_list<Refusal> refusals,
              tvq::LogSeverity severity, std::source_location where) {
  for (const Refusal& refusal : refusals) {
    if (!refusal.applies) continue;
    LogAt(where, severity) << "hqc: " << function << ": " << refusal.text;
    // The text is copied because it may view a temporary of the caller. Later refusals that also
    // apply go unreported.
    return Status(refusal.code, std::string(refusal.text));
  }
  return {};
}

Status Logged(Status status, tvq::LogSeverity severity, std::source_location where) {
  if (!status.ok()) LogAt(where, severity) << "hqc: " << status;
  return status;
}

}  // namespace hqc
