#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "gpu/vulkan/device/physical_device.h"
#include "gpu/vulkan/runtime/vulkan_runtime.h"

namespace hqc {

// A Vulkan instance with a logical device and its one compute queue. Every object made on it holds
// a share, so it goes last. Once created it is thread-safe, SetName() aside.
class VulkanDevice {
 public:
  // The device of the process, created on demand. Null if that fails; the next call tries again.
  static std::shared_ptr<VulkanDevice> DefaultDevice();
  // Drops the process's share, so that the next DefaultDevice() makes a new device.
  static void ReleaseDefaultDevice();

  // Throws std::runtime_error on a machine without the Vulkan loader.
  VulkanDevice();
  ~VulkanDevice();

  // The steps of creation, in their order. The device file can overrule the choice of a device.
  // A step before the one it needs is refused with kUninited, and one that would replace what a
  // step made is refused with kException; the physical device may be chosen again until the
  // logical one exists.
  Status CreateInstance();
  Status PickPhysicalDevice();
  Status CreateLogicalDevice();

  // Does not wait for the work. A null `submit` is refused.
  Status QueueSubmit(const VkSubmitInfo* submit, VkFence fence, int queue_index);

  // The queries of the physical device answer -1, false or nothing until it is chosen.

  // The first queue family with any of `flags`, or -1.
  int FindQueue(VkQueueFlags flags) const;
  // The first of the memory types in `type_bits` with all of `required`, or -1.
  int FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required) const;

  bool IsInstanceExtensionSupported(std::string_view name) const;
  bool IsInstanceLayerSupported(std::string_view name) const;
  // False until the logical device is created.
  bool IsDeviceExtensionSupported(std::string_view name) const;
  bool IsLinearTilingSampledSupported(VkFormat format) const;
  bool IsSamplerYcbcrConversionSupported() const;
  // Whether a descriptor of this type may be rewritten while it is bound.
  bool IsUpdateAfterBindEnabled(VkDescriptorType type) const;
  // Whether the format serves the sampled, storage and transfer bits of `usage`; logs why not.
  bool CheckFormatProperties(VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage) const;

  // Splits the driver's version like a Vulkan version, whoever the vendor is. Null pointers are
  // left out.
  void GetDriverVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) const;
  uint32_t DriverVersion() const { return properties().driverVersion; }
  bool IsAMD() const { return properties().vendorID == kVendorAmd; }

  // Null until the instance, or the device, exists, and for a null name.
  PFN_vkVoidFunction GetInstanceProcAddr(const char* name) const;
  PFN_vkVoidFunction GetDeviceProcAddr(const char* name) const;

  // Each logs one line for every record.
  void ShowInstanceSupportExtensions() const;
  void ShowInstanceSupportLayers() const;
  void ShowDeviceSupportExtensions() const;
  void ShowDeviceSupportLayers() const;

  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physical_device() const { return physical_.handle; }
  VkDevice handle() const { return device_; }
  uint32_t queue_family_index() const { return queue_family_index_; }
  const VkPhysicalDeviceProperties& properties() const { return physical_.properties; }
  const VkPhysicalDeviceMemoryProperties& memory_properties() const {
    return physical_.memory_properties;
  }

 private:
  void ChooseIndexingFeatures();
  VkResult OpenDevice(const std::vector<const char*>& extensions, bool high_priority);

  VkInstance instance_ = VK_NULL_HANDLE;
  PhysicalDevice physical_;
  VkDevice device_ = VK_NULL_HANDLE;
  uint32_t queue_family_index_ = VK_QUEUE_FAMILY_IGNORED;
  std::vector<VkQueue> queues_;
  std::vector<VkExtensionProperties> device_extensions_;
  VkPhysicalDeviceDescriptorIndexingFeatures indexing_features_{};  // Those that are switched on.
  std::mutex submit_mutex_;
  std::string name_;
};

}  // namespace hqc
