/*
 * Turns frames into packets with one FFmpeg encoder. Init makes a context for a hardware or
 * software encoder, fills it from the output record that earlier stages wrote, opens it and writes
 * the result back for the stages that follow. Filter prepares a frame, checks that it fits the
 * context, sends it and passes on the packets that are ready; the end of input drains the rest. An
 * empty `encoder_` means that none is open, and frames are then refused.
 */
#include "service/filter/encode_filter.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "base/performance_tracking.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "service/codec/codec_util.h"

namespace service {
namespace {

constexpr char kConstantFrameRate[] = "force-cfr=1";
constexpr int kNvencPresetFast = 3;

// Null for a format that FFmpeg does not know, such as `AV_PIX_FMT_NONE`.
const AVPixFmtDescriptor* LayoutOf(int format) {
  return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
}

// Of the source file; 0 when its pixel format is unknown.
int SourceBitDepth(const StreamContext& ctx) {
  const AVPixFmtDescriptor* layout = LayoutOf(ctx.stream->codecpar->format);
  return layout != nullptr ? layout->comp[0].depth : 0;
}

// The pool's layout in GPU memory. Every depth other than 10 and 16, including the 0 of an unknown
// format, gets NV12.
AVPixelFormat CudaStorageFormat(int bit_depth) {
  if (bit_depth == 10) return AV_PIX_FMT_P010LE;
  return bit_depth == 16 ? AV_PIX_FMT_P016LE : AV_PIX_FMT_NV12;
}

bool IsGpuFormat(int format) {
  return format == AV_PIX_FMT_VIDEOTOOLBOX || format == AV_PIX_FMT_CUDA;
}

// An encoder reads every frame as its context describes them, and a stream's frames need not be
// what its header says. Formats that differ only in their range have the same planes.
bool Fits(const AVFrame& frame, const AVCodecContext& context) {
  if (context.codec_type != AVMEDIA_TYPE_VIDEO) return true;
  const AVPixFmtDescriptor* given = LayoutOf(frame.format);
  const AVPixFmtDescriptor* expected = LayoutOf(context.pix_fmt);
  // YUVJ420P fits a YUV420P context, as the two differ in range alone. NV12 does not: its chroma
  // samples are interleaved, so `comp[1].step` is 2 instead of 1. A GPU frame does not fit a host
  // format because the flags differ.
  return frame.width == context.width && frame.height == context.height && given != nullptr &&
         given->flags == expected->flags && given->nb_components == expected->nb_components &&
         given->log2_chroma_w == expected->log2_chroma_w &&
         given->log2_chroma_h == expected->log2_chroma_h &&
         given->comp[0].depth == expected->comp[0].depth &&
         given->comp[1].step == expected->comp[1].step;
}

// `extradata` begins with the start code of the SPS.
bool ForceSpsLevel50(std::span<uint8_t> extradata) {
  constexpr uint8_t kLevel = 50;
  constexpr size_t kLevelAfterStartCode = 4;
  // The index of the 1 that ends a start code: 2 for 00 00 01 and 3 for 00 00 00 01. The NAL
  // header, the profile and the constraint flags follow, then the level, at byte 6 or 7. If the
  // shorter form does not leave room for the level, neither does the longer one.
  for (const size_t start_code_end : {2, 3}) {
    if (start_code_end + kLevelAfterStartCode >= extradata.size()) break;
    if (extradata[start_code_end] != 1) continue;
    uint8_t& level = extradata[start_code_end + kLevelAfterStartCode];
    LOG_IF(I, level > kLevel) << "force change videotoolbox sps level from " << int{level}
                              << " to 50";
    // Lower levels are raised to 50 as well; the log line appears just for higher ones.
    level = kLevel;
    return true;
  }
  return false;
}

}  // namespace

EncodeFilter::EncodeFilter(AVCodecID codec_id) : codec_id_(codec_id) {
  LOG(I) << "encodec id " << codec_id;
}

bool EncodeFilter::Init(StreamContext& ctx) {
  if (!(use_hwaccel_ ? InitHwaccelEncoder(ctx) : InitSoftwareEncoder(ctx))) return false;
  // Done after opening, so that the record also carries the header data that the encoder produced.
  CHECK(avcodec_parameters_from_context(ctx.output_stream.codecpar.get(), enc_ctx_.get()) == 0);
  return next_filter_->Init(ctx);
}

bool EncodeFilter::Notify(StreamContext& ctx, const MediaEvent& event) {
  // Other events pass straight through and leave the encoder's state alone. If the drain fails,
  // the event goes no further.
  if (event.code == MediaEvent::kEndOfInput && (!encoder_ || !Drain(ctx))) return false;
  return next_filter_->Notify(ctx, event);
}

bool EncodeFilter::Filter(StreamContext& ctx, tvq::FramePtr& frame) {
  const tvq::FramePtr input = encoder_ ? PreprocessInputFrame(frame) : nullptr;
  // Covers an empty frame, a missing encoder and a GPU picture that could not be prepared.
  if (!input) return ctx.Fail(AVERROR(EINVAL));
  int ret = Fits(*input, *enc_ctx_) ? encoder_->SendFrame(input) : AVERROR_INPUT_CHANGED;
  if (ret != 0) return ctx.Fail(ret);
  // Taking out every ready packet keeps the encoder from refusing the next frame with
  // `AVERROR(EAGAIN)`. After a cancellation the packets are still taken out but dropped. The loop
  // leaves its reason for ending in `ret`.
  for (tvq::PacketPtr packet; (ret = ReceivePacket(packet)) == 0;) {
    if (!ctx.cancelled && !next_filter_->Filter(ctx, packet)) return false;
  }
  return ret == AVERROR(EAGAIN) || ctx.Fail(kEncodeError);
}

bool EncodeFilter::Close(StreamContext& ctx) {
  LOG(V) << "EncodeFilter close";
  return next_filter_->Close(ctx);
}

bool EncodeFilter::Test(StreamContext& ctx, const tvq::FramePtr& frame, tvq::PacketPtr& packet) {
  if (!frame) return true;
  const tvq::FramePtr input = encoder_ ? PreprocessInputFrame(frame) : nullptr;
  if (!input || encoder_->SendFrame(input) != 0) return false;
  // Many encoders hold back their first packets for lookahead or B-frames, and the end of input
  // makes them give one up after a single frame. The encoder then takes no more frames, which is
  // why a passed test ends in Reset.
  encoder_->SendEOF();
  if (ReceivePacket(packet) != 0) return false;
  LOG(V) << "encoder test passed, need reopen encoder.";
  Reset(ctx);
  return true;
}

bool EncodeFilter::Reset(StreamContext& ctx) {
  const tvq::PerformanceTrackingObj timer("Encoder Reset time");
  // Given up first, so that replacing `enc_ctx_` below can close the old encoder before a new one
  // is opened.
  encoder_.reset();
  enc_ctx_ =
      use_hwaccel_ ? NewAVNvencEncodeContextFromID(codec_id_) : NewAVEncodeContextFromID(codec_id_);
  const bool reopened = enc_ctx_ && ConfigureEncContext(ctx);
  LOG_IF(E, !reopened) << "reopen encoder: configure ctx error";
  return reopened;
}

bool EncodeFilter::InitHwaccelEncoder(StreamContext& ctx) {
  enc_ctx_ = NewAVNvencEncodeContextFromID(codec_id_);
  // The maker knows H.264 and HEVC only. Init does not turn to a software encoder when this fails.
  if (!enc_ctx_) {
    LOG(V) << "find hwaccel encode ctx failed.";
    return false;
  }
  LOG(V) << "to use hwaccel encoder:" << CodecName(*enc_ctx_);
  const bool configured = ConfigureEncContext(ctx);
  LOG_IF(V, !configured) << "config hwaccel encoder failed.";
  return configured;
}

bool EncodeFilter::InitSoftwareEncoder(StreamContext& ctx) {
  enc_ctx_ = NewAVEncodeContextFromID(codec_id_);
  if (!enc_ctx_) {
    LOG(V) << "find soft encode ctx failed.";
    return false;
  }
  LOG(V) << "switch to use encoder:" << CodecName(*enc_ctx_);
  const bool configured = ConfigureEncContext(ctx);
  LOG_IF(V, !configured) << "config soft encoder failed.";
  return configured;
}

bool EncodeFilter::ConfigureEncContext(StreamContext& ctx) {
  switch (enc_ctx_->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureVideo(ctx);
    case AVMEDIA_TYPE_AUDIO:
      // Audio takes over the record's parameters as a whole, whereas ConfigureVideo sets its
      // fields one by one.
      avcodec_parameters_to_context(enc_ctx_.get(), ctx.output_stream.codecpar.get());
      LOG(I) << "to use audio encoder.";
      return OpenEncoder();
    default:
      return true;
  }
}

bool EncodeFilter::ConfigureVideo(StreamContext& ctx) {
  constexpr std::pair<std::string_view, EncoderKind> kKinds[] = {
      {"libx264", EncoderKind::kX264},
      {"libx265", EncoderKind::kX265},
      {"h264_nvenc", EncoderKind::kH264Nvenc},
      {"hevc_nvenc", EncoderKind::kHevcNvenc},
      {"h264_videotoolbox", EncoderKind::kVideoToolbox},
      {"prores", EncoderKind::kProRes},
  };
  // Chosen by the encoder's name, as a codec ID cannot tell libx264 from h264_nvenc. The kind then
  // decides the settings here and the treatment of frames in PreprocessInputFrame.
  for (const auto& [name, kind] : kKinds) {
    if (name == CodecName(*enc_ctx_)) encoder_kind_ = kind;
  }
  // The order matters, because later steps override earlier ones. ApplyEncoderSettings may replace
  // the time base and the pixel format set here, and for NVENC also the preset from the private
  // options. AdaptProfileToBitDepth needs `encoder_kind_` to be known already.
  ApplyCommonSettings(ctx);
  ApplyPrivateOptions(SourceBitDepth(ctx));
  if (!ApplyEncoderSettings(ctx)) return false;
  if (encoder_kind_ != EncoderKind::kVideoToolbox || enc_ctx_->pix_fmt != AV_PIX_FMT_VIDEOTOOLBOX) {
    return OpenEncoder();
  }

  // VideoToolbox is opened for the layout inside its surfaces.
  enc_ctx_->pix_fmt = AV_PIX_FMT_NV12;
  if (!OpenEncoder()) return false;
  // Put back after opening, because Fits compares this field with the frames, and those arrive as
  // VideoToolbox surfaces.
  enc_ctx_->pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  // The SPS is in `extradata` only once the encoder is open. If no start code is found there, or
  // it is empty, the configuration fails.
  return !fix_sps_level_ ||
         ForceSpsLevel50({enc_ctx_->extradata, static_cast<size_t>(enc_ctx_->extradata_size)});
}

void EncodeFilter::ApplyCommonSettings(const StreamContext& ctx) {
  const AVCodecParameters& input = *ctx.output_stream.codecpar;
  // Kept for ReceivePacket, which stamps it on each packet.
  stream_index_ = ctx.stream->index;
  enc_ctx_->width = input.width;
  enc_ctx_->height = input.height;
  enc_ctx_->pix_fmt = static_cast<AVPixelFormat>(input.format);
  // A starting value. The x264, x265 and NVENC settings replace it with the inverse of the frame
  // rate, while VideoToolbox and ProRes keep it.
  enc_ctx_->time_base = ctx.stream->time_base;
  enc_ctx_->color_range = input.color_range;
  enc_ctx_->colorspace = input.color_space;
  // The configure stage carries the source's primaries and transfer as well; without them the
  // proxy of an HDR source would call its colours unknown.
  enc_ctx_->color_primaries = input.color_primaries;
  enc_ctx_->color_trc = input.color_trc;
  // Puts the parameter sets in `extradata` instead of the packets. Init copies them to the record
  // from there, and ForceSpsLevel50 edits them there.
  enc_ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (bit_rate_ != kDefault) enc_ctx_->bit_rate = bit_rate_;
  if (max_b_frames_ != kDefault) enc_ctx_->max_b_frames = max_b_frames_;
  if (thread_count_ != kDefault) enc_ctx_->thread_count = thread_count_;
  if (gop_size_ != kDefault) enc_ctx_->gop_size = gop_size_;
}

void EncodeFilter::ApplyPrivateOptions(int bit_depth) {
  // An empty profile stays empty, which leaves the choice to the encoder even for 10-bit sources.
  if (!profile_.empty()) AdaptProfileToBitDepth(bit_depth);
  const std::pair<const char*, const std::string&> options[] = {
      {"preset", preset_},   {"tune", tune_},   {"coder", coder_},
      {"profile", profile_}, {"level", level_},
  };
  for (const auto& [name, value] : options) {
    // For an option that the encoder lacks, av_opt_set returns an error and changes nothing. The
    // result is not read, so one list serves all encoders; libx265, for one, has no "coder".
    if (!value.empty()) av_opt_set(enc_ctx_->priv_data, name, value.c_str(), 0);
  }
}

void EncodeFilter::AdaptProfileToBitDepth(int bit_depth) {
  if (bit_depth != 10) return;
  // With a 10-bit source a configured "high" becomes "high10", since that profile allows 8 bits
  // only. The change stays in `profile_` and so also holds after a Reset.
  if (encoder_kind_ == EncoderKind::kX264) profile_ = "high10";
  if (encoder_kind_ == EncoderKind::kX265 || encoder_kind_ == EncoderKind::kHevcNvenc) {
    profile_ = "main10";
  }
}

bool EncodeFilter::ApplyEncoderSettings(StreamContext& ctx) {
  void* const options = enc_ctx_->priv_data;
  switch (encoder_kind_) {
    case EncoderKind::kX264:
      if (bit_rate_ != kDefault) av_opt_set(options, "x264-params", kConstantFrameRate, 0);
      // PreprocessInputFrame downloads CUDA frames for x264, so the encoder is opened for the host
      // layout.
      if (IsGpuFormat(enc_ctx_->pix_fmt)) enc_ctx_->pix_fmt = AV_PIX_FMT_NV12;
      ApplyFrameRate(*ctx.stream);
      break;
    case EncoderKind::kX265:
      return ConfigureX265(ctx);
    case EncoderKind::kH264Nvenc:
    case EncoderKind::kHevcNvenc:
      av_opt_set_int(options, "preset", kNvencPresetFast, 0);
      enc_ctx_->time_base = av_inv_q(ctx.stream->avg_frame_rate);
      // Host frames need no pool; CUDA frames need one in the context before it is opened.
      return enc_ctx_->pix_fmt != AV_PIX_FMT_CUDA || ConfigureCudaInput(ctx);
    case EncoderKind::kVideoToolbox:
      av_opt_set_int(options, "realtime", realtime_, 0);
      enc_ctx_->framerate = ctx.stream->avg_frame_rate;
      break;
    case EncoderKind::kProRes:
      // Here the profile is a number written as text: "3" gives 3, and an empty or non-numeric
      // string gives 0.
      enc_ctx_->profile = std::atoi(profile_.c_str());
      break;
    case EncoderKind::kUnknown:
      break;
  }
  return true;
}

bool EncodeFilter::ConfigureX265(const StreamContext& ctx) {
  // Full range takes precedence: when a bit rate is set as well, the constant frame rate option is
  // left out.
  if (enc_ctx_->color_range == AVCOL_RANGE_JPEG) {
    av_opt_set(enc_ctx_->priv_data, "x265-params", "range=full", 0);
  } else if (bit_rate_ != kDefault) {
    av_opt_set(enc_ctx_->priv_data, "x265-params", kConstantFrameRate, 0);
  }
  // Unlike for x264, PreprocessInputFrame does not download frames for this encoder, so GPU input
  // is refused at the start.
  if (IsGpuFormat(enc_ctx_->pix_fmt)) {
    LOG(E) << "libx265 don't support cuda frame, pleaase scale first";
    return false;
  }
  ApplyFrameRate(*ctx.stream);
  return true;
}

bool EncodeFilter::ConfigureCudaInput(StreamContext& ctx) {
  LOG(I) << "config nvidia enc hwacceltrue ctx";
  // Follows the source's depth, so a 10-bit file gets P010 surfaces and an 8-bit one NV12.
  const AVPixelFormat sw_format = CudaStorageFormat(SourceBitDepth(ctx));
  tvq::BufferRef frames;
  if (NewCudaFramesContext(gpu_index_, sw_format, frames) != 0) return false;
  ctx.output_stream.gpuIndex = gpu_index_;

  auto& pool = *reinterpret_cast<AVHWFramesContext*>(frames->data);
  // The size must be set before av_hwframe_ctx_init, which builds the pool from this description.
  pool.width = enc_ctx_->width;
  pool.height = enc_ctx_->height;
  if (const int ret = av_hwframe_ctx_init(frames.get()); ret < 0) {
    LOG(E) << "av_hwframe_ctx_init ret:" << ret << ", err:" << tvq::AVErrorToString(ret);
    return false;
  }
  // The context takes over the reference and releases it when it is freed itself.
  enc_ctx_->hw_frames_ctx = frames.release();
  enc_ctx_->sw_pix_fmt = sw_format;
  ApplyFrameRate(*ctx.stream);
  ctx.output_stream.outputFramesCtx = enc_ctx_->hw_frames_ctx;
  return true;
}

// The frames stay in the stream's time base all the same. At a constant frame rate the encoder only
// hands their times through, and the sink reads them in that base.
void EncodeFilter::ApplyFrameRate(const AVStream& stream) {
  enc_ctx_->framerate = stream.avg_frame_rate;
  enc_ctx_->time_base = av_inv_q(stream.avg_frame_rate);
  // The length of one frame in the stream's time base, which ReceivePacket gives to each packet.
  // At 25 frames a second and a base of 1/90000 it is 3600. It is rounded to a whole number:
  // 30000/1001 frames a second in a base of 1/1000 gives 33.
  frame_duration_ = av_rescale_q(1, enc_ctx_->time_base, stream.time_base);
}

bool EncodeFilter::OpenEncoder() {
  encoder_ = std::make_unique<Encoder>(enc_ctx_);
  if (encoder_->Open() == 0) return true;
  // Leaves no half-opened encoder behind: Filter, Test and Notify take a set `encoder_` as ready
  // for use.
  encoder_.reset();
  return false;
}

tvq::FramePtr EncodeFilter::PreprocessInputFrame(const tvq::FramePtr& in_frame) const {
  if (!in_frame) return nullptr;
  if (encoder_kind_ == EncoderKind::kX264 && in_frame->format == AV_PIX_FMT_VIDEOTOOLBOX) {
    LOG(E) << "how strange here.";
    return nullptr;
  }
  // Host frames go to the encoder as they are; the steps below deal with CUDA pictures.
  if (in_frame->format != AV_PIX_FMT_CUDA) return in_frame;
  // Without its frames context a device picture can be neither downloaded nor copied.
  if (in_frame->hw_frames_ctx == nullptr) return nullptr;

  if (encoder_kind_ == EncoderKind::kX264) {
    tvq::FramePtr nv12_frame = tvq::NewAVFrame();
    // The destination has no buffers yet, so FFmpeg allocates them and picks the format. Fits
    // checks afterwards whether the result suits the context.
    const int ret = av_hwframe_transfer_data(nv12_frame.get(), in_frame.get(), 0);
    LOG_IF(E, ret < 0) << "download frame failed:" << tvq::AVErrorToString(ret);
    if (ret < 0) return nullptr;
    // The transfer moves picture data only. Without this step the frame would reach the encoder
    // without its time.
    av_frame_copy_props(nv12_frame.get(), in_frame.get());
    return nv12_frame;
  }
  // For H.264 NVENC a copy is made in a picture from the incoming frame's own pool. HEVC NVENC
  // gets its frames unchanged.
  if (encoder_kind_ == EncoderKind::kH264Nvenc &&
      in_frame->hw_frames_ctx != enc_ctx_->hw_frames_ctx) {
    tvq::FramePtr copy = tvq::NewHwAVFrame(in_frame->hw_frames_ctx);
    av_frame_copy_props(copy.get(), in_frame.get());
    av_hwframe_transfer_data(copy.get(), in_frame.get(), 0);
    return copy;
  }
  return in_frame;
}

int EncodeFilter::ReceivePacket(tvq::PacketPtr& packet) {
  const int ret = encoder_->ReceivePacket(packet);
  // On any other result Encoder has emptied the packet, so there is nothing to stamp.
  if (ret == 0) {
    packet->duration = frame_duration_;
    packet->stream_index = stream_index_;
  }
  return ret;
}

bool EncodeFilter::Drain(StreamContext& ctx) {
  LOG(V) << "notify EOF, EncodeFilter flush buffer";
  int ret = encoder_->SendEOF();
  // If SendEOF fails, the loop is skipped and its code makes the result false. Otherwise packets
  // are passed on until the encoder reports `AVERROR_EOF`, the one code that counts as a complete
  // drain.
  for (tvq::PacketPtr packet; ret == 0 && (ret = ReceivePacket(packet)) == 0;) {
    if (ctx.cancelled) return true;  // The encoder may hold a second of pictures.
    if (!next_filter_->Filter(ctx, packet)) return false;
  }
  return ret == AVERROR_EOF;
}

}  // namespace service
