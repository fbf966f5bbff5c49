// The AAC decoder and encoder transforms, over FFmpeg's AAC codec.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/mediafoundation/objects.h"

namespace platform::mf {
namespace {

// The time unit of samples here: one second is 10,000,000.
constexpr AVRational kHundredNanoseconds = {1, 10'000'000};
constexpr int kAacFrameSamples = 1024;
// With SBR a frame carries twice the samples.
constexpr DWORD kMostDecodedSamples = 2 * kAacFrameSamples;
// The buffer size that the encoder asks its caller to provide for each output.
constexpr DWORD kMostEncodedBytes = 8192;
// Bytes per second, in the order offered: 12000 is 96 kbit/s and 24000 is 192 kbit/s.
constexpr std::array<UINT32, 4> kEncoderByteRates = {12000, 16000, 20000, 24000};
constexpr std::array<UINT32, 2> kEncoderRates = {44100, 48000};
constexpr uint16_t kAacLcProfileLevel = 0x29;

// FFmpeg's free functions take the address of a pointer in order to clear it; here that is the
// parameter, a copy. Freeing a context also frees its extradata.
struct ContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Zero stands for a value that a media type lacks.
struct AudioFormat {
  UINT32 channels = 0;
  UINT32 rate = 0;
  bool operator==(const AudioFormat&) const = default;
};

// Both transforms keep copies, so that a caller who later changes its own type object does not
// change what was agreed.
ComPtr<IMFMediaType> CopyOf(IMFMediaType* type) {
  ComPtr<IMFMediaType> copy = NewMediaType();
  type->CopyAllItems(copy.Get());
  return copy;
}

ComPtr<IMFMediaType> PcmType(const GUID& subtype, AudioFormat format, UINT32 bits) {
  ComPtr<IMFMediaType> type = NewMediaType();
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, format.channels);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format.rate);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  // A block is one sample of every channel. For 16-bit stereo at 48000 Hz it is 4 bytes, which
  // makes 192000 bytes per second.
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, format.channels * bits / 8);
  type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.rate * format.channels * bits / 8);
  return type;
}

// A type without a subtype matches nothing.
bool IsSubtype(IMFMediaType* type, const GUID& subtype) {
  GUID held;
  return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &held)) && held == subtype;
}

AudioFormat FormatOf(IMFMediaType* type) {
  return {ReadUint32(type, MF_MT_AUDIO_NUM_CHANNELS, 0),
          ReadUint32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0)};
}

// The bytes of a sample's buffers, joined.
HRESULT ReadSample(IMFSample* sample, std::vector<BYTE>& bytes) {
  ComPtr<IMFMediaBuffer> buffer;
  if (const HRESULT hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
      FAILED(hr)) {
    return hr;
  }
  BYTE* data = nullptr;
  DWORD length = 0;
  if (const HRESULT hr = buffer->Lock(&data, nullptr, &length); FAILED(hr)) return hr;
  // The bytes are copied out while the buffer is locked, because `data` is valid only until
  // Unlock.
  bytes.assign(data, data + length);
  return buffer->Unlock();
}

// Fills the first buffer of a sample that the caller supplies. Time and duration are in units of
// 100 nanoseconds.
HRESULT WriteSample(IMFSample* sample, const BYTE* data, DWORD length, LONGLONG time,
                    LONGLONG duration) {
  if (sample == nullptr) return E_POINTER;
  ComPtr<IMFMediaBuffer> buffer;
  if (const HRESULT hr = sample->GetBufferByIndex(0, buffer.ReleaseAndGetAddressOf()); FAILED(hr)) {
    return hr;
  }
  BYTE* out = nullptr;
  DWORD max = 0;
  if (const HRESULT hr = buffer->Lock(&out, &max, nullptr); FAILED(hr)) return hr;
  // Checked before anything is written. Both ProcessOutput methods keep their queue entry on
  // failure, so the caller can try again with a larger buffer.
  if (max < length) {
    buffer->Unlock();
    return MF_E_BUFFERTOOSMALL;
  }
  std::copy(data, data + length, out);
  buffer->Unlock();
  buffer->SetCurrentLength(length);
  sample->SetSampleTime(time);
  sample->SetSampleDuration(duration);
  return S_OK;
}

// What both transforms share: one stream each way, types set in either order.
class AacTransform : public RefCounted<IMFTransform> {
 public:
  // Tells the caller that stream ids equal stream indexes, so the single stream each way is 0.
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }

  HRESULT GetOutputCurrentType(DWORD stream, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr) return E_POINTER;
    if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = CopyOf(output_.Get()).Detach();
    return S_OK;
  }

  // The output type can be set once the input type is; a null type clears it.
  HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (type == nullptr) {
      output_.Reset();
      return S_OK;
    }
    return AcceptOutputType(type);
  }

 protected:
  // Checks a proposed output type against the input type and takes it.
  virtual HRESULT AcceptOutputType(IMFMediaType* type) = 0;

  // Null until a type is accepted. The output type was checked against this one, so each
  // SetInputType that succeeds clears it.
  ComPtr<IMFMediaType> input_;
  ComPtr<IMFMediaType> output_;
};

// SetInputType opens the codec, and AcceptOutputType picks float or 16-bit samples. ProcessInput
// then decodes one packet and queues all the frames it yields, and ProcessOutput converts and
// hands out one frame per call. Input is refused while frames wait, so the caller alternates
// between the two.
class AacDecoderTransform final : public AacTransform {
 public:
  HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr) return E_POINTER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> offered = NewMediaType();
    offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    offered->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    *type = offered.Detach();
    return S_OK;
  }

  HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr) return E_POINTER;
    if (!input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Float is offered first, then 16-bit PCM, both with the channels and rate known so far. These
    // change when the stream turns out to differ from its configuration.
    if (index > 1) return MF_E_NO_MORE_TYPES;
    *type = (index == 0 ? PcmType(MFAudioFormat_Float, format_, 32)
                        : PcmType(MFAudioFormat_PCM, format_, 16))
                .Detach();
    return S_OK;
  }

  HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr || !IsSubtype(type, MFAudioFormat_AAC)) return MF_E_INVALIDMEDIATYPE;
    const AudioFormat format = FormatOf(type);
    // 0, also assumed when the attribute is absent, means raw frames and 1 means ADTS frames.
    // Other payloads are refused.
    const UINT32 payload = ReadUint32(type, MF_MT_AAC_PAYLOAD_TYPE, 0);
    if (format.channels == 0 || format.rate == 0 || payload > 1) return MF_E_INVALIDMEDIATYPE;

    std::vector<BYTE> user_data;
    UINT32 size = 0;
    // The blob is optional. It holds a fixed prefix and then the codec's configuration, so one
    // shorter than the prefix is malformed, and one of exactly that size brings no configuration.
    if (SUCCEEDED(type->GetBlobSize(MF_MT_USER_DATA, &size))) {
      user_data.resize(size);
      type->GetBlob(MF_MT_USER_DATA, user_data.data(), size, nullptr);
      if (size < kAacUserDataPrefixSize) return MF_E_INVALIDMEDIATYPE;
    }
    // The new codec is opened before any member changes, so a refused type leaves the former setup
    // working.
    ContextPtr codec = OpenDecoder(format, user_data);
    if (!codec) return MF_E_INVALIDMEDIATYPE;
    codec_ = std::move(codec);
    input_ = CopyOf(type);
    format_ = format;
    adts_ = payload == 1;
    output_.Reset();
    frames_.clear();
    return S_OK;
  }

  HRESULT AcceptOutputType(IMFMediaType* type) override {
    const UINT32 bits = ReadUint32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const bool is_float = IsSubtype(type, MFAudioFormat_Float) && bits == 32;
    const bool is_pcm = IsSubtype(type, MFAudioFormat_PCM) && bits == 16;
    // Channels and rate must equal the stream's, since nothing here resamples or mixes.
    if ((!is_float && !is_pcm) || !(FormatOf(type) == format_)) return MF_E_INVALIDMEDIATYPE;
    output_ = CopyOf(type);
    float_output_ = is_float;
    return S_OK;
  }

  HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (info == nullptr) return E_POINTER;
    info->dwFlags = 0;
    // Room for the largest frame in the wider of the two formats: 2048 samples * 2 channels * 4
    // bytes = 16384 for stereo. At least one channel is counted, so the size is not zero before an
    // input type is set.
    info->cbSize = kMostDecodedSamples * std::max<UINT32>(format_.channels, 1) * 4;
    info->cbAlignment = 0;
    return S_OK;
  }

  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, uintptr_t) override {
    if (message == MFT_MESSAGE_COMMAND_FLUSH) {
      // A flush drops what the codec holds as well as the queued frames, and also ends the drained
      // state.
      if (codec_) avcodec_flush_buffers(codec_.get());
      frames_.clear();
      drained_ = false;
    } else if (message == MFT_MESSAGE_COMMAND_DRAIN && codec_ && !drained_) {
      // A null packet marks the end of the stream and makes the codec give up the frames it still
      // holds. `drained_` keeps a repeated drain from sending a second one.
      avcodec_send_packet(codec_.get(), nullptr);
      Collect();
      drained_ = true;
    }
    return S_OK;
  }

  HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!input_ || !output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (sample == nullptr) return E_POINTER;
    // The caller must first call ProcessOutput until it answers MF_E_TRANSFORM_NEED_MORE_INPUT.
    if (!frames_.empty()) return MF_E_NOTACCEPTING;
    std::vector<BYTE> bytes;
    if (const HRESULT hr = ReadSample(sample, bytes); FAILED(hr)) return hr;
    // Raw payloads carry no frame headers; one in front is taken for audio and fails.
    if (!adts_ && bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xF6) == 0xF0) {
      // The mask skips the bits for the MPEG version and the checksum, so 0xFF 0xF1 and 0xFF 0xF9
      // are both recognised as ADTS headers: either second byte gives 0xF0.
      return E_FAIL;
    }
    // After the null packet of a drain the codec takes no more input until it is flushed.
    if (drained_) {
      avcodec_flush_buffers(codec_.get());
      drained_ = false;
    }
    PacketPtr packet(av_packet_alloc());
    // The packet gets a buffer of its own with the padding that FFmpeg's readers need behind the
    // data; `bytes` has none.
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
      return E_OUTOFMEMORY;
    }
    std::copy(bytes.begin(), bytes.end(), packet->data);
    LONGLONG time = 0;
    // The time passes through the codec unchanged in unit, as pkt_timebase is set to match.
    // Without one, ProcessOutput continues from the frame before.
    packet->pts = SUCCEEDED(sample->GetSampleTime(&time)) ? time : AV_NOPTS_VALUE;
    if (avcodec_send_packet(codec_.get(), packet.get()) < 0) return E_FAIL;
    // Receiving everything at once leaves the codec ready to take the next packet.
    return Collect() ? S_OK : E_FAIL;
  }

  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                        DWORD* status) override {
    if (count != 1 || buffers == nullptr) return E_INVALIDARG;
    if (status != nullptr) *status = 0;
    if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The normal answer once the queue is empty, telling the caller to go on with ProcessInput.
    if (frames_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const AVFrame& frame = *frames_.front();
    const AudioFormat format{static_cast<UINT32>(frame.ch_layout.nb_channels),
                             static_cast<UINT32>(frame.sample_rate)};
    if (!(format == format_)) {
      // The stream said more than its configuration did, as with implicit SBR.
      format_ = format;
      // The frame stays queued. If 24000 Hz was configured and the frame says 48000,
      // GetOutputAvailableType now offers 48000, and once such a type is set the next call
      // delivers this same frame.
      output_.Reset();
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    const std::vector<BYTE> pcm = Interleave(frame);
    const LONGLONG time = frame.pts != AV_NOPTS_VALUE ? frame.pts : next_time_;
    // 1024 samples at 48000 Hz last 213333 units.
    const LONGLONG duration =
        av_rescale_q(frame.nb_samples, {1, frame.sample_rate}, kHundredNanoseconds);
    const HRESULT hr =
        WriteSample(buffers[0].pSample, pcm.data(), static_cast<DWORD>(pcm.size()), time, duration);
    if (FAILED(hr)) return hr;
    next_time_ = time + duration;
    // Removed only after a successful write, and last, because `frame` refers to the queue's front
    // entry.
    frames_.pop_front();
    return S_OK;
  }

 private:
  // Returns null on failure; the smart pointer then frees whatever had been set up.
  static ContextPtr OpenDecoder(AudioFormat format, const std::vector<BYTE>& user_data) {
    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ContextPtr codec(aac ? avcodec_alloc_context3(aac) : nullptr);
    if (!codec) return nullptr;
    // The rate and channels describe the stream when no configuration follows. The decoded frames
    // have the final say, which is why ProcessOutput compares them.
    codec->sample_rate = static_cast<int>(format.rate);
    av_channel_layout_default(&codec->ch_layout, static_cast<int>(format.channels));
    codec->pkt_timebase = kHundredNanoseconds;
    if (user_data.size() > kAacUserDataPrefixSize) {
      const size_t size = user_data.size() - kAacUserDataPrefixSize;
      // FFmpeg may read a little past the end of extradata, so zeroed padding follows it. It must
      // come from FFmpeg's allocator because the context frees it.
      codec->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (codec->extradata == nullptr) return nullptr;
      std::copy(user_data.begin() + kAacUserDataPrefixSize, user_data.end(), codec->extradata);
      codec->extradata_size = static_cast<int>(size);
    }
    if (avcodec_open2(codec.get(), aac, nullptr) < 0) return nullptr;
    return codec;
  }

  // Moves every frame that is ready into the queue, which may be none. Wanting more input and
  // having reached the end both count as success; only a decoding error gives false.
  bool Collect() {
    for (;;) {
      FramePtr frame(av_frame_alloc());
      const int ret = avcodec_receive_frame(codec_.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret < 0) return false;
      frames_.push_back(std::move(frame));
    }
  }

  // Packed samples of the output type from FFmpeg's planar float.
  std::vector<BYTE> Interleave(const AVFrame& frame) const {
    const int channels = frame.ch_layout.nb_channels;
    const size_t count = size_t(frame.nb_samples) * channels;
    std::vector<BYTE> out(count * (float_output_ ? 4 : 2));
    for (int i = 0; i < frame.nb_samples; ++i) {
      for (int c = 0; c < channels; ++c) {
        const float value = reinterpret_cast<const float*>(frame.extended_data[c])[i];
        // The position in packed order: sample 3 of the second stereo channel is 3 * 2 + 1 = 7, at
        // byte 28 for float or 14 for 16-bit.
        const size_t at = size_t(i) * channels + c;
        if (float_output_) {
          std::memcpy(&out[at * 4], &value, 4);
        } else {
          // Full scale 1.0 becomes 32768, one more than int16_t holds, so it is clamped to 32767;
          // -1.0 fits exactly as -32768. Decoded values can also lie beyond full scale, and
          // converting them unclamped would be undefined.
          const auto s16 = static_cast<int16_t>(std::clamp(value * 32768.0f, -32768.0f, 32767.0f));
          std::memcpy(&out[at * 2], &s16, 2);
        }
      }
    }
    return out;
  }

  ContextPtr codec_;
  AudioFormat format_;
  bool float_output_ = true;
  bool adts_ = false;  // Payloads come in ADTS frames.
  // The codec has been sent its end of stream and needs a flush before more input.
  bool drained_ = false;
  // Where the last delivered frame ended, used for a frame without a time of its own.
  LONGLONG next_time_ = 0;
  std::deque<FramePtr> frames_;
};

// Times are already converted from samples to units of 100 nanoseconds.
struct EncodedPacket {
  std::vector<BYTE> bytes;
  LONGLONG time;
  LONGLONG duration;
};

// SetInputType records the PCM format, and AcceptOutputType opens the codec for it at the chosen
// rate. ProcessInput splits the samples by channel into `pending_` and encodes each full 1024 of
// them, while a drain encodes the rest. Finished packets wait in a queue that ProcessOutput
// empties one by one.
class AacEncoderTransform final : public AacTransform {
 public:
  HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr) return E_POINTER;
    if (index >= 2 * kEncoderRates.size()) return MF_E_NO_MORE_TYPES;
    // Indexes 0 and 1 are mono at 44100 and 48000 Hz, and 2 and 3 are stereo at the same rates.
    const AudioFormat format{index / UINT32(kEncoderRates.size()) + 1,
                             kEncoderRates[index % kEncoderRates.size()]};
    *type = PcmType(MFAudioFormat_PCM, format, 16).Detach();
    return S_OK;
  }

  HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr) return E_POINTER;
    if (!input_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= kEncoderByteRates.size()) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> offered = NewMediaType();
    offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    offered->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    offered->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, format_.channels);
    offered->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format_.rate);
    offered->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    offered->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kEncoderByteRates[index]);
    offered->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    *type = offered.Detach();
    return S_OK;
  }

  HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (type == nullptr || !IsSubtype(type, MFAudioFormat_PCM) ||
        ReadUint32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0) != 16) {
      return MF_E_INVALIDMEDIATYPE;
    }
    const AudioFormat format = FormatOf(type);
    // `pending_` has room for two channels, so a wider format must not get past this check.
    if ((format.channels != 1 && format.channels != 2) ||
        std::ranges::find(kEncoderRates, format.rate) == kEncoderRates.end()) {
      return MF_E_INVALIDMEDIATYPE;
    }
    input_ = CopyOf(type);
    format_ = format;
    output_.Reset();
    // The codec was opened for the former format. It goes together with the output type, so a set
    // output type implies an open codec.
    codec_.reset();
    return S_OK;
  }

  HRESULT AcceptOutputType(IMFMediaType* type) override {
    const UINT32 byte_rate = ReadUint32(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);
    if (!IsSubtype(type, MFAudioFormat_AAC) || !(FormatOf(type) == format_) ||
        ReadUint32(type, MF_MT_AAC_PAYLOAD_TYPE, 0) != 0 ||
        std::ranges::find(kEncoderByteRates, byte_rate) == kEncoderByteRates.end()) {
      return MF_E_INVALIDMEDIATYPE;
    }
    byte_rate_ = byte_rate;
    // Must come before the user data is built, as opening the codec is what produces its
    // extradata.
    if (!Reopen()) return E_FAIL;
    output_ = CopyOf(type);
    std::vector<BYTE> user_data(kAacUserDataPrefixSize, 0);
    // The prefix starts with a two-byte payload type, left 0 for raw frames, and the profile level
    // follows it.
    user_data[2] = kAacLcProfileLevel;
    user_data.insert(user_data.end(), codec_->extradata,
                     codec_->extradata + codec_->extradata_size);
    // GetOutputCurrentType passes this blob on, in the layout that the decoder above expects: the
    // prefix, then the codec's configuration.
    output_->SetBlob(MF_MT_USER_DATA, user_data.data(), static_cast<UINT32>(user_data.size()));
    return S_OK;
  }

  HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (info == nullptr) return E_POINTER;
    info->dwFlags = 0;
    info->cbSize = kMostEncodedBytes;
    info->cbAlignment = 0;
    return S_OK;
  }

  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, uintptr_t) override {
    if (!codec_) return S_OK;
    if (message == MFT_MESSAGE_COMMAND_FLUSH) {
      packets_.clear();
      // A fresh codec drops the samples held inside the old one. It also empties `pending_` and
      // lets the next input set the start time anew.
      Reopen();
    } else if (message == MFT_MESSAGE_COMMAND_DRAIN && !drained_) {
      // Of 1500 samples per channel, 1024 were encoded on input and 476 are left for here. The
      // codec accepts a short frame only as the last one, so this must directly precede the null
      // frame that ends the stream.
      if (!pending_[0].empty()) EncodePending(static_cast<int>(pending_[0].size()));
      avcodec_send_frame(codec_.get(), nullptr);
      Collect();
      drained_ = true;
    }
    return S_OK;
  }

  HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!input_ || !output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (sample == nullptr) return E_POINTER;
    if (!packets_.empty()) return MF_E_NOTACCEPTING;
    // A drained codec takes no more frames. The new one starts a new timeline at this sample's
    // time.
    if (drained_ && !Reopen()) return E_FAIL;
    std::vector<BYTE> bytes;
    if (const HRESULT hr = ReadSample(sample, bytes); FAILED(hr)) return hr;
    const size_t frame_bytes = size_t(format_.channels) * 2;
    // Part of a frame would shift the channels of everything after it. Stereo frames have 4 bytes,
    // so 6 bytes are refused.
    if (bytes.size() % frame_bytes != 0) return E_INVALIDARG;
    LONGLONG time = 0;
    // Only the first sample's time is used. Later packet times come from the count of samples, so
    // gaps between input times do not show in the output.
    if (!started_ && SUCCEEDED(sample->GetSampleTime(&time))) start_time_ = time;
    started_ = true;
    for (size_t at = 0; at < bytes.size(); at += 2) {
      int16_t value;
      std::memcpy(&value, &bytes[at], 2);
      // In stereo, byte 6 holds value 3, which goes to channel 1. Dividing by 32768 maps -32768 to
      // -1.0.
      pending_[(at / 2) % format_.channels].push_back(value / 32768.0f);
    }
    // Whole frames were checked above, so the channels have equal lengths and the first speaks for
    // all. Fewer than 1024 samples just wait for the next input.
    while (pending_[0].size() >= kAacFrameSamples) {
      if (!EncodePending(kAacFrameSamples)) return E_FAIL;
    }
    return S_OK;
  }

  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                        DWORD* status) override {
    if (count != 1 || buffers == nullptr) return E_INVALIDARG;
    if (status != nullptr) *status = 0;
    if (!output_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (packets_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const EncodedPacket& packet = packets_.front();
    const HRESULT hr =
        WriteSample(buffers[0].pSample, packet.bytes.data(),
                    static_cast<DWORD>(packet.bytes.size()), packet.time, packet.duration);
    if (FAILED(hr)) return hr;
    packets_.pop_front();
    return S_OK;
  }

 private:
  // Starts a new stream with the current format and byte rate. The old codec and the counters
  // change only once the new codec is open, so a failure leaves them as they were.
  bool Reopen() {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    ContextPtr codec(aac ? avcodec_alloc_context3(aac) : nullptr);
    if (!codec) return false;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = static_cast<int>(format_.rate);
    av_channel_layout_default(&codec->ch_layout, static_cast<int>(format_.channels));
    // The media type counts bytes and FFmpeg counts bits: 16000 becomes 128000.
    codec->bit_rate = int64_t{byte_rate_} * 8;
    // One tick per sample, so the time of a frame is simply the number of samples sent before it.
    codec->time_base = {1, codec->sample_rate};
    // Puts the configuration into extradata, from where AcceptOutputType copies it.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec.get(), aac, nullptr) < 0) return false;
    codec_ = std::move(codec);
    for (auto& channel : pending_) channel.clear();
    samples_sent_ = 0;
    started_ = false;
    drained_ = false;
    return true;
  }

  // `samples` must not exceed what is pending in each channel. ProcessInput passes full frames,
  // and a drain passes the remainder.
  bool EncodePending(int samples) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = codec_->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout);
    frame->nb_samples = samples;
    // Format, layout and sample count must be set by now, because the buffer's size follows from
    // them.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    for (UINT32 c = 0; c < format_.channels; ++c) {
      std::copy_n(pending_[c].begin(), samples, reinterpret_cast<float*>(frame->extended_data[c]));
      pending_[c].erase(pending_[c].begin(), pending_[c].begin() + samples);
    }
    frame->pts = samples_sent_;
    samples_sent_ += samples;
    return avcodec_send_frame(codec_.get(), frame.get()) >= 0 && Collect();
  }

  bool Collect() {
    const AVRational rate = {1, codec_->sample_rate};
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      const int ret = avcodec_receive_packet(codec_.get(), packet.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret < 0) return false;
      // The bytes are copied because the packet is freed at the end of each round. With a 48000 Hz
      // stream, a packet at sample 1024 gets the start time plus 213333.
      packets_.push_back({std::vector<BYTE>(packet->data, packet->data + packet->size),
                          start_time_ + av_rescale_q(packet->pts, rate, kHundredNanoseconds),
                          av_rescale_q(packet->duration, rate, kHundredNanoseconds)});
    }
  }

  ContextPtr codec_;
  AudioFormat format_;
  UINT32 byte_rate_ = kEncoderByteRates[1];
  // Samples waiting to fill a frame, one vector per channel; mono uses only the first.
  std::array<std::vector<float>, 2> pending_;
  int64_t samples_sent_ = 0;
  LONGLONG start_time_ = 0;
  // Whether this stream has had its first input, which alone may set `start_time_`.
  bool started_ = false;
  bool drained_ = false;
  std::deque<EncodedPacket> packets_;
};

}  // namespace

// Null when FFmpeg was built without an AAC decoder, so the lack shows here and not as a refused
// type in SetInputType.
IMFTransform* NewAacDecoderTransform() {
  return avcodec_find_decoder(AV_CODEC_ID_AAC) ? new AacDecoderTransform : nullptr;
}

// Without this check a missing encoder would surface only when Reopen fails on setting the output
// type.
IMFTransform* NewAacEncoderTransform() {
  return avcodec_find_encoder(AV_CODEC_ID_AAC) ? new AacEncoderTransform : nullptr;
}

}  // namespace platform::mf
