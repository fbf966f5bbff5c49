// Prints the answers of the support probes, which a process finds out only once. The argument
// "status" asks for the status first.
#include <dlfcn.h>

#include <iostream>
#include <string_view>

#include "gpu/vulkan/feature/vulkan_feature.h"

int main(int argc, char** argv) {
  using namespace hqc::vulkan_feature;
  // The loader unloads the driver with the instance, and the leak checker would then take what its
  // statics hold for leaks.
  dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
  if (argc > 1 && argv[1] == std::string_view("status")) {
    const int first = VulkanSupportStatus().code;
    std::cout << "first=" << first << std::endl;
  }
  const bool support = VulkanSupport();
  const bool gl_share = VulkanSupportGlShare();
  const int status = VulkanSupportStatus().code;
  std::cout << "support=" << support << " gl_share=" << gl_share << " status=" << status
            << std::endl;
}
