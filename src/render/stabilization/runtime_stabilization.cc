/*
 * Replays a stored stabilization result and answers which rotation, matrix, field of view or roll
 * belongs to a given time. Setup wires the parts: the time converter turns clip time into gyro
 * time, the gyro stabilizer holds the restored track, and the filter is built on both. A live gyro
 * source, or a later switch to the online filter, adds a ring queue that stabilizer queries can
 * read in place of the track. Many setters change the filter under the filter's own mutex and then
 * call Bump to mark the change. Times at the public methods are mostly milliseconds, while the
 * track and the filter take seconds, hence the divisions by 1000.
 */
#include "render/stabilization/runtime_stabilization.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "geometry/gravity.h"
#include "geometry/time_index.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/queue/circular_queue.h"
#include "render/stabilization/time/runtime_time_converter.h"
#include "render/stabilization/type_names.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/footage/footage_filter_factory.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

constexpr char kQueueName[] = "SequenceStabilizerQueue";
// A track that stops short of the recorded window by less than this is fed to its bounds.
constexpr double kSnapSeconds = GyroFilter::kFeedReachSeconds;
// How far a feed list may reach outside the result's window, in milliseconds.
constexpr double kFeedToleranceMs = 10000;
// This size and the frame rate below are what GetSlidingWindowParam reports while the filter has
// none of its own; they are not handed to the filter.
constexpr int kDefaultWindowSize = 5;
constexpr double kDefaultWindowFrameRate = 29.97;

// Turns an absent series into an empty one, so that the code after it can dereference the pointer
// without a test.
template <typename T>
std::shared_ptr<tvq::Deque<T>> OrEmpty(const std::shared_ptr<tvq::Deque<T>>& series) {
  return series ? series : std::make_shared<tvq::Deque<T>>();
}

}  // namespace

// A null result is replaced by a default one, so the methods below can dereference stabRes_
// without a test. The result is shared, not copied: the series filled in here, and later writes
// such as those of SetFisheyeRotation, are seen by whoever else holds it.
RuntimeStabilization::RuntimeStabilization(std::shared_ptr<RuntimeStabRes> result)
    : stabRes_(result ? std::move(result) : std::make_shared<RuntimeStabRes>()) {
  RuntimeStabRes& r = *stabRes_;
  // A result that failed to load has no series; it replays as an empty track.
  r.gyroTimeS = OrEmpty(r.gyroTimeS);
  r.gyroQuats = OrEmpty(r.gyroQuats);
  gyroStabilizer_ = std::make_shared<tvq::Stabilizer::GyroStabilizer>(r.gyroType, r.filterType, 1);
  gyroStabilizer_->RestoreTrack(*r.gyroTimeS, *r.gyroQuats, r.meanQuat);
  // The second track needs both its times and its quaternions. With either missing no secondary
  // stabilizer is made, and GetGyroStabilizers has a null second entry.
  if (r.subGyroTimeS && r.subGyroQuats) {
    secondaryGyroStabilizer_ =
        std::make_shared<tvq::Stabilizer::GyroStabilizer>(r.gyroType, r.filterType, 1);
    secondaryGyroStabilizer_->RestoreTrack(*r.subGyroTimeS, *r.subGyroQuats, r.subMeanQuat);
  }
  Setup();
}

// Builds the queue, the converter and the filter from the result. The converter has to exist
// before the filter, whose constructor takes it. The settings go in before InitFilter, and feeding
// comes last, when the window and the queue are in place too.
void RuntimeStabilization::Setup() {
  const RuntimeStabRes& r = *stabRes_;
  int category = GyroFilter::kFootageCategory;
  // A non-null gyroQueue_ marks a live source from here on: the stabilizer queries test the
  // pointer, while the filter type setters test the category chosen along with it.
  if (r.realTimeGyroSource || online_) {
    gyroQueue_ = std::make_shared<CircularQueue>(kQueueCapacity, kQueueName);
    category = GyroFilter::kOnlineCategory;
  }
  timeConverter_ =
      std::make_shared<RuntimeTimeConverter>(r.allVideoTimeMs, r.videoGyroTimeMs, r.delayTimeMs);
  gyroFilter_ =
      std::make_shared<GyroFilter>(gyroStabilizer_, timeConverter_, r.gyroTimeS, r.shutterSpeeds,
                                   r.swingMotions, r.bulletRotations, category);
  gyroFilter_->SetFeedExposure(r.darklightOptimize);
  if (r.hasFisheyeModelRotation) hasFisheyeRotation_ = true;
  cameraPoseDetector_.SetLensOffset(r.lensOffset);

  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetStabType(r.stabType, lock);
  // A result that did not load, or none, holds no footage filter type (-1), and the filter's
  // factory would end the process on it: such a result keeps the filter's own type.
  if (tvq::IsFootageFilterType(r.footageFilterType)) {
    gyroFilter_->SetFootageFilterType(r.footageFilterType, lock);
  } else {
    LOG(E) << "footage filter type " << r.footageFilterType
           << " names no footage filter; the result replays with the filter's own";
  }
  gyroFilter_->SetExposureTimeOffsetMs(static_cast<float>(r.exposureTimeOffsetMs));
  gyroFilter_->SetLensOffset(r.lensOffset, lock);
  gyroFilter_->SetAutoRoll(r.autoRoll, lock);
  gyroFilter_->SetOpenGLMode(r.openGLMode, lock);
  gyroFilter_->SetNightMode(r.nightMode, lock);
  // Settings that the result may leave unset are passed on only when present, so the filter
  // otherwise keeps its own value.
  if (r.useGravityCalib) gyroFilter_->SetUseGravityCalib(*r.useGravityCalib, lock);
  if (r.autoFovRange) gyroFilter_->SetAutoFovRange(*r.autoFovRange, lock);
  if (const auto& adjust = r.gyroFilterRenderFovAdjust) {
    // k is height over width, and it turns the angle across the width into the one across the
    // height. For a fovRad of 90 degrees and k = 0.5625, tan(45°) is 1, atan(0.5625) is about 29.4
    // degrees, and the filter receives about 58.7 degrees, in radians.
    const double k = adjust->heightWidthRatio;
    gyroFilter_->SetGyroFilterRenderFovAdjust(adjust->sphereRadius, adjust->distance,
                                              2 * std::atan(std::tan(adjust->fovRad / 2) * k), k,
                                              lock);
  }
  // -1 stands for no fixed time, so it must not reach the converter as a time.
  if (r.fixedTimeMs != -1.0) timeConverter_->SetFixedTimeMs(r.fixedTimeMs);
  gyroFilter_->SetFilterTimeOffsetMs(r.sweepTimeMs);
  gyroFilter_->InitFilter();
  if (category == GyroFilter::kOnlineCategory) {
    gyroFilter_->SetSlidingWindow(static_cast<double>(r.slidingWindowSize),
                                  r.slidingWindowFrameRate);
    gyroFilter_->SetGyroQueue(gyroQueue_);
  }

  // The range to feed is the recorded window, or the track's own extent when there are samples. An
  // end of the track just inside the window is moved out to the window's bound: with a window of 0
  // to 10 s and a track ending at 9.99 s, hi becomes 10 if kSnapSeconds exceeds 0.01. A track that
  // reaches beyond the window is not cut back to it.
  double lo = r.videoGyroStartS;
  double hi = r.videoGyroEndS;
  if (!r.gyroTimeS->empty()) {
    lo = r.gyroTimeS->front();
    hi = r.gyroTimeS->back();
    if (r.videoGyroStartS < lo && lo < r.videoGyroStartS + kSnapSeconds) lo = r.videoGyroStartS;
    if (r.videoGyroEndS - kSnapSeconds < hi && hi < r.videoGyroEndS) hi = r.videoGyroEndS;
  }
  // A range is fed densely around the frames' gyro times as around the track's samples, and its
  // cost is bounded by what the two hold.
  gyroFilter_->SetFeedAnchorsMs(r.videoGyroTimeMs);
  // A preset list wins over the timelapse list even when it is empty; in that case the range is
  // fed, not the timelapse times.
  const auto& list = r.presetvideoGyroTimeS ? r.presetvideoGyroTimeS : r.timelapseTimeS;
  if (list && !list->empty()) {
    // No time could pass the test below with the bounds the wrong way round, so the list is then
    // fed whole.
    if (lo > hi) {
      gyroFilter_->Feed(list);
    } else {
      auto within = std::make_shared<std::vector<double>>();
      for (double t : *list) {
        if (lo <= t && t <= hi) within->push_back(t);
      }
      gyroFilter_->Feed(within);
    }
  } else {
    gyroFilter_->Feed(lo, hi);
  }
}

// Queries -----------------------------------------------------------------------------------------

glm::quat RuntimeStabilization::ToRenderInverse(const Quaterniond& q) const {
  // Eigen and glm both take w first in their constructors, whatever order they store the parts in.
  // The inverse is taken after the change to render space.
  const glm::quat single(static_cast<float>(q.w()), static_cast<float>(q.x()),
                         static_cast<float>(q.y()), static_cast<float>(q.z()));
  return glm::inverse(ConvertQuatToRenderSpace(single));
}

// Reads the restored track even when a queue exists. The status is not looked at: q starts as the
// identity, which is the answer if the lookup leaves it untouched.
Quaterniond RuntimeStabilization::PrimaryAt(double seconds) const {
  Quaterniond q = Quaterniond::Identity();
  gyroStabilizer_->GetQuaternion(seconds, q);
  return q;
}

// Picks one source for the whole list, in this order: a batch result's single orientation, the
// fixed rotation while stabilization is off, the live queue, then the recorded track. Each time
// gets one quaternion, in the order asked, so callers can pair the two lists by index; an empty
// list gives an empty answer.
Stabilizer::Quaternions RuntimeStabilization::GetMultipleStabilizerQuaternions(
    const std::vector<double>& timesMs) {
  if (timesMs.empty()) return {};
  const RuntimeStabRes& r = *stabRes_;
  const size_t n = timesMs.size();
  std::vector<Quaterniond> orientations;
  if (r.multiBatch) {
    // One lookup serves the whole list here: timelapseCount is used as the track time in seconds,
    // and the asked times only decide how many copies are returned.
    orientations.assign(n, PrimaryAt(static_cast<double>(r.timelapseCount)));
  } else {
    int type;
    {
      // The mutex is held only to read the type, not during the lookups that follow.
      Lock lock(gyroFilter_->mutex());
      type = gyroFilter_->GetStabType(lock);
    }
    if (type == kStabOff) {
      orientations.assign(n, r.useMainRotation ? r.mainRotation : Quaterniond::Identity());
    } else if (gyroQueue_) {
      orientations.reserve(n);
      for (double t : timesMs) {
        // The queue blends with the fraction of the time it is given, so cutting the fraction off
        // first makes 12.7 and 12.2 return the same rotation. Binding a reference to a member of
        // the returned entry keeps that entry alive until the end of the loop body.
        const glm::quat& o = gyroQueue_->GetGyroData(std::trunc(t)).orientation;
        orientations.emplace_back(o.w, o.x, o.y, o.z);
      }
    } else {
      std::vector<double> seconds(n);
      for (size_t i = 0; i < n; ++i) seconds[i] = timesMs[i] / 1000;
      if (gyroStabilizer_->GetQuaternions(seconds, orientations) != 0) {
        LOG(E) << "failed get quaternions, gyro timestamp: " << seconds.front() << "s";
        // One failure discards the whole batch. The identities keep the answer as long as the list
        // of times.
        return Quaternions(n, glm::quat(1, 0, 0, 0));
      }
    }
  }
  Quaternions out;
  out.reserve(orientations.size());
  for (const Quaterniond& q : orientations) out.push_back(ToRenderInverse(q));
  return out;
}

glm::quat RuntimeStabilization::GetStabilizerQuaternion(double timeMs) {
  const Quaternions q = GetMultipleStabilizerQuaternions({timeMs});
  return q.empty() ? glm::quat(1, 0, 0, 0) : q.front();
}

// Takes the orientation from the filter, where GetStabilizerQuaternion reads the track or the
// queue. Both pass through the same conversion and inversion, so the two can be used alike.
glm::quat RuntimeStabilization::GetDirectionalQuaternion(double timeMs) {
  return ToRenderInverse(gyroFilter_->GetOrient(timeMs / 1000));
}

glm::mat4 RuntimeStabilization::GetStabilizerMatrix(double timeMs) {
  return glm::mat4_cast(GetStabilizerQuaternion(timeMs));
}

glm::mat4 RuntimeStabilization::GetDirectionalMatrix(double timeMs) {
  return glm::mat4_cast(GetDirectionalQuaternion(timeMs));
}

double RuntimeStabilization::ToGyroTimeMs(tvq::ClipTime time, int) {
  return timeConverter_->ToGyroTimeMs(time, 0);
}

int RuntimeStabilization::GetStabType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetStabType(lock);
}

// Tests for a difference rather than for a larger number, so a caller may start from a revision
// that was never issued. The version is read once, so that the number reported is the one
// compared; revision may be null.
bool RuntimeStabilization::IsDataDirty(int lastRevision, int* revision) {
  const int current = dataVersion_;
  if (revision) *revision = current;
  return lastRevision != current;
}

std::array<Stabilizer::GyroStabilizerPtr, 2> RuntimeStabilization::GetGyroStabilizers() {
  return {gyroStabilizer_, secondaryGyroStabilizer_};
}

// Both times are worked out before the mutex is taken, and the filter wants them in seconds.
bool RuntimeStabilization::CheckIfOutofBoundry(tvq::ClipTime time, bool vertical) {
  const double gyroMs = ToGyroTimeMs(time, 0);
  const double sweepMs = GetSweepTimeMs();
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->CheckIfOutofBoundry(gyroMs / 1000, sweepMs / 1000, vertical, lock);
}

double RuntimeStabilization::GetAutoHorizontalFovRad(tvq::ClipTime time) {
  return gyroFilter_->GetHorizontalFovRad(ToGyroTimeMs(time, 0) * 0.001);
}

// Needs a fisheye rotation from the result or from SetFisheyeRotation; without one, or when the
// track has no answer, an empty matrix comes back, so callers have to check its size.
Eigen::MatrixXd RuntimeStabilization::Get2DImageRotationFixMatrix(double timeMs, int width,
                                                                  int height) {
  if (!hasFisheyeRotation_) {
    LOG(E) << "get 2d image rotation fix matrix needs set fisheye rotation";
    return {};
  }
  const RuntimeStabRes& r = *stabRes_;
  const double t = r.multiBatch ? static_cast<double>(r.timelapseCount) : timeMs / 1000;
  Quaterniond q = Quaterniond::Identity();
  if (const int status = gyroStabilizer_->GetQuaternion(t, q); status != 0) {
    LOG(E) << "failed get smooth quatinion: " << status;
    return {};
  }
  const glm::quat& f = r.fisheyeModelRotation;
  // Quaternion products do not commute: the track's rotation applies first, then the fisheye
  // model's.
  const Quaterniond p = Quaterniond(f.w, f.x, f.y, f.z) * q;
  return tvq::Get2DImageRotationFixMatrix(p, width, height);
}

// Classifies the track's orientation at the frame's gyro time. Anything outside 0 to 5 is folded
// into -1, so callers have a single value for no pose.
int RuntimeStabilization::CalcCameraPoseStatus(const tvq::ClipTime& time) {
  const int pose = cameraPoseDetector_.Classify(PrimaryAt(ToGyroTimeMs(time, 0) / 1000));
  return pose >= 0 && pose <= 5 ? pose : -1;
}

// Lets only poses 4 and 5 through, so another result of the classifier also reads as -1.
int RuntimeStabilization::CalcCameraPoseUpDown(const tvq::ClipTime& time) {
  const int pose = cameraPoseDetector_.ClassifyUpDown(PrimaryAt(ToGyroTimeMs(time, 0) / 1000));
  return pose == 4 || pose == 5 ? pose : -1;
}

double RuntimeStabilization::GetRollAngle(double timeMs) {
  const RuntimeStabRes& r = *stabRes_;
  if (!r.rollAngles || !r.frameTimestamps || r.rollAngles->empty()) return 0;
  const int i = tvq::FindFloorIndex(*r.frameTimestamps, timeMs);
  // The index comes from the timestamps but is used on the angles, so it is checked against the
  // angles' own length.
  if (i < 0 || static_cast<size_t>(i) >= r.rollAngles->size()) return 0;
  return (*r.rollAngles)[i];
}

// Returns the angles of the part between startS and endS, where a negative bound means open on
// that side. The answer is never null, only empty when there is nothing to give.
std::shared_ptr<std::vector<double>> RuntimeStabilization::GetRollAngles() {
  const RuntimeStabRes& r = *stabRes_;
  auto angles = std::make_shared<std::vector<double>>();
  if (!r.rollAngles || !r.frameTimestamps || r.rollAngles->empty()) return angles;
  const int count = static_cast<int>(r.rollAngles->size());
  const int first =
      r.startS < 0 ? 0
                   : std::min(std::max(tvq::FindFloorIndex(*r.frameTimestamps, r.startS * 1000), 0),
                              count - 1);
  // The end index is not included. If the search gives 1 for startS and 4 for endS, the angles at
  // 1, 2 and 3 are returned.
  const int end =
      r.endS < 0
          ? count
          : std::min(std::max(tvq::FindFloorIndex(*r.frameTimestamps, r.endS * 1000), 0), count);
  for (int i = first; i < end; ++i) angles->push_back((*r.rollAngles)[i]);
  return angles;
}

// Settings ---------------------------------------------------------------------------------------

bool RuntimeStabilization::CheckOffset(const std::string& offset) {
  // Two separate reasons for refusal: the string may be malformed, or well formed but without a
  // lens configuration.
  if (!OffsetUtil::IsValidOffset(offset)) {
    LOG(E) << "failed set offset, invalid offset:" << offset;
    return false;
  }
  if (!OffsetUtil::HasLensConfig(offset)) {
    LOG(E) << "failed set offset, offset is not support currently:" << offset;
    return false;
  }
  return true;
}

void RuntimeStabilization::SetStabType(int type) {
  Lock lock(gyroFilter_->mutex());
  // Setting the type already in force returns early, so the revision stays put. Comparison and
  // change happen under one lock, so no other holder of the mutex can slip in between.
  if (type == gyroFilter_->GetStabType(lock)) return;
  LOG(I) << "set stab type: " << StabTypeName(type);
  gyroFilter_->SetStabType(type, lock);
  Bump();
}

void RuntimeStabilization::SetSourceOffset(const std::string& offset) {
  // Checked before the lock and before any change, so a refused offset leaves both the filter and
  // the revision as they were.
  if (!CheckOffset(offset)) return;
  Lock lock(gyroFilter_->mutex());
  if (offset == gyroFilter_->GetLensOffset(lock)) return;
  gyroFilter_->SetLensOffset(offset, lock);
  Bump();
}

// Applies only to results replayed from recorded footage; batch results and live sources are left
// alone.
void RuntimeStabilization::SetFootageFilterType(int type) {
  if (stabRes_->multiBatch) return;
  if (gyroFilter_->GetCategory() != GyroFilter::kFootageCategory) {
    LOG(W) << "current gyro data from realtime, but try set Footage filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  if (type == gyroFilter_->GetFootageFilterType(lock)) return;
  gyroFilter_->SetFootageFilterType(type, lock);
  // A type that names no filter is refused and changes nothing.
  if (gyroFilter_->GetFootageFilterType(lock) == type) Bump();
}

void RuntimeStabilization::SetOnlineFilterType(int type) {
  if (stabRes_->multiBatch) return;
  if (gyroFilter_->GetCategory() != GyroFilter::kOnlineCategory) {
    LOG(W) << "current gyro data from file, but try set Online filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  if (type == gyroFilter_->GetOnlineFilterType(lock)) return;
  gyroFilter_->SetOnlineFilterType(type, lock);
  // As with the footage type, the value is read back, because only an accepted type counts as a
  // change.
  if (gyroFilter_->GetOnlineFilterType(lock) == type) Bump();
}

void RuntimeStabilization::SetOnlineFilterMaxAngle(float degrees) {
  if (gyroFilter_->GetCategory() != GyroFilter::kOnlineCategory) {
    LOG(W) << "SetOnlineFilterMaxAngle fail, not online filter";
    return;
  }
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetOnlineFilterMaxAngle(degrees, lock);
}

// Any non-zero value turns it on. The current value is not compared, so repeating a call counts as
// a change again; the same holds for the next four setters.
void RuntimeStabilization::SetAutoRoll(int value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetAutoRoll(value != 0, lock);
  Bump();
}

void RuntimeStabilization::SetOpenGLMode(int value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetOpenGLMode(value != 0, lock);
  Bump();
}

void RuntimeStabilization::SetNightMode(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetNightMode(value, lock);
  Bump();
}

void RuntimeStabilization::SetUseGravityCalib(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetUseGravityCalib(value, lock);
  Bump();
}

void RuntimeStabilization::SetAutoFovRange(double range) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetAutoFovRange(range, lock);
  Bump();
}

void RuntimeStabilization::SetGyroFilterRenderFovAdjust(double sphereR, double distance,
                                                        double vFov, double hwRatio, double xScale,
                                                        double yScale) {
  if (xScale == 0.0 || yScale == 0.0) {
    LOG(W) << "refused render field of view with scales " << xScale << ", " << yScale;
    return;
  }
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetGyroFilterRenderFovAdjust(sphereR, distance, vFov, hwRatio, lock);
  Bump();
}

void RuntimeStabilization::SetSpeedUpFlag(bool value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetSpeedUpFlag(value);
}

void RuntimeStabilization::SetMaxSmoothFactor(double value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetMaxSmoothFactor(value, lock);
}

void RuntimeStabilization::SetMinSmoothFactor(double value) {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->SetMinSmoothFactor(value, lock);
}

bool RuntimeStabilization::SetFootageFilterDataCache(const FootageFilterData& data) {
  Lock lock(gyroFilter_->mutex());
  // The filter may refuse the data, and the revision then stays as it is.
  if (!gyroFilter_->SetFootageFilterData(data.times, data.orientations, data.fovs, data.stabType,
                                         data.renderParams)) {
    return false;
  }
  Bump();
  return true;
}

bool RuntimeStabilization::GetFootageFilterDataCache(FootageFilterData& data) {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetFootageFilterData(data.times, data.orientations, data.fovs, &data.stabType,
                                           &data.renderParams);
}

int RuntimeStabilization::GetFootageFilterType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetFootageFilterType(lock);
}

int RuntimeStabilization::GetOnlineFilterType() {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->GetOnlineFilterType(lock);
}

double RuntimeStabilization::CheckLookUpRate(double angle, const Eigen::Vector3f& direction) {
  Lock lock(gyroFilter_->mutex());
  return gyroFilter_->CheckLookUpRate(angle, direction, lock);
}

void RuntimeStabilization::SetMultiTvqStabilizerAligned(bool aligned) {
  if (!HasMultiImu()) {
    LOG(W) << "current stabilizer not has multi imu, set multi tvq::stabilizer aligned fail";
    return;
  }
  stabRes_->multiTvqStabilizerAligned = aligned;
}

void RuntimeStabilization::SetSlidingWindowParam(int size, double frameRate) {
  gyroFilter_->SetSlidingWindow(static_cast<double>(size), frameRate);
}

// Either pointer may be null when the caller wants only the other value. Size and rate fall back
// to their defaults independently.
void RuntimeStabilization::GetSlidingWindowParam(int* size, double* frameRate) const {
  const auto setSize = gyroFilter_->GetSlidingWindowSize();
  if (size) *size = setSize ? static_cast<int>(*setSize) : kDefaultWindowSize;
  if (frameRate) *frameRate = gyroFilter_->GetFrameRate().value_or(kDefaultWindowFrameRate);
}

void RuntimeStabilization::SetGyroTimeOffsetMs(float ms) { timeConverter_->SetTimeOffsetMs(ms); }

float RuntimeStabilization::GetGyroDelayTimeMs() {
  return static_cast<float>(timeConverter_->GetTimeOffsetMs());
}

void RuntimeStabilization::SetFixedGyroTimeMs(double ms) { timeConverter_->SetFixedTimeMs(ms); }
void RuntimeStabilization::ClearFixedGyroTime() { timeConverter_->ClearFixedTime(); }
bool RuntimeStabilization::HasFixedGyroTime() { return timeConverter_->HasFixedTime(); }
double RuntimeStabilization::GetFixedGyroTimeMs() { return timeConverter_->GetFixedTimeMs(); }

// The filter gets the same converter, so that its times and those from ToGyroTimeMs keep agreeing.
void RuntimeStabilization::SetTimeConverter(std::shared_ptr<BaseTimeConverter> converter) {
  timeConverter_ = std::move(converter);
  gyroFilter_->SetTimeConverter(timeConverter_);
}

void RuntimeStabilization::SetGyroStabilizers(GyroStabilizerPtr primary,
                                              GyroStabilizerPtr secondary) {
  gyroStabilizer_ = std::move(primary);
  secondaryGyroStabilizer_ = std::move(secondary);
}

void RuntimeStabilization::SetFisheyeRotation(float x, float y, float z, float w) {
  // The arguments arrive as x, y, z, w, but the glm constructor takes w first.
  stabRes_->fisheyeModelRotation = glm::quat(w, x, y, z);
  hasFisheyeRotation_ = true;
}

void RuntimeStabilization::Feed(std::shared_ptr<std::vector<double>> gyroTimesS) {
  gyroFilter_->Feed(std::move(gyroTimesS));
}

void RuntimeStabilization::ReloadFilter() {
  Lock lock(gyroFilter_->mutex());
  gyroFilter_->ReloadFilter();
  gyroFilter_->Commit();
}

// Looks only at the first and the last time, so it relies on the list being in ascending order.
// For a window of 2 to 5 s, a first time below -8000 ms or a last one above 15000 ms is refused,
// as is an empty list.
bool RuntimeStabilization::CheckFeedTimeList(const std::vector<tvq::ClipTime>& times) const {
  if (times.empty()) {
    LOG(W) << "idxTimedListInMs is empty";
    return false;
  }
  double startS, endS;
  stabRes_->GetTimeRange(startS, endS);
  if (times.front().segmentSrcTime.ToMs() < startS * 1000 - kFeedToleranceMs) {
    LOG(W) << "idxTimedListInMs begin is too early";
    return false;
  }
  // An end that is zero, negative or not a number means no known end, so there is no upper limit.
  // The negated comparison is what catches NaN.
  if (!(endS > 0)) return true;
  if (times.back().segmentSrcTime.ToMs() > endS * 1000 + kFeedToleranceMs) {
    LOG(W) << "idxTimedListInMs begin is too late";
    return false;
  }
  return true;
}

// Turns clip times into gyro seconds, one for each entry and in the same order.
std::shared_ptr<std::vector<double>> RuntimeStabilization::ConvertFeedTimeList(
    const std::vector<tvq::ClipTime>& times) {
  auto seconds = std::make_shared<std::vector<double>>();
  seconds->reserve(times.size());
  const auto& durations = stabRes_->durationListMs;
  for (const tvq::ClipTime& c : times) {
    double ms = c.segmentSrcTime.ToMs();
    const int k = c.segmentIndex;
    // Adds the single entry before the segment, not a sum: with durationListMs of 1000 and 3000,
    // 500 ms in segment 2 becomes 3500 ms. Segment 0, or one the list does not reach, is left
    // unshifted.
    if (k > 0 && static_cast<size_t>(k - 1) < durations.size()) ms += durations[k - 1];
    // The shift is already part of ms, so the time is passed on as one of segment 0.
    seconds->push_back(ToGyroTimeMs(tvq::ClipTime(0, ms), 0) * 0.001);
  }
  return seconds;
}

void RuntimeStabilization::SetFeedTimeList(const std::vector<tvq::ClipTime>& times) {
  // A refused list leaves the earlier feed in force.
  if (!CheckFeedTimeList(times)) return;
  feedGyroTimesS_ = ConvertFeedTimeList(times);
  gyroFilter_->ReFeed(feedGyroTimesS_);
}

void RuntimeStabilization::UseSubMapData(bool use) {
  // SetTimeConverter may have installed another kind of converter, which has no time list to swap;
  // nothing is done then.
  auto* converter = dynamic_cast<RuntimeTimeConverter*>(timeConverter_.get());
  if (!converter) return;
  if (!use) {
    converter->SetGyroTimeList(stabRes_->videoGyroTimeMs);
  } else if (stabRes_->videoSubGyroTimeMs && !stabRes_->videoSubGyroTimeMs->empty()) {
    converter->SetGyroTimeList(stabRes_->videoSubGyroTimeMs);
  } else {
    // The converter keeps the list it has.
    LOG(W) << "There is no substream timemapdata";
  }
}

// The filter keeps its settings and the converter its delay and fixed time: only the view-path
// filter is rebuilt, as an online one reading the new ring. Its views differ from the offline
// filter's, so the change counts.
void RuntimeStabilization::SwitchToOnlineFilter() {
  // Remembered so that a later Setup would build a queue and an online filter again.
  online_ = true;
  // The new ring starts empty, and samples of an earlier one are not carried over. Until the first
  // push its lookups answer with default entries, whose rotations are the identity.
  gyroQueue_ = std::make_shared<CircularQueue>(kQueueCapacity, kQueueName);
  {
    Lock lock(gyroFilter_->mutex());
    gyroFilter_->SetCategory(GyroFilter::kOnlineCategory, lock);
    // A window set earlier through SetSlidingWindowParam is kept; the result's values only fill in
    // when there is none.
    if (!gyroFilter_->GetSlidingWindowSize()) {
      gyroFilter_->SetSlidingWindow(static_cast<double>(stabRes_->slidingWindowSize),
                                    stabRes_->slidingWindowFrameRate);
    }
    gyroFilter_->SetGyroQueue(gyroQueue_);
  }
  gyroFilter_->ReloadFilter();
  Bump();
}

void RuntimeStabilization::SetQueueCapacity(int capacity) {
  // The capacity counts slots, so the ring holds one sample fewer than asked for. Asking for the
  // present size skips the reallocation and copy, and a result without a queue ignores the call.
  if (gyroQueue_ && gyroQueue_->Capacity() != capacity) gyroQueue_->Resize(capacity);
}

int RuntimeStabilization::GetQueueCapacity() const {
  return gyroQueue_ ? gyroQueue_->Capacity() : 0;
}

// Applies several settings under one lock, followed by one rebuild and one change of revision
// instead of one for each setting. Fields left unset keep their present value.
void RuntimeStabilization::UpdateDynamicConfigParam(const DynamicConfigParam& p) {
  const auto began = std::chrono::steady_clock::now();
  Lock lock(gyroFilter_->mutex());
  // The four values describe one view and are taken only together; a partial set is ignored.
  if (p.sphereR && p.distance && p.vFov && p.hwRatio) {
    gyroFilter_->SetGyroFilterRenderFovAdjust(*p.sphereR, *p.distance, *p.vFov, *p.hwRatio, lock);
  }
  if (p.lensOffset) {
    if (!CheckOffset(*p.lensOffset)) return;
    gyroFilter_->SetLensOffset(*p.lensOffset, lock);
  }
  if (p.openGLMode) gyroFilter_->SetOpenGLMode(*p.openGLMode, lock);
  if (p.nightMode) gyroFilter_->SetNightMode(*p.nightMode, lock);
  if (p.useGravityCalib) gyroFilter_->SetUseGravityCalib(*p.useGravityCalib, lock);
  if (p.stabType) gyroFilter_->SetStabType(*p.stabType, lock);
  bool refeed = false;
  // The new times are only prepared here. Feeding waits until the filter types and the field of
  // view range below are set, so that it runs with the new settings. A refused list does not stop
  // the update; the filter is then reloaded without new times.
  if (p.feedTimeList && CheckFeedTimeList(*p.feedTimeList)) {
    feedGyroTimesS_ = ConvertFeedTimeList(*p.feedTimeList);
    refeed = true;
  }
  if (p.footageFilterType) gyroFilter_->SetFootageFilterType(*p.footageFilterType, lock);
  if (p.onlineFilterType) gyroFilter_->SetOnlineFilterType(*p.onlineFilterType, lock);
  if (p.autoFovRange) gyroFilter_->SetAutoFovRange(*p.autoFovRange, lock);
  if (refeed) {
    gyroFilter_->ReFeed(feedGyroTimesS_);
  } else {
    gyroFilter_->ReloadFilter();
  }
  gyroFilter_->Commit();
  Bump();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  LOG(I) << "RuntimeStabilization UpdateDynamicConfigParam cost: "
         << static_cast<double>(us.count()) / 1000.0 << "ms";
}

}  // namespace qelrender
