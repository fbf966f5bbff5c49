// The seamless blender with its two map-heavy steps on a Vulkan compute device: composing the
// fisheye-to-line maps whenever a fisheye-to-sphere map arrives, and sampling both fisheyes onto
// the belt every frame. Flow, block matching, map refinement and blending are those of the CPU
// blender.
//
// `init` builds the CPU state and then the composition pass; the first frame builds the belt pass
// for its size, and a frame of another size is refused. A failed init leaves the blender without
// Vulkan work: frames give -1 and map setters do nothing until an init succeeds.
//
// Not thread-safe: init, the map setters and the frames share textures and command buffers.
// Every submission is waited for before its results are read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stitch/seamless/seamless_blender_impl.h"

namespace hqc {
class VulkanCommandBuffer;
class VulkanComputePipeline;
class VulkanDevice;
class VulkanSampler;
class VulkanTexture;
}  // namespace hqc

namespace tvq::stitcher {

class SeamlessBlenderVulkan : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderVulkan();
  ~SeamlessBlenderVulkan() override;

  // A map of the blender's layout (CV_32FC2, both lens blocks) replaces the current one by
  // header; the fisheye-to-line maps are composed anew on the device. Any other map is refused.
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) override;
  // The CPU blender's init, then the device set-up; the first failing status. An offset or belt
  // that the CPU blender's init refuses leaves the previous set-up in use.
  hqc::Status init(const std::string& offset) override;
  int setFrame(const SharedMemoryFrames& frames) override;
  // Separate lenses (arrangement 2), grey or BGR; 0, or -1 with the map untouched.
  int setFrame(cv::InputArray left, cv::InputArray right) override;
  // Both lenses in one image (arrangements 0 and 1), grey or BGR.
  int setFrame(cv::InputArray input) override;
  using SeamlessBlenderImpl::setFrame;

 protected:
  struct MapLineParams {
    float transform[16];  // Column-major; the identity.
    int32_t inputWidth;
    int32_t inputHeight;
  };
  static_assert(sizeof(MapLineParams) == 72);

  hqc::Status InitVulkan();
  // Composes both fisheye-to-line maps from the current fisheye-to-sphere map on the device;
  // on failure the maps may be partly written and the belt pass keeps its maps.
  hqc::Status GetFish2LineMap();
  // Refines `map` from the belts of the frame in the input textures; -1, the map as it was, when
  // the belts cannot be made or measured.
  int getOpFisheye2SphereMapVulkan(cv::Mat& map, bool temporal);
  int refineFromBelts(cv::Mat& map, bool temporal);

  // The belt pass, built for frames of `size`; on failure nothing of it is kept.
  bool initMapLineInputSources(cv::Size size);
  hqc::Status InitFishLineMaps();
  hqc::Status UpdateMapLineImagePipeLine(const uint32_t* code, uint32_t words);
  hqc::Status ConfigMapLineImageCmdBuf(std::shared_ptr<hqc::VulkanCommandBuffer>& commands,
                                       bool skipInputBarriers);
  // Writes the frame into the input textures; the right image only with separate lenses.
  hqc::Status UploadInputs(const cv::Mat& left, const cv::Mat& right);
  // Runs the belt pass into `left` and `right` (the flow size in the neural flow mode).
  hqc::Status MapLineImage(cv::Mat& left, cv::Mat& right);
  void DropMapLineResources();
  bool NeuralMode() const { return optFlowType == kFlowNeural; }

  std::shared_ptr<hqc::VulkanDevice> device_;
  std::shared_ptr<hqc::VulkanTexture> left_fish2sphere_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_fish2sphere_tex_;
  std::shared_ptr<hqc::VulkanTexture> left_sphere2line_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_sphere2line_tex_;
  std::shared_ptr<hqc::VulkanTexture> left_fish2line_out_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_fish2line_out_tex_;
  std::shared_ptr<hqc::VulkanTexture> left_input_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_input_tex_;
  std::shared_ptr<hqc::VulkanTexture> left_belt_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_belt_tex_;
  std::shared_ptr<hqc::VulkanTexture> left_flow_belt_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_flow_belt_tex_;
  std::shared_ptr<hqc::VulkanComputePipeline> map_line_pipeline_;
  std::shared_ptr<hqc::VulkanComputePipeline> fish2line_pipeline_;
  std::shared_ptr<hqc::VulkanComputePipeline> flow_resize_pipeline_;
  std::shared_ptr<hqc::VulkanCommandBuffer> map_line_cmd_buf_;
  std::shared_ptr<hqc::VulkanCommandBuffer> fish2line_cmd_buf_;
  std::shared_ptr<hqc::VulkanTexture> left_fish2line_tex_;
  std::shared_ptr<hqc::VulkanTexture> right_fish2line_tex_;
  std::shared_ptr<hqc::VulkanSampler> nearest_sampler_;
  std::shared_ptr<hqc::VulkanSampler> linear_sampler_;
  struct {
    int32_t mapWidth;
    int32_t mapHeight;
  } fish2line_params_{};
  MapLineParams map_line_params_{};
  bool fish2line_ready_ = false;
  // The composition pass exists and is recorded: an init succeeded.
  bool vulkan_ready_ = false;
};

}  // namespace tvq::stitcher
