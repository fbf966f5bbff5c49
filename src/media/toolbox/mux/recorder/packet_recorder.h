#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/ffmpeg/handles.h"
#include "media/toolbox/mux/recorder/binary_dumper.h"
#include "media/toolbox/mux/recorder/settings_serializer.h"

namespace tvq {

// Keeps a journal of what a muxer writes: the encoder's settings, then every packet's properties
// with the bytes that its sample takes in the output. docs/packet-dump.md has the file format.
//
// Call the setters, then `RecordHeader`, from one thread; the rest is thread-safe. The first
// failure is for good.
class PacketRecorder {
 public:
  struct PacketMeta {
    PacketPtr packet;       // Properties only, with the times that the muxer was given.
    int64_t scaledPts = 0;  // In the output stream's time base; identifies the sample.
    int64_t position = -1;
    int64_t size = -1;
    bool isVideo = false;
  };

  // Creates or truncates the file.
  explicit PacketRecorder(const std::string& path) : path_(path), dumper_(path) {}
  ~PacketRecorder() { Close(); }

  void SetFirstSettings(SettingsMap settings) { settings_[0] = std::move(settings); }
  void SetSecondSettings(SettingsMap settings) { settings_[1] = std::move(settings); }
  void SetThirdSettings(SettingsMap settings) { settings_[2] = std::move(settings); }
  // The first extradata that is not empty stays.
  void SetVideoExtradata(const uint8_t* data, int32_t size);
  // A block is written for every 150 samples of this stream; without one, only at the end.
  void SetVideoStreamIndex(int index) { video_stream_index_ = index; }

  // A setting of the wrong type fails the recorder, with no header written. A second call writes
  // nothing and returns false.
  bool RecordHeader();
  // Announces a packet; it enters the journal once it has a position.
  bool RecordPacket(const PacketMeta& meta);
  // `packet` has its times in the output stream's time base. One never announced is a failure.
  bool RecordPacketPosition(const AVPacket* packet, int64_t position, int64_t size);

  // Writes the last block and closes the file. True if the journal is complete. Packets recorded
  // after it fail the recorder, so that a later `Close` tells that they are missing.
  bool Close();

 private:
  // Under the mutex.
  bool IsClosedElseFail();
  bool CompleteEntry(const AVPacket& packet, int64_t position, int64_t size);
  void FlushPackets(bool force);

  const std::string path_;
  std::array<SettingsMap, 3> settings_;
  std::vector<uint8_t> video_extradata_;
  int video_stream_index_ = -1;
  bool header_recorded_ = false;
  std::atomic<bool> failed_ = false;

  std::mutex mutex_;
  bool closed_ = false;
  std::map<int, std::deque<PacketMeta>> pending_;  // By stream.
  std::vector<PacketMeta> ready_;
  int video_count_ = 0;  // Among the ready entries.
  BinaryDumper dumper_;
};

}  // namespace tvq
