/*
 * Converts exact frame times to milliseconds entry by entry, keeping their order; an empty list
 * gives an empty list, not a null pointer.
 */
#include "media/playlist/time/frame_time.h"

namespace tvq {

FrameTimeList ToFrameTimeEntities(const PwFrameTimeList& times) {
  if (!times) return nullptr;
  auto result = std::make_shared<std::vector<FrameTimeEntity>>();
  result->reserve(times->size());
  for (const PwFrameTimeEntity& time : *times) {
    result->push_back({time.segmentIndex, time.segmentSrcTime.ToMs(), time.clipSrcTime.ToMs()});
  }
  return result;
}

}  // namespace tvq
