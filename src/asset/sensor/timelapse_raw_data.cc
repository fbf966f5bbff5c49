/*
 * Converts between playback time and capture time by way of the frame index. One direction
 * computes the index from the frame rate and reads the stamp there; the other searches for the
 * nearest stamp and turns its index back into a playback time. Methods that read items take the
 * mutex, while TimestampAt relies on its caller to hold it. Stamps are in record units, so
 * timestampScale has to be set before times are asked for.
 */
#include "asset/sensor/timelapse_raw_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "asset/buffer/item_access.h"
#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/sensor/frame_rate.h"
#include "asset/sensor/raw_items.h"
#include "base/log.h"

namespace qelrender {
namespace {

constexpr double kNtscFrameRate = 30000.0 / 1001.0;
// Lets a time that was rounded down, as in a millisecond time base, still reach its frame.
constexpr double kFrameLead = 0.1;

double FrameShownAt(double video_ms, double frame_rate) {
  if (frame_rate == 1) {
    LOG(I) << "fix frame rate to 30.0";
    frame_rate = kDefaultFrameRate;
  }
  // The nominal rates 30 and 15 really last 1001/30 and 1001/15 ms a frame. Frame 3 at 30 starts
  // at 100.1 ms; a time cut to 100 gives 2.997, and the lead lifts it to 3.097, so the floor is
  // still 3.
  for (const double nominal : {30.0, 15.0}) {
    if (IsFrameRate(frame_rate, nominal)) {
      return std::floor(video_ms / (1001 / nominal) + kFrameLead);
    }
  }
  return std::round(video_ms / 1000 * frame_rate);
}

bool WritesStampsOutOfOrder(const CameraModelName* camera, std::string_view fw_version) {
  // The camera is matched by address, not by text, so a null camera simply does not match.
  return camera == &kCameraNebb && std::ranges::count(kTimestampRepairFirmwareVersions, fw_version);
}

}  // namespace

FixedTimelapseRawData::FixedTimelapseRawData(double frame_rate,
                                             std::shared_ptr<RawDataBufferBase> buffer,
                                             const CameraModelName* camera, std::string fw_version)
    : TimelapseRawData(frame_rate), buffer_(std::move(buffer)), fwVersion_(std::move(fw_version)) {
  // Replacing buffer_ is possible here because no other thread can hold the object yet; GetBuffer
  // and Count read it without the lock.
  if (WritesStampsOutOfOrder(camera, fwVersion_)) CheckAndRepairBuffer();
}

double FixedTimelapseRawData::SystemTimestampFromVideoPts(double video_ms) {
  const std::lock_guard lock(mutex_);
  if (Count() == 0) return video_ms;
  const double frame = FrameShownAt(video_ms, GetFrameRate());
  // Times outside the recording get its first or last frame: of 10 records, frame 12 becomes 9. A
  // negative frame must not reach the cast to unsigned.
  const auto index = static_cast<uint64_t>(frame > 0 ? std::min<double>(frame, Count() - 1) : 0);
  const auto item = ItemAt<RawTimelapseItem>(*buffer_, index);
  return item ? item->timestamp / timestampScale : video_ms;
}

double FixedTimelapseRawData::SystemTimestampToVideoPts(double system_ms) {
  const std::lock_guard lock(mutex_);
  if (Count() == 0) return system_ms;
  const double stamp = system_ms * timestampScale;
  uint64_t index = IndexAtOrAfter<RawTimelapseItem>(*buffer_, stamp);
  // With stamps 100 and 200, 140 steps back to 100, while a tie at 150 keeps the later one. Behind
  // the last stamp the left side is negative, so the last frame stays.
  if (index > 0 && TimestampAt(index) - stamp > stamp - TimestampAt(index - 1)) --index;
  const double rate = GetFrameRate();
  // At a nominal 30, index 30 is shown at 30 * 1000 / 29.97 = 1001 ms.
  return index * 1000.0 / (IsFrameRate(rate, 30) || IsFrameRate(rate, 15) ? kNtscFrameRate : rate);
}

std::vector<double> FixedTimelapseRawData::GetTimestamps() {
  std::vector<int64_t> stamps;
  // GetAllRecords takes the lock itself, and the mutex is not recursive, so it must not be held
  // here.
  if (!GetAllRecords(stamps)) return {};
  std::vector<double> times(stamps.begin(), stamps.end());
  for (double& time : times) time /= timestampScale;
  return times;
}

double FixedTimelapseRawData::GetCaptureIntervalSec() {
  const std::lock_guard lock(mutex_);
  if (Count() < 2) return 1;
  const uint64_t middle = Count() / 2;
  // Stamps 2000 apart at a scale of 1 give 2 seconds.
  return (TimestampAt(middle) - TimestampAt(middle - 1)) / (timestampScale * 1000);
}

bool FixedTimelapseRawData::GetAllRecords(std::vector<int64_t>& timestamps) {
  const std::lock_guard lock(mutex_);
  return ReadAllItems(*buffer_, timestamps);
}

void FixedTimelapseRawData::CheckAndRepairBuffer() {
  std::vector<int64_t> stamps;
  if (!GetAllRecords(stamps)) return;
  std::vector<int64_t> kept;
  std::string dropped;
  int64_t newest = std::numeric_limits<int64_t>::min();
  for (const int64_t stamp : stamps) {
    // Only a strictly rising sequence is kept: 10, 30, 20, 30, 40 becomes 10, 30, 40, so repeated
    // stamps go too.
    if (stamp > newest) {
      newest = kept.emplace_back(stamp);
    } else {
      dropped += std::to_string(stamp) + ", ";
    }
  }
  if (dropped.empty()) return;
  LOG(W) << "this fwVersion " << fwVersion_ << " has wrong timestamp, delete items: " << dropped;
  // The stamps were collected as int64_t and are handed back as items, which needs both to have
  // the same size and layout.
  const auto size = static_cast<int32_t>(kept.size() * sizeof(RawTimelapseItem));
  buffer_ = std::make_shared<RawDataMemBuffer>(chisel::WritableBufferRef(kept.data(), size),
                                               sizeof(RawTimelapseItem));
}

double FixedTimelapseRawData::TimestampAt(uint64_t index) {
  const auto item = ItemAt<RawTimelapseItem>(*buffer_, index);
  return item ? static_cast<double>(item->timestamp) : 0;
}

}  // namespace qelrender
