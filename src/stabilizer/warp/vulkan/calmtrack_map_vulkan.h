#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <span>

#include "base/status.h"
#include "stabilizer/warp/map_view.h"
#include "stabilizer/warp/vulkan/map_params.h"

namespace hqc {
class VulkanBuffer;
class VulkanCommandBuffer;
class VulkanComputePipeline;
class VulkanDevice;
class VulkanTexture;
}  // namespace hqc

namespace calmtrack {

// One lens's warp map as a compute job on the default Vulkan device. Everything is made and
// recorded once, so a frame costs two small uploads, a submission and a download. Not thread-safe.
//
// All operations return 0 or kFailed. Failures of the device are logged.
class CalmtrackMapVulkan {
 public:
  CalmtrackMapVulkan() = default;
  CalmtrackMapVulkan(const CalmtrackMapVulkan&) = delete;
  CalmtrackMapVulkan& operator=(const CalmtrackMapVulkan&) = delete;
  ~CalmtrackMapVulkan() { Abandon(); }

  // For the size that every map must have. Again, it first lets a running job finish and drops it;
  // after a failure nothing can be submitted.
  int Init(int width, int height);

  // Starts the job and returns. The cells of `map` must live until Wait. A job that nobody waited
  // for is dropped. A map of another size, without cells or with rows closer than its width is
  // refused.
  int Submit(const MapParams& params,
             std::span<const Eigen::Quaterniond, kReadoutSamples> orientations, const MapView& map);

  // Blocks until the job is done, and writes its map. Without a job it fails and writes nothing.
  int Wait();

 private:
  hqc::Status InitVulkanResources();
  int InitCalcMap();
  int InitCalcMapTextureAndBuffer();
  int InitCalcMapCommandBuffer();
  // Lets a running job finish, and forgets its map.
  void Abandon();

  std::shared_ptr<hqc::VulkanDevice> device_;
  std::shared_ptr<hqc::VulkanComputePipeline> calc_map_pipeline_;
  std::shared_ptr<hqc::VulkanCommandBuffer> calc_map_cmd_buffer_;  // Null unless recorded.
  std::shared_ptr<hqc::VulkanTexture> map_tex_;                    // Two texels to a cell.
  std::shared_ptr<hqc::VulkanBuffer> gpu_param_buffer_;
  std::shared_ptr<hqc::VulkanBuffer> quat_buffer_;
  cv::Mat map_;  // The caller's cells while a job runs; otherwise empty.
  int width_ = 0;
  int height_ = 0;
};

}  // namespace calmtrack
