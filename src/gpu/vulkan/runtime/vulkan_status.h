// How the framework reports failures. Each function logs a failure at its caller's line.
#pragma once

#include <vulkan/vulkan_core.h>

#include <initializer_list>
#include <source_location>
#include <string_view>

#include "base/log.h"
#include "base/status.h"

#define HQC_RETURN_IF_ERROR(expression)                                               \
  do {                                                                                \
    if (::hqc::Status hqc_status = (expression); !hqc_status.ok()) return hqc_status; \
  } while (false)

namespace hqc {

// Success for VK_SUCCESS; otherwise kVulkanError with the result's name and `text`.
Status VulkanStatus(VkResult result, std::string_view text,
                    std::source_location where = std::source_location::current());

// One reason for which an operation refuses to go on.
struct Refusal {
  bool applies;
  std::string_view text;
  int code = kInvalidParam;
};

// The status of the first refusal that applies, logged under the name `function`; or success.
Status Refuse(std::string_view function, std::initializer_list<Refusal> refusals,
              tvq::LogSeverity severity = tvq::ERROR,
              std::source_location where = std::source_location::current());

// Passes on the status of an inner step.
Status Logged(Status status, tvq::LogSeverity severity = tvq::ERROR,
              std::source_location where = std::source_location::current());

}  // namespace hqc
