#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelrender {

// How a clip's stabiliser is to be made.
struct ResolveGyroOptions {
  bool autoResolveStabType = false;
  int32_t stabType = 2;
  // Gyro records are streamed from the file in batches instead of being read at once.
  bool readInStreamMode = false;
  uint64_t batchConsumeCount = 0;
  // The part of the clip to read, in seconds; a duration of 0 reads the whole clip.
  double loadRangeStartS = 0;
  double loadRangeDurationS = 0;
  std::shared_ptr<std::vector<char>> serializedStabilizerBuffer;
  std::shared_ptr<std::vector<char>> serializedBulletTimeBuffer;
  std::shared_ptr<std::vector<char>> serializedStabilizerSecBuffer;
  std::string serializedStabilizerFile;
  std::string serializedStabilizerSecFile;
  bool skipGyroDataCheck = false;
  bool autoResolveFilterType = false;
  int32_t filterType = 6;
  bool singleGyroStabilizer = false;
  bool darklightOptimize = false;
  float exposureTimeOffsetMs = 0;
  std::array<bool, 8> renderOffsetOptions = {};
  double fixedGyroTimeMs = -1.0;  // -1 for none.
  bool useSecondaryImu = false;
};

}  // namespace qelrender
