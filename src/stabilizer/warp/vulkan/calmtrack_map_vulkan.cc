/*
 * Sets up one reusable compute job and runs it frame by frame. Init makes the buffers, texture and
 * pipeline and records the commands, Submit uploads a frame's input and starts them, and Wait
 * blocks and fetches the result into the caller's cells. A non-empty map_ marks a job in flight,
 * for which the command buffer must still exist. The frames share the same buffers, so a job has
 * to end before the next one is uploaded.
 */
#include "stabilizer/warp/vulkan/calmtrack_map_vulkan.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "gpu/vulkan/compute/vulkan_command_buffer.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "vulkan/calc_map.comp.h"

namespace calmtrack {
namespace {

enum Binding { kMapBinding, kParamsBinding, kOrientationsBinding };

constexpr int kGroupSide = 16;
// A cell is two floats and a texel holds one, so the texture is twice as wide as the map.
constexpr int kTexelsPerCell = 2;

using GpuOrientations = std::array<Eigen::Quaternionf, kReadoutSamples>;
// 51 quaternions of four floats take 51 * 16 bytes. They are uploaded as they lie in memory, so
// there may be no padding.
static_assert(sizeof(GpuOrientations) == 816);

int Fail(std::string_view message) {
  LOG(E) << "hqc: " << message;
  return kFailed;
}

// Rounds up so that a partly filled last group is run too: 1080 cells need 68 groups, which cover
// 1088.
uint32_t GroupsFor(int cells) { return (cells + kGroupSide - 1) / kGroupSide; }

// Null on failure.
std::shared_ptr<hqc::VulkanBuffer> MakeUniformBuffer(std::shared_ptr<hqc::VulkanDevice> device,
                                                     uint32_t size) {
  auto buffer = std::make_shared<hqc::VulkanBuffer>(std::move(device));
  const hqc::Status status =
      buffer->Create(size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                     VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
  return status.ok() ? buffer : nullptr;
}

}  // namespace

int CalmtrackMapVulkan::Init(int width, int height) {
  // A job of the earlier set-up runs on what is replaced, and a set-up that fails leaves no
  // commands to submit.
  Abandon();
  // Must come after Abandon, which waits through this pointer.
  calc_map_cmd_buffer_.reset();
  width_ = width;
  height_ = height;
  return InitVulkanResources().ok() ? 0 : Fail("InitVulkanResources fail");
}

hqc::Status CalmtrackMapVulkan::InitVulkanResources() {
  device_ = hqc::VulkanDevice::DefaultDevice();
  if (device_ && InitCalcMap() == 0) return {};
  Fail(device_ ? "InitCalcMap() fail" : "DefaultDevice() fail");
  return hqc::Status(hqc::kVulkanError);
}

int CalmtrackMapVulkan::InitCalcMap() {
  if (InitCalcMapTextureAndBuffer() != 0) return Fail("InitCalcMapTextureAndBuffer fail");
  if (InitCalcMapCommandBuffer() != 0) return Fail("InitCalcMapCommandBuffer fail");
  return 0;
}

int CalmtrackMapVulkan::InitCalcMapTextureAndBuffer() {
  map_tex_ = std::make_shared<hqc::VulkanTexture>(device_);
  // The doubled width is computed in 64 bits and clamped, so a huge width cannot overflow int.
  const hqc::Status created = map_tex_->CreateTexture2D(
      VK_FORMAT_R32_SFLOAT, cv::saturate_cast<int>(int64_t{kTexelsPerCell} * width_), height_,
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_TILING_OPTIMAL,
      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  if (!created.ok()) return Fail("map_tex_->CreateTexture2D fail");
  if (!map_tex_->CreateDownloadStageBuffer(VK_IMAGE_LAYOUT_GENERAL).ok()) {
    return Fail("map_tex_->CreateDownloadStageBuffer fail");
  }
  gpu_param_buffer_ = MakeUniformBuffer(device_, sizeof(MapParams));
  if (!gpu_param_buffer_) return Fail("gpu_param_buffer_->Create fail");
  quat_buffer_ = MakeUniformBuffer(device_, sizeof(GpuOrientations));
  return quat_buffer_ ? 0 : Fail("quat_buffer_->Create fail");
}

int CalmtrackMapVulkan::InitCalcMapCommandBuffer() {
  calc_map_pipeline_ = std::make_shared<hqc::VulkanComputePipeline>(device_);
  calc_map_pipeline_->SetTexture(kMapBinding, map_tex_);
  calc_map_pipeline_->SetBuffer(kParamsBinding, gpu_param_buffer_);
  calc_map_pipeline_->SetBuffer(kOrientationsBinding, quat_buffer_);
  if (!calc_map_pipeline_->Create(kCalcMapKernel, std::size(kCalcMapKernel)).ok()) {
    return Fail("calc_map_pipeline_->Create fail");
  }

  auto commands = std::make_shared<hqc::VulkanCommandBuffer>(device_);
  if (!hqc::Logged(commands->Create()).ok() || !hqc::Logged(commands->Begin()).ok()) return kFailed;
  commands->BindPipeline(calc_map_pipeline_);
  // The image's earlier contents are not kept from run to run. It ends up in the general layout,
  // the one that was passed to CreateDownloadStageBuffer.
  commands->ImageMemoryBarrier(map_tex_, hqc::kDiscardToGeneral);
  commands->Dispatch(GroupsFor(width_), GroupsFor(height_));
  // Recorded behind the dispatch, so a single submission both computes the map and copies it out.
  map_tex_->CopyToStageBuffer(commands->handle());
  if (!hqc::VulkanStatus(commands->End(), "vkEndCommandBuffer failed!").ok()) return kFailed;
  // Stored only once recording has ended well, since Submit takes a non-null pointer as ready to
  // run.
  calc_map_cmd_buffer_ = std::move(commands);
  return 0;
}

int CalmtrackMapVulkan::Submit(const MapParams& params,
                               std::span<const Eigen::Quaterniond, kReadoutSamples> orientations,
                               const MapView& map) {
  if (!calc_map_cmd_buffer_) return kFailed;
  // Comes before the uploads, since a running job may still read those buffers. It also comes
  // before the checks, so even a refused call drops the earlier job.
  Abandon();
  if (map.cols != width_ || map.rows != height_) {
    LOG(E) << "map size change:[" << map.cols << " x " << map.rows << "]";
    return kFailed;
  }
  if (!map.data || map.stride < map.cols) {
    LOG(E) << "map of " << map.cols << " cells a row laid " << map.stride << " apart refused";
    return kFailed;
  }
  // A header over the caller's cells, without a copy. OpenCV wants the row step in bytes, while
  // the stride counts cells.
  const cv::Mat cells(height_, width_, CV_32FC2, map.data, map.stride * sizeof(*map.data));

  if (!gpu_param_buffer_->Upload(&params, sizeof(params)).ok()) {
    return Fail("gpu_param_buffer_->Upload fail");
  }
  GpuOrientations floats;
  std::ranges::transform(orientations, floats.begin(),
                         [](const Eigen::Quaterniond& q) { return q.cast<float>(); });
  if (!quat_buffer_->Upload(floats.data(), sizeof(floats)).ok()) {
    return Fail("quat_buffer_->Upload fail");
  }
  if (!calc_map_cmd_buffer_->Submit(/*wait=*/false).ok()) {
    return Fail("calc_map_cmd_buffer_->Submit fail");
  }
  // Set only after the submission has succeeded, or Wait and Abandon would wait for a job that
  // never started.
  map_ = cells;
  return 0;
}

int CalmtrackMapVulkan::Wait() {
  if (map_.empty()) return kFailed;
  // Emptied before anything can fail, so the job counts as over either way and a second Wait
  // fails.
  cv::Mat cells = std::exchange(map_, cv::Mat());
  if (calc_map_cmd_buffer_->Wait() != VK_SUCCESS) return Fail("calc_map_cmd_buffer_->Wait fail");
  return map_tex_->Download(cells).ok() ? 0 : Fail("map_tex_->Download fail");
}

void CalmtrackMapVulkan::Abandon() {
  if (map_.empty()) return;
  // Frees no cells, since the header does not own them. The result of the wait below does not
  // matter, as nothing is downloaded.
  map_.release();
  calc_map_cmd_buffer_->Wait();
}

}  // namespace calmtrack
