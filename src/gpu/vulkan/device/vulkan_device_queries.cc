// What the loader and the chosen physical device offer.
#include "gpu/vulkan/device/enumerate.h"
#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

// Each row ties a usage bit to the format feature that it needs; `name` is only for the log line
// of CheckFormatProperties. Usage bits without a row, such as the attachment bits, go unchecked.
constexpr struct {
  VkImageUsageFlags usage;
  VkFormatFeatureFlags feature;
  const char* name;
} kUsageRequirements[] = {
    {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT,
     "VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT"},
    {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT,
     "VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT"},
    {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT,
     "VK_FORMAT_FEATURE_TRANSFER_SRC_BIT"},
    {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
     "VK_FORMAT_FEATURE_TRANSFER_DST_BIT"},
};

// The device must not be null, which the callers check before they come here.
VkFormatProperties FormatProperties(VkPhysicalDevice device, VkFormat format) {
  VkFormatProperties properties{};
  vkGetPhysicalDeviceFormatProperties(device, format, &properties);
  return properties;
}

// Asks the loader anew at each call; nothing is kept.
std::vector<VkLayerProperties> InstanceLayers() {
  return Enumerate<VkLayerProperties>(vkEnumerateInstanceLayerProperties);
}

void Show(const std::vector<VkExtensionProperties>& extensions) {
  for (const auto& extension : extensions) {
    LOG(I) << "extension name:" << extension.extensionName
           << " specVersion:" << extension.specVersion;
  }
}

// A layer's specVersion is a packed Vulkan version and is spelled out as one, while an extension's
// is a plain revision number.
void Show(const std::vector<VkLayerProperties>& layers) {
  for (const auto& layer : layers) {
    LOG(I) << "layer name:" << layer.layerName
           << " specVersion:" << VulkanVersionString(layer.specVersion)
           << " implementationVersion:" << layer.implementationVersion
           << " description:" << layer.description;
  }
}

}  // namespace

// Returns the lowest index of a matching family, or -1. Without a physical device `count` stays 0,
// so that case shares the exit of a device that reports no families.
int VulkanDevice::FindQueue(VkQueueFlags flags) const {
  uint32_t count = 0;
  if (physical_device()) {
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device(), &count, nullptr);
  }
  if (count == 0) {
    LOG(E) << "hqc: no queue famaliy";
    return -1;
  }
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical_device(), &count, families.data());
  for (uint32_t i = 0; i < count; ++i) {
    // One common bit is enough: a request for graphics and compute also accepts a family that has
    // compute alone.
    if (families[i].queueFlags & flags) {
      LOG(I) << "queue family count:" << count << " found index:" << i;
      return static_cast<int>(i);
    }
  }
  LOG(I) << "queue family count:" << count << " cann't find queue family meet requirement";
  return -1;
}

// Bit i of `type_bits` permits memory type i. With 0b1010 and host-visible required, type 1 being
// only device-local and type 3 host-visible and coherent, types 0 and 2 fail the mask, type 1
// fails the flags, and 3 is returned. The first match wins, which respects the order in which
// Vulkan lists its types. -1 means that none fits.
int VulkanDevice::FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required) const {
  for (uint32_t i = 0; i < VK_MAX_MEMORY_TYPES; ++i) {
    const VkMemoryPropertyFlags flags = memory_properties().memoryTypes[i].propertyFlags;
    // Comparing with `required` demands all of its bits; a plain test for non-zero would accept a
    // type that has just one of them. If `required` is 0, the first permitted type is taken.
    if ((type_bits >> i & 1) && (flags & required) == required) return static_cast<int>(i);
  }
  return -1;
}

bool VulkanDevice::IsInstanceExtensionSupported(std::string_view name) const {
  return HasExtension(InstanceExtensions(), name);
}

// The whole name has to match, not just a prefix of it.
bool VulkanDevice::IsInstanceLayerSupported(std::string_view name) const {
  return std::ranges::any_of(InstanceLayers(),
                             [&](const auto& layer) { return name == layer.layerName; });
}

// Looks in the list that the object holds, whereas ShowDeviceSupportExtensions calls
// DeviceExtensions() for its output.
bool VulkanDevice::IsDeviceExtensionSupported(std::string_view name) const {
  return HasExtension(device_extensions_, name);
}

bool VulkanDevice::IsLinearTilingSampledSupported(VkFormat format) const {
  // `&` binds tighter than `&&`, so the driver is asked only if there is a physical device, and
  // the feature bit then decides.
  return physical_device() && FormatProperties(physical_device(), format).linearTilingFeatures &
                                  VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
}

bool VulkanDevice::IsSamplerYcbcrConversionSupported() const {
  // The entry point is a pointer that is null where the loader or driver does not provide it, so
  // it is tested before the call.
  if (!vkGetPhysicalDeviceFeatures2KHR || !physical_device()) return false;
  VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcr{
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES};
  // The driver fills `ycbcr` through the pNext chain. A driver that does not know the structure
  // skips it, and the zero from its initializer then reads as no support.
  VkPhysicalDeviceFeatures2 features{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                     .pNext = &ycbcr};
  vkGetPhysicalDeviceFeatures2KHR(physical_device(), &features);
  return ycbcr.samplerYcbcrConversion;
}

// Answers from the stored indexing features, without a call to the driver. Vulkan has one feature
// bit for samplers, sampled images and the two combined, hence the shared case.
bool VulkanDevice::IsUpdateAfterBindEnabled(VkDescriptorType type) const {
  switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
      return indexing_features_.descriptorBindingSampledImageUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
      return indexing_features_.descriptorBindingStorageImageUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      return indexing_features_.descriptorBindingUniformBufferUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      return indexing_features_.descriptorBindingStorageBufferUpdateAfterBind;
    // Types not listed above, such as texel buffers and dynamic buffers, count as not enabled.
    default:
      return false;
  }
}

// Whether the format offers, in the given tiling, the features that `usage` needs. For sampled and
// storage use of a format whose linear features hold only sampling, the sampled row passes, the
// storage row is logged, and the result is false.
bool VulkanDevice::CheckFormatProperties(VkFormat format, VkImageTiling tiling,
                                         VkImageUsageFlags usage) const {
  const bool linear = tiling == VK_IMAGE_TILING_LINEAR;
  // Any third tiling has no feature set here to compare with, so it passes unchecked, even without
  // a physical device.
  if (!linear && tiling != VK_IMAGE_TILING_OPTIMAL) return true;
  if (!physical_device()) {
    LOG(E) << "hqc: hqc::VulkanDevice::CheckFormatProperties: !physical_device";
    return false;
  }
  const VkFormatProperties properties = FormatProperties(physical_device(), format);
  const auto features = linear ? properties.linearTilingFeatures : properties.optimalTilingFeatures;
  for (const auto& requirement : kUsageRequirements) {
    if ((usage & requirement.usage) && !(features & requirement.feature)) {
      LOG(E) << "hqc: hqc::VulkanDevice::CheckFormatProperties: !(props."
             << (linear ? "linear" : "optimal") << "TilingFeatures & " << requirement.name << ")";
      return false;
    }
  }
  return true;
}

// Any of the pointers may be null. The version is unpacked as Vulkan packs its own: 8388841 gives
// major 2 (the bits from 22 up), minor 0 (the ten bits below) and patch 233 (the low twelve).
void VulkanDevice::GetDriverVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) const {
  if (major) *major = VK_VERSION_MAJOR(DriverVersion());
  if (minor) *minor = VK_VERSION_MINOR(DriverVersion());
  if (patch) *patch = VK_VERSION_PATCH(DriverVersion());
}

// Needs an instance even for the global functions that the loader would hand out without one;
// before that, and for a null name, the result is null.
PFN_vkVoidFunction VulkanDevice::GetInstanceProcAddr(const char* name) const {
  return instance_ && name ? vkGetInstanceProcAddr(instance_, name) : nullptr;
}

// Vulkan resolves only device-level functions this way; instance-level ones have to come from
// GetInstanceProcAddr.
PFN_vkVoidFunction VulkanDevice::GetDeviceProcAddr(const char* name) const {
  return device_ && name ? vkGetDeviceProcAddr(device_, name) : nullptr;
}

void VulkanDevice::ShowInstanceSupportExtensions() const { Show(InstanceExtensions()); }

void VulkanDevice::ShowInstanceSupportLayers() const { Show(InstanceLayers()); }

void VulkanDevice::ShowDeviceSupportExtensions() const {
  if (physical_device()) Show(DeviceExtensions(physical_device()));
}

void VulkanDevice::ShowDeviceSupportLayers() const {
  if (!physical_device()) return;
  Show(Enumerate<VkLayerProperties>(vkEnumerateDeviceLayerProperties, physical_device()));
}

}  // namespace hqc
