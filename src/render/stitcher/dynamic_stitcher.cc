#include "render/stitcher/dynamic_stitcher.h"

#include "base/log.h"
#include "render/stitcher/stitcher_impl.h"

namespace qelrender {

DynamicStitcher::DynamicStitcher(const std::string& lensOffset, int mapWidth, int mapHeight,
                                 double blendAngle, int hwFlags)
    : impl_(std::make_unique<StitcherImpl>(lensOffset, mapWidth, mapHeight, blendAngle, hwFlags)) {
  LOG(I) << "dynamic stitcher created: " << static_cast<const void*>(this);
}

DynamicStitcher::~DynamicStitcher() {
  impl_.reset();
  LOG(I) << "dynamic stitcher destructed: " << static_cast<const void*>(this);
}

void DynamicStitcher::SetDynamicStitchType(int type) { impl_->SetDynamicStitchType(type); }
int DynamicStitcher::GetDynamicStitchType() const { return impl_->GetDynamicStitchType(); }
void DynamicStitcher::SetBlenderAngleOptimize(bool enable) {
  impl_->SetBlenderAngleOptimize(enable);
}
bool DynamicStitcher::GetBlenderAngleOptimize() const { return impl_->GetBlenderAngleOptimize(); }
void DynamicStitcher::SetDynamicVertex(bool enable) { impl_->SetDynamicVertex(enable); }
bool DynamicStitcher::GetDynamicVertex() const { return impl_->GetDynamicVertex(); }
void DynamicStitcher::SetDroneFlag(bool drone) { impl_->SetDroneFlag(drone); }
void DynamicStitcher::SetDynamicStitchAccuracyLevel(int level) {
  impl_->SetDynamicStitchAccuracyLevel(level);
}
void DynamicStitcher::SetAsync(bool async) { impl_->SetAsync(async); }
bool DynamicStitcher::GetAsync() const { return impl_->GetAsync(); }
void DynamicStitcher::SetStitchInterval(int interval) { impl_->SetStitchInterval(interval); }
int DynamicStitcher::GetStitchInterval() const { return impl_->GetStitchInterval(); }
void DynamicStitcher::SetColdshoeMode(int mode) { impl_->SetColdshoeMode(mode); }
int DynamicStitcher::GetColdshoeMode() const { return impl_->GetColdshoeMode(); }
void DynamicStitcher::SetFlowMode(bool enable) { impl_->SetFlowMode(enable); }
bool DynamicStitcher::GetFlowMode() const { return impl_->GetFlowMode(); }
void DynamicStitcher::SetTemplateAlphaOverride(bool enable) {
  impl_->SetTemplateAlphaOverride(enable);
}
bool DynamicStitcher::GetTemplateAlphaOverride() const { return impl_->GetTemplateAlphaOverride(); }
void DynamicStitcher::SetAlphaOverride(bool enable) { impl_->SetAlphaOverride(enable); }
bool DynamicStitcher::GetAlphaOverride() const { return impl_->GetAlphaOverride(); }
void DynamicStitcher::SetStitchModeOfDIS(int mode) { impl_->SetStitchModeOfDIS(mode); }
int DynamicStitcher::GetStitchModeOfDIS() const { return impl_->GetStitchModeOfDIS(); }
void DynamicStitcher::SetAdjustIntensityFlag(bool enable) { impl_->SetAdjustIntensityFlag(enable); }
bool DynamicStitcher::GetAdjustIntensityFlag() const { return impl_->GetAdjustIntensityFlag(); }
void DynamicStitcher::SetOptFlowType(int type) { impl_->SetOptFlowType(type); }
int DynamicStitcher::GetOptFlowType() const { return impl_->GetOptFlowType(); }
void DynamicStitcher::SetOptFlowResolutionLevel(int level) {
  impl_->SetOptFlowResolutionLevel(level);
}
int DynamicStitcher::GetOptFlowResolutionLevel() const {
  return impl_->GetOptFlowResolutionLevel();
}
void DynamicStitcher::SetRangeModeEnable(bool enable) { impl_->SetRangeModeEnable(enable); }
bool DynamicStitcher::GetRangeModeEnable() const { return impl_->GetRangeModeEnable(); }
void DynamicStitcher::SetShiftedRange(bool enable) { impl_->SetShiftedRange(enable); }
bool DynamicStitcher::GetShiftedRange() const { return impl_->GetShiftedRange(); }
void DynamicStitcher::SetFlowModelPath(const std::string& path) { impl_->SetFlowModelPath(path); }
void DynamicStitcher::SetLargeSearchRange(bool enable) { impl_->SetLargeSearchRange(enable); }
bool DynamicStitcher::GetLargeSearchRange() const { return impl_->GetLargeSearchRange(); }
void DynamicStitcher::SetMapBuildMode(int mode) { impl_->SetMapBuildMode(mode); }
void DynamicStitcher::SetRangeModeSecond(bool enable) { impl_->SetRangeModeSecond(enable); }
bool DynamicStitcher::GetRangeModeSecond() const { return impl_->GetRangeModeSecond(); }
void DynamicStitcher::SetAlternatePresetFlag(bool enable) { impl_->SetAlternatePresetFlag(enable); }
bool DynamicStitcher::GetAlternatePresetFlag() const { return impl_->GetAlternatePresetFlag(); }
void DynamicStitcher::SetDebugLevel(int level, const std::string& text) {
  impl_->SetDebugLevel(level, text);
}

void DynamicStitcher::SetAppContext(qelengine::AppContext* context) {
  impl_->SetAppContext(context);
}
void DynamicStitcher::SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  impl_->SetStabilizer(stabilizer);
}
int DynamicStitcher::GetStabType() const { return impl_->GetStabType(); }

bool DynamicStitcher::IsInited() const { return impl_->IsInited(); }
void DynamicStitcher::InitFromFrame(const std::shared_ptr<FrameTextureData>& frame) {
  impl_->InitFromFrame(frame);
}
bool DynamicStitcher::Process(const std::shared_ptr<FrameTextureData>& frame,
                              tvq::ClipTime clipTime, StitchResult* result) {
  return impl_->Process(frame, clipTime, result);
}

bool DynamicStitcher::GetStaticDewarpCalmtrackMap(StitchResult* result) {
  return impl_->GetStaticDewarpCalmtrackMap(result);
}
std::shared_ptr<ImageCPUData> DynamicStitcher::GetColorAdjustMap(uint32_t width, uint32_t height) {
  return impl_->GetColorAdjustMap(width, height);
}
std::shared_ptr<ImageCPUData> DynamicStitcher::GetFisheyeAlphaMap(uint32_t width, uint32_t height,
                                                                  float occlusionRate) {
  return impl_->GetFisheyeAlphaMap(width, height, occlusionRate);
}
bool DynamicStitcher::GetLastMaps(cv::Mat& leftMap, cv::Mat& rightMap) const {
  return impl_->GetLastMaps(leftMap, rightMap);
}

std::shared_ptr<hqz::flow::NeuralFlowContext> DynamicStitcher::GetFlowEstimator() const {
  return impl_->GetFlowEstimator();
}
void DynamicStitcher::SetFlowEstimator(
    const std::shared_ptr<hqz::flow::NeuralFlowContext>& estimator) {
  impl_->SetFlowEstimator(estimator);
}

void SplitUVMap(const ImageCPUData& data, bool twoTextures, cv::Mat& leftMap, cv::Mat& rightMap) {
  const int rows = static_cast<int>(data.GetHeight());
  const int cols = static_cast<int>(data.GetWidth());
  leftMap.create(rows, cols, CV_32FC2);
  rightMap.create(rows, cols, CV_32FC2);
  const size_t pixels = static_cast<size_t>(rows) * cols;
  CHECK(static_cast<size_t>(data.Size()) >= pixels * 4 * sizeof(float))
      << "uv map of " << cols << "x" << rows << " holds " << data.Size() << " bytes";
  const auto* in = reinterpret_cast<const float*>(data.Data());
  const float scale = twoTextures ? 2.0f : 1.0f;
  const float rightShift = twoTextures ? 0.5f : 0.0f;
  for (int r = 0; r < rows; ++r) {
    auto* left = leftMap.ptr<cv::Vec2f>(r);
    auto* right = rightMap.ptr<cv::Vec2f>(r);
    for (int c = 0; c < cols; ++c, in += 4) {
      left[c] = {scale * in[0], in[1]};
      right[c] = {scale * (in[2] - rightShift), in[3]};
    }
  }
}

}  // namespace qelrender
