/*
 * Creates images whose memory is exported as a file descriptor and keeps them in a table under
 * that descriptor's number. Create adds an entry, GetTexture finds it again if the caller's
 * expectations fit, and Release drops it. One mutex guards the table; Create holds it throughout,
 * GPU commands included, so other calls wait for it. The table owns one reference to each texture,
 * and callers of GetTexture own another.
 */
#include "gpu/vulkan/interop/vulkan_gl_shared_texture.h"

#include <climits>
#include <map>
#include <mutex>

#include "base/unique_fd.h"
#include "gpu/vulkan/compute/vulkan_command_buffer.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

constexpr std::string_view kCreate = "hqc::VulkanGlSharedTexture::Create";

// Format and usage are kept as the caller gave them, so that GetTexture compares like with like.
struct SharedTexture {
  int format;
  int usage;
  std::shared_ptr<VulkanTexture> texture;
};

std::mutex table_mutex;
std::map<SharedMemoryHandle, SharedTexture> table;

// Runs at exit and drops the table's references. It is registered long after the table was
// constructed, so it runs before the table is destroyed. A texture that someone else still holds
// lives on.
void ReleaseAll() {
  const std::lock_guard lock(table_mutex);
  table.clear();
}

// An unknown code becomes the undefined format, which Create refuses.
VkFormat FormatOf(int code) {
  switch (code) {
    case VulkanGlSharedTexture::kR8:
      return VK_FORMAT_R8_UNORM;
    case VulkanGlSharedTexture::kRgba8:
      return VK_FORMAT_R8G8B8A8_UNORM;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

VkImageTiling TilingFor(const VulkanDevice& device) {
  const bool amd =
      std::string_view(device.properties().deviceName).find("AMD") != std::string_view::npos;
  return amd ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
}

}  // namespace

// Writes `handle` and `memory_size` only once every step that returns an error has passed, so a
// refusal leaves both as they were.
Status VulkanGlSharedTexture::Create(int width, int height, int format, int usage,
                                     SharedMemoryHandle* handle, int* memory_size) {
  const std::lock_guard lock(table_mutex);
  const auto device = VulkanDevice::DefaultDevice();
  const VkFormat vk_fmt = FormatOf(format);
  // Kernels sample or write the image; beyond that only copies make sense for it.
  constexpr int kKernelUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  constexpr int kUsage =
      kKernelUsage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // With transfer source 1, transfer destination 2, sampled 4 and storage 8, the permitted mask is
  // 15. Usage 6 passes; 1 fails for want of a kernel bit; 20, sampled plus colour attachment,
  // fails for the bit outside the mask.
  HQC_RETURN_IF_ERROR(
      Refuse(kCreate, {{!handle || !memory_size, "nullptr == handle || nullptr == memory_size"},
                       {!device, "!device", kVulkanError},
                       {vk_fmt == VK_FORMAT_UNDEFINED, "VK_FORMAT_UNDEFINED == vk_fmt"},
                       {!(usage & kKernelUsage) || (usage & ~kUsage), "unsupported usage"}}));

  auto texture = std::make_shared<VulkanTexture>(device);
  const auto type = usage == VK_IMAGE_USAGE_SAMPLED_BIT ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                        : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  SharedMemoryHandle exported = -1;
  HQC_RETURN_IF_ERROR(Logged(texture->CreateWin32ExternalTexture2D(
      vk_fmt, width, height, usage, TilingFor(*device), VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
      VK_IMAGE_LAYOUT_UNDEFINED, type, &exported)));
  // Holds the descriptor so that the early returns below close it; release() then passes it on to
  // the caller.
  chisel::UniqueFd descriptor(exported);
  // The size is reported as an int, so an allocation of 2 GiB or more is refused instead of being
  // cut off.
  HQC_RETURN_IF_ERROR(
      Refuse(kCreate, {{texture->memory_size() > INT_MAX, "memory_size > INT_MAX"}}));
  // Leaving the undefined layout discards the pixels, so it has to happen before OpenGL draws any.
  HQC_RETURN_IF_ERROR(Logged(RunCommands(device, [&](VulkanCommandBuffer& commands) {
    commands.ImageMemoryBarrier(texture, kDiscardToGeneral);
  })));

  // The textures have to go before the default device does, and before its driver.
  [[maybe_unused]] static const int registered = std::atexit(ReleaseAll);
  *memory_size = static_cast<int>(texture->memory_size());
  *handle = descriptor.release();
  // Assigns rather than inserts: the system reuses the numbers of closed descriptors, and an entry
  // left under such a number has to give way to the new texture.
  table[*handle] = {format, usage, std::move(texture)};
  return {};
}

// The pointer returned shares ownership, so the texture stays valid for its holder even if Release
// is called meanwhile.
std::shared_ptr<VulkanTexture> VulkanGlSharedTexture::GetTexture(SharedMemoryHandle handle,
                                                                 int width, int height, int format,
                                                                 int usage) {
  const std::lock_guard lock(table_mutex);
  const auto found = table.find(handle);
  if (found == table.end()) return nullptr;
  const SharedTexture& info = found->second;
  const Status match =
      Refuse("hqc::VulkanGlSharedTexture::GetTexture",
             {{width != 0 && info.texture->Width() != width, "info.width != width"},
              {height != 0 && info.texture->Height() != height, "info.height != height"},
              {info.format != format, "info.format != format"},
              {!(info.usage & usage), "!(info.usage & usage)"}});
  return match.ok() ? info.texture : nullptr;
}

// Only forgets the texture: the descriptor stays open for the caller to close. An unknown handle
// does nothing.
void VulkanGlSharedTexture::Release(SharedMemoryHandle handle) {
  const std::lock_guard lock(table_mutex);
  table.erase(handle);
}

}  // namespace hqc
