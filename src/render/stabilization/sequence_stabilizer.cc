/*
 * Puts one stabilizer interface over two halves: a precomputed one that gathers sensor data and
 * settings and runs the calculation, and a runtime one that answers from the finished result.
 * LoadData or ReloadData calculates, trims the whole clip into a result and builds the runtime
 * half from it. Until then most calls go to the precomputed half, and afterwards to the runtime
 * half. Inputs to the calculation are refused once loaded, while queries that need the finished
 * filter are refused before. Either half can be missing, as in a trimmed copy, so methods check
 * for it and fall back to a neutral value.
 */
#include "render/stabilization/sequence_stabilizer.h"

#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "base/log.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/queue/circular_queue.h"
#include "render/stabilization/stabilizer_util.h"
#include "render/stabilization/time/gyro_time_converter.h"
#include "stabilizer/gyro_stabilizer.h"

namespace qelrender {
namespace {

// These tails are streamed straight after __func__, so each needs its leading space: SetGyroData
// on a loaded object logs "SetGyroData should call befor loaddata".
constexpr char kBefore[] = " should call befor loaddata";
constexpr char kAfter[] = " should call after loaddata";
constexpr char kAfterLoad[] = " should call after load data";
constexpr char kShowAfter[] = " show call after loaddata";
constexpr char kShowBefore[] = " show before loaddata";
constexpr char kBeforeLoad[] = " should call before loaddata";
// LoadData returns this on a loaded object without calculating again. It equals
// RuntimeStabilization::kNothingToLoad, so both classes give the same answer when there is nothing
// to do.
constexpr int kAlreadyLoaded = 1;

// Masks out bit 4 and accepts what is left if it is zero, so 0 and 4 pass. 5 leaves 1 and is
// refused, and a negative code keeps its sign bit and is refused too. Callers pass the accepted
// code on unchanged, so a 4 still reaches whoever called LoadData or ReloadData.
bool Usable(int code) { return (code & ~4) == 0; }

}  // namespace

// Refuse a call made once loaded (pattern "before"), or before (pattern "after").
#define TVQ_BEFORE_LOAD(tail, fallback)         \
  if (Loaded() || !precompute_) {               \
    if (Loaded()) LOG(E) << __func__ << (tail); \
    return fallback;                            \
  }
// As a macro it can return from the method that uses it and log that method's own name through
// __func__. Code after it can use runtime_ without a further check. Void methods leave the second
// argument empty, which expands to a plain return. Unlike the "before" guard, which stays silent
// when precompute_ is null, this one logs whenever it refuses.
#define TVQ_AFTER_LOAD(tail, fallback) \
  if (!Loaded()) {                     \
    LOG(E) << __func__ << (tail);      \
    return fallback;                   \
  }

// The three shorter constructors pass null for each source they lack and end in the seven-argument
// one, so a change to the setup belongs there.
SequenceStabilizer::SequenceStabilizer(std::shared_ptr<GyroRawData> gyro, int stabType,
                                       int filterType)
    : SequenceStabilizer(std::move(gyro), nullptr, nullptr, nullptr, nullptr, stabType,
                         filterType) {}

SequenceStabilizer::SequenceStabilizer(std::shared_ptr<GyroRawData> gyro,
                                       std::shared_ptr<ExposureRawData> exposure, int stabType,
                                       int filterType)
    : SequenceStabilizer(std::move(gyro), nullptr, std::move(exposure), nullptr, nullptr, stabType,
                         filterType) {}

SequenceStabilizer::SequenceStabilizer(std::shared_ptr<GyroRawData> gyro,
                                       std::shared_ptr<ExposureRawData> exposure,
                                       std::shared_ptr<TimelapseRawData> timelapse, int stabType,
                                       int filterType)
    : SequenceStabilizer(std::move(gyro), nullptr, std::move(exposure), nullptr,
                         std::move(timelapse), stabType, filterType) {}

// Leaves the object unloaded: it prepares the precomputed half, and the runtime half does not
// exist until LoadData or ReloadData succeeds.
SequenceStabilizer::SequenceStabilizer(std::shared_ptr<GyroRawData> gyro,
                                       std::shared_ptr<GyroRawData> secondary,
                                       std::shared_ptr<ExposureRawData> exposure,
                                       std::shared_ptr<ExposureRawData> secondaryExposure,
                                       std::shared_ptr<TimelapseRawData> timelapse, int stabType,
                                       int filterType)
    : precompute_(std::make_shared<PrecomputeStabilization>()) {
  // A null gyro is logged but does not stop construction; the precomputed half is still set up,
  // with a null track and an empty list of segment starts.
  if (!gyro) LOG(E) << "no gyro data for the stabilizer";
  const std::vector<double> starts = gyro ? gyro->GetSegmentStartTimes() : std::vector<double>{};
  precompute_->InitStabilizers(gyro, std::move(secondary), stabType, filterType);
  precompute_->InitTimeConverter(starts, 0, std::move(exposure), std::move(secondaryExposure),
                                 std::move(timelapse));
}

// Shares a precomputed half made elsewhere, as ResolveSequenceStabilizer does. Nothing is
// calculated here, so the object still has to be loaded.
SequenceStabilizer::SequenceStabilizer(std::shared_ptr<PrecomputeStabilization> precompute)
    : precompute_(std::move(precompute)) {}

// Starts out loaded and without a precomputed half. LoadData then returns 1 at once, while
// ReloadData and Trim log an error and fail, because there are no sources to calculate from.
SequenceStabilizer::SequenceStabilizer(std::shared_ptr<RuntimeStabilization> runtime)
    : runtime_(std::move(runtime)) {}

// Fixes the release order, precomputed half first, whatever the order of the members. Both are
// shared pointers, so a half that someone else still holds outlives this object.
SequenceStabilizer::~SequenceStabilizer() {
  precompute_.reset();
  runtime_.reset();
}

std::shared_ptr<SequenceStabilizer> Stabilizer::ResolveSequenceStabilizer(
    const Asset* asset, const ResolveGyroOptions& options) {
  if (!asset) {
    LOG(E) << "no asset to resolve a stabilizer for";
    return nullptr;
  }
  auto precompute = std::make_shared<PrecomputeStabilization>(asset, options);
  // Without a gyro stabilizer there is nothing to smooth, so the caller gets null and not an
  // object whose loading would fail. Unlike the null asset, this case is not logged here.
  if (!precompute->GetGyroStabilizer()) return nullptr;
  return std::make_shared<SequenceStabilizer>(precompute);
}

// Loading ----------------------------------------------------------------------------------------

int SequenceStabilizer::Build() {
  // Needs a finished Calculate, which both callers run first. If the trim gives no result,
  // runtime_ is left as it was and the object stays unloaded.
  const auto result = precompute_->TrimWholeClip();
  if (!result) return kNoData;
  // From this assignment on the other methods turn to the runtime half, although its setup is
  // still to come. No lock is taken here, so loading must not overlap with calls from other
  // threads.
  runtime_ = std::make_shared<RuntimeStabilization>(result);
  // The runtime half gets the stabilizers of the calculation, primary at index 0 and secondary at
  // index 1, where null means a single sensor. They are handed over before Setup, which builds the
  // filter and feeds it.
  const auto stabilizers = precompute_->GetGyroStabilizers();
  runtime_->SetGyroStabilizers(stabilizers[0], stabilizers[1]);
  runtime_->Setup();
  return 0;
}

// Calculates once; a second call returns 1 and changes nothing. The result is 0 or 4 on success,
// kNoData when there is no precomputed half or no trimmed result, and otherwise the failing code
// of Calculate. After a failure the object is still unloaded, so the precomputed half goes on
// taking settings and calls.
int SequenceStabilizer::LoadData() {
  if (Loaded()) return kAlreadyLoaded;
  if (!precompute_) {
    LOG(E) << "LoadData without a precomputed stabilizer";
    return kNoData;
  }
  const int code = precompute_->Calculate();
  if (!Usable(code)) return code;
  if (const int built = Build(); built != 0) return built;
  // Setup, run inside Build, makes a converter of its own, so this must come after Build or it
  // would be overwritten. Both halves then share one converter, and the filter is reloaded once it
  // is in place.
  runtime_->SetTimeConverter(precompute_->GetTimeConverter());
  runtime_->ReloadFilter();
  return code;
}

// Calculates again even when loaded, which LoadData declines to do. A loaded object keeps its
// runtime half, so settings made on that half and pointers to it survive; an unloaded one is built
// first.
int SequenceStabilizer::ReloadData() {
  if (!precompute_) {
    LOG(E) << "ReloadData without a precomputed stabilizer";
    return kNoData;
  }
  const int code = precompute_->Calculate();
  // Returning here leaves a loaded object with its earlier runtime half, so a failed recalculation
  // does not unload it.
  if (!Usable(code)) return code;
  if (!Loaded()) {
    if (const int built = Build(); built != 0) return built;
  }
  // Passes on the sample times of the new calculation, then the converter. When Build has just run
  // this is still needed, since Setup works with a converter made from the result.
  runtime_->Feed(precompute_->GetGyroTimestamps());
  runtime_->SetTimeConverter(precompute_->GetTimeConverter());
  return code;
}

// Returns a new, already loaded stabilizer for the given range and leaves this one unchanged. The
// copy has no precomputed half, so it can't be trimmed again or reloaded, and getters that read
// that half return null, false or zero.
std::shared_ptr<SequenceStabilizer> SequenceStabilizer::Trim(const tvq::ClipTime& start,
                                                             const tvq::ClipTime& end) {
  if (!precompute_) {
    LOG(E) << "Trim without a precomputed stabilizer";
    return nullptr;
  }
  const auto result = precompute_->Trim(start, end);
  if (!result) return nullptr;
  return std::make_shared<SequenceStabilizer>(std::make_shared<RuntimeStabilization>(result));
}

// 0 also stands for a missing precomputed half, so the log line is what tells that case from a
// real start time of 0.
int64_t SequenceStabilizer::GetGyroDataTimeValue() {
  if (!precompute_) {
    LOG(E) << "GetGyroDataTimeValue without a precomputed stabilizer";
    return 0;
  }
  return static_cast<int64_t>(precompute_->GetFirstSegmentStartTime());
}

// The interface ----------------------------------------------------------------------------------

glm::quat SequenceStabilizer::GetStabilizerQuaternion(double timeMs) {
  // Queries work in either state: the runtime half wins once it exists, then the precomputed half,
  // then the identity rotation. glm's constructor takes w first, so (1, 0, 0, 0) is no rotation.
  if (Loaded()) return runtime_->GetStabilizerQuaternion(timeMs);
  if (!precompute_) return glm::quat(1, 0, 0, 0);
  return precompute_->GetStabilizerQuaternion(timeMs);
}

glm::quat SequenceStabilizer::GetDirectionalQuaternion(double timeMs) {
  // The precomputed half is not asked for this one, so before loading the caller gets the identity
  // and an error line for each call.
  TVQ_AFTER_LOAD(kAfter, glm::quat(1, 0, 0, 0));
  return runtime_->GetDirectionalQuaternion(timeMs);
}

glm::mat4 SequenceStabilizer::GetStabilizerMatrix(double timeMs) {
  // Built from this class's own quaternion query and not from the runtime matrix call, so matrix
  // and quaternion follow the same fallbacks and the matrix is the identity when neither half
  // exists.
  return glm::mat4_cast(GetStabilizerQuaternion(timeMs));
}

glm::mat4 SequenceStabilizer::GetDirectionalMatrix(double timeMs) {
  return glm::mat4_cast(GetDirectionalQuaternion(timeMs));
}

Stabilizer::Quaternions SequenceStabilizer::GetMultipleStabilizerQuaternions(
    const std::vector<double>& timesMs) {
  if (Loaded()) return runtime_->GetMultipleStabilizerQuaternions(timesMs);
  return precompute_ ? precompute_->GetMultipleStabilizerQuaternions(timesMs) : Quaternions{};
}

double SequenceStabilizer::ToGyroTimeMs(tvq::ClipTime time, int imuIndex) {
  if (Loaded()) return runtime_->ToGyroTimeMs(time, imuIndex);
  // The converter is checked apart from the half that owns it. The 0 returned without one looks
  // like a valid gyro time, so callers can't detect the failure from the value.
  if (!precompute_ || !precompute_->GetTimeConverter()) return 0;
  return precompute_->GetTimeConverter()->ToGyroTimeMs(time, imuIndex);
}

void SequenceStabilizer::SetStabType(int type) {
  if (Loaded()) return runtime_->SetStabType(type);
  if (precompute_) precompute_->SetStabType(type);
}

int SequenceStabilizer::GetStabType() {
  if (Loaded()) return runtime_->GetStabType();
  return precompute_ ? precompute_->GetStabType() : -1;
}

bool SequenceStabilizer::IsDataDirty(int lastRevision, int* revision) {
  // Before loading this reports false and leaves *revision unwritten, so the caller should
  // initialise it.
  TVQ_AFTER_LOAD(kAfter, false);
  return runtime_->IsDataDirty(lastRevision, revision);
}

void SequenceStabilizer::PrintInfo() {
  if (Loaded()) {
    LOG(E) << "PrintInfo should call before load data";
    return;
  }
  if (precompute_) precompute_->PrintInfo();
}

bool SequenceStabilizer::HasMultiImu() {
  if (Loaded()) return runtime_->HasMultiImu();
  return precompute_ && precompute_->GetGyroStabilizers()[1] != nullptr;
}

std::array<Stabilizer::GyroStabilizerPtr, 2> SequenceStabilizer::GetGyroStabilizers() {
  if (Loaded()) return runtime_->GetGyroStabilizers();
  return precompute_ ? precompute_->GetGyroStabilizers() : std::array<GyroStabilizerPtr, 2>{};
}

void SequenceStabilizer::SetMultiTvqStabilizerAligned(bool aligned) {
  if (Loaded()) return runtime_->SetMultiTvqStabilizerAligned(aligned);
  if (precompute_) precompute_->SetMultiTvqStabilizerAligned(aligned);
}

bool SequenceStabilizer::GetMultiTvqStabilizerAligned() {
  if (Loaded()) return runtime_->GetMultiTvqStabilizerAligned();
  return precompute_ && precompute_->GetMultiTvqStabilizerAligned();
}

Stabilizer::GyroStabilizerPtr SequenceStabilizer::GetGyroStabilizer() {
  if (Loaded()) return runtime_->GetGyroStabilizer();
  return precompute_ ? precompute_->GetGyroStabilizer() : nullptr;
}

double SequenceStabilizer::GetSweepTimeMs() {
  if (Loaded()) return runtime_->GetSweepTimeMs();
  return precompute_ ? precompute_->GetSweepTimeMs() : 0;
}

bool SequenceStabilizer::CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) {
  TVQ_AFTER_LOAD(kAfterLoad, false);
  return runtime_->CheckIfOutofBoundry(time, vertical);
}

std::shared_ptr<GyroFilter> SequenceStabilizer::GetFilter() {
  // The filter belongs to the runtime half, so callers must expect null until loading has
  // succeeded.
  TVQ_AFTER_LOAD(kAfterLoad, nullptr);
  return runtime_->GetFilter();
}

double SequenceStabilizer::GetAutoHorizontalFovRad(tvq::ClipTime time) {
  TVQ_AFTER_LOAD(kAfter, 0.0);
  return runtime_->GetAutoHorizontalFovRad(time);
}

void SequenceStabilizer::SetGyroTimeOffsetMs(float ms) {
  if (Loaded()) return runtime_->SetGyroTimeOffsetMs(ms);
  // Before loading the offset is stored in the converter; without one it is dropped silently.
  // LoadData later hands that same converter to the runtime half, so the offset carries over.
  if (precompute_ && precompute_->GetTimeConverter()) {
    precompute_->GetTimeConverter()->SetTimeOffsetMs(ms);
  }
}

void SequenceStabilizer::SetSourceOffset(const std::string& offset) {
  if (Loaded()) return runtime_->SetSourceOffset(offset);
  if (precompute_) precompute_->SetLensOffset(offset);
}

void SequenceStabilizer::SetFootageFilterType(int type) {
  if (Loaded()) return runtime_->SetFootageFilterType(type);
  if (precompute_) precompute_->SetFootageFilterType(type);
}

void SequenceStabilizer::SetOnlineFilterType(int type) {
  TVQ_AFTER_LOAD(kAfter, );
  runtime_->SetOnlineFilterType(type);
}

void SequenceStabilizer::SetAutoRoll(int value) {
  if (Loaded()) return runtime_->SetAutoRoll(value);
  // The runtime half takes the integer as it is, while the precomputed half stores a flag, so
  // before loading 1 and 2 mean the same.
  if (precompute_) precompute_->SetAutoRoll(value != 0);
}

void SequenceStabilizer::SetOpenGLMode(int value) {
  if (Loaded()) return runtime_->SetOpenGLMode(value);
  if (precompute_) precompute_->SetOpenGLMode(value != 0);
}

void SequenceStabilizer::SetGyroFilterRenderFovAdjust(double sphereR, double distance, double vFov,
                                                      double hwRatio, double xScale,
                                                      double yScale) {
  // Checked ahead of the choice of half, so a zero scale is refused in both states and the earlier
  // setting stays in force.
  if (xScale == 0.0 || yScale == 0.0) {
    LOG(W) << "refused render field of view with scales " << xScale << ", " << yScale;
    return;
  }
  if (Loaded()) {
    return runtime_->SetGyroFilterRenderFovAdjust(sphereR, distance, vFov, hwRatio, xScale, yScale);
  }
  if (precompute_) {
    // The precomputed half takes a horizontal angle, derived here from the vertical one; angles
    // are in radians and hwRatio is height over width. For a vertical 90 degrees and a ratio of
    // 0.5625, tan(45) is 1, divided by 0.5625 gives 1.778, whose arctangent is 60.6 degrees, so
    // the result is about 121.3 degrees. The runtime half gets vFov unconverted, along with both
    // scales.
    precompute_->SetGyroFilterRenderFovAdjust(
        {sphereR, distance, 2 * std::atan(std::tan(vFov * 0.5) * (1 / hwRatio)), hwRatio});
  }
}

void SequenceStabilizer::SetAutoFovRange(double range) {
  if (Loaded()) return runtime_->SetAutoFovRange(range);
  if (precompute_) precompute_->SetAutoFovRange(range);
}

// Before loading ---------------------------------------------------------------------------------

void SequenceStabilizer::SetGyroData(std::shared_ptr<GyroRawData> data) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetGyroData(std::move(data));
}

std::shared_ptr<GyroRawData> SequenceStabilizer::GetGyroData() {
  // Reading the sources stays possible after loading, because the precomputed half is kept; only a
  // missing half gives null. The setter is refused once loaded, since the calculation has already
  // used its input.
  return precompute_ ? precompute_->GetGyroData() : nullptr;
}

void SequenceStabilizer::SetSecondaryGyroData(std::shared_ptr<GyroRawData> data) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSecondaryGyroData(std::move(data));
}

std::shared_ptr<GyroRawData> SequenceStabilizer::GetSecondaryGyroData() {
  return precompute_ ? precompute_->GetSecondaryGyroData() : nullptr;
}

std::shared_ptr<ExposureRawData> SequenceStabilizer::GetExposureData() {
  return precompute_ ? precompute_->GetExposureData() : nullptr;
}

std::shared_ptr<ExposureRawData> SequenceStabilizer::GetSecondaryExposureData() {
  return precompute_ ? precompute_->GetSecondaryExposureData() : nullptr;
}

void SequenceStabilizer::SetAccelerationRange(int range) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetAccelerationRange(range);
}

void SequenceStabilizer::SetGyroRange(int range) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetGyroRange(range);
}

bool SequenceStabilizer::IsLoadedFromSerializedStabilizerFile() {
  return precompute_ && precompute_->IsLoadedFromSerializedStabilizerFile();
}

bool SequenceStabilizer::IsLoadedFromSerializedSecondaryStabilizer() {
  return precompute_ && precompute_->IsLoadedFromSerializedSecondaryStabilizer();
}

void SequenceStabilizer::EnableRawGyroFormat(bool value) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->EnableRawGyroFormat(value);
}

void SequenceStabilizer::EnableLoopVideo(bool value) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->EnableLoopVideo(value);
}

void SequenceStabilizer::EnableMultiIMU(bool value) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->EnableMultiIMU(value);
}

std::shared_ptr<TimelapseRawData> SequenceStabilizer::GetTimelapseData() {
  // Unlike the gyro and exposure getters, this one is refused once loaded: it logs and returns
  // null even though the precomputed half may still hold the data.
  TVQ_BEFORE_LOAD(kBefore, nullptr);
  return precompute_->GetTimelapseData();
}

void SequenceStabilizer::SetMultiBatch(bool value) {
  if (Loaded()) {
    LOG(W) << "can only set use multi batch before load data.";
    return;
  }
  if (precompute_) precompute_->SetMultiBatch(value);
}

// Tests whether the given caches fit the current gyro and filter types, without loading them. A
// buffer that is given must pass its check, one that is not given is skipped, and with neither the
// answer is false.
bool SequenceStabilizer::CanLoadFromCachedBuffers(const ByteBuffer& stabilizer,
                                                  const ByteBuffer& bulletTime) {
  if (!precompute_) return false;
  const int gyroType = precompute_->GetGyroType();
  const int filterType = precompute_->GetFilterType();
  if (stabilizer) {
    if (!StabilizerUtil::CanLoadStabFromCachedBuffer(gyroType, filterType, stabilizer)) {
      return false;
    }
    // The stabilizer cache has passed by now. Alone it is enough; with a bullet-time cache beside
    // it, that one must pass as well.
    if (!bulletTime) return true;
  } else if (!bulletTime) {
    return false;
  }
  // Reached with a bullet-time cache alone or after a fitting stabilizer cache. This check depends
  // on the gyro type but not on the filter type.
  return StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(gyroType, bulletTime);
}

void SequenceStabilizer::SetSerializedStabilizerBuffer(const ByteBuffer& buffer) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSerializedStabilizerBuffer(buffer);
}

bool SequenceStabilizer::GetSerializedStabilizerBuffer(const ByteBuffer& buffer) {
  // Has no load guard, unlike its setter: serialized output is wanted after the calculation, when
  // the object is usually loaded. A trimmed copy returns false.
  return precompute_ && precompute_->GetSerializedStabilizerBuffer(buffer);
}

void SequenceStabilizer::SetSerializedStabilizerFile(const std::string& path, int force) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSerializedStabilizerFile(path, force != 0);
}

bool SequenceStabilizer::GetSerializedStabilizerFile(const std::string& path) {
  return precompute_ && precompute_->GetSerializedStabilizerFile(path);
}

void SequenceStabilizer::SetSerializedStabilizerSecBuffer(const ByteBuffer& buffer) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSerializedStabilizerSecBuffer(buffer);
}

bool SequenceStabilizer::GetSerializedStabilizerSecBuffer(const ByteBuffer& buffer) {
  return precompute_ && precompute_->GetSerializedStabilizerSecBuffer(buffer);
}

void SequenceStabilizer::SetSerializedStabilizerSecFile(const std::string& path) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSerializedStabilizerSecFile(path);
}

bool SequenceStabilizer::GetSerializedStabilizerSecFile(const std::string& path) {
  return precompute_ && precompute_->GetSerializedStabilizerSecFile(path);
}

bool SequenceStabilizer::IsLoadedFromSerializedStabilizerBuffer() {
  return precompute_ && precompute_->IsLoadedFromSerializedStabilizerBuffer();
}

void SequenceStabilizer::SetSerializedBulletTimeBuffer(const ByteBuffer& buffer) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetSerializedBulletTimeBuffer(buffer);
}

bool SequenceStabilizer::GetSerializedBulletTimeBuffer(const ByteBuffer& buffer) {
  return precompute_ && precompute_->GetSerializedBulletTimeBuffer(buffer);
}

void SequenceStabilizer::SetBullettimePitch(double pitch) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetBullettimePitch(pitch);
}

double SequenceStabilizer::GetBullettimePitch() {
  return precompute_ ? precompute_->GetBullettimePitch() : 0.0;
}

int SequenceStabilizer::GetAccelerationRange() {
  // Once loaded this logs and returns the fixed 8, whatever range was set: after
  // SetAccelerationRange(16) and a load, the getter gives 8. Read it before loading.
  TVQ_BEFORE_LOAD(kBefore, 8);
  return static_cast<int>(precompute_->GetAccelerationRange());
}

int SequenceStabilizer::GetGyroRange() {
  // The same rule as for the acceleration range: 2000 is the fallback once loaded or without a
  // precomputed half, not the configured value.
  TVQ_BEFORE_LOAD(kBefore, 2000);
  return static_cast<int>(precompute_->GetGyroRange());
}

void SequenceStabilizer::SetLoadProgressHandle(PrecomputeStabilization::LoadProgress handle) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetLoadProgressHandle(std::move(handle));
}

void SequenceStabilizer::QuitLoading() {
  if (Loaded()) {
    LOG(E) << "data already loaded!";
    return;
  }
  // Meant to be called while LoadData or ReloadData is still calculating on another thread; the
  // runtime half does not exist during a first load, so the call gets through to the calculation.
  if (precompute_) precompute_->QuitLoading();
}

void SequenceStabilizer::SetFixedCacheSize(int size) {
  if (Loaded()) {
    LOG(W) << "can only set fixed cache size before load data";
    return;
  }
  if (precompute_) precompute_->SetFixedCacheSize(size);
}

int SequenceStabilizer::GetFixedCacheSize() {
  // Goes through GetGyroStabilizer, so it works in both states although the setter is refused once
  // loaded. 0 means there is no stabilizer to ask.
  const auto stabilizer = GetGyroStabilizer();
  return stabilizer ? stabilizer->GetCacheSize() : 0;
}

void SequenceStabilizer::SetBidirectionOptimize(bool value) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetBidirectionOptimize(value);
}

bool SequenceStabilizer::GetBidirectionOptimize() {
  TVQ_BEFORE_LOAD(kBefore, false);
  return precompute_->GetBidirectionOptimize();
}

void SequenceStabilizer::SetBatchConsumeCount(size_t count) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetBatchConsumeCount(count);
}

size_t SequenceStabilizer::GetBatchConsumeCount() {
  // The 0 returned once loaded means "refused", not a batch size of zero.
  TVQ_BEFORE_LOAD(kBefore, 0);
  return precompute_->GetBatchConsumeCount();
}

void SequenceStabilizer::SetLoadSwingMotion(int load, int periodCount) {
  TVQ_BEFORE_LOAD(kBeforeLoad, );
  precompute_->SetLoadSwingMotion(load != 0, periodCount);
}

std::vector<SwingMotionInfo> SequenceStabilizer::GetSwingMotionInfo() {
  return precompute_ ? precompute_->GetSwingMotionInfo() : std::vector<SwingMotionInfo>{};
}

void SequenceStabilizer::SetVideoDurationS(double seconds) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetVideoDurationS(seconds);
}

void SequenceStabilizer::SetFrameRate(double rate) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetFrameRate(rate);
}

void SequenceStabilizer::SetfirstFramePtsMs(double ms) {
  TVQ_BEFORE_LOAD(kBefore, );
  precompute_->SetfirstFramePtsMs(ms);
}

void SequenceStabilizer::SetRenderScale(int first, int second) {
  TVQ_BEFORE_LOAD(kShowBefore, );
  precompute_->SetRenderScale(first, second);
}

void SequenceStabilizer::SetGyroTimestampCalculateMethod(int method) {
  TVQ_BEFORE_LOAD(kShowBefore, );
  precompute_->SetGyroTimestampCalculateMethod(method);
}

// Either state -----------------------------------------------------------------------------------

int SequenceStabilizer::GetSubMediaType() {
  if (Loaded()) return runtime_->GetSubMediaType();
  return precompute_ ? precompute_->GetSubMediaType() : -1;
}

void SequenceStabilizer::SetSubMediaType(int type) {
  if (Loaded()) return runtime_->SetSubMediaType(type);
  if (precompute_) precompute_->SetSubMediaType(type);
}

void SequenceStabilizer::SetUseMainOrientationWhileStabOff(bool value) {
  if (Loaded()) {
    // Once loaded the flag lives in the result object itself. That object is shared by pointer, so
    // every holder of the same result sees the change.
    runtime_->GetStabRes()->useMainRotation = value;
  } else if (precompute_) {
    precompute_->SetUseMainRotation(value);
  }
}

bool SequenceStabilizer::IsUseMainOrientationWhileStabOff() {
  if (Loaded()) return runtime_->GetStabRes()->useMainRotation;
  return precompute_ && precompute_->IsUseMainRotation();
}

void SequenceStabilizer::SetUseGravityCalib(bool value) {
  if (Loaded()) return runtime_->SetUseGravityCalib(value);
  if (precompute_) precompute_->SetUseGravityCalib(value);
}

void SequenceStabilizer::SetFeedTimeList(const std::vector<double>& timesMs) {
  std::vector<tvq::ClipTime> times;
  times.reserve(timesMs.size());
  // Plain milliseconds become clip times whose first argument is 0, so 40.0 turns into ClipTime(0,
  // 40.0). Callers that need another first value must use the ClipTime overload.
  for (double ms : timesMs) times.emplace_back(0, ms);
  SetFeedTimeList(times);
}

void SequenceStabilizer::SetFeedTimeList(const std::vector<int64_t>& timesMs) {
  // Chains through the double overload, so all three forms end in the ClipTime one, which picks
  // the half. Whole milliseconds stay exact in a double up to 2 to the power of 53.
  SetFeedTimeList(std::vector<double>(timesMs.begin(), timesMs.end()));
}

void SequenceStabilizer::SetFeedTimeList(const std::vector<tvq::ClipTime>& times) {
  if (Loaded()) return runtime_->SetFeedTimeList(times);
  if (precompute_) precompute_->SetFeedTimeList(times);
}

void SequenceStabilizer::SetSlidingWindowParam(int window, double frameRate) {
  if (Loaded()) return runtime_->SetSlidingWindowParam(window, frameRate);
  if (precompute_) precompute_->SetSlidingWindowParam(window, frameRate);
}

void SequenceStabilizer::GetSlidingWindowParam(int* window, double* frameRate) {
  if (Loaded()) return runtime_->GetSlidingWindowParam(window, frameRate);
  // With neither half present nothing is written, so callers should initialise both outputs.
  if (precompute_) precompute_->GetSlidingWindowParam(window, frameRate);
}

float SequenceStabilizer::GetGyroTimeOffsetMs() {
  if (Loaded()) return runtime_->GetGyroDelayTimeMs();
  return precompute_ ? static_cast<float>(precompute_->GetGyroDelayTimeMs()) : 0;
}

void SequenceStabilizer::SetSweepTimeMs(double ms) {
  if (Loaded()) return runtime_->SetSweepTimeMs(ms);
  if (precompute_) precompute_->SetSweepTimeMs(ms);
}

void SequenceStabilizer::SetNightMode(bool value) {
  if (Loaded()) return runtime_->SetNightMode(value);
  if (precompute_) precompute_->SetNightMode(value);
}

bool SequenceStabilizer::GetNightMode() {
  if (Loaded()) return runtime_->GetNightMode();
  return precompute_ && precompute_->GetNightMode();
}

int SequenceStabilizer::GetFilterType() {
  if (Loaded()) return runtime_->GetStabRes()->filterType;
  return precompute_ ? precompute_->GetFilterType() : -1;
}

bool SequenceStabilizer::GetDarklightStabOptimize() {
  // Once loaded the answer comes from the filter itself, so it tells whether exposure is being fed
  // and not what was asked for before loading.
  if (Loaded()) return runtime_->GetFilter()->GetFeedExposure();
  return precompute_ && precompute_->GetDarklightOptimize();
}

void SequenceStabilizer::SetFixedTimeMs(double ms) {
  if (Loaded()) return runtime_->SetFixedGyroTimeMs(ms);
  if (precompute_ && precompute_->GetTimeConverter()) {
    precompute_->GetTimeConverter()->SetFixedTimeMs(ms);
  }
}

void SequenceStabilizer::ClearFixedTime() {
  if (Loaded()) return runtime_->ClearFixedGyroTime();
  if (precompute_) precompute_->ClearFixedGyroTime();
}

bool SequenceStabilizer::HasFixedTime() {
  if (Loaded()) return runtime_->HasFixedGyroTime();
  // The converter must be checked before it is asked; a missing one counts as having no fixed
  // time.
  return precompute_ && precompute_->GetTimeConverter() &&
         precompute_->GetTimeConverter()->HasFixedTime();
}

double SequenceStabilizer::GetFixedTimeMs() {
  if (Loaded()) return runtime_->GetFixedGyroTimeMs();
  // -1 means there was no converter to ask. Use HasFixedTime to learn whether a fixed time is set.
  return precompute_ && precompute_->GetTimeConverter()
             ? precompute_->GetTimeConverter()->GetFixedTimeMs()
             : -1.0;
}

void SequenceStabilizer::UpdateDynamicConfigParam(const DynamicConfigParam& param) {
  if (Loaded()) return runtime_->UpdateDynamicConfigParam(param);
  if (precompute_) precompute_->UpdateDynamicConfigParam(param);
}

void SequenceStabilizer::SetRotationMatrix(const glm::mat4& rotation) {
  if (Loaded()) {
    // The cast reads the upper-left 3x3 part, so a translation is lost and the matrix must be a
    // pure rotation without scale. The components go on as x, y, z, w, while glm's own constructor
    // takes w first. This setter is unlocked in the runtime half, so it must not run beside
    // queries.
    const glm::quat q = glm::quat_cast(rotation);
    return runtime_->SetFisheyeRotation(q.x, q.y, q.z, q.w);
  }
  if (precompute_) precompute_->SetFisheyeModelRotation(rotation);
}

void SequenceStabilizer::SetTimelapseData(std::shared_ptr<TimelapseRawData> data) {
  if (Loaded()) {
    // The runtime half exposes its converter as the base type, and timelapse data can be given to
    // a GyroTimeConverter only. For another kind, or for a null converter, the cast gives null and
    // the data is ignored.
    auto* converter = dynamic_cast<GyroTimeConverter*>(runtime_->GetTimeConverter().get());
    if (converter) converter->SetTimelapseData(std::move(data));
  } else if (precompute_ && precompute_->GetTimeConverter()) {
    precompute_->GetTimeConverter()->SetTimelapseData(std::move(data));
  }
}

// The unnamed second argument is ignored in both states. -1 means that neither half exists.
int SequenceStabilizer::CalcCameraPoseStatus(const tvq::ClipTime& time, int) {
  if (Loaded()) return runtime_->CalcCameraPoseStatus(time);
  return precompute_ ? precompute_->CalcCameraPoseStatus(time) : -1;
}

int SequenceStabilizer::CalcCameraPoseUpDown(const tvq::ClipTime& time, int) {
  if (Loaded()) return runtime_->CalcCameraPoseUpDown(time);
  return precompute_ ? precompute_->CalcCameraPoseUpDown(time) : -1;
}

bool SequenceStabilizer::GetRollAngles(const std::vector<double>& timesMs,
                                       std::vector<double>* out) {
  // Asks the precomputed half even when loaded, so a trimmed copy returns false. A null output or
  // an empty list of times is refused as well.
  if (!precompute_ || !out || timesMs.empty()) return false;
  auto angles = std::make_shared<std::vector<double>>();
  // The angles are collected in a separate vector and copied after success, so *out keeps its old
  // content when the calculation fails.
  if (!precompute_->GetRollAngles(timesMs, angles)) return false;
  *out = *angles;
  return true;
}

// After loading ----------------------------------------------------------------------------------

Eigen::MatrixXd SequenceStabilizer::Get2DImageRotationFixMatrix(double timeMs, int width,
                                                                int height) {
  TVQ_AFTER_LOAD(kAfter, Eigen::MatrixXd());
  return runtime_->Get2DImageRotationFixMatrix(timeMs, width, height);
}

void SequenceStabilizer::SetGyroQueueSize(int size) {
  // Does nothing before loading and logs nothing either: the queue is created by the runtime
  // half's Setup, so an earlier size would not be remembered.
  if (Loaded()) runtime_->SetQueueCapacity(size);
}

int SequenceStabilizer::GetGyroQueueSize() {
  // The queue is checked as well as the load state, because a runtime half may hold none; 0 covers
  // both cases.
  if (!Loaded() || !runtime_->GetGyroQueue()) return 0;
  return runtime_->GetGyroQueue()->Size();
}

double SequenceStabilizer::CheckLookUpRate(double angle, const Eigen::Vector3f& direction) {
  TVQ_AFTER_LOAD(kAfter, 0.0);
  return runtime_->CheckLookUpRate(angle, direction);
}

int SequenceStabilizer::GetFootageFilterType() {
  // -1 stands for "not loaded" here, as it does for the online filter type below.
  TVQ_AFTER_LOAD(kAfter, -1);
  return runtime_->GetFootageFilterType();
}

int SequenceStabilizer::GetOnlineFilterType() {
  TVQ_AFTER_LOAD(kAfter, -1);
  return runtime_->GetOnlineFilterType();
}

void SequenceStabilizer::SetOnlineFilterMaxAngle(float degrees) {
  TVQ_AFTER_LOAD(kAfter, );
  runtime_->SetOnlineFilterMaxAngle(degrees);
}

bool SequenceStabilizer::Is360GravityCalibAvailable() {
  TVQ_AFTER_LOAD(kAfter, false);
  return runtime_->Is360GravityCalibAvailable();
}

double SequenceStabilizer::GetMaxAvailableFovOf360GravityCalib() {
  TVQ_AFTER_LOAD(kAfter, 0.0);
  return runtime_->GetMaxAvailableFovOf360GravityCalib();
}

bool SequenceStabilizer::SetFootageFilterDataCache(const FootageFilterData& data) {
  TVQ_AFTER_LOAD(kShowAfter, false);
  return runtime_->SetFootageFilterDataCache(data);
}

bool SequenceStabilizer::GetFootageFilterDataCache(FootageFilterData* data) {
  TVQ_AFTER_LOAD(kShowAfter, false);
  // The null check comes first, since the runtime half takes a reference. False therefore means
  // not loaded, a null target or no track to hand out.
  return data && runtime_->GetFootageFilterDataCache(*data);
}

void SequenceStabilizer::SetMaxSmoothFactor(double value) {
  TVQ_AFTER_LOAD(kShowAfter, );
  runtime_->SetMaxSmoothFactor(value);
}

void SequenceStabilizer::SetMinSmoothFactor(double value) {
  TVQ_AFTER_LOAD(kShowAfter, );
  runtime_->SetMinSmoothFactor(value);
}

void SequenceStabilizer::SetSpeedUpFlag(int value) {
  TVQ_AFTER_LOAD(kAfterLoad, );
  runtime_->SetSpeedUpFlag(value != 0);
}

void SequenceStabilizer::RefreshFilter() {
  // Quietly does nothing before loading, where there is no filter yet; LoadData reloads the filter
  // itself once it has set the converter.
  if (Loaded()) runtime_->ReloadFilter();
}

// Kept for callers of the interface: it has no effect, and says so with its long-standing line.
void SequenceStabilizer::SetOnlineKFCenterViewportAndSmoothFactor() {
  LOG(E) << "TODO: SetOnlineKFCenterViewportAndSmoothFactor";
}

void SequenceStabilizer::SetSourceInfo() { LOG(E) << "function is deprecated!!!"; }

void SequenceStabilizer::SetSourceFisheyeType() { LOG(E) << "function is deprecated!!!"; }

#undef TVQ_BEFORE_LOAD
#undef TVQ_AFTER_LOAD

}  // namespace qelrender
