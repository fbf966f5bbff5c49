// The settings bag of the decoder facade: keys, and the type that each value must be held as.
#pragma once

#include <map>

#include "media/eventloop/any.h"

namespace tvq {

enum class DecoderSettingKey : int {
  kCodecID = 0,                        // AVCodecID; H.264 when absent.
  kEnableVideoHwaccel = 1,             // bool; true.
  kCopyVideoHwaccel = 2,               // bool; false. Hardware frames come to host memory.
  kThreads = 3,                        // int.
  kDownsamplingFactor = 4,             // int; for the decoder "libjpeg-turbo" only.
  kExtradata = 5,                      // Extradata.
  kEglContext = 6,                     // void*; only logged.
  kExternalHwaccelContext = 8,         // void*; an outside CUDA context, ignored in copy mode.
  kMaxOutFrameCount = 9,               // int; frames of one decoding call, values below 1 ignored.
  kVideoWidth = 10,                    // int; 0.
  kVideoHeight = 11,                   // int; 0.
  kVideoFramerate = 12,                // AVRational.
  kHighFpsMode = 13,                   // bool; true asks for the high-frame-rate trial.
  kAutoSwitchToSoftware = 14,          // bool; true.
  kCodecOutputColorSpace = 15,         // CodecOutputColorSpace; automatic.
  kDecoderTag = 18,                    // std::string; shown in the decoder's log name.
  kPreferOfficialHwaccel = 19,         // bool; false.
  kBitsPerCodedSample = 20,            // int.
  kAudioSampleFormat = 21,             // int.
  kAudioSampleRate = 22,               // int.
  kAudioChannelLayout = 23,            // uint64_t, a mask of AV_CH_* bits.
  kAudioChannels = 24,                 // int.
  kPktTimebase = 25,                   // AVRational.
  kMediaCodecPriority = 28,            // int.
  kMediaCodecLowLatency = 29,          // int.
  kCpuReadUsage = 30,                  // bool.
  kMediaCodecOperatingRate = 31,       // int.
  kDontSetYuv420Flexible = 32,         // bool.
  kPreferSystemAudioDecoder = 33,      // bool; false. AAC goes through the system decoder.
  kImageReaderMaxImages = 34,          // int.
  kForce10bitVideoOutputNV12 = 1070,   // bool; false.
  kVideoOutputWidth = 1080,            // int; 0 keeps the decoded size.
  kVideoOutputHeight = 1081,           // int; 0.
  kVideoOutputScaleFactor = 1082,      // double; 1.0, used when no output size is given.
  kCmVideoFormatFromExtradata = 1083,  // int; -1.
  kAudioBlockAlign = 1084,             // int.
  kHwaccelType = 2070,                 // HWVideoAccelType; 0 lets the machine decide.
  kLowDelay = 2071,                    // bool; false. For H.264 also the SPS rewrite.
  kKeepD3D11FrameOnGpu = 3070,         // bool; false. When false, QSV decodes in copy mode.
  kIntraRefreshCount = 3071,           // int; 0.
};

// For VideoToolbox decoders.
enum CodecOutputColorSpace : int {
  kCodecOutputVideoRange = 0,
  kCodecOutputFullRange = 1,
  kCodecOutputAuto = 2,
};

using DecoderSettings = std::map<DecoderSettingKey, any>;

}  // namespace tvq
