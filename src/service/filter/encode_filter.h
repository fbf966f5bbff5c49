#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "service/codec/encoder.h"
#include "service/filter/media_filter.h"

namespace service {

// Encodes frames of the size and pixel format that the record describes at Init; any other frame,
// an empty one, or one on a device that the encoder cannot download, fails Filter and leaves the
// encoder as it was; until an Init has opened an encoder, Filter, Notify at the end and Test fail.
// Packets keep the times of their frames, in the stream's time base. One thread at a time.
class EncodeFilter : public MediaFilter<tvq::FramePtr, tvq::PacketPtr> {
 public:
  explicit EncodeFilter(AVCodecID codec_id);

  // Before Init. What is not set keeps the encoder's default.
  void SetBitRate(int bits_per_second) { bit_rate_ = bits_per_second; }
  void SetMaxBFrames(int count) { max_b_frames_ = count; }
  void SetGopSize(int frames) { gop_size_ = frames; }
  void SetThreadCount(int count) { thread_count_ = count; }
  void SetPreset(std::string preset) { preset_ = std::move(preset); }
  void SetTune(std::string tune) { tune_ = std::move(tune); }
  void SetCoder(std::string coder) { coder_ = std::move(coder); }
  // A 10-bit source gets the encoder's 10-bit profile in place of the one named here.
  void SetProfile(std::string profile) { profile_ = std::move(profile); }
  void SetLevel(std::string level) { level_ = std::move(level); }
  // NVENC, which is the default, has no fallback to software.
  void SetUseHwaccel(bool enabled) { use_hwaccel_ = enabled; }
  void SetGpuIndex(int index) { gpu_index_ = index; }
  // For VideoToolbox only.
  void SetRealtime(bool enabled) { realtime_ = enabled; }
  void SetFixSpsLevel(bool enabled) { fix_sps_level_ = enabled; }

  bool Init(StreamContext& ctx) override;
  bool Notify(StreamContext& ctx, const MediaEvent& event) override;
  bool Filter(StreamContext& ctx, tvq::FramePtr& frame) override;
  bool Close(StreamContext& ctx) override;

  // Whether the opened encoder gets a packet out of this frame. If so, it is then Reset.
  bool Test(StreamContext& ctx, const tvq::FramePtr& frame, tvq::PacketPtr& packet);
  // Replaces the encoder by a fresh one with the same settings.
  bool Reset(StreamContext& ctx);

  // Null before Init.
  const AVCodecContext* codec_context() const { return enc_ctx_.get(); }

 private:
  enum class EncoderKind { kUnknown, kX264, kX265, kH264Nvenc, kHevcNvenc, kVideoToolbox, kProRes };
  static constexpr int kDefault = -1;

  bool InitHwaccelEncoder(StreamContext& ctx);
  bool InitSoftwareEncoder(StreamContext& ctx);

  bool ConfigureEncContext(StreamContext& ctx);
  bool ConfigureVideo(StreamContext& ctx);
  void ApplyCommonSettings(const StreamContext& ctx);
  void ApplyPrivateOptions(int bit_depth);
  void AdaptProfileToBitDepth(int bit_depth);
  bool ApplyEncoderSettings(StreamContext& ctx);
  bool ConfigureX265(const StreamContext& ctx);
  bool ConfigureCudaInput(StreamContext& ctx);
  void ApplyFrameRate(const AVStream& stream);
  bool OpenEncoder();

  // Empty for a picture that this encoder cannot be given, or none.
  tvq::FramePtr PreprocessInputFrame(const tvq::FramePtr& in_frame) const;
  int ReceivePacket(tvq::PacketPtr& packet);
  bool Drain(StreamContext& ctx);

  const AVCodecID codec_id_;
  int bit_rate_ = kDefault;
  int max_b_frames_ = kDefault;
  int gop_size_ = kDefault;
  int thread_count_ = kDefault;
  bool use_hwaccel_ = true;
  bool realtime_ = true;
  bool fix_sps_level_ = false;
  int gpu_index_ = 0;
  std::string preset_;
  std::string tune_;
  std::string coder_;
  std::string profile_;
  std::string level_;

  int stream_index_ = -1;
  int64_t frame_duration_ = 0;  // In the stream's time base.
  EncoderKind encoder_kind_ = EncoderKind::kUnknown;
  tvq::CodecContextPtr enc_ctx_;
  std::unique_ptr<Encoder> encoder_;
};

}  // namespace service
