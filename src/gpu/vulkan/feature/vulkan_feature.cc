/*
 * Decides once whether Vulkan and sharing with OpenGL are usable, and answers from the stored
 * result afterwards. VulkanSupport and VulkanSupportStatus fill the same answer, so whichever runs
 * first settles it for both, and the two Force functions overwrite it. The answer about sharing is
 * kept apart but is consulted only after VulkanSupport has said yes. One mutex guards both and is
 * held during a probe, so nothing that a probe calls may ask for these answers again.
 */
#include "gpu/vulkan/feature/vulkan_feature.h"

#include <mutex>
#include <optional>

#include "gpu/cuda/cud_device.h"
#include "gpu/vulkan/device/device_file.h"
#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {

// An empty result carries the defaults of the structure: no support, optimal tiling and
// device-local memory.
LinearTilingSupport CheckLinearTilingSupport(VkFormat format) {
  // Textures take no other formats, and the driver's answer for what is no format is undefined.
  if (!vulkan_utils::IsSupportedFormat(format)) return {};
  const auto device = VulkanDevice::DefaultDevice();
  if (!device || !device->IsLinearTilingSampledSupported(format)) return {};
  return {true, VK_IMAGE_TILING_LINEAR, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT};
}

bool cuda_feature::CudaSupport() { return cud::CudDevice::DeviceCount() > 0; }

namespace vulkan_feature {
namespace {

constexpr std::string_view kGlShare = "hqc::vulkan_feature::VulkanSupportGlShare";

// Packs to 2 * 2^22 + 233 = 8388841, the number in the log text of ProbeGlShare.
constexpr uint32_t kFirstAmdDriverThatShares = VK_MAKE_VERSION(2, 0, 233);

// Taken before the mutexes of the default device and of the loader.
std::mutex answers_mutex;
// Empty means not yet found out, which differs from a known no.
std::optional<bool> vulkan_answer;
std::optional<bool> gl_share_answer;

// As a default argument, `where` is evaluated at the call, so the refusal is reported at the
// caller's line and not at this one.
bool Passes(std::string_view function, std::initializer_list<Refusal> refusals,
            std::source_location where = std::source_location::current()) {
  return Refuse(function, refusals, tvq::VERBOSE, where).ok();
}

// The try block spans the whole function, so a standard exception from the device or the self test
// becomes a no, which VulkanSupport then stores like any other.
bool ProbeVulkan() try {
  constexpr std::string_view kFunction = "hqc::vulkan_feature::VulkanSupport";
  // A device file without a value does not stop the probe; a value at or below the limit ends it
  // before any device is created.
  if (const auto value = ReadDeviceFile(tvq::VERBOSE); value && *value <= kDeviceFileNoProbe) {
    LOG(I) << "disable vulkan from config file: -10";
    return false;
  }
  // Two calls joined by `&&`, because a single list would run the self test even without a device.
  return Passes(kFunction, {{!VulkanDevice::DefaultDevice(), "!VulkanDevice::DefaultDevice()"}}) &&
         Passes(kFunction, {{!VulkanTest().ok(), "!(VulkanTest().ok())"}});
} catch (const std::exception&) {
  return false;
}

// Sharing is ordered by fences, so it needs no exportable semaphores.
bool ProbeGlShare() {
  const auto device = VulkanDevice::DefaultDevice();
  if (!device) return false;
  // Packed versions compare as plain integers, since the major number sits in the highest bits:
  // 2.0.232 is below the limit, 2.1.0 above it.
  const bool old_amd_driver =
      device->IsAMD() && device->DriverVersion() < kFirstAmdDriverThatShares;
  const bool exports = device->IsDeviceExtensionSupported(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
  return Passes(
      kGlShare,
      {{!vkGetImageMemoryRequirements2KHR, "!vkGetImageMemoryRequirements2KHR"},
       {!vkGetPhysicalDeviceImageFormatProperties2, "!vkGetPhysicalDeviceImageFormatProperties2"},
       {old_amd_driver, "device->IsAMD() && (device->DriverVersion() < 8388841)"},
       {!exports, "!fd_ext_support"},
       {!vkGetMemoryFdKHR, "!vkGetMemoryFdKHR"}});
}

void ForceAnswer(bool answer) {
  const std::lock_guard lock(answers_mutex);
  vulkan_answer = answer;
}

}  // namespace

bool VulkanSupport() {
  const std::lock_guard lock(answers_mutex);
  if (!vulkan_answer) vulkan_answer = ProbeVulkan();
  return *vulkan_answer;
}

Status VulkanSupportStatus() {
  const std::lock_guard lock(answers_mutex);
  if (vulkan_answer) return Status(*vulkan_answer ? kOk : kUnsupported);
  // An exception leaves this function, unlike in ProbeVulkan, but later calls then find a no and
  // do not repeat the test.
  vulkan_answer = false;  // Stands if the test throws.
  Status status = VulkanTest();
  vulkan_answer = status.ok();
  return status;
}

void ForceEnableVulkan() { ForceAnswer(true); }

void ForceDisableVulkan() { ForceAnswer(false); }

bool VulkanSupportGlShare() {
  // Asked before the lock below, because VulkanSupport takes the same mutex, which is not
  // recursive. Asking every time also lets ForceDisableVulkan overrule a stored yes.
  if (!Passes(kGlShare, {{!VulkanSupport(), "!VulkanSupport()"}})) return false;
  const std::lock_guard lock(answers_mutex);
  if (!gl_share_answer) gl_share_answer = ProbeGlShare();
  return *gl_share_answer;
}

// Checks only for the entry points; whether the device has the feature is asked by
// VulkanDevice::IsSamplerYcbcrConversionSupported.
bool VulkanSupportYCrCbSampler() {
  return Passes("hqc::vulkan_feature::VulkanSupportYCrCbSampler",
                {{!VulkanSupport(), "!VulkanSupport()"},
                 {!vkGetPhysicalDeviceFeatures2KHR, "!vkGetPhysicalDeviceFeatures2KHR"},
                 {!vkCreateSamplerYcbcrConversionKHR, "!vkCreateSamplerYcbcrConversionKHR"},
                 {!vkDestroySamplerYcbcrConversionKHR, "!vkDestroySamplerYcbcrConversionKHR"}});
}

void VulkanMaxImageSize(int* width, int* height) {
  if (const auto device = VulkanDevice::DefaultDevice()) {
    const auto side = static_cast<int>(device->properties().limits.maxImageDimension2D);
    if (width) *width = side;
    if (height) *height = side;
  }
}

void ReleaseVulkan() { VulkanDevice::ReleaseDefaultDevice(); }

}  // namespace vulkan_feature
}  // namespace hqc
