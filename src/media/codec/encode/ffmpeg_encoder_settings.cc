// How each entry of the encoder's settings bag reaches the codec context, the chosen encoder's
// own options or the facade.
#include <cmath>
#include <map>
#include <sstream>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "media/codec/encode/ffmpeg_encoder.h"
#include "media/ffmpeg/handles.h"

namespace tvq {
namespace {

using Key = InputSettingKey;

// FFmpeg's factor from a quantiser to a lambda.
constexpr int kQpToLambda = FF_QP2LAMBDA;

const char* Flag(bool value) { return value ? "1" : "0"; }

// At most six significant digits, without trailing zeros: 29.97, 30.
std::string ShortNumber(double value) {
  // The classic locale keeps the decimal sign a dot and leaves digits ungrouped whatever the
  // global locale is, since the text becomes an encoder parameter. A rate of 30000/1001, about
  // 29.97003, gives "29.97". From a million upwards the stream changes to exponent form, so
  // 1234567 gives "1.23457e+06".
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(6);
  text << value;
  return text.str();
}

}  // namespace

// Applies one entry of the bag. The codec context must exist already, and `encoderName` and
// `encoderKind` must be set, because some cases depend on them. Private options can be reached
// only if the context was allocated with its codec's `priv_data`. The value must hold exactly the
// type that the case casts to: an `int` stored where an enum is expected makes the cast throw, and
// entries applied before it stay applied.
void FFmpegEncoder::ParseSetting(InputSettingKey key, const any& value) {
  AVCodecContext& context = *codecContext;
  void* options = context.priv_data;
  // The result of `av_opt_set` is not passed on: an option that the chosen encoder lacks, or a
  // value that it rejects, leaves the encoder's own setting in force without an error. Search
  // flags of 0 restrict the lookup to the private options themselves, so context fields are
  // assigned directly in the cases below. Codecs without private data have a null pointer here.
  const auto set_text = [&](const char* name, const std::string& text) {
    if (options != nullptr) av_opt_set(options, name, text.c_str(), 0);
  };
  // Works like `set_text`, for numbers. FFmpeg checks the number against the option's range, and
  // one outside it changes nothing.
  const auto set_int = [&](const char* name, int64_t number) {
    if (options != nullptr) av_opt_set_int(options, name, number, 0);
  };

  switch (key) {
    // Logs only. The codec id of the context is not changed here, and the sample format case
    // relies on the one it already has.
    case Key::kCodecID: {
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get(any_cast<AVCodecID>(value));
      LOG(V) << "FFmpegEncoder set codec:" << (descriptor ? descriptor->name : "null");
      break;
    }
    case Key::kTimebase:
      context.time_base = any_cast<AVRational>(value);
      LOG(V) << "FFmpegEncoder set timebase:" << context.time_base.num << "/"
             << context.time_base.den;
      break;
    case Key::kVideoFramerate:
      context.framerate = any_cast<AVRational>(value);
      LOG(V) << "FFmpegEncoder set framerate:" << context.framerate.num << "/"
             << context.framerate.den;
      break;
    case Key::kVideoPixelFormat: {
      AVPixelFormat format = any_cast<AVPixelFormat>(value);
      // With this encoder the context is given NV12, frames in ordinary memory, in place of opaque
      // VideoToolbox surfaces, and the flag records that the format differs from the one
      // requested. The name is compared exactly, so `hevc_videotoolbox` keeps the surface format.
      if (format == AV_PIX_FMT_VIDEOTOOLBOX && encoderName == "h264_videotoolbox") {
        videoToolboxFormatSwapped = true;
        format = AV_PIX_FMT_NV12;
      }
      // One that FFmpeg does not know is kept, and the encoder's open refuses it.
      const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
      context.pix_fmt = format;
      LOG(V) << "FFmpegEncoder set pixel format:" << (descriptor ? descriptor->name : "none");
      break;
    }
    case Key::kVideoColorRange: {
      const auto range = any_cast<AVColorRange>(value);
      // The range is stored whatever it is; the names below serve the log, where a value outside
      // the three reads "null".
      context.color_range = range;
      const char* name = range == AVCOL_RANGE_UNSPECIFIED ? "unknown"
                         : range == AVCOL_RANGE_MPEG      ? "tv"
                         : range == AVCOL_RANGE_JPEG      ? "pc"
                                                          : "null";
      LOG(V) << "FFmpegEncoder set color range:" << name;
      break;
    }
    case Key::kVideoColorSpace: {
      const auto name = any_cast<std::string>(value);
      // One name sets matrix, primaries and transfer curve together, so that the three agree.
      // "bt.601" means the 525-line variant, SMPTE 170M, and not the 625-line one. Any other name
      // leaves all three as they were, and opening goes on.
      if (name == "bt.601") {
        context.colorspace = AVCOL_SPC_SMPTE170M;
        context.color_primaries = AVCOL_PRI_SMPTE170M;
        context.color_trc = AVCOL_TRC_SMPTE170M;
      } else if (name == "bt.709") {
        context.colorspace = AVCOL_SPC_BT709;
        context.color_primaries = AVCOL_PRI_BT709;
        context.color_trc = AVCOL_TRC_BT709;
      } else {
        LOG(V) << "unknown color space name: " << name;
      }
      LOG(V) << "FFmpegEncoder set color space:" << name;
      break;
    }
    case Key::kVideoWidth:
      context.width = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set width:" << context.width;
      break;
    case Key::kVideoHeight:
      context.height = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set height:" << context.height;
      break;
    case Key::kVideoBitrate:
      context.bit_rate = any_cast<int>(value);
      // With `force-cfr` x264 bases its rate control on the frame rate instead of the time stamps.
      // Setting `x264-params` replaces the whole option, so a further x264 parameter has to be
      // added to this same text; a second call would drop this one.
      if (encoderKind == kLibx264) {
        LOG(V) << "FFmpegEncoder set x264 encoder force-cfr=1.";
        set_text("x264-params", "force-cfr=1");
      }
      LOG(V) << "FFmpegEncoder set video bitrate:" << context.bit_rate;
      break;
    case Key::kVideoBFrames:
      context.max_b_frames = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set bframes:" << context.max_b_frames;
      break;
    case Key::kVideoGopSize:
      context.gop_size = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set gopSize:" << context.gop_size;
      break;
    case Key::kThreads:
      context.thread_count = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set threads:" << context.thread_count;
      break;
    case Key::kPreset:
      // Preset, tune, profile and coder are private options passed as text, and the accepted names
      // differ from one encoder to another.
      set_text("preset", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set preset:" << any_cast<std::string>(value);
      break;
    case Key::kTune:
      set_text("tune", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set tune:" << any_cast<std::string>(value);
      break;
    case Key::kProfile:
      set_text("profile", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set profile:" << any_cast<std::string>(value);
      break;
    case Key::kLevel:
      // Unlike the profile, the level is a number in a field of the context, on the codec's own
      // scale: H.264 level 4.1 is 41.
      context.level = any_cast<int>(value);
      // Callers search the log for this text, although the value is the level.
      LOG(V) << "FFmpegEncoder set profile:" << context.level;
      break;
    case Key::kCoder:
      set_text("coder", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set coder:" << any_cast<std::string>(value);
      break;
    case Key::kQScale: {
      const int scale = any_cast<int>(value);
      // The flag selects constant quality, and `global_quality` holds that quality in lambda
      // units, hence the factor: a scale of 20 becomes 20 * 118 = 2360. The two belong together,
      // as encoders look at the flag before they use the value.
      context.flags |= AV_CODEC_FLAG_QSCALE;
      context.global_quality = scale * kQpToLambda;
      qscaleSet = true;
      LOG(V) << "FFmpegEncoder set qscale to: " << scale;
      break;
    }
    case Key::kVideoToolboxRealtime:
      set_int("realtime", any_cast<bool>(value));
      LOG(V) << "FFmpegEncoder set videoToolboxRealtime:" << Flag(any_cast<bool>(value));
      break;
    case Key::kForceVideoToolbox4KAlbumCompatible:
      forceVideoToolbox4KAlbumCompatible = any_cast<bool>(value);
      LOG(V) << "FFmpegEncoder set forceVideoToolbox4KAlbumCompatible:"
             << Flag(forceVideoToolbox4KAlbumCompatible);
      break;
    case Key::kEnableVideoHwaccel:
      LOG(V) << "FFmpegEncoder set enbaleVideoHwaccel " << Flag(any_cast<bool>(value));
      break;
    case Key::kPreferSystemAudioEncoder:
      // The sample format case reads this member, so this entry has to be applied before that one;
      // in the other order the requested format stands.
      preferSystemAudioEncoder = any_cast<bool>(value);
      LOG(I) << "FFmpegEncoder prefer system audio aac encoder: " << Flag(preferSystemAudioEncoder);
      break;
    case Key::kHwaccelContext:
      // The pointer is borrowed: nothing here takes ownership, so its owner must keep it alive
      // while the encoder uses it. The bag must hold a pointer to const, as a plain
      // `HwaccelContext*` is another type to the cast.
      hwaccelContext = any_cast<const HwaccelContext*>(value);
      LOG(V) << "FFmpegEncoder set hwaccel context.";
      break;
    case Key::kMediaCodecModel:
      // The two MediaCodec values are only kept in members; neither reaches the context here.
      mediaCodecModel = any_cast<std::string>(value);
      LOG(I) << "FFmpegEncoder set mediacodec model: " << mediaCodecModel;
      break;
    case Key::kMediaCodecOperatingRate:
      mediaCodecOperatingRate = any_cast<int>(value);
      LOG(I) << "FFmpegEncoder set mediacodec operating rate to: " << mediaCodecOperatingRate;
      break;
    case Key::kAudioSampleFormat: {
      AVSampleFormat format = any_cast<AVSampleFormat>(value);
      // The system encoder takes 16-bit samples only, and serves AAC only.
      if (preferSystemAudioEncoder && context.codec_id == AV_CODEC_ID_AAC) {
        // The request is overridden: planar float, for example, becomes interleaved 16-bit.
        LOG(I) << "update encoding sample format to "
               << "s16";
        format = AV_SAMPLE_FMT_S16;
      }
      context.sample_fmt = format;
      const char* name = av_get_sample_fmt_name(format);
      LOG(V) << "FFmpegEncoder set sample format:" << (name ? name : "none");
      break;
    }
    case Key::kAudioSampleRate:
      context.sample_rate = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set samplerate:" << context.sample_rate;
      break;
    case Key::kAudioChannelLayout: {
      const auto mask = any_cast<uint64_t>(value);
      // The old layout may own a channel map, which has to be released before the new one
      // overwrites it. The channel count follows from the bits of the mask: 0x3, front left and
      // right, gives 2. A mask of 0 is refused by FFmpeg and leaves the cleared layout with 0
      // channels.
      av_channel_layout_uninit(&context.ch_layout);
      av_channel_layout_from_mask(&context.ch_layout, mask);
      LOG(V) << "FFmpegEncoder set channel layout:" << mask;
      break;
    }
    case Key::kAudioBitrate:
      // The same field as the video bit rate, but without the x264 parameter.
      context.bit_rate = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set audio bitrate:" << context.bit_rate;
      break;
    case Key::kKvazaarParams:
      set_text("kvazaar-params", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set coder:" << any_cast<std::string>(value);
      break;
    case Key::kSvtHevcParams: {
      const auto p = any_cast<SvtHevcContext>(value);
      // Option names must match the encoder's spelling exactly, and it mixes underscores with
      // hyphens, as in `forced-idr`.
      set_int("tile_row_cnt", p.tile_row_cnt);
      set_int("tile_col_cnt", p.tile_col_cnt);
      set_int("tile_slice_mode", p.tile_slice_mode);
      set_int("pred_struct", p.pred_struct);
      set_int("rc", p.rc);
      set_int("umv", p.umv);
      set_int("forced-idr", p.forced_idr);
      set_int("sao", p.sao);
      set_int("dlf", p.dlf);
      set_int("vid_info", p.vid_info);
      LOG(V) << "FFmpegEncoder set SVT-Hevc params";
      break;
    }
    case Key::kWz265Params:
      set_text("wz265-params", any_cast<std::string>(value));
      LOG(V) << "FFmpegEncoder set coder:" << any_cast<std::string>(value);
      break;
    case Key::kRcMaxRate:
      // The maximum rate and the buffer size work as a pair: x264, for one, ignores the maximum
      // when no buffer size is given. Both are plain fields, so their order in the bag does not
      // matter.
      context.rc_max_rate = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set rc_max_rate:" << context.rc_max_rate;
      break;
    case Key::kRcBufferSize:
      context.rc_buffer_size = any_cast<int>(value);
      LOG(V) << "FFmpegEncoder set rc_buffer_size:" << context.rc_buffer_size;
      break;
    case Key::kCrf:
      // The bag carries whole numbers only; where the encoder's option is a floating-point one, as
      // in libx264, FFmpeg converts it.
      set_int("crf", any_cast<int>(value));
      LOG(V) << "FFmpegEncoder set crf:" << any_cast<int>(value);
      break;
    case Key::kHevcNvencParams: {
      const auto p = any_cast<hevcNvencContext>(value);
      // All nine options are written, so fields that the caller left untouched replace the
      // encoder's defaults too.
      set_int("rc", p.rc);
      set_int("rc-lookahead", p.rc_lookahead);
      set_int("multipass", p.multipass);
      set_int("no-scenecut", p.no_scenecut);
      set_int("spatial-aq", p.spatial_aq);
      set_int("temporal-aq", p.temporal_aq);
      set_int("nonref_p", p.nonref_p);
      set_int("aq-strength", p.aq_strength);
      set_int("b_ref_mode", p.b_ref_mode);
      LOG(V) << "FFmpegEncoder set hevc_nvenc params";
      break;
    }
    case Key::kPreferX265Mcts:
      // Logs only; tile constraints are switched by the `mcts` entry of the next case.
      LOG(V) << "hevc encoder prefer use x265-mcts: " << Flag(any_cast<bool>(value));
      break;
    case Key::kX265MctsParams: {
      const auto p = any_cast<x265MCTSContext>(value);
      // Each field becomes one x265 parameter, for example 3840 and 2160 become
      // `input-res=3840x2160`. FFmpeg copies the dictionary into the option, so the local one may
      // go at the end of the case. The copy replaces any `x265-params` set earlier.
      const std::map<std::string, std::string> entries = {
          {"fps", ShortNumber(p.fps)},
          {"input-res", std::to_string(p.width) + "x" + std::to_string(p.height)},
          {"open-gop", std::to_string(p.open_gop)},
          {"b-adapt", std::to_string(p.b_adapt)},
          {"bframes", std::to_string(p.bframes)},
          {"keyint", std::to_string(p.keyint)},
          {"mcts", std::to_string(p.mcts)},
      };
      const Dictionary dictionary(entries);
      if (options != nullptr) av_opt_set_dict_val(options, "x265-params", dictionary.get(), 0);
      LOG(V) << "FFmpegEncoder set x265 params";
      break;
    }
    // Keys without a case are passed over silently.
    default:
      break;
  }
}

}  // namespace tvq
