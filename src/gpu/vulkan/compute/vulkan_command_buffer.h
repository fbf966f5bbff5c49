#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gpu/vulkan/compute/barrier_info.h"
#include "gpu/vulkan/compute/vulkan_compute_pipeline.h"
#include "gpu/vulkan/compute/vulkan_event.h"

namespace hqc {

// A command buffer with its own pool and fence, recorded once and submitted as often as needed:
//
//   Create(), Begin(), barriers, BindPipeline(), PushConstants(), Dispatch(), copies, End()
//
// Not thread-safe, though several may submit to one device at once. A submission must be waited
// for before the next one, a new recording, or destruction.
class VulkanCommandBuffer {
 public:
  explicit VulkanCommandBuffer(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}
  ~VulkanCommandBuffer();

  // Does nothing the second time.
  Status Create();

  // Both discard the recording, Begin() also one that was never ended.
  Status Reset();
  Status Begin();
  // VK_ERROR_INITIALIZATION_FAILED, changing nothing, when no recording was begun.
  VkResult End();

  // Outside Begin() and End(), before Create(), and with a null argument or a buffer, texture or
  // event that was not created, the commands below record nothing and Submit() fails. So do
  // barriers and events with a stage mask of 0, and image barriers into the undefined or
  // preinitialised layout.

  // The pipeline, and what is bound to it, lives until the recording is discarded.
  void BindPipeline(const std::shared_ptr<VulkanComputePipeline>& pipeline);

  // These use the pipeline bound last. Without one they record nothing, and Submit() fails.
  // Push constants are whole words within the pipeline's push constant range; others are refused
  // in the same way.
  void PushConstants(const void* data, uint32_t size, uint32_t offset);
  // Counts work groups, which are refused beyond the device's limits.
  void Dispatch(uint32_t groups_x, uint32_t groups_y);
  // Counts invocations, such as pixels, and rounds up to the pipeline's work-group size.
  void DispatchInvocations(uint32_t x, uint32_t y);

  // Orders execution only.
  void PipelineBarrier(VkPipelineStageFlags src_stage_mask, VkPipelineStageFlags dst_stage_mask);
  void MemoryBarrier(const VulkanImageBarrierInfo& info);
  void BufferMemoryBarrier(const std::shared_ptr<VulkanBuffer>& buffer,
                           const VulkanImageBarrierInfo& info);
  void ImageMemoryBarrier(const std::shared_ptr<VulkanTexture>& texture,
                          const VulkanImageBarrierInfo& info);

  void SetEvent(const std::shared_ptr<VulkanEvent>& event, VkPipelineStageFlags stage_mask);
  void ResetEvent(const std::shared_ptr<VulkanEvent>& event, VkPipelineStageFlags stage_mask);
  void WaitEvents(const std::shared_ptr<VulkanEvent>& event, VkPipelineStageFlags src_stage_mask,
                  VkPipelineStageFlags dst_stage_mask);

  // The kernels wait for `wait_semaphores`. With `wait` the call returns when the work is done.
  // Refused without an ended recording.
  Status Submit(bool wait, std::span<const VkSemaphore> wait_semaphores = {},
                std::span<const VkSemaphore> signal_semaphores = {});
  // Blocks until the last submission is done. VK_NOT_READY, at once, if that one failed.
  VkResult Wait();

  // For the copies that textures and buffers record.
  VkCommandBuffer handle() const { return command_buffer_; }

 private:
  Status CreateFence();
  Status CreateCommandPool();
  Status AllocCommandBuffer();
  void ForgetRecording();
  // Whether a command may be recorded: there is a command buffer and `refusal` does not apply.
  // If not, the recording is spoilt.
  bool Admit(std::string_view function, const Refusal& refusal = {});

  std::shared_ptr<VulkanDevice> device_;
  std::vector<std::shared_ptr<VulkanComputePipeline>> pipelines_;
  UniqueHandle<VkFence, vkDestroyFence> fence_;
  UniqueHandle<VkCommandPool, vkDestroyCommandPool> command_pool_;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;
  Status recording_status_;
  // As Vulkan sees the command buffer, apart from a pending submission.
  enum class State { kReady, kRecording, kExecutable } state_ = State::kReady;
  bool submit_failed_ = false;
};

// Records what `record` adds to a new command buffer, submits it and waits.
Status RunCommands(std::shared_ptr<VulkanDevice> device,
                   const std::function<void(VulkanCommandBuffer&)>& record);

}  // namespace hqc
