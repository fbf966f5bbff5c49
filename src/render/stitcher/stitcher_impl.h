// Everything the dynamic stitcher holds: its settings, the blender it drives, the calmtrack
// warp-map system, the worker of the asynchronous mode and the hand-over records.
//
// Threads: the render thread calls everything public. In asynchronous mode one worker runs
// stitch tasks; it exchanges data with the render thread through the two mailboxes, and reaches
// the blender, its map updater, the flow estimator and the CUDA context only under
// `blenderLock_`, which is never held while a mailbox is waited on. What else a task needs of the
// render thread's state travels in its `StitchInput`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include "media/playlist/sample/media_sample_meta.h"
#include "media/playlist/time/sample_time.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/stitch_records.h"

struct AVFrame;
struct CUctx_st;

namespace chisel {
class DispatchQueue2;
}  // namespace chisel
namespace calmtrack {
class MultiCalmtrackSystem;
}  // namespace calmtrack
namespace hqc {
class CUMat;
}  // namespace hqc
namespace hqz::flow {
class NeuralFlowContext;
}  // namespace hqz::flow
namespace qelengine {
class AppContext;
class Gfx;
}  // namespace qelengine
namespace tvq {
class MediaSample;
}  // namespace tvq
namespace tvq::stitcher {
class AsyncMapUpdater;
class SeamlessBlender;
}  // namespace tvq::stitcher

namespace qelrender {

class FrameTextureData;
class Stabilizer;

class StitcherImpl {
 public:
  // One frame's input, made for every frame not served from the cache.
  struct StitchInput {
    // One sample: both lenses side by side in one texture; two: one texture per lens.
    std::vector<std::shared_ptr<tvq::MediaSample>> mediaSamples;
    tvq::ClipTime clipTime;
    // Deep copy of the current calmtrack map; empty without a calmtrack system or when synchronous.
    cv::Mat calmtrackMap;
    // What the worker reads of the caller's state, copied so that it never reaches for it.
    std::optional<int> stabType;  // empty without a stabiliser
    cv::Mat staticCalmtrackMap;
  };

  // One worker task's result.
  struct AsyncResult {
    std::shared_ptr<tvq::stitcher::AsyncMapUpdater> mapUpdater;
    bool onGpu = false;
    cv::Mat leftFlow, rightFlow;
    cv::cuda::GpuMat leftFlowGpu, rightFlowGpu;  // headers over `gpuFlowStorage`
    std::shared_ptr<void> gpuFlowStorage;
    cv::Mat alphaMap;           // CV_32FC1, the blender's template alpha
    cv::Mat leftMap, rightMap;  // CV_32FC2 finished lookup maps
    bool valid = false;
  };

  // What ChooseBlenderConfig settles on; every failed choice is {TEMPLATE, NV12_CPU, false}.
  struct BlenderConfig {
    int stitchType = static_cast<int>(DynamicStitchType::TEMPLATE);
    int blenderType = kBlenderNv12Cpu;
    bool useStageFrame = false;
  };

  // The hardware probes' answers, as the common set-up finds them; tests set their own.
  struct HardwareProbes {
    bool cudaUsable = false;
    bool openclUsable = false;
    bool vulkanUsable = false;
    bool calmtrackVulkan = false;
    std::function<bool()> vulkanGlShare;
  };

  StitcherImpl(const std::string& lensOffset, int mapWidth, int mapHeight, double blendAngle,
               int hwFlags);
  ~StitcherImpl();

  void SetDynamicStitchType(int type);
  int GetDynamicStitchType() const { return reqStitchType_; }
  void SetBlenderAngleOptimize(bool enable) { blenderAngleOptimize_ = enable; }
  bool GetBlenderAngleOptimize() const { return blenderAngleOptimize_; }
  void SetDynamicVertex(bool enable);
  bool GetDynamicVertex() const { return dynamicVertex_; }
  void SetDroneFlag(bool drone) { droneFlag_ = drone; }
  void SetDynamicStitchAccuracyLevel(int level);
  void SetAsync(bool async) { async_ = async; }
  bool GetAsync() const { return async_; }
  void SetStitchInterval(int interval) { stitchInterval_ = interval; }
  int GetStitchInterval() const { return stitchInterval_; }
  void SetColdshoeMode(int mode) { coldshoeMode_ = mode; }
  int GetColdshoeMode() const { return coldshoeMode_; }
  void SetFlowMode(bool enable) { flowMode_ = enable; }
  bool GetFlowMode() const { return flowMode_; }
  void SetTemplateAlphaOverride(bool enable) { templateAlphaOverride_ = enable; }
  bool GetTemplateAlphaOverride() const { return templateAlphaOverride_; }
  void SetAlphaOverride(bool enable) { alphaOverride_ = enable; }
  bool GetAlphaOverride() const { return alphaOverride_; }
  void SetStitchModeOfDIS(int mode) { stitchModeOfDIS_ = mode; }
  int GetStitchModeOfDIS() const { return stitchModeOfDIS_; }
  void SetAdjustIntensityFlag(bool enable) { adjustIntensity_ = enable; }
  bool GetAdjustIntensityFlag() const { return adjustIntensity_; }
  void SetOptFlowType(int type) { optFlowType_ = type; }
  int GetOptFlowType() const { return optFlowType_; }
  void SetOptFlowResolutionLevel(int level) { optFlowResolutionLevel_ = level; }
  int GetOptFlowResolutionLevel() const { return optFlowResolutionLevel_; }
  void SetRangeModeEnable(bool enable) { rangeModeEnable_ = enable; }
  bool GetRangeModeEnable() const { return rangeModeEnable_; }
  void SetShiftedRange(bool enable) { shiftedRange_ = enable; }
  bool GetShiftedRange() const { return shiftedRange_; }
  void SetFlowModelPath(const std::string& path) { flowModelPath_ = path; }
  const std::string& GetFlowModelPath() const { return flowModelPath_; }
  void SetLargeSearchRange(bool enable) { largeSearchRange_ = enable; }
  bool GetLargeSearchRange() const { return largeSearchRange_; }
  void SetMapBuildMode(int mode) { mapBuildMode_ = mode; }
  int GetMapBuildMode() const { return mapBuildMode_; }
  void SetRangeModeSecond(bool enable) { rangeModeSecond_ = enable; }
  bool GetRangeModeSecond() const { return rangeModeSecond_; }
  void SetAlternatePresetFlag(bool enable) { alternatePreset_ = enable; }
  bool GetAlternatePresetFlag() const { return alternatePreset_; }
  void SetDebugLevel(int level, const std::string& text);
  bool IsPerfTraceOn() const { return perfTrace_; }

  // What the stitcher works with: the engine, the stabiliser and the lens offset.
  void SetAppContext(qelengine::AppContext* context);
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer);
  int GetStabType() const;
  int GetLensCount() const { return lensCount_; }
  int GetOffsetVersion() const { return offsetVersion_; }

  // Set-up before the first frame, and again when the frames change kind.
  bool IsInited() const;
  void InitFromFrame(const std::shared_ptr<FrameTextureData>& frame);
  // Once-only set-up: asynchronous mode, probes, the static dewarp map and the worker. False,
  // leaving everything unbuilt, for an offset whose lenses cannot be stitched.
  bool InitCommon(bool twoTextures, int width, int height);
  void SetHardwareProbes(HardwareProbes probes);
  // Makes each new blender from its type and creation parameter; tests set their own.
  using BlenderFactory = std::function<std::unique_ptr<tvq::stitcher::SeamlessBlender>(int, int)>;
  void SetBlenderFactory(BlenderFactory factory) { blenderFactory_ = std::move(factory); }
  BlenderConfig ChooseBlenderConfig(const std::shared_ptr<StitchInput>& input);
  // The context of the sample's stage frame, or else of its frame; null for other frames.
  static CUctx_st* GetBlenderFrameCudaContext(const tvq::MediaSample& sample);
  // True when a usable blender is in place or none is needed.
  bool SureInitBlender(const std::shared_ptr<StitchInput>& input);
  bool HasBlender() const;
  int GetBlenderType() const;

  // The calmtrack warp maps.
  // Builds, keeps or drops the calmtrack system for frames of that size.
  void SureInitCalmtrack(int width, int height);
  bool HasCalmtrackSystem() const { return calmtrack_ != nullptr; }
  using TimePoint = std::chrono::steady_clock::time_point;
  // Fills `calmtrackMap_`; the inverse render-space orientation, empty while calmtrack is off.
  std::optional<glm::quat> CalCalmtrackMap(tvq::ClipTime time, const TimePoint* start);
  const cv::Mat& GetCalmtrackMap() const { return calmtrackMap_; }
  const cv::Mat& GetStaticCalmtrackMap() const { return staticCalmtrackMap_; }
  bool GetStaticDewarpCalmtrackMap(StitchResult* result);

  // Per frame.
  bool Process(const std::shared_ptr<FrameTextureData>& frame, tvq::ClipTime clipTime,
               StitchResult* result);
  bool GetLastMaps(cv::Mat& leftMap, cv::Mat& rightMap) const;
  // Whether a cached result is held; the setters that change what it depends on drop it.
  bool HasCachedResult() const {
    return lastResult_.uvLookupMap != nullptr || lastResult_.alphaLookupMap != nullptr ||
           lastResult_.calmtrackQuat.has_value();
  }
  // Copies of the belt images the blender last estimated its flows between; empty without one.
  void GetBeltImages(cv::Mat& first, cv::Mat& second) const;
  // Returns when the worker has nothing left to do; at once without a worker.
  void WaitUntilWorkerIdle();
  // Frames handed to the worker so far.
  int64_t GetSentFrameCount() const { return sentFrames_.load(); }

  // The maps made from the blender's state, and the neural flow estimator.
  std::shared_ptr<ImageCPUData> GetColorAdjustMap(uint32_t width, uint32_t height);
  std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(uint32_t width, uint32_t height,
                                                   float occlusionRate);
  std::shared_ptr<hqz::flow::NeuralFlowContext> GetFlowEstimator() const;
  void SetFlowEstimator(const std::shared_ptr<hqz::flow::NeuralFlowContext>& estimator);

 private:
  template <typename T>
  struct Mailbox {
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<T> value;
    bool full = false;

    // Replaces what it holds and wakes one waiter.
    void Put(std::shared_ptr<T> newValue) {
      {
        const std::lock_guard guard(lock);
        value = std::move(newValue);
        full = true;
      }
      changed.notify_one();
    }
  };

  using BlenderLock = std::unique_lock<std::mutex>;

  std::shared_ptr<StitchInput> MakeInput(const FrameTextureData& frame, tvq::ClipTime clipTime);
  HardwareProbes ProbeHardware() const;
  bool SureInitBlenderLocked(const StitchInput& input);
  void DestroyBlenderLocked();
  void ConfigureBlender(tvq::stitcher::SeamlessBlender& blender, const StitchInput& input,
                        int width, int height);
  std::shared_ptr<AVFrame> BlenderFrame(const tvq::MediaSample& sample) const;
  bool SetCalmtrackMapToBlender(const cv::Mat& calmtrackMap, const TimePoint* start);
  bool SetFrameToBlender(const StitchInput& input, const TimePoint* start);
  bool CalcAIFlowMap();
  std::shared_ptr<hqz::flow::NeuralFlowContext> CreateFlowEstimator(const std::string& path);
  void GetMapFromBlender(bool twoTextures, cv::Mat* left, cv::Mat* right, cv::Mat* alpha,
                         const TimePoint* start);
  void SplitCalmtrackMap(const cv::Mat& calmtrackMap, cv::Mat& left, cv::Mat& right,
                         cv::Mat& alpha);
  bool CalmtrackAndBlenderToMap(const StitchInput& input, cv::Mat& left, cv::Mat& right,
                                cv::Mat& alpha, std::optional<glm::quat>& quat);
  bool BlenderToFlow(const StitchInput& input, cv::Mat& leftFlow, cv::Mat& rightFlow,
                     cv::cuda::GpuMat& leftFlowGpu, cv::cuda::GpuMat& rightFlowGpu, cv::Mat& alpha);
  bool CalmtrackApplyToMapUpdaterAndGetMap(
      const std::shared_ptr<tvq::stitcher::AsyncMapUpdater>& updater, bool onGpu, bool twoTextures,
      cv::InputArray leftFlow, cv::InputArray rightFlow, cv::Mat& left, cv::Mat& right);
  // Per axis, what the blender's normalised coordinate of a lens is of a calmtrack one:
  // (size - 1) / size of the lens's picture as the blender reads it; (1, 1) before a blender.
  cv::Vec2f BlenderLensScale() const;
  cv::Mat AllOneAlpha() const;

  void SendAsyncTask(const std::shared_ptr<StitchInput>& input);
  void RunAsyncTask();
  std::shared_ptr<StitchInput> TakePendingInput();
  void PublishResult(const std::shared_ptr<AsyncResult>& result);
  std::shared_ptr<AsyncResult> WaitLatestResult();
  bool HasPublished();

  std::atomic<qelengine::Gfx*> gfx_ = nullptr;
  bool inited_ = false;
  int hwFlags_;
  bool cudaUsable_ = false;
  bool openclUsable_ = false;
  bool vulkanUsable_ = false;
  bool calmtrackVulkan_ = false;
  std::string lensOffset_;
  int offsetVersion_ = -1;
  int mapWidth_;
  int mapHeight_;
  double blendAngle_;
  bool droneFlag_ = false;
  int reqStitchType_ = static_cast<int>(DynamicStitchType::TEMPLATE);
  int stitchType_ = static_cast<int>(DynamicStitchType::TEMPLATE);
  int blenderFrameFormat_ = -1;
  int blenderSwFormat_ = -1;
  int blenderType_ = kBlenderNv12Cpu;
  std::unique_ptr<tvq::stitcher::SeamlessBlender> blender_;
  // The calmtrack map on the device, which a CUDA blender reads in place.
  std::shared_ptr<hqc::CUMat> calmtrackMapGpu_;
  std::shared_ptr<tvq::stitcher::AsyncMapUpdater> mapUpdater_;
  bool useStageFrame_ = false;
  int accuracyLevel_ = 0;
  std::shared_ptr<ImageCPUData> colorAdjustMap_;
  std::shared_ptr<ImageCPUData> fisheyeAlphaMap_;
  float fisheyeAlphaParam_ = 0.0f;
  CUctx_st* cudaContext_ = nullptr;
  bool dynamicVertex_ = false;
  std::shared_ptr<calmtrack::MultiCalmtrackSystem> calmtrack_;
  std::shared_ptr<Stabilizer> stabilizer_;
  int stabDataVersion_ = 0;
  std::optional<glm::quat> calmtrackQuat_;
  cv::Mat calmtrackMap_;
  cv::Mat staticCalmtrackMap_;
  int calmtrackDstWidth_ = 0;
  int calmtrackDstHeight_ = 0;
  double lastSrcTimeMs_ = -1.0;
  bool async_ = false;
  int stitchInterval_ = 0;
  int coldshoeMode_ = 0;
  bool flowMode_ = false;
  bool templateAlphaOverride_ = false;
  bool alphaOverride_ = false;
  int stitchModeOfDIS_ = static_cast<int>(StitchModeOfDIS::MODE_1);
  bool adjustIntensity_ = false;
  int optFlowType_ = static_cast<int>(OpticalFlowType::DYNAMICSTITCH);
  int64_t frameCounter_ = 0;
  std::shared_ptr<chisel::DispatchQueue2> dispatchQueue_;
  Mailbox<StitchInput> pendingInput_;
  Mailbox<AsyncResult> latestResult_;
  tvq::MediaSampleMeta lastMeta_;
  StitchResult lastResult_;
  int debugLevel_ = 0;
  std::string debugText_;
  std::atomic<bool> perfTrace_ = false;
  bool blenderAngleOptimize_ = false;
  int lensCount_ = 0;
  bool blenderInited_ = false;
  int optFlowResolutionLevel_ = 0;
  bool rangeModeEnable_ = false;
  bool shiftedRange_ = false;
  bool largeSearchRange_ = false;
  bool rangeModeSecond_ = false;
  bool alternatePreset_ = false;
  cv::Mat lastLeftMap_;
  cv::Mat lastRightMap_;
  int mapBuildMode_ = 14;
  cv::Mat aiFlowMask_, beltImage0_, beltImage1_, aiFlow0_, aiFlow1_;
  std::shared_ptr<hqz::flow::NeuralFlowContext> flowEstimator_;
  std::string flowModelPath_;
  std::function<bool()> vulkanGlShare_;
  std::optional<HardwareProbes> injectedProbes_;
  BlenderFactory blenderFactory_;
  // What the blender was built for beside its formats: frame size and sample count.
  int blenderWidth_ = 0;
  int blenderHeight_ = 0;
  size_t blenderSampleCount_ = 0;
  // The destination size of a calmtrack system whose initialisation failed; not retried for it.
  std::optional<std::pair<int, int>> failedCalmtrackSize_;
  std::atomic<int64_t> sentFrames_ = 0;
  // Serialises the blender between the render thread and the worker.
  mutable std::mutex blenderLock_;
};

}  // namespace qelrender
