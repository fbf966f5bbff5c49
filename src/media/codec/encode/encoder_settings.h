// The settings bag of the encoder facade: keys, and the type that each value must be held as.
// Keys without a comment here are not read.
#pragma once

#include <cstdint>
#include <map>

#include "media/eventloop/any.h"

namespace tvq {

enum class InputSettingKey : int {
  kCodecID = 0,                              // AVCodecID; H.264 when absent.
  kTimebase = 3,                             // AVRational; required.
  kVideoFramerate = 5,                       // AVRational; required for video.
  kVideoPixelFormat = 6,                     // AVPixelFormat; required for video.
  kVideoColorRange = 7,                      // AVColorRange.
  kVideoColorSpace = 8,                      // std::string: "bt.601" or "bt.709".
  kVideoWidth = 9,                           // int; required for video.
  kVideoHeight = 10,                         // int; required for video.
  kVideoBitrate = 11,                        // int.
  kVideoBFrames = 12,                        // int.
  kVideoGopSize = 13,                        // int.
  kThreads = 14,                             // int.
  kPreset = 15,                              // std::string.
  kTune = 16,                                // std::string.
  kProfile = 17,                             // std::string.
  kLevel = 18,                               // int.
  kCoder = 19,                               // std::string.
  kQScale = 20,                              // int: a fixed quantiser for every frame.
  kVideoToolboxRealtime = 21,                // bool.
  kForceVideoToolbox4KAlbumCompatible = 22,  // bool: caps the SPS level at 5.0.
  kEnableVideoHwaccel = 23,                  // bool; true when absent.
  kPreferSystemAudioEncoder = 24,            // bool: AAC through the system encoder.
  kHwaccelContext = 25,                      // const HwaccelContext*.
  kMediaCodecModel = 26,                     // std::string; only kept.
  kMediaCodecOperatingRate = 27,             // int; only kept.
  kExternalHwaccelContext = 28,              // void*: an outside CUDA context.
  kAudioSampleFormat = 32,                   // AVSampleFormat; required for audio.
  kAudioSampleRate = 33,                     // int; required for audio.
  kAudioChannelLayout = 34,                  // uint64_t, AV_CH_* bits; required for audio.
  kAudioBitrate = 36,                        // int; required for audio.
  kPreferAppleProres = 41,                   // bool; true. ProRes through the ProRes kit.
  kHwaccelType = 44,                         // HWVideoAccelType; 0 lets the machine decide.
  kSoftHevcEncoder = 45,                     // SoftHevcEncoder; FFmpeg's default when absent.
  kKvazaarParams = 46,                       // std::string.
  kSvtHevcParams = 47,                       // SvtHevcContext.
  kWz265Params = 48,                         // std::string.
  kRcMaxRate = 49,                           // int.
  kRcBufferSize = 50,                        // int.
  kCrf = 51,                                 // int.
  kHevcNvencParams = 52,                     // hevcNvencContext.
  kPreferX265Mcts = 53,                      // bool; only logged.
  kX265MctsParams = 54,                      // x265MCTSContext.
};

using EncoderSettings = std::map<InputSettingKey, any>;

struct SvtHevcContext {
  int32_t tile_row_cnt = 0;
  int32_t tile_col_cnt = 0;
  int32_t pred_struct = 0;
  int32_t rc = 0;
  int32_t forced_idr = 0;
  bool tile_slice_mode = false;
  bool umv = false;
  bool sao = false;
  bool dlf = false;
  bool vid_info = false;
};

struct hevcNvencContext {
  int32_t rc = 0;
  int32_t rc_lookahead = 0;
  int32_t multipass = 0;
  int32_t aq_strength = 0;
  int32_t b_ref_mode = 0;
  bool no_scenecut = false;
  bool spatial_aq = false;
  bool temporal_aq = false;
  bool nonref_p = false;
};

struct x265MCTSContext {
  double fps = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t open_gop = 0;
  int32_t bframes = 0;
  int32_t keyint = 0;
  int32_t b_adapt = 0;
  int32_t mcts = 0;
};

}  // namespace tvq
