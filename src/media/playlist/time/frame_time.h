// Lists of the times of a clip's video frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/playlist/time/pw_time.h"

namespace tvq {

struct PwFrameTimeEntity {
  int32_t segmentIndex = 0;
  PwTime segmentSrcTime;  // Inside the segment's file.
  PwTime clipSrcTime;     // On the joined timeline.
};

// The same in milliseconds. Packed, so read its members by value: a reference may be misaligned.
struct [[gnu::packed]] FrameTimeEntity {
  int32_t segmentIndex = 0;
  double segmentSrcTimeMs = 0;
  double clipSrcTimeMs = 0;
};

using PwFrameTimeList = std::shared_ptr<std::vector<PwFrameTimeEntity>>;
using FrameTimeList = std::shared_ptr<std::vector<FrameTimeEntity>>;

// A new list; an empty pointer for an empty pointer.
FrameTimeList ToFrameTimeEntities(const PwFrameTimeList& times);

}  // namespace tvq
