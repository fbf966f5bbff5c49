// The self tests of vulkan_feature.h, which run the two built-in copy kernels.
#include <algorithm>
#include <cstring>

#include "feature/gl_share_copy.comp.h"
#include "feature/self_test_copy.comp.h"
#include "gpu/vulkan/compute/vulkan_command_buffer.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "gpu/vulkan/interop/vulkan_gl_shared_texture.h"

namespace hqc::vulkan_feature {
namespace {

constexpr int kTestImageSide = 64;
constexpr VkFormat kTestFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr size_t kPixelBytes = 4;
// Workgroup side handed to both pipelines. The test image of 64 by 64 splits into 4 by 4 whole
// groups, with no partial group at its edges.
constexpr uint32_t kGroupSide = 16;

struct CopyKernel {
  std::span<const uint32_t> code;
  // Has to agree with how the kernel addresses its input: VK_TRUE for texel positions, 0 to 64
  // across the test image, VK_FALSE for positions from 0 to 1.
  VkBool32 unnormalized_coordinates;
};

// Builds the pipeline that both tests share: the input at binding 0, a separate sampler at 1, the
// output at 2. `pipeline` is assigned before its Create() runs, so after a failure it may be set
// and yet unusable; callers go by the status.
Status CreateCopyPipeline(const std::shared_ptr<VulkanDevice>& device, const CopyKernel& kernel,
                          std::shared_ptr<VulkanTexture> input,
                          std::shared_ptr<VulkanTexture> output,
                          std::shared_ptr<VulkanComputePipeline>& pipeline) {
  auto sampler = std::make_shared<VulkanSampler>(device);
  // Vulkan accepts unnormalized coordinates only with equal filters and clamped addressing, so
  // these settings serve both kernels. Nearest filtering also keeps texels from being blended.
  HQC_RETURN_IF_ERROR(sampler->Create(VK_FILTER_NEAREST, VK_FILTER_NEAREST,
                                      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                      kernel.unnormalized_coordinates, VK_DESCRIPTOR_TYPE_SAMPLER));
  pipeline = std::make_shared<VulkanComputePipeline>(device);
  // A shared texture that serves both ends is a storage image by default.
  pipeline->SetTexture(0, input, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
  pipeline->SetSampler(1, std::move(sampler));
  pipeline->SetTexture(2, std::move(output));
  pipeline->local_size_x = pipeline->local_size_y = kGroupSide;
  // The size is passed as a count of 32-bit words, not of bytes.
  return pipeline->Create(kernel.code.data(), static_cast<uint32_t>(kernel.code.size()));
}

Status CopyTestImage(const std::shared_ptr<VulkanDevice>& device) {
  const auto input = std::make_shared<VulkanTexture>(device);
  // Host-visible memory goes with linear tiling and the preinitialized layout, the combination
  // that Vulkan provides for an image that the host fills. No pixels are written here, as the test
  // is about the steps succeeding.
  HQC_RETURN_IF_ERROR(input->CreateTexture2D(
      kTestFormat, kTestImageSide, kTestImageSide, VK_IMAGE_USAGE_SAMPLED_BIT,
      VK_IMAGE_TILING_LINEAR, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_IMAGE_LAYOUT_PREINITIALIZED,
      VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE));
  const auto output = std::make_shared<VulkanTexture>(device);
  HQC_RETURN_IF_ERROR(
      output->CreateTexture2D(kTestFormat, kTestImageSide, kTestImageSide,
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                              VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                              VK_IMAGE_LAYOUT_UNDEFINED, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE));
  // The general layout named here is the one that the barrier below moves the output into and in
  // which the kernel writes it.
  HQC_RETURN_IF_ERROR(output->CreateDownloadStageBuffer(VK_IMAGE_LAYOUT_GENERAL));

  std::shared_ptr<VulkanComputePipeline> pipeline;
  HQC_RETURN_IF_ERROR(
      CreateCopyPipeline(device, {kSelfTestCopyKernel, VK_TRUE}, input, output, pipeline));
  return RunCommands(device, [&](VulkanCommandBuffer& commands) {
    commands.BindPipeline(pipeline);
    commands.ImageMemoryBarrier(input, kHostWriteToShaderRead);
    // The output starts in the undefined layout, so it has to reach the general one before the
    // kernel stores to it. It has no old pixels worth keeping.
    commands.ImageMemoryBarrier(output, kDiscardToGeneral);
    commands.DispatchInvocations(kTestImageSide, kTestImageSide);
    // Recorded after the dispatch, since it copies what the kernel has written.
    output->CopyToStageBuffer(commands.handle());
  });
}

// Records no layout barriers: VulkanGlSharedTexture::Create has already brought both images into
// the general layout. The caller makes sure that the two differ and share a device.
Status CopySharedTexture(const std::shared_ptr<VulkanTexture>& source,
                         const std::shared_ptr<VulkanTexture>& destination) {
  const VkDescriptorType source_type = source->descriptor_type();
  std::shared_ptr<VulkanComputePipeline> pipeline;
  const Status status = CreateCopyPipeline(source->device(), {kGlShareCopyKernel, VK_FALSE}, source,
                                           destination, pipeline);
  // Binding the source as a sampled image changes the type stored in the shared texture, which
  // others may hold too. It is put back before the status is examined, so a failed pipeline does
  // not leave it changed.
  source->set_descriptor_type(source_type);
  HQC_RETURN_IF_ERROR(status);
  return RunCommands(source->device(), [&](VulkanCommandBuffer& commands) {
    commands.BindPipeline(pipeline);
    commands.DispatchInvocations(destination->Width(), destination->Height());
  });
}

// Neither black behind its first pixel, nor that pixel over and over.
bool IsVaried(std::span<const uint8_t> pixels) {
  // Without a second pixel there is nothing to compare, and subspan() below needs at least these
  // four bytes.
  if (pixels.size() <= kPixelBytes) return false;
  const auto rest = pixels.subspan(kPixelBytes);
  // Comparing the pixels with themselves shifted by one finds any change of colour. For pixels A A
  // B, `rest` is A B and the first two are A A, so they differ. For A A A they are equal, which
  // also rejects opaque black, whose alpha bytes are not zero.
  return std::ranges::any_of(rest, [](uint8_t byte) { return byte != 0; }) &&
         !std::ranges::equal(rest, pixels.first(rest.size()));
}

}  // namespace

Status VulkanTest() {
  const auto device = VulkanDevice::DefaultDevice();
  HQC_RETURN_IF_ERROR(Refuse("hqc::vulkan_feature::VulkanTest",
                             {{!device, "!device", kVulkanError}}, tvq::VERBOSE));
  return Logged(CopyTestImage(device), tvq::VERBOSE);
}

Status CheckVulkanGlShareStep1(int source_handle, int destination_handle) {
  using Shared = VulkanGlSharedTexture;
  // Takes one condition per call because a braced list evaluates all of its conditions first:
  // `src_tex->device()` next to `!src_tex` would dereference the null pointer.
  const auto refuse_if = [](bool applies, std::string_view text) {
    return Refuse("hqc::vulkan_feature::CheckVulkanGlShareStep1", {{applies, text, kVulkanError}},
                  tvq::VERBOSE);
  };
  HQC_RETURN_IF_ERROR(refuse_if(!VulkanSupportGlShare(), "!VulkanSupportGlShare()"));
  // The sides of 0 accept a source of any size; the destination is then looked up with the
  // source's sides, so the copy covers both exactly.
  const auto src_tex =
      Shared::GetTexture(source_handle, 0, 0, Shared::kRgba8, VK_IMAGE_USAGE_SAMPLED_BIT);
  HQC_RETURN_IF_ERROR(refuse_if(!src_tex, "!src_tex"));
  const auto dst_tex = Shared::GetTexture(destination_handle, src_tex->Width(), src_tex->Height(),
                                          Shared::kRgba8, VK_IMAGE_USAGE_STORAGE_BIT);
  HQC_RETURN_IF_ERROR(refuse_if(!dst_tex, "!dst_tex"));
  // One handle given twice yields the same texture, and the kernel would read the image that it
  // writes.
  HQC_RETURN_IF_ERROR(refuse_if(src_tex == dst_tex, "src_tex == dst_tex"));
  HQC_RETURN_IF_ERROR(
      refuse_if(src_tex->device() != dst_tex->device(), "src_tex->device() != dst_tex->device()"));
  return Logged(CopySharedTexture(src_tex, dst_tex), tvq::VERBOSE);
}

bool CheckVulkanGlShareStep2(const void* source_pixels, const void* destination_pixels,
                             int byte_count) {
  // A negative count becomes 0, which IsVaried refuses; converted directly, it would turn into a
  // huge size.
  const size_t size = std::max(byte_count, 0);
  if (!source_pixels || !destination_pixels ||
      !IsVaried({static_cast<const uint8_t*>(source_pixels), size})) {
    LOG(V) << "invalid input";
    return false;
  }
  // Only an exact match passes; there is no tolerance for rounding.
  return std::memcmp(source_pixels, destination_pixels, size) == 0;
}

}  // namespace hqc::vulkan_feature
