// The creation of a VulkanTexture.
#include "gpu/vulkan/resource/vulkan_texture.h"

#include "gpu/vulkan/resource/layout_transition.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {
namespace {

// The image, its allocation and the export must all name the same handle type, so they share this
// constant.
constexpr auto kExportedHandleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;

// Chained to the image's creation when the texture is exported.
constexpr VkExternalMemoryImageCreateInfo kExportableImage{
    .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
    .handleTypes = kExportedHandleType,
};

// Chained to the allocation; memory allocated without it could not be exported later.
constexpr VkExportMemoryAllocateInfo kExportableMemory{
    .sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO,
    .handleTypes = kExportedHandleType,
};

}  // namespace

// Carries the arguments of both public creators to the private steps. They fill it by position, so
// a change in the order of fields must be made in both calls too.
struct VulkanTexture::ImageSettings {
  VkFormat format;
  int width, height;
  VkImageUsageFlags usage;
  VkImageTiling tiling;
  VkMemoryPropertyFlags memory_properties;
  // vkCreateImage accepts only the undefined or the preinitialised layout here.
  VkImageLayout initial_layout;
  VkDescriptorType descriptor_type;
  VkFormat view_format;
  SharedMemoryHandle* exported_handle;  // Null for memory that is not shared.
};

Status VulkanTexture::CreateTexture2D(VkFormat format, int width, int height,
                                      VkImageUsageFlags usage, VkImageTiling tiling,
                                      VkMemoryPropertyFlags memory_properties,
                                      VkImageLayout initial_layout,
                                      VkDescriptorType descriptor_type, VkFormat view_format) {
  return Create({format, width, height, usage, tiling, memory_properties, initial_layout,
                 descriptor_type, view_format, nullptr});
}

Status VulkanTexture::CreateWin32ExternalTexture2D(
    VkFormat format, int width, int height, VkImageUsageFlags usage, VkImageTiling tiling,
    VkMemoryPropertyFlags memory_properties, VkImageLayout initial_layout,
    VkDescriptorType descriptor_type, SharedMemoryHandle* handle, VkFormat view_format) {
  // Has to be refused here: Create takes a null handle for a texture that is not shared and would
  // succeed without exporting anything.
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanTexture::CreateWin32ExternalTexture2D", {{!handle, "nullptr == handle"}}));
  return Create({format, width, height, usage, tiling, memory_properties, initial_layout,
                 descriptor_type, view_format, handle});
}

// Follows set_descriptor_type(), so a barrier planned before that call may aim at the wrong
// layout. Exported memory stays in the general layout whatever the type.
VkImageLayout VulkanTexture::descriptor_layout() const {
  return exported_ || descriptor_type_ == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
             ? VK_IMAGE_LAYOUT_GENERAL
             : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

Status VulkanTexture::Create(const ImageSettings& settings) {
  // Only a complete success sets `created_`, so a failed attempt may be repeated. Until then the
  // accessors report the settings of the failed attempt.
  if (created_) return Status(kException, "resources is allocated");
  // Set before the steps below, which read the members rather than `settings`.
  width_ = settings.width;
  height_ = settings.height;
  format_ = settings.format;
  tiling_ = settings.tiling;
  descriptor_type_ = settings.descriptor_type;
  exported_ = settings.exported_handle != nullptr;

  if (vulkan_utils::FormatBytes(format_) == 0) {
    LOG(E) << "hqc: unsupported pixel format:" << format_;
    return Status(kVulkanError, "unsupported format");
  }
  if (exported_ && !device_->IsDeviceExtensionSupported(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME)) {
    return Status(kVulkanError, "VK_external_memory_win32 is not supported.");
  }
  // The image comes first, with its memory bound, because Vulkan requires bound memory before a
  // view is made.
  HQC_RETURN_IF_ERROR(Logged(CreateImage2D(settings)));
  HQC_RETURN_IF_ERROR(
      Logged(CreateImageView2D(settings.view_format ? settings.view_format : format_)));
  // Last, so that no failure leaves the caller with a descriptor to close.
  if (exported_) HQC_RETURN_IF_ERROR(ExportMemory(settings.exported_handle));
  created_ = true;
  return {};
}

Status VulkanTexture::CreateImage2D(const ImageSettings& settings) {
  // Signed and 64 bits wide, so that the comparison below holds for any limit and a negative size
  // does not turn into a huge one.
  const int64_t limit = device_->properties().limits.maxImageDimension2D;
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanTexture::CreateImage2D",
             {{width_ <= 0 || height_ <= 0, "width_ <= 0 || height_ <= 0"},
              {std::max(width_, height_) > limit, "max(width_, height_) > maxImageDimension2D"}}));

  const VkDevice device = device_->handle();
  const uint32_t family = device_->queue_family_index();
  const VkImageCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .pNext = exported_ ? &kExportableImage : nullptr,
      .flags = exported_ ? VkImageCreateFlags{VK_IMAGE_CREATE_ALIAS_BIT} : 0,
      .imageType = VK_IMAGE_TYPE_2D,
      .format = format_,
      .extent = {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), 1},
      .mipLevels = 1,
      .arrayLayers = 1,
      .samples = VK_SAMPLE_COUNT_1_BIT,
      .tiling = tiling_,
      .usage = settings.usage,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .queueFamilyIndexCount = 1,
      .pQueueFamilyIndices = &family,
      .initialLayout = settings.initial_layout,
  };
  HQC_RETURN_IF_ERROR(
      VulkanStatus(CreateImage(info, settings.view_format), "vkCreateImage failed!"));
  // Vulkan defines the row layout of linear images only; for others `rows_` stays zero. The row
  // pitch it reports may exceed the width times the pixel size.
  if (tiling_ == VK_IMAGE_TILING_LINEAR) {
    const VkImageSubresource color{.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT};
    vkGetImageSubresourceLayout(device, image(), &color, &rows_);
  }

  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device, image(), &requirements);
  // The requirements depend on the finished image, so the allocation cannot come earlier. Exported
  // textures also need the export structure here, to match the one given to the image.
  HQC_RETURN_IF_ERROR(memory_.Allocate(*device_, requirements, settings.memory_properties,
                                       exported_ ? &kExportableMemory : nullptr));
  return VulkanStatus(vkBindImageMemory(device, image(), memory_.handle(), 0),
                      "vkBindImageMemory failed!");
}

// Takes `info` by value in order to add a flag. A view in another format than the image's needs
// the mutable flag; an undefined or equal `view_format` adds nothing.
VkResult VulkanTexture::CreateImage(VkImageCreateInfo info, VkFormat view_format) {
  if (view_format && view_format != info.format) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Drivers need not notice an image that they cannot serve, unless they are asked first.
  VkImageFormatProperties limits;
  // Asks with the final flags, so that the answer is about the very image that would be created.
  const VkResult support = vkGetPhysicalDeviceImageFormatProperties(
      device_->physical_device(), info.format, info.imageType, info.tiling, info.usage, info.flags,
      &limits);
  // An unsupported combination returns the query's result without creating anything, and the
  // caller reports it like a failed creation.
  return support == VK_SUCCESS ? image_.Create(vkCreateImage, device_->handle(), info) : support;
}

Status VulkanTexture::CreateImageView2D(VkFormat format) {
  const VkImageViewCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
      .image = image(),
      .viewType = VK_IMAGE_VIEW_TYPE_2D,
      .format = format,
      .subresourceRange = kWholeColorImage,
  };
  return VulkanStatus(image_view_.Create(vkCreateImageView, device_->handle(), info),
                      "vkCreateImageView failed!");
}

// Each successful call makes a new file descriptor, which holds its own reference to the memory's
// contents and has to be closed by its owner.
Status VulkanTexture::ExportMemory(SharedMemoryHandle* handle) const {
  const VkMemoryGetFdInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
      .memory = memory_.handle(),
      .handleType = kExportedHandleType,
  };
  return VulkanStatus(vkGetMemoryFdKHR(device_->handle(), &info, handle),
                      "vkGetMemoryFdKHR failed!");
}

}  // namespace hqc
