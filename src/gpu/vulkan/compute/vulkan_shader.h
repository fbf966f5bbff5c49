#pragma once

#include <vulkan/vulkan_core.h>

#include <vector>

#include "base/status.h"

namespace hqc {

// Makes shader modules, which the caller destroys. A failure leaves the output as it was; missing
// code or a null output is refused.
class VulkanShader {
 public:
  // A `shader_kind` is one of shaderc's; another is refused as a failed compilation.
  static constexpr int kComputeShader = 2;

  // Code that is not valid SPIR-V (damaged or cut) is refused with kInvalidParam before the driver
  // sees it.
  static Status CreateShaderModuleFromSpv(VkDevice device, const uint32_t* code,
                                          uint32_t word_count, VkShaderModule* module);
  static Status CreateShaderModuleFromGlsl(VkDevice device, const char* source, int shader_kind,
                                           VkShaderModule* module);

  // Logs the compiler's message on failure.
  static bool CompileGlsl2Spv(const char* source, int shader_kind, std::vector<uint32_t>* spirv);
};

}  // namespace hqc
