#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/encode/encoder_settings.h"
#include "media/ffmpeg/error.h"
#include "media/toolbox/encode/abstract_encoder.h"
#include "media/toolbox/encode/audio_resampler.h"
#include "media/toolbox/hwaccel/hwaccel_context.h"

namespace tvq {

// Encodes one stream: chooses the encoder (software, a hardware family, a software HEVC encoder,
// the ProRes kit or the system AAC encoder), fills its context from a settings bag and feeds it.
// Durations are in the settings' time base: a video packet gets that of one frame, an audio packet
// that of its samples, or of one codec frame where the encoder gives none. The time base, and for
// video the frame rate, must be positive. Results are errors, empty for success. Not thread-safe.
class FFmpegEncoder {
 public:
  enum EncoderKind : int {
    kLibx264 = 0,
    kLibx265 = 1,
    kH264Nvenc = 2,
    kHevcNvenc = 3,
    kH264VideoToolbox = 4,
    kHevcVideoToolbox = 5,
    kUnnamedHardware = 6,
    kAppleProres = 7,
    kH264Amf = 8,
    kHevcAmf = 9,
    kH264Qsv = 10,
    kHevcQsv = 11,
    kKvazaar = 12,
    kSvtHevc = 13,
    kWz265 = 14,
    kOtherEncoder = 15,
  };

  // Makes the encoder that works behind the facade on the opened context; `system_audio` asks
  // for the system AAC encoder. Empty when it cannot be made.
  using InnerEncoderFactory = std::function<std::unique_ptr<AbstractEncoder>(
      const CodecContextPtr& context, EncoderKind kind, bool system_audio)>;

  FFmpegEncoder() = default;
  FFmpegEncoder(const FFmpegEncoder&) = delete;
  FFmpegEncoder& operator=(const FFmpegEncoder&) = delete;
  ~FFmpegEncoder();

  // Before `Open`. The factory stays in force for every later open.
  void SetInnerEncoderFactory(InnerEncoderFactory factory) {
    innerEncoderFactory = std::move(factory);
  }

  // May be called again with another bag. A setting of the wrong type throws std::bad_cast; a bag
  // without a required one is refused with an error that names it.
  ErrorPtr Open(const EncoderSettings& settings);
  // Appends the packets that the encoder has ready. An empty `frame`, or no `packets`, is refused,
  // and the encoder goes on.
  ErrorPtr EncodeFrame(const FramePtr& frame, std::vector<PacketPtr>* packets);
  // Appends the rest; without `packets` it is refused, and the stream does not end.
  ErrorPtr SendEOF(std::vector<PacketPtr>* packets);

  CodecContextPtr GetCodecContext() const { return codecContext; }
  bool IsHardwareEncoder() const;
  EncoderKind kind() const { return encoderKind; }
  const std::string& name() const { return encoderName; }

 private:
  ErrorPtr InitCodecContext(const EncoderSettings& settings);
  void ParseSetting(InputSettingKey key, const any& value);
  ErrorPtr BindHwaccelContext(const HwaccelContext* context);
  ErrorPtr ForceChangeExtradataLevel();
  void CapAmfBitRate();
  ErrorPtr CheckFrame(const AVFrame& frame) const;
  ErrorPtr SendAndReceive(const FramePtr& frame, std::vector<PacketPtr>* packets);
  void SetDuration(AVPacket& packet) const;

  bool forceVideoToolbox4KAlbumCompatible = false;
  bool videoToolboxFormatSwapped = false;
  bool qscaleSet = false;
  std::string mediaCodecModel;
  int32_t mediaCodecOperatingRate = 0;
  CodecContextPtr codecContext;
  std::shared_ptr<HwaccelContext> hwFramesHolder;
  std::unique_ptr<AbstractEncoder> encoder;
  int64_t frameDuration = 0;
  EncoderKind encoderKind = kOtherEncoder;
  const HwaccelContext* hwaccelContext = nullptr;
  void* externalHwaccelContext = nullptr;
  std::string encoderName;
  ErrorPtr lastError;
  bool preferSystemAudioEncoder = false;
  std::shared_ptr<AudioResampler> audioResampler;
  InnerEncoderFactory innerEncoderFactory;
};

}  // namespace tvq
