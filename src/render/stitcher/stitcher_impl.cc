/*
 * Turns each decoded frame into a UV lookup map and an alpha map that join the lens pictures.
 * Process sets up shared state once, then takes one of two paths. The synchronous path builds
 * blender and calmtrack map and reads finished maps back under blenderLock_. The asynchronous path
 * computes the frame's calmtrack map on the calling thread, posts the frame to a worker through
 * one mailbox, and combines the newest flow from a second mailbox with that map. The blender and
 * its recorded frame properties are guarded by blenderLock_, and methods whose names end in Locked
 * expect the caller to hold it.
 */
#include "render/stitcher/stitcher_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <Eigen/Geometry>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "asset/calibration/offset_util.h"
#include "base/dispatch_queue.h"
#include "base/log.h"
#include "base/physical_memory.h"
#include "engine/core/app_context.h"
#include "engine/gfx/gfx.h"
#include "geometry/dual_fisheye_packing.h"
#include "gpu/cuda/cumat/cumat.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "media/ffmpeg/frame_util.h"
#include "media/playlist/sample/media_sample.h"
#include "media/toolbox/hwaccel/frame_transfer.h"
#include "render/model/frame_texture_data.h"
#include "render/stabilization/single_gyro_stabilizer.h"
#include "render/stabilization/stabilizer.h"
#include "render/stitcher/cuda_util.h"
#include "render/stitcher/cv_util.h"
#include "stabilizer/warp/lookup_tables.h"
#include "stabilizer/warp/multi_calmtrack_system.h"
#include "stitch/facade/async_map_updater.h"
#include "stitch/facade/seamless_blender.h"
#include "vision/flow/neural/messages.h"
#include "vision/flow/neural/neural_flow.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qelrender {
namespace {

// The estimator's model unless the render model configuration names another.
constexpr const char* kDefaultFlowModelPath = "checkpoints/stitch_flow_model.mnn";

constexpr int kImage = static_cast<int>(DynamicStitchType::IMAGE);
constexpr int kVideo = static_cast<int>(DynamicStitchType::VIDEO);
constexpr int kTemplate = static_cast<int>(DynamicStitchType::TEMPLATE);
constexpr int kAiFlow = static_cast<int>(OpticalFlowType::AIFLOW);
constexpr int kDisFlow = static_cast<int>(OpticalFlowType::DISFLOW);

// Bits of the hwFlags constructor argument, tested separately in ProbeHardware: a value of 9 is 1
// + 8 and permits CUDA and Vulkan.
constexpr int kHwCuda = 1;
constexpr int kHwOpencl = 2;
constexpr int kHwVulkan = 8;

// Each lens arrives in a frame of its own.
constexpr int kArrangeSeparate = 2;
// A queued task carries no frame of its own. It takes whatever pendingInput_ holds when it runs,
// so a task dropped from this short queue does not take the newest input with it.
constexpr int kWorkerQueueSize = 2;
constexpr int kWorkerPriority = 10;
constexpr int kGfxIdleTimeoutMs = 1000;
// Exceeding either cost limit produces a warning in the log and nothing else; work is not cut
// short.
constexpr double kProcessCostLimitMs = 80;
constexpr double kBuildCostLimitMs = 30;
// Frames further apart than this, in source milliseconds, break the blender's temporal state.
constexpr double kDisFlowContinuityMs = 500;
// The limit for flow types other than DISFLOW.
constexpr double kContinuityMs = 2000;

// The neural flow estimator: our inference layer, OpenCL at low precision with a kernel cache in
// the working directory.
constexpr int kFlowEngineMnn = 1;
constexpr int kFlowModelStitch = 0;
constexpr int kFlowBackendOpencl = 1;
constexpr int kFlowPrecisionLow = 1;
constexpr const char* kFlowKernelCache = ".4h2h1t13eqhkrnfqtepggc";

// The static dewarp map's rotation, which makes up for the lookup tables' longitude origin of pi.
const Eigen::Quaterniond kStaticMapRotation(/*w=*/0, /*x=*/0, /*y=*/0, /*z=*/-1);

using Clock = std::chrono::steady_clock;

// Fractional milliseconds from a steady clock, so a change of the system time during a measurement
// cannot distort it.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// FFmpeg returns a null name for a format it does not know, -1 for instance, and building a
// std::string from null is undefined.
std::string PixelFormatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name != nullptr ? name : "null";
}

// An empty what() becomes the word "null" as well, so a log line that ends in a reason does not
// just stop.
const char* ExceptionText(const std::exception& e) {
  return e.what() != nullptr && *e.what() != 0 ? e.what() : "null";
}

// The reciprocal of each component, used to undo a map scaling: {2, 4} gives {0.5, 0.25}. Both
// components must be non-zero.
cv::Vec2f Inverse(cv::Vec2f scale) { return {1.0f / scale[0], 1.0f / scale[1]}; }

// The software pixel format of a blender frame, or empty after saying why there is none.
std::optional<int> BlenderSwFormat(const AVFrame& frame) {
  // The range is filled because the call asks for it; only the format is passed on.
  int format = -1;
  int range = 0;
  if (tvq::GetAVFrameSwFormat(&frame, &format, &range)) return format;
  LOG(E) << "hwframe format not support: " << PixelFormatName(frame.format);
  return std::nullopt;
}

// Both lenses' maps live in one texture: lens 0 in x [0, 0.5], lens 1 in [0.5, 1].
void ToSideBySide(cv::Mat& left, cv::Mat& right) {
  left = ConvertTo2FisheyeMergedMap(left, true);
  right = ConvertTo2FisheyeMergedMap(right, false);
}

// Whether a map that a render object asks for has pixels, and sizes that the maps' integers hold,
// the fisheye alpha map's doubled width too; logs why not.
bool IsMapSize(uint32_t width, uint32_t height) {
  // With a 32-bit int this is 2147483647 / 2 = 1073741823. Its double, 2147483646, still fits an
  // int, while 1073741824 doubled would not.
  constexpr uint32_t kWidest = std::numeric_limits<int>::max() / 2;
  constexpr uint32_t kHighest = std::numeric_limits<int>::max();
  if (width > 0 && height > 0 && width <= kWidest && height <= kHighest) return true;
  LOG(E) << "no map of " << width << "x" << height << ": no pixels or more than a map holds";
  return false;
}

// Whether `lenses` maps of `width` x `height` cells, stacked, fit the maps' integer sizes and
// the machine's memory: the stitcher holds several maps of that size.
bool StackedMapFits(int width, int height, int lenses) {
  // Dividing the limit instead of multiplying the height keeps the test itself from overflowing.
  // It needs lenses >= 1 and positive sizes, which InitCommon checks before it calls here.
  if (height > std::numeric_limits<int>::max() / lenses) return false;
  // The cast to 64 bits comes before the multiplication. With height * lenses already within int,
  // the product stays below 2^62.
  const uint64_t cells = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * lenses;
  // A cell is two floats, 8 bytes. Two lenses at 1024 x 512 make 1048576 cells, so the machine
  // must have at least 8 MiB for the map to pass.
  return cells <= chisel::PhysicalMemoryBytes() / sizeof(cv::Vec2f);
}

}  // namespace

// Reads lens count and version from the offset and builds nothing. Static map, worker and blender
// wait for a frame, because they depend on its picture size and on what the setters have chosen by
// then. blendAngle is in radians: ConfigureBlender divides its degrees by 16, so about 0.279 (16
// degrees) becomes a blend ratio of 1.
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

// Stores a request, not the type in force. ChooseBlenderConfig may turn it into another type, and
// stitchType_ holds what the current blender was built for. A one-lens offset is forced to
// TEMPLATE because InitCommon refuses it with anything else.
void StitcherImpl::SetDynamicStitchType(int type) {
  reqStitchType_ = lensCount_ == 1 ? static_cast<int>(DynamicStitchType::TEMPLATE) : type;
}

// Without the reset, Process would answer a repeat of the same frame from lastResult_, made under
// the previous setting.
void StitcherImpl::SetDynamicVertex(bool enable) {
  if (enable != dynamicVertex_) lastResult_.Reset();
  dynamicVertex_ = enable;
}

// Levels other than 0 and 1 fail the check. The value reaches a blender through ConfigureBlender
// when one is built, and AIFLOW uses level 1 there whatever is stored here.
void StitcherImpl::SetDynamicStitchAccuracyLevel(int level) {
  CHECK(0 == level || 1 == level);
  accuracyLevel_ = level;
}

// Level 10 and above switches on the step-by-step timing logs; a lower level leaves perfTrace_ as
// it is.
void StitcherImpl::SetDebugLevel(int level, const std::string& text) {
  debugLevel_ = level;
  debugText_ = text;
  if (level >= 10) perfTrace_ = true;
}

// The worker loads gfx_ on its own thread before it computes a flow. Null makes it skip the wait
// for the graphics queue.
void StitcherImpl::SetAppContext(qelengine::AppContext* context) {
  gfx_ = context == nullptr ? nullptr : context->gfx();
}

void StitcherImpl::SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  if (stabilizer == nullptr) {
    // The cached result depended on the stabilizer only while the dynamic vertex was on. The
    // calmtrack system itself is dropped by SureInitCalmtrack at the next frame.
    if (stabilizer_ != nullptr && dynamicVertex_) lastResult_.Reset();
    stabilizer_.reset();
    return;
  }
  // A different stabilizer invalidates the system built from the old one, the memory of a failed
  // build and the cached maps. Setting the same one again costs nothing and keeps all three.
  if (stabilizer != stabilizer_) {
    calmtrack_.reset();
    failedCalmtrackSize_.reset();
    lastResult_.Reset();
  }
  stabilizer_ = stabilizer;
}

// -1 stands for having no stabilizer.
int StitcherImpl::GetStabType() const {
  return stabilizer_ == nullptr ? -1 : stabilizer_->GetStabType();
}

// Asks for the parts that the present settings require: two lenses need a blender object, and a
// stabilizer with dynamic vertex needs a calmtrack system. One lens without stabilization requires
// neither.
bool StitcherImpl::IsInited() const {
  if (lensCount_ == 2 && !HasBlender()) return false;
  if (stabilizer_ != nullptr && dynamicVertex_ && calmtrack_ == nullptr) return false;
  return true;
}

// Returns true before the first stitched frame too, when both outputs come back empty, so callers
// tell the cases apart by looking at the maps.
bool StitcherImpl::GetLastMaps(cv::Mat& leftMap, cv::Mat& rightMap) const {
  // Copies: the next frame reuses these buffers.
  lastLeftMap_.copyTo(leftMap);
  lastRightMap_.copyTo(rightMap);
  return true;
}

// Taken under the lock because CalcAIFlowMap may create the estimator on the worker thread. It is
// null until one has been set or an AIFLOW frame has needed one.
std::shared_ptr<hqz::flow::NeuralFlowContext> StitcherImpl::GetFlowEstimator() const {
  const std::lock_guard lock(blenderLock_);
  return flowEstimator_;
}

// The estimator is reset on arrival so that what it remembers from earlier frames does not enter
// this stitcher's flow. Passing null is allowed: CalcAIFlowMap then creates one from
// flowModelPath_ when it next needs it.
void StitcherImpl::SetFlowEstimator(
    const std::shared_ptr<hqz::flow::NeuralFlowContext>& estimator) {
  const std::lock_guard lock(blenderLock_);
  flowEstimator_ = estimator;
  if (flowEstimator_ != nullptr) flowEstimator_->Reset();
}

bool StitcherImpl::HasBlender() const {
  const std::lock_guard lock(blenderLock_);
  return blender_ != nullptr;
}

// Both outputs are released first, so without a blender the caller sees empty images and not its
// old ones. The copies are made under the lock, which keeps the worker from feeding the blender
// another frame meanwhile.
void StitcherImpl::GetBeltImages(cv::Mat& first, cv::Mat& second) const {
  const std::lock_guard lock(blenderLock_);
  first.release();
  second.release();
  if (blender_ == nullptr) return;
  cv::Mat a, b;
  blender_->getBeltImages(a, b);
  a.copyTo(first);
  b.copyTo(second);
}

int StitcherImpl::GetBlenderType() const {
  const std::lock_guard lock(blenderLock_);
  return blenderType_;
}

// Takes effect at once through the fields and lasts through injectedProbes_, which ProbeHardware
// returns in place of real queries; otherwise InitCommon would overwrite these fields with the
// machine's own answers. An unset vulkanGlShare leaves the present function, since
// ChooseBlenderConfig calls it.
void StitcherImpl::SetHardwareProbes(HardwareProbes probes) {
  cudaUsable_ = probes.cudaUsable;
  openclUsable_ = probes.openclUsable;
  vulkanUsable_ = probes.vulkanUsable;
  calmtrackVulkan_ = probes.calmtrackVulkan;
  if (probes.vulkanGlShare) vulkanGlShare_ = probes.vulkanGlShare;
  // Moved last, as the lines above still read from probes.
  injectedProbes_ = std::move(probes);
}

StitcherImpl::HardwareProbes StitcherImpl::ProbeHardware() const {
  if (injectedProbes_) return *injectedProbes_;
  HardwareProbes probes;
  // The flag bit stands first in each condition, so hardware that the flags do not permit is not
  // even queried.
  probes.cudaUsable =
      (hwFlags_ & kHwCuda) != 0 && CheckCudaAvailable() && hqc::cuda_feature::CudaSupport();
  probes.vulkanUsable = (hwFlags_ & kHwVulkan) != 0 && hqc::vulkan_feature::VulkanSupport();
  probes.openclUsable = (hwFlags_ & kHwOpencl) != 0 && hqc::opencl_feature::OpenCLSupport();
  // Shares its flag bit with vulkanUsable but asks a different question. The calmtrack maps may
  // therefore run on Vulkan while the blender does not, and the reverse.
  probes.calmtrackVulkan =
      (hwFlags_ & kHwVulkan) != 0 && calmtrack::IsComputeTypeSupported(calmtrack::kComputeVulkan);
  return probes;
}

// Process leaves cudaContext_ alone when this returns null.
CUctx_st* StitcherImpl::GetBlenderFrameCudaContext(const tvq::MediaSample& sample) {
  const tvq::FramePtr frame = sample.GetStageFrameOrFrame();
  return CudaUtil::GetFrameCudaContext(frame.get());
}

// Settles stitch type, blender type and the choice between stage and original frames from the
// request, the frames and the hardware probes. It changes no state; SureInitBlenderLocked compares
// the answer with the blender it has. The order counts: the request is first adjusted to the
// number and format of frames, and hardware is considered last, for requests that are neither
// TEMPLATE nor IMAGE.
StitcherImpl::BlenderConfig StitcherImpl::ChooseBlenderConfig(
    const std::shared_ptr<StitchInput>& input) {
  CHECK(lensCount_ > 1);
  // The default configuration answers both a refusal and a TEMPLATE request.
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
  // Stage frames are used for all samples or for none. With one stage frame for two samples, the
  // lenses would be compared across different sources, so the originals serve instead.
  if (!stages.empty() && stages.size() != frames.size()) {
    LOG(E) << "orignal sample group have: " << frames.size()
           << " frames, but stage frames only have: " << stages.size();
    stages.clear();
  }
  if (frames.empty()) return fallback;

  int type = reqStitchType_;
  // IMAGE takes exactly one picture, which SetFrameToBlender checks, so two separate lens pictures
  // go through VIDEO even when IMAGE was requested.
  if (frames.size() >= 2) {
    if (type == kImage) type = kVideo;
    // Unequal stage frames cost only the stage frames, while unequal originals leave nothing to
    // fall back on and end in the default configuration.
    if (!stages.empty() && stages[0]->format != stages[1]->format) {
      LOG(E) << "stage frame in video sample group have different format!";
      stages.clear();
    }
    if (frames[0]->format != frames[1]->format) {
      LOG(E) << "frame in video sample group have different format!";
      return fallback;
    }
  }
  // RGB pictures carry no separate luma plane. One RGB picture asked for as VIDEO is handled as
  // IMAGE on the BGR CPU blender; two are refused.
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

  // The format that counts is that of the frame the blender will read. Originals in host memory
  // with stage frames in CUDA memory, for example, select the CUDA blender with useStageFrame set.
  const tvq::FramePtr& first = stages.empty() ? frames[0] : stages[0];
  if (cudaUsable_ && first->format == AV_PIX_FMT_CUDA) {
    return {type, kBlenderNv12Cuda, !stages.empty()};
  }
  // Stage frames reach the Vulkan blender only if memory can be shared with GL, and the short
  // circuit asks about that only when there are stage frames. The OpenCL and CPU choices below
  // read the originals.
  if (vulkanUsable_) return {type, kBlenderVulkan, !stages.empty() && vulkanGlShare_()};
  if (openclUsable_) return {type, kBlenderOpenCl2Svm, false};
  return {type, kBlenderNv12Cpu, false};
}

// ---- Initialisation ----

bool StitcherImpl::InitCommon(bool twoTextures, int width, int height) {
  // Runs for each new frame but does its work once. A refusal leaves inited_ false, so the next
  // frame goes through the checks again.
  if (inited_) return true;
  // Offsets come from files: one that cannot be stitched is refused, not trusted.
  if (lensCount_ < 1 || (lensCount_ != 2 && reqStitchType_ != kTemplate)) {
    // Lens counts other than two pass only as TEMPLATE: three lenses asked for as VIDEO end here.
    LOG(E) << "lens offset with " << lensCount_ << " lenses cannot be stitched, stitcher not built";
    return false;
  }
  // The map size comes from the configuration: one without pixels, or one whose maps no machine
  // could hold, is refused likewise.
  if (mapWidth_ <= 0 || mapHeight_ <= 0 || !StackedMapFits(mapWidth_, mapHeight_, lensCount_)) {
    LOG(E) << "map of " << mapWidth_ << "x" << mapHeight_
           << " cannot be stitched, stitcher not built";
    return false;
  }
  // Set before the allocation below, whose failure handler takes it back.
  inited_ = true;
  // TEMPLATE computes no flow from the frames, so there is nothing to hand to a worker. Clearing
  // async_ at this point also keeps the dispatch queue from being created.
  if (reqStitchType_ == kTemplate && async_) {
    async_ = false;
    LOG(I) << "use sync stitch for template stitch type";
  } else {
    LOG(I) << "use " << (async_ ? "async" : "sync") << " stitch mode";
  }
  const HardwareProbes probes = ProbeHardware();
  cudaUsable_ = probes.cudaUsable;
  vulkanUsable_ = probes.vulkanUsable;
  openclUsable_ = probes.openclUsable;
  calmtrackVulkan_ = probes.calmtrackVulkan;
  LOG(I) << "hwflags: " << hwFlags_ << ",  vulkan: " << (calmtrackVulkan_ ? 1 : 0);

  try {
    // The lenses are stacked vertically with two floats per cell: lens 0 in rows [0, mapHeight_),
    // lens 1 in the next mapHeight_ rows. At 1024 x 512 per lens, two lenses make 1024 rows of
    // 1024 cells. SplitCalmtrackMap cuts the map by this layout.
    staticCalmtrackMap_ = cv::Mat::zeros(mapHeight_ * lensCount_, mapWidth_, CV_32FC2);
  } catch (const std::exception& e) {
    // OpenCV's or the standard library's word for memory that cannot be had: the next frame
    // tries again.
    inited_ = false;
    LOG(E) << "map of " << mapWidth_ << "x" << mapHeight_
           << " cannot be stitched, stitcher not built: " << ExceptionText(e);
    return false;
  }
  // The tables are built for both lenses side by side. Two textures of 2880 x 2880 count as one
  // picture of 5760 x 2880, the same size as a single texture that already holds both.
  calmtrack::BuildFisheyeLookupTables(
      lensOffset_, cv::Size(twoTextures ? 2 * width : width, height), kStaticMapRotation,
      calmtrack::MapView::Of(staticCalmtrackMap_));

  if (async_) {
    dispatchQueue_ = std::make_shared<chisel::DispatchQueue2>(kWorkerQueueSize, "DynamicStitcher");
    // When the blender is slower than the frames, old tasks are discarded instead of building up a
    // delay.
    dispatchQueue_->SetDropOldest(true);
    // A refused priority is logged and the worker runs on without it.
    if (!dispatchQueue_->SetPriority(kWorkerPriority)) {
      LOG(W) << "dynamicstitch set priority failed";
    }
  }
  return true;
}

// Collects what the worker needs for one frame, so that it does not have to read the stabilizer,
// which may be replaced meanwhile. The static map is a shared header and not a copy, which works
// because nothing here writes to it once InitCommon has filled it. The calmtrack map stays empty
// until Process adds it, and stabType stays unset without a stabilizer.
std::shared_ptr<StitcherImpl::StitchInput> StitcherImpl::MakeInput(const FrameTextureData& frame,
                                                                   tvq::ClipTime clipTime) {
  auto input = std::make_shared<StitchInput>();
  for (const TextureData& entry : frame.GetTextureDatas()) {
    input->mediaSamples.push_back(entry.sample);
  }
  input->clipTime = clipTime;
  if (stabilizer_ != nullptr) input->stabType = stabilizer_->GetStabType();
  input->staticCalmtrackMap = staticCalmtrackMap_;
  return input;
}

// Does the expensive building ahead of the first Process call, which would otherwise do it. The
// frame must have at least one texture entry, though that entry may lack a sample.
void StitcherImpl::InitFromFrame(const std::shared_ptr<FrameTextureData>& frame) {
  const tvq::FramePtr decoded = frame->GetTextureData(0).sample != nullptr
                                    ? frame->GetTextureData(0).sample->GetFrame()
                                    : nullptr;
  CUctx_st* context = CudaUtil::GetFrameCudaContext(decoded.get());
  // In force until the end of the method, so the blender is built within the frame's CUDA context.
  CudaContextScope cuda(context);
  if (context != nullptr) {
    const std::lock_guard lock(blenderLock_);
    cudaContext_ = context;
  }
  if (!InitCommon(frame->GetTextureCount() > 1, frame->GetTextureWidth(),
                  frame->GetTextureHeight())) {
    return;
  }
  // The outcome is not checked, because stitching a frame asks for the blender again.
  SureInitBlender(MakeInput(*frame, frame->GetClipTime()));
  if (decoded != nullptr) SureInitCalmtrack(decoded->width, decoded->height);
}

// Follows useStageFrame_ strictly: a sample without a stage frame gives null here, not its
// original, so callers test for null.
tvq::FramePtr StitcherImpl::BlenderFrame(const tvq::MediaSample& sample) const {
  return useStageFrame_ ? sample.GetStageFrame() : sample.GetFrame();
}

// For callers that do not hold blenderLock_ yet. The stitching paths hold it already and call the
// Locked method directly.
bool StitcherImpl::SureInitBlender(const std::shared_ptr<StitchInput>& input) {
  const std::lock_guard lock(blenderLock_);
  return SureInitBlenderLocked(*input);
}

// blender_ goes before calmtrackMapGpu_, because the CUDA blender keeps a header over that memory.
// Resetting mapUpdater_ drops just this reference: a published result holds its own, so Process
// can still finish with it.
void StitcherImpl::DestroyBlenderLocked() {
  blender_.reset();
  calmtrackMapGpu_.reset();
  mapUpdater_.reset();
  blenderInited_ = false;
  // The masks belong to the blender they came from.
  aiFlowMask_.release();
}

// Keeps, rebuilds or builds the blender so that it fits the input, with blenderLock_ held by the
// caller. A rebuild follows a change of blender or stitch type, picture size, number of samples or
// pixel format. A blender that exists while blenderInited_ is false marks an init that failed for
// these frames. One lens needs no blender and succeeds at once.
bool StitcherImpl::SureInitBlenderLocked(const StitchInput& input) {
  if (lensCount_ == 1) return true;
  if (lensCount_ < 1) {
    LOG(E) << "lens offset without lenses, no blender built";
    return false;
  }
  const BlenderConfig cfg = ChooseBlenderConfig(std::make_shared<StitchInput>(input));
  if (blender_ != nullptr && (cfg.blenderType != blenderType_ || cfg.stitchType != stitchType_)) {
    LOG(I) << "re-init blender";
    DestroyBlenderLocked();
  }
  // Updated before the calls to BlenderFrame below, which read it to pick the frame.
  if (cfg.useStageFrame != useStageFrame_) {
    LOG(I) << "use stage frame for blender?  " << (cfg.useStageFrame ? "yes" : "no");
    useStageFrame_ = cfg.useStageFrame;
  }
  if (input.mediaSamples.empty() || input.mediaSamples[0] == nullptr) return false;

  if (blender_ != nullptr) {
    const tvq::FramePtr frame = BlenderFrame(*input.mediaSamples[0]);
    // A new picture size or lens arrangement needs a blender built for it, whatever the type.
    const bool sameGeometry = frame != nullptr && frame->width == blenderWidth_ &&
                              frame->height == blenderHeight_ &&
                              input.mediaSamples.size() == blenderSampleCount_;
    if (sameGeometry) {
      // These same frames have already failed to initialise this blender, so the answer is
      // repeated without another attempt.
      if (!blenderInited_) return false;
      // TEMPLATE reads no pixels, so a change of pixel format does not matter to it.
      if (cfg.stitchType == kTemplate) return true;
      const std::optional<int> swFormat = BlenderSwFormat(*frame);
      if (!swFormat) return false;
      // Both formats are compared because a hardware format hides what it contains: a stream that
      // goes from NV12 to P010 surfaces is AV_PIX_FMT_CUDA before and after, and only the software
      // format shows the change.
      if (frame->format == blenderFrameFormat_ && *swFormat == blenderSwFormat_) return true;
    }
    LOG(I) << "re-init blender";
    DestroyBlenderLocked();
    // Belongs to the frames of the blender just dropped; it is set again below if the new frames
    // are in CUDA memory.
    cudaContext_ = nullptr;
  }

  const Clock::time_point start = Clock::now();
  const tvq::FramePtr frame = BlenderFrame(*input.mediaSamples[0]);
  if (frame == nullptr) {
    LOG(E) << "hwframe format not support: null";
    return false;
  }
  // For TEMPLATE this start value stands, which lets frames of other formats through the test
  // below, as their pixels are not read.
  int swFormat = AV_PIX_FMT_YUV420P;
  if (cfg.stitchType != kTemplate) {
    const std::optional<int> asked = BlenderSwFormat(*frame);
    if (!asked) return false;
    swFormat = *asked;
  }
  // The accepted formats have 8 bits per component. Others, such as 10-bit P010, are turned away
  // before a blender is created.
  if (swFormat != AV_PIX_FMT_YUV420P && swFormat != AV_PIX_FMT_RGB24 &&
      swFormat != AV_PIX_FMT_YUVJ420P && swFormat != AV_PIX_FMT_NV12 &&
      swFormat != AV_PIX_FMT_RGBA) {
    LOG(E) << "hwframe have software format not support: " << PixelFormatName(swFormat);
    return false;
  }
  // Recorded before init runs. If init fails, the comparison at the top recognises the same frames
  // by these values and does not build again. SetCalmtrackMapToBlender below also takes its scale
  // from the size and sample count.
  blenderSwFormat_ = swFormat;
  blenderFrameFormat_ = frame->format;
  stitchType_ = cfg.stitchType;
  blenderType_ = cfg.blenderType;
  useStageFrame_ = cfg.useStageFrame;
  blenderWidth_ = frame->width;
  blenderHeight_ = frame->height;
  blenderSampleCount_ = input.mediaSamples.size();
  LOG(I) << "blender type: " << BlenderTypeToString(blenderType_);
  if (frame->format == AV_PIX_FMT_CUDA) {
    cudaContext_ = GetBlenderFrameCudaContext(*input.mediaSamples[0]);
  }
  LOG(I) << "lens offset: " << lensOffset_;

  // A factory, when one is set, supplies the blender in place of the real one.
  blender_ = blenderFactory_ ? blenderFactory_(blenderType_, 0)
                             : std::make_unique<tvq::stitcher::SeamlessBlender>(blenderType_, 0);
  // Settings go in ahead of init. This is the single place where they are handed over, so a
  // setting changed later waits for the next build.
  ConfigureBlender(*blender_, input, frame->width, frame->height);
  const hqc::Status status = blender_->init(lensOffset_);
  if (!status.ok()) {
    // Kept, failed, until the configuration or the frames change: building again would fail again.
    LOG(E) << "blender init fail, reason:" << status;
    return false;
  }
  // The later steps must succeed too before the blender counts as built; a failure drops it so
  // that the next call builds it afresh.
  const bool offsetWithModels = offsetVersion_ == 2 || offsetVersion_ == 3;
  // For offset versions 2 and 3 the static map is handed over before the dynamic stitcher starts,
  // so the blender has a map even if no calmtrack system ever supplies one.
  if (offsetWithModels && !SetCalmtrackMapToBlender(staticCalmtrackMap_, nullptr)) {
    DestroyBlenderLocked();
    return false;
  }
  const hqc::Status dynamic = blender_->initDynamicStitcher(0, 20, "", 1, 1, 1, 1, 60, 7);
  if (!dynamic.ok()) {
    LOG(E) << "blender init DynamicStitcher fail, reason:" << dynamic;
    DestroyBlenderLocked();
    return false;
  }
  // The updater lives where the flows will: on CUDA for the CUDA blender, in host memory
  // otherwise. RunAsyncTask derives onGpu from the same test, and the two must agree.
  if (async_) {
    mapUpdater_ = std::make_shared<tvq::stitcher::AsyncMapUpdater>(
        blenderType_ == kBlenderNv12Cuda ? tvq::stitcher::AsyncMapUpdater::kCuda
                                         : tvq::stitcher::AsyncMapUpdater::kCpu);
    mapUpdater_->updateFromBlender(*blender_);
  }
  blenderInited_ = true;
  const double cost = MsSince(start);
  if (cost > kBuildCostLimitMs) LOG(W) << "init blender cost: " << cost << "ms";
  return true;
}

void StitcherImpl::ConfigureBlender(tvq::stitcher::SeamlessBlender& blender,
                                    const StitchInput& input, int width, int height) {
  if (input.mediaSamples.size() > 1) blender.setFisheyeArrangeType(kArrangeSeparate);
  blender.setFlowMode(flowMode_);
  blender.setStitchModeOfDIS(
      AlgoUtil::ConvertStitchModeOfDIS(static_cast<StitchModeOfDIS>(stitchModeOfDIS_)));
  blender.setAdjustIntensityFlag(adjustIntensity_);
  blender.setOptFlowType(AlgoUtil::ConvertOptFlowType(static_cast<OpticalFlowType>(optFlowType_)));
  blender.setSpeed(
      AlgoUtil::ConvertSpeed(static_cast<OpticalFlowResolutionLevel>(optFlowResolutionLevel_)));
  // The blend ratio is the blend angle in degrees over 16.
  blender.setBlendRatio(static_cast<float>(blendAngle_ * 57.29577951308232 * 0.0625));
  // The map size is that of one lens. The input size is that of one picture, which holds both
  // lenses when there is a single sample.
  blender.setMapSize(mapWidth_, mapHeight_);
  blender.setInputSize(width, height);
  if (blenderAngleOptimize_) blender.setBlenderAngleOptimize(true);
  blender.setSmallestBlendAngle(blenderAngleOptimize_ ? 0.0f : 1.0f);
  // The neural flow takes its belt images at level 1 regardless of the configured accuracy.
  blender.setBeltImgAccuracyLevel(optFlowType_ == kAiFlow ? 1 : accuracyLevel_);
  blender.setDroneFlag(droneFlag_);
  blender.setTemplateMode(coldshoeMode_);
  // Called only when enabled, with 1 or 2 for the two variants; otherwise the blender keeps its
  // own default.
  if (rangeModeEnable_) blender.setRangeMode(rangeModeSecond_ ? 2 : 1);
  if (shiftedRange_) blender.setShiftedRange(true);
  blender.setLargeSearchRange(largeSearchRange_);
  // A large search range forces both alpha overrides on, even when their own flags are off.
  blender.setTemplateAlphaOverride(largeSearchRange_ || templateAlphaOverride_);
  blender.setAlphaOverride(largeSearchRange_ || alphaOverride_);
  blender.setCudaKernelFlag(true);
  blender.setMapBuildMode(mapBuildMode_);
  blender.setAlternatePresetFlag(alternatePreset_);
}

// ---- Calmtrack maps ----

void StitcherImpl::SureInitCalmtrack(int width, int height) {
  // Brings the calmtrack system in line with settings, stabilizer and picture size. It needs the
  // dynamic vertex and a stabilizer that is not a SingleGyroStabilizer. Where it ends up absent,
  // calmtrack_ is null and the static map is used.
  const bool on = dynamicVertex_ && stabilizer_ != nullptr &&
                  dynamic_cast<SingleGyroStabilizer*>(stabilizer_.get()) == nullptr;
  if (!on) {
    if (calmtrack_ != nullptr) {
      calmtrack_.reset();
      calmtrackQuat_.reset();
      LOG(I) << "calmtrack turn to OFF";
    }
    // Forgetting the failure here means that switching the dynamic vertex off and on again allows
    // a new attempt.
    failedCalmtrackSize_.reset();
    return;
  }
  if (calmtrack_ != nullptr) {
    if (calmtrackDstWidth_ == width && calmtrackDstHeight_ == height) return;
    LOG(I) << "calmtrack dst size changed: " << calmtrackDstWidth_ << "x" << calmtrackDstHeight_
           << "->" << width << "x" << height;
    calmtrack_.reset();
  }
  // A failed build is not repeated for each frame of the same size. Another size, another
  // stabilizer, or a spell with calmtrack off opens the way again.
  if (failedCalmtrackSize_ == std::make_pair(width, height)) return;
  const Clock::time_point start = Clock::now();
  CHECK(!lensOffset_.empty());
  CHECK(stabilizer_ != nullptr);
  auto system = std::make_shared<calmtrack::MultiCalmtrackSystem>();
  system->compute_type = calmtrackVulkan_ ? calmtrack::kComputeVulkan : calmtrack::kComputeCpu;
  LOG(I) << "calmtrack ON, compute type: " << ComputeTypeToString(system->compute_type)
         << ", dst size: " << width << "x" << height;
  const cv::Size mapSize(mapWidth_, mapHeight_);
  int result = 0;
  if (stabilizer_->HasMultiImu()) {
    const auto both = stabilizer_->GetGyroStabilizers();
    const calmtrack::Stabilizers list(both.begin(), both.end());
    // The flag sits on the stabilizer and not here, so rebuilding the system, after a change of
    // picture size for instance, does not align the timelines a second time.
    if (!stabilizer_->GetMultiTvqStabilizerAligned()) {
      calmtrack::BuildMultiStabilizerTimeline(
          list, std::vector<Eigen::Quaterniond>(list.size(), Eigen::Quaterniond::Identity()));
      stabilizer_->SetMultiTvqStabilizerAligned(true);
    }
    result = system->InitWithStabilizers(lensOffset_, mapSize, mapSize, cv::Size(width, height),
                                         list, true);
    LOG(I) << "calmtrack init with multi stabilizer";
  } else {
    result = system->InitWithStabilizer(lensOffset_, mapSize, mapSize, cv::Size(width, height),
                                        stabilizer_->GetGyroStabilizer(), true);
    LOG(I) << "calmtrack init with single stabilizer";
  }
  if (result != 0 || system->lens_count() == 0) {
    // A system without lenses makes no map; the static map serves instead.
    LOG(E) << "calmtrack init failed: " << result << ", the static map serves";
    failedCalmtrackSize_ = std::make_pair(width, height);
    return;
  }
  // Allocated into a local, with both members assigned only after the last step that can fail. A
  // non-null calmtrack_ therefore comes with a calmtrackMap_ of full size, which CalCalmtrackMap
  // writes into without checking.
  cv::Mat map;
  try {
    map = cv::Mat::zeros(mapHeight_ * lensCount_, mapWidth_, CV_32FC2);
  } catch (const std::exception& e) {
    // No memory for the map (OpenCV's or the standard library's word for it).
    LOG(E) << "calmtrack init failed: " << ExceptionText(e) << ", the static map serves";
    failedCalmtrackSize_ = std::make_pair(width, height);
    return;
  }
  // The map is taken in the middle of each lens's readout: the stabiliser's sweep is the time
  // that a readout takes.
  system->readout_time = stabilizer_->GetSweepTimeMs() * 0.001;
  system->extra_rotation = Eigen::Quaterniond::Identity();
  calmtrack_ = std::move(system);
  calmtrackMap_ = std::move(map);
  calmtrackDstWidth_ = width;
  calmtrackDstHeight_ = height;
  const double cost = MsSince(start);
  if (cost > kBuildCostLimitMs) LOG(W) << "init calmtrack cost: " << cost;
}

// Fills calmtrackMap_ for the given clip time and returns the inverse of the orientation in render
// space, or nothing when there is no calmtrack system. The map is overwritten in place, so a
// caller that needs it past the next frame has to clone it.
std::optional<glm::quat> StitcherImpl::CalCalmtrackMap(tvq::ClipTime time, const TimePoint* start) {
  if (calmtrack_ == nullptr) return std::nullopt;
  CHECK(lensCount_ > 0);
  // One time per lens, in seconds: 1500 ms on the gyro clock becomes 1.5. The second lens is
  // converted separately because its time may differ.
  std::vector<double> times = {stabilizer_->ToGyroTimeMs(time, 0) * 0.001};
  if (lensCount_ == 1) {
    // Outside the stabilizer's range the readout time is set to 0, so the rows of the picture are
    // not spread over time there. It is set again for each frame, since the next one may lie
    // inside the range. With two lenses the value from SureInitCalmtrack stays.
    calmtrack_->readout_time =
        stabilizer_->CheckIfOutofBoundry(time, true) ? 0.0 : stabilizer_->GetSweepTimeMs() * 0.001;
  }
  // Runs parallel to times, one flag per lens, so both lists must grow together.
  std::vector<uint8_t> flags = {1};
  if (lensCount_ == 2) {
    times.push_back(stabilizer_->ToGyroTimeMs(time, 1) * 0.001);
    flags.push_back(1);
  }
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
  const calmtrack::MapView view = calmtrack::MapView::Of(calmtrackMap_);
  if (stabilizer_->HasMultiImu()) {
    calmtrack_->CalcMapMultiStabilizer(orientation, times, flags, view);
  } else {
    calmtrack_->CalcMap(orientation, times, flags, view);
  }
  if (start != nullptr && perfTrace_) {
    LOG(I) << "[stitch]    until get calmtack map: " << MsSince(*start);
  }
  // Both quaternion types are built here with w first, and the values narrow from double to float.
  const glm::quat q = Stabilizer::ConvertQuatToRenderSpace(
      glm::quat(static_cast<float>(orientation.w()), static_cast<float>(orientation.x()),
                static_cast<float>(orientation.y()), static_cast<float>(orientation.z())));
  // The conjugate divided by the squared length is the true inverse even when rounding has left q
  // slightly off unit length. For w = 0, z = 2, n is 4 and the result has z = -0.5. A zero
  // quaternion has no inverse.
  const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  return glm::quat(q.w / n, -q.x / n, -q.y / n, -q.z / n);
}

// Expects blenderLock_ to be held and the blender's size and sample count to be recorded, since
// the scale comes from them. GetMapFromBlender applies the inverse scale on the way back, so the
// two must change together. It fails only when the CUDA upload throws.
bool StitcherImpl::SetCalmtrackMapToBlender(const cv::Mat& calmtrackMap, const TimePoint* start) {
  // Both lenses' blocks are normalised per lens.
  const cv::Mat map = RescaleUVMap(calmtrackMap, BlenderLensScale(), 0.0f);
  if (blenderType_ == kBlenderNv12Cuda) {
    try {
      // The CUDA blender keeps a header over what it is given: the upload lives on here, and each
      // map goes into it.
      if (calmtrackMapGpu_ == nullptr || calmtrackMapGpu_->empty() ||
          calmtrackMapGpu_->size() != map.size()) {
        calmtrackMapGpu_ = std::make_shared<hqc::CUMat>();
      }
      calmtrackMapGpu_->upload(map);
      blender_->setFisheye2SphereMapForCalmtrack(calmtrackMapGpu_->toGpuMat(), kArrangeSeparate);
    } catch (const std::exception& e) {
      LOG(E) << "blender type: NV12_CUDA, set calmtrack map to blender fail, because:"
             << ExceptionText(e);
      return false;
    }
  } else {
    blender_->setFisheye2SphereMapForCalmtrack(map, kArrangeSeparate);
  }
  if (start != nullptr && perfTrace_) {
    LOG(I) << "[stitch]    until set calmtack map: " << MsSince(*start);
  }
  return true;
}

// ---- Processing ----

bool StitcherImpl::Process(const std::shared_ptr<FrameTextureData>& frame, tvq::ClipTime clipTime,
                           StitchResult* result) {
  // On a false return *result keeps what it held, as it is written only once maps exist.
  const Clock::time_point start = Clock::now();
  // The destructor does the reporting, so early returns are measured as well.
  struct CostReport {
    Clock::time_point start;
    ~CostReport() {
      const double cost = MsSince(start);
      if (cost > kProcessCostLimitMs) LOG(W) << "process cost: " << cost << "ms";
    }
  } report{start};
  // A host may hand frames of textures only; the blender reads the decoded pictures.
  const auto decoded = [](const TextureData& entry) {
    return entry.sample != nullptr && entry.sample->GetFrame() != nullptr;
  };
  // std::all_of is true for an empty range, so the texture count needs its own test before entry 0
  // is read.
  if (frame == nullptr || frame->GetTextureCount() == 0 ||
      !std::all_of(frame->GetTextureDatas().begin(), frame->GetTextureDatas().end(), decoded)) {
    LOG(E) << "a frame cannot be stitched without a decoded picture in every entry";
    return false;
  }
  const tvq::MediaSample& first = *frame->GetTextureData(0).sample;

  CUctx_st* context = GetBlenderFrameCudaContext(first);
  // Stays in force until Process returns, covering the blender calls and the map updater alike.
  CudaContextScope cuda(context);
  if (context != nullptr) {
    const std::lock_guard lock(blenderLock_);
    // A changed context is only reported; the frame's own context is adopted in either case.
    if (cudaContext_ != nullptr && context != cudaContext_) {
      LOG(W) << "frame cuda context changed, from " << static_cast<const void*>(cudaContext_)
             << " to:" << static_cast<const void*>(context);
    }
    cudaContext_ = context;
  }

  const bool twoTextures = frame->GetTextureCount() > 1;
  if (!InitCommon(twoTextures, frame->GetTextureWidth(), frame->GetTextureHeight())) return false;

  const std::shared_ptr<tvq::MediaSampleMeta> meta = first.GetMeta();
  bool dirty = false;
  if (stabilizer_ != nullptr) {
    // Starts as the old version, so stabDataVersion_ keeps its value if IsDataDirty does not write
    // to it.
    int version = stabDataVersion_;
    dirty = stabilizer_->IsDataDirty(stabDataVersion_, &version);
    stabDataVersion_ = version;
  }
  // The same picture is answered from the cache as long as the stabilizer's data has not changed.
  // The null test covers the state before the first success and after a setter has dropped the
  // cache.
  if (IsSameFrame(*meta, lastMeta_) && lastResult_.uvLookupMap != nullptr && !dirty) {
    *result = lastResult_;
    return true;
  }

  const std::shared_ptr<StitchInput> input = MakeInput(*frame, clipTime);
  // Cleared so that a frame without calmtrack does not hand on the previous frame's rotation.
  calmtrackQuat_.reset();
  cv::Mat left, right, alpha;
  // The worker exists only when the stitcher was asynchronous at its first frame.
  if (async_ && dispatchQueue_ != nullptr) {
    const tvq::FramePtr decoded = first.GetFrame();
    // The calmtrack map is computed here and not on the worker, so the stabilization belongs to
    // this very frame even when the flow is from an older one.
    SureInitCalmtrack(decoded->width, decoded->height);
    const Clock::time_point traceStart = Clock::now();
    if (calmtrack_ != nullptr) {
      calmtrackQuat_ = CalCalmtrackMap(input->clipTime, &traceStart);
      // A clone, because the next frame overwrites calmtrackMap_ while the worker may still be
      // reading this one.
      input->calmtrackMap = calmtrackMap_.clone();
    }
    // An interval of 0 or less sends each frame. With 3, the counts 0, 3 and 6 are sent, and the
    // frames between them reuse the latest flow.
    const bool send = stitchInterval_ <= 0 || frameCounter_ % stitchInterval_ == 0;
    ++frameCounter_;
    if (send) SendAsyncTask(input);

    // Called without blenderLock_, and it must stay so: the worker needs that lock to compute and
    // publish the result awaited here.
    const std::shared_ptr<AsyncResult> latest = WaitLatestResult();
    if (latest == nullptr || !latest->valid) return false;
    alpha = latest->alphaMap;
    // A result without maps carries flows, which still have to be applied to the calmtrack map of
    // this frame.
    if (latest->leftMap.empty()) {
      if (calmtrack_ == nullptr) {
        // Flows made for calmtrack maps that are gone: show the static map, as before any flow.
        const std::lock_guard lock(blenderLock_);
        // The alpha is read again from the blender, which is why the lock is needed.
        SplitCalmtrackMap(staticCalmtrackMap_, left, right, alpha);
      } else {
        const bool gpuFlows = !latest->leftFlowGpu.empty();
        const bool applied = gpuFlows ? CalmtrackApplyToMapUpdaterAndGetMap(
                                            latest->mapUpdater, latest->onGpu, twoTextures,
                                            latest->leftFlowGpu, latest->rightFlowGpu, left, right)
                                      : CalmtrackApplyToMapUpdaterAndGetMap(
                                            latest->mapUpdater, latest->onGpu, twoTextures,
                                            latest->leftFlow, latest->rightFlow, left, right);
        if (!applied) return false;
      }
    } else {
      // Complete maps, made without a calmtrack map or sent as the worker's first answer, are
      // shown as they are.
      left = latest->leftMap;
      right = latest->rightMap;
    }
  } else {
    // Held for the whole stitch, since the methods called from here read and change the blender
    // without locking.
    const std::lock_guard lock(blenderLock_);
    if (!CalmtrackAndBlenderToMap(*input, left, right, alpha, calmtrackQuat_)) return false;
  }

  // Deep copies into the buffers of the last frame, which keep their pages.
  left.copyTo(lastLeftMap_);
  right.copyTo(lastRightMap_);
  result->uvLookupMap = StitchUVMapFrom(left, right);
  result->alphaLookupMap = StitchAlphaMapFrom(alpha);
  result->calmtrackQuat = calmtrackQuat_;
  // Recorded only on success, so a frame that failed is stitched again when it is handed in once
  // more.
  lastMeta_ = *meta;
  lastResult_ = *result;
  return true;
}

// ---- The worker and its mailboxes ----

void StitcherImpl::SendAsyncTask(const std::shared_ptr<StitchInput>& input) {
  // The input goes in before the task is queued, or the worker could run and find the mailbox
  // empty.
  pendingInput_.Put(input);
  ++sentFrames_;
  dispatchQueue_->Dispatch([this] { RunAsyncTask(); });
}

// Empties the mailbox. If two frames arrive before the worker runs, its first task takes the
// second frame and the other task gets null and ends.
std::shared_ptr<StitcherImpl::StitchInput> StitcherImpl::TakePendingInput() {
  const std::lock_guard lock(pendingInput_.lock);
  if (!pendingInput_.full) return nullptr;
  pendingInput_.full = false;
  return std::move(pendingInput_.value);
}

void StitcherImpl::PublishResult(const std::shared_ptr<AsyncResult>& result) {
  latestResult_.Put(result);
}

// Blocks until something has been published for the first time. The result is not consumed, so
// later calls return at once with the newest one, possibly the same as before.
std::shared_ptr<StitcherImpl::AsyncResult> StitcherImpl::WaitLatestResult() {
  std::unique_lock lock(latestResult_.lock);
  latestResult_.changed.wait(lock, [this] { return latestResult_.full; });
  return latestResult_.value;
}

// Returns immediately when there is no worker.
void StitcherImpl::WaitUntilWorkerIdle() {
  if (dispatchQueue_ != nullptr) dispatchQueue_->WaitUntilIdle();
}

bool StitcherImpl::HasPublished() {
  const std::lock_guard lock(latestResult_.lock);
  return latestResult_.full;
}

void StitcherImpl::RunAsyncTask() {
  const std::shared_ptr<StitchInput> input = TakePendingInput();
  if (input == nullptr) return;
  // CUDA's current context belongs to a thread, so the worker has to set it for itself. Process
  // has made sure that sample 0 exists.
  CudaContextScope cuda(GetBlenderFrameCudaContext(*input->mediaSamples[0]));
  const bool twoTextures = input->mediaSamples.size() >= 2;

  // The render thread waits until a first result exists. To shorten that wait, maps without any
  // flow are published before the costly work begins.
  if (!HasPublished()) {
    const bool staticMap = input->calmtrackMap.empty() || input->stabType == kStabOff;
    const cv::Mat& map = staticMap ? input->staticCalmtrackMap : input->calmtrackMap;
    auto first = std::make_shared<AsyncResult>();
    {
      const std::lock_guard lock(blenderLock_);
      first->valid = SureInitBlenderLocked(*input);
      if (first->valid) SplitCalmtrackMap(map, first->leftMap, first->rightMap, first->alphaMap);
    }
    // A failed build publishes nothing here; the waiting thread is released by the result at the
    // end of the task.
    if (first->valid) PublishResult(first);
  }

  // The pointer is loaded once, so the null test and the call see the same value. The wait comes
  // before blenderLock_ is taken, so other users of the lock are not held up by it, and a timeout
  // is merely logged.
  if (qelengine::Gfx* gfx = gfx_.load(); gfx != nullptr && !gfx->WaitIdle(kGfxIdleTimeoutMs)) {
    LOG(W) << "wait gfx idle timeout";
  }

  auto result = std::make_shared<AsyncResult>();
  // Held until the task ends, including the publication at the bottom.
  const std::lock_guard lock(blenderLock_);
  // Without a calmtrack map the worker delivers finished maps. With one it delivers flows only,
  // which the render thread joins to the map of its current frame.
  if (input->calmtrackMap.empty()) {
    if (SureInitBlenderLocked(*input)) {
      const Clock::time_point start = Clock::now();
      if (perfTrace_) LOG(I) << "[calmtrack&stitch] performance trace ==>";
      cv::Mat left, right, alpha;
      result->valid = SetFrameToBlender(*input, &start);
      if (result->valid) GetMapFromBlender(twoTextures, &left, &right, &alpha, &start);
      if (perfTrace_) {
        LOG(I) << "[calmtrack&stitch] performance trace end ==<< total: "
               << static_cast<int64_t>(MsSince(start));
      }
      // The maps are the worker's own copies.
      result->leftMap = left;
      result->rightMap = right;
      result->alphaMap = alpha;
    }
  } else {
    cv::Mat leftFlow, rightFlow, alpha;
    cv::cuda::GpuMat leftFlowGpu, rightFlowGpu;
    result->valid = BlenderToFlow(*input, leftFlow, rightFlow, leftFlowGpu, rightFlowGpu, alpha);
    if (result->valid) {
      // The result shares ownership of the updater, so it stays usable after the blender it came
      // from has been dropped.
      result->mapUpdater = mapUpdater_;
      result->onGpu = blenderType_ == kBlenderNv12Cuda;
      if (result->onGpu) {
        // The flows are cloned because the blender goes on to the next frame. The GpuMats stored
        // below are mere headers over these two clones, so gpuFlowStorage has to live as long as
        // they do.
        auto storage = std::make_shared<std::pair<hqc::CUMat, hqc::CUMat>>(
            hqc::CUMat(leftFlowGpu).clone(), hqc::CUMat(rightFlowGpu).clone());
        result->leftFlowGpu = storage->first.toGpuMat();
        result->rightFlowGpu = storage->second.toGpuMat();
        result->gpuFlowStorage = std::move(storage);
      } else {
        // Cloned for the same reason as on the GPU; host matrices own their memory and need no
        // separate storage.
        result->leftFlow = leftFlow.clone();
        result->rightFlow = rightFlow.clone();
      }
    }
    result->alphaMap = alpha;
  }
  // Published even when invalid. Otherwise a thread still waiting for a first result would not
  // wake; as it is, Process sees valid == false and returns false.
  PublishResult(result);
}

// ---- Feeding frames to the blender ----

bool StitcherImpl::SetFrameToBlender(const StitchInput& input, const TimePoint* start) {
  // Gives the blender this frame's pictures in the form it takes: BGR for RGB frames, a header
  // over the luma plane for CUDA, a copied luma plane for the rest. With AIFLOW the neural flow is
  // computed afterwards, so on success the blender is ready to be asked for maps or flows.
  const auto elapsed = [start] { return start != nullptr ? MsSince(*start) : 0.0; };
  const bool trace = start != nullptr && perfTrace_;
  std::vector<cv::Mat> bgr, luma;
  std::vector<cv::cuda::GpuMat> yCudaPlanes;
  bool anyRgb = false;
  for (const auto& sample : input.mediaSamples) {
    const tvq::FramePtr frame = BlenderFrame(*sample);
    CHECK(frame != nullptr) << "use stage frame ? " << useStageFrame_;
    // TEMPLATE looks at no pixels, so the first sample already ends the method with success.
    if (stitchType_ == kTemplate) return true;
    int format = -1;
    int range = 0;
    if (!tvq::GetAVFrameSwFormat(frame.get(), &format, &range)) {
      LOG(E) << "frame format not support: " << PixelFormatName(frame->format);
      return false;
    }
    if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_RGB24) {
      const bool rgba = format == AV_PIX_FMT_RGBA;
      cv::Mat picture(frame->height, frame->width, rgba ? CV_8UC4 : CV_8UC3);
      if (!tvq::CopyVideoPlane(frame.get(), picture.data, 0, static_cast<int>(picture.step))) {
        LOG(E) << "frame format not support: " << PixelFormatName(frame->format);
        return false;
      }
      cv::Mat converted;
      cv::cvtColor(picture, converted, rgba ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
      bgr.push_back(converted);
      anyRgb = true;
      if (trace) LOG(I) << "[stitch]    until prepare bgr: " << elapsed();
    } else if (stitchType_ == kVideo && blenderType_ == kBlenderNv12Cuda) {
      try {
        // A header over the frame's own luma plane, with no copy made. The samples in input keep
        // the frame alive until setFrame is done, and linesize supplies the row step because rows
        // may be padded.
        yCudaPlanes.emplace_back(frame->height, frame->width, CV_8UC1, frame->data[0],
                                 static_cast<size_t>(frame->linesize[0]));
      } catch (const std::exception& e) {
        LOG(E) << "blender type: NV12_CUDA create GpuMat fail, because " << ExceptionText(e);
        return false;
      }
    } else {
      // Only the full-size luma plane is taken, so chroma subsampling plays no part here.
      cv::Mat plane(frame->height, frame->width, CV_8UC1);
      if (!tvq::CopyVideoPlane(frame.get(), plane.data, 0, static_cast<int>(plane.step))) {
        LOG(E) << "frame format not support: " << PixelFormatName(frame->format);
        return false;
      }
      luma.push_back(plane);
      if (trace) LOG(I) << "[stitch]    until copy y plane: " << static_cast<int64_t>(elapsed());
    }
  }
  const std::vector<cv::Mat>& inputs = anyRgb ? bgr : luma;

  if (stitchType_ == kImage) {
    CHECK(inputs.size() == 1) << "image inputs should has one frame, currently: " << inputs.size();
    // A still picture has no predecessor, so what the dynamic stitcher carries over is dropped
    // before each one.
    blender_->resetDynamicStitcher();
    if (anyRgb) {
      if (blender_->setImage(inputs[0]) != 0) {
        LOG(E) << "blender set bgr image fail";
        return false;
      }
    } else if (blender_->setImage(inputs) != 0) {
      LOG(E) << "blender set yPlane image fail";
      return false;
    }
    if (optFlowType_ == kAiFlow && !CalcAIFlowMap()) return false;
    if (trace) LOG(I) << "[stitch]    until set image: " << elapsed();
    return true;
  }

  // Video: a jump in source time breaks the temporal state the blender carries over.
  const double sourceMs = input.clipTime.clipSrcTime.ToMs();
  const double limit = optFlowType_ == kDisFlow ? kDisFlowContinuityMs : kContinuityMs;
  // -1 means that no frame has been seen. The distance is absolute, so a seek backwards counts
  // too. With DISFLOW, going from 1000 to 1600 ms is 600 ms and exceeds its 500, while the other
  // types tolerate up to 2000.
  if (lastSrcTimeMs_ != -1.0 && std::fabs(sourceMs - lastSrcTimeMs_) > limit) {
    LOG(W) << "frame not continious, reset stitcher, previous frame src time: " << lastSrcTimeMs_
           << "ms, current: " << sourceMs << "ms";
    if (optFlowType_ == kDisFlow) {
      blender_->resetOpticalFlow();
    } else if (optFlowType_ == kAiFlow) {
      blender_->resetOpticalFlow();
      // No estimator when its model failed to load; the next one starts fresh anyway.
      if (flowEstimator_ != nullptr) flowEstimator_->Reset();
      blender_->resetDynamicStitcher();
    }
  }
  lastSrcTimeMs_ = sourceMs;

  // The CUDA planes are kept apart and leave inputs empty, so this case has to come before the
  // branches that index inputs.
  if (blenderType_ == kBlenderNv12Cuda && anyRgb == false) {
    if (yCudaPlanes.size() <= 1) {
      CHECK(yCudaPlanes.size() == 1)
          << "should have one cuda frame, currently: " << yCudaPlanes.size();
      if (blender_->setFrame(yCudaPlanes[0]) != 0) {
        LOG(E) << "blender set one cuda yPlane frame fail";
        return false;
      }
    } else {
      CHECK(yCudaPlanes.size() == 2)
          << "should have two cuda frames, currently: " << yCudaPlanes.size();
      if (blender_->setFrame(yCudaPlanes[0], yCudaPlanes[1]) != 0) {
        LOG(E) << "blender set two cuda yPlanes frame fail";
        return false;
      }
    }
  } else if (inputs.size() == 1) {
    if (blender_->setFrame(inputs[0]) != 0) {
      LOG(E) << "blender set yPlane frame fail";
      return false;
    }
  } else {
    // The first sample is passed first, so the order of mediaSamples decides which picture the
    // blender takes as which lens.
    if (blender_->setFrame(inputs[0], inputs[1]) != 0) {
      LOG(E) << "blender set bgr frame fail";
      return false;
    }
  }
  // Runs after setFrame, because the belt images it reads from the blender must show the new
  // frame.
  if (optFlowType_ == kAiFlow && !CalcAIFlowMap()) return false;
  if (trace) LOG(I) << "[stitch]    until set frame: " << elapsed();
  return true;
}

// ---- Neural flow ----

std::shared_ptr<hqz::flow::NeuralFlowContext> StitcherImpl::CreateFlowEstimator(
    const std::string& path) {
  // Returns null when the estimator reports an error. The failure is not remembered, so the next
  // AIFLOW frame tries to load the model again.
  hqz::flow::NeuralFlowConfig config(kFlowModelStitch);
  config.precision = kFlowPrecisionLow;
  config.backend = kFlowBackendOpencl;
  config.cache_file = kFlowKernelCache;
  auto estimator = std::make_shared<hqz::flow::NeuralFlowContext>(path, kFlowEngineMnn, config);
  if (const int status = estimator->GetErrorCode(); status != 0) {
    // Subject to the flow library's own message level.
    hqz::LogError("failed to create flow estimator, error code: %d\n", status);
    return nullptr;
  }
  return estimator;
}

// Reads the two belt images from the blender, estimates the flow between them and hands both flows
// back. It therefore belongs after setImage or setFrame and before maps or flows are read, with
// blenderLock_ held.
bool StitcherImpl::CalcAIFlowMap() {
  const Clock::time_point start = Clock::now();
  // Fetched once per blender; DestroyBlenderLocked empties the mask so that a new blender is asked
  // again.
  if (aiFlowMask_.empty()) blender_->getMasks(aiFlowMask_);
  blender_->getBeltImages(beltImage0_, beltImage1_);
  if (flowEstimator_ == nullptr) flowEstimator_ = CreateFlowEstimator(flowModelPath_);
  if (flowEstimator_ == nullptr) {
    LOG(E) << "create flow estimator failed";
    return false;
  }
  const int status = flowEstimator_->EstimateStitchFlows(beltImage0_, beltImage1_, aiFlowMask_,
                                                         aiFlow0_, aiFlow1_);
  if (status != 0) {
    // OpenCV's own log and level filter.
    if (cv::utils::logging::getLogLevel() >= cv::utils::logging::LOG_LEVEL_ERROR) {
      const std::string text = "run flow estimator failed, error code: " + std::to_string(status);
      cv::utils::logging::internal::writeLogMessageEx(
          cv::utils::logging::LOG_LEVEL_ERROR, nullptr, __FILE__, __LINE__,
          "qelrender::StitcherImpl::CalcAIFlowMap", text.c_str());
    }
    return false;
  }
  // The last argument is false for IMAGE and true otherwise.
  blender_->setFlowFrame(aiFlow0_, aiFlow1_, stitchType_ != kImage);
  if (perfTrace_) LOG(I) << "[AI stitch]    AI model cost: " << MsSince(start);
  return true;
}

// ---- Maps ----

cv::Mat StitcherImpl::AllOneAlpha() const {
  // One lens's map size, used where there is no blender or its alpha index is out of range.
  return cv::Mat(mapHeight_, mapWidth_, CV_32FC1, cv::Scalar(1.0));
}

// Reads the requested maps from the blender into host memory; a null output is skipped. The
// blender must exist and blenderLock_ must be held. The UV maps are then scaled back and, for two
// textures, moved into the side-by-side layout, while the alpha passes through unscaled.
void StitcherImpl::GetMapFromBlender(bool twoTextures, cv::Mat* left, cv::Mat* right,
                                     cv::Mat* alpha, const TimePoint* start) {
  if (blenderType_ == kBlenderNv12Cuda) {
    const auto download = [](const cv::cuda::GpuMat& device, cv::Mat& host) {
      // Releasing the host matrix keeps an earlier frame's content from passing for this one's.
      if (device.empty()) {
        host.release();
      } else {
        hqc::CUMat(device).download(host);
      }
    };
    if (left != nullptr) {
      cv::cuda::GpuMat map;
      blender_->getLeftMap(map, 0);
      download(map, *left);
    }
    if (right != nullptr) {
      cv::cuda::GpuMat map;
      blender_->getRightMap(map, 0);
      download(map, *right);
    }
    if (alpha != nullptr) {
      std::vector<cv::cuda::GpuMat> alphas;
      blender_->getLeftTemplateAlpha(alphas, 0);
      // With three alphas the usable indices are 0 to 2; -1 or 3 leads to the constant alpha
      // instead of reading past the list.
      const int index = blender_->getAlphaIndex();
      if (index >= 0 && index < static_cast<int>(alphas.size())) {
        download(alphas[index], *alpha);
      } else {
        LOG(E) << "alpha index " << index << " outside the " << alphas.size()
               << " template alphas, blending evenly";
        *alpha = AllOneAlpha();
      }
    }
  } else {
    if (left != nullptr) blender_->getLeftMap(*left, 0);
    if (right != nullptr) blender_->getRightMap(*right, 0);
    if (alpha != nullptr) {
      std::vector<cv::Mat> alphas;
      blender_->getLeftTemplateAlpha(alphas, 0);
      const int index = blender_->getAlphaIndex();
      if (index >= 0 && index < static_cast<int>(alphas.size())) {
        // The worker hands its alpha to the render thread while the blender goes on: a copy.
        *alpha = async_ ? alphas[index].clone() : alphas[index];
      } else {
        LOG(E) << "alpha index " << index << " outside the " << alphas.size()
               << " template alphas, blending evenly";
        *alpha = AllOneAlpha();
      }
    }
  }
  // Back to the normalisation of the calmtrack maps; a copy, since the getters share the
  // blender's storage.
  const cv::Vec2f scale = Inverse(BlenderLensScale());
  if (left != nullptr && !left->empty()) *left = RescaleUVMap(*left, scale, 0.0f);
  // With one picture the right map receives its 0.5 here. With two textures it gets 0, because
  // ConvertTo2FisheyeMergedMap below puts it into its half, and doing both would shift it twice.
  if (right != nullptr && !right->empty()) {
    *right = RescaleUVMap(*right, scale, twoTextures ? 0.0f : 0.5f);
  }
  if (start != nullptr && perfTrace_) LOG(I) << "[stitch]    until get map: " << MsSince(*start);
  if (twoTextures) {
    if (left != nullptr) *left = ConvertTo2FisheyeMergedMap(*left, true);
    if (right != nullptr) *right = ConvertTo2FisheyeMergedMap(*right, false);
  }
}

// Cuts a stacked map into one map per lens and adds the alpha. With mapHeight_ = 512, the left map
// is rows 0 to 511 and the right one rows 512 to 1023; with one lens the right map is all zeros.
// The source map is not modified. Callers hold blenderLock_, as the alpha may come from the
// blender.
void StitcherImpl::SplitCalmtrackMap(const cv::Mat& calmtrackMap, cv::Mat& left, cv::Mat& right,
                                     cv::Mat& alpha) {
  // One copy, packed in place; both lenses' maps are views of it.
  cv::Mat packed = calmtrackMap.clone();
  if (lensCount_ == 2) hqc::PackMapToDualFisheyeHorizontal(packed, 4);
  left = packed.rowRange(0, mapHeight_).colRange(0, mapWidth_);
  right = lensCount_ == 2 ? packed.rowRange(mapHeight_, 2 * mapHeight_).colRange(0, mapWidth_)
                          : cv::Mat::zeros(mapHeight_, mapWidth_, CV_32FC2);
  if (blender_ != nullptr) {
    // The alpha alone is requested, so the twoTextures argument has no effect here.
    GetMapFromBlender(false, nullptr, nullptr, &alpha, nullptr);
  } else {
    alpha = AllOneAlpha();
  }
}

// The synchronous path for one frame, with blenderLock_ held by Process. It makes sure of the
// blender and the calmtrack system, fills the calmtrack map, feeds map and picture to the blender
// and reads the joined maps back.
bool StitcherImpl::CalmtrackAndBlenderToMap(const StitchInput& input, cv::Mat& left, cv::Mat& right,
                                            cv::Mat& alpha, std::optional<glm::quat>& quat) {
  if (!SureInitBlenderLocked(input)) return false;
  // The size comes from the original frame even if the blender reads stage frames, just as in the
  // asynchronous path.
  const tvq::FramePtr frame = input.mediaSamples[0]->GetFrame();
  SureInitCalmtrack(frame->width, frame->height);
  const Clock::time_point start = Clock::now();
  if (perfTrace_) LOG(I) << "[calmtrack&stitch] performance trace ==>";
  quat = CalCalmtrackMap(input.clipTime, &start);
  const bool twoSamples = input.mediaSamples.size() >= 2;
  // One lens has no blender to hand anything to.
  if (blender_ != nullptr && (stitchType_ == kImage || stitchType_ == kVideo ||
                              (stitchType_ == kTemplate && largeSearchRange_))) {
    // The map goes in before the picture, as in BlenderToFlow. For TEMPLATE with a large search
    // range the map is all the blender gets, because SetFrameToBlender returns at the first
    // sample.
    if (calmtrack_ != nullptr && !SetCalmtrackMapToBlender(calmtrackMap_, &start)) return false;
    if (!SetFrameToBlender(input, &start)) return false;
  }
  if (stitchType_ == kTemplate) {
    // TEMPLATE cuts its maps straight from the calmtrack map, or from the static one when there is
    // no system or stabilization is off.
    const bool staticMap =
        calmtrack_ == nullptr || (input.stabType.has_value() && *input.stabType == kStabOff);
    SplitCalmtrackMap(staticMap ? staticCalmtrackMap_ : calmtrackMap_, left, right, alpha);
  } else {
    CHECK(blender_ != nullptr);
    GetMapFromBlender(twoSamples, &left, &right, &alpha, &start);
  }
  if (perfTrace_) {
    LOG(I) << "[calmtrack&stitch] performance trace end ==<< total: "
           << static_cast<int64_t>(MsSince(start));
  }
  return true;
}

bool StitcherImpl::BlenderToFlow(const StitchInput& input, cv::Mat& leftFlow, cv::Mat& rightFlow,
                                 cv::cuda::GpuMat& leftFlowGpu, cv::cuda::GpuMat& rightFlowGpu,
                                 cv::Mat& alpha) {
  // The worker's counterpart to CalmtrackAndBlenderToMap, with blenderLock_ held. It stops at the
  // flows, since the render thread composes the final maps. Only one pair of outputs is filled,
  // the GPU pair for the CUDA blender and the host pair otherwise.
  CHECK(!input.calmtrackMap.empty()) << "!stitchInput->calmtrackMap.empty()";
  // Has to come first: it may replace the blender, and blenderType_ decides below which flow
  // outputs are filled.
  if (!SureInitBlenderLocked(input)) return false;
  const Clock::time_point start = Clock::now();
  if (perfTrace_) LOG(I) << "[stitch] performance trace ==>";
  // The input carries a calmtrack map exactly when the caller had a calmtrack system for it.
  if (!SetCalmtrackMapToBlender(input.calmtrackMap, &start)) return false;
  if (!SetFrameToBlender(input, &start)) return false;
  if (blenderType_ == kBlenderNv12Cuda) {
    blender_->getFlow(leftFlowGpu, rightFlowGpu);
  } else {
    blender_->getFlow(leftFlow, rightFlow);
  }
  GetMapFromBlender(input.mediaSamples.size() >= 2, nullptr, nullptr, &alpha, nullptr);
  if (perfTrace_) {
    LOG(I) << "[stitch] performance trace end ==<< total: " << static_cast<int64_t>(MsSince(start));
  }
  return true;
}

bool StitcherImpl::CalmtrackApplyToMapUpdaterAndGetMap(
    const std::shared_ptr<tvq::stitcher::AsyncMapUpdater>& updater, bool onGpu, bool twoTextures,
    cv::InputArray leftFlow, cv::InputArray rightFlow, cv::Mat& left, cv::Mat& right) {
  // Combines the worker's latest flow with the calmtrack map of the current frame, so
  // stabilization is up to date even where the flow lags behind. It works on the updater and not
  // on the blender, and takes no blenderLock_.
  CHECK(calmtrack_ != nullptr);
  if (updater == nullptr) return false;
  updater->setFlowMaps(leftFlow, rightFlow);
  // The updater composes its belt maps from the maps it is given, whatever their normalisation.
  cv::Mat copy = calmtrackMap_.clone();
  // One texture holds both lenses, so the map is packed to that layout before the flow is applied.
  // For two textures that waits until after the update, in ToSideBySide.
  if (!twoTextures) hqc::PackMapToDualFisheyeHorizontal(copy, 4);
  // Views of the clone. They serve as input to the updater and also receive its result.
  left = copy.rowRange(0, mapHeight_).colRange(0, mapWidth_);
  right = copy.rowRange(mapHeight_, 2 * mapHeight_).colRange(0, mapWidth_);
  if (onGpu) {
    try {
      hqc::CUMat leftDevice(left), rightDevice(right);
      cv::cuda::GpuMat leftHeader = leftDevice.toGpuMat();
      cv::cuda::GpuMat rightHeader = rightDevice.toGpuMat();
      // The headers refer to the memory of the two CUMats, and the downloads below read that
      // memory, so the result has to be written in place through the headers.
      updater->getMaps(leftHeader, rightHeader);
      leftDevice.download(left);
      rightDevice.download(right);
    } catch (const std::exception& e) {
      LOG(E) << "AsyncMapUpdater update map using last flow fail, because" << ExceptionText(e);
      return false;
    }
  } else {
    updater->getMaps(left, right);
  }
  if (twoTextures) ToSideBySide(left, right);
  return true;
}

// A single 5760 x 2880 picture counts as 2880 x 2880 per lens, the same as two separate pictures
// of 2880 x 2880.
cv::Vec2f StitcherImpl::BlenderLensScale() const {
  // One picture holds both lenses side by side; two pictures hold one each.
  const int width = blenderSampleCount_ >= 2 ? blenderWidth_ : blenderWidth_ / 2;
  return LastPixelToSizeScale(width, blenderHeight_);
}

// Gives the unstabilized map without needing a frame, once InitCommon has built it. With no
// blender yet, the alpha is all ones.
bool StitcherImpl::GetStaticDewarpCalmtrackMap(StitchResult* result) {
  if (staticCalmtrackMap_.empty()) {
    LOG(E) << "calmtrack stitch static map not inited.";
    return false;
  }
  cv::Mat left, right, alpha;
  {
    const std::lock_guard lock(blenderLock_);
    SplitCalmtrackMap(staticCalmtrackMap_, left, right, alpha);
  }
  result->uvLookupMap = StitchUVMapFrom(left, right);
  result->alphaLookupMap = StitchAlphaMapFrom(alpha);
  return true;
}

std::shared_ptr<ImageCPUData> StitcherImpl::GetColorAdjustMap(uint32_t width, uint32_t height) {
  const std::lock_guard lock(blenderLock_);
  // No blender could be built for these frames (10-bit ones, say): no map.
  if (blender_ == nullptr || !blenderInited_ || !IsMapSize(width, height)) return nullptr;
  // The last map is kept and handed out again while the size stays the same, so callers share one
  // object.
  if (colorAdjustMap_ != nullptr && colorAdjustMap_->GetWidth() == width &&
      colorAdjustMap_->GetHeight() == height) {
    return colorAdjustMap_;
  }
  cv::Mat map;
  blender_->calcFisheyeLuminaceCompensateAlpha(map, static_cast<int>(width),
                                               static_cast<int>(height));
  if (map.empty()) {
    LOG(E) << "calculate color adjust map fail, because not support lens type";
    return nullptr;
  }
  CHECK(map.type() == CV_32FC1) << "mat.type() == CV_32FC1";
  // A larger map than asked for is accepted and cropped to its top left corner below: 128 x 64
  // given for 100 x 50 will do. A smaller one would put the crop outside the matrix.
  if (map.cols < static_cast<int>(width) || map.rows < static_cast<int>(height)) {
    LOG(E) << "calculate color adjust map fail, the blender gave " << map.cols << "x" << map.rows;
    return nullptr;
  }
  colorAdjustMap_ = FloatImageFrom(
      map(cv::Rect(0, 0, static_cast<int>(width), static_cast<int>(height))), kColorAdjustMap);
  return colorAdjustMap_;
}

// Puts the two lenses' masks side by side in one image of 2 * width by height. The last image is
// reused while the size is unchanged and the occlusion rate differs by less than 1e-6.
std::shared_ptr<ImageCPUData> StitcherImpl::GetFisheyeAlphaMap(uint32_t width, uint32_t height,
                                                               float occlusionRate) {
  const std::lock_guard lock(blenderLock_);
  if (blender_ == nullptr || !blenderInited_ || !IsMapSize(width, height)) return nullptr;
  if (fisheyeAlphaMap_ != nullptr && fisheyeAlphaMap_->GetWidth() == 2 * width &&
      fisheyeAlphaMap_->GetHeight() == height &&
      std::fabs(occlusionRate - fisheyeAlphaParam_) < 1e-6f) {
    return fisheyeAlphaMap_;
  }
  const Clock::time_point start = Clock::now();
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  std::vector<cv::Mat> masks;
  blender_->calcFisheyeMaskv(masks, w, h, occlusionRate);
  const auto usable = [](const cv::Mat& m) { return !m.empty() && m.type() == CV_32FC1; };
  // Anything but two filled float masks is replaced by zeros. The zero image is cached like a good
  // one, so the same request does not repeat the calculation.
  if (masks.size() != 2 || !usable(masks[0]) || !usable(masks[1])) {
    LOG(E) << "calcFisheyeMaskv failed. return empty map.";
    masks.assign(2, cv::Mat());
    masks[0] = cv::Mat::zeros(h, w, CV_32FC1);
    masks[1] = cv::Mat::zeros(h, w, CV_32FC1);
  }
  cv::Mat joined, resized;
  // cv::hconcat requires equal row counts, so the second mask is fitted to the first.
  if (masks[0].rows != masks[1].rows) cv::resize(masks[1], masks[1], masks[0].size());
  cv::hconcat(masks[0], masks[1], joined);
  // The masks may come in another size than asked for. Two of 512 x 512 join to 1024 x 512 and,
  // for a request of 1024 x 1024, are stretched to 2048 x 1024.
  cv::resize(joined, resized, cv::Size(2 * w, h), 0, 0, cv::INTER_LINEAR);
  fisheyeAlphaMap_ = FloatImageFrom(resized, kFisheyeAlphaMap);
  fisheyeAlphaParam_ = occlusionRate;
  const double cost = MsSince(start);
  if (cost > kBuildCostLimitMs) {
    LOG(W) << "calculate fisheye alpha map cost: " << std::fixed << cost << "ms";
  }
  return fisheyeAlphaMap_;
}

}  // namespace qelrender
