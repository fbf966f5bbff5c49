// The three steps that create a VulkanDevice.
#include <set>

#include "gpu/vulkan/device/device_file.h"
#include "gpu/vulkan/device/enumerate.h"
#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

using Names = std::set<std::string_view>;

// The priorities, the queue request and the loop that fetches the queues all use this number, so
// they stay in step.
constexpr uint32_t kQueueCount = 1;
constexpr std::string_view kAllocated = "resources is allocated";

// Every extension is optional: the code that needs one asks for it.
Names WantedInstanceExtensions() {
  return {
      "VK_KHR_get_physical_device_properties2",
      "VK_KHR_external_memory_capabilities",
      "VK_NV_external_memory_capabilities",
      "VK_KHR_external_semaphore_capabilities",
  };
}

Names WantedDeviceExtensions(uint32_t vendor) {
  Names names = {
      "VK_KHR_get_memory_requirements2", "VK_KHR_bind_memory2",
      "VK_KHR_external_memory",          "VK_KHR_external_memory_fd",
      "VK_KHR_external_semaphore",       "VK_KHR_dedicated_allocation",
      "VK_KHR_external_semaphore_fd",    "VK_KHR_sampler_ycbcr_conversion",
      "VK_EXT_descriptor_indexing",      "VK_KHR_external_semaphore_win32",
      "VK_KHR_external_memory_win32",    "VK_NV_external_memory_win32",
  };
  // Leaving the name out on NVIDIA also means that CreateLogicalDevice() does not ask for a high
  // priority there.
  if (vendor != kVendorNvidia) names.insert(VK_EXT_GLOBAL_PRIORITY_EXTENSION_NAME);
  return names;
}

struct ExtensionMatch {
  std::vector<const char*> enabled;  // In the order of `available`, into which they point.
  Names missing;
};

// Splits the wanted names by erasing each one that is found from `missing`. With {A, B} wanted and
// {C, B} available, `enabled` becomes {B} and `missing` {A}. A name that is available twice is
// enabled once, since the second erase finds nothing. The pointers refer to the records in
// `available`, which must stay alive and unchanged for as long as `enabled` is used.
ExtensionMatch MatchExtensions(Names wanted, const std::vector<VkExtensionProperties>& available) {
  ExtensionMatch match{.missing = std::move(wanted)};
  for (const auto& extension : available) {
    if (match.missing.erase(extension.extensionName))
      match.enabled.push_back(extension.extensionName);
  }
  return match;
}

uint32_t InstanceVersion() {
  uint32_t version = VK_API_VERSION_1_0;
  // Looked up by name because a Vulkan 1.0 loader lacks this function; the pointer is then null
  // and the version stays 1.0.
  const auto query = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
      vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
  if (query) query(&version);
  return version;
}

Status ListPhysicalDevices(VkInstance instance, std::vector<PhysicalDevice>& devices) {
  constexpr std::string_view kFailure = "Could not enumerate device count";
  uint32_t count = 0;
  HQC_RETURN_IF_ERROR(
      VulkanStatus(vkEnumeratePhysicalDevices(instance, &count, nullptr), kFailure));
  std::vector<VkPhysicalDevice> handles(count);
  if (count > 0) {
    HQC_RETURN_IF_ERROR(
        VulkanStatus(vkEnumeratePhysicalDevices(instance, &count, handles.data()), kFailure));
  }
  // Tested after the second call, which can lower `count` too. On success the list therefore holds
  // at least one device, as BestPhysicalDevice() needs.
  if (count == 0) {
    LOG(I) << "no vulkan physical device";
    return Status(kVulkanError, "num_GPUs < 1");
  }
  for (uint32_t i = 0; i < count; ++i) devices.push_back(PhysicalDevice::Describe(handles[i]));
  return {};
}

// Changes `index` only for a usable value. With two devices, 1 selects the second; 2 and -3 are
// logged and leave the ranked choice; -9 fails the whole step. The INT_MAX of a file without a
// number is handled like the 2.
Status ApplyDeviceFile(int device_count, size_t& index) {
  const std::optional<int> value = ReadDeviceFile(tvq::ERROR);
  if (!value) return {};
  if (*value <= kDeviceFileNoDevice) {
    LOG(I) << "disable vulkan from config file: -9";
    return Status(kVulkanError, "disable vulkan");
  }
  if (*value >= 0 && *value < device_count) {
    LOG(I) << "Select PhysicalDevice from config file: " << *value;
    index = *value;
  } else {
    LOG(E) << "Invaild PhysicalDevice index from config file: " << *value;
  }
  return {};
}

}  // namespace

Status VulkanDevice::CreateInstance() {
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanDevice::CreateInstance",
                             {{instance_ != VK_NULL_HANDLE, kAllocated, kException}}));
  const VkApplicationInfo application{
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pApplicationName = "hqc",
      .applicationVersion = 1,
      .pEngineName = "no engine",
      .engineVersion = 1,
      .apiVersion = InstanceVersion(),
  };
  LOG(I) << "Vulkan instance api version:" << VulkanVersionString(application.apiVersion);

  // Has to outlive vkCreateInstance(), because `enabled` points into these records.
  const auto available = InstanceExtensions();
  const auto [enabled, missing] = MatchExtensions(WantedInstanceExtensions(), available);
  for (const auto name : missing) LOG(I) << "instance not support extension: " << name;

  const VkInstanceCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pApplicationInfo = &application,
      .enabledExtensionCount = static_cast<uint32_t>(enabled.size()),
      .ppEnabledExtensionNames = enabled.data(),
  };
  VkInstance instance = VK_NULL_HANDLE;
  HQC_RETURN_IF_ERROR(
      VulkanStatus(vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance failed!"));
  // Stored only after success, so that a failed attempt can be repeated without being refused as
  // already allocated.
  instance_ = instance;
  LoadVulkanInstanceFunctions(instance_);
  return {};
}

Status VulkanDevice::PickPhysicalDevice() {
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanDevice::PickPhysicalDevice",
                             {{!instance_, "!instance_", kUninited},
                              {device_ != VK_NULL_HANDLE, kAllocated, kException}}));
  std::vector<PhysicalDevice> devices;
  HQC_RETURN_IF_ERROR(ListPhysicalDevices(instance_, devices));
  LogPhysicalDevices(devices);
  size_t index = BestPhysicalDevice(devices);
  // The file is applied after the ranking and before `physical_` is written, so a failure here
  // keeps the previous choice.
  HQC_RETURN_IF_ERROR(ApplyDeviceFile(static_cast<int>(devices.size()), index));
  physical_ = devices[index];
  LogChosenDevice(index, properties());
  return {};
}

Status VulkanDevice::CreateLogicalDevice() {
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanDevice::CreateLogicalDevice",
                             {{!physical_device(), "!physical_device", kUninited},
                              {device_ != VK_NULL_HANDLE, kAllocated, kException}}));
  const int family = FindQueue(VK_QUEUE_COMPUTE_BIT);
  if (family < 0) {
    LOG(E) << "hqc: cann't find compute queue";
    return Status(kVulkanError, "cann't find compute queue");
  }
  // Set before OpenDevice(), which reads the family from this member.
  queue_family_index_ = family;

  // `enabled` points into this member, so the list must not change until the last OpenDevice()
  // call has returned.
  device_extensions_ = DeviceExtensions(physical_device());
  const auto [enabled, missing] =
      MatchExtensions(WantedDeviceExtensions(properties().vendorID), device_extensions_);
  for (const auto name : missing) LOG(W) << "device not support extension: " << name;
  ChooseIndexingFeatures();

  // The string_view makes this a comparison of text, not of pointers. The result is true only if
  // the extension was both wanted and offered.
  const bool high_priority =
      std::ranges::count(enabled, std::string_view(VK_EXT_GLOBAL_PRIORITY_EXTENSION_NAME)) > 0;
  // A failed attempt leaves `device_` null, so a second one can follow. That one keeps the same
  // extensions and drops only the priority request; it is made for the one error that a lower
  // priority can cure.
  VkResult result = OpenDevice(enabled, high_priority);
  // Linux drivers keep the high priority for privileged processes.
  if (high_priority && result == VK_ERROR_NOT_PERMITTED_EXT) result = OpenDevice(enabled, false);
  HQC_RETURN_IF_ERROR(VulkanStatus(result, "Could not create a Vulkan device"));

  LoadVulkanDeviceFunctions(device_);
  // From here on QueueSubmit() accepts indices below kQueueCount.
  queues_.resize(kQueueCount);
  for (uint32_t i = 0; i < kQueueCount; ++i)
    vkGetDeviceQueue(device_, queue_family_index_, i, &queues_[i]);
  return {};
}

// Takes the update-after-bind features that the device offers, and no others.
void VulkanDevice::ChooseIndexingFeatures() {
  // The function pointer can be null, and the structure queried below belongs to the extension, so
  // both are checked before the query.
  if (!vkGetPhysicalDeviceFeatures2KHR ||
      !IsDeviceExtensionSupported(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) {
    return;
  }
  VkPhysicalDeviceDescriptorIndexingFeatures offered{
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
  VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                     .pNext = &offered};
  // The driver follows pNext and fills `offered`; the core features that land in `features` are
  // not used.
  vkGetPhysicalDeviceFeatures2KHR(physical_device(), &features);

  using Features = VkPhysicalDeviceDescriptorIndexingFeatures;
  // This type is not zero, which is how OpenDevice() recognises that there are features to
  // request.
  indexing_features_.sType = offered.sType;
  for (const auto feature : {&Features::descriptorBindingUniformBufferUpdateAfterBind,
                             &Features::descriptorBindingSampledImageUpdateAfterBind,
                             &Features::descriptorBindingStorageImageUpdateAfterBind,
                             &Features::descriptorBindingStorageBufferUpdateAfterBind}) {
    // Copies a flag even if it is VK_FALSE, so that a feature the device lacks is not requested;
    // requesting one would make vkCreateDevice() fail.
    indexing_features_.*feature = offered.*feature;
  }
}

// Makes one attempt and hands the raw result back, so that the caller can tell a refused priority
// from other errors. The linked structures are locals, which is enough because vkCreateDevice()
// reads them only during the call.
VkResult VulkanDevice::OpenDevice(const std::vector<const char*>& extensions, bool high_priority) {
  const VkDeviceQueueGlobalPriorityCreateInfoEXT global_priority{
      .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_GLOBAL_PRIORITY_CREATE_INFO_EXT,
      .globalPriority = VK_QUEUE_GLOBAL_PRIORITY_HIGH_EXT,
  };
  const std::vector<float> priorities(kQueueCount, 1.0f);
  const VkDeviceQueueCreateInfo queue{
      .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
      .pNext = high_priority ? &global_priority : nullptr,
      .queueFamilyIndex = queue_family_index_,
      .queueCount = kQueueCount,
      .pQueuePriorities = priorities.data(),
  };
  const VkDeviceCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
      .pNext = indexing_features_.sType ? &indexing_features_ : nullptr,
      .queueCreateInfoCount = 1,
      .pQueueCreateInfos = &queue,
      .enabledExtensionCount = static_cast<uint32_t>(extensions.size()),
      .ppEnabledExtensionNames = extensions.data(),
  };
  VkDevice device = VK_NULL_HANDLE;
  const VkResult result = vkCreateDevice(physical_device(), &info, nullptr, &device);
  // Written only on success: a value other than null makes the creation steps refuse to run again
  // and the destructor destroy the device.
  if (result == VK_SUCCESS) device_ = device;
  return result;
}

}  // namespace hqc
