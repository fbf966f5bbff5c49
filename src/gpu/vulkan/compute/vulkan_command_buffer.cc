/*
 * Records compute work into one Vulkan command buffer, submits it and waits for it on a fence. The
 * recording commands return nothing: they pass through Admit(), which keeps a refusal in
 * `recording_status_`, and Submit() hands it to the caller. `state_` goes from kReady to
 * kRecording in Begin() and to kExecutable in End(), and Submit() demands the last. Bound
 * pipelines collect in `pipelines_`, which keeps them alive and whose last element serves
 * PushConstants() and the dispatches. `submit_failed_` links Submit() to Wait(), so that nobody
 * waits for a fence that nothing will signal.
 */
#include "gpu/vulkan/compute/vulkan_command_buffer.h"

#include "gpu/vulkan/resource/layout_transition.h"

namespace hqc {
namespace {

// The texts of refusals, written as the condition that applied: "!buffer" stands for a null buffer
// and for one without a handle alike.
constexpr std::string_view kNoPipeline = "!pipeline_";
constexpr std::string_view kNoCommandBuffer = "!command_buffer_";
constexpr std::string_view kNoBuffer = "!buffer";
constexpr std::string_view kNoTexture = "!texture";
constexpr std::string_view kNoEvent = "!event";
constexpr std::string_view kNotRecording = "!recording";
constexpr std::string_view kNotRecorded = "!recorded";
constexpr std::string_view kNoStage = "0 == stage_mask";

// Vulkan wants at least one stage on each side of a dependency.
Refusal NoStage(VkPipelineStageFlags src_stage_mask, VkPipelineStageFlags dst_stage_mask) {
  return {src_stage_mask == 0 || dst_stage_mask == 0, kNoStage};
}

// Rounds up without adding to `invocations` first, which could wrap near the top of 32 bits. 1080
// invocations in groups of 16 give 67 and a remainder of 8, hence 68 groups; 0 give 0.
// `group_size` must not be 0, which DispatchInvocations() checks beforehand.
uint32_t GroupsFor(uint32_t invocations, uint32_t group_size) {
  return invocations / group_size + (invocations % group_size != 0);
}

}  // namespace

// Runs before the members are destroyed, so the pool still exists when its command buffer is
// returned to it. Nothing here waits for the fence; the caller must have done so.
VulkanCommandBuffer::~VulkanCommandBuffer() {
  if (command_buffer_)
    vkFreeCommandBuffers(device_->handle(), command_pool_.get(), 1, &command_buffer_);
}

// The command buffer comes last because it is allocated from the pool, and because its handle then
// marks a complete Create(). After a failure on the way the handle is still null, so another call
// starts over with the fence.
Status VulkanCommandBuffer::Create() {
  if (command_buffer_) return {};
  HQC_RETURN_IF_ERROR(Logged(CreateFence()));
  HQC_RETURN_IF_ERROR(Logged(CreateCommandPool()));
  return Logged(AllocCommandBuffer());
}

// Created signalled, so that Wait() before the first submission returns at once instead of
// blocking for ever.
Status VulkanCommandBuffer::CreateFence() {
  const VkFenceCreateInfo info{.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO,
                               .flags = VK_FENCE_CREATE_SIGNALED_BIT};
  return VulkanStatus(fence_.Create(vkCreateFence, device_->handle(), info),
                      "vkCreateFence failed!");
}

// The reset flag lets a single command buffer be reset, both by Reset() and implicitly when
// Begin() starts over on an executable one. Without it Vulkan allows only the whole pool to be
// reset. The queue family must be that of the queue which Submit() uses.
Status VulkanCommandBuffer::CreateCommandPool() {
  const VkCommandPoolCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
      .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
      .queueFamilyIndex = device_->queue_family_index(),
  };
  return VulkanStatus(command_pool_.Create(vkCreateCommandPool, device_->handle(), info),
                      "vkCreateCommandPool failed!");
}

Status VulkanCommandBuffer::AllocCommandBuffer() {
  const VkCommandBufferAllocateInfo info{
      .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
      .commandPool = command_pool_.get(),
      .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
      .commandBufferCount = 1,
  };
  return VulkanStatus(vkAllocateCommandBuffers(device_->handle(), &info, &command_buffer_),
                      "vkAllocateCommandBuffers failed!");
}

// Succeeds without doing anything before Create(). The pipelines are let go after Vulkan has
// dropped the commands that refer to them; if the reset fails, they and the state stay as they
// were.
Status VulkanCommandBuffer::Reset() {
  if (!command_buffer_) return {};
  const VkResult result =
      vkResetCommandBuffer(command_buffer_, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
  HQC_RETURN_IF_ERROR(VulkanStatus(result, "vkResetCommandBuffer failed!"));
  ForgetRecording();
  state_ = State::kReady;
  return {};
}

Status VulkanCommandBuffer::Begin() {
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanCommandBuffer::Begin", {{!command_buffer_, kNoCommandBuffer, kUninited}}));
  // Vulkan begins an executable buffer afresh, but one that is still recording must be reset.
  if (state_ == State::kRecording) HQC_RETURN_IF_ERROR(Reset());
  // Without the one-time flag the recording can be submitted again and again. Without the
  // simultaneous-use flag each submission must have finished before the next.
  const VkCommandBufferBeginInfo info{.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  HQC_RETURN_IF_ERROR(
      VulkanStatus(vkBeginCommandBuffer(command_buffer_, &info), "vkBeginCommandBuffer failed!"));
  // Only now is the old recording gone, and with it the need for its pipelines and its refusals. A
  // failed begin returns earlier and keeps both.
  ForgetRecording();
  state_ = State::kRecording;
  return {};
}

// Reports only what Vulkan says about the recording. A command refused by Admit() does not show
// here but in Submit().
VkResult VulkanCommandBuffer::End() {
  if (state_ != State::kRecording) return VK_ERROR_INITIALIZATION_FAILED;
  const VkResult result = vkEndCommandBuffer(command_buffer_);
  // A failed end leaves the buffer invalid, which only a new recording mends.
  state_ = result == VK_SUCCESS ? State::kExecutable : State::kReady;
  return result;
}

void VulkanCommandBuffer::ForgetRecording() {
  pipelines_.clear();
  recording_status_ = {};
}

// Keeps the refusal until ForgetRecording(); a later command that is admitted does not clear it,
// while a later refusal replaces it. One from before Begin() is therefore wiped by Begin(), but
// one from after End() spoils the finished recording, and Submit() returns it.
bool VulkanCommandBuffer::Admit(std::string_view function, const Refusal& refusal) {
  Status status = Refuse(function, {{!command_buffer_, kNoCommandBuffer, kUninited},
                                    {state_ != State::kRecording, kNotRecording, kUninited},
                                    refusal});
  if (!status.ok()) recording_status_ = std::move(status);
  return status.ok();
}

void VulkanCommandBuffer::BindPipeline(const std::shared_ptr<VulkanComputePipeline>& pipeline) {
  if (!Admit("hqc::VulkanCommandBuffer::BindPipeline",
             {!pipeline || !pipeline->created(), kNoPipeline}))
    return;
  // Pipelines are added and not replaced, since commands recorded earlier still refer to those
  // bound before.
  pipelines_.push_back(pipeline);
  pipeline->Bind(command_buffer_);
}

void VulkanCommandBuffer::PushConstants(const void* data, uint32_t size, uint32_t offset) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::PushConstants";
  // Must come before the range is read, since back() on an empty vector is undefined. A second
  // check follows once the range is known.
  if (!Admit(kFunction, {pipelines_.empty(), kNoPipeline})) return;
  // Vulkan counts push constants in words, within the range that the pipeline declared.
  const VkPushConstantRange& range = pipelines_.back()->push_constant_range();
  // The ends are added in 64 bits, because an offset of 4294967292 and a size of 8 would wrap to 4
  // in 32 bits. With a declared range of 16 bytes from 0, 8 bytes at offset 8 end at 16 and fit,
  // while 12 bytes there end at 20 and are refused. A pipeline without a declared range has size
  // 0, so everything is outside it.
  const bool outside = size == 0 || size % 4 != 0 || offset % 4 != 0 || offset < range.offset ||
                       uint64_t{offset} + size > uint64_t{range.offset} + range.size;
  if (!Admit(kFunction, {!data || outside, "data outside the push constant range"})) return;
  vkCmdPushConstants(command_buffer_, pipelines_.back()->layout(), VK_SHADER_STAGE_COMPUTE_BIT,
                     offset, size, data);
}

void VulkanCommandBuffer::Dispatch(uint32_t groups_x, uint32_t groups_y) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::Dispatch";
  if (!Admit(kFunction, {pipelines_.empty(), kNoPipeline})) return;
  // The limits hold for each axis by itself. The third axis is fixed at one group and needs no
  // check.
  const auto& limits = device_->properties().limits.maxComputeWorkGroupCount;
  if (!Admit(kFunction, {groups_x > limits[0] || groups_y > limits[1],
                         "work groups beyond the device's limits"}))
    return;
  vkCmdDispatch(command_buffer_, groups_x, groups_y, 1);
}

void VulkanCommandBuffer::DispatchInvocations(uint32_t x, uint32_t y) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::DispatchInvocations";
  if (!Admit(kFunction, {pipelines_.empty(), kNoPipeline})) return;
  const uint32_t size_x = pipelines_.back()->local_size_x;
  const uint32_t size_y = pipelines_.back()->local_size_y;
  // Both sizes are 0 until the pipeline's user sets them, even if the shader declares its own, and
  // GroupsFor() would then divide by zero.
  if (!Admit(kFunction, {size_x == 0 || size_y == 0, "0 == local_size_x || 0 == local_size_y"}))
    return;
  // With groups of 8 by 8, 1920 by 1081 invocations become 240 by 136 groups. The last row of
  // groups reaches beyond the 1081, so the kernel must cope with such invocations. Dispatch()
  // checks the limits.
  Dispatch(GroupsFor(x, size_x), GroupsFor(y, size_y));
}

void VulkanCommandBuffer::PipelineBarrier(VkPipelineStageFlags src_stage_mask,
                                          VkPipelineStageFlags dst_stage_mask) {
  if (!Admit("hqc::VulkanCommandBuffer::PipelineBarrier", NoStage(src_stage_mask, dst_stage_mask)))
    return;
  vkCmdPipelineBarrier(command_buffer_, src_stage_mask, dst_stage_mask, 0, 0, nullptr, 0, nullptr,
                       0, nullptr);
}

// Covers all memory instead of one resource, so the layouts in `info` are not used.
void VulkanCommandBuffer::MemoryBarrier(const VulkanImageBarrierInfo& info) {
  if (!Admit("hqc::VulkanCommandBuffer::MemoryBarrier",
             NoStage(info.src_stage_mask, info.dst_stage_mask)))
    return;
  const VkMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
      .srcAccessMask = info.src_access_mask,
      .dstAccessMask = info.dst_access_mask,
  };
  vkCmdPipelineBarrier(command_buffer_, info.src_stage_mask, info.dst_stage_mask, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
}

void VulkanCommandBuffer::BufferMemoryBarrier(const std::shared_ptr<VulkanBuffer>& buffer,
                                              const VulkanImageBarrierInfo& info) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::BufferMemoryBarrier";
  // The buffer's handle is read only after the null test, and the second check is skipped if the
  // first refuses.
  if (!Admit(kFunction, {!buffer || !buffer->handle(), kNoBuffer}) ||
      !Admit(kFunction, NoStage(info.src_stage_mask, info.dst_stage_mask)))
    return;
  const VulkanBufferLayoutTransition transition{info.src_access_mask, info.dst_access_mask,
                                                info.src_stage_mask, info.dst_stage_mask};
  // The barrier spans the whole buffer, from byte 0 to its size. Just the handle is passed on and
  // no share is kept here, so the caller must keep the buffer alive until the submission is done.
  // The same goes for textures and events.
  transition.Apply(command_buffer_, buffer->handle(), 0, buffer->size());
}

void VulkanCommandBuffer::ImageMemoryBarrier(const std::shared_ptr<VulkanTexture>& texture,
                                             const VulkanImageBarrierInfo& info) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::ImageMemoryBarrier";
  // A barrier can discard an image's pixels, but not leave them undefined.
  const bool no_layout = info.new_layout == VK_IMAGE_LAYOUT_UNDEFINED ||
                         info.new_layout == VK_IMAGE_LAYOUT_PREINITIALIZED;
  if (!Admit(kFunction, {!texture || !texture->image(), kNoTexture}) ||
      !Admit(kFunction, NoStage(info.src_stage_mask, info.dst_stage_mask)) ||
      !Admit(kFunction, {no_layout, "new_layout is undefined or preinitialized"}))
    return;
  const VulkanImageLayoutTransition transition{info.old_layout,      info.new_layout,
                                               info.src_access_mask, info.dst_access_mask,
                                               info.src_stage_mask,  info.dst_stage_mask};
  transition.Apply(command_buffer_, texture->image());
}

void VulkanCommandBuffer::SetEvent(const std::shared_ptr<VulkanEvent>& event,
                                   VkPipelineStageFlags stage_mask) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::SetEvent";
  // One mask serves as both sides, which lets NoStage() check it.
  if (!Admit(kFunction, {!event || !event->handle(), kNoEvent}) ||
      !Admit(kFunction, NoStage(stage_mask, stage_mask)))
    return;
  vkCmdSetEvent(command_buffer_, event->handle(), stage_mask);
}

void VulkanCommandBuffer::ResetEvent(const std::shared_ptr<VulkanEvent>& event,
                                     VkPipelineStageFlags stage_mask) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::ResetEvent";
  if (!Admit(kFunction, {!event || !event->handle(), kNoEvent}) ||
      !Admit(kFunction, NoStage(stage_mask, stage_mask)))
    return;
  vkCmdResetEvent(command_buffer_, event->handle(), stage_mask);
}

// No memory barriers are passed, so the wait orders execution but makes no writes visible. Vulkan
// wants `src_stage_mask` to match the stages with which the event was set.
void VulkanCommandBuffer::WaitEvents(const std::shared_ptr<VulkanEvent>& event,
                                     VkPipelineStageFlags src_stage_mask,
                                     VkPipelineStageFlags dst_stage_mask) {
  constexpr std::string_view kFunction = "hqc::VulkanCommandBuffer::WaitEvents";
  if (!Admit(kFunction, {!event || !event->handle(), kNoEvent}) ||
      !Admit(kFunction, NoStage(src_stage_mask, dst_stage_mask)))
    return;
  const VkEvent handle = event->handle();
  vkCmdWaitEvents(command_buffer_, 1, &handle, src_stage_mask, dst_stage_mask, 0, nullptr, 0,
                  nullptr, 0, nullptr);
}

Status VulkanCommandBuffer::Submit(bool wait, std::span<const VkSemaphore> wait_semaphores,
                                   std::span<const VkSemaphore> signal_semaphores) {
  // Assumed failed until the queue has taken the work, so each early return below leaves Wait()
  // answering VK_NOT_READY.
  submit_failed_ = true;
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanCommandBuffer::Submit",
                             {{!command_buffer_, kNoCommandBuffer, kUninited},
                              {state_ != State::kExecutable, kNotRecorded, kUninited}}));
  HQC_RETURN_IF_ERROR(recording_status_);

  // Vulkan reads one stage mask per wait semaphore, in parallel with the semaphores: three
  // semaphores need three masks.
  const std::vector<VkPipelineStageFlags> stages(wait_semaphores.size(),
                                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  const VkSubmitInfo info{
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
      .waitSemaphoreCount = static_cast<uint32_t>(wait_semaphores.size()),
      .pWaitSemaphores = wait_semaphores.data(),
      .pWaitDstStageMask = stages.data(),
      .commandBufferCount = 1,
      .pCommandBuffers = &command_buffer_,
      .signalSemaphoreCount = static_cast<uint32_t>(signal_semaphores.size()),
      .pSignalSemaphores = signal_semaphores.data(),
  };
  // A fence must be unsignalled when it is submitted and must not belong to pending work, hence
  // the wait between submissions. If the queue then refuses the work, the fence stays unsignalled,
  // and only `submit_failed_` keeps Wait() from blocking for ever.
  const VkFence fence = fence_.get();
  HQC_RETURN_IF_ERROR(
      VulkanStatus(vkResetFences(device_->handle(), 1, &fence), "vkResetFences failed!"));
  HQC_RETURN_IF_ERROR(device_->QueueSubmit(&info, fence, /*queue_index=*/0));
  submit_failed_ = false;
  return wait ? VulkanStatus(Wait(), "vkWaitForFences failed!") : Status();
}

// Without a fence, before Create(), there is nothing to wait for and the call succeeds. Otherwise
// it has no time limit.
VkResult VulkanCommandBuffer::Wait() {
  if (submit_failed_) return VK_NOT_READY;
  const VkFence fence = fence_.get();
  return fence ? vkWaitForFences(device_->handle(), 1, &fence, VK_TRUE, UINT64_MAX) : VK_SUCCESS;
}

// `record` returns nothing, so a command it got refused comes back through the status of Submit().
// The wait is needed because the command buffer, its pool and its fence are destroyed on return.
Status RunCommands(std::shared_ptr<VulkanDevice> device,
                   const std::function<void(VulkanCommandBuffer&)>& record) {
  VulkanCommandBuffer commands(std::move(device));
  HQC_RETURN_IF_ERROR(commands.Create());
  HQC_RETURN_IF_ERROR(commands.Begin());
  record(commands);
  HQC_RETURN_IF_ERROR(VulkanStatus(commands.End(), "vkEndCommandBuffer failed!"));
  return commands.Submit(/*wait=*/true);
}

}  // namespace hqc
