#include "render/stitcher/stitcher_impl.h"

#include "asset/calibration/offset_util.h"
#include "base/dispatch_queue.h"
#include "base/log.h"
#include "engine/core/app_context.h"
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
      flowModelPath_(kDefaultFlowModelPath) {}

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
