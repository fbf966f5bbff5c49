/*
 * Builds grey belt images from two fisheye lenses with Vulkan compute, measures the displacement
 * between them and refines the fisheye-to-sphere map with the result. After init has made the
 * device resources, setting a fisheye-to-sphere map runs one recorded kernel that turns it into a
 * fisheye-to-line map per lens. setFrame then uploads the picture, submits a second recording that
 * samples it through those maps into belts, and hands the belts to the flow or the stitcher on the
 * CPU. That second pass is built on the first accepted frame, because the input size is not known
 * earlier. Both recordings are submitted repeatedly, so each must leave its host-written textures
 * in the layout in which it found them.
 */
#include "stitch/seamless/seamless_blender_vulkan.h"

#include <initializer_list>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "base/log.h"
#include "gpu/vulkan/compute/vulkan_command_buffer.h"
#include "gpu/vulkan/compute/vulkan_compute_pipeline.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "gpu/vulkan/resource/vulkan_sampler.h"
#include "gpu/vulkan/resource/vulkan_texture.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "kernels/fish2line.comp.h"
#include "kernels/flow_resize.comp.h"
#include "kernels/map_line.comp.h"
#include "kernels/map_line_resample.comp.h"
#include "stitch/seamless/reinterpret_mat.h"
#include "vision/flow/stitch/optical_flow.h"

namespace tvq::stitcher {
namespace {

using Texture = std::shared_ptr<hqc::VulkanTexture>;

constexpr char kSource[] = "seamless_blender_vulkan.cc";
// Used both as the local size given to the pipelines and as the divisor in Groups. The two must
// stay equal, or a dispatch would cover too little or too much of its image.
constexpr uint32_t kGroupSide = 16;

// A texture that the host rewrites lives in the general layout, where the host may write it; each
// recording hands it to the kernels that sample it and back.
constexpr hqc::VulkanImageBarrierInfo kPreinitialisedToGeneral{
    .src_stage_mask = VK_PIPELINE_STAGE_HOST_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .src_access_mask = VK_ACCESS_HOST_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_SHADER_READ_BIT,
    .old_layout = VK_IMAGE_LAYOUT_PREINITIALIZED,
    .new_layout = VK_IMAGE_LAYOUT_GENERAL,
};
// Opens a recording: what the host wrote before the submission becomes visible to the kernels, and
// the layout turns from general to the one used for sampling. The old layout must be the true one,
// since a wrong one makes the contents undefined.
constexpr hqc::VulkanImageBarrierInfo kHostWrittenToShaderRead{
    .src_stage_mask = VK_PIPELINE_STAGE_HOST_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .src_access_mask = VK_ACCESS_HOST_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_SHADER_READ_BIT,
    .old_layout = VK_IMAGE_LAYOUT_GENERAL,
    .new_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
};
// Closes a recording, so that the next upload may write again and the next submission finds the
// general layout it expects. The source access is empty because the kernels only read these
// textures and leave no writes to flush.
constexpr hqc::VulkanImageBarrierInfo kShaderReadToHostWrite{
    .src_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_HOST_BIT,
    .src_access_mask = 0,
    .dst_access_mask = VK_ACCESS_HOST_WRITE_BIT,
    .old_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    .new_layout = VK_IMAGE_LAYOUT_GENERAL,
};

// The belts are storage for the mapping kernel, sampled by the resize kernel in neural mode, and a
// copy source for the read-back otherwise.
constexpr VkImageUsageFlags kBeltUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
constexpr VkImageUsageFlags kOutputUsage =
    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// Rounds up, so that a partly filled last group is still dispatched: 32 gives 47 / 16 = 2 groups,
// 33 gives 48 / 16 = 3, and 0 gives none.
uint32_t Groups(int size) { return (static_cast<uint32_t>(size) + kGroupSide - 1) / kGroupSide; }

// A linear texture that the host writes and kernels sample.
hqc::Status MakeHostTexture(const std::shared_ptr<hqc::VulkanDevice>& device, Texture& texture,
                            VkFormat format, int width, int height, VkImageUsageFlags usage) {
  // The reference is replaced before creation is tried, so after a failure it holds a non-null
  // texture that was never completed. A caller cannot take a non-null pointer as a sign of
  // success.
  texture = std::make_shared<hqc::VulkanTexture>(device);
  // Linear tiling in host-visible memory lets the host write texels directly. The preinitialised
  // layout is what MoveToGeneral names as the old one, so each texture made here has to pass
  // through it before a recording uses it.
  return texture->CreateTexture2D(format, width, height, usage, VK_IMAGE_TILING_LINEAR,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  VK_IMAGE_LAYOUT_PREINITIALIZED, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
}

// A device-local texture that kernels write and the host reads back through its stage buffer.
hqc::Status MakeOutputTexture(const std::shared_ptr<hqc::VulkanDevice>& device, Texture& texture,
                              VkFormat format, int width, int height, VkImageUsageFlags usage) {
  texture = std::make_shared<hqc::VulkanTexture>(device);
  HQC_RETURN_IF_ERROR(texture->CreateTexture2D(
      format, width, height, usage, VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
      VK_IMAGE_LAYOUT_UNDEFINED, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE));
  // Both CopyToStageBuffer in a recording and Download after it rely on this buffer. The layout
  // named here is the one the texture is in when the copy is recorded, straight after the kernel
  // has written it.
  return texture->CreateDownloadStageBuffer(VK_IMAGE_LAYOUT_GENERAL);
}

// Moves freshly created host-written textures into the general layout, once.
hqc::Status MoveToGeneral(const std::shared_ptr<hqc::VulkanDevice>& device,
                          std::initializer_list<Texture> textures) {
  const std::vector<Texture> list(textures);
  return hqc::RunCommands(device, [&](hqc::VulkanCommandBuffer& commands) {
    // Only neighbours are compared, so a shared texture must be listed twice in a row. A second
    // barrier on it would name a preinitialised layout that the first one has already ended.
    for (size_t i = 0; i < list.size(); ++i) {
      // One texture may stand for both lenses.
      if (i > 0 && list[i] == list[i - 1]) continue;
      commands.ImageMemoryBarrier(list[i], kPreinitialisedToGeneral);
    }
  });
}

// Records a barrier on each distinct texture of the pair.
void PairBarrier(hqc::VulkanCommandBuffer& commands, const Texture& left, const Texture& right,
                 const hqc::VulkanImageBarrierInfo& info) {
  commands.ImageMemoryBarrier(left, info);
  // With one picture for both lenses the two pointers are equal. A repeated transition would then
  // start from a layout the texture has just left.
  if (right != left) commands.ImageMemoryBarrier(right, info);
}

// Passes the status through unchanged, so that it can stand in a return statement; a success is
// not logged.
hqc::Status Logged(const char* function, int line, hqc::Status status) {
  if (!status.ok()) LogMessage(kSource, function, line, VERBOSE) << "hqc: " << status;
  return status;
}

// The operation is turned into text and joined to the class name at compile time. It is only a
// label for the log, so a helper may use the name of the operation it serves, as UploadInputs does
// with setFrame.
#define TVQ_VULKAN_NAME(op) "tvq::stitcher::SeamlessBlenderVulkan::" #op
// Evaluates the expression once and, on failure, logs it and returns it from the enclosing
// function, which must therefore return hqc::Status. The do-while form makes it a single statement
// that is valid after an unbraced if.
#define TVQ_VULKAN_TRY(op, expression)                                     \
  do {                                                                     \
    if (hqc::Status tvq_status = (expression); !tvq_status.ok()) {         \
      return Logged(TVQ_VULKAN_NAME(op), __LINE__, std::move(tvq_status)); \
    }                                                                      \
  } while (false)

void LogLine(const char* function, int line, std::string_view text) {
  LogMessage(kSource, function, line, VERBOSE) << text;
}

// An image from a matrix or the first of a non-empty list; false for anything else.
bool FrameImage(cv::InputArray input, cv::Mat& image) {
  if (input.kind() == cv::_InputArray::MAT) {
    // This is a header over the caller's pixels, not a copy.
    image = input.getMat();
    return true;
  }
  if (input.kind() == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> list;
    input.getMatVector(list);
    if (list.empty()) return false;
    image = list[0];
    return true;
  }
  return false;
}

// The grey form of a one- or three-channel 8-bit image, or false with the reason logged. The
// colour conversion would throw on an empty image or an unusual depth, so both are refused first.
bool GreyFrame(cv::Mat& image) {
  // A default-constructed matrix reports one channel, so an empty image passes this test and is
  // caught by the next one.
  if (image.channels() != 1 && image.channels() != 3) {
    LogMessage(kSource, TVQ_VULKAN_NAME(setFrame), __LINE__, VERBOSE)
        << "hqc: invalid input image channel:" << image.channels();
    return false;
  }
  if (image.empty() || image.depth() != CV_8U) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: setFrame invalid input");
    return false;
  }
  if (image.channels() == 3) {
    // The conversion goes into a matrix of its own and image is then pointed at it, so the
    // caller's colour pixels, which image still shares at this point, are left as they were.
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    image = grey;
  }
  return true;
}

}  // namespace

SeamlessBlenderVulkan::SeamlessBlenderVulkan() {
  // Sets entries 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix stored as sixteen consecutive
  // values.
  for (int i = 0; i < 4; ++i) map_line_params_.transform[5 * i] = 1.0f;
}

SeamlessBlenderVulkan::~SeamlessBlenderVulkan() = default;

// Sets up the base geometry first, since the belt and map sizes read by InitVulkan come from it.
// The ready flag is raised last, so after a failure part way through, frames and maps are refused
// instead of reaching half-built resources.
hqc::Status SeamlessBlenderVulkan::init(const std::string& offset) {
  // Nothing of an earlier geometry may be written or submitted again once the base has begun a
  // new one, whatever happens below; a refused offset or belt leaves the device set-up in use.
  const auto clear = [this] {
    vulkan_ready_ = false;
    fish2line_ready_ = false;
    // The mapping pass is bound to the belt textures and the sampler that InitVulkan is about to
    // replace, so it goes too and is rebuilt on the next frame.
    DropMapLineResources();
    fish2line_cmd_buf_.reset();
    fish2line_pipeline_.reset();
  };
  if (hqc::Status status = initKeepingRefused(offset, clear); !status.ok()) return status;
  leftBeltImage = cv::Mat::zeros(beltHeight, beltWidth, CV_8UC1);
  rightBeltImage = cv::Mat::zeros(beltHeight, beltWidth, CV_8UC1);
  if (hqc::Status status = InitVulkan(); !status.ok()) {
    fish2line_cmd_buf_.reset();
    return Logged(TVQ_VULKAN_NAME(init), __LINE__, std::move(status));
  }
  vulkan_ready_ = true;
  return {};
}

// Creates everything whose size follows from the geometry alone, then records the map kernel once.
// The order matters: textures must exist before they are bound, the pipeline before it is
// recorded, and the general layout must be reached before the maps are uploaded.
hqc::Status SeamlessBlenderVulkan::InitVulkan() {
  device_ = hqc::VulkanDevice::DefaultDevice();
  if (!device_) return hqc::Status(hqc::kVulkanError, "Get default device failed");

  // In neural mode the belts are made at the full size and a second kernel brings them to the size
  // the flow takes. The fisheye-to-line maps keep the ordinary belt size in both modes.
  const int belt_width = NeuralMode() ? fullBeltWidth : beltWidth;
  const int belt_height = NeuralMode() ? fullBeltHeight : beltHeight;
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeHostTexture(device_, left_fish2sphere_tex_, VK_FORMAT_R32G32_SFLOAT, mapWidth,
                                 mapHeight, VK_IMAGE_USAGE_SAMPLED_BIT));
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeHostTexture(device_, right_fish2sphere_tex_, VK_FORMAT_R32G32_SFLOAT, mapWidth,
                                 mapHeight, VK_IMAGE_USAGE_SAMPLED_BIT));
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeHostTexture(device_, left_sphere2line_tex_, VK_FORMAT_R32G32_SFLOAT, beltWidth,
                                 beltHeight, VK_IMAGE_USAGE_SAMPLED_BIT));
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeHostTexture(device_, right_sphere2line_tex_, VK_FORMAT_R32G32_SFLOAT,
                                 beltWidth, beltHeight, VK_IMAGE_USAGE_SAMPLED_BIT));
  // Each map entry is two floats, but the format has one channel, so the texture is twice as wide
  // as the belt. A belt 100 wide needs 200 texels a row, which matches a row of a 100-wide
  // CV_32FC2 matrix seen as floats.
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeOutputTexture(device_, left_fish2line_out_tex_, VK_FORMAT_R32_SFLOAT,
                                   2 * beltWidth, beltHeight, kOutputUsage));
  TVQ_VULKAN_TRY(InitVulkan,
                 MakeOutputTexture(device_, right_fish2line_out_tex_, VK_FORMAT_R32_SFLOAT,
                                   2 * beltWidth, beltHeight, kOutputUsage));
  TVQ_VULKAN_TRY(InitVulkan, MakeOutputTexture(device_, left_belt_tex_, VK_FORMAT_R8_UNORM,
                                               belt_width, belt_height, kBeltUsage));
  TVQ_VULKAN_TRY(InitVulkan, MakeOutputTexture(device_, right_belt_tex_, VK_FORMAT_R8_UNORM,
                                               belt_width, belt_height, kBeltUsage));
  // Must run before the first submission, because the recording below starts with barriers whose
  // old layout is the general one.
  TVQ_VULKAN_TRY(InitVulkan,
                 MoveToGeneral(device_, {left_fish2sphere_tex_, right_fish2sphere_tex_,
                                         left_sphere2line_tex_, right_sphere2line_tex_}));

  nearest_sampler_ = std::make_shared<hqc::VulkanSampler>(device_);
  TVQ_VULKAN_TRY(InitVulkan, nearest_sampler_->Create(VK_FILTER_NEAREST, VK_FILTER_NEAREST,
                                                      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                                      VK_TRUE, VK_DESCRIPTOR_TYPE_SAMPLER));
  linear_sampler_ = std::make_shared<hqc::VulkanSampler>(device_);
  TVQ_VULKAN_TRY(InitVulkan, linear_sampler_->Create(VK_FILTER_LINEAR, VK_FILTER_LINEAR,
                                                     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_TRUE,
                                                     VK_DESCRIPTOR_TYPE_SAMPLER));
  fish2line_params_ = {mapWidth, mapHeight};

  fish2line_pipeline_ = std::make_shared<hqc::VulkanComputePipeline>(device_);
  hqc::VulkanComputePipeline& pipeline = *fish2line_pipeline_;
  // The binding numbers, 0 to 6 here, are the contract with the kernel, so a change on one side
  // needs the same change on the other.
  pipeline.SetTexture(0, left_fish2sphere_tex_);
  pipeline.SetTexture(1, right_fish2sphere_tex_);
  pipeline.SetTexture(2, left_sphere2line_tex_);
  pipeline.SetTexture(3, right_sphere2line_tex_);
  pipeline.SetSampler(4, nearest_sampler_);
  pipeline.SetTexture(5, left_fish2line_out_tex_);
  pipeline.SetTexture(6, right_fish2line_out_tex_);
  pipeline.SetPushConstantRange(sizeof(fish2line_params_), 0);
  pipeline.local_size_x = pipeline.local_size_y = kGroupSide;
  TVQ_VULKAN_TRY(InitVulkan, pipeline.Create(kFish2LineKernel, std::size(kFish2LineKernel)));

  fish2line_cmd_buf_ = std::make_shared<hqc::VulkanCommandBuffer>(device_);
  hqc::VulkanCommandBuffer& commands = *fish2line_cmd_buf_;
  TVQ_VULKAN_TRY(InitVulkan, commands.Create());
  TVQ_VULKAN_TRY(InitVulkan, commands.Begin());
  const Texture inputs[] = {left_fish2sphere_tex_, right_fish2sphere_tex_, left_sphere2line_tex_,
                            right_sphere2line_tex_};
  for (const Texture& input : inputs) commands.ImageMemoryBarrier(input, kHostWrittenToShaderRead);
  commands.ImageMemoryBarrier(left_fish2line_out_tex_, hqc::kDiscardToGeneral);
  commands.ImageMemoryBarrier(right_fish2line_out_tex_, hqc::kDiscardToGeneral);
  commands.BindPipeline(fish2line_pipeline_);
  // The values are copied into the command buffer at this moment. A later change to the parameters
  // has no effect until the commands are recorded again.
  commands.PushConstants(&fish2line_params_, sizeof(fish2line_params_), 0);
  // Counted in belt pixels, not in the doubled width of the outputs. A belt 100 wide gives 7
  // groups, or 112 invocations a row, so the last 12 fall outside the belt.
  commands.Dispatch(Groups(beltWidth), Groups(beltHeight));
  // Returns the inputs to the general layout, both for the next host upload and for the opening
  // barriers of the next submission of this same recording.
  for (const Texture& input : inputs) commands.ImageMemoryBarrier(input, kShaderReadToHostWrite);
  left_fish2line_out_tex_->CopyToStageBuffer(commands.handle());
  right_fish2line_out_tex_->CopyToStageBuffer(commands.handle());
  TVQ_VULKAN_TRY(InitVulkan, hqc::VulkanStatus(commands.End(), "vkEndCommandBuffer failed!"));

  // The sphere-to-line maps do not change after init.
  TVQ_VULKAN_TRY(InitVulkan, left_sphere2line_tex_->Upload(leftSphere2LineMap, false, true));
  TVQ_VULKAN_TRY(InitVulkan, right_sphere2line_tex_->Upload(rightSphere2LineMap, false, true));
  return {};
}

// Uploads the two lens halves of the fisheye-to-sphere map, runs the recording made by InitVulkan
// and publishes the result for MapLineImage to pick up. The host maps change only after both
// downloads have succeeded.
hqc::Status SeamlessBlenderVulkan::GetFish2LineMap() {
  if (!vulkan_ready_ || lensRects.size() < 2) return hqc::Status(hqc::kUninited);
  TVQ_VULKAN_TRY(GetFish2LineMap,
                 left_fish2sphere_tex_->Upload(fish2SphereMap(lensRects[0]), false, true));
  TVQ_VULKAN_TRY(GetFish2LineMap,
                 right_fish2sphere_tex_->Upload(fish2SphereMap(lensRects[1]), false, true));
  TVQ_VULKAN_TRY(GetFish2LineMap, fish2line_cmd_buf_->Submit(true));
  // Read into new maps first, so that a failed read leaves the current ones whole.
  cv::Mat left(leftSphere2LineMap.size(), CV_32FC2), right(rightSphere2LineMap.size(), CV_32FC2);
  // A float view of the same storage, matching the one-channel texture of double width. The
  // download fills the view, and the two-channel matrix beneath it is what gets cut and copied
  // afterwards.
  cv::Mat left_floats = hqc::ReinterpretCVMat<float>(left);
  cv::Mat right_floats = hqc::ReinterpretCVMat<float>(right);
  TVQ_VULKAN_TRY(GetFish2LineMap, left_fish2line_out_tex_->Download(left_floats));
  TVQ_VULKAN_TRY(GetFish2LineMap, right_fish2line_out_tex_->Download(right_floats));
  // As on the CPU, each map ends at its first jump outward from the middle of the belt.
  cutMapDiscontinuities(left, right);
  left.copyTo(leftFish2LineMap);
  right.copyTo(rightFish2LineMap);
  // Says only that the host maps are newer than their textures in the mapping pass; those textures
  // may not exist yet. MapLineImage uploads the maps and lowers the flag.
  fish2line_ready_ = true;
  return {};
}

void SeamlessBlenderVulkan::setFisheye2SphereMap(cv::InputArray map) {
  // The qualified name binds the call to this class, so an override in a derived class is not
  // entered from here. The arrangement already in force is kept.
  SeamlessBlenderVulkan::setFisheye2SphereMapForCalmtrack(map, fisheyeArrangeType);
}

void SeamlessBlenderVulkan::setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) {
  // The map must be adopted first, because GetFish2LineMap reads it from fish2SphereMap and not
  // from the argument. Before init, or when the map is refused, nothing changes.
  if (!vulkan_ready_ || !adoptFisheye2SphereMap(map, arrangeType)) return;
  GetFish2LineMap();
  templateBlender->setFisheye2SphereMap(fish2SphereMap);
}

int SeamlessBlenderVulkan::setFrame(const SharedMemoryFrames& /*frames*/) {
  LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "unimplemented.");
  return -1;
}

// Takes one picture that holds both lenses, side by side or stacked, and returns 0 when the frame
// is accepted or -1 when it is refused. The checks come before any GPU work, so a refused picture
// leaves the textures untouched.
int SeamlessBlenderVulkan::setFrame(cv::InputArray input) {
  if (!vulkan_ready_) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: not initialized");
    return -1;
  }
  if (fisheyeArrangeType != kArrangeSideBySide && fisheyeArrangeType != kArrangeStacked) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: fisheyeArrangeType is incorrect.");
    return -1;
  }
  cv::Mat image;
  if (!FrameImage(input, image)) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: setFrame invalid input");
    return -1;
  }
  if (!GreyFrame(image)) return -1;
  // A non-null pipeline stands for a complete mapping pass, which is why a failed build has to
  // drop all of it. The pass is sized by the first accepted frame and kept until
  // DropMapLineResources.
  if (!map_line_pipeline_ && !initMapLineInputSources(image.size())) return -1;
  // The picture is given for both sides; since both sides share one texture here, it is uploaded
  // once.
  if (!UploadInputs(image, image).ok()) return -1;
  return getOpFisheye2SphereMapVulkan(fish2SphereMap, true);
}

// Takes one picture per lens and is accepted only in the separate arrangement, where each side has
// an input texture of its own. Both textures are created with the size of the left picture.
int SeamlessBlenderVulkan::setFrame(cv::InputArray left, cv::InputArray right) {
  if (!vulkan_ready_) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: not initialized");
    return -1;
  }
  if (fisheyeArrangeType != kArrangeSeparate) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: fisheyeArrangeType is incorrect.");
    return -1;
  }
  cv::Mat a, b;
  if (!FrameImage(left, a) || !FrameImage(right, b)) {
    LogLine(TVQ_VULKAN_NAME(setFrame), __LINE__, "hqc: setFrame invalid input");
    return -1;
  }
  // Each image is tested on its own: a pair of two kinds is refused, not half converted.
  if (!GreyFrame(a) || !GreyFrame(b)) return -1;
  if (!map_line_pipeline_ && !initMapLineInputSources(a.size())) return -1;
  if (!UploadInputs(a, b).ok()) return -1;
  return getOpFisheye2SphereMapVulkan(fish2SphereMap, true);
}

hqc::Status SeamlessBlenderVulkan::UploadInputs(const cv::Mat& left, const cv::Mat& right) {
  TVQ_VULKAN_TRY(setFrame, left_input_tex_->Upload(left, false, true));
  // When both lenses share a texture the first upload has already filled it.
  if (right_input_tex_ != left_input_tex_) {
    TVQ_VULKAN_TRY(setFrame, right_input_tex_->Upload(right, false, true));
  }
  return {};
}

int SeamlessBlenderVulkan::getOpFisheye2SphereMapVulkan(cv::Mat& map, bool temporal) {
  // As on the CPU, an error of the flow or the stitcher (belts too small to measure, say) refuses
  // the frame rather than leaving the call.
  try {
    // OpenCV errors derive from std::exception, so they are caught here as well and turn into a
    // refused frame.
    return refineFromBelts(map, temporal);
  } catch (const std::exception& error) {
    LogLine(TVQ_VULKAN_NAME(getOpFisheye2SphereMapVulkan), __LINE__, error.what());
    return -1;
  }
}

// Makes the belts, evens out their brightness if asked, measures the displacement in the overlap
// band and refines the map in place. Each return of -1 comes before the map has been refined.
int SeamlessBlenderVulkan::refineFromBelts(cv::Mat& map, bool temporal) {
  // The dynamic stitcher has a ready flag of its own; the other flow types need an opticalFlow
  // object.
  if (optFlowType == kFlowDynamicStitcher ? !dynamicStitcherReady : !opticalFlow) return -1;
  // The map holds the two lens halves one above the other: with mapWidth 640 and mapHeight 640 it
  // must be 640 wide and 1280 high.
  if (map.cols != mapWidth || map.rows != 2 * mapHeight || lensRects.size() < 2) return -1;
  // A frame whose belts could not be made must not move the map.
  if (!MapLineImage(leftBeltImage, rightBeltImage).ok()) return -1;

  if (adjustIntensityFlag) {
    // The grids lie on the band in which the displacement is measured; the neural belts are
    // already of the flow's size.
    cv::Mat left_band = NeuralMode() ? leftBeltImage : leftBeltImage(overlapRect);
    cv::Mat right_band = NeuralMode() ? rightBeltImage : rightBeltImage(overlapRect);
    // The bands are headers over the belt pixels, so what is written into them shows in the belts
    // that are measured next.
    equaliseBeltIntensity(leftFish2LineMap(overlapRect), rightFish2LineMap(overlapRect), left_band,
                          right_band);
  }

  if (optFlowType == kFlowDynamicStitcher) {
    // Named headers over the band of the full flow fields, so values written into them land in
    // leftFlow and rightFlow.
    cv::Mat left_flow = leftFlow(overlapRect);
    cv::Mat right_flow = rightFlow(overlapRect);
    dynamicStitcher.stitch(leftBeltImage(overlapRect), rightBeltImage(overlapRect), left_flow,
                           right_flow, temporal);
  } else {
    // The masks depend on the fisheye-to-line maps and not on the picture, so they are computed
    // when none are held and reused for later frames. The flow object is given them at the same
    // moment, before its first measurement with them.
    if (flowMasks.empty()) {
      calcFlowMasks(leftFish2LineMap, rightFish2LineMap, flowMasks, true, true);
      opticalFlow->SetFlowMasks(flowMasks);
    }
    if (NeuralMode()) {
      measureNeuralStrips(temporal);
      // The map follows when the neural flow arrives through setFlow.
      return 0;
    }
    measureDenseFlow(leftBeltImage(overlapRect), rightBeltImage(overlapRect), temporal);
    smoothFlowWrapSeams();
  }

  alphaIndex = dynamicStitcher.isOffsetOutOfRange();
  // The value serves as a template index, so it is applied only when there is more than one
  // template to choose from.
  if (templateAlphas.size() > 1) templateBlender->selectTemplate(alphaIndex);
  refineBothLenses(map);
  return 0;
}

// Builds the mapping pass for one input size: input textures, lens maps, pipelines, then the
// recording. Each step uses what the one before it made, and a failure at any of them drops the
// whole pass, so that the next frame starts afresh.
bool SeamlessBlenderVulkan::initMapLineInputSources(cv::Size size) {
  const auto failed = [&](int line, const hqc::Status& status) {
    Logged(TVQ_VULKAN_NAME(initMapLineInputSources), line, status);
    // A half-built pass would be taken for a whole one by the next frame.
    DropMapLineResources();
    return false;
  };
  hqc::Status status = MakeHostTexture(device_, left_input_tex_, VK_FORMAT_R8_UNORM, size.width,
                                       size.height, VK_IMAGE_USAGE_SAMPLED_BIT);
  if (!status.ok()) return failed(__LINE__, status);
  if (fisheyeArrangeType == kArrangeSeparate) {
    status = MakeHostTexture(device_, right_input_tex_, VK_FORMAT_R8_UNORM, size.width, size.height,
                             VK_IMAGE_USAGE_SAMPLED_BIT);
    if (!status.ok()) return failed(__LINE__, status);
  } else {
    // Sharing the pointer, not just the contents, is what lets uploads and barriers detect the
    // single picture by comparing the two sides.
    right_input_tex_ = left_input_tex_;
  }
  if (status = InitFishLineMaps(); !status.ok()) return failed(__LINE__, status);
  // Must be set before the recording is made, since the push constants are copied into it then.
  map_line_params_.inputWidth = size.width;
  map_line_params_.inputHeight = size.height;
  // Both kernels use the same bindings. Neural mode takes its own because its belts have the full
  // size while the lens maps keep the ordinary belt size, so pixels and map entries no longer
  // correspond one to one.
  status = NeuralMode() ? UpdateMapLineImagePipeLine(kMapLineResampleKernel,
                                                     std::size(kMapLineResampleKernel))
                        : UpdateMapLineImagePipeLine(kMapLineKernel, std::size(kMapLineKernel));
  if (!status.ok()) return failed(__LINE__, status);
  if (status = ConfigMapLineImageCmdBuf(map_line_cmd_buf_, false); !status.ok()) {
    return failed(__LINE__, status);
  }
  return true;
}

hqc::Status SeamlessBlenderVulkan::InitFishLineMaps() {
  // Tested before anything is created, because the host-written maps use linear tiling and a
  // device need not offer that for every format.
  if (!hqc::CheckLinearTilingSupport(VK_FORMAT_R32G32_SFLOAT).support) {
    LogMessage(kSource, TVQ_VULKAN_NAME(InitFishLineMaps), __LINE__, VERBOSE)
        << "hqc: " << TVQ_VULKAN_NAME(InitFishLineMaps) << ": "
        << "!rg32f_prop.SupportLinear()";
    return hqc::Status(hqc::kVulkanError, "!rg32f_prop.SupportLinear()");
  }
  constexpr VkImageUsageFlags kMapUsage =
      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  TVQ_VULKAN_TRY(InitFishLineMaps,
                 MakeHostTexture(device_, left_fish2line_tex_, VK_FORMAT_R32G32_SFLOAT, beltWidth,
                                 beltHeight, kMapUsage));
  TVQ_VULKAN_TRY(InitFishLineMaps,
                 MakeHostTexture(device_, right_fish2line_tex_, VK_FORMAT_R32G32_SFLOAT, beltWidth,
                                 beltHeight, kMapUsage));
  // Also covers the input textures, so the caller must have created them by now. Left and right
  // input stand next to each other because MoveToGeneral recognises a shared texture only in
  // neighbouring places.
  TVQ_VULKAN_TRY(InitFishLineMaps,
                 MoveToGeneral(device_, {left_input_tex_, right_input_tex_, left_fish2line_tex_,
                                         right_fish2line_tex_}));
  TVQ_VULKAN_TRY(InitFishLineMaps, left_fish2line_tex_->Upload(leftFish2LineMap, false, true));
  TVQ_VULKAN_TRY(InitFishLineMaps, right_fish2line_tex_->Upload(rightFish2LineMap, false, true));
  // The textures have just received the current host maps, so the first frame need not upload them
  // again.
  fish2line_ready_ = false;
  if (NeuralMode()) {
    TVQ_VULKAN_TRY(InitFishLineMaps,
                   MakeOutputTexture(device_, left_flow_belt_tex_, VK_FORMAT_R8_UNORM, aiFlowWidth,
                                     aiFlowHeight, kOutputUsage));
    TVQ_VULKAN_TRY(InitFishLineMaps,
                   MakeOutputTexture(device_, right_flow_belt_tex_, VK_FORMAT_R8_UNORM, aiFlowWidth,
                                     aiFlowHeight, kOutputUsage));
    // The ratio of band size to flow size: a band 300 wide with a flow 150 wide gives 2, so one
    // flow pixel spans two band pixels.
    aiFlowScaleX = static_cast<float>(overlapRect.width) / static_cast<float>(aiFlowWidth);
    aiFlowScaleY = static_cast<float>(overlapRect.height) / static_cast<float>(aiFlowHeight);
  }
  return {};
}

hqc::Status SeamlessBlenderVulkan::UpdateMapLineImagePipeLine(const uint32_t* code,
                                                              uint32_t words) {
  map_line_pipeline_ = std::make_shared<hqc::VulkanComputePipeline>(device_);
  hqc::VulkanComputePipeline& map_line = *map_line_pipeline_;
  map_line.SetTexture(0, left_input_tex_);
  map_line.SetTexture(1, right_input_tex_);
  map_line.SetTexture(2, left_fish2line_tex_);
  map_line.SetTexture(3, right_fish2line_tex_);
  map_line.SetSampler(4, nearest_sampler_);
  map_line.SetTexture(5, left_belt_tex_, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  map_line.SetTexture(6, right_belt_tex_, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
  map_line.SetPushConstantRange(sizeof(map_line_params_), 0);
  map_line.local_size_x = map_line.local_size_y = kGroupSide;
  // Nothing is rebound after creation; the option only asks.
  map_line.update_after_bind = true;
  TVQ_VULKAN_TRY(UpdateMapLineImagePipeLine, map_line.Create(code, words));
  // Outside neural mode the belts are read back as they are and no resize pass exists.
  if (!NeuralMode()) return {};

  // The belts are storage for the first pipeline, whose set is written by now, and sampled here.
  flow_resize_pipeline_ = std::make_shared<hqc::VulkanComputePipeline>(device_);
  hqc::VulkanComputePipeline& resize = *flow_resize_pipeline_;
  resize.update_after_bind = true;
  resize.SetTexture(0, left_belt_tex_, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
  resize.SetTexture(1, right_belt_tex_, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
  resize.SetSampler(2, nearest_sampler_);
  resize.SetTexture(3, left_flow_belt_tex_);
  resize.SetTexture(4, right_flow_belt_tex_);
  resize.local_size_x = resize.local_size_y = kGroupSide;
  TVQ_VULKAN_TRY(UpdateMapLineImagePipeLine,
                 resize.Create(kFlowResizeKernel, std::size(kFlowResizeKernel)));
  return {};
}

// Records the mapping pass, and in neural mode the resize pass after it, into one buffer that is
// submitted for each frame. With skipInputBarriers set, the input textures are left out at both
// ends, so whoever supplies them must have them in the sampling layout already.
hqc::Status SeamlessBlenderVulkan::ConfigMapLineImageCmdBuf(
    std::shared_ptr<hqc::VulkanCommandBuffer>& commands, bool skipInputBarriers) {
  if (!commands) {
    // Created in a local first, so that a failure leaves the caller's pointer null and not set to
    // an unusable buffer.
    auto created = std::make_shared<hqc::VulkanCommandBuffer>(device_);
    TVQ_VULKAN_TRY(ConfigMapLineImageCmdBuf, created->Create());
    commands = std::move(created);
  }
  hqc::VulkanCommandBuffer& buffer = *commands;
  TVQ_VULKAN_TRY(ConfigMapLineImageCmdBuf, buffer.Begin());
  if (!skipInputBarriers) {
    PairBarrier(buffer, left_input_tex_, right_input_tex_, kHostWrittenToShaderRead);
  }
  PairBarrier(buffer, left_fish2line_tex_, right_fish2line_tex_, kHostWrittenToShaderRead);
  buffer.ImageMemoryBarrier(left_belt_tex_, hqc::kDiscardToGeneral);
  buffer.ImageMemoryBarrier(right_belt_tex_, hqc::kDiscardToGeneral);
  buffer.BindPipeline(map_line_pipeline_);
  buffer.PushConstants(&map_line_params_, sizeof(map_line_params_), 0);
  // Taken from the texture and not from beltWidth, because the belts are larger in neural mode. A
  // width of 1000 gives 63 groups, covering 1008 columns.
  buffer.Dispatch(Groups(left_belt_tex_->Width()), Groups(left_belt_tex_->Height()));
  if (NeuralMode()) {
    // Makes the second dispatch wait for the belt writes of the first and changes the layout for
    // sampling. Without it the resize kernel could read belts that are still being written.
    buffer.ImageMemoryBarrier(left_belt_tex_, hqc::kShaderWriteToShaderRead);
    buffer.ImageMemoryBarrier(right_belt_tex_, hqc::kShaderWriteToShaderRead);
    buffer.ImageMemoryBarrier(left_flow_belt_tex_, hqc::kDiscardToGeneral);
    buffer.ImageMemoryBarrier(right_flow_belt_tex_, hqc::kDiscardToGeneral);
    buffer.BindPipeline(flow_resize_pipeline_);
    buffer.Dispatch(Groups(aiFlowWidth), Groups(aiFlowHeight));
    // Only the flow-sized belts are copied for the host; the full-size ones stay on the device.
    left_flow_belt_tex_->CopyToStageBuffer(buffer.handle());
    right_flow_belt_tex_->CopyToStageBuffer(buffer.handle());
  } else {
    left_belt_tex_->CopyToStageBuffer(buffer.handle());
    right_belt_tex_->CopyToStageBuffer(buffer.handle());
  }
  if (!skipInputBarriers) {
    PairBarrier(buffer, left_input_tex_, right_input_tex_, kShaderReadToHostWrite);
  }
  PairBarrier(buffer, left_fish2line_tex_, right_fish2line_tex_, kShaderReadToHostWrite);
  TVQ_VULKAN_TRY(ConfigMapLineImageCmdBuf,
                 hqc::VulkanStatus(buffer.End(), "vkEndCommandBuffer failed!"));
  return {};
}

// Runs the recorded pass on the uploaded picture and fills the two belts. Without a recording it
// reports kUninited, which refineFromBelts turns into a refused frame.
hqc::Status SeamlessBlenderVulkan::MapLineImage(cv::Mat& left, cv::Mat& right) {
  if (!map_line_cmd_buf_) return hqc::Status(hqc::kUninited);
  if (fish2line_ready_) {
    TVQ_VULKAN_TRY(MapLineImage, left_fish2line_tex_->Upload(leftFish2LineMap, false, true));
    TVQ_VULKAN_TRY(MapLineImage, right_fish2line_tex_->Upload(rightFish2LineMap, false, true));
    // Lowered only once both uploads have succeeded, so that a failure is retried on the next
    // frame instead of leaving an old map in use.
    fish2line_ready_ = false;
  }
  TVQ_VULKAN_TRY(MapLineImage, map_line_cmd_buf_->Submit(true));
  // Must select the same textures whose copy to the stage buffer was recorded, or the download
  // would not return this frame's belts.
  const Texture& left_out = NeuralMode() ? left_flow_belt_tex_ : left_belt_tex_;
  const Texture& right_out = NeuralMode() ? right_flow_belt_tex_ : right_belt_tex_;
  // Allocates only when the size or type differs. In neural mode this gives the belt images the
  // flow's size, which is why refineFromBelts does not cut the overlap band out of them there.
  left.create(left_out->Height(), left_out->Width(), CV_8UC1);
  right.create(right_out->Height(), right_out->Width(), CV_8UC1);
  TVQ_VULKAN_TRY(MapLineImage, left_out->Download(left));
  TVQ_VULKAN_TRY(MapLineImage, right_out->Download(right));
  return {};
}

// Returns to the state before the first frame, and the null pipeline makes the next setFrame build
// the pass again. The belt textures and the sampler belong to InitVulkan and are kept. Resetting
// an empty pointer does nothing, so this may be called at any stage of a build.
void SeamlessBlenderVulkan::DropMapLineResources() {
  // The recording holds shares of its pipelines, and they of their textures.
  map_line_cmd_buf_.reset();
  map_line_pipeline_.reset();
  flow_resize_pipeline_.reset();
  left_input_tex_.reset();
  right_input_tex_.reset();
  left_fish2line_tex_.reset();
  right_fish2line_tex_.reset();
  left_flow_belt_tex_.reset();
  right_flow_belt_tex_.reset();
}

}  // namespace tvq::stitcher
