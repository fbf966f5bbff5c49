/*
 * Puts wrappers behind the SDK's entry points for creating and destroying an instance, so that an
 * instance made through them runs under the validation layer and its errors fail the running test.
 * VulkanTest::SetUp() sets the environment, installs the wrappers once per process and only then
 * asks for the default device. The wrappers share `messengers`, which keeps an instance's
 * messenger from its creation to its destruction.
 */
#include "support/vulkan.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace support {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The functions the wrappers pass on to. They are null until SetUp() first installs the wrappers,
// which is how it tells whether that is done.
PFN_vkCreateInstance create_instance;
PFN_vkDestroyInstance destroy_instance;
std::map<VkInstance, VkDebugUtilsMessengerEXT> messengers;

VkBool32 FailTest(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                  const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  ADD_FAILURE() << data->pMessage;
  // VK_FALSE lets the call that raised the message carry on.
  return VK_FALSE;
}

constexpr VkDebugUtilsMessengerCreateInfoEXT kMessenger{
    .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
    .messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
    .messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
    .pfnUserCallback = FailTest,
};

template <typename Pointer>
Pointer Find(VkInstance instance, const char* name) {
  return reinterpret_cast<Pointer>(hqc::vkGetInstanceProcAddr(instance, name));
}

VkResult CreateValidatedInstance(const VkInstanceCreateInfo* plain,
                                 const VkAllocationCallbacks* allocator, VkInstance* instance) {
  std::vector<const char*> extensions(
      plain->ppEnabledExtensionNames,
      plain->ppEnabledExtensionNames + plain->enabledExtensionCount);
  extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
  const auto synchronization = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
  // The cache would be a file in the user's home that all tests write at once.
  const auto shader_cache = VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT;
  // A messenger made from an instance cannot report on that instance's own creation and
  // destruction. Chaining kMessenger here covers both, and so the objects still alive at the end.
  const VkValidationFeaturesEXT features{
      .sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT,
      .pNext = &kMessenger,
      .enabledValidationFeatureCount = 1,
      .pEnabledValidationFeatures = &synchronization,
      .disabledValidationFeatureCount = 1,
      .pDisabledValidationFeatures = &shader_cache,
  };
  // The caller's extensions are kept, but its `pNext` chain and layers are replaced.
  VkInstanceCreateInfo info = *plain;
  info.pNext = &features;
  info.enabledLayerCount = 1;
  info.ppEnabledLayerNames = &kValidationLayer;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  // VK_SUCCESS is 0, so any other result returns here, before there is a messenger or a map entry.
  if (const VkResult result = create_instance(&info, allocator, instance)) return result;
  return Find<PFN_vkCreateDebugUtilsMessengerEXT>(*instance, "vkCreateDebugUtilsMessengerEXT")(
      *instance, &kMessenger, allocator, &messengers[*instance]);
}

void DestroyValidatedInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
  // The messenger is a child of the instance and must go first. `instance` must have an entry in
  // the map, which extract() removes.
  Find<PFN_vkDestroyDebugUtilsMessengerEXT>(instance, "vkDestroyDebugUtilsMessengerEXT")(
      instance, messengers.extract(instance).mapped(), allocator);
  destroy_instance(instance, allocator);
}

}  // namespace

void KeepLayerAndDriverLoaded() {
  for (const char* library : {"libVkLayer_khronos_validation.so", "libvulkan_lvp.so"}) {
    dlopen(library, RTLD_LAZY | RTLD_NODELETE);
  }
}

void VulkanTest::SetUp() {
  // Replaced for each test, as each has its own directory; the two settings below keep a value
  // that is already set.
  setenv("XDG_DATA_HOME", data_home_.path().c_str(), /*overwrite=*/1);
  setenv("VK_LOADER_DRIVERS_SELECT", "lvp_*", /*overwrite=*/0);
  setenv("NODEVICE_SELECT", "1", /*overwrite=*/0);  // Mesa's layer for that looks for a display.
  hqc::VulkanDevice::ReleaseDefaultDevice();
  ASSERT_EQ(hqc::InitVulkanRuntime(), 0) << "the Vulkan loader is not installed";
  // A second exchange would store the wrappers as the functions they pass on to, and they would
  // call themselves without end.
  if (!create_instance) {
    KeepLayerAndDriverLoaded();
    create_instance = std::exchange(hqc::vkCreateInstance, CreateValidatedInstance);
    destroy_instance = std::exchange(hqc::vkDestroyInstance, DestroyValidatedInstance);
  }
  device_ = hqc::VulkanDevice::DefaultDevice();
  ASSERT_TRUE(device_) << "lavapipe or the validation layer is not installed";
}

void VulkanTest::TearDown() {
  // The test's own reference would otherwise keep the device alive past the release.
  device_.reset();
  hqc::VulkanDevice::ReleaseDefaultDevice();
}

}  // namespace support
