/*
 * Opens decoders from a settings bag and falls back to plainer decoding when a requested mode
 * fails. Open works on its own copy of the settings, switches one feature off after a failed
 * attempt, and tries again until an attempt succeeds or nothing is left to drop. In each attempt
 * InitCodecContext chooses hardware or software, makes the codec context and has the settings
 * applied to it; only then does DoOpen build and open the inner decoder over it. The outcome of an
 * attempt lives in members, so Reset runs between attempts. FallbackSoftDecoder replaces a decoder
 * that is already open and queues the kept packets.
 */
#include "media/codec/decode/ffmpeg_decoder.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "base/string_printf.h"
#include "media/codec/checks/aac_failure_collector.h"
#include "media/codec/mf/mf_decoder.h"
#include "media/codec/settings_reader.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/decode/decoder.h"
#include "media/toolbox/hwaccel/hwaccel_choice.h"

namespace tvq {
namespace {

using Key = DecoderSettingKey;

constexpr int kNoSuchCodec = -57011001;
// Asks hardware decoders not to announce flexible YUV 4:2:0 output.
constexpr int kDontSetYuv420FlexibleFlag = 0x400;
// A scale this close to 0 or 1 counts as no scaling: 0.999995 leaves the output size unset.
constexpr double kScaleEpsilon = 1e-5;

// Only ever goes up, so the id of a destroyed decoder does not turn up again in the log under a
// later one.
std::atomic<int> g_decoder_count{0};

// The type of the absent value fixes T, and with it the type that the setting is read as. That is
// why callers spell out uint64_t{0} or a cast null pointer instead of a bare 0 or nullptr.
template <typename T>
T Read(const DecoderSettings& settings, Key key, T absent) {
  return ReadSetting(settings, key, absent);
}

bool IsAac(AVCodecID id) { return id == AV_CODEC_ID_AAC; }

void SetPrivateInt(AVCodecContext& context, const char* name, int64_t value) {
  // The result is dropped on purpose of one bag for many codecs: av_opt_set_int only returns an
  // error for an option that the codec does not have. Codecs without private data have nothing to
  // set.
  if (context.priv_data != nullptr) av_opt_set_int(context.priv_data, name, value, 0);
}

void SetPrivateText(AVCodecContext& context, const char* name, const char* value) {
  if (context.priv_data != nullptr) av_opt_set(context.priv_data, name, value, 0);
}

std::unique_ptr<AbstractDecoder> MakeInnerDecoder(const CodecContextPtr& context,
                                                  HWVideoAccelType /*type*/, bool system_audio) {
  if (system_audio) return std::make_unique<MFDecoder>(context);
  return std::make_unique<Decoder>(context);
}

codecutils::SystemAACodecFailureInfo DecoderFailure(const AVCodecContext* context,
                                                    const DecoderSettings& settings, bool at_open) {
  // The context knows better than the settings once it holds a value, and 0 or less counts as
  // unset. With 0 channels in the context and 2 in the settings, the report says 2.
  const auto pick = [](auto from_context, auto from_settings) {
    return from_context > 0 ? from_context : from_settings;
  };
  codecutils::SystemAACodecFailureInfo info{.is_encoder = false, .at_open = at_open};
  info.channels =
      pick(context ? context->ch_layout.nb_channels : 0, Read(settings, Key::kAudioChannels, 0));
  info.sample_rate =
      pick(context ? context->sample_rate : 0, Read(settings, Key::kAudioSampleRate, 0));
  info.bits_per_coded_sample = pick(context ? context->bits_per_coded_sample : 0,
                                    Read(settings, Key::kBitsPerCodedSample, 0));
  // The mask shares a union with a pointer to a custom channel map, so it may be read only when
  // the order is native.
  const uint64_t mask = context && context->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                            ? context->ch_layout.u.mask
                            : 0;
  info.channel_layout = mask != 0 ? mask : Read(settings, Key::kAudioChannelLayout, uint64_t{0});
  return info;
}

// (width, height) to whether high frame rates decode there; the first verdict stays.
struct HighFpsVerdicts {
  std::mutex mutex;
  std::map<std::pair<int, int>, std::pair<int, bool>> by_size;

  static HighFpsVerdicts& Get() {
    static HighFpsVerdicts verdicts;
    return verdicts;
  }
  void Record(int width, int height, int codec_id, bool supported) {
    const std::lock_guard lock(mutex);
    // An entry that exists is left alone. The codec id is stored beside the verdict and is not
    // part of the key, so a size has one verdict.
    by_size.try_emplace({width, height}, codec_id, supported);
  }
};

}  // namespace

void FFmpegDecoder::RecordHighFpsVerdict(int width, int height, int codec_id, bool supported) {
  HighFpsVerdicts::Get().Record(width, height, codec_id, supported);
}

FFmpegDecoder::FFmpegDecoder()
    : id_(g_decoder_count.fetch_add(1)), innerFactory_(MakeInnerDecoder) {}

FFmpegDecoder::~FFmpegDecoder() {
  LOG(I) << name_ << "destructed: " << StringPrintf("%p", static_cast<void*>(this));
  // The inner decoder was built over the codec context, so it goes before the members are
  // destroyed in their own order.
  decoder_.reset();
}

AVCodecID FFmpegDecoder::codec_id() const {
  return codecContext_ ? codecContext_->codec_id : AV_CODEC_ID_NONE;
}

ErrorPtr FFmpegDecoder::Open(const DecoderSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  // A second open starts from scratch, whatever the first left behind.
  Reset();
  DecoderSettings working = settings;
  ErrorPtr error = DoOpen(working);
  // Each turn switches off the feature that was on trial, so the loop ends. With switching to
  // software allowed, a video opened in high-frame-rate mode can take three attempts: that mode,
  // then plain hardware, then software. System AAC takes two at most.
  while (error) {
    // Without a context no decoder exists for this codec, not even in software, because
    // InitCodecContext has already tried that. Another round could not help.
    if (!codecContext_) {
      LOG(I) << name_ << "Codec unsupport, failed open: " << *error;
      break;
    }
    if (highFpsModeDetecting_) {
      LOG(I) << name_ << "high fps mode for resolution: " << codecContext_->width << "x"
             << codecContext_->height << " is not supported, failed open: " << *error;
      RecordHighFpsVerdict(codecContext_->width, codecContext_->height, codecContext_->codec_id,
                           false);
      working[Key::kHighFpsMode] = false;
    } else if (!hwDecodeDetecting_) {
      break;
    } else if (preferSystemAudioDecoder_ && IsAac(codec_id())) {
      LOG(V) << name_ << "open system aac decoder failed, " << *error
             << " switch to software decoding";
      working[Key::kPreferSystemAudioDecoder] = false;
      codecutils::SystemAACodecStatisticsCollector::Shared().AddDecoderFailure(
          DecoderFailure(codecContext_.get(), working, true));
    } else {
      LOG(V) << name_ << "hardware decoder detecting finish, not support resolution: "
             << codecContext_->width << "x" << codecContext_->height
             << " is not supported, failed open: " << *error << "switch to software decoding";
      working[Key::kEnableVideoHwaccel] = false;
    }
    // Has to come after the branches above: they read the size, the codec id and the audio
    // parameters from the context that this drops.
    Reset();
    error = DoOpen(working);
  }
  // The time covers the whole call, failed attempts included.
  if (codecContext_ && codecContext_->codec_type == AVMEDIA_TYPE_VIDEO) {
    const std::chrono::duration<double, std::milli> cost = std::chrono::steady_clock::now() - start;
    LOG(I) << "open video decoder cost: " << cost.count() << " ms "
           << StringPrintf("%p", static_cast<void*>(this));
  }
  return error;
}

ErrorPtr FFmpegDecoder::DoOpen(const DecoderSettings& settings) {
  // Holds the settings of the latest attempt, not those the caller gave. FallbackSoftDecoder
  // starts from them, so a feature that Open has dropped stays dropped.
  settings_ = settings;
  if (ErrorPtr error = InitCodecContext(settings)) return lastError_ = error;

  decoder_.reset();
  const bool system_audio = preferSystemAudioDecoder_ && IsAac(codec_id());
  decoder_ = innerFactory_(codecContext_, hwaccelType_, system_audio);
  if (!decoder_) decoder_ = std::make_unique<Decoder>(codecContext_);
  // The choice must reach the decoder before it opens. The cast is checked because the factory may
  // return another kind of decoder, which has no such switch.
  if (hwaccelType_ == kHwaccelQSV) {
    if (auto* ffmpeg = dynamic_cast<Decoder*>(decoder_.get())) {
      ffmpeg->set_qsv_gpu_copy(copyVideoHwaccel_);
    }
  }
  // The context stays in place after a failure here. That is how Open tells a decoder that would
  // not open, which is worth another attempt, from a codec that does not exist.
  if (const int ret = decoder_->Open(); ret != 0) {
    return lastError_ = MakeAVDecoderError(ret, "Open Decoder");
  }

  std::string codec_name = codecContext_->codec ? codecContext_->codec->name : "unknown";
  // These two run inside FFmpeg's ordinary decoders, whose name alone would read like software in
  // the log.
  if (enableVideoHwaccel_ && (hwaccelType_ == kHwaccelD3D11VA || hwaccelType_ == kHwaccelDXVA2)) {
    codec_name += "_" + HwaccelTypeName(hwaccelType_);
  }
  LOG(V) << name_ << "Open FFmpegDecoder:" << codec_name << ", "
         << StringPrintf("%p", static_cast<void*>(this));
  if (decoderInfoCallback_ && !enableVideoHwaccel_) {
    decoderInfoCallback_({id_, false, copyVideoHwaccel_, codec_id()});
  }
  if (codecContext_->hw_frames_ctx != nullptr) {
    hwaccelDecodeContext_ = std::make_shared<HwaccelContext>(codecContext_->hw_frames_ctx);
    LOG(I) << "set hwaccel decode context";
  }
  return nullptr;
}

ErrorPtr FFmpegDecoder::InitCodecContext(const DecoderSettings& settings) {
  const auto id = Read(settings, Key::kCodecID, AV_CODEC_ID_H264);
  enableVideoHwaccel_ = Read(settings, Key::kEnableVideoHwaccel, true);
  copyVideoHwaccel_ = Read(settings, Key::kCopyVideoHwaccel, false);
  preferOfficialHwaccel_ = Read(settings, Key::kPreferOfficialHwaccel, false);
  const int width = Read(settings, Key::kVideoWidth, 0);
  const int height = Read(settings, Key::kVideoHeight, 0);

  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  if (descriptor == nullptr) {
    return MakeError(kNoSuchCodec, kDecoderErrorDomain, "no this codec: " + std::to_string(id));
  }
  const bool is_video = descriptor->type == AVMEDIA_TYPE_VIDEO;
  if (!is_video) enableVideoHwaccel_ = false;

  // The prefix of the log lines that follow. A decoder with id 3 and the tag main is logged as
  // h264[id:3](main), with a space after it.
  name_ = std::string(descriptor->name) + "[id:" + std::to_string(id_) + "]";
  if (const auto tag = Read(settings, Key::kDecoderTag, std::string()); !tag.empty()) {
    name_ += "(" + tag + ")";
  }
  name_ += " ";

  if (enableVideoHwaccel_) {
    if (!copyVideoHwaccel_) {
      externalHwaccelContext_ =
          Read(settings, Key::kExternalHwaccelContext, static_cast<void*>(nullptr));
      LOG(I) << name_ << "use external hwaccel context: "
             << (externalHwaccelContext_ ? StringPrintf("%p", externalHwaccelContext_) : "null");
    }
    hwaccelType_ = Read(settings, Key::kHwaccelType, kHwaccelNone);
    // None has two meanings here. From the settings it leaves the choice to the machine; after
    // that choice it means that nothing suits, and decoding goes on in software.
    if (hwaccelType_ == kHwaccelNone) {
      hwaccelType_ = ChooseHwaccelDecoderImpl(id, width, height, copyVideoHwaccel_);
    }
    LOG(I) << name_ << "select accel: " << HwaccelTypeName(hwaccelType_);
    if (hwaccelType_ == kHwaccelNone) enableVideoHwaccel_ = copyVideoHwaccel_ = false;
  }
  if (enableVideoHwaccel_) {
    keepD3D11FrameOnGpu_ = Read(settings, Key::kKeepD3D11FrameOnGpu, false);
    // Settled before the context is made, because the context is created for one mode or the
    // other. DoOpen later passes the same value to the QSV decoder.
    if (hwaccelType_ == kHwaccelQSV && !keepD3D11FrameOnGpu_) copyVideoHwaccel_ = true;
    codecContext_ = NewAVHwaccelDecodeContextFromID(id, copyVideoHwaccel_, externalHwaccelContext_,
                                                    hwaccelType_);
  }
  // Reached when software was asked for, and also when no hardware context could be made. A
  // missing hardware codec is therefore not an error, only a change to software.
  if (!codecContext_) {
    codecContext_ = NewAVDecodeContextFromID(id);
    // Software from here on: nothing may treat this context as a hardware one.
    enableVideoHwaccel_ = copyVideoHwaccel_ = false;
    hwaccelType_ = kHwaccelNone;
    if (!codecContext_) {
      return MakeError(kNoSuchCodec, kDecoderErrorDomain,
                       StringPrintf("Codec %s not support", descriptor->name));
    }
  }

  highFpsModeDetecting_ = is_video && Read(settings, Key::kHighFpsMode, false);
  // The order matters. This call creates the H.264 metadata filter, which ParseSettings needs when
  // it comes to the extradata. ParseSettings in turn sets the two members that the tests for a
  // hardware trial read below.
  ProcessVideoOutputSettings(id, settings);
  ParseSettings(settings);

  if (autoSwitchToSoftware_) {
    // A high-frame-rate attempt is not marked as a hardware trial as well. If it fails, Open drops
    // that mode first, and the next attempt is marked here.
    if (enableVideoHwaccel_ && is_video && !highFpsModeDetecting_) {
      hwDecodeDetecting_ = true;
      LOG(I) << name_ << "video hw decode detecting enabled";
    }
    if (preferSystemAudioDecoder_ && IsAac(id)) {
      hwDecodeDetecting_ = true;
      LOG(I) << name_ << "audio hw decode detecting enabled";
    }
  }
  return nullptr;
}

void FFmpegDecoder::ParseSettings(const DecoderSettings& settings) {
  AVCodecContext& context = *codecContext_;
  const auto flag = [](bool value) { return value ? "1" : "0"; };
  std::ostringstream text;
  // The map gives its keys in ascending order, and the audio cases rely on it: the channel layout
  // is set before the channel count is compared with it. A value held as the wrong type throws
  // from its cast, even in a case that only logs it.
  for (const auto& [key, value] : settings) {
    switch (key) {
      case Key::kCodecID: {
        const AVCodecDescriptor* d = avcodec_descriptor_get(any_cast<AVCodecID>(value));
        text << "codec: " << (d ? d->name : "null");
        break;
      }
      case Key::kEnableVideoHwaccel:
        text << ", enable video hwaccel: " << flag(any_cast<bool>(value));
        break;
      case Key::kCopyVideoHwaccel:
        text << ", copy video hwaccel: " << flag(any_cast<bool>(value));
        break;
      case Key::kThreads:
        context.thread_count = any_cast<int>(value);
        text << ", threads: " << context.thread_count;
        break;
      case Key::kDownsamplingFactor: {
        const int factor = any_cast<int>(value);
        if (context.codec && std::string_view(context.codec->name) == "libjpeg-turbo") {
          SetPrivateText(context, "jpegturbo_decode_downsampling_factor",
                         std::to_string(factor).c_str());
          text << ", downsampling factor: " << factor;
        }
        break;
      }
      case Key::kExtradata: {
        const auto extradata = any_cast<Extradata>(value);
        ApplyExtradata(extradata);
        text << ", extradata size: " << context.extradata_size;
        break;
      }
      case Key::kEglContext:
        if (void* egl = any_cast<void*>(value)) text << ", egl context: " << egl;
        break;
      case Key::kMaxOutFrameCount:
        // A count below 1 is passed over, which leaves the INT32_MAX that Reset put there.
        if (const int count = any_cast<int>(value); count >= 1) {
          maxOutFrameCount_ = count;
          text << ", max out frame count once time: " << count;
        }
        break;
      case Key::kVideoWidth:
        context.width = any_cast<int>(value);
        text << ", width:" << context.width;
        break;
      case Key::kVideoHeight:
        context.height = any_cast<int>(value);
        text << ", height:" << context.height;
        break;
      case Key::kVideoFramerate:
        context.framerate = any_cast<AVRational>(value);
        text << ", fps: " << av_q2d(context.framerate);
        break;
      case Key::kAutoSwitchToSoftware:
        autoSwitchToSoftware_ = any_cast<bool>(value);
        text << ", auto switch to software decoding: " << (autoSwitchToSoftware_ ? "yes" : "no");
        break;
      case Key::kPreferOfficialHwaccel:
        // InitCodecContext has already taken the value. The cast discards its result and serves
        // only to reject a value of another type.
        any_cast<bool>(value);
        text << ", prefer official hwaccel: " << flag(preferOfficialHwaccel_);
        break;
      case Key::kBitsPerCodedSample:
        context.bits_per_coded_sample = any_cast<int>(value);
        text << ", bits_per_coded_sample: " << context.bits_per_coded_sample;
        break;
      case Key::kAudioSampleFormat:
        context.sample_fmt = static_cast<AVSampleFormat>(any_cast<int>(value));
        text << ", sample_fmt: " << context.sample_fmt;
        break;
      case Key::kAudioSampleRate:
        context.sample_rate = any_cast<int>(value);
        text << ", sample_rate: " << context.sample_rate;
        break;
      case Key::kAudioChannelLayout: {
        const auto mask = any_cast<uint64_t>(value);
        // Frees what the old layout may own before it is overwritten. FFmpeg refuses a mask of 0,
        // so the layout then stays empty with 0 channels, and a channel count in the settings
        // decides.
        av_channel_layout_uninit(&context.ch_layout);
        av_channel_layout_from_mask(&context.ch_layout, mask);
        text << ", channel_layout: " << mask;
        break;
      }
      case Key::kAudioChannels: {
        const int channels = any_cast<int>(value);
        // The count decides only where no layout says more.
        if (context.ch_layout.nb_channels != channels) {
          av_channel_layout_uninit(&context.ch_layout);
          av_channel_layout_default(&context.ch_layout, channels);
        }
        text << ", channels: " << channels;
        break;
      }
      case Key::kPktTimebase:
        context.pkt_timebase = any_cast<AVRational>(value);
        text << ", pkt_timebase: {" << context.pkt_timebase.num << "," << context.pkt_timebase.den
             << "}";
        break;
      case Key::kMediaCodecPriority:
        SetPrivateInt(context, "mediacodec_priority", any_cast<int>(value));
        text << ", mc_priority: " << any_cast<int>(value);
        break;
      case Key::kMediaCodecLowLatency:
        SetPrivateInt(context, "mediacodec_low_latency", any_cast<int>(value));
        text << ", mc_low_latency: " << any_cast<int>(value);
        break;
      case Key::kCpuReadUsage:
        SetPrivateInt(context, "ahardwarebuffer_with_cpu_read_usage", any_cast<bool>(value));
        text << ", cpu read usage: " << flag(any_cast<bool>(value));
        break;
      case Key::kMediaCodecOperatingRate:
        SetPrivateInt(context, "mediacodec_operating_rate", any_cast<int>(value));
        text << ", operating-rate: " << any_cast<int>(value);
        break;
      case Key::kDontSetYuv420Flexible:
        if (any_cast<bool>(value)) {
          context.hwaccel_flags |= kDontSetYuv420FlexibleFlag;
          text << ", don't set yuv420flexible";
        }
        break;
      case Key::kPreferSystemAudioDecoder:
        preferSystemAudioDecoder_ = any_cast<bool>(value);
        text << ", preferSystemAudioDecoder: " << flag(preferSystemAudioDecoder_);
        break;
      case Key::kImageReaderMaxImages:
        SetPrivateInt(context, "imagereader_max_images", any_cast<int>(value));
        text << ", max-images: " << any_cast<int>(value);
        break;
      // This case and the next three only log. ProcessVideoOutputSettings has applied their values
      // by now.
      case Key::kForce10bitVideoOutputNV12:
        text << ", force10bitVideoOutputNV12: " << flag(any_cast<bool>(value));
        break;
      case Key::kVideoOutputWidth:
        text << ", outWidth:" << any_cast<int>(value);
        break;
      case Key::kVideoOutputHeight:
        text << ", outHeight:" << any_cast<int>(value);
        break;
      case Key::kVideoOutputScaleFactor:
        text << ", outScaleFactor:" << any_cast<double>(value);
        break;
      case Key::kAudioBlockAlign:
        context.block_align = any_cast<int>(value);
        text << ", blockAlign: " << context.block_align;
        break;
      // Keys such as kHwaccelType and kLowDelay end up here, because they are read by name before
      // this loop runs.
      default:
        break;
    }
  }
  LOG(I) << name_ << "settings: " << text.str();
}

void FFmpegDecoder::ApplyExtradata(const Extradata& given) {
  AVCodecContext& context = *codecContext_;
  av_freep(&context.extradata);
  context.extradata_size = 0;
  // The filter was made on the strength of the settings alone; only with the extradata at hand can
  // it be decided whether this stream needs it. Once dropped, it stays away until the next open.
  if (h264MetadataFilter_ && !H264MetadataBsfFilter::ShouldFilter(&context, given)) {
    h264MetadataFilter_.reset();
  }
  Extradata bytes = given;
  if (h264MetadataFilter_) {
    LOG(W) << name_ << " apply h264 sps rewriter";
    bytes = h264MetadataFilter_->FilterExtradata(given);
  }
  // FFmpeg frees this block with the context, so it must come from av_malloc or a relative. Its
  // bitstream readers may read past the end, so zeroed padding follows the data. The padding is
  // not part of extradata_size: 40 bytes of data give a size of 40 in a longer block.
  context.extradata =
      static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  CHECK(context.extradata != nullptr) << "av_mallocz extradata failed.";
  std::copy(bytes.data(), bytes.data() + bytes.size(), context.extradata);
  // Taken from the bytes that were copied, since rewriting the SPS can change the length of what
  // was given.
  context.extradata_size = bytes.size();
}

void FFmpegDecoder::ProcessVideoOutputSettings(AVCodecID id, const DecoderSettings& settings) {
  AVCodecContext& context = *codecContext_;
  if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
    const int width = Read(settings, Key::kVideoWidth, 0);
    const int height = Read(settings, Key::kVideoHeight, 0);
    int out_width = Read(settings, Key::kVideoOutputWidth, 0);
    int out_height = Read(settings, Key::kVideoOutputHeight, 0);
    const double scale = Read(settings, Key::kVideoOutputScaleFactor, 1.0);
    refreshCnt = Read(settings, Key::kIntraRefreshCount, 0);
    // An output size counts only when both sides are given, and then the scale is ignored.
    // Otherwise the scale applies to the input size: 1280 by 720 at 0.33 becomes 422 by 237, cut
    // down to whole pixels.
    if (out_width < 1 || out_height < 1) {
      out_width = out_height = 0;
      if (scale > kScaleEpsilon && scale < 1 - kScaleEpsilon) {
        if (width < 1 || height < 1) {
          LOG(W) << "kVideoOutputScaleFactor require kVideoWidth and kVideoHeight";
        } else {
          out_width = static_cast<int>(width * scale);
          out_height = static_cast<int>(height * scale);
        }
      }
    }
    // The upper bound keeps the + 1 below from overflowing. The lower one also catches a scaled
    // side that was cut down to 0, such as 1 at a scale of 0.5.
    if (out_width < 1 || out_width > INT32_MAX - 1 || out_height < 1 ||
        out_height > INT32_MAX - 1) {
      outWidth_ = outHeight_ = 0;
    } else if (!enableVideoHwaccel_) {
      // Rounds up to even, as 4:2:0 chroma needs: 422 stays 422 and 237 becomes 238.
      outWidth_ = (out_width + 1) / 2 * 2;
      outHeight_ = (out_height + 1) / 2 * 2;
      SetPrivateInt(context, "cv_pix_width", outWidth_);
      SetPrivateInt(context, "cv_pix_height", outHeight_);
    }
  } else {
    outWidth_ = outHeight_ = 0;
  }
  force10bitVideoOutputNV12_ = Read(settings, Key::kForce10bitVideoOutputNV12, false);

  const std::string_view decoder_name = context.codec ? context.codec->name : "";
  const int format_from_extradata = Read(settings, Key::kCmVideoFormatFromExtradata, -1);
  if (decoder_name == "h264_videotoolboxasync") {
    // A value other than these three sets nothing and leaves the decoder's own default.
    switch (Read(settings, Key::kCodecOutputColorSpace, kCodecOutputAuto)) {
      case kCodecOutputAuto:
        LOG(I) << name_ << "codec output color space set to auto";
        SetPrivateText(context, "cv_pix_fmt_type", "auto");
        break;
      case kCodecOutputVideoRange:
        LOG(I) << name_ << "codec output color space set to video range";
        SetPrivateText(context, "cv_pix_fmt_type",
                       "kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange");
        break;
      case kCodecOutputFullRange:
        LOG(I) << name_ << "codec output color space set to full range";
        SetPrivateText(context, "cv_pix_fmt_type",
                       "kCVPixelFormatType_420YpCbCr8BiPlanarFullRange");
        break;
    }
    SetPrivateInt(context, "cm_video_format_description_create_from_extradata",
                  format_from_extradata);
  } else if (decoder_name == "hevc_videotoolboxasync") {
    // The colour space from the settings is not read for HEVC, which gets automatic in each case.
    LOG(I) << name_ << "hevc_videotoolboxasync output color space set to auto";
    SetPrivateText(context, "cv_pix_fmt_type", "auto");
    if (force10bitVideoOutputNV12_) SetPrivateText(context, "force_10bit_output_nv12", "1");
    SetPrivateInt(context, "cm_video_format_description_create_from_extradata",
                  format_from_extradata);
  }

  const bool low_delay = Read(settings, Key::kLowDelay, false);
  // Creates the filter only as a candidate. ApplyExtradata makes the decision, and without
  // extradata in the settings the filter stays. The low-delay flag further down is set for other
  // codecs too.
  if (low_delay && id == AV_CODEC_ID_H264) {
    h264MetadataFilter_ = std::make_shared<H264MetadataBsfFilter>();
    LOG(I) << "hint we may need to rewrite h264 sps";
  } else {
    h264MetadataFilter_.reset();
  }
  if (low_delay) context.flags |= AV_CODEC_FLAG_LOW_DELAY;
}

ErrorPtr FFmpegDecoder::FallbackSoftDecoder() {
  // Both are copied first: Reset empties the packet list, and Open resets once more and overwrites
  // settings_.
  const std::vector<PacketPtr> kept = hwDetectingPackets_;
  DecoderSettings settings = settings_;
  if (IsAac(codec_id())) {
    codecutils::SystemAACodecStatisticsCollector::Shared().AddDecoderFailure(
        DecoderFailure(codecContext_.get(), settings, false));
  }
  Reset();
  // With both keys off, Open marks no hardware trial, so the new decoder does not count as one
  // that may still fall back.
  settings[Key::kEnableVideoHwaccel] = false;
  settings[Key::kPreferSystemAudioDecoder] = false;
  if (ErrorPtr error = Open(settings)) {
    LOG(V) << name_ << "open decoder failed while switch to software decoder" << *error;
    return error;
  }
  // Only after Open, whose Reset would clear the queue. The packets keep their order, so the
  // software decoder can take them in the sequence in which they were kept. If Open fails, they
  // are released with the local list.
  pendingPackets_.assign(kept.begin(), kept.end());
  return nullptr;
}

void FFmpegDecoder::Reset() {
  // The inner decoder is released before the context that it was built over.
  decoder_.reset();
  hwaccelDecodeContext_.reset();
  codecContext_.reset();
  pendingPackets_.clear();
  hwDetectingPackets_.clear();
  preRollCounts_.clear();
  lastError_.reset();
  outputFull_ = false;
  enableVideoHwaccel_ = true;
  copyVideoHwaccel_ = false;
  eofSent_ = false;
  // ParseSettings writes this member, autoSwitchToSoftware_ and preferSystemAudioDecoder_ only
  // when their keys are present. The values set here are therefore the defaults for absent keys,
  // and without them a setting from an earlier open would live on.
  maxOutFrameCount_ = INT32_MAX;
  highFpsModeDetecting_ = false;
  autoSwitchToSoftware_ = true;
  hwDecodeDetecting_ = false;
  preferSystemAudioDecoder_ = false;
  intraRefresh_ = false;
  // INT64_MIN equals FFmpeg's AV_NOPTS_VALUE and lies below each real timestamp.
  lastPts_ = prevPts_ = droppedPts_ = INT64_MIN;
  hwaccelType_ = kHwaccelNone;
  aacSendFailCount_ = 0;
}

}  // namespace tvq
