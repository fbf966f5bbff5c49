/*
 * Looks up records in a parsed trailer and turns record types and formats into text. Type names
 * come from one table that serves both directions, while formats are only turned into text. The
 * stream operator combines both conversions into one line for a record.
 */
#include "metadata/trailer/frame_info.h"

#include <algorithm>
#include <ostream>

#include "base/name_table.h"

namespace extra_info {
namespace {

// A changed name alters what StringToFrameType accepts as well as what FrameTypeToString gives.
constexpr chisel::Named<FrameType> kTypeNames[] = {
    {FrameTypeMetadata, "metadata"},
    {FrameTypeThumbnail, "thumbnail"},
    {FrameTypeGyro, "gyro"},
    {FrameTypeExposure, "exposure"},
    {FrameTypeThumbnailExt, "thumbnail_ext"},
    {FrameTypeTimelapseTimestamp, "timelapse_timestamp"},
    {FrameTypeGps, "gps"},
    {FrameTypeStarNum, "start_num"},  // Stored in existing index files with this spelling.
    {FrameType3A, "aaa"},
    {FrameTypeAnchors, "anchors"},
    {FrameType3ASimulation, "aaa_simulation"},
    {FrameTypeExposureSecondary, "exposure_secondary"},
    {FrameTypeMagnetic, "magnetic"},
    {FrameTypeEuler, "euler"},
    {FrameTypeGyroSecondary, "gyro_secondary"},
    {FrameTypeSpeed, "speed"},
    {FrameTypeTbox, "tbox"},
    {FrameTypeHeartRate, "heart_rate"},
    {FrameTypeForwardDirection, "forward_direction"},
    {FrameTypeUpview, "upview"},
    {FrameTypeShellRecognitionData, "shell_recognition_data"},
    {FrameTypeTimeMap, "time_map"},
};

}  // namespace

const FrameInfo* FindFrame(const ParseInfo& info, FrameType type) {
  // Searching from the back yields the last match: of gyro, metadata, gyro, the third entry. The
  // pointer leads into info.frames and stays valid while records are appended, but not once its
  // record is removed.
  const auto frame =
      std::ranges::find(info.frames.rbegin(), info.frames.rend(), type, &FrameInfo::type);
  return frame != info.frames.rend() ? &*frame : nullptr;
}

std::string FrameTypeToString(FrameType type) {
  return std::string(chisel::NameOf(kTypeNames, type, "unknown_type"));
}

FrameType StringToFrameType(const std::string& name) {
  // Types without a name do not survive a round trip: FrameTypeEditor (18) becomes "unknown_type",
  // which comes back as FrameTypeUnknown (130).
  return chisel::ValueOf(kTypeNames, name).value_or(FrameTypeUnknown);
}

std::string FrameFormatToString(FrameFormat format) {
  switch (format) {
    case FrameFormatBinary:
      return "binary";
    case FrameFormatProtobuf:
      return "protobuf";
    case FrameFormatJson:
      return "json";
  }
  // Reached by a format byte from a file that matches no enumerator.
  return "unknown format";
}

std::ostream& operator<<(std::ostream& out, const FrameInfo& info) {
  return out << "type " << int{info.type} << " - " << FrameTypeToString(info.type) << ", format "
             << int{info.format} << " - " << FrameFormatToString(info.format) << " , size "
             << info.size << "bytes";
}

}  // namespace extra_info
