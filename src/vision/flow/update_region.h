#pragma once

namespace hqc::flow {

// A rectangle of pixels of its level, with the period, in calls, of the search inside it.
struct UpdateRegion {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  int period = 1;
};

}  // namespace hqc::flow
