/*
 * Turns a clip's gyro records, or a cached copy of the track made from them, into an orientation
 * track that can be cut to a time window and queried by time. The constructor picks between cache
 * and records, builds the stabilizers and sets up the time converter that maps video time to gyro
 * time. Calculate then loads the track, and the steps after it, such as Trim, the swing queries
 * and the pose queries, depend on that load. Cached state passed to the setters has to arrive
 * before Calculate, which consumes it. Trim lists the window's frames, converts them to gyro time,
 * copies the samples around them and adds the current settings to one result.
 */
#include "render/stabilization/precompute_stabilization.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "asset/asset.h"
#include "asset/asset_info.h"
#include "asset/calibration/gyro_type.h"
#include "asset/calibration/lens_config.h"
#include "asset/calibration/render_offset.h"
#include "asset/fisheye/fisheye_model.h"
#include "asset/parse_flags.h"
#include "asset/playlist/playlist_records.h"
#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/raw_items.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/file.h"
#include "base/log.h"
#include "geometry/time_index.h"
#include "media/playlist/time/sample_time.h"
#include "render/stabilization/stabilizer.h"
#include "render/stabilization/stabilizer_util.h"
#include "render/stabilization/time/gyro_time_converter.h"
#include "render/stabilization/type_names.h"
#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/imu/sample_lists.h"
#include "viewpath/analysis/bullet_viewport_alys.h"
#include "viewpath/analysis/camera_swing_motion.h"
#include "viewpath/footage/footage_filter_factory.h"

namespace qelrender {
namespace {

using Eigen::Quaterniond;

// Applies to the records of both sensors together, as record count times record size, and is
// checked before memory for the samples is reserved.
constexpr double kGyroSizeMaxMB = 4096;
// A gyro record longer than the video by more than this is implausible.
constexpr double kLongestExtraGyroS = 3600;
// The sensor's gyro range is given in degrees a second while the samples hold radians a second, so
// AcceptSample converts the limit with this.
constexpr double kDegToRad = 0.017453292519943295;
constexpr int kBulletPitchMode = 2;
// A window this much wider than the video's gyro time: samples near each frame suffice.
constexpr double kSparseWindowRatio = 10;
// Samples kept on either side of a frame's gyro time when only those are kept.
constexpr int kSamplesBefore = 30;
// With kSamplesBefore this keeps up to 60 samples a frame: a frame at index 100 keeps 70 to 129,
// both included.
constexpr int kSamplesAfter = 29;
// Gyro seconds kept before and after a window.
constexpr double kWindowMarginS = 2;
// Trimming lists a clip's frames at its frame rate. The fastest recordings, slow motion, run at
// 960 frames a second; time-lapse and still footage far slower, down to the single frame a second
// that an asset without a rate is taken at. No recording, nor a playlist of them, runs a week.
constexpr double kFastestFrameRate = 1000;
// This is 604800 seconds. SetVideoDurationS refuses anything longer, and a duration of exactly
// this length still passes.
constexpr double kLongestVideoS = 7 * 24 * 3600.0;
// The most frames a trim lists, for its window and for the whole clip: a day and a half at 240
// frames a second, or a week at 50. Each frame costs some hundred bytes in the result.
constexpr double kMostListedFrames = 1 << 25;

// The value is raw bytes with no promised alignment, hence the copy instead of a cast. Fewer than
// eight bytes read as 0, which the constructor takes as no sweep time, and bytes after the eighth
// are ignored.
double ReadExtraDouble(const Asset& asset, const std::string& key) {
  const auto& value = asset.GetExtraMetadata(key);
  double number = 0;
  if (value.Size() >= sizeof number) std::memcpy(&number, value.Data(), sizeof number);
  return number;
}

// Works like ReadExtraDouble with four bytes. A value that is too short reads as 0 and so fails
// the comparison with 1 that decides the gyro filter type.
int32_t ReadExtraInt(const Asset& asset, const std::string& key) {
  const auto& value = asset.GetExtraMetadata(key);
  int32_t number = 0;
  if (value.Size() >= sizeof number) std::memcpy(&number, value.Data(), sizeof number);
  return number;
}

// Stands in for the records when the track comes from a cache. It has no buffers, but it still
// carries the gyro type that InitStabilizers asks for and the segment start times that the time
// converter needs.
std::shared_ptr<GyroRawData> EmptyGyroData(int gyroType, std::vector<double> starts) {
  return std::make_shared<FixGyroData>(gyroType, std::move(starts),
                                       std::vector<std::shared_ptr<RawDataBufferBase>>{});
}

// Eigen takes w first, so (0, 0, 0, 1) is a half turn about z. As the right-hand factor it acts
// before q, that is, about q's own z axis and not the fixed one.
Quaterniond WithZHalfTurnOf(const Quaterniond& q) { return q * Quaterniond(0, 0, 0, 1); }

}  // namespace

// This constructor calls neither InitStabilizers nor InitTimeConverter, so an object built with it
// needs both before it can load a track.
PrecomputeStabilization::PrecomputeStabilization() = default;
PrecomputeStabilization::~PrecomputeStabilization() = default;

// Construction ------------------------------------------------------------------------------------

void PrecomputeStabilization::InitStabilizers(std::shared_ptr<GyroRawData> gyro,
                                              std::shared_ptr<GyroRawData> secondary, int stabType,
                                              int filterType) {
  // The sources are stored first because the stabilizers are made from their gyro types. A second
  // stabilizer is created only along with a second source, so code that uses it has to test the
  // pointer.
  gyroData_ = std::move(gyro);
  secondaryGyroData_ = std::move(secondary);
  stabType_ = stabType;
  filterType_ = filterType;
  // A source knows its own type best. The type resolved from the asset is the fallback when there
  // is no source.
  const int primaryType = gyroData_ ? gyroData_->GetGyroType() : gyroType_;
  stabilizer_ = std::make_shared<tvq::Stabilizer::GyroStabilizer>(primaryType, filterType, 1);
  if (secondaryGyroData_) {
    secondaryStabilizer_ = std::make_shared<tvq::Stabilizer::GyroStabilizer>(
        secondaryGyroData_->GetGyroType(), filterType, 1);
  }
  if (stabType == kBulletTime || stabType == kBulletTime_Offline) {
    bulletViewportAlys_ = std::make_shared<tvq::BulletViewportAlys>(primaryType, 1);
    // Bullet time shares one stabilizer between this class and the analysis, so samples processed
    // here are already in the track that the analysis reads. If the analysis brings none, the
    // stabilizer made above stays in use.
    if (bulletViewportAlys_->stabilizer) stabilizer_ = bulletViewportAlys_->stabilizer;
  }
}

void PrecomputeStabilization::InitTimeConverter(const std::vector<double>& segmentStartsMs,
                                                double timeOffsetMs,
                                                std::shared_ptr<ExposureRawData> exposure,
                                                std::shared_ptr<ExposureRawData> secondaryExposure,
                                                std::shared_ptr<TimelapseRawData> timelapse) {
  // The records are kept as members besides going to the converter, because Trim reads exposure
  // and time-lapse data directly and QuitLoading has to interrupt them.
  exposureData_ = std::move(exposure);
  secondaryExposureData_ = std::move(secondaryExposure);
  timelapseData_ = std::move(timelapse);
  // Missing exposure records are left out instead of being added as null entries, so the converter
  // may receive two lists, one or none.
  GyroTimeConverter::ExposureList present;
  if (exposureData_) present.push_back(exposureData_);
  if (secondaryExposureData_) present.push_back(secondaryExposureData_);
  timeConverter_ =
      std::make_shared<GyroTimeConverter>(segmentStartsMs, timeOffsetMs, present, timelapseData_);
}

PrecomputeStabilization::PrecomputeStabilization(const Asset* asset,
                                                 const ResolveGyroOptions& given) {
  ResolveGyroOptions options = given;
  // A static time-lapse is read whole. A duration of 0 selects the full-record branch for the
  // gyro, exposure and time-lapse data further down, so all three cover the same time.
  if (asset->IsStaticTimelapse()) {
    options.readInStreamMode = false;
    options.loadRangeStartS = 0;
    options.loadRangeDurationS = 0;
  }
  const int stabType = options.autoResolveStabType
                           ? ExtraInfoAsset::ResolveStabType(*asset, options.stabType)
                           : options.stabType;
  const int filterType = options.autoResolveFilterType
                             ? ExtraInfoAsset::ResolveStabFilterType(*asset)
                             : options.filterType;
  // Must be known before the cache checks below, which compare the cached state against this type
  // and the filter type.
  gyroType_ = OffsetUtil::ResolveGyroTypeFromAsset(asset);
  const bool hasSecondary = asset->HasSecondaryGyroData();

  // Says whether a cached track may take the place of the records. It starts false and each later
  // check can only clear it again once the first has passed, so any failure falls back to reading
  // the records.
  bool ok = false;
  const bool primaryGiven =
      options.serializedStabilizerBuffer || !options.serializedStabilizerFile.empty();
  if (primaryGiven) {
    // When both a buffer and a file are given, the buffer is the one that is tested here and
    // restored later.
    ok = options.serializedStabilizerBuffer
             ? StabilizerUtil::CanLoadStabFromCachedBuffer(gyroType_, filterType,
                                                           options.serializedStabilizerBuffer)
             : StabilizerUtil::CanLoadStabFromCachedFile(gyroType_, filterType,
                                                         options.serializedStabilizerFile);
    if (!ok) {
      LOG(W) << "primary stab serialized buffer invaild, try load failed, load from source file";
    }
    const bool secondaryGiven =
        options.serializedStabilizerSecBuffer || !options.serializedStabilizerSecFile.empty();
    // An asset with two sensors needs a cache for both. One for the first sensor alone is refused,
    // whether or not useSecondaryImu is set.
    if (hasSecondary && !secondaryGiven) {
      LOG(W) << "double imu load from cache but not provide secondary imu cache, try load "
                "failed, load from source file";
      ok = false;
    }
    if (options.useSecondaryImu && secondaryGiven && ok) {
      const bool secondaryOk =
          options.serializedStabilizerSecBuffer
              ? StabilizerUtil::CanLoadStabFromCachedBuffer(gyroType_, filterType,
                                                            options.serializedStabilizerSecBuffer)
              : StabilizerUtil::CanLoadStabFromCachedFile(gyroType_, filterType,
                                                          options.serializedStabilizerSecFile);
      // One bad cache discards both, so that the two tracks are either both restored or both
      // calculated from records.
      if (!secondaryOk) {
        LOG(W) << "primary stab serialized buffer vaild, but secondary invaild, try load failed, "
                  "load from source file";
        ok = false;
      }
    }
  }
  bool bulletOk = false;
  if (options.serializedBulletTimeBuffer) {
    bulletOk = StabilizerUtil::CanLoadBulletTimeFromCachedBuffer(
        gyroType_, options.serializedBulletTimeBuffer);
    if (bulletOk) {
      LOG(I) << "load bullet time buffer suceessed.";
    } else {
      LOG(W) << "bullet time buffer invaild, try load failed, load from file";
    }
  }
  // No buffer at all counts as usable, since there is nothing to restore. A buffer that was given
  // but failed its test does not, and then the records are read even if the track's own cache was
  // good.
  const bool bulletUsable = bulletOk || !options.serializedBulletTimeBuffer;
  // A restored track reads no records, so the analyses that need them would never run.
  const bool bulletWithoutState = (stabType == kBulletTime || stabType == kBulletTime_Offline) &&
                                  !options.serializedBulletTimeBuffer;
  // Bullet time can be served when its analysis state comes along in a buffer. Swing motion
  // cannot, because CalculateSwingMotion works on the samples themselves and a restore produces
  // none.
  if (ok && (bulletWithoutState || stabType == kStabSwingMotion)) {
    LOG(W) << "a cached track cannot serve the analyses of stab type " << stabType
           << ", load from source file";
    ok = false;
  }
  const bool readSecondary = options.useSecondaryImu && hasSecondary;

  std::shared_ptr<GyroRawData> primary, secondary;
  if (ok && bulletUsable) {
    // Even a restored track needs segment start times for the conversion from video to gyro time:
    // one per item for a playlist, a single one otherwise.
    std::vector<double> starts{asset->GetFirstFrameTimeOffsetMs()};
    if (asset->IsPlaylist()) {
      starts =
          AssetUtil::ReadFirstFrameTimestampOffset(asset->GetEmPlayList(), asset->GetCacheDir());
    }
    primary = EmptyGyroData(gyroType_, starts);
    if (readSecondary) secondary = EmptyGyroData(gyroType_, starts);
  } else if (options.loadRangeDurationS != 0) {
    const TimeRange range{options.loadRangeStartS, options.loadRangeDurationS};
    primary = asset->CopyGyroRawDataInTimestampRange(range);
    if (options.useSecondaryImu) secondary = asset->CopySecondaryGyroRawDataInTimestampRange(range);
  } else {
    primary = asset->CopyGyroRawData(options.readInStreamMode);
    if (options.useSecondaryImu)
      secondary = asset->CopySecondaryGyroRawData(options.readInStreamMode);
  }
  // A constructor has no return code. Leaving here, before InitStabilizers, keeps gyroData_ unset,
  // and Calculate reports that as kNoGyroData. The two returns below work the same way.
  if (!primary) {
    LOG(E) << "create GyroRawData failed.";
    return;
  }
  if (!options.skipGyroDataCheck) {
    if (primary->Count() < 2 && !ok) {
      LOG(E) << "create GyroRawData failed.";
      return;
    }
    if (readSecondary && (!secondary || (secondary->Count() < 2 && !ok))) {
      LOG(E) << "create secondary GyroRawData failed.";
      return;
    }
  }
  if (options.singleGyroStabilizer) {
    LOG(W) << "options.singleGyroStabilizer was not supported. please use SingleGyroStabilizer "
              "instead.";
  }

  std::shared_ptr<ExposureRawData> exposure, secondaryExposure;
  std::shared_ptr<TimelapseRawData> timelapse;
  // Uses the same range as the gyro records above, so that exposure and time-lapse times match the
  // samples they are looked up with.
  if (options.loadRangeDurationS != 0) {
    const TimeRange range{options.loadRangeStartS, options.loadRangeDurationS};
    exposure = asset->CopyExposureRawDataInTimestampRange(range);
    secondaryExposure = asset->CopySecondaryExposureRawDataInTimestampRange(range);
    timelapse = asset->CopyTimelapseRawDataInTimestampRange(range);
  } else {
    exposure = asset->CopyExposureRawData();
    secondaryExposure = asset->CopySecondaryExposureRawData();
    timelapse = asset->CopyTimelapseRawData();
  }

  // This is a copy. The adjustment below reaches the time converter only, while the source keeps
  // its own start times and GetFirstSegmentStartTime goes on returning the unadjusted one.
  std::vector<double> starts = primary->GetSegmentStartTimes();
  if (timelapse && asset->IsVideo() && !asset->IsStaticTimelapse() && !starts.empty() &&
      starts.front() != timelapse->GetStartTime()) {
    LOG(I) << "adjust buggy trimed timelapse video gyro time offset";
    starts.front() =
        timelapse->SystemTimestampFromVideoPts(starts.front() - timelapse->GetStartTime());
  }
  // The order matters from here on. InitTimeConverter creates the converter that the next lines
  // configure, and it stores the time-lapse data that SetMultiBatch insists on.
  InitStabilizers(primary, secondary, stabType, filterType);
  InitTimeConverter(starts, 0.0, exposure, secondaryExposure, timelapse);
  timeConverter_->SetTimestampCalculateMethod(IsPtsTypeAboveOne(asset->GetPtsType()) ? 1 : 0);
  timeConverter_->SetTimeMapData(asset->CopyTimeMapRawData());
  // Exactly -1 stands for no frozen time. Trim writes the same value into its result when the
  // converter has none.
  if (options.fixedGyroTimeMs != -1.0) timeConverter_->SetFixedTimeMs(options.fixedGyroTimeMs);

  AssetInfo info;
  if (asset->GetAssetInfo(info)) {
    const std::string offset =
        OffsetUtil::ResolvePreferredRenderOffset(info, {3, 2, 1}, options.renderOffsetOptions);
    // An empty offset leaves lensOffset_ as it was, so a lens offset that could not be resolved
    // does not erase a default.
    if (!offset.empty()) lensOffset_ = offset;
    if (info.isVideo.value_or(false)) {
      // A duration that no recording has is none.
      videoDurationS_ = 0.0;
      SetVideoDurationS(info.videoDurationS.value_or(0.0));
      // A clip that states no rate counts as one frame a second. A rate that SetFrameRate refuses
      // leaves the member unchanged, so Trim checks it again before dividing by it.
      SetFrameRate(info.videoFrameRate.value_or(1.0));
    }
    // Other assets keep segmentDurationsMs_ as it is. With an empty list Trim finds no boundaries
    // and puts every frame in segment 0.
    if (info.isPlaylist.value_or(false)) {
      segmentDurationsMs_ = info.segmentDurationsMs.value_or(std::vector<double>{});
    }
  }
  rawGyroFormat_ = asset->IsRawGyro();
  loopVideo_ = asset->IsPlaylist();
  multiImu_ = readSecondary;
  accelerationRange_ = static_cast<int32_t>(asset->GetAccRange());
  gyroRange_ = static_cast<int32_t>(asset->GetGyroRange());
  // Camera names are compared by address, not by text, so they match only when the asset returns
  // one of the shared constants. A null pointer matches none of them.
  const CameraModelName* camera = asset->GetCameraName();
  if (asset->IsVideo() &&
      (camera == &kCameraPomu || camera == &kCameraTwyla || camera == &kCameraNebb)) {
    // Has its effect when stabilization is off: GetMultipleStabilizerQuaternions then answers with
    // mainRotation_ instead of the identity.
    useMainRotation_ = true;
  }
  subMediaType_ = asset->IsBulletTime() ? 1 : info.sub_media_type.value_or(0);
  // Has to follow InitTimeConverter, since SetMultiBatch switches itself off again while
  // timelapseData_ is empty.
  if (asset->IsStaticTimelapse()) SetMultiBatch(true);

  if (options.readInStreamMode) {
    if (options.serializedBulletTimeBuffer || asset->IsBulletTime()) {
      LOG(E) << "BulletTime not support readInStreamMode.";
    } else {
      // A count other than 0 makes the loader feed the first sensor's samples one by one instead
      // of processing the list as a whole. The flag below still matters then, because the second
      // sensor goes through Process, which receives it.
      batchConsumeCount_ = options.batchConsumeCount;
      bidirectionOptimize_ = false;
    }
  }
  if (options.singleGyroStabilizer) {
    batchConsumeCount_ = 1;
    bidirectionOptimize_ = false;
  }

  if (asset->HasExtraMetadata("gyro_delay_time", kParseTrailer)) {
    double delay = ReadExtraDouble(*asset, "gyro_delay_time");
    const double sweep = ReadExtraDouble(*asset, "sweep_time");
    // Without a sweep time the stored delay is not applied either; the two values are used
    // together or not at all.
    if (sweep != 0) {
      bool kestle = camera == &kCameraKestle || UtilFunc::ResolveCameraNameByCameraLensType(
                                                    asset->GetLensType()) == kCameraKestle.text;
      // If present, this entry overrides the guess made from the camera and lens type, in both
      // directions: 1 turns the correction on and any other value turns it off.
      if (asset->HasExtraMetadata("gyro_filter_type", kParseTrailer)) {
        kestle = ReadExtraInt(*asset, "gyro_filter_type") == 1;
      }
      // With a stored delay of 5.5 ms this gives 4.5 ms, which becomes the converter's time
      // offset.
      if (kestle) delay -= 1.0;
      timeConverter_->SetTimeOffsetMs(static_cast<float>(delay));
      sweepTimeMs_ = sweep;
    }
  }

  if (ok && bulletUsable) {
    if (options.serializedStabilizerBuffer) {
      if (!options.serializedStabilizerBuffer->empty()) {
        serializedStabilizerBuffer_ = options.serializedStabilizerBuffer;
      }
      if (options.serializedStabilizerSecBuffer &&
          !options.serializedStabilizerSecBuffer->empty()) {
        serializedStabilizerSecBuffer_ = options.serializedStabilizerSecBuffer;
      }
    } else if (!options.serializedStabilizerFile.empty()) {
      SetSerializedStabilizerFile(options.serializedStabilizerFile, false);
      if (!options.serializedStabilizerSecFile.empty()) {
        SetSerializedStabilizerSecFile(options.serializedStabilizerSecFile);
      }
    }
    if (bulletOk) SetSerializedBulletTimeBuffer(options.serializedBulletTimeBuffer);
  }

  if (const std::string v1 = asset->GetOffset(); !v1.empty()) {
    const auto model = CreateFisheyeModelFromOffset(v1);
    // Takes the rotation of the first lens alone. SetFisheyeModelRotation can replace it later.
    if (model && !model->lenses.empty()) {
      hasFisheyeModelRotation_ = true;
      fisheyeModelRotation_ = glm::quat_cast(model->lenses.front().RotateMatrix());
    } else {
      // Without a lens the stabiliser goes on without the lens model's rotation.
      LOG(E) << "model->GetModelCount() > 0 failed for offset " << v1;
    }
  }
  darklightOptimize_ = options.darklightOptimize;
  exposureTimeOffsetMs_ = options.exposureTimeOffsetMs;
  fixedGyroTimeMs_ = options.fixedGyroTimeMs;
}

// Gyro sample intake ------------------------------------------------------------------------------

bool PrecomputeStabilization::AcceptSample(const tvq::ImuSample& s) const {
  // A sample passes when all six readings lie strictly below the sensor's range, so one that sits
  // at the limit is refused, and so is a reading that is not a number. A gyro range of 2000
  // degrees a second gives a limit of about 34.9 radians a second.
  const double accelLimit = static_cast<uint32_t>(accelerationRange_);
  const double gyroLimit = static_cast<uint32_t>(gyroRange_) * kDegToRad;
  if ((s.accel.cwiseAbs().array() < accelLimit).all() &&
      (s.gyro.cwiseAbs().array() < gyroLimit).all()) {
    return true;
  }
  // In multi-batch mode a sample with a negative time passes whatever its vectors hold, because
  // the segments are told apart by such entries and their vectors need not be readings.
  if (s.time < 0 && multiBatch_) return true;
  // For bullet time even out-of-range samples are kept, so the analysis sees no gaps where the
  // sensor reached its limit.
  return bulletViewportAlys_ != nullptr;
}

void PrecomputeStabilization::ConvertRecords(const void* records, uint64_t count,
                                             std::vector<tvq::ImuSample>& samples) {
  // Appends the records to samples in either of two layouts, chosen by rawGyroFormat_: scaled
  // integers that need the sensor ranges, or values ready for use. Each record is copied out with
  // memcpy, since the buffer is untyped and may not be aligned.
  const auto accelRange = static_cast<uint32_t>(accelerationRange_);
  const auto gyroRange = static_cast<uint32_t>(gyroRange_);
  for (uint64_t i = 0; i < count; ++i) {
    tvq::ImuSample sample;
    if (rawGyroFormat_) {
      RawImuItem record;
      std::memcpy(&record, static_cast<const char*>(records) + i * sizeof record, sizeof record);
      // Drops repeats and steps back in time, so the track's times rise strictly. After 100 and
      // 200 were accepted, 150 and another 200 are skipped and 300 is kept. Multi-batch is exempt,
      // as its frames are separate runs with separators between them.
      if (!multiBatch_ && record.timestamp <= lastRawSampleTimeUs_) continue;
      for (int k = 0; k < 3; ++k) {
        sample.accel[k] = ConvertRawAccel(record.acc[k], accelRange);
        sample.gyro[k] = ConvertRawGyro(record.gyro[k], gyroRange);
      }
      sample.time = static_cast<double>(record.timestamp) / 1000000;
      if (!AcceptSample(sample)) continue;
      // Moves on only after a sample was accepted. A refused record therefore does not block a
      // later one that has the same time.
      lastRawSampleTimeUs_ = record.timestamp;
    } else {
      RawGyroItem record;
      std::memcpy(&record, static_cast<const char*>(records) + i * sizeof record, sizeof record);
      if (!multiBatch_ && record.timestamp <= lastSampleTime_) continue;
      sample.accel = {record.acc[0], record.acc[1], record.acc[2]};
      sample.gyro = {record.gyro[0], record.gyro[1], record.gyro[2]};
      // The scale is the number of timestamp units in a second. The order test above uses the
      // unscaled integers, so rounding cannot make two different times look equal.
      sample.time = static_cast<double>(record.timestamp) / gyroTimestampScale_;
      if (!AcceptSample(sample)) continue;
      lastSampleTime_ = record.timestamp;
    }
    samples.push_back(sample);
  }
}

std::vector<double> PrecomputeStabilization::BatchTimesS() const {
  // Works on its own copy, so the division leaves the time-lapse data in milliseconds: 2500 there
  // becomes 2.5 here. Without time-lapse data the list is empty.
  std::vector<double> times =
      timelapseData_ ? timelapseData_->GetTimestamps() : std::vector<double>{};
  for (double& t : times) t /= 1000;
  return times;
}

// Calculation -------------------------------------------------------------------------------------

int PrecomputeStabilization::Calculate() {
  // Loads the track once, from the cache if one is set and from the records otherwise, and then
  // derives what depends on the loaded track. A restored track is not loaded again, and a file
  // source gets a single load, while a real-time source may be calculated repeatedly.
  if (loadedFromBuffer_ || loadedFromFile_) {
    LOG(E) << "already load data from serialized buffer or file";
    return kAlreadyLoaded;
  }
  if (!gyroData_) return kNoGyroData;
  const bool realtime = gyroData_->GetSourceType() == kGyroSourceRealTime;
  if (!realtime && isStabilizerLoadedData_) {
    LOG(E) << "load data, but it has loaded once";
    return kAlreadyLoaded;
  }
  // A new list for every run, so someone still holding the previous one does not see it change.
  realTimeSampleTimesS_ = std::make_shared<std::vector<double>>();
  const bool restore = (serializedStabilizerBuffer_ && !serializedStabilizerBuffer_->empty()) ||
                       !serializedStabilizerFile_.empty();
  const int result = restore ? RestoreSerializedState(realtime) : CalculateFromRecords(realtime);
  if (result != kReady) return result;

  // The order is fixed: the pose detector needs the lens offset before it is asked for the main
  // rotation, and the main rotation reads the track, which must be loaded by then.
  cameraPoseDetector_.SetLensOffset(lensOffset_);
  CalcMainRotationByPoseDetector();
  // Gyro times from 0 to 5000 s with a video of 1000 s leave 4000 s over, more than the hour
  // allowed. Time-lapse clips are exempt, because their records cover far more time than the video
  // plays.
  if (!timelapseData_ && gyroEndS_ - gyroStartS_ - videoDurationS_ > kLongestExtraGyroS) {
    LOG(W) << "got invalid gyro time stamp,(gyroEnd-gyroStart) is too big";
    return kImplausibleSpan;
  }
  return kReady;
}

int PrecomputeStabilization::CalculateFromRecords(bool realtime) {
  // The two layouts start from different floors. The floating-point one accepts negative
  // timestamps from the first record on, while a raw timestamp has to be above 0.
  lastSampleTime_ = std::numeric_limits<int64_t>::min();
  lastRawSampleTimeUs_ = 0;
  const bool hasSecondary = secondaryGyroData_ != nullptr;
  if (hasSecondary && realtime) {
    LOG(E) << "double imu not support online stabilizer";
    return kNoGyroData;
  }
  const uint64_t primaryCount = gyroData_->Count();
  const uint64_t secondaryCount = hasSecondary ? secondaryGyroData_->Count() : 0;
  // Done before any reserve call, so an absurd record count ends in an error code and not in a
  // huge allocation. A real-time source is not measured.
  if (!realtime) {
    const double recordBytes = rawGyroFormat_ ? sizeof(RawImuItem) : sizeof(RawGyroItem);
    const auto primaryMB = static_cast<float>(primaryCount * recordBytes / 1024 / 1024);
    const auto secondaryMB = static_cast<float>(secondaryCount * recordBytes / 1024 / 1024);
    LOG(I) << "load gyro data size: " << primaryMB << "MB";
    if (hasSecondary) LOG(I) << "load secondary gyro data size: " << secondaryMB << "MB";
    if (!(primaryMB + secondaryMB < kGyroSizeMaxMB)) {
      LOG(E) << "size out of limit, size:" << primaryMB + secondaryMB << "MB";
      return kOutOfMemory;
    }
  }
  try {
    std::vector<tvq::ImuSample> samples, secondarySamples;
    samples.reserve(primaryCount);
    secondarySamples.reserve(secondaryCount);
    // Unless SetFixedCacheSize gave a positive size, the cache is made as large as the record
    // count so that the whole track fits.
    if (fixedCacheSize_ < 1) {
      stabilizer_->SetCacheSize(static_cast<int>(primaryCount));
      if (secondaryStabilizer_)
        secondaryStabilizer_->SetCacheSize(static_cast<int>(secondaryCount));
    }
    // Progress is counted in records over both sensors. With 1000 records each, the first sensor
    // ends at 1000 of 2000.
    uint64_t processed = 0;
    const uint64_t total = primaryCount + secondaryCount;
    // With 0, every chunk hands the full list so far to ProcessSegments or Process. With another
    // value, a chunk feeds only the samples it has just added. Multi-batch ignores
    // batchConsumeCount_, since ProcessSegments looks at the frames together.
    const uint64_t batch = multiBatch_ ? 0 : batchConsumeCount_;

    const auto primaryChunk = [&](void* records, uint64_t count, uint64_t, bool& stop) {
      // The lock stays held through conversion, processing and the progress callback, so the quit
      // test and the work after it are one step for others that take mutex_.
      std::lock_guard lock(mutex_);
      if (quitLoading_) {
        stop = true;
        return;
      }
      // Marks where this chunk's samples begin. The number added can be smaller than count,
      // because ConvertRecords skips some records.
      const size_t first = samples.size();
      ConvertRecords(records, count, samples);
      if (multiBatch_) {
        stabilizer_->ProcessSegments(samples, BatchTimesS(), true, Eigen::Vector3d(-1, 0, 0));
      } else if (batchConsumeCount_ != 0) {
        for (size_t i = first; i < samples.size(); ++i) stabilizer_->FeedSample(samples[i]);
      } else {
        stabilizer_->Process(samples, bidirectionOptimize_, false);
      }
      processed += count;
      if (loadProgressHandle_) loadProgressHandle_(processed, total);
    };
    const bool consumed = gyroData_->Consume(batch, primaryChunk);
    // Tested before the result of Consume, so a load that was stopped on request is reported as
    // kStopped and not as missing data.
    if (quitLoading_) return kStopped;
    if (!consumed) return kNoGyroData;

    if (hasSecondary) {
      // The second sensor covers the same time as the first. With the last times left over from
      // the first pass, ConvertRecords would drop its records as old.
      lastSampleTime_ = std::numeric_limits<int64_t>::min();
      lastRawSampleTimeUs_ = 0;
      const auto secondaryChunk = [&](void* records, uint64_t count, uint64_t, bool& stop) {
        std::lock_guard lock(mutex_);
        if (quitLoading_) {
          stop = true;
          return;
        }
        // Chunks of the second sensor are only collected. Its samples must first be rotated, and
        // the rotation is estimated from both complete lists.
        ConvertRecords(records, count, secondarySamples);
        processed += count;
        if (loadProgressHandle_) loadProgressHandle_(processed, total);
      };
      const bool secondaryConsumed = secondaryGyroData_->Consume(batch, secondaryChunk);
      if (quitLoading_) return kStopped;
      if (!secondaryConsumed) return kNoGyroData;
      // The second sensor is turned into the first one's frame and keeps its own sample times:
      // its track is only ever read by time, and resampling it at the first one's times would
      // drop its samples outside them and blur its readings. A separator's vectors carry its
      // frame's number, not a reading.
      Eigen::Matrix3d rotation;
      tvq::EstimateImuAlignmentRotation(samples, secondarySamples, rotation);
      for (tvq::ImuSample& s : secondarySamples) {
        if (multiBatch_ && s.IsFrameSeparator()) continue;
        s.accel = rotation * s.accel;
        s.gyro = rotation * s.gyro;
      }
      if (multiBatch_) {
        secondaryStabilizer_->ProcessSegments(secondarySamples, BatchTimesS(), true,
                                              Eigen::Vector3d(-1, 0, 0));
      } else {
        secondaryStabilizer_->Process(secondarySamples, bidirectionOptimize_, false);
      }
    }
    // Set as soon as the tracks exist. The analyses that follow read the processed stabilizer and
    // also need the samples, which live only until the end of this block.
    isStabilizerLoadedData_ = true;
    LOG(I) << "Second way success, already loaded from souce media file's extra-asset-info.";
    if (bulletViewportAlys_) bulletViewportAlys_->Calculate(samples, 0);
    if (!realtime) CalculateSwingMotion(samples);
    if (realtime) {
      // Lets holders of the list see at which times a real-time source delivered samples. For file
      // sources it stays empty.
      for (const auto& s : samples) realTimeSampleTimesS_->push_back(s.time);
    }
    // If every record was refused, the span keeps its earlier values instead of reading from an
    // empty list.
    if (!samples.empty()) {
      gyroStartS_ = samples.front().time;
      gyroEndS_ = samples.back().time;
    }
    // Samples fed one at a time leave the main orientation open until the last has arrived, so it
    // is brought up to date once here.
    if (!multiBatch_ && batchConsumeCount_ != 0) {
      stabilizer_->UpdateMainOrientation();
      if (secondaryStabilizer_) secondaryStabilizer_->UpdateMainOrientation();
    }
  } catch (const std::bad_alloc&) {
    // Mainly covers the reserve calls and the growth of the sample lists. The caller gets the same
    // code as for records over the size limit.
    LOG(E) << "out of memory while reading gyro records";
    return kOutOfMemory;
  }
  return kReady;
}

int PrecomputeStabilization::RestoreSerializedState(bool realtime) {
  // Fills the stabilizers from the cached state instead of records. The first track comes first,
  // then the second, then the bullet-time analysis, and each has its own failure code. A live
  // source has no finished state to restore, so it is refused.
  if (realtime) {
    LOG(E) << "a real-time gyro source cannot be restored from a serialized state";
    return kNoGyroData;
  }
  if (serializedStabilizerBuffer_ && !serializedStabilizerBuffer_->empty()) {
    LOG(I) << "load from primary serialized stabilizer buffer, size: "
           << serializedStabilizerBuffer_->size();
    loadedFromBuffer_ = isStabilizerLoadedData_ =
        stabilizer_->DeserializeFromBuffer(*serializedStabilizerBuffer_);
  } else {
    loadedFromFile_ = isStabilizerLoadedData_ =
        stabilizer_->LoadFromFile(serializedStabilizerFile_);
  }
  if (!loadedFromBuffer_ && !loadedFromFile_) {
    LOG(E) << "failed load from serialized primary stabilizer buffer";
    return kPrimaryRestoreFailed;
  }
  // There are no samples to take the span from, so it is read back from the restored track.
  // Calculate checks it just like one from records.
  gyroStartS_ = stabilizer_->GetStartTime();
  gyroEndS_ = stabilizer_->GetEndTime();
  if (secondaryStabilizer_) {
    // The second track is taken from the same kind of cache as the first, buffer with buffer and
    // file with file. Its result overwrites the flag of the first, so the flag stays true only if
    // both succeeded.
    if (loadedFromBuffer_ && serializedStabilizerSecBuffer_ &&
        !serializedStabilizerSecBuffer_->empty()) {
      LOG(I) << "load from secondary serialized stabilizer buffer, size: "
             << serializedStabilizerSecBuffer_->size();
      loadedFromBuffer_ =
          secondaryStabilizer_->DeserializeFromBuffer(*serializedStabilizerSecBuffer_);
      isStabilizerLoadedData_ = isStabilizerLoadedData_ && loadedFromBuffer_;
    } else if (loadedFromFile_ && !serializedStabilizerSecFile_.empty()) {
      loadedFromFile_ = secondaryStabilizer_->LoadFromFile(serializedStabilizerSecFile_);
      isStabilizerLoadedData_ = isStabilizerLoadedData_ && loadedFromFile_;
    }
    if (!loadedFromBuffer_ && !loadedFromFile_) {
      LOG(E) << "failed load from serialized secondary stabilizer cached file";
      isStabilizerLoadedData_ = false;
      return kSecondaryRestoreFailed;
    }
  }
  if (serializedBulletTimeBuffer_ && bulletViewportAlys_) {
    LOG(I) << "load from serialized bullet time buffer, size:"
           << serializedBulletTimeBuffer_->size();
    // Damaged data may make the analysis throw instead of returning false. Both outcomes are
    // turned into the same failure code below.
    try {
      bulletTimeLoadedFromBuffer_ = bulletViewportAlys_->Deserialize(*serializedBulletTimeBuffer_);
    } catch (const std::exception&) {
      bulletTimeLoadedFromBuffer_ = false;
    }
    isStabilizerLoadedData_ = isStabilizerLoadedData_ && bulletTimeLoadedFromBuffer_;
    if (!bulletTimeLoadedFromBuffer_) {
      LOG(E) << "failed load from serialized bullettime buffer";
      return kBulletTimeRestoreFailed;
    }
  }
  // Reached on success only. The state has been copied into the stabilizers, so this object gives
  // up its hold on the buffers and forgets the paths.
  serializedStabilizerBuffer_.reset();
  serializedStabilizerSecBuffer_.reset();
  serializedBulletTimeBuffer_.reset();
  serializedStabilizerFile_.clear();
  serializedStabilizerSecFile_.clear();
  if (isStabilizerLoadedData_) {
    LOG(I) << "First way success, already loaded from "
           << (loadedFromBuffer_ ? "buffer" : "cached file");
  }
  return kReady;
}

// Trimming ---------------------------------------------------------------------------------------

std::shared_ptr<RuntimeStabRes> PrecomputeStabilization::TrimWholeClip() {
  // The negative end asks for everything: Trim replaces it with the video's duration, or with a
  // minute if the clip has none.
  return Trim(tvq::ClipTime(0, 0.0), tvq::ClipTime(0, -1000.0));
}

int PrecomputeStabilization::SaveStabilizationCache(const std::string& path, double marginMs) {
  if (!isStabilizerLoadedData_) return kNotLoaded;
  // For a clip with a duration, Trim limits the frames to the clip. With 10 s of video and a
  // margin of 500 ms, the window asked for runs from -0.5 to 10.5 s and the frames still run from
  // 0 to 10 s.
  const auto result =
      Trim(tvq::ClipTime(0, 0 - marginMs), tvq::ClipTime(0, videoDurationS_ * 1000 + marginMs));
  if (!result) {
    LOG(E) << "nothing to save to " << path;
    return RuntimeStabRes::kFailed;
  }
  return result->SaveData(path);
}

std::shared_ptr<CacheMeta> PrecomputeStabilization::ReadCacheMeta(const std::string& path) {
  return RuntimeStabRes::ReadCacheMeta(path);
}

std::shared_ptr<RuntimeStabRes> PrecomputeStabilization::Trim(const tvq::ClipTime& start,
                                                              const tvq::ClipTime& end) {
  // Works in a fixed order: the window, its frame times, their gyro times, the samples around
  // those, and last the settings. Every later step uses the earlier ones. A null result means that
  // no track is loaded or that the window cannot be listed.
  if (!isStabilizerLoadedData_) {
    LOG(E) << "Must load data first!";
    return nullptr;
  }
  // Both frame loops below step by the inverse of the rate. The negated test also catches a rate
  // that is not a number.
  if (!(frameRate_ > 0) || !std::isfinite(frameRate_)) {
    LOG(E) << "no frame rate to trim with: " << frameRate_;
    return nullptr;
  }
  // Takes the clip-level time when it is positive and the segment-level time otherwise.
  const auto msOf = [](const tvq::ClipTime& c) {
    const double second = c.clipSrcTime.ToMs();
    return second > 0 ? second : c.segmentSrcTime.ToMs();
  };
  auto result = std::make_shared<RuntimeStabRes>();
  // The result's range keeps the clip times' own times; the window below prefers their second.
  result->SetTimeRange(start.segmentSrcTime.ToMs() / 1000, end.segmentSrcTime.ToMs() / 1000);
  double startS = msOf(start) / 1000;
  // Written this way so that a start that is not a number becomes 0 as well, not just a negative
  // one.
  if (!(startS > 0)) startS = 0;
  double endS = msOf(end) / 1000;
  // With a duration of 10 s, an end of 12, 0 or -1 becomes 10. Without a duration, -1 becomes 60,
  // while an end of 0 stays and gives the window of no length that a still image has.
  if (videoDurationS_ > 0.01) {
    endS = endS > 0 ? std::min(endS, videoDurationS_) : videoDurationS_;
  } else if (endS < 0) {
    endS = 60;
  }
  // Also catches a start beyond the clip: 12 s in a clip of 10 s leaves an end of 10, before the
  // start.
  if (endS < startS) {
    LOG(E) << "start time big than end time!";
    return nullptr;
  }
  // The window's frames, and the frame times of the whole clip.
  const double windowFrames = (endS - startS) * frameRate_;
  const double clipFrames = videoDurationS_ * frameRate_;
  // Tested before the lists are built, so their size is bounded. An end that is not a number makes
  // windowFrames not a number, and the negated comparison refuses that too.
  if (!(windowFrames < kMostListedFrames && clipFrames < kMostListedFrames)) {
    LOG(E) << "a window of " << startS << " to " << endS << " s of a clip of " << videoDurationS_
           << " s at " << frameRate_ << " frames a second lists more frames than any recording has";
    return nullptr;
  }

  const auto gyroMsOf = [this](double videoMs) {
    tvq::ClipTime time(0, videoMs);
    return timeConverter_->ToGyroTimeMs(time, 0);
  };
  // The gyro window around the window's ends, taken on the first item. The items of a playlist
  // may come from records made minutes or hours apart, each at its own gyro times, so its window
  // also reaches the gyro times of every listed frame, and each item is given its own samples. So
  // does a window with frames outside it: those of a time map that runs back through the record,
  // or of a time-lapse whose ends, taken a first frame's time later, are many seconds later in
  // the record.
  const auto gyroWindow = [&](double& first, double& last, const tvq::Deque<double>& framesMs) {
    // A window that maps to 13 s of gyro time or later starts at 11 s, or at the record's first
    // sample if that comes later. The last line of the end is handled the same way with the margin
    // added.
    first =
        std::max(gyroStartS_, gyroMsOf(startS * 1000 + firstFramePtsMs_) / 1000 - kWindowMarginS);
    last = std::min(gyroEndS_, gyroMsOf(endS * 1000 + firstFramePtsMs_) / 1000 + kWindowMarginS);
    if (!framesMs.empty()) {
      const auto [lowest, highest] = std::minmax_element(framesMs.begin(), framesMs.end());
      // This step can only widen the window, since it takes the smaller start and the larger end
      // of the two.
      if (segmentDurationsMs_.size() > 1 || *lowest / 1000 < first || *highest / 1000 > last) {
        first = std::min(first, std::max(gyroStartS_, *lowest / 1000 - kWindowMarginS));
        last = std::max(last, std::min(gyroEndS_, *highest / 1000 + kWindowMarginS));
      }
    }
    // Handles a window that lies wholly before the record. With a record from 100 to 200 s and an
    // end at 12 s, the start was already raised to 100, so the end moves to 200 and the range does
    // not run backwards.
    if (gyroStartS_ > last) last = gyroEndS_;
  };

  // Every frame of the window, as a clip time of the playlist segment it falls in.
  auto allVideoTimeMs = std::make_shared<tvq::Deque<double>>();
  auto videoGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  auto videoSubGyroTimeMs = std::make_shared<tvq::Deque<double>>();
  std::vector<double> boundaries;
  double sum = 0;
  // Turns durations into running end times: 1000 and 2000 ms give boundaries at 1000 and 3000 ms.
  for (double d : segmentDurationsMs_) boundaries.push_back(sum += d);
  std::vector<tvq::ClipTime> clipTimes;
  // A still image has a single frame, at its first frame's time. The list of video times stays
  // empty in that case.
  if (firstFramePtsMs_ > 0 && videoDurationS_ < 0.1) {
    clipTimes.emplace_back(0, firstFramePtsMs_);
  } else {
    for (int64_t i = 0;; ++i) {
      // Each time is computed from the index, so rounding errors do not add up over a long clip.
      // The end is included: 10 s at 30 frames a second lists 301 frames.
      const double t = startS + static_cast<double>(i) / frameRate_;
      if (t > endS) break;
      const double ms = t * 1000;
      allVideoTimeMs->push_back(ms);
      int segment = 0;
      double segmentStart = 0;
      for (double boundary : boundaries) {
        // With boundaries at 1000 and 3000 ms, a frame at 1500 ms lands in segment 1 at 500 ms. A
        // frame exactly on a boundary stays in the segment that ends there.
        if (!(boundary < ms)) break;
        ++segment;
        segmentStart = boundary;
      }
      clipTimes.emplace_back(segment, ms - segmentStart);
    }
  }
  for (tvq::ClipTime c : clipTimes) videoGyroTimeMs->push_back(timeConverter_->ToGyroTimeMs(c, 0));
  double videoGyroStart, videoGyroEnd;
  gyroWindow(videoGyroStart, videoGyroEnd, *videoGyroTimeMs);
  // The separate time map is put into the converter for a second pass over the same frames.
  // gyroWindow converts through the converter too, so it has to run before the saved map goes
  // back. The time-lapse and roll angle conversions further down need the saved one.
  if (timeMapData_) {
    const auto saved = timeConverter_->GetTimeMapData();
    timeConverter_->SetTimeMapData(timeMapData_);
    for (tvq::ClipTime c : clipTimes) {
      videoSubGyroTimeMs->push_back(timeConverter_->ToGyroTimeMs(c, 0));
    }
    gyroWindow(result->gyroRangeStartS, result->gyroRangeEndS, *videoSubGyroTimeMs);
    timeConverter_->SetTimeMapData(saved);
  }

  std::shared_ptr<std::vector<double>> timelapseTimeS;
  // Gyro times fed through SetFeedTimeList take precedence, so the time-lapse's own times are
  // converted only when none were fed.
  if (!feedGyroTimesS_ && timelapseData_ && timelapseData_->Count() > 0) {
    timelapseTimeS = std::make_shared<std::vector<double>>();
    for (double ms : timelapseData_->GetTimestamps()) {
      timelapseTimeS->push_back(timeConverter_->MsToGyroTimeMs(ms, 0) / 1000);
    }
  }
  auto frameTimestamps = std::make_shared<std::vector<double>>();
  // Frame times of the whole clip, not of the window. One second at two frames a second gives 0,
  // 500 and 1000 ms, and without any duration the frame at 0 is still listed.
  for (int64_t i = 0;; ++i) {
    const double ms = static_cast<double>(i) * 1000 / frameRate_;
    if (i > 0 && ms > videoDurationS_ * 1000) break;
    frameTimestamps->push_back(ms);
  }
  auto rollAngles = std::make_shared<std::vector<double>>();
  // The return value can be ignored, because GetRollAngles writes to the list only on success and
  // a failure leaves it empty.
  GetRollAngles(*frameTimestamps, rollAngles);

  RuntimeStabRes& r = *result;
  r.allVideoTimeMs = allVideoTimeMs;
  r.videoGyroTimeMs = videoGyroTimeMs;
  r.videoSubGyroTimeMs = videoSubGyroTimeMs;
  r.durationListMs = boundaries;
  r.frameTimestamps = frameTimestamps;
  r.rollAngles = rollAngles;
  r.presetvideoGyroTimeS = feedGyroTimesS_;
  r.timelapseTimeS = timelapseTimeS;
  r.videoGyroStartS = videoGyroStart;
  r.videoGyroEndS = videoGyroEnd;
  // A window of no length, such as a still image's, has no ratio. An infinite one would step the
  // cache file's ranges by infinity and be refused when the file is read back, so it takes 1 and
  // the whole gyro window around its point.
  const double ratio = endS > startS ? (videoGyroEnd - videoGyroStart) / (endS - startS) : 1;
  if (ratio < 1) {
    LOG(I) << "timeRatio less than 1.0, durationS: " << videoDurationS_
           << ", gyroStartS: " << gyroStartS_ << ", gyroEndS: " << gyroEndS_
           << ", videoGyroStartS: " << videoGyroStart << ", videoGyroEndS: " << videoGyroEnd;
  }
  r.timeRatio = std::max(ratio, 1.0);
  r.delayTimeMs = timeConverter_->GetTimeOffsetMs();

  // The samples of a track between two gyro times, each once and in order. A window that is a small
  // part of the record keeps only the samples around each frame's gyro time. The frames need not
  // rise in gyro time: the items of a playlist may have been recorded in any order.
  const auto copyTrack = [&](const GyroStabilizerPtr& source, bool includeEnd,
                             RuntimeStabRes::Reals& times, RuntimeStabRes::Quaternions& quats) {
    times = std::make_shared<tvq::Deque<double>>();
    quats = std::make_shared<tvq::Deque<Quaterniond>>();
    const auto& sourceTimes = source->GetTimestampQueue();
    const auto& sourceQuats = source->GetQuaternionQueue();
    // The two queues are read with one index, so the shorter one sets the limit.
    const int size = static_cast<int>(std::min(sourceTimes.size(), sourceQuats.size()));
    if (size == 0) return;
    std::vector<std::pair<int, int>> spans;  // Indices to copy, [first, last].
    if (r.timeRatio > kSparseWindowRatio) {
      spans.reserve(videoGyroTimeMs->size());
      for (double ms : *videoGyroTimeMs) {
        const int i = tvq::FindTimeIndex(sourceTimes, ms / 1000, 0, size);
        // A negative index means that no sample was found for this frame's time, and the frame
        // adds no span.
        if (i < 0) continue;
        // The span is cut at the ends of the track: index 10 gives 1 to 39, and index 0 is not
        // part of any sparse span.
        spans.emplace_back(std::max(i - kSamplesBefore, 1), std::min(i + kSamplesAfter, size - 1));
      }
      // The copy loop skips what it has already passed, which is only right if the spans come in
      // rising order. Frames may not, so they are sorted.
      std::sort(spans.begin(), spans.end());
    } else {
      // A window that starts before the first sample finds no index and begins at 0. If no index
      // is found for the end, last is negative and nothing is copied.
      const int first = std::max(tvq::FindTimeIndex(sourceTimes, videoGyroStart, 0, size), 0);
      const int last = tvq::FindTimeIndex(sourceTimes, videoGyroEnd, 0, size);
      spans.emplace_back(first, includeEnd ? last : last - 1);
    }
    int next = 0;  // The first index not yet copied.
    for (const auto& [from, last] : spans) {
      // Overlapping spans are copied once. After 70 to 129, a span of 100 to 159 continues at 130.
      for (int i = std::max(from, next); i <= last && i < size; ++i) {
        times->push_back(sourceTimes[i]);
        quats->push_back(sourceQuats[i]);
      }
      next = std::max(next, last + 1);
    }
  };
  // The first track includes the sample at the window's end. The second, copied below, stops one
  // sample before it.
  copyTrack(stabilizer_, true, r.gyroTimeS, r.gyroQuats);
  r.meanQuat = stabilizer_->GetMainOrientation();
  if (secondaryGyroData_ && secondaryStabilizer_) {
    copyTrack(secondaryStabilizer_, false, r.subGyroTimeS, r.subGyroQuats);
    r.subMeanQuat = secondaryStabilizer_->GetMainOrientation();
  }
  r.mainRotation = mainRotation_;

  // The lists of shutter speeds, swing motions and bullet rotations hold one entry for each sample
  // in gyroTimeS, in the same order, so they have to be filled after the track was copied.
  if (exposureData_) {
    r.shutterSpeeds = std::make_shared<tvq::Deque<double>>();
    // Gyro times have the delay taken out. It is added back here, because the exposure records are
    // looked up on their own clock.
    const double offsetMs = timeConverter_->GetTimeOffsetMs();
    for (double t : *r.gyroTimeS)
      r.shutterSpeeds->push_back(exposureData_->GetExposureAtTime(t * 1000 + offsetMs));
  }
  if (loadSwingMotion_ || stabType_ == kStabSwingMotion) {
    r.swingMotions = std::make_shared<tvq::Deque<Quaterniond>>();
    // Outside a swing period SwingMotionRotation returns a stand-still rotation, so the list keeps
    // its length even if no swing was found.
    for (double t : *r.gyroTimeS) r.swingMotions->push_back(SwingMotionRotation(t));
  }
  if (bulletViewportAlys_) {
    r.bulletRotations = std::make_shared<tvq::Deque<Quaterniond>>();
    for (double t : *r.gyroTimeS) r.bulletRotations->push_back(BulletRotation(t));
  }

  r.gyroType = gyroType_;
  r.stabType = stabType_;
  r.filterType = filterType_;
  r.footageFilterType = footageFilterType_;
  r.lensOffset = lensOffset_;
  r.sweepTimeMs = sweepTimeMs_;
  r.multiBatch = multiBatch_;
  // A count of -1 marks a clip without time-lapse records, as opposed to 0 for one whose records
  // are empty.
  r.timelapseCount = timelapseData_ ? static_cast<int64_t>(timelapseData_->Count() / 2) : -1;
  r.hasFisheyeModelRotation = hasFisheyeModelRotation_;
  r.fisheyeModelRotation = fisheyeModelRotation_;
  r.useMainRotation = useMainRotation_;
  r.darklightOptimize = darklightOptimize_;
  r.multiTvqStabilizerAligned = multiTvqStabilizerAligned_;
  r.exposureTimeOffsetMs = exposureTimeOffsetMs_;
  // A cleared freeze must not come back with the result.
  r.fixedTimeMs = timeConverter_->HasFixedTime() ? timeConverter_->GetFixedTimeMs() : -1;
  r.autoRoll = autoRoll_;
  r.openGLMode = openGLMode_;
  r.nightMode = nightMode_;
  r.timestampCalculateMethod = timeConverter_->GetTimestampCalculateMethod();
  r.realTimeGyroSource = gyroData_ && gyroData_->GetSourceType() == kGyroSourceRealTime;
  r.slidingWindowSize = slidingWindowSize_;
  r.slidingWindowFrameRate = slidingWindowFrameRate_;
  // These four are copied only when set, so that the result otherwise keeps its own defaults.
  if (useGravityCalib_) r.useGravityCalib = useGravityCalib_;
  if (autoFovRange_) r.autoFovRange = autoFovRange_;
  if (gyroFilterRenderFovAdjust_) r.gyroFilterRenderFovAdjust = gyroFilterRenderFovAdjust_;
  if (dynamicConfigParam_) r.dynamicConfigParam = dynamicConfigParam_;
  return result;
}

// Settings ---------------------------------------------------------------------------------------

void PrecomputeStabilization::SetFootageFilterType(int type) {
  // An unknown type is dropped and the previous one stays in force; callers are told through the
  // log alone.
  if (!tvq::IsFootageFilterType(type)) {
    LOG(W) << "refused footage filter type: " << type;
    return;
  }
  footageFilterType_ = type;
}

void PrecomputeStabilization::SetFrameRate(double rate) {
  // Accepts rates above 0 up to and including 1000. The negated form also refuses a rate that is
  // not a number, and the old rate stays.
  if (!(rate > 0 && rate <= kFastestFrameRate)) {
    LOG(W) << "refused frame rate: " << rate;
    return;
  }
  frameRate_ = rate;
}

// The time moves every gyro window, and a still image's one frame is at it.
void PrecomputeStabilization::SetfirstFramePtsMs(double ms) {
  if (!std::isfinite(ms)) {
    LOG(W) << "refused first frame time: " << ms << " ms";
    return;
  }
  firstFramePtsMs_ = ms;
}

// A duration of 0 or below stands for none, which trimming takes as a minute or a still image.
void PrecomputeStabilization::SetVideoDurationS(double seconds) {
  if (!std::isfinite(seconds) || seconds > kLongestVideoS) {
    LOG(W) << "refused video duration: " << seconds << " s";
    return;
  }
  videoDurationS_ = seconds;
}

void PrecomputeStabilization::SetSlidingWindowParam(int size, double frameRate) {
  slidingWindowSize_ = size;
  slidingWindowFrameRate_ = frameRate;
}

void PrecomputeStabilization::GetSlidingWindowParam(int* size, double* frameRate) const {
  // Either pointer may be null if the caller wants just one of the two values.
  if (size) *size = slidingWindowSize_;
  if (frameRate) *frameRate = slidingWindowFrameRate_;
}

double PrecomputeStabilization::ToGyroTimeMs(const tvq::ClipTime& time) {
  // The converter gets a copy, so whatever it does to its argument does not reach the caller's
  // time.
  tvq::ClipTime copy = time;
  return timeConverter_ ? timeConverter_->ToGyroTimeMs(copy, 0) : 0;
}

double PrecomputeStabilization::GetGyroDelayTimeMs() {
  return timeConverter_ ? timeConverter_->GetTimeOffsetMs() : 0;
}

void PrecomputeStabilization::ClearFixedGyroTime() {
  if (timeConverter_) timeConverter_->ClearFixedTime();
}

void PrecomputeStabilization::SetGyroTimestampCalculateMethod(int method) {
  if (timeConverter_) timeConverter_->SetTimestampCalculateMethod(method);
}

void PrecomputeStabilization::SetTimeMapDataOfConverter(std::shared_ptr<TimeMapRawData> data) {
  if (timeConverter_) timeConverter_->SetTimeMapData(std::move(data));
}

double PrecomputeStabilization::GetFirstSegmentStartTime() const {
  if (!gyroData_) return 0;
  const auto starts = gyroData_->GetSegmentStartTimes();
  return starts.empty() ? 0 : starts.front();
}

void PrecomputeStabilization::SetFisheyeModelRotation(const glm::mat4& rotation) {
  fisheyeModelRotation_ = glm::quat_cast(rotation);
  hasFisheyeModelRotation_ = true;
}

void PrecomputeStabilization::SetFeedTimeList(const std::vector<tvq::ClipTime>& times) {
  // The times are converted right away, with the delay and time map the converter has now, and
  // later changes to those do not reach the list. Even an empty list counts as fed and keeps Trim
  // from listing the time-lapse times.
  auto seconds = std::make_shared<std::vector<double>>();
  seconds->reserve(times.size());
  for (const tvq::ClipTime& time : times) seconds->push_back(ToGyroTimeMs(time) * 0.001);
  feedGyroTimesS_ = seconds;
}

void PrecomputeStabilization::SetFixedCacheSize(int size) {
  // A positive size takes effect at once and is left alone by the loader. Zero or below is stored
  // too and makes the loader size the cache by record count again.
  fixedCacheSize_ = size;
  if (size <= 0) return;
  if (stabilizer_) stabilizer_->SetCacheSize(size);
  if (secondaryGyroData_ && secondaryStabilizer_) secondaryStabilizer_->SetCacheSize(size);
}

void PrecomputeStabilization::QuitLoading() {
  // The flag is raised before the sources are interrupted, so a load woken by Interrupt finds it
  // set and reports kStopped. mutex_ is not taken here, because a chunk holds it for as long as it
  // is being processed.
  quitLoading_ = true;
  if (gyroData_) gyroData_->Interrupt();
  if (secondaryGyroData_) secondaryGyroData_->Interrupt();
  if (exposureData_) exposureData_->Interrupt();
  if (secondaryExposureData_) secondaryExposureData_->Interrupt();
  if (timelapseData_) timelapseData_->Interrupt();
}

void PrecomputeStabilization::SetLoadSwingMotion(bool load, int periodCount) {
  // Swing motion is worked out while the records are loaded, the one time the samples are at hand,
  // so a later change could not take effect.
  if (isStabilizerLoadedData_) {
    LOG(W) << "can only set load swing motion before load data";
    return;
  }
  if (periodCount <= 0) {
    LOG(W) << "period count must > 0";
    return;
  }
  loadSwingMotion_ = load;
  maxCyclePeriodCount_ = periodCount;
}

void PrecomputeStabilization::SetBullettimePitch(double pitch) {
  if (!bulletViewportAlys_) {
    LOG(W) << "SetBullettimePitch failed, make sure you are in bullet-time stab mode.";
    return;
  }
  if (bulletViewportAlys_->vertical) {
    LOG(W) << "SetBullettimePitch failed, only can be used in horizontal bullet.";
    return;
  }
  // The pitch and the mode are changed together, so that the analysis uses the value that was set.
  bulletViewportAlys_->mode = kBulletPitchMode;
  bulletViewportAlys_->pitch = pitch;
}

void PrecomputeStabilization::SetMultiTvqStabilizerAligned(bool aligned) {
  if (!multiImu_) {
    LOG(W) << "current stabilizer not has multi imu, set multi tvq::stabilizer aligned fail";
    return;
  }
  multiTvqStabilizerAligned_ = aligned;
}

void PrecomputeStabilization::SetMultiBatch(bool multiBatch) {
  LOG(I) << "set multi batch: " << (multiBatch ? 1 : 0);
  multiBatch_ = multiBatch;
  // Multi-batch cuts the samples by the time-lapse timestamps that BatchTimesS supplies. Without
  // them the mode is switched back off, so this has to be called after InitTimeConverter.
  if (multiBatch && !timelapseData_) {
    LOG(E) << "only work with still timelapse video";
    multiBatch_ = false;
  }
}

void PrecomputeStabilization::SetRenderScale(int first, int second) {
  if (isStabilizerLoadedData_)
    LOG(E) << "gyro data is already loaded, set render scale has no effect";
  // The value is stored even when it comes late. It is read by CalcMainRotationByPoseDetector,
  // which runs at the end of Calculate.
  renderScale_ = {first, second};
}

// Queries ----------------------------------------------------------------------------------------

Quaterniond PrecomputeStabilization::PrimaryAt(double seconds) const {
  // Starts from the identity, so a missing stabilizer yields no rotation instead of an unset
  // value.
  Quaterniond q = Quaterniond::Identity();
  if (stabilizer_) stabilizer_->GetQuaternion(seconds, q);
  return q;
}

std::vector<glm::quat> PrecomputeStabilization::GetMultipleStabilizerQuaternions(
    const std::vector<double>& timesMs) {
  // Takes gyro times, unlike GetRollAngles, which takes video times and converts them. The answer
  // has one entry per requested time, and if the track cannot be read these are all the identity.
  if (timesMs.empty()) return {};
  const size_t n = timesMs.size();
  std::vector<Quaterniond> orientations;
  if (multiBatch_) {
    // In multi-batch mode the requested times play no part: every entry is the orientation at
    // batchTime_.
    orientations.assign(n, PrimaryAt(static_cast<double>(batchTime_)));
  } else if (stabType_ == kStabOff) {
    orientations.assign(n, useMainRotation_ ? mainRotation_ : Quaterniond::Identity());
  } else {
    std::vector<double> seconds(n);
    for (size_t i = 0; i < n; ++i) seconds[i] = timesMs[i] / 1000;
    if (!stabilizer_ || stabilizer_->GetQuaternions(seconds, orientations) != 0) {
      LOG(E) << "failed get quaternions, gyro timestamp: " << seconds.front() << "s";
      return std::vector<glm::quat>(n, glm::quat(1, 0, 0, 0));
    }
  }
  std::vector<glm::quat> out;
  out.reserve(orientations.size());
  for (const Quaterniond& q : orientations) {
    const glm::quat single(static_cast<float>(q.w()), static_cast<float>(q.x()),
                           static_cast<float>(q.y()), static_cast<float>(q.z()));
    const glm::quat r = Stabilizer::ConvertQuatToRenderSpace(single);
    const float s = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
    // This is the inverse: the conjugate divided by the squared length, which also holds for a
    // quaternion that is not of unit length. For 2i the squared length is 4 and the result is
    // -0.5i, and their product is 1.
    out.emplace_back(r.w / s, -r.x / s, -r.y / s, -r.z / s);
  }
  return out;
}

glm::quat PrecomputeStabilization::GetStabilizerQuaternion(double timeMs) {
  const auto q = GetMultipleStabilizerQuaternions({timeMs});
  // An empty answer becomes the identity, so the caller gets a valid rotation either way.
  return q.empty() ? glm::quat(1, 0, 0, 0) : q.front();
}

bool PrecomputeStabilization::GetRollAngles(const std::vector<double>& timesMs,
                                            const std::shared_ptr<std::vector<double>>& out) {
  const auto n = static_cast<int32_t>(timesMs.size());
  if (n <= 0 || !out || !stabilizer_) return false;
  std::vector<double> seconds;
  seconds.reserve(n);
  // Video times are mapped through the time converter first, since the track is indexed by gyro
  // seconds.
  for (double ms : timesMs) seconds.push_back(ToGyroTimeMs(tvq::ClipTime(0, ms)) * 0.001);
  std::vector<double> angles;
  // The output is replaced only when there is exactly one angle for each time. On failure the
  // caller's list is left untouched.
  if (stabilizer_->GetRollAngles(seconds, angles) != 0 || angles.size() != seconds.size()) {
    return false;
  }
  *out = std::move(angles);
  return true;
}

bool PrecomputeStabilization::GetMultiTvqStabilizerAligned() {
  if (multiImu_) return multiTvqStabilizerAligned_;
  LOG(W) << "current stabilizer not has multi imu, get multi tvq::stabilizer aligned return false";
  return false;
}

void PrecomputeStabilization::PrintInfo() {
  const auto yes = [](bool value) { return BoolToString(value); };
  std::ostringstream filter, gyro;
  PrintGyroEstimatorName(filter, filterType_);
  // Without a source the type is passed as -1, so that the log line can still be written.
  PrintGyroTypeName(gyro, gyroData_ ? gyroData_->GetGyroType() : -1);
  LOG(I) << "------------------ SequenceStabilizer Paramater ------------------";
  LOG(I) << "filterType:" << filter.str();
  LOG(I) << "bidirectionOptimize:" << yes(bidirectionOptimize_);
  LOG(I) << "multiBatch_:" << yes(multiBatch_);
  LOG(I) << "batchConsumeCount:" << batchConsumeCount_;
  LOG(I) << "delayTimeMs:" << GetGyroDelayTimeMs();
  LOG(I) << "sweepTimeMs:" << sweepTimeMs_;
  LOG(I) << "isStabilizerLoadedData_:" << yes(isStabilizerLoadedData_);
  LOG(I) << "loadSwingMotion_:" << yes(loadSwingMotion_);
  LOG(I) << "darklightOptimize:" << (darklightOptimize_ ? 1 : 0);
  LOG(I) << "Gyro Data is empty? : " << (gyroData_ ? "not empty" : "empty");
  LOG(I) << "Gyro Data2 is empty? : " << (secondaryGyroData_ ? "not empty" : "empty");
  if (gyroData_) {
    LOG(I) << "Gyro Format:"
           << (rawGyroFormat_ ? "{u_int64_t | uint8_t,uint8_t,uint8_t | uint8_t,uint8_t,uint8_t}"
                              : "{int64_t | double,double,double | double,double,double}");
  }
  LOG(I) << "GyroType:" << gyro.str();
  if (gyroData_) {
    LOG(I) << "GyroSourceType:"
           << (gyroData_->GetSourceType() == kGyroSourceRealTime ? "realTime" : "file");
  }
  LOG(I) << "ExposureData 1:" << (exposureData_ ? "Yes" : "No");
  LOG(I) << "ExposureData 2:" << (secondaryExposureData_ ? "Yes" : "No");
  LOG(I) << "TimeMapData:" << (timeConverter_ && timeConverter_->GetTimeMapData() ? "YES" : "No");
  LOG(I) << "Timestamp Calculate method:"
         << (timeConverter_ ? timeConverter_->GetTimestampCalculateMethod() : 0);
  LOG(I) << "Acceleration Range:" << GetAccelerationRange();
  LOG(I) << "Gyro Range:" << GetGyroRange();
  LOG(I) << "------------------ SequenceStabilizer Paramater end ------------------";
}

// Serialized state -------------------------------------------------------------------------------

void PrecomputeStabilization::SetSerializedStabilizerFile(const std::string& path, bool force) {
  // With force the path is stored unchecked, even if the file does not exist yet or a track was
  // already restored from one.
  if (force) {
    serializedStabilizerFile_ = path;
    return;
  }
  if (loadedFromFile_) {
    LOG(E) << "Stabilizer already load data from cached file. Cached file Should not be seted "
              "again.";
    return;
  }
  if (!path.empty() && chisel::IsFile(path)) {
    serializedStabilizerFile_ = path;
  } else {
    LOG(E) << "primary stabilizer file url is empty or not exist,set serialized file url failed.";
  }
}

void PrecomputeStabilization::SetSerializedStabilizerSecFile(const std::string& path) {
  if (!path.empty() && chisel::IsFile(path)) {
    serializedStabilizerSecFile_ = path;
  } else {
    LOG(E) << "secondary stabilizer file url is empty or not exist,set secStabilizer serialized "
              "file url failed.";
  }
}

void PrecomputeStabilization::SetSerializedStabilizerBuffer(const ByteBuffer& buffer) {
  // Empty buffers are ignored, so a buffer set earlier stays. The pointer is stored, not the
  // bytes, so the content must not change until Calculate has read it.
  if (buffer && !buffer->empty()) serializedStabilizerBuffer_ = buffer;
}

void PrecomputeStabilization::SetSerializedStabilizerSecBuffer(const ByteBuffer& buffer) {
  if (buffer && !buffer->empty()) serializedStabilizerSecBuffer_ = buffer;
}

void PrecomputeStabilization::SetSerializedBulletTimeBuffer(const ByteBuffer& buffer) {
  if (bulletTimeLoadedFromBuffer_) {
    LOG(E) << "Bullettime stabilizer already load data from buffer. Buffer Should not be seted "
              "again.";
    return;
  }
  // The buffer has an effect only if a bullet-time stab type created the analysis;
  // RestoreSerializedState skips it otherwise.
  if (buffer && !buffer->empty()) serializedBulletTimeBuffer_ = buffer;
}

bool PrecomputeStabilization::GetSerializedStabilizerFile(const std::string& path) {
  if (path.empty() || !stabilizer_) return false;
  if (stabilizer_->SaveToFile(path)) return true;
  LOG(E) << "Get stabilizer archive bin file failed.";
  return false;
}

bool PrecomputeStabilization::GetSerializedStabilizerSecFile(const std::string& path) {
  if (path.empty()) return false;
  // multiImu_ is tested besides the pointer, because it records that the second sensor was both
  // requested and present in the asset.
  if (!multiImu_ || !secondaryStabilizer_) {
    LOG(I) << "multi imu disable, can not get stabilizer secondary serialized file";
    return false;
  }
  if (secondaryStabilizer_->SaveToFile(path)) return true;
  LOG(E) << "Get secondary stabilizer archive bin file failed.";
  return false;
}

bool PrecomputeStabilization::GetSerializedStabilizerBuffer(const ByteBuffer& buffer) {
  // The caller provides the buffer object and this fills it, so a null pointer leaves nowhere to
  // write.
  if (!buffer) {
    LOG(E) << "Input Buffer is empty.";
    return false;
  }
  if (stabilizer_ && stabilizer_->SerializeToBuffer(*buffer)) return true;
  LOG(E) << "Get stabilizer buffer failed.";
  return false;
}

bool PrecomputeStabilization::GetSerializedStabilizerSecBuffer(const ByteBuffer& buffer) {
  if (!buffer) {
    LOG(E) << "Input Buffer is empty.";
    return false;
  }
  if (!multiImu_ || !secondaryStabilizer_) {
    LOG(I) << "multi imu disable, can not get stabilizer secondary buffer";
    return false;
  }
  if (secondaryStabilizer_->SerializeToBuffer(*buffer)) return true;
  LOG(E) << "Get stabilizer buffer failed.";
  return false;
}

bool PrecomputeStabilization::GetSerializedBulletTimeBuffer(const ByteBuffer& buffer) {
  if (!bulletViewportAlys_ || !buffer) return false;
  if (bulletViewportAlys_->Serialize(*buffer)) return true;
  LOG(E) << "bulletViewAlys archieve failed.";
  return false;
}

// Bullet time, swing motion and camera pose ------------------------------------------------------

void PrecomputeStabilization::CalculateSwingMotion(const std::vector<tvq::ImuSample>& samples) {
  // Runs on the samples still held by the loader, after the stabilizer has processed them, because
  // the motion is built on the finished track. The axis has to be found before the motion can be
  // calculated.
  if (!loadSwingMotion_ && stabType_ != kStabSwingMotion) return;
  auto motion = std::make_shared<tvq::CameraSwingMotion>(stabilizer_);
  motion->DetectSwingAxis(samples, false);
  motion->CalculateSwingMotion();
  SetCameraSwingMotion(motion);
}

void PrecomputeStabilization::SetCameraSwingMotion(std::shared_ptr<tvq::CameraSwingMotion> motion) {
  cameraSwingMotion_ = std::move(motion);
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return;
  }
  // The periods are picked once here, with maxCyclePeriodCount_ as the limit, and the swing
  // queries below just read them. The limit therefore has to be set beforehand.
  swingPeriods_ = LargestSwingPeriods(*cameraSwingMotion_, maxCyclePeriodCount_);
}

std::vector<SwingMotionInfo> PrecomputeStabilization::GetSwingMotionInfo() {
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return {};
  }
  if (swingPeriods_.empty()) {
    LOG(W) << "video not have any cycle period";
    return {};
  }
  std::vector<SwingMotionInfo> infos;
  for (const SwingPeriod& period : swingPeriods_) {
    // Periods are kept in gyro seconds and reported in video milliseconds, hence the factor of
    // 1000 and the way back through the converter. The direction is 1 for clockwise and 2 for the
    // other way.
    infos.push_back({timeConverter_->GyroTimeMsToVideoMs(period.start * 1000, 0),
                     timeConverter_->GyroTimeMsToVideoMs(period.end * 1000, 0),
                     period.isClockWise ? 1 : 2});
  }
  return infos;
}

int PrecomputeStabilization::GetMotionTrail(double t) {
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return 0;
  }
  return SwingDirectionAt(swingPeriods_, t);
}

Quaterniond PrecomputeStabilization::SwingMotionRotation(double t) {
  if (!cameraSwingMotion_) {
    LOG(E) << "cameraSwingMotion_ is empty";
    return identityRotation_;
  }
  const int trail = GetMotionTrail(t);
  // A trail of 0 means that t lies in no selected period, so there is no swing to follow.
  // Otherwise 1 is passed on as true and any other direction as false.
  if (trail == 0) return identityRotation_;
  return WithZHalfTurnOf(cameraSwingMotion_->SwingMotionRotation(t, trail == 1));
}

Quaterniond PrecomputeStabilization::BulletRotation(double t) {
  if (!bulletViewportAlys_) {
    LOG(E) << "bulletTime Alys is empty.";
    return identityRotation_;
  }
  return WithZHalfTurnOf(bulletViewportAlys_->BulletRotation(t));
}

double PrecomputeStabilization::GetBullettimePitch() {
  if (!bulletViewportAlys_) {
    LOG(W) << "GetBullettimePitch failed, make sure you are in bullet-time stab mode.";
    return 0;
  }
  return bulletViewportAlys_->pitch;
}

int PrecomputeStabilization::CalcCameraPoseStatus(const tvq::ClipTime& time) {
  if (!isStabilizerLoadedData_) {
    LOG(W) << "SequenceStabilizer not load data, can not calc camera pose status";
    return -1;
  }
  const int pose = cameraPoseDetector_.Classify(PrimaryAt(ToGyroTimeMs(time) * 0.001));
  // The cast folds two tests into one: a negative pose becomes a huge unsigned number, so only 0
  // to 5 pass and the rest become -1.
  return static_cast<unsigned>(pose) <= 5 ? pose : -1;
}

int PrecomputeStabilization::CalcCameraPoseUpDown(const tvq::ClipTime& time) {
  if (!isStabilizerLoadedData_) {
    LOG(W) << "SequenceStabilizer not load data, can not calc camera pose UpDown";
    return -1;
  }
  const int pose = cameraPoseDetector_.ClassifyUpDown(PrimaryAt(ToGyroTimeMs(time) * 0.001));
  // Of the detector's answers only 4 and 5 are passed on here; any other becomes -1, the same
  // value as for a track that is not loaded.
  return pose == 4 || pose == 5 ? pose : -1;
}

void PrecomputeStabilization::CalcMainRotationByPoseDetector() {
  if (!stabilizer_) {
    LOG(E) << "stabilizer_ is empty, Caculate MainRotation fail";
    return;
  }
  // The clip's first moment decides the rotation for the whole clip, so the track must be loaded
  // and the converter set up by now.
  const Quaterniond q = PrimaryAt(ToGyroTimeMs(tvq::ClipTime(0, 0.0)) * 0.001);
  const int index = cameraPoseDetector_.MainRotationIndex(
      q, Eigen::Vector2i(renderScale_[0], renderScale_[1]), openGLMode_, autoRoll_);
  static constexpr float kAngles[] = {0, 1.5707964f, 3.1415927f, 4.712389f};
  // The table holds quarter turns in radians. An index outside 1 to 3 means no turn, which also
  // keeps the lookup inside the table.
  const double angle = index >= 1 && index <= 3 ? static_cast<double>(kAngles[index]) : 0;
  // A rotation about the x axis, built from half the angle. Index 1 is a quarter turn and gives w
  // and x of about 0.7071 each, and index 0 gives the identity.
  mainRotation_ = Quaterniond(std::cos(angle / 2), std::sin(angle / 2), 0, 0);
  LOG(I) << "MainRotation xyzw: "
         << " " << mainRotation_.x() << " " << mainRotation_.y() << " " << mainRotation_.z() << " "
         << mainRotation_.w();
}

}  // namespace qelrender
