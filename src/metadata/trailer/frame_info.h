#pragma once

// The vocabulary of the trailer that cameras append to their files. A "frame" is one record of the
// trailer, not a picture. docs/trailer-format.md has the byte layouts.

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>

namespace extra_info {

// Results of the readers, the writers and IOTool, besides 0 for success. Any other value is an
// error of the byte source.
inline constexpr int kRefused = -1;
inline constexpr int kNoTrailer = -50000;

enum EExtraInfoVersion : int { Version2 = 2, Version3 = 3 };

// Files may hold values that are not listed.
enum FrameType : uint8_t {
  FrameTypeIndex = 0,
  FrameTypeMetadata = 1,
  FrameTypeThumbnail = 2,
  FrameTypeGyro = 3,
  FrameTypeExposure = 4,
  FrameTypeThumbnailExt = 5,
  FrameTypeTimelapseTimestamp = 6,
  FrameTypeGps = 7,
  FrameTypeStarNum = 8,
  FrameType3A = 9,
  FrameTypeAnchors = 10,
  FrameType3ASimulation = 11,
  FrameTypeExposureSecondary = 12,
  FrameTypeMagnetic = 13,
  FrameTypeEuler = 14,
  FrameTypeGyroSecondary = 15,
  FrameTypeSpeed = 16,
  FrameTypeTbox = 17,
  FrameTypeEditor = 18,
  FrameTypeHeartRate = 19,
  FrameTypeForwardDirection = 20,
  FrameTypeUpview = 21,
  FrameTypeShellRecognitionData = 22,
  FrameTypeTimeMap = 128,
  FrameTypeUnknown = 130,
};

enum FrameFormat : uint8_t { FrameFormatBinary = 0, FrameFormatProtobuf = 1, FrameFormatJson = 2 };

// Where one record's payload lies.
struct FrameInfo {
  FrameType type = FrameTypeIndex;
  FrameFormat format = FrameFormatBinary;
  int offset = 0;  // From the start of the trailer.
  int size = 0;

  bool operator==(const FrameInfo&) const = default;
};

// A parsed trailer.
struct ParseInfo {
  int version = 0;
  int64_t start = 0;  // Position in the file.
  int size = 0;       // With the footer.
  std::list<FrameInfo> frames = {};
};

// The last listed record of the type, or null.
const FrameInfo* FindFrame(const ParseInfo& info, FrameType type);

// "unknown_type" for a type without a name, as the index and the editor record are.
std::string FrameTypeToString(FrameType type);

// FrameTypeUnknown for a text that names no type.
FrameType StringToFrameType(const std::string& name);

std::string FrameFormatToString(FrameFormat format);

std::ostream& operator<<(std::ostream& out, const FrameInfo& info);

}  // namespace extra_info
