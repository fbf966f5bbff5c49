/*
 * Saves a stabilisation result to a cache file and loads back the part that a time window needs.
 * Saving checks the series, writes the header, the settings and the time maps, and then the gyro
 * track cut into ranges of samples. Loading takes the fields in the same order, so the two
 * sequences must change together. It then steps through the range counts, picks the ranges that
 * cover the window and joins them into one track. The window must be set before a load, which
 * fills a copy and replaces the object only when everything has passed its checks.
 */
#include "render/stabilization/cache/runtime_stab_res.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include "base/log.h"
#include "geometry/time_index.h"
#include "render/stabilization/cache/file_handle.h"
#include "viewpath/footage/footage_filter_factory.h"

namespace qelrender {
namespace {

// Files smaller than this are most likely cut short.
constexpr int64_t kSmallestPlausibleFile = 100000;
// The size the object itself is counted with.
constexpr int64_t kObjectBytes = 864;

// Null and empty lists are both stored as a count of 0, so a reader cannot tell them apart. The
// test before WriteChar avoids its error log for empty data.
void WriteValues(File& file, const RuntimeStabRes::Values& values) {
  const int32_t count = values ? static_cast<int32_t>(values->size()) : 0;
  file.WriteInt(count);
  if (count > 0) file.WriteChar(values->data(), values->size() * sizeof(double));
}

// A count of doubles that the bytes left can hold, or else FileReadError.
int32_t ReadValueCount(File& file, const char* what) {
  const int32_t count = file.ReadInt();
  file.CheckRemaining(int64_t{count} * 8, File::kShortChars,
                      std::string(what) + ": a count of " + std::to_string(count));
  return count;
}

// Replaces `values` with a stored list when it has elements, and leaves it otherwise.
void ReadValues(File& file, RuntimeStabRes::Values& values, const char* what) {
  const int32_t count = ReadValueCount(file, what);
  if (count == 0) return;
  // A new list is made instead of refilling the old one, so other holders of the old list do not
  // see it change.
  auto read = std::make_shared<std::vector<double>>(count);
  file.ReadChars(read->data(), read->size() * sizeof(double));
  values = std::move(read);
}

// The result is not null: a stored count of 0 gives an empty deque, which the callers may
// dereference.
RuntimeStabRes::Reals ReadReals(File& file) {
  auto reals = std::make_shared<tvq::Deque<double>>();
  file.ReadRealDeque(reals);
  return reals;
}

// A flag takes a whole four-byte integer, and anything but 0 counts as true.
bool ReadFlag(File& file) { return file.ReadInt() != 0; }

// Times in the file only ever rise: each is a finite number, none below the one before.
bool Rises(const tvq::Deque<double>& times) {
  for (size_t i = 0; i < times.size(); ++i) {
    // The finite test is needed besides the order, as a NaN compares false with its neighbours and
    // would pass. Equal times pass.
    if (!std::isfinite(times[i]) || (i > 0 && times[i] < times[i - 1])) return false;
  }
  return true;
}

bool AllFinite(const tvq::Deque<double>& times) {
  return std::all_of(times.begin(), times.end(), [](double time) { return std::isfinite(time); });
}

// Every rotation a writer stores is a number; the filters turn them into angles and whole turns.
bool AllFinite(const RuntimeStabRes::Quaternions& rotations) {
  return !rotations ||
         std::all_of(rotations->begin(), rotations->end(),
                     [](const Eigen::Quaterniond& q) { return q.coeffs().allFinite(); });
}

template <typename Series>
void LogFirstLast(const char* label, const Series& series, bool withSize) {
  // An empty series has no front or back to read.
  if (series.empty()) return;
  auto line = LOG(I);
  line << label << series.front() << ", end: " << series.back();
  if (withSize) line << ", size: " << series.size();
}

std::string QuatText(const Eigen::Quaterniond& q) {
  std::ostringstream text;
  text << q.x() << " " << q.y() << " " << q.z() << " " << q.w();
  return text.str();
}

// The first element of each series of a range, as the range is written or read.
void LogRangeStart(const char* verb, const char* timesLabel, const RuntimeStabRes& r, int first) {
  // A series shorter than the track has nothing to show for the range.
  const auto has = [first](const auto& series) {
    // Covers a null series too, so the track's optional series need no test of their own.
    return series && static_cast<size_t>(first) < series->size();
  };
  if (has(r.gyroTimeS)) LOG(I) << verb << " " << timesLabel << " start:" << (*r.gyroTimeS)[first];
  if (has(r.shutterSpeeds)) {
    LOG(I) << verb << " rangeShutterSpeed start:" << (*r.shutterSpeeds)[first];
  }
  if (has(r.swingMotions)) {
    LOG(I) << verb << " rangeSwingMotion start:" << QuatText((*r.swingMotions)[first]);
  }
  if (has(r.bulletRotations)) {
    LOG(I) << verb << " rangeBulletRotation start:" << QuatText((*r.bulletRotations)[first]);
  }
}

// The first sample of every range of the track.
std::vector<int> RangeStarts(const tvq::Deque<double>& times, double startS, double endS,
                             double step) {
  const int count = static_cast<int>(times.size());
  const int first = tvq::FindTimeIndex(times, startS, 0, count);
  // The list has at least one start, even for an empty track. Samples before the one found for
  // startS belong to no range.
  std::vector<int> starts{std::max(first, 0)};
  // Written as a negation so that a NaN step ends here too; a step of 0 would look up the same
  // time again and again.
  if (!(step > 0) || count == 0) return starts;
  const double span = (endS - startS) / step;
  // The window bounds the lookups, and so does the number of samples, however long the window is.
  // From 2 s to 25 s with a step of 10 s the span is 2.3, which allows three lookups, at 12, 22
  // and 32 s.
  const double limit = std::min<double>(std::trunc(std::max(span, 0.0)) + 1, count);
  double t = startS + step;
  for (int repeat = 0; repeat < limit; ++repeat, t += step) {
    const int index = tvq::FindTimeIndex(times, t, 0, count);
    // No further range starts at the last sample or past it; the range before takes the rest of
    // the track.
    if (index < 0 || index >= count - 1) break;
    starts.push_back(index);
  }
  return starts;
}

}  // namespace

// Takes milliseconds and keeps seconds. A start of 0 or less means the beginning, and a negative
// end means no upper bound for the load. A reversed window is only logged. The result of LoadData
// is dropped, so a failed load shows in the log and not as an exception.
RuntimeStabRes::RuntimeStabRes(const std::string& path, double startMs, double endMs) {
  if (startMs > 0 && endMs > 0 && startMs > endMs) LOG(E) << "start time bigger than end time";
  startS = startMs > 0 ? 0.001 * startMs : 0;
  endS = 0.001 * endMs;
  cachePath = path;
  const auto begin = std::chrono::steady_clock::now();
  LoadData();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);
  LOG(I) << "a runtime cost: " << static_cast<double>(elapsed.count()) / 1000.0 << "ms";
}

// Takes seconds, unlike the constructor, and loads nothing itself; the next LoadData uses the
// window.
void RuntimeStabRes::SetTimeRange(double startSeconds, double endSeconds) {
  startS = startSeconds;
  endS = endSeconds;
}

void RuntimeStabRes::GetTimeRange(double& startSeconds, double& endSeconds) const {
  startSeconds = startS;
  endSeconds = endS;
}

// Reads only the header, which is cheap beside a full load. Null stands for a file that cannot be
// opened, one with another magic or kind, and one that ends within the header.
std::shared_ptr<CacheMeta> RuntimeStabRes::ReadCacheMeta(const std::string& path) {
  File file;
  if (!file.Open(path)) return nullptr;
  try {
    return CacheMeta::Read(file);
  } catch (const FileReadError& error) {
    LOG(E) << "invalid cache header in " << path << ": " << error.what();
    return nullptr;
  }
}

int RuntimeStabRes::SaveData(const std::string& path) {
  // These five are dereferenced below without further tests; the other series may be null.
  if (!allVideoTimeMs || !videoGyroTimeMs || !videoSubGyroTimeMs || !gyroTimeS || !gyroQuats) {
    LOG(E) << "the result lacks its time maps or its gyro track, nothing saved to " << path;
    return kFailed;
  }
  // Every range stores one element of each series per sample; a series of another length would
  // leave the ranges unreadable.
  const size_t length = gyroTimeS->size();
  // A null series fits, because its flag in the header tells the reader to expect no elements of
  // it.
  const auto fits = [length](const auto& series) { return !series || series->size() == length; };
  if (gyroQuats->size() != length || !fits(shutterSpeeds) || !fits(swingMotions) ||
      !fits(bulletRotations)) {
    LOG(E) << "the gyro track's series differ in length, nothing saved to " << path;
    return kFailed;
  }
  // The header is built before the file is created, so the object carries the new header even when
  // the save then fails.
  cacheMeta = std::make_shared<CacheMeta>("NoName", kRangeSeconds);
  cacheMeta->filterType = filterType;
  // The flags tell Load which optional series follow in every range and so how many bytes a sample
  // takes.
  cacheMeta->hasShutterSpeeds = shutterSpeeds != nullptr;
  cacheMeta->hasSwingMotions = swingMotions != nullptr;
  cacheMeta->hasBulletRotations = bulletRotations != nullptr;

  File file;
  if (!file.Create(path)) {
    LOG(E) << "cannot create the stabilization cache " << path;
    return kFailed;
  }
  // The results of the single writes are not tested here; a refused one makes Close return false
  // at the end.
  cacheMeta->Write(file);
  file.WriteInt(gyroType);
  file.WriteInt(stabType);
  file.WriteInt(filterType);
  file.WriteInt(footageFilterType);
  file.WriteInt(static_cast<int32_t>(lensOffset.size()));
  // An empty text is stored as its length alone.
  if (!lensOffset.empty()) file.WriteChar(lensOffset.data(), lensOffset.size());
  LOG(I) << "write lensOffset:" << lensOffset;
  file.WriteDouble(sweepTimeMs);
  file.WriteInt(multiBatch);
  file.WriteInt64(static_cast<uint64_t>(timelapseCount));
  file.WriteInt(hasFisheyeModelRotation);
  file.WriteQuat(fisheyeModelRotation);
  LOG(I) << "write fisheyeModelRotation:" << fisheyeModelRotation.x << " " << fisheyeModelRotation.y
         << " " << fisheyeModelRotation.z << " " << fisheyeModelRotation.w;
  file.WriteInt(useMainRotation);
  file.WriteInt(darklightOptimize);
  file.WriteInt(multiTvqStabilizerAligned);
  file.WriteDouble(exposureTimeOffsetMs);
  file.WriteInt(autoRoll);
  file.WriteInt(openGLMode);
  file.WriteInt(nightMode);
  file.WriteDouble(fixedTimeMs);
  // An optional value is stored as a flag, followed by the value only when there is one. An absent
  // one takes four bytes.
  file.WriteInt(useGravityCalib.has_value());
  if (useGravityCalib) file.WriteInt(*useGravityCalib);
  file.WriteInt(autoFovRange.has_value());
  if (autoFovRange) file.WriteDouble(*autoFovRange);
  file.WriteInt(gyroFilterRenderFovAdjust.has_value());
  if (gyroFilterRenderFovAdjust) {
    const auto& adjust = *gyroFilterRenderFovAdjust;
    for (double value :
         {adjust.sphereRadius, adjust.distance, adjust.fovRad, adjust.heightWidthRatio}) {
      file.WriteDouble(value);
    }
    LOG(I) << "write sphere radius:" << adjust.sphereRadius
           << ", heightWidthRatio: " << adjust.heightWidthRatio;
  }
  // The three time maps carry their own counts, which Load compares with one another.
  file.WriteRealDeque(allVideoTimeMs);
  if (allVideoTimeMs->size() > 1)
    LogFirstLast("write allVideoTimeMs start:", *allVideoTimeMs, false);
  file.WriteRealDeque(videoGyroTimeMs);
  LogFirstLast("write videoGyroTimeMs start:", *videoGyroTimeMs, false);
  file.WriteRealDeque(videoSubGyroTimeMs);
  LogFirstLast("write videoSubGyroTimeMs start:", *videoSubGyroTimeMs, false);
  file.WriteInt(static_cast<int32_t>(durationListMs.size()));
  if (!durationListMs.empty()) {
    file.WriteChar(durationListMs.data(), durationListMs.size() * sizeof(double));
  }
  LogFirstLast("write durationListMs start:", durationListMs, true);
  WriteValues(file, frameTimestamps);
  if (frameTimestamps) LogFirstLast("write frameTimestamps start:", *frameTimestamps, true);
  WriteValues(file, rollAngles);
  if (rollAngles) LogFirstLast("write rollAngles start:", *rollAngles, true);
  WriteValues(file, presetvideoGyroTimeS);
  if (presetvideoGyroTimeS) {
    LogFirstLast("write presetvideoGyroTimeS start:", *presetvideoGyroTimeS, false);
  }
  WriteValues(file, timelapseTimeS);
  if (timelapseTimeS) LogFirstLast("write timelapseTimeS start:", *timelapseTimeS, false);
  for (double value :
       {videoGyroStartS, videoGyroEndS, gyroRangeStartS, gyroRangeEndS, delayTimeMs}) {
    file.WriteDouble(value);
  }
  LOG(I) << "write gyro start: " << videoGyroStartS << ", end:" << videoGyroEndS;
  // The reader takes the three rotations by position, so their order here is part of the format.
  for (const auto* q : {&meanQuat, &subMeanQuat, &mainRotation}) file.WriteQuaternion(*q);
  LOG(I) << "write mean quat: " << QuatText(meanQuat);

  // Ranges are cut in gyro time, where one video second lasts timeRatio seconds. If kRangeSeconds
  // is 10 and timeRatio is 4, a range spans 40 s of the track.
  const std::vector<int> starts =
      RangeStarts(*gyroTimeS, videoGyroStartS, videoGyroEndS, kRangeSeconds * timeRatio);
  const auto samples = static_cast<int>(gyroTimeS->size());
  file.WriteDouble(timeRatio);
  file.WriteInt(static_cast<int32_t>(starts.size()));
  for (size_t k = 0; k < starts.size(); ++k) {
    const int start = starts[k];
    // The last range runs to the end of the track. Starts of 0, 100 and 250 in 300 samples give
    // counts of 100, 150 and 50.
    const int next = k + 1 < starts.size() ? starts[k + 1] : samples;
    // Two equal starts give a range of 0 samples, which is still stored so that the number of
    // ranges stays right.
    const int count = std::max(0, std::min(samples - start, next - start));
    // One count serves every series of the range; the writes below add none of their own. As all
    // series are as long as the track, each writes exactly this many elements.
    file.WriteInt(count);
    LOG(I) << "write range: " << k << ", size: " << count;
    file.WriteRealDeque(gyroTimeS, start, count);
    file.WriteQuaternionDeque(gyroQuats, start, count);
    if (shutterSpeeds) file.WriteRealDeque(shutterSpeeds, start, count);
    if (swingMotions) file.WriteQuaternionDeque(swingMotions, start, count);
    if (bulletRotations) file.WriteQuaternionDeque(bulletRotations, start, count);
    if (count > 0) LogRangeStart("write", "rangeGyroTimes", *this, start);
  }
  // The file reaches the disk here, so success is known only now.
  if (!file.Close()) {
    LOG(E) << "cannot write the stabilization cache " << path;
    return kFailed;
  }
  return kSaved;
}

int RuntimeStabRes::LoadData() {
  File file;
  if (!file.Open(cachePath)) return kFailed;
  // A small file is only a hint, as a short recording makes one too; the load goes on.
  if (file.Size() < kSmallestPlausibleFile) {
    LOG(W) << "file size less than 100kb, maybe this is broken file";
  }
  // The fields are read into a copy, so a file that turns out bad half-way leaves this object as
  // it was.
  RuntimeStabRes loaded(*this);
  try {
    // Load reads the range length and the series flags through this header, so it has to be set
    // first.
    loaded.cacheMeta = CacheMeta::Read(file);
    if (!loaded.cacheMeta) return kFailed;
    // The handler below also takes exceptions other than FileReadError, such as a failed
    // allocation.
    loaded.Load(file);
  } catch (const std::exception& error) {
    LOG(E) << "invalid stabilization cache " << cachePath << ": " << error.what();
    return kFailed;
  }
  *this = std::move(loaded);
  // Success of a load is reported with the same value as that of a save.
  return kSaved;
}

// Expects the file just behind the header and cacheMeta set. It throws on bad data and may leave
// this object half filled, which is why LoadData calls it on a copy.
void RuntimeStabRes::Load(File& file) {
  const CacheMeta& meta = *cacheMeta;
  // The range length divides the window's bounds below, so 0 or less cannot be used.
  if (meta.rangeSeconds <= 0) {
    throw FileReadError("a range of " + std::to_string(meta.rangeSeconds) + " seconds");
  }
  gyroType = file.ReadInt();
  stabType = file.ReadInt();
  filterType = file.ReadInt();
  footageFilterType = file.ReadInt();
  // The set-up builds the footage filter of this type, and a type without one would end it.
  if (!tvq::IsFootageFilterType(footageFilterType)) {
    throw FileReadError("footageFilterType " + std::to_string(footageFilterType) +
                        ", which names no footage filter");
  }
  const int32_t offsetLength = file.ReadInt();
  // A negative length is refused here, before it could become a huge string size.
  file.CheckRemaining(offsetLength, File::kShortChars, "a lens offset");
  // With a length of 0 the lens offset keeps the value it had before the load.
  if (offsetLength > 0) {
    std::string offset(offsetLength, '\0');
    file.ReadChars(offset.data(), offset.size());
    lensOffset = std::move(offset);
  }
  LOG(I) << "read lensOffset:" << lensOffset;
  sweepTimeMs = file.ReadDouble();
  multiBatch = ReadFlag(file);
  timelapseCount = file.ReadInt64();
  hasFisheyeModelRotation = ReadFlag(file);
  file.ReadQuat(fisheyeModelRotation);
  LOG(I) << "read fisheyeModelRotation:" << fisheyeModelRotation.x << " " << fisheyeModelRotation.y
         << " " << fisheyeModelRotation.z << " " << fisheyeModelRotation.w;
  useMainRotation = ReadFlag(file);
  darklightOptimize = ReadFlag(file);
  multiTvqStabilizerAligned = ReadFlag(file);
  exposureTimeOffsetMs = file.ReadDouble();
  autoRoll = ReadFlag(file);
  openGLMode = ReadFlag(file);
  nightMode = ReadFlag(file);
  fixedTimeMs = file.ReadDouble();
  // The first flag tells whether a value was stored, the second is the value. Without one, the
  // member keeps what it held.
  if (ReadFlag(file)) useGravityCalib = ReadFlag(file);
  if (ReadFlag(file)) autoFovRange = file.ReadDouble();
  if (ReadFlag(file)) {
    GyroFilterRenderFovAdjust adjust;
    adjust.sphereRadius = file.ReadDouble();
    adjust.distance = file.ReadDouble();
    adjust.fovRad = file.ReadDouble();
    adjust.heightWidthRatio = file.ReadDouble();
    gyroFilterRenderFovAdjust = adjust;
  }
  allVideoTimeMs = ReadReals(file);
  videoGyroTimeMs = ReadReals(file);
  videoSubGyroTimeMs = ReadReals(file);
  // Each video time has its gyro time; a still image has no video time and the one gyro time of
  // its picture, which the time converter gives for every time.
  const bool still = allVideoTimeMs->empty() && videoGyroTimeMs->size() == 1;
  // Positions found in the video times are used below as indices into the gyro times, so the
  // lengths must agree. The sub gyro times may be missing altogether.
  if ((!still && allVideoTimeMs->size() != videoGyroTimeMs->size()) ||
      (!videoSubGyroTimeMs->empty() && videoSubGyroTimeMs->size() != videoGyroTimeMs->size())) {
    throw FileReadError("time maps of unequal length");
  }
  if (!Rises(*allVideoTimeMs)) throw FileReadError("video times that do not rise");
  // These need not rise, only be finite: an infinite one would make the search for the window's
  // last gyro time take in every range.
  if (!AllFinite(*videoGyroTimeMs) || !AllFinite(*videoSubGyroTimeMs))
    throw FileReadError("gyro times of the video that are not finite");
  LogFirstLast("read allVideoTimeMs start:", *allVideoTimeMs, false);
  // A count of 0 leaves the durations as they were, as ReadValues does for its lists.
  if (const int32_t count = ReadValueCount(file, "durationListMs"); count > 0) {
    std::vector<double> durations(count);
    file.ReadChars(durations.data(), durations.size() * sizeof(double));
    durationListMs = std::move(durations);
  }
  LogFirstLast("read durationListMs start:", durationListMs, true);
  ReadValues(file, frameTimestamps, "frameTimestamps");
  if (frameTimestamps) LogFirstLast("read frameTimestamps start:", *frameTimestamps, true);
  ReadValues(file, rollAngles, "rollAngles");
  if (rollAngles) LogFirstLast("read rollAngles start:", *rollAngles, true);
  ReadValues(file, presetvideoGyroTimeS, "presetvideoGyroTimeS");
  if (presetvideoGyroTimeS) {
    LogFirstLast("read presetvideoGyroTimeS start:", *presetvideoGyroTimeS, false);
  }
  ReadValues(file, timelapseTimeS, "timelapseTimeS");
  if (timelapseTimeS) LogFirstLast("read timelapseTimeS start:", *timelapseTimeS, false);
  // Either list is fed to the filter as it stands.
  for (const Values& list : {presetvideoGyroTimeS, timelapseTimeS}) {
    if (list && !std::all_of(list->begin(), list->end(), [](double t) { return std::isfinite(t); }))
      throw FileReadError("feed times that are not finite");
  }
  videoGyroStartS = file.ReadDouble();
  videoGyroEndS = file.ReadDouble();
  gyroRangeStartS = file.ReadDouble();
  gyroRangeEndS = file.ReadDouble();
  delayTimeMs = file.ReadDouble();
  LOG(I) << "read gyro start: " << videoGyroStartS << ", end:" << videoGyroEndS;
  file.ReadQuaternion(meanQuat);
  file.ReadQuaternion(subMeanQuat);
  file.ReadQuaternion(mainRotation);
  LOG(I) << "read mean quat: " << QuatText(meanQuat);
  // Stored just before the range count; the choice of ranges below depends on it.
  timeRatio = file.ReadDouble();
  // The window's bounds drive the filter's feed loop.
  if (!std::isfinite(videoGyroStartS) || !std::isfinite(videoGyroEndS) ||
      !std::isfinite(timeRatio)) {
    throw FileReadError("a window that does not end");
  }
  // The time converter reads every time through these two.
  if (!std::isfinite(fixedTimeMs) || !std::isfinite(delayTimeMs))
    throw FileReadError("a fixed time or delay that is not finite");
  const int32_t ranges = file.ReadInt();
  // Each range takes at least the four bytes of its own count, so a larger number of ranges cannot
  // be real. This also bounds the layout list.
  file.CheckRemaining(int64_t{ranges} * 4, File::kShortCount, "a range count");

  // The track goes into new deques, so holders of the previous ones keep their data. An optional
  // series without its flag becomes null, whatever was there before.
  gyroTimeS = std::make_shared<tvq::Deque<double>>();
  gyroQuats = std::make_shared<tvq::Deque<Eigen::Quaterniond>>();
  shutterSpeeds = meta.hasShutterSpeeds ? std::make_shared<tvq::Deque<double>>() : nullptr;
  swingMotions =
      meta.hasSwingMotions ? std::make_shared<tvq::Deque<Eigen::Quaterniond>>() : nullptr;
  bulletRotations =
      meta.hasBulletRotations ? std::make_shared<tvq::Deque<Eigen::Quaterniond>>() : nullptr;
  // A time of 8 bytes and a rotation of 32 make 40; with all three optional series a sample takes
  // 112. The 64-bit type keeps the products below from overflowing.
  const int64_t bytesPerSample = 40 + (meta.hasShutterSpeeds ? 8 : 0) +
                                 (meta.hasSwingMotions ? 32 : 0) +
                                 (meta.hasBulletRotations ? 32 : 0);

  // The ranges up to the end of the window, each a count and its samples.
  const int first =
      static_cast<int>(std::clamp<double>(std::trunc(startS / meta.rangeSeconds), 0, ranges));
  // `first` and `limit` bracket the window, with `limit` one past the last range. With ranges of
  // 10 s, a window from 25 s to 42 s and six ranges stored, `first` is 2 and `limit` is 5, or 6
  // when timeRatio is above 1. A negative end takes every range.
  int limit = ranges;
  if (endS >= 0) {
    const double last = std::trunc(endS / meta.rangeSeconds) + 1 + (timeRatio > 1.0 ? 1 : 0);
    // The minimum is taken in doubles, as a far end of the window might not fit an int.
    limit = static_cast<int>(std::min<double>(last, ranges));
  }
  // The offset is that of the first sample, behind the range's count.
  struct Range {
    int64_t offset;
    int32_t count;
  };
  // Entry k describes range k. The list starts at range 0 whatever the window, because ranges
  // differ in size and the place of one follows from those before it.
  std::vector<Range> layout;
  // Taken before any seek, while the file stands at the count of range 0.
  int64_t offset = file.Pos();
  // Lays out the range after the last one laid out; its count must fit the file.
  const auto layOutNext = [&] {
    const int k = static_cast<int>(layout.size());
    // Other reads move the file in between, so the position is set anew for each range.
    file.Seek(offset);
    const int32_t count = file.ReadInt();
    LOG(I) << "read range: " << k << ", size: " << count;
    // Only the count is read here; the samples are skipped but must lie within the file.
    file.CheckRemaining(count * bytesPerSample, File::kShortValues,
                        "range " + std::to_string(k) + " of " + std::to_string(count) + " samples");
    layout.push_back({offset + 4, count});
    // A range at 1000 with 50 samples of 40 bytes has its samples at 1004 and the next range at
    // 3004.
    offset += 4 + count * bytesPerSample;
  };
  while (static_cast<int>(layout.size()) < std::min(limit + 1, ranges)) layOutNext();
  // The times come first in a range, eight bytes each, so a single one can be read without loading
  // the range.
  const auto timeAt = [&](const Range& range, int32_t sample) {
    file.Seek(range.offset + int64_t{8} * sample);
    return file.ReadDouble();
  };

  // The gyro times of the window's frames. Those of a playlist's items need not rise with their
  // video times, as items may have been recorded in any order and hours apart.
  double lowestS = std::numeric_limits<double>::infinity();
  // With no frame in the window the two stay at their infinities and change nothing below: the
  // minimum ignores the one, and the search for later ranges does not start on the other.
  double highestS = -lowestS;
  for (size_t f = 0; f < allVideoTimeMs->size(); ++f) {
    const double ms = (*allVideoTimeMs)[f];
    // The window is in seconds and the video times in milliseconds; frames on either bound count
    // as inside.
    if (ms < startS * 1000 || (endS >= 0 && ms > endS * 1000)) continue;
    lowestS = std::min(lowestS, (*videoGyroTimeMs)[f] / 1000);
    highestS = std::max(highestS, (*videoGyroTimeMs)[f] / 1000);
  }

  // Ranges start at the window's gyro start with its margin, which need not be where the window's
  // video time begins: go back until the first gyro time of the window is covered.
  int loaded = limit;
  // `first` may lie past the last range to load, so it is pulled back to it. Without any ranges
  // this gives -1, hence the tests against 0 below.
  int begin = std::min(first, loaded - 1);
  if (!allVideoTimeMs->empty() && begin >= 0) {
    const int i = tvq::FindFloorIndex(*allVideoTimeMs, startS * 1000);
    // The window may begin before the first frame, in which case the first frame's gyro time is
    // used. The lowest time of the frames matters when items were recorded out of order.
    const double windowStartS = std::min((*videoGyroTimeMs)[std::max(i, 0)] / 1000, lowestS);
    while (begin > 0) {
      // An empty range has no first time to compare and is passed. If the window starts at 18.5 s
      // of gyro time, range 2 at 20.1 s and range 1 at 10.0 s, the walk ends at range 1. It stops
      // at range 0 in any case.
      if (layout[begin].count > 0 && timeAt(layout[begin], 0) <= windowStartS) break;
      --begin;
    }
  }
  // And on until a sample at or after the last gyro time of the window's frames. The last sample
  // loaded is kept as the ranges are taken, so that a run of empty ranges is passed once.
  double lastLoadedS = -std::numeric_limits<double>::infinity();
  // Finds the last range with samples among those chosen; if all are empty, the time stays at
  // minus infinity and any frame in the window makes the loop below go on.
  for (int k = loaded - 1; k >= std::max(begin, 0); --k) {
    if (layout[k].count > 0) {
      lastLoadedS = timeAt(layout[k], layout[k].count - 1);
      break;
    }
  }
  while (loaded < ranges && lastLoadedS < highestS) {
    // The layout may already reach past the chosen ranges, so a range is laid out only when it is
    // not there yet. This comes before the reference below, which a growing list could invalidate.
    if (static_cast<int>(layout.size()) == loaded) layOutNext();
    const Range& range = layout[loaded];
    // An empty range leaves the last time as it was, and the search moves on.
    if (range.count > 0) lastLoadedS = timeAt(range, range.count - 1);
    ++loaded;
  }

  int64_t total = 0;
  // Summing the counts first lets each series reserve its memory once.
  for (int k = std::max(begin, 0); k < loaded; ++k) total += layout[k].count;
  gyroTimeS->reserve(total);
  gyroQuats->reserve(total);
  if (shutterSpeeds) shutterSpeeds->reserve(total);
  if (swingMotions) swingMotions->reserve(total);
  if (bulletRotations) bulletRotations->reserve(total);
  for (int k = std::max(begin, 0); k < loaded; ++k) {
    const Range& range = layout[k];
    // The samples already joined; this range is appended behind them at the same index in every
    // series.
    const int64_t m = static_cast<int64_t>(gyroTimeS->size());
    const int32_t n = range.count;
    // One seek per range is enough, as its series lie one after another and are read in the order
    // SaveData wrote them.
    file.Seek(range.offset);
    // The resize has to come first: the read fills existing elements only and would otherwise take
    // no bytes, leaving the next series to start at the wrong place.
    gyroTimeS->resize(m + n, 0.0);
    file.ReadRealDeque(gyroTimeS, static_cast<int>(m), n);
    gyroQuats->resize(m + n, Eigen::Quaterniond::Identity());
    file.ReadQuaternionDeque(gyroQuats, static_cast<int>(m), n);
    if (shutterSpeeds) {
      shutterSpeeds->resize(m + n, 0.0);
      file.ReadRealDeque(shutterSpeeds, static_cast<int>(m), n);
    }
    if (swingMotions) {
      swingMotions->resize(m + n, Eigen::Quaterniond::Identity());
      file.ReadQuaternionDeque(swingMotions, static_cast<int>(m), n);
    }
    if (bulletRotations) {
      bulletRotations->resize(m + n, Eigen::Quaterniond::Identity());
      file.ReadQuaternionDeque(bulletRotations, static_cast<int>(m), n);
    }
    if (n > 0) LogRangeStart("read", "rangeGyroTimeS", *this, static_cast<int>(m));
  }
  // Tested on the joined track, so that a step back between two ranges is found as well as one
  // within a range.
  if (!Rises(*gyroTimeS)) throw FileReadError("gyro times that do not rise");
  const glm::quat& fisheye = fisheyeModelRotation;
  // Optional series that are null pass. The quaternion of the fisheye model is a glm type, so its
  // parts are tested one by one.
  if (!AllFinite(gyroQuats) || !AllFinite(swingMotions) || !AllFinite(bulletRotations) ||
      !meanQuat.coeffs().allFinite() || !subMeanQuat.coeffs().allFinite() ||
      !mainRotation.coeffs().allFinite() ||
      !(std::isfinite(fisheye.x) && std::isfinite(fisheye.y) && std::isfinite(fisheye.z) &&
        std::isfinite(fisheye.w))) {
    throw FileReadError("rotations that are not numbers");
  }
}

// An estimate from element counts: 8 bytes for a double, 32 for a quaternion, without spare
// capacity. A track of 1000 times and rotations alone gives 864 + 40000 = 40864 bytes. Series
// shared with another object count in full here too.
int64_t RuntimeStabRes::GetMemoryByte() const {
  int64_t total = kObjectBytes;
  for (const auto* reals : {&allVideoTimeMs, &videoGyroTimeMs, &videoSubGyroTimeMs, &gyroTimeS,
                            &subGyroTimeS, &shutterSpeeds}) {
    if (*reals) total += static_cast<int64_t>((*reals)->size()) * 8;
  }
  for (const auto* quats : {&gyroQuats, &subGyroQuats, &swingMotions, &bulletRotations}) {
    if (*quats) total += static_cast<int64_t>((*quats)->size()) * 32;
  }
  for (const auto* values :
       {&frameTimestamps, &rollAngles, &presetvideoGyroTimeS, &timelapseTimeS}) {
    if (*values) total += static_cast<int64_t>((*values)->size() * sizeof(double));
  }
  // Megabytes here are millions of bytes, so 40864 bytes are logged as about 0.0409.
  LOG(I) << "GetMemoryByte :" << static_cast<double>(total) * 1e-6 << "MB";
  return total;
}

}  // namespace qelrender
