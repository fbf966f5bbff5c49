/*
 * Walks the Annex B units up to the first H.264 SPS long enough to hold a level and lowers that
 * one byte where it stands, so the data keeps its size.
 */
#include "media/ffmpeg/h26x/level.h"

#include "base/log.h"
#include "media/ffmpeg/av.h"
#include "media/ffmpeg/h26x/nal.h"

namespace tvq {

bool ForceChangeLevelIDCTo50(uint8_t* data, int size, bool log) {
  constexpr size_t kLevelOffset = 3;  // After the header, the profile and the constraint flags.
  constexpr int kMaxLevel = 50;
  for (const NalUnit unit : SplitAnnexB(BytesOf(data, size))) {
    if (unit.size() <= kLevelOffset + 1 || H264NalType(unit[0]) != kH264Sps) continue;
    // The unit is a read-only view into `data`, so its distance from `data` gives the same byte in
    // writable form.
    uint8_t& level = data[unit.data() - data + kLevelOffset];
    if (level > kMaxLevel) {
      LOG_IF(I, log) << "force change sps level from " << int{level} << " to " << kMaxLevel;
      level = kMaxLevel;
    }
    return true;
  }
  return false;
}

}  // namespace tvq
