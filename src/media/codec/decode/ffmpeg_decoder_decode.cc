// The decoding half of the facade: queues, the inner decoder's loop, and what is done to frames.
#include <libyuv.h>

#include <mutex>

#include "base/log.h"
#include "base/string_printf.h"
#include "media/codec/decode/ffmpeg_decoder.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/demux/idemuxer.h"
#include "media/toolbox/hwaccel/d3d_frames.h"

namespace tvq {

namespace {

// These codes go out through MakeError with kDecoderErrorDomain, while FFmpeg's own return values
// go through MakeAVDecoderError. A caller has to look at the domain before reading the number.
constexpr int kFeedAfterEndOfStream = -57011003;
constexpr int kHardwareFrameLost = -57011005;
constexpr int kScalerFailed = -57011006;
// Refusals of AAC packets in a row that are reported as "needs input".
constexpr int kAacRefusalLimit = 5;
constexpr int kBicubic = SWS_BICUBIC;

std::mutex g_platform_mutex;
std::string g_platform_name;

// Returns a copy, so the caller can search the name after the lock is gone even if another thread
// sets a new one meanwhile.
std::string PlatformName() {
  const std::lock_guard lock(g_platform_mutex);
  return g_platform_name;
}

bool IsTenBit(int format) {
  return format == AV_PIX_FMT_P010LE || format == AV_PIX_FMT_YUV420P10LE ||
         format == AV_PIX_FMT_YUV422P10LE || format == AV_PIX_FMT_YUV444P10LE;
}

// True when the data opens with a start code, 00 00 01 or 00 00 00 01. An avcC record opens with
// its version byte 01, so it gives false. The size is tested before each read, so short or empty
// data gives false too.
bool IsAnnexB(const uint8_t* data, int size) {
  return size >= 3 && data[0] == 0 && data[1] == 0 &&
         (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1));
}

std::string SizeText(const AVFrame& frame) {
  return StringPrintf("w: %d, h: %d, fmt: %d", frame.width, frame.height, frame.format);
}

}  // namespace

void FFmpegDecoder::SetPlatformName(const std::string& name) {
  const std::lock_guard lock(g_platform_mutex);
  g_platform_name = name;
}

// Prepares the packet, hands it to DoDecodePacket and watches the hardware trial. While
// hwDecodeDetecting_ is set, an error does not reach the caller at once: the decoder is swapped
// for software and the same packet goes in again. Once the trial is over, errors are returned as
// they are.
ErrorPtr FFmpegDecoder::DecodePacket(const PacketPtr& in, std::vector<MediaSamplePtr>* samples,
                                     int quota) {
  if (lastError_) return lastError_;
  if (!decoder_) return MakeAVDecoderError(AVERROR(EINVAL), "Not Opened");
  if (samples == nullptr) return MakeAVDecoderError(AVERROR(EINVAL), "no list for the samples");
  // The high frame rate trial must end before the packet is touched, because it uses up the
  // decoder it runs on and reopens. The packet is then decoded by the newly opened decoder.
  if (highFpsModeDetecting_) {
    if (ErrorPtr error = HighFpsDecodingDetect(in)) return error;
    CHECK(!highFpsModeDetecting_);
  }
  PacketPtr packet = in;
  PacketPtr kept;
  // Without a packet there is nothing to keep, filter or look at.
  if (packet) {
    // Taken before the filter and the parameter sets alter the packet, so that the software
    // decoder gets it as it came in.
    if (hwDecodeDetecting_) kept = CloneAVPacket(packet);
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    if (h264MetadataFilter_ && key) packet = h264MetadataFilter_->FilterPacket(packet);
    if (hwaccelType_ == kHwaccelQSV && key) packet = PrependExtradata(packet);
    // The mark sticks: one pre-roll packet, or a positive refreshCnt, turns intraRefresh_ on, and
    // later packets without the mark leave it on. IntraRefreshDropFrame does nothing until then.
    if (!intraRefresh_) {
      intraRefresh_ = packet->flags & kPacketFlagBeforeSeekTarget;
      if (refreshCnt > 0) {
        LOG(I) << "intra-refresh file after trim, refreshCnt: " << refreshCnt;
        intraRefresh_ = true;
      }
    }
    // The platform name matters just for an intra-refresh stream with hardware still enabled.
    // Clearing enableVideoHwaccel_ below makes this an empty name from then on, so the switch to
    // software is not repeated for the next packet.
    const std::string platform = intraRefresh_ && enableVideoHwaccel_ ? PlatformName() : "";
    if (platform.find("hisilicon") != std::string::npos ||
        platform.find("kirin") != std::string::npos) {
      if (ErrorPtr error = FallbackSoftDecoder()) return error;
      enableVideoHwaccel_ = false;
    }
  }

  ErrorPtr error = DoDecodePacket(packet, samples, quota);
  if (error) {
    if (!hwDecodeDetecting_) return error;
    LOG(V) << name_ << "hardware decoding detecting finish, it failed: " << *error
           << ", switch to software decoding";
    if (ErrorPtr fallback = FallbackSoftDecoder()) return fallback;
    // The failed packet is not yet in hwDetectingPackets_, so it has to be fed here, after the
    // fallback has dealt with the stored ones.
    return DoDecodePacket(kept, samples, quota);
  }
  if (hwDecodeDetecting_) {
    if (!samples->empty()) {
      hwDecodeDetecting_ = false;
      // The copies serve only a restart in software, which is no longer needed once hardware has
      // shown a frame. Keeping them would hold their memory for nothing.
      hwDetectingPackets_.clear();
      LOG(I) << "hardware decode detecting finish, it works";
      NotifyDecoderInfo(true);
    } else if (kept) {
      // Stored only after the decoder took it without error. Storing it before the call would make
      // a failing packet go in twice, once from this list and once as the retry above.
      hwDetectingPackets_.push_back(kept);
    }
  }
  return nullptr;
}

// Puts the stream's parameter sets in front of a key packet that lacks them. With 40 bytes of
// extradata and a packet of 1000, the result is a new packet of 1040; the one passed in is left
// unchanged. It comes back as is when there is no extradata or it already has its own sets.
PacketPtr FFmpegDecoder::PrependExtradata(const PacketPtr& packet) const {
  const AVCodecContext& context = *codecContext_;
  // Only a byte stream can take the parameter sets in front; a configuration record cannot.
  if (context.extradata_size <= 0 || !IsAnnexB(context.extradata, context.extradata_size) ||
      codecutils::HasSpsPps(packet->data, packet->size, context.codec_id)) {
    return packet;
  }
  PacketPtr joined = NewPacket(context.extradata_size + packet->size);
  std::copy(context.extradata, context.extradata + context.extradata_size, joined->data);
  std::copy(packet->data, packet->data + packet->size, joined->data + context.extradata_size);
  // Timestamps and flags must move to the new packet: the pts times the frame, and DoDecodePacket
  // reads the pre-roll mark from the flags.
  CHECK(av_packet_copy_props(joined.get(), packet.get()) >= 0);
  return joined;
}

// Alternates between sending one queued packet and receiving what it yields, until the quota is
// met or the queue is empty. Packets left over when the quota is met stay queued for the next
// call, so input order is kept.
ErrorPtr FFmpegDecoder::DoDecodePacket(const PacketPtr& packet,
                                       std::vector<MediaSamplePtr>* samples, int quota) {
  if (quota == 0) quota = maxOutFrameCount_;
  if (eofSent_) {
    LOG(V) << name_ << "Draining output buffer, can't feed packet any more";
    return MakeError(kFeedAfterEndOfStream, kDecoderErrorDomain);
  }
  if (packet) pendingPackets_.push_back(packet);

  // The quota counts new samples only. With 2 samples already in the list and a quota of 3, the
  // loop stops at 5.
  const size_t wanted = samples->size() + static_cast<size_t>(quota);
  for (bool first = true; samples->size() < wanted; first = false) {
    // After a call that stopped at its quota, the decoder may still hold frames. It is drained
    // first, since a refused packet has already left the queue and would be lost.
    if (!outputFull_) {
      if (!pendingPackets_.empty()) {
        const PacketPtr next = pendingPackets_.front();
        pendingPackets_.pop_front();
        int ret = decoder_->SendPacket(next);
        if (ret < 0) {
          // For AAC the first five refusals are reported as EAGAIN, so the caller can go on with
          // the next packet; the refused one is gone from the queue. The sixth returns the
          // decoder's own code. A received frame or a flush sets the count back to 0.
          if (codec_id() == AV_CODEC_ID_AAC && aacSendFailCount_ < kAacRefusalLimit) {
            LOG(W) << "send aac packet failed, " << ret << " failed count: " << aacSendFailCount_
                   << ", drop frame " << (next->pts == AV_NOPTS_VALUE ? INT64_MIN : next->pts);
            ++aacSendFailCount_;
            ret = AVERROR(EAGAIN);
          }
          return MakeAVDecoderError(ret, "Send Packet");
        }
        // Counted before the receive below, so the entry is there when the frame comes out. It is
        // a count and not a flag because several packets can share a pts.
        if (next->flags & kPacketFlagBeforeSeekTarget) ++preRollCounts_[next->pts];
      } else if (!(first && !packet)) {
        break;
      }
    }
    bool quota_reached = false;
    if (ErrorPtr error = ReceiveFrames(samples, wanted - samples->size(), &quota_reached)) {
      return error;
    }
    if (quota_reached) break;
  }
  return nullptr;
}

// Takes frames until the decoder asks for input or `quota` samples are delivered. Dropped frames
// do not count towards the quota. Any other code, AVERROR_EOF included, is returned as an error,
// because the end of the stream is handled in SendEOF.
ErrorPtr FFmpegDecoder::ReceiveFrames(std::vector<MediaSamplePtr>* samples, int quota,
                                      bool* quota_reached) {
  int delivered = 0;
  for (;;) {
    FramePtr frame;
    const int ret = decoder_->ReceiveFrame(frame);
    if (ret == AVERROR(EAGAIN)) {
      outputFull_ = false;
      return nullptr;
    }
    if (ret != 0) return MakeAVDecoderError(ret, "Receive Frame");
    aacSendFailCount_ = 0;
    if (IntraRefreshDropFrame(*frame)) continue;
    if (ErrorPtr error = PostProcessFrame(frame)) return error;
    samples->push_back(WrapFrame(frame));
    if (++delivered == quota) {
      // More frames may be waiting, as the decoder was not asked again. The flag stays set until a
      // receive answers EAGAIN.
      outputFull_ = true;
      *quota_reached = true;
      return nullptr;
    }
  }
}

// Turns a decoded frame into the form that is delivered, replacing `frame` at each step that
// applies. The order matters: hardware surfaces are mapped or copied first, 4:2:2 becomes 4:2:0
// next, and the resize comes last because it takes planar 4:2:0 only.
ErrorPtr FFmpegDecoder::PostProcessFrame(FramePtr& frame) {
  if (force10bitVideoOutputNV12_ && IsTenBit(frame->format)) {
    // Made for the first picture, and again when the pictures change their size.
    if (!scaler_ || scaler_->width() != frame->width || scaler_->height() != frame->height) {
      LOG(I) << "create scaler, force convert format: " << frame->format << " to nv12";
      scaler_ = std::make_shared<Scaler>(frame->width, frame->height, AV_PIX_FMT_NV12, kBicubic);
    }
    if (!scaler_->SureInitContext(frame)) {
      LOG(V) << "scaler open failed. " << SizeText(*frame);
      const std::string text = SizeText(*frame);
      // Dropped so that the next ten-bit frame builds a new scaler instead of reusing one that
      // failed to open.
      scaler_.reset();
      return MakeError(kScalerFailed, kDecoderErrorDomain, "scaler open failed: " + text);
    }
    FramePtr scaled;
    if (const int ret = scaler_->ScaleFrame(frame, scaled); ret < 0) {
      return MakeAVDecoderError(ret, "scale frame");
    }
    frame = scaled;
    return nullptr;
  }

  if (enableVideoHwaccel_ &&
      (frame->format == AV_PIX_FMT_D3D11 || frame->format == AV_PIX_FMT_DXVA2_VLD)) {
    // A frame stays on the GPU only if it is D3D11, keeping is asked for and copying is not. DXVA2
    // frames are mapped whatever the settings say.
    const bool on_gpu =
        keepD3D11FrameOnGpu_ && !copyVideoHwaccel_ && frame->format == AV_PIX_FMT_D3D11;
    frame = on_gpu ? CopyD3DFrameToDevice(frame) : MapD3DFrame(frame);
    if (!frame) return MakeError(kHardwareFrameLost, kDecoderErrorDomain);
  }
  // Set after the mapping above, which replaces the frame object.
  if (enableVideoHwaccel_ && hwaccelType_ == kHwaccelQSV) frame->flags |= kD3DTransferredFrameFlag;

  if (frame->format == AV_PIX_FMT_YUVJ422P) {
    // Halves the chroma rows and keeps the full-range format: for 1920x1080 each chroma plane goes
    // from 960x1080 to 960x540.
    FramePtr out = NewAVFrame(frame->width, frame->height, AV_PIX_FMT_YUVJ420P, 32);
    if (out->data[0] == nullptr) return MakeAVDecoderError(AVERROR(ENOMEM), "convert frame");
    libyuv::I422ToI420(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], out->data[0], out->linesize[0],
                       out->data[1], out->linesize[1], out->data[2], out->linesize[2], frame->width,
                       frame->height);
    // The new frame has no pts of its own, and the sample takes its time from there.
    av_frame_copy_props(out.get(), frame.get());
    frame = out;
  }
  if (outWidth_ > 0 && outHeight_ != 0 &&
      (frame->format == AV_PIX_FMT_YUVJ420P || frame->format == AV_PIX_FMT_YUV420P)) {
    FramePtr out = NewAVFrame(outWidth_, outHeight_, frame->format, 32);
    if (out->data[0] == nullptr) return MakeAVDecoderError(AVERROR(ENOMEM), "scale frame");
    libyuv::I420Scale(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                      frame->data[2], frame->linesize[2], frame->width, frame->height, out->data[0],
                      out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                      out->linesize[2], outWidth_, outHeight_, libyuv::kFilterBilinear);
    av_frame_copy_props(out.get(), frame.get());
    frame = out;
  }
  return nullptr;
}

MediaSamplePtr FFmpegDecoder::WrapFrame(const FramePtr& frame) {
  // Set before GetVideoDecoderInfo is called, which returns nothing until a frame has come out.
  // This way the first sample carries the info too.
  hasOutputFrame_ = true;
  auto sample = std::make_shared<MediaSample>(frame);
  const auto meta = sample->GetMeta();
  meta->extras[kUniqueFFmpegDecoderId] = id_;
  if (auto info = GetVideoDecoderInfo()) meta->extras[kVideoDecoderInfo] = info;
  return sample;
}

std::shared_ptr<VideoDecoderInfo> FFmpegDecoder::GetVideoDecoderInfo() {
  const AVCodecID id = codec_id();
  if (!hasOutputFrame_ || lastError_ || (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC)) {
    return nullptr;
  }
  // Built once and then shared, so the hardware flags in it are those at the time of the first
  // request, not of the later ones.
  if (!videoDecoderInfo_) {
    videoDecoderInfo_ = std::make_shared<VideoDecoderInfo>(
        VideoDecoderInfo{id_, enableVideoHwaccel_, copyVideoHwaccel_, id});
  }
  return videoDecoderInfo_;
}

// Tells whether a frame is to be decoded but not delivered, and keeps the pts history for that.
// Call it once per received frame, in output order, since each call changes the counts or the
// history.
bool FFmpegDecoder::IntraRefreshDropFrame(const AVFrame& frame) {
  if (!intraRefresh_) return false;
  const int64_t pts = frame.pts;
  if (const auto due = preRollCounts_.find(pts); due != preRollCounts_.end()) {
    // Each pre-roll packet pays for one frame. If two were sent with pts 9000, the first two
    // frames at 9000 are dropped here and a third goes on to the step rule. Pre-roll frames do not
    // enter the pts history.
    if (--due->second == 0) preRollCounts_.erase(due);
    return true;
  }
  // The step rule serves streams that the owner says were cut inside an intra refresh; a frame
  // further on than the last step lets the stream pick up again.
  if (refreshCnt > 0 && lastPts_ > 0 && prevPts_ > 0 &&
      (pts <= lastPts_ || pts - lastPts_ > lastPts_ - prevPts_)) {
    // One jump is dropped, and a second frame beyond it is taken as the new course. With delivered
    // pts 80 and 120, a frame at 400 is dropped, as 280 exceeds the step of 40. The next at 440 is
    // delivered and the history becomes 400 and 440, so 480 fits again.
    const bool resumes = droppedPts_ != INT64_MIN && pts > droppedPts_;
    if (!resumes) {
      LOG(W) << "intra-refresh skip frame: " << pts
             << ", need drop it, increased pts: " << lastPts_;
      droppedPts_ = pts;
      return true;
    }
    prevPts_ = droppedPts_;
    lastPts_ = pts;
    droppedPts_ = INT64_MIN;
    return false;
  }
  prevPts_ = lastPts_;
  lastPts_ = pts;
  droppedPts_ = INT64_MIN;
  return false;
}

// Works in two phases. Until eofSent_ is set, each call runs the remaining queue with a quota of
// one; an empty result means that all queued packets are in. Then end of stream is signalled, and
// this and later calls receive the delayed frames one by one.
ErrorPtr FFmpegDecoder::SendEOF(MediaSamplePtr& sample) {
  sample.reset();
  if (lastError_) return lastError_;
  if (!decoder_) return MakeAVDecoderError(AVERROR(EINVAL), "Not Opened");
  if (!eofSent_) {
    std::vector<MediaSamplePtr> frames;
    if (ErrorPtr error = DecodePacket(nullptr, &frames, 1)) return error;
    if (!frames.empty()) {
      CHECK_EQ(frames.size(), 1);
      sample = frames.front();
      return nullptr;
    }
    eofSent_ = true;
    if (const int ret = decoder_->SendEOF(); ret != 0) {
      // Some hardware failures show up only here, when a short stream ends before its first frame.
      // The stored packets still allow a fresh start in software.
      if (hwDecodeDetecting_ && enableVideoHwaccel_ && !hwDetectingPackets_.empty()) {
        LOG(V) << "Send EOF failed, fallback to software decoder. hwDecodeDetecting_ "
               << hwDecodeDetecting_ << " enableVideoHwaccel_ " << enableVideoHwaccel_
               << " hwDetectingPackets_ " << hwDetectingPackets_.size();
        if (ErrorPtr error = FallbackSoftDecoder()) return error;
        // Cleared before the retry, so that a second failure to send the end is returned instead
        // of starting another fallback.
        hwDecodeDetecting_ = enableVideoHwaccel_ = false;
        return SendEOF(sample);
      }
      return MakeAVDecoderError(ret, "Send EOF");
    }
  }
  for (;;) {
    FramePtr frame;
    const int ret = decoder_->ReceiveFrame(frame);
    if (ret == AVERROR_EOF) return nullptr;
    if (ret != 0) return MakeAVDecoderError(ret, "EOF receive frame");
    // Pre-roll frames can still come out after the end of stream, so the same drop rule applies
    // here.
    if (IntraRefreshDropFrame(*frame)) continue;
    if (ErrorPtr error = PostProcessFrame(frame)) return error;
    sample = WrapFrame(frame);
    return nullptr;
  }
}

void FFmpegDecoder::ReceiveUtilEOS() {
  if (!decoder_) return;
  int ret = 0;
  // The loop stops at the first code other than 0, so a decoder that merely wants input ends it as
  // well; that case is logged and ignored.
  for (FramePtr frame; (ret = decoder_->ReceiveFrame(frame)) == 0;) {
    LOG(I) << name_ << " drop frame " << frame->pts << " in ReceiveUtilEOS";
  }
  if (ret != AVERROR_EOF) {
    LOG(I) << name_ << " draining met error: " << AVErrorToString(ret) << ", ignored.";
  }
}

void FFmpegDecoder::Flush() {
  if (lastError_ || !decoder_) return;
  // Lets packets in again after an end of stream, which DoDecodePacket otherwise refuses.
  eofSent_ = false;
  // Packets from before the seek must not be fed again if hardware fails after it.
  hwDetectingPackets_.clear();
  pendingPackets_.clear();
  decoder_->FlushBuffer();
  preRollCounts_.clear();
  // A seek may go backwards, and the step rule would drop a frame whose pts is below the old
  // history.
  lastPts_ = prevPts_ = droppedPts_ = INT64_MIN;
  aacSendFailCount_ = 0;
}

int FFmpegDecoder::GetPixelFormat() const {
  if (lastError_ || !decoder_) return -1;
  const CodecContextPtr context = decoder_->GetCodecContext();
  return context ? context->pix_fmt : -1;
}

void FFmpegDecoder::NotifyDecoderInfo(bool hardware) {
  // A software report is held back while hardware decoding is still enabled.
  if (!decoderInfoCallback_ || (enableVideoHwaccel_ && !hardware)) return;
  decoderInfoCallback_({id_, hardware, copyVideoHwaccel_, codec_id()});
}

// Tries the decoder on one packet by sending it, ending the stream and expecting a frame. The
// trial leaves the decoder at its end of stream, so it is reopened whatever the outcome. Without a
// packet there is no trial and no verdict, only the reopening.
ErrorPtr FFmpegDecoder::HighFpsDecodingDetect(const PacketPtr& packet) {
  DecoderSettings settings = settings_;
  // With the mode off, the reopening does not start another trial; DecodePacket checks this on
  // return.
  settings[DecoderSettingKey::kHighFpsMode] = false;
  const int width = codecContext_->width;
  const int height = codecContext_->height;
  if (packet) {
    // The trial gets its own packet, since the caller's is decoded again after the reopening.
    const PacketPtr copy = CloneAVPacket(packet);
    FramePtr frame;
    const bool works = decoder_->SendPacket(copy) == 0 && decoder_->SendEOF() == 0 &&
                       decoder_->ReceiveFrame(frame) == 0;
    LOG(I) << name_ << "high fps mode for resolution: " << width << "x" << height
           << (works ? " can work" : " is not supported");
    RecordHighFpsVerdict(width, height, codecContext_->codec_id, works);
    if (works) settings[DecoderSettingKey::kVideoFramerate] = codecContext_->framerate;
  }
  if (ErrorPtr error = Open(settings)) {
    LOG(V) << name_ << "bad luck, open decoder failed after detected high fps mode" << *error;
    return error;
  }
  return nullptr;
}

}  // namespace tvq
