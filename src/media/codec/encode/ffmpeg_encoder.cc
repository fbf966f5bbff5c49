/*
 * Wraps an inner encoder behind a settings bag. Open has InitCodecContext pick the FFmpeg encoder
 * and apply and check the settings, then builds and opens the inner encoder on codecContext,
 * retrying without the system AAC encoder when that one fails. EncodeFrame checks a video frame,
 * converts audio where a resampler is set, sends the result and collects the packets that are
 * ready; SendEOF drains the rest and comes last. A failed Open stays in lastError, which
 * EncodeFrame and SendEOF return until a later Open succeeds.
 */
#include "media/codec/encode/ffmpeg_encoder.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "base/string_printf.h"
#include "media/codec/checks/aac_failure_collector.h"
#include "media/codec/mf/mf_encoder.h"
#include "media/codec/settings_reader.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/encode/encoder.h"
#include "media/toolbox/encode/prores_encoder.h"
#include "media/toolbox/hwaccel/hwaccel_choice.h"
#include "media/toolbox/hwaccel/hwaccel_hint.h"

namespace tvq {
namespace {

using Key = InputSettingKey;

constexpr int kHardwareFrameToSoftware = -57011104;
constexpr int kOpenFailed = -57011103;
constexpr int kNoEncoder = -57011102;
constexpr int kNoStartCode = -57011101;
constexpr int64_t kAmfBitRateLimit = 100'000'000;
// An H.264 SPS stores ten times the level number, so 50 is level 5.0.
constexpr uint8_t kAlbumLevel = 50;
// This tag says that the parameter sets are in the sample description and not in the stream, which
// goes with the global header flag that InitCodecContext sets.
constexpr uint32_t kHvc1 = MKTAG('h', 'v', 'c', '1');
// The samples of an AAC-LC frame, for an encoder that does not say how many it takes.
constexpr int kAacFrameSamples = 1024;

const struct {
  const char* name;
  FFmpegEncoder::EncoderKind kind;
} kKindsByName[] = {
    {"libx264", FFmpegEncoder::kLibx264},
    {"libx265", FFmpegEncoder::kLibx265},
    {"h264_nvenc", FFmpegEncoder::kH264Nvenc},
    {"hevc_nvenc", FFmpegEncoder::kHevcNvenc},
    {"h264_videotoolbox", FFmpegEncoder::kH264VideoToolbox},
    {"hevc_videotoolbox", FFmpegEncoder::kHevcVideoToolbox},
    {"h264_amf", FFmpegEncoder::kH264Amf},
    {"hevc_amf", FFmpegEncoder::kHevcAmf},
    {"h264_qsv", FFmpegEncoder::kH264Qsv},
    {"hevc_qsv", FFmpegEncoder::kHevcQsv},
    {"libkvazaar", FFmpegEncoder::kKvazaar},
    {"libsvt_hevc", FFmpegEncoder::kSvtHevc},
    {"libwz265", FFmpegEncoder::kWz265},
};

// The settings without which a context of each type cannot be filled in, each with the text of
// the error that its absence makes.
const struct {
  AVMediaType type;  // AVMEDIA_TYPE_UNKNOWN for every type.
  Key key;
  const char* missing;
} kRequiredSettings[] = {
    {AVMEDIA_TYPE_UNKNOWN, Key::kTimebase, "timebase must be set in setting."},
    {AVMEDIA_TYPE_VIDEO, Key::kVideoFramerate, "framerate must be set."},
    {AVMEDIA_TYPE_VIDEO, Key::kVideoPixelFormat, "pixelformat must be set."},
    {AVMEDIA_TYPE_VIDEO, Key::kVideoWidth, "width must be set"},
    {AVMEDIA_TYPE_VIDEO, Key::kVideoHeight, "height must be set."},
    {AVMEDIA_TYPE_AUDIO, Key::kAudioSampleFormat, "audio sample format must be set."},
    {AVMEDIA_TYPE_AUDIO, Key::kAudioBitrate, "audiobitrate must be set."},
    {AVMEDIA_TYPE_AUDIO, Key::kAudioSampleRate, "audio sample rate must be set."},
    {AVMEDIA_TYPE_AUDIO, Key::kAudioChannelLayout, "audio channel layout must be set."},
};

ErrorPtr Refusal(const char* reason) {
  LOG(E) << "FFmpegEncoder: " << reason;
  return MakeError(kOpenFailed, kEncoderErrorDomain, reason);
}

// A bag that lacks one of them is refused, for a caller's settings cannot end the process.
ErrorPtr FindMissingSetting(const EncoderSettings& settings, AVMediaType type) {
  for (const auto& required : kRequiredSettings) {
    if (required.type != AVMEDIA_TYPE_UNKNOWN && required.type != type) continue;
    if (settings.contains(required.key)) continue;
    return Refusal(required.missing);
  }
  return nullptr;
}

// A packet's duration is counted in the time base, and a frame's in the inverse frame rate.
ErrorPtr CheckRates(const AVCodecContext& context) {
  // Both parts must be above zero because InitCodecContext also uses the inverse of the frame
  // rate, where the numerator becomes the denominator. A rate of 25/1 passes and 0/1 does not.
  const auto positive = [](AVRational rate) { return rate.num > 0 && rate.den > 0; };
  if (!positive(context.time_base)) return Refusal("timebase must be positive.");
  if (context.codec_type == AVMEDIA_TYPE_VIDEO && !positive(context.framerate)) {
    return Refusal("framerate must be positive.");
  }
  return nullptr;
}

const std::vector<FFmpegEncoder::EncoderKind>& HardwareKinds() {
  static const std::vector<FFmpegEncoder::EncoderKind> kinds = {
      FFmpegEncoder::kH264Nvenc,        FFmpegEncoder::kHevcNvenc, FFmpegEncoder::kH264VideoToolbox,
      FFmpegEncoder::kHevcVideoToolbox, FFmpegEncoder::kH264Amf,   FFmpegEncoder::kHevcAmf,
      FFmpegEncoder::kH264Qsv,          FFmpegEncoder::kHevcQsv,   FFmpegEncoder::kUnnamedHardware};
  return kinds;
}

FFmpegEncoder::EncoderKind KindOf(const std::string& name) {
  for (const auto& entry : kKindsByName) {
    if (name == entry.name) return entry.kind;
  }
  return FFmpegEncoder::kOtherEncoder;
}

template <typename T>
T Read(const EncoderSettings& settings, Key key, T absent) {
  return ReadSetting(settings, key, absent);
}

const char* NameOr(const char* name, const char* absent) { return name != nullptr ? name : absent; }

// Whether frames of the two formats have the same planes, whatever range they claim.
bool SamePlaneLayout(int a, int b) {
  if (a == b) return true;
  const AVPixFmtDescriptor* x = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a));
  const AVPixFmtDescriptor* y = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(b));
  // YUV420P and YUVJ420P agree in all of this and differ only in range, so they match. NV12 and
  // YUV420P do not, as NV12 interleaves its chroma in one plane. A format without a descriptor
  // matches only itself.
  if (x == nullptr || y == nullptr || x->nb_components != y->nb_components ||
      x->log2_chroma_w != y->log2_chroma_w || x->log2_chroma_h != y->log2_chroma_h ||
      (x->flags & ~AV_PIX_FMT_FLAG_BE) != (y->flags & ~AV_PIX_FMT_FLAG_BE) ||
      (x->flags & AV_PIX_FMT_FLAG_BE) != (y->flags & AV_PIX_FMT_FLAG_BE)) {
    return false;
  }
  for (int i = 0; i < x->nb_components; ++i) {
    const AVComponentDescriptor& p = x->comp[i];
    const AVComponentDescriptor& q = y->comp[i];
    if (p.plane != q.plane || p.step != q.step || p.offset != q.offset || p.shift != q.shift ||
        p.depth != q.depth) {
      return false;
    }
  }
  return true;
}

int CountOf(uint64_t layout) {
  AVChannelLayout channels;
  av_channel_layout_from_mask(&channels, layout);
  const int count = channels.nb_channels;
  av_channel_layout_uninit(&channels);
  return count;
}

std::unique_ptr<AbstractEncoder> MakeInnerEncoder(const CodecContextPtr& context,
                                                  FFmpegEncoder::EncoderKind kind,
                                                  bool system_audio) {
  if (kind == FFmpegEncoder::kAppleProres) return std::make_unique<ProresEncoder>(context);
  if (system_audio) return std::make_unique<MFEncoder>(context);
  return std::make_unique<Encoder>(context);
}

}  // namespace

FFmpegEncoder::~FFmpegEncoder() = default;

bool FFmpegEncoder::IsHardwareEncoder() const {
  const auto& kinds = HardwareKinds();
  if (std::find(kinds.begin(), kinds.end(), encoderKind) != kinds.end()) return true;
  // Catches hardware encoders that are not in the list by FFmpeg's own capability flag. The null
  // tests cover calls before a context exists.
  return codecContext && codecContext->codec &&
         (codecContext->codec->capabilities & AV_CODEC_CAP_HARDWARE);
}

// The steps depend on each other: the encoder must be chosen before settings are applied, the bit
// rate corrections need the applied values, and the rate checks must pass before the frame rate is
// inverted. codecContext is replaced early and stays replaced when a later step refuses the
// settings; Open then records the error, which blocks encoding.
ErrorPtr FFmpegEncoder::InitCodecContext(const EncoderSettings& settings) {
  if (!settings.contains(Key::kCodecID)) LOG(I) << "no codecID set, use H264 default.";
  const auto id = Read(settings, Key::kCodecID, AV_CODEC_ID_H264);
  if (!settings.contains(Key::kEnableVideoHwaccel)) LOG(I) << "no hwaccel set, use true default.";
  const bool hardware = Read(settings, Key::kEnableVideoHwaccel, true);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  const bool is_video = descriptor != nullptr && descriptor->type == AVMEDIA_TYPE_VIDEO;
  const auto soft_hevc = Read(settings, Key::kSoftHevcEncoder, SoftHevcEncoder::kDefault);
  // Cleared so that a reopen which computes no duration does not keep the previous stream's.
  frameDuration = 0;

  CodecContextPtr context;
  // Audio, and an id that FFmpeg has no descriptor for, never take the hardware path, even with
  // hardware enabled, which is the default.
  if (hardware && is_video) {
    context = NewAVHwaccelEncodeContextFromID(id, Read(settings, Key::kHwaccelType, kHwaccelNone));
  } else if (id == AV_CODEC_ID_HEVC) {
    context = NewSoftHevcEncodeContext(id, soft_hevc);
  } else {
    context = NewAVEncodeContextFromID(id);
  }
  if (!context) return MakeError(kNoEncoder, kEncoderErrorDomain);
  codecContext = context;
  encoderName = context->codec->name;
  encoderKind = KindOf(encoderName);
  // The context still belongs to FFmpeg's ProRes encoder; only kind and name change, and the kind
  // makes MakeInnerEncoder choose ProresEncoder.
  if (id == AV_CODEC_ID_PRORES) {
    const bool apple = Read(settings, Key::kPreferAppleProres, true);
    LOG(I) << "Prores preferApple " << (apple ? 1 : 0);
    if (apple) {
      encoderKind = kAppleProres;
      encoderName = "AppleOfficialProres";
    }
  }

  // A std::map runs in key order, so settings are applied by rising enum value, however the caller
  // filled the bag. Renumbering keys would change that order.
  for (const auto& [key, value] : settings) ParseSetting(key, value);

  if (encoderKind == kH264Qsv) context->rc_max_rate = context->bit_rate;
  if (encoderKind == kH264Amf || encoderKind == kHevcAmf) CapAmfBitRate();
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (id == AV_CODEC_ID_HEVC) context->codec_tag = kHvc1;

  if (ErrorPtr missing = FindMissingSetting(settings, context->codec_type)) return missing;
  if (ErrorPtr refused = CheckRates(*context)) return refused;
  if (context->codec_type == AVMEDIA_TYPE_VIDEO) {
    const AVRational rate = context->framerate;
    // Taken before the time base may be replaced below, so it counts ticks of the configured one.
    // At 1/90000 and 30 frames per second a frame lasts 90000 / 30 = 3000 ticks; at 1/1000 it is
    // 33.3, rounded to 33.
    frameDuration =
        av_rescale_q_rnd(1, {rate.den, rate.num}, context->time_base, AV_ROUND_NEAR_INF);
    static constexpr std::array kInverseRateKinds = {kLibx264,   kLibx265, kH264Nvenc,
                                                     kHevcNvenc, kH264Amf, kHevcAmf};
    if (std::ranges::find(kInverseRateKinds, encoderKind) != kInverseRateKinds.end()) {
      context->time_base = {rate.den, rate.num};
      LOG(V) << "update encoder timebase to inv(framerate).";
      if ((encoderKind == kH264Amf || encoderKind == kHevcAmf) &&
          !CheckAMFSizeSupport(kHwaccelAMF, id, true, context->width, context->height)) {
        return MakeError(kOpenFailed, kEncoderErrorDomain,
                         StringPrintf("amf encoder for codec: %d not support size(%dx%d)", id,
                                      context->width, context->height));
      }
    }
    if (hardware) {
      if (settings.contains(Key::kExternalHwaccelContext)) {
        externalHwaccelContext = Read(settings, Key::kExternalHwaccelContext, (void*)nullptr);
        LOG(I) << "external hwaccel context: "
               << (externalHwaccelContext ? StringPrintf("%p", externalHwaccelContext) : "null");
      }
      BindHwaccelContext(hwaccelContext);
    }
  }
  return nullptr;
}

void FFmpegEncoder::CapAmfBitRate() {
  const std::optional<HwaccelHint> hint = GlobalHwaccelHint::GetInstance().Get();
  const int codec = encoderKind == kH264Amf ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  int64_t limit = 0;
  if (hint) {
    for (const AmfCodecCapability& capability : hint->amfPlatform.capabilities) {
      // Entries without a positive limit are passed over, so a limit of 0 after the loop means
      // that nothing usable was found. Among several the largest wins: with 50 and 80 Mbit/s, a
      // request for 100 is cut to 80 and one for 60 stays.
      if (capability.codecId == codec && capability.maxBitrate >= 1) {
        limit = std::max(limit, capability.maxBitrate);
      }
    }
  }
  if (limit == 0) {
    LOG(W) << "no avail cap is found, limit max bit rate to 100MB";
    limit = kAmfBitRateLimit;
  }
  if (limit < codecContext->bit_rate) {
    LOG(W) << "the bit rate set to amf encoder may too large, limiting the value to " << limit;
    codecContext->bit_rate = limit;
  }
}

ErrorPtr FFmpegEncoder::BindHwaccelContext(const HwaccelContext* given) {
  AVCodecContext& context = *codecContext;
  if (context.pix_fmt != AV_PIX_FMT_CUDA) return nullptr;
  LOG(I) << "config nvidia enc hwacceltrue ctx";
  BufferRef device;
  if (given != nullptr && given->ref() != nullptr) {
    // The given reference holds a frames context, not a device. Its device is reused, with a
    // reference of its own, so that the caller's frames and the encoder's share one CUDA device.
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(given->ref()->data);
    device.reset(av_buffer_ref(frames->device_ref));
  } else {
    Dictionary options;
    if (externalHwaccelContext != nullptr) {
      options.SetInt("cuda_context", reinterpret_cast<intptr_t>(externalHwaccelContext));
    }
    AVBufferRef* created = nullptr;
    if (const int ret =
            av_hwdevice_ctx_create(&created, AV_HWDEVICE_TYPE_CUDA, "cuvid", options.get(), 0);
        ret < 0) {
      return MakeAVEncoderError(ret, "");
    }
    device.reset(created);
  }
  CHECK(device != nullptr);
  BufferRef frames(av_hwframe_ctx_alloc(device.get()));
  CHECK(frames != nullptr);
  auto* setup = reinterpret_cast<AVHWFramesContext*>(frames->data);
  // Format and size must be set before av_hwframe_ctx_init, which builds the pool from them. The
  // frames live in CUDA memory with NV12 content.
  setup->format = AV_PIX_FMT_CUDA;
  setup->sw_format = AV_PIX_FMT_NV12;
  setup->width = context.width;
  setup->height = context.height;
  if (const int ret = av_hwframe_ctx_init(frames.get()); ret < 0) {
    LOG(V) << "av_hwframe_ctx_init failed:" << ret << ", err:" << AVErrorToString(ret);
    return MakeAVEncoderError(ret, "");
  }
  context.hw_frames_ctx = av_buffer_ref(frames.get());
  context.pix_fmt = AV_PIX_FMT_CUDA;
  context.sw_pix_fmt = AV_PIX_FMT_NV12;
  hwFramesHolder = std::make_shared<HwaccelContext>(frames.get());
  return nullptr;
}

ErrorPtr FFmpegEncoder::Open(const EncoderSettings& settings) {
  if (ErrorPtr error = InitCodecContext(settings)) {
    LOG(V) << "err:" << *error;
    return lastError =
               MakeError(kOpenFailed, kEncoderErrorDomain,
                         "open encoder failed while init context(" + error->description + ")");
  }
  AVCodecContext& context = *codecContext;
  const bool restore_videotoolbox =
      encoderKind == kHevcVideoToolbox && context.pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX;
  // The inner encoder is opened with NV12 and the format is put back right after, on failure too,
  // because CheckFrame compares incoming frames with pix_fmt.
  if (restore_videotoolbox) context.pix_fmt = AV_PIX_FMT_NV12;

  encoder.reset();
  const bool system_audio = context.codec_id == AV_CODEC_ID_AAC && preferSystemAudioEncoder;
  encoder = innerEncoderFactory ? innerEncoderFactory(codecContext, encoderKind, system_audio)
                                : MakeInnerEncoder(codecContext, encoderKind, system_audio);
  const int ret = encoder ? encoder->Open() : AVERROR_ENCODER_NOT_FOUND;
  if (restore_videotoolbox) context.pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;
  if (ret != 0) {
    LOG(V) << "err:" << AVErrorToString(ret);
    if (system_audio) {
      LOG(V) << "open system audio encoder failed, fallback to soft encoder";
      // The bag is copied because the caller's is const. With the preference turned off here and
      // in the member below, the nested Open does not take the system path again, so there is one
      // retry at most.
      EncoderSettings fallback = settings;
      fallback[Key::kPreferSystemAudioEncoder] = false;
      // The mask is a member of a union and is valid only for native order, so other orders count
      // as 0.
      const auto layout =
          context.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? context.ch_layout.u.mask : 0;
      // Filled in before the nested Open, which replaces codecContext and with it the object that
      // `context` refers to. Values that the context lacks come from the settings.
      codecutils::SystemAACodecFailureInfo info{.is_encoder = true, .at_open = true};
      info.sample_rate =
          context.sample_rate > 0 ? context.sample_rate : Read(fallback, Key::kAudioSampleRate, 0);
      info.bit_rate =
          context.bit_rate > 0 ? context.bit_rate : Read(fallback, Key::kAudioBitrate, 0);
      info.channel_layout =
          layout != 0 ? layout : Read(fallback, Key::kAudioChannelLayout, uint64_t{0});
      info.channels = context.ch_layout.nb_channels > 0 ? context.ch_layout.nb_channels
                                                        : CountOf(info.channel_layout);
      codecutils::SystemAACodecStatisticsCollector::Shared().AddEncoderFailure(info);
      preferSystemAudioEncoder = false;
      return Open(fallback);
    }
    return lastError = MakeError(kOpenFailed, kEncoderErrorDomain,
                                 "open encoder failed(" + AVErrorToString(ret) + ")");
  }
  LOG(I) << "Open FFmpegEncoder:" << encoderName;
  LOG(I) << "Extradata size: " << context.extradata_size;
  // A successful open leaves nothing of an earlier failure.
  lastError.reset();
  // Has to follow the open, which fills in the extradata. A failure here goes to lastError and so
  // blocks encoding, though the encoder itself did open.
  if (forceVideoToolbox4KAlbumCompatible && context.extradata_size > 0) {
    if ((lastError = ForceChangeExtradataLevel())) return lastError;
  }
  if (videoToolboxFormatSwapped) context.pix_fmt = AV_PIX_FMT_VIDEOTOOLBOX;

  if (context.codec_type == AVMEDIA_TYPE_AUDIO && context.sample_rate > 0) {
    // The encoder reports its frame_size once it is open. 1024 samples at 48000 Hz in a 1/90000
    // time base give 1024 * 90000 / 48000 = 1920 ticks. Without any sample count the duration is
    // 0.
    const int samples = context.frame_size > 0                ? context.frame_size
                        : context.codec_id == AV_CODEC_ID_AAC ? kAacFrameSamples
                                                              : 0;
    frameDuration = av_rescale_q(samples, {1, context.sample_rate}, context.time_base);
  }

  // Dropped first, so that after a reopen or a fallback no converter from the earlier open
  // remains.
  audioResampler.reset();
  if (system_audio) {
    audioResampler = std::make_shared<AudioResampler>(context.time_base);
    audioResampler->SetOutputSampleFormat(AV_SAMPLE_FMT_S16);
    audioResampler->SetOutputSampleRate(context.sample_rate);
    audioResampler->SetOutputChannelLayout(
        context.ch_layout.nb_channels,
        context.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? context.ch_layout.u.mask : 0);
  }
  return nullptr;
}

ErrorPtr FFmpegEncoder::ForceChangeExtradataLevel() {
  uint8_t* extradata = codecContext->extradata;
  const int size = codecContext->extradata_size;
  int level_at = -1;
  // After a start code of 00 00 01 come the NAL header, profile and constraint bytes of an H.264
  // SPS, which puts the level at 3 + 3 = 6; a four-byte start code moves it to 7. The size tests
  // keep that index inside the buffer.
  if (size > 6 && extradata[2] == 1) {
    level_at = 6;
  } else if (size > 7 && extradata[3] == 1) {
    level_at = 7;
  }
  if (level_at < 0) {
    LOG(V) << "extradata not found nalu splitter.";
    return MakeError(kNoStartCode, kEncoderErrorDomain, "extradata not found nalu splitter.");
  }
  // Lowers only: 51 becomes 50, while 41 stays. One byte is overwritten in place, so the extradata
  // size does not change.
  if (extradata[level_at] > kAlbumLevel) {
    LOG(I) << "force change videotoolbox sps level from " << int{extradata[level_at]} << " to 50";
    extradata[level_at] = kAlbumLevel;
  }
  return nullptr;
}

ErrorPtr FFmpegEncoder::CheckFrame(const AVFrame& frame) const {
  const AVCodecContext& context = *codecContext;
  // The J format means full range even when the frame leaves it unspecified. A VideoToolbox frame
  // of the expected format borrows the context's range, so range alone never makes it a mismatch.
  const auto range_of = [&](const AVFrame& f) {
    if (f.format == AV_PIX_FMT_YUVJ420P && f.color_range == AVCOL_RANGE_UNSPECIFIED) {
      return AVCOL_RANGE_JPEG;
    }
    if (f.format == AV_PIX_FMT_VIDEOTOOLBOX && f.format == context.pix_fmt)
      return context.color_range;
    return f.color_range;
  };
  const bool mismatch = frame.format != context.pix_fmt || range_of(frame) != context.color_range;
  if (mismatch) {
    LOG(W) << "encode frame pixel format or color range not match with the encoder setting: "
           << "frame format: "
           << NameOr(av_get_pix_fmt_name(AVPixelFormat(frame.format)), "unkonwn")
           << ", color range: " << NameOr(av_color_range_name(frame.color_range), "unknown")
           << ", encoder setting frame format: "
           << NameOr(av_get_pix_fmt_name(context.pix_fmt), "unknown")
           << ", color range name: " << NameOr(av_color_range_name(context.color_range), "unknown");
  }
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
  const bool hardware_frame = descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL);
  if (hardware_frame) {
    // A hardware frame has no planes in ordinary memory to compare, so the layout test below is
    // skipped. A software encoder accepts it only if format and range match.
    if (!mismatch || IsHardwareEncoder()) return nullptr;
    return MakeError(kHardwareFrameToSoftware, kEncoderErrorDomain,
                     "software encoder met hardware frame");
  }
  // The encoder reads the planes of its own format and size from the frame, whatever it holds.
  const int expected = context.pix_fmt == AV_PIX_FMT_CUDA ? context.sw_pix_fmt : context.pix_fmt;
  // A mismatch in range alone passes with the warning, since the planes are the same. A larger
  // frame is fine, but a smaller one would make the encoder read past its planes. For CUDA, an
  // NV12 frame in system memory is accepted.
  if ((mismatch && !SamePlaneLayout(frame.format, expected)) || frame.width < context.width ||
      frame.height < context.height) {
    return MakeAVEncoderError(AVERROR(EINVAL), "frame layout not match");
  }
  return nullptr;
}

ErrorPtr FFmpegEncoder::EncodeFrame(const FramePtr& frame, std::vector<PacketPtr>* packets) {
  if (lastError) return lastError;
  if (!encoder || !frame || packets == nullptr)
    return MakeAVEncoderError(AVERROR(EINVAL), "send frame");
  // Writes to the caller's frame: the fixed quantiser travels with every frame.
  if (qscaleSet) frame->quality = codecContext->global_quality;
  if (codecContext->codec_type == AVMEDIA_TYPE_VIDEO) {
    // A refused frame is not stored in lastError, so the next frame can still be encoded.
    if (ErrorPtr error = CheckFrame(*frame)) return error;
  }
  // Frames already in S16 go straight on. That includes the resampler's own output, which SendEOF
  // sends through here, so it is not converted twice.
  if (audioResampler && frame->format != AV_SAMPLE_FMT_S16) {
    std::vector<FramePtr> converted;
    if (const int ret = audioResampler->Convert(frame.get(), &converted); ret != 0) {
      return MakeAVEncoderError(ret, "convert audio frame failed");
    }
    for (const FramePtr& each : converted) {
      if (ErrorPtr error = SendAndReceive(each, packets)) return error;
    }
    return nullptr;
  }
  return SendAndReceive(frame, packets);
}

ErrorPtr FFmpegEncoder::SendAndReceive(const FramePtr& frame, std::vector<PacketPtr>* packets) {
  if (const int ret = encoder->SendFrame(frame); ret != 0) {
    return MakeAVEncoderError(ret, "send frame");
  }
  // Emptying the encoder after every frame leaves it able to take the next one; a refusal because
  // of waiting packets would be returned as an error above. EAGAIN means that it wants more input,
  // so a frame may yield no packet at all.
  for (;;) {
    PacketPtr packet;
    const int ret = encoder->ReceivePacket(packet);
    if (ret == AVERROR(EAGAIN)) return nullptr;
    if (ret != 0) return MakeAVEncoderError(ret, "receive packet");
    SetDuration(*packet);
    packets->push_back(packet);
  }
}

void FFmpegEncoder::SetDuration(AVPacket& packet) const {
  // An audio encoder knows how many samples each packet holds; its last one is often shorter.
  if (codecContext->codec_type == AVMEDIA_TYPE_AUDIO && packet.duration > 0) return;
  // Video packets get the computed value even if the encoder set one; audio gets it only where
  // none was given.
  packet.duration = frameDuration;
}

ErrorPtr FFmpegEncoder::SendEOF(std::vector<PacketPtr>* packets) {
  if (lastError) return lastError;
  if (!encoder || packets == nullptr) return MakeAVEncoderError(AVERROR(EINVAL), "send eof");
  // The samples still held by the resampler have to reach the encoder before its end of stream,
  // after which it takes no more frames.
  if (audioResampler) {
    std::vector<FramePtr> rest;
    if (const int ret = audioResampler->Flush(&rest); ret != 0) {
      return MakeAVEncoderError(ret, "resampler send eof failed");
    }
    for (const FramePtr& frame : rest) {
      if (ErrorPtr error = EncodeFrame(frame, packets)) return error;
    }
  }
  // AVERROR_EOF means that the end was already signalled, so a second call goes on to the drain
  // instead of failing here.
  if (const int ret = encoder->SendEOF(); ret != 0 && ret != AVERROR_EOF) {
    return MakeAVEncoderError(ret, "send eof");
  }
  for (;;) {
    PacketPtr packet;
    const int ret = encoder->ReceivePacket(packet);
    // Here EOF is the normal end, and EAGAIN, which ends the loop in SendAndReceive, counts as an
    // error.
    if (ret == AVERROR_EOF) return nullptr;
    // A drain that ends otherwise has lost the stream's last packets.
    if (ret != 0) return MakeAVEncoderError(ret, "receive packet");
    SetDuration(*packet);
    packets->push_back(packet);
  }
}

}  // namespace tvq
