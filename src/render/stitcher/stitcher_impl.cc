#include "render/stitcher/stitcher_impl.h"

#include "asset/calibration/offset_util.h"
#include "base/dispatch_queue.h"
#include "base/log.h"
#include "engine/core/app_context.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "media/playlist/sample/media_sample.h"
#include "render/stitcher/cuda_util.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include "render/stabilization/stabilizer.h"
#include "vision/flow/neural/neural_flow.h"

namespace qelrender {
namespace {

// The estimator's model unless the render model configuration names another.
constexpr const char* kDefaultFlowModelPath = "checkpoints/stitch_flow_model.mnn";

}  // namespace

StitcherImpl::StitcherImpl(const std::string& lensOffset, int mapWidth, int mapHeight,
                           double blendAngle, int hwFlags)
    : hwFlags_(hwFlags),
      lensOffset_(lensOffset),
      offsetVersion_(OffsetUtil::GetOffsetVersion(lensOffset)),
      mapWidth_(mapWidth),
      mapHeight_(mapHeight),
      blendAngle_(blendAngle),
      lensCount_(static_cast<int>(OffsetUtil::GetLensCount(lensOffset))),
      flowModelPath_(kDefaultFlowModelPath),
      vulkanGlShare_(hqc::vulkan_feature::VulkanSupportGlShare) {}

StitcherImpl::~StitcherImpl() {
  // The worker goes first, so that no queued task runs against a half-destroyed stitcher.
  dispatchQueue_.reset();
}

void StitcherImpl::SetDynamicStitchType(int type) {
  reqStitchType_ = lensCount_ == 1 ? static_cast<int>(DynamicStitchType::TEMPLATE) : type;
}

void StitcherImpl::SetDynamicVertex(bool enable) {
  if (enable != dynamicVertex_) lastResult_.Reset();
  dynamicVertex_ = enable;
}

void StitcherImpl::SetDynamicStitchAccuracyLevel(int level) {
  CHECK(0 == level || 1 == level);
  accuracyLevel_ = level;
}

void StitcherImpl::SetDebugLevel(int level, const std::string& text) {
  debugLevel_ = level;
  debugText_ = text;
  if (level >= 10) perfTrace_ = true;
}

void StitcherImpl::SetAppContext(qelengine::AppContext* context) {
  gfx_ = context == nullptr ? nullptr : context->gfx();
}

void StitcherImpl::SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  if (stabilizer == nullptr) {
    if (stabilizer_ != nullptr && dynamicVertex_) lastResult_.Reset();
    stabilizer_.reset();
    return;
  }
  if (stabilizer != stabilizer_) {
    calmtrack_.reset();
    lastResult_.Reset();
  }
  stabilizer_ = stabilizer;
}

int StitcherImpl::GetStabType() const {
  return stabilizer_ == nullptr ? -1 : stabilizer_->GetStabType();
}

bool StitcherImpl::IsInited() const {
  if (lensCount_ == 2 && blender_ == nullptr) return false;
  if (stabilizer_ != nullptr && dynamicVertex_ && calmtrack_ == nullptr) return false;
  return true;
}

bool StitcherImpl::GetLastMaps(cv::Mat& leftMap, cv::Mat& rightMap) const {
  leftMap = lastLeftMap_;
  rightMap = lastRightMap_;
  return true;
}

void StitcherImpl::SetFlowEstimator(
    const std::shared_ptr<hqz::flow::NeuralFlowContext>& estimator) {
  flowEstimator_ = estimator;
  if (flowEstimator_ != nullptr) flowEstimator_->Reset();
}

void StitcherImpl::SetHardwareProbes(HardwareProbes probes) {
  cudaUsable_ = probes.cudaUsable;
  openclUsable_ = probes.openclUsable;
  vulkanUsable_ = probes.vulkanUsable;
  calmtrackVulkan_ = probes.calmtrackVulkan;
  if (probes.vulkanGlShare) vulkanGlShare_ = std::move(probes.vulkanGlShare);
}

CUctx_st* StitcherImpl::GetBlenderFrameCudaContext(const tvq::MediaSample& sample) {
  const tvq::FramePtr frame = sample.GetStageFrameOrFrame();
  return CudaUtil::GetFrameCudaContext(frame.get());
}

StitcherImpl::BlenderConfig StitcherImpl::ChooseBlenderConfig(
    const std::shared_ptr<StitchInput>& input) {
  CHECK(lensCount_ > 1);
  const BlenderConfig fallback;
  std::vector<tvq::FramePtr> frames;
  std::vector<tvq::FramePtr> stages;
  for (const auto& sample : input->mediaSamples) {
    tvq::FramePtr frame = sample != nullptr ? sample->GetFrame() : nullptr;
    if (frame == nullptr) {
      LOG(E) << "original frame is null!";
      return fallback;
    }
    frames.push_back(std::move(frame));
    if (tvq::FramePtr stage = sample->GetStageFrame()) stages.push_back(std::move(stage));
  }
  if (!stages.empty() && stages.size() != frames.size()) {
    LOG(E) << "orignal sample group have: " << frames.size()
           << " frames, but stage frames only have: " << stages.size();
    stages.clear();
  }
  if (frames.empty()) return fallback;

  int type = reqStitchType_;
  constexpr int kImage = static_cast<int>(DynamicStitchType::IMAGE);
  constexpr int kVideo = static_cast<int>(DynamicStitchType::VIDEO);
  constexpr int kTemplate = static_cast<int>(DynamicStitchType::TEMPLATE);
  if (frames.size() >= 2) {
    if (type == kImage) type = kVideo;
    if (!stages.empty() && stages[0]->format != stages[1]->format) {
      LOG(E) << "stage frame in video sample group have different format!";
      stages.clear();
    }
    if (frames[0]->format != frames[1]->format) {
      LOG(E) << "frame in video sample group have different format!";
      return fallback;
    }
  }
  const bool rgb = frames[0]->format == AV_PIX_FMT_RGBA || frames[0]->format == AV_PIX_FMT_RGB24;
  if (rgb && type == kVideo) {
    if (frames.size() >= 2) {
      LOG(E) << "5.7k rgb frames? either image nor video dynamic stitch mode not support";
      return fallback;
    }
    LOG(W) << "use image dynamic stitch mode instead of video because frame is rgb format";
    return {kImage, kBlenderBgrCpu, false};
  }
  if (type == kTemplate) return fallback;
  if (type == kImage) return {kImage, rgb ? kBlenderBgrCpu : kBlenderNv12Cpu, false};

  const tvq::FramePtr& first = stages.empty() ? frames[0] : stages[0];
  if (cudaUsable_ && first->format == AV_PIX_FMT_CUDA) {
    return {type, kBlenderNv12Cuda, !stages.empty()};
  }
  if (vulkanUsable_) return {type, kBlenderVulkan, !stages.empty() && vulkanGlShare_()};
  if (openclUsable_) return {type, kBlenderOpenCl2Svm, false};
  return {type, kBlenderNv12Cpu, false};
}

// Building the blender and stitching frames come with the seamless blender's facade; until then
// the stitcher refuses every frame and hands out no maps.
void StitcherImpl::InitFromFrame(const std::shared_ptr<FrameTextureData>& /*frame*/) {
  LOG(E) << "stitcher built without a blender, frames are not stitched";
}

bool StitcherImpl::Process(const std::shared_ptr<FrameTextureData>& /*frame*/,
                           tvq::ClipTime /*clipTime*/, StitchResult* /*result*/) {
  LOG(E) << "stitcher built without a blender, frames are not stitched";
  return false;
}

bool StitcherImpl::GetStaticDewarpCalmtrackMap(StitchResult* /*result*/) { return false; }

std::shared_ptr<ImageCPUData> StitcherImpl::GetColorAdjustMap(uint32_t /*width*/,
                                                              uint32_t /*height*/) {
  return nullptr;
}

std::shared_ptr<ImageCPUData> StitcherImpl::GetFisheyeAlphaMap(uint32_t /*width*/,
                                                               uint32_t /*height*/,
                                                               float /*occlusionRate*/) {
  return nullptr;
}

}  // namespace qelrender
