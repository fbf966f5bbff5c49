#include "gpu/vulkan/compute/vulkan_shader.h"

#include <cstring>
#include <shaderc/shaderc.hpp>
#include <spirv-tools/libspirv.hpp>

#include "gpu/vulkan/runtime/vulkan_runtime.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {

static_assert(VulkanShader::kComputeShader == shaderc_compute_shader);

Status VulkanShader::CreateShaderModuleFromSpv(VkDevice device, const uint32_t* code,
                                               uint32_t word_count, VkShaderModule* module) {
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanShader::CreateShaderModuleFromSpv",
             {{!code || word_count == 0, "no code"}, {!module, "nullptr == module"}}));
  // A driver takes only valid SPIR-V: damaged or cut words are undefined inside it. The rules of
  // Vulkan 1.2 take every SPIR-V version up to 1.5, so that code for a newer device is not refused
  // here; whether the device takes its version stays the driver's answer.
  const spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
  HQC_RETURN_IF_ERROR(Refuse(
      "hqc::VulkanShader::CreateShaderModuleFromSpv",
      {{!tools.IsValid() || !tools.Validate(code, word_count), "the code is not valid SPIR-V"}}));
  const VkShaderModuleCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
      .codeSize = word_count * sizeof(uint32_t),
      .pCode = code,
  };
  VkShaderModule created = VK_NULL_HANDLE;
  HQC_RETURN_IF_ERROR(VulkanStatus(vkCreateShaderModule(device, &info, nullptr, &created),
                                   "vkCreateShaderModule failed"));
  *module = created;
  return {};
}

Status VulkanShader::CreateShaderModuleFromGlsl(VkDevice device, const char* source,
                                                int shader_kind, VkShaderModule* module) {
  std::vector<uint32_t> spirv;
  if (!CompileGlsl2Spv(source, shader_kind, &spirv))
    return Status(kVulkanError, "compile shader fail");
  return CreateShaderModuleFromSpv(device, spirv.data(), static_cast<uint32_t>(spirv.size()),
                                   module);
}

bool VulkanShader::CompileGlsl2Spv(const char* source, int shader_kind,
                                   std::vector<uint32_t>* spirv) {
  if (!source || !spirv) {
    LOG(E) << "hqc: compile shader error:" << (source ? "nullptr == spirv" : "nullptr == source");
    return false;
  }
  // The compiler stops the process on a kind it does not know.
  if (shader_kind < shaderc_vertex_shader || shader_kind > shaderc_glsl_default_mesh_shader) {
    LOG(E) << "hqc: compile shader error:unknown shader kind " << shader_kind;
    return false;
  }
  const shaderc::Compiler compiler;
  const auto result = compiler.CompileGlslToSpv(source, std::strlen(source),
                                                static_cast<shaderc_shader_kind>(shader_kind),
                                                "shader_spv", "main", shaderc::CompileOptions());
  if (result.GetCompilationStatus() != shaderc_compilation_status_success) {
    LOG(E) << "hqc: compile shader error:" << result.GetErrorMessage();
    return false;
  }
  spirv->assign(result.cbegin(), result.cend());
  return true;
}

}  // namespace hqc
