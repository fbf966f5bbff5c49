#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ffmpeg/handles.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"
#include "media/toolbox/mux/mux_output.h"

namespace tvq {

class ContainerWriter;
class PacketRecorder;

// Writes encoded packets into a container: a file, a URL or a byte sink.
//
// Add the streams and call the setters, from one thread; then `Open`, write and `Close`, which
// any thread may call. A closed muxer is spent. Results are 0 or a negative FFmpeg code.
//
// MP4 and QuickTime outputs have a movie timescale of a million unless the caller set another on
// the context, and take data streams of `AV_CODEC_ID_CAMM`.
class Muxer {
 public:
  // Takes a fresh context from `NewOutputAVFormatContext`.
  explicit Muxer(FormatContextPtr context);
  ~Muxer();

  // The caller fills in the codec parameters. Stream handles stay valid as long as they are held.
  // Empty once the muxer has opened.
  StreamPtr AddStream();
  // Throws `std::out_of_range`.
  StreamPtr GetStream(size_t index) const { return streams_.at(index); }
  // The first of that type, or empty.
  StreamPtr GetStreamByType(AVMediaType type) const;

  // Of the container.
  int set_metadata(const std::string& key, const std::string& value);
  // Takes the types of `MarkAsPanorama`. Both refuse an empty stream, one of another kind, and
  // any call once the muxer has opened (most layouts have written the streams' boxes by then), with
  // AVERROR(EINVAL), and leave the stream as it was.
  int set_panorama_video_metadata(const StreamPtr& st, const std::string& spherical_type,
                                  const std::string& stereo_type);
  int set_spatial_audio(const StreamPtr& st);

  // Writes a QuickTime movie the way Apple's ProRes tools do. Packets are then not interleaved:
  // video goes out at once, and audio in bursts of at least 600 ms.
  void set_apple_spec();
  void set_network_id(int64_t id);
  void set_rtmp_tcp_timeout(int microseconds) { rtmp_tcp_timeout_ = microseconds; }
  // Only MP4 and QuickTime outputs give it positions.
  void SetPacketRecorder(std::shared_ptr<PacketRecorder> recorder);

  // Makes I/O that waits give up, for good, the wait of `Open` for the reader of a FIFO included.
  // From any thread, at any time.
  void Interrupt() { interrupted_ = true; }

  // Writes the header, into `sink` or else to the context's URL.
  [[nodiscard]] int Open(IOSourcePtr sink = nullptr);

  // `time_base` is that of the packet's times; one that is not positive is refused with
  // AVERROR(EINVAL), as are an empty packet and one of a stream the muxer lacks. The muxer may
  // change the packet, keep it and take its payload. While the muxer is not open, packets are
  // dropped with a warning and 0.
  // An MP4 shows its last frame only if that packet has a duration.
  [[nodiscard]] int WritePacket(const PacketPtr& packet, const AVRational& time_base);

  // Ends a fragment of an MP4 with the "movflags" "frag_custom+empty_moov". Also succeeds with 1.
  [[nodiscard]] int WriteNewFragmentMP4();

  // Writes what is pending and the trailer, and returns the first failure. Does nothing unless
  // open.
  int Close();

 private:
  static int MuxerInterruptCb(void* opaque);

  int OpenOutput(IOSourcePtr sink);
  int WriteHeader();
  void StartRecording();
  int CloseOutput();

  bool IsOpenElseWarn() const;
  bool CanMarkStreams(const char* what) const;
  int record_packet_info(const AVPacket& packet, const AVStream& stream, AVRational time_base);
  int flush_audio_cache_q(bool force);

  FormatContextPtr context_;
  std::vector<StreamPtr> streams_;
  bool apple_spec_ = false;
  int64_t network_id_ = kNoNetworkId;
  int rtmp_tcp_timeout_ = -1;
  std::shared_ptr<PacketRecorder> recorder_;
  std::atomic<bool> interrupted_ = false;

  std::mutex mutex_;
  MuxOutput output_;
  std::unique_ptr<ContainerWriter> writer_;  // Exists while the muxer is open.
  std::vector<PacketPtr> audio_cache_;
};

// The listener that hands the positions of a `PacketWriteEvent` to the `PacketRecorder` `opaque`.
// Other events, and payloads too short to hold one, are ignored.
void OnPacketWriteCb(const char* name, AVBufferRef* payload, void* opaque);

}  // namespace tvq
