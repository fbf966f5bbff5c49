#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/decode/decoder_settings.h"
#include "media/codec/decode/h264_metadata_bsf_filter.h"
#include "media/ffmpeg/error.h"
#include "media/playlist/sample/media_sample.h"
#include "media/toolbox/decode/abstract_decoder.h"
#include "media/toolbox/decode/scaler.h"
#include "media/toolbox/hwaccel/hwaccel_context.h"
#include "media/toolbox/hwaccel/hwaccel_type.h"

namespace tvq {

// Decodes one stream into media samples, in software, on the hardware that the machine offers, or
// for AAC through the system decoder. While hardware (or the system decoder) has not yet shown a
// frame, the packets fed are kept; if it fails before then, the facade reopens in software and
// feeds them again, so that nothing is lost or doubled.
//
// A decoded sample's time is its frame's pts, in the time base of the packets. Results are errors
// (empty for success). Not thread-safe: one thread at a time.
class FFmpegDecoder {
 public:
  // Makes the decoder that works behind the facade; `type` is the hardware path, and
  // `system_audio` asks for the system AAC decoder. Empty when it cannot be made.
  using InnerDecoderFactory = std::function<std::unique_ptr<AbstractDecoder>(
      const CodecContextPtr& context, HWVideoAccelType type, bool system_audio)>;

  FFmpegDecoder();
  FFmpegDecoder(const FFmpegDecoder&) = delete;
  FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;
  ~FFmpegDecoder();

  // Before `Open`. The factory stays in force for every later open.
  void SetInnerDecoderFactory(InnerDecoderFactory factory) { innerFactory_ = std::move(factory); }
  void SetDecoderInfoCallback(std::function<void(const VideoDecoderInfo&)> callback) {
    decoderInfoCallback_ = std::move(callback);
  }

  // Names the hardware platform for every decoder of the process; some platforms cannot decode
  // intra-refresh streams in hardware. Thread-safe.
  static void SetPlatformName(const std::string& name);

  // Each call starts from scratch. A setting of the wrong type throws std::bad_cast.
  ErrorPtr Open(const DecoderSettings& settings);

  // Queues `packet` (none when empty) and appends up to `quota` new samples; 0 means the
  // setting's quota. Packets carrying the pre-roll mark are decoded but not delivered. Without a
  // list for the samples nothing is queued, and the error is AVERROR(EINVAL).
  ErrorPtr DecodePacket(const PacketPtr& packet, std::vector<MediaSamplePtr>* samples,
                        int quota = 0);
  // Each call hands out at most one more sample; success with `sample` empty ends the stream.
  ErrorPtr SendEOF(MediaSamplePtr& sample);
  // Receives and drops whatever the inner decoder still holds.
  void ReceiveUtilEOS();
  // Drops the queued input and the decoder's state, for a seek.
  void Flush();

  // The inner decoder's pixel format, or -1 after a failed open.
  int GetPixelFormat() const;
  bool IsPacketQueueEmpty() const { return pendingPackets_.empty(); }
  // For H.264 and HEVC once a frame has come out; shared by all the samples of this decoder.
  std::shared_ptr<VideoDecoderInfo> GetVideoDecoderInfo();
  int id() const { return id_; }
  HWVideoAccelType hwaccel_type() const { return hwaccelType_; }

 private:
  ErrorPtr DoOpen(const DecoderSettings& settings);
  ErrorPtr InitCodecContext(const DecoderSettings& settings);
  void ParseSettings(const DecoderSettings& settings);
  void ApplyExtradata(const Extradata& extradata);
  void ProcessVideoOutputSettings(AVCodecID codec_id, const DecoderSettings& settings);
  ErrorPtr FallbackSoftDecoder();
  void Reset();

  ErrorPtr DoDecodePacket(const PacketPtr& packet, std::vector<MediaSamplePtr>* samples, int quota);
  ErrorPtr ReceiveFrames(std::vector<MediaSamplePtr>* samples, int quota, bool* quota_reached);
  ErrorPtr PostProcessFrame(FramePtr& frame);
  MediaSamplePtr WrapFrame(const FramePtr& frame);
  bool IntraRefreshDropFrame(const AVFrame& frame);
  PacketPtr PrependExtradata(const PacketPtr& packet) const;
  ErrorPtr HighFpsDecodingDetect(const PacketPtr& packet);
  void NotifyDecoderInfo(bool hardware);
  AVCodecID codec_id() const;
  // Keeps the first verdict for each picture size, process-wide.
  static void RecordHighFpsVerdict(int width, int height, int codec_id, bool supported);

  DecoderSettings settings_;
  CodecContextPtr codecContext_;
  std::unique_ptr<AbstractDecoder> decoder_;
  std::list<PacketPtr> pendingPackets_;
  bool outputFull_ = false;
  bool enableVideoHwaccel_ = true;
  bool copyVideoHwaccel_ = false;
  bool preferOfficialHwaccel_ = false;
  bool eofSent_ = false;
  int maxOutFrameCount_ = INT32_MAX;
  bool highFpsModeDetecting_ = false;
  bool autoSwitchToSoftware_ = true;
  bool hwDecodeDetecting_ = false;
  std::string name_;
  int id_;
  std::vector<PacketPtr> hwDetectingPackets_;
  ErrorPtr lastError_;
  std::shared_ptr<HwaccelContext> hwaccelDecodeContext_;
  void* externalHwaccelContext_ = nullptr;
  HWVideoAccelType hwaccelType_ = kHwaccelNone;
  std::function<void(const VideoDecoderInfo&)> decoderInfoCallback_;
  bool hasOutputFrame_ = false;
  std::shared_ptr<VideoDecoderInfo> videoDecoderInfo_;
  std::shared_ptr<Scaler> scaler_;
  bool force10bitVideoOutputNV12_ = false;
  bool keepD3D11FrameOnGpu_ = false;
  std::shared_ptr<H264MetadataBsfFilter> h264MetadataFilter_;
  int outWidth_ = 0;
  int outHeight_ = 0;
  bool preferSystemAudioDecoder_ = false;
  std::map<int64_t, int> preRollCounts_;  // Sent pre-roll packets by pts, whose frames are due.
  bool intraRefresh_ = false;
  int refreshCnt = 0;
  int64_t lastPts_ = INT64_MIN;
  int64_t prevPts_ = INT64_MIN;
  int64_t droppedPts_ = INT64_MIN;  // Of the last frame that the step rule dropped.
  int aacSendFailCount_ = 0;
  InnerDecoderFactory innerFactory_;
};

}  // namespace tvq
