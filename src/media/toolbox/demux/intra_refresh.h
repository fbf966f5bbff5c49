#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Reads and seeks in H.264 video that has a single IDR picture, at its start, and from there on
// renews the picture strip by strip. To show a picture in the middle, a decoder needs that IDR
// picture and then a run-up of some refresh cycles.
class IntraRefresh {
 public:
  // Reads the next packet of any stream.
  using PacketReader = std::function<int(PacketPtr&)>;

  // The pictures per refresh cycle, from the container's "cycle" and "gop" entries.
  // Empty unless both are the same positive number.
  static std::optional<int> ParseCycle(const std::string& cycle, const std::string& gop);

  // `container` must outlive the object. A video seek fails with AVERROR_INVALIDDATA unless
  // `video_index` names a stream of the container and `refresh_count` is positive.
  IntraRefresh(AVFormatContext& container, int video_index, int refresh_count, PacketReader read);

  // As those of `IDemuxer`.
  int NextPacket(PacketPtr& packet);
  int Seek(int stream_index, int64_t timestamp, int flags);

 private:
  // Takes the index entry for `timestamp` as the target; returns where its run-up begins.
  std::optional<int64_t> PlanVideoSeek(int64_t timestamp);
  int FetchFirstIdr();
  bool IsVideoKeyPacket(const PacketPtr& packet) const;
  void MarkIfBeforeTarget(AVPacket& packet) const;

  AVFormatContext& container_;
  int video_index_;
  int refresh_count_;
  PacketReader read_;
  int64_t seek_target_pts_ = -1;
  PacketPtr first_idr_;
  PacketPtr pending_;  // Handed out before reading goes on.
};

}  // namespace tvq
