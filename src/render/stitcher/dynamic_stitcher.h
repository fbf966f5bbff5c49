// The stitching driver for two-lens footage: once per frame a render object hands it the frame's
// textures and time, and it returns the maps that warp and blend both fisheyes into one panorama.
//
// Threads: every call comes from the render thread; in asynchronous mode the stitcher owns one
// worker of its own.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "media/playlist/time/sample_time.h"
#include "render/stitcher/stitch_records.h"

namespace qelengine {
class AppContext;
}  // namespace qelengine

namespace hqz::flow {
class NeuralFlowContext;
}  // namespace hqz::flow

namespace qelrender {

class FrameTextureData;
class Stabilizer;
class StitcherImpl;

class DynamicStitcher {
 public:
  // `blendAngle` in radians; `hwFlags` are 1 CUDA, 2 OpenCL and 8 Vulkan. An offset that cannot be
  // stitched, or a map size without pixels or whose maps no memory could hold, builds nothing:
  // every frame is refused. A map that cannot be allocated refuses the frame; the next one tries
  // again.
  DynamicStitcher(const std::string& lensOffset, int mapWidth, int mapHeight, double blendAngle,
                  int hwFlags);
  ~DynamicStitcher();
  DynamicStitcher(const DynamicStitcher&) = delete;
  DynamicStitcher& operator=(const DynamicStitcher&) = delete;

  // A one-lens offset always stores TEMPLATE (3).
  void SetDynamicStitchType(int type);
  int GetDynamicStitchType() const;
  void SetBlenderAngleOptimize(bool enable);
  bool GetBlenderAngleOptimize() const;
  // A change drops the cached result.
  void SetDynamicVertex(bool enable);
  bool GetDynamicVertex() const;
  void SetDroneFlag(bool drone);
  // 0 or 1; anything else is a caller's error.
  void SetDynamicStitchAccuracyLevel(int level);
  void SetAsync(bool async);
  bool GetAsync() const;
  void SetStitchInterval(int interval);
  int GetStitchInterval() const;
  void SetColdshoeMode(int mode);
  int GetColdshoeMode() const;
  void SetFlowMode(bool enable);
  bool GetFlowMode() const;
  void SetTemplateAlphaOverride(bool enable);
  bool GetTemplateAlphaOverride() const;
  void SetAlphaOverride(bool enable);
  bool GetAlphaOverride() const;
  void SetStitchModeOfDIS(int mode);
  int GetStitchModeOfDIS() const;
  void SetAdjustIntensityFlag(bool enable);
  bool GetAdjustIntensityFlag() const;
  void SetOptFlowType(int type);
  int GetOptFlowType() const;
  void SetOptFlowResolutionLevel(int level);
  int GetOptFlowResolutionLevel() const;
  void SetRangeModeEnable(bool enable);
  bool GetRangeModeEnable() const;
  void SetShiftedRange(bool enable);
  bool GetShiftedRange() const;
  // Takes effect in the next estimator this stitcher loads.
  void SetFlowModelPath(const std::string& path);
  void SetLargeSearchRange(bool enable);
  bool GetLargeSearchRange() const;
  void SetMapBuildMode(int mode);
  void SetRangeModeSecond(bool enable);
  bool GetRangeModeSecond() const;
  void SetAlternatePresetFlag(bool enable);
  bool GetAlternatePresetFlag() const;
  // A level of 10 or more switches timing lines on for the stitcher's life.
  void SetDebugLevel(int level, const std::string& text);

  void SetAppContext(qelengine::AppContext* context);
  // A different stabiliser drops the calmtrack system and the cached result; null releases it.
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer);
  // -1 without a stabiliser.
  int GetStabType() const;

  // Whether the maps can be asked for without a Process call first.
  bool IsInited() const;
  void InitFromFrame(const std::shared_ptr<FrameTextureData>& frame);
  // False, after an error line and with `result` untouched, for a frame with an entry that holds
  // no decoded picture (textures only).
  bool Process(const std::shared_ptr<FrameTextureData>& frame, tvq::ClipTime clipTime,
               StitchResult* result);

  bool GetStaticDewarpCalmtrackMap(StitchResult* result);
  // Empty when no blender could be built, and for a size without pixels or one whose (doubled)
  // width an int cannot hold.
  std::shared_ptr<ImageCPUData> GetColorAdjustMap(uint32_t width, uint32_t height);
  std::shared_ptr<ImageCPUData> GetFisheyeAlphaMap(uint32_t width, uint32_t height,
                                                   float occlusionRate);
  // The lookup maps of the last stitched frame.
  bool GetLastMaps(cv::Mat& leftMap, cv::Mat& rightMap) const;

  // Render models hand the estimator from an old stitcher to its successor, so that the model
  // loads once. A new estimator starts from a reset state.
  std::shared_ptr<hqz::flow::NeuralFlowContext> GetFlowEstimator() const;
  void SetFlowEstimator(const std::shared_ptr<hqz::flow::NeuralFlowContext>& estimator);

 private:
  std::unique_ptr<StitcherImpl> impl_;
};

// Splits a merged FLOAT4 lookup map (lx, ly, rx, ry) into two CV_32FC2 maps. With `twoTextures`
// each lens's coordinates move from its half of the side-by-side texture to a texture of its own.
void SplitUVMap(const ImageCPUData& data, bool twoTextures, cv::Mat& leftMap, cv::Mat& rightMap);

}  // namespace qelrender
