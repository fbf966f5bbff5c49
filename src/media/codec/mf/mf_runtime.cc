/*
 * Loads Media Foundation at run time and brings an AAC encoder or decoder transform to the point
 * where it takes data. StartMFTransform runs the whole path: it creates the transform, agrees on
 * the input and output types, copies what was agreed into the codec context and announces the
 * stream. Types are agreed by scoring each one the transform offers against the context and
 * setting the best. The entry points live in one shared MFInstance, whose `available` flag has to
 * be checked before they are called; CheckMFAacContext and CreateMFTransform do so.
 */
#include "media/codec/mf/mf_runtime.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tvq {
namespace {

using mf::DWORD;
using mf::HRESULT;
using mf::UINT32;
using MediaTypePtr = mf::ComPtr<mf::IMFMediaType>;

// Answers of the type-choosing functions. Callers test for failure with "below 0", because an
// AVERROR code can come back in place of kFailed.
constexpr int kSet = 1;
constexpr int kOtherFirst = 0;
constexpr int kFailed = -1;

template <typename T>
T Resolve(void* module, const char* name) {
  return reinterpret_cast<T>(mf::GetProcAddress(module, name));
}

bool Read(mf::IMFAttributes* type, const mf::GUID& key, UINT32* value) {
  return mf::SUCCEEDED(type->GetUINT32(key, value));
}

int BytesPerSample(int format) {
  return format < 0 ? 0 : av_get_bytes_per_sample(AVSampleFormat(format));
}

int ContextChannels(const AVCodecContext& context) { return context.ch_layout.nb_channels; }

// What a type's place in the transform's list is worth; -1 for never.
int64_t ScoreInputType(const AVCodecContext& context, mf::IMFMediaType* type, bool decoder) {
  // A decoder's input need only be AAC; its rate and channels are filled in afterwards by
  // AdjustMFInputTypeForDecoder.
  if (decoder) {
    mf::GUID subtype;
    return mf::SUCCEEDED(type->GetGUID(mf::MF_MT_SUBTYPE, &subtype)) &&
                   subtype == mf::MFAudioFormat_AAC
               ? 1
               : -1;
  }
  if (GetSampleFormatFromMFType(type) < 0) return -1;
  UINT32 value = 0;
  // The weights are separate bits: 4 for the channel count, 2 for the sample rate, 1 for 16-bit
  // PCM. The right channel count alone (4) therefore beats the right rate and format together (3).
  // Only a full 7 gets through AdjustMFInputTypeForEncoder.
  int64_t score = GetSampleFormatFromMFType(type) == AV_SAMPLE_FMT_S16 ? 1 : 0;
  if (Read(type, mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, &value) && int(value) == context.sample_rate) {
    score |= 2;
  }
  if (Read(type, mf::MF_MT_AUDIO_NUM_CHANNELS, &value) && int(value) == ContextChannels(context)) {
    score |= 4;
  }
  return score;
}

// Packs several criteria into one number, each in a range that the lesser ones together cannot
// reach. For a decoder the order is float, then sample width, then channels, then rate. For an
// encoder it is AAC, then channels, then rate, then nearness of the byte rate.
int64_t ScoreOutputType(const AVCodecContext& context, mf::IMFMediaType* type, bool decoder) {
  UINT32 value = 0;
  if (decoder) {
    const int format = GetSampleFormatFromMFType(type);
    if (format < 0) return -1;
    // The rate takes the low bits, so among otherwise equal types the higher rate wins. A usual
    // rate such as 48000 stays below 1 << 20, the worth of one channel step.
    int64_t score = Read(type, mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, &value) ? value : 0;
    if (Read(type, mf::MF_MT_AUDIO_NUM_CHANNELS, &value)) {
      const int d = int(value) - ContextChannels(context);
      // An exact count is best, then more channels than wanted, then fewer. With 2 wanted, an
      // offer of 2 gives 128, 6 gives 124 and 1 gives 63.
      score += int64_t{d < 0 ? 64 + d : 128 - d} << 20;
    }
    // Formed in 32 bits, so that 8-byte samples end negative and are never chosen.
    score += static_cast<int32_t>(uint32_t(BytesPerSample(format)) << 28);
    // Lifts float above 32-bit integer samples, which have the same width and would otherwise tie
    // with it.
    if (format == AV_SAMPLE_FMT_FLT) score += int64_t{1} << 32;
    return score;
  }
  // Payload type 0 is raw AAC. Types that declare a framed payload are ruled out, while a type
  // without the attribute stays in the running.
  if (Read(type, mf::MF_MT_AAC_PAYLOAD_TYPE, &value) && value != 0) return -1;
  int64_t score = 0;
  if (Read(type, mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, &value) && int(value) == context.sample_rate) {
    score += int64_t{1} << 32;
  }
  if (Read(type, mf::MF_MT_AUDIO_NUM_CHANNELS, &value) && int(value) == ContextChannels(context)) {
    score += int64_t{1} << 33;
  }
  mf::GUID subtype;
  if (mf::SUCCEEDED(type->GetGUID(mf::MF_MT_SUBTYPE, &subtype)) &&
      subtype == mf::MFAudioFormat_AAC) {
    score += int64_t{1} << 34;
  }
  if (Read(type, mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &value)) {
    // The unsigned difference is read as signed, so w is the offered byte rate minus the wanted
    // one. Any rate at or above the target beats any below it, and the nearer wins. With 16000
    // wanted, 16000 scores 2^31, 20000 scores 2^31 - 4000 and 12000 scores 2^30 - 4000. The sum
    // stays at or under 2^31, below the weight of a matching sample rate.
    const int32_t w = static_cast<int32_t>(value - static_cast<uint32_t>(context.bit_rate / 8));
    score += w < 0 ? (int64_t{1} << 30) + w : (int64_t{1} << 31) - w;
  }
  return score;
}

using AvailableType = HRESULT (mf::IMFTransform::*)(DWORD, DWORD, mf::IMFMediaType**);

// The best offered type, -1 when none will do, or the result of a failed enumeration.
struct Choice {
  // kSet with a null type means that the listing ended normally but no offer scored 0 or more; the
  // caller then starts from an empty type.
  int result = kSet;
  MediaTypePtr type;
};

// Walks the transform's list by index until it ends. A transform that does not implement the
// listing counts as one with an empty list. A failure part way discards the best type found so
// far.
template <typename Score>
Choice ChooseOffered(mf::IMFTransform* transform, AvailableType available, DWORD stream,
                     Score score, const char* other_first, const char* failed) {
  Choice choice;
  int64_t best = -1;
  for (DWORD i = 0;; ++i) {
    MediaTypePtr type;
    const HRESULT hr = (transform->*available)(stream, i, type.ReleaseAndGetAddressOf());
    if (hr == mf::MF_E_NO_MORE_TYPES || hr == mf::E_NOTIMPL) break;
    // Some transforms cannot list one side until the other is set. That is no failure:
    // SetupMFInOutType makes a second pass for it.
    if (hr == mf::MF_E_TRANSFORM_TYPE_NOT_SET) {
      LOG(I) << other_first;
      return {kOtherFirst, {}};
    }
    if (mf::FAILED(hr)) {
      LOG(V) << failed << hr;
      return {kFailed, {}};
    }
    // Strictly greater, so on a tie the type listed earlier stays, and a score of -1 never beats
    // the starting value.
    if (const int64_t value = score(type.Get()); value > best) {
      best = value;
      choice.type = type;
    }
  }
  return choice;
}

// Setting a type can also be refused because the other side is missing, so that answer maps to
// kOtherFirst just as it does in the listing.
int SetResult(HRESULT hr) {
  if (mf::SUCCEEDED(hr)) return kSet;
  return hr == mf::MF_E_TRANSFORM_TYPE_NOT_SET ? kOtherFirst : kFailed;
}

}  // namespace

// The library is loaded and started on the first call from anywhere, and C++ runs that
// initialisation once even when threads race for it. The instance lives until the process exits.
MFInstance& MFInstance::GetInstance() {
  static MFInstance instance;
  return instance;
}

MFInstance::MFInstance() {
  module = mf::LoadLibraryA("mfplat.dll");
  if (module == nullptr) {
    LOG(V) << "mfplat.dll is not available";
    return;
  }
  // Pairs each export with the member that receives its address. A new entry point needs a line
  // here, and one that cannot be found stops the setup before MFStartup.
  const struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"MFStartup", reinterpret_cast<void**>(&MFStartup)},
      {"MFShutdown", reinterpret_cast<void**>(&MFShutdown)},
      {"MFCreateMemoryBuffer", reinterpret_cast<void**>(&MFCreateMemoryBuffer)},
      {"MFCreateSample", reinterpret_cast<void**>(&MFCreateSample)},
      {"MFCreateMediaType", reinterpret_cast<void**>(&MFCreateMediaType)},
      {"MFTEnumEx", reinterpret_cast<void**>(&MFTEnumEx)},
  };
  for (const auto& entry : entries) {
    *entry.slot = Resolve<void*>(module, entry.name);
    if (*entry.slot == nullptr) {
      LOG(V) << "load: " << entry.name << " failed";
      return;
    }
  }
  const HRESULT hr = MFStartup(mf::MF_VERSION, mf::MFSTARTUP_FULL);
  LOG_IF(W, mf::FAILED(hr)) << "init media foundation failed"
                            << ", hr=" << hr;
  // Reached only when the library loaded and every entry point was found, so a true value means
  // that all the pointers above can be called.
  available = hr == mf::S_OK;
}

MFInstance::~MFInstance() {
  // MFShutdown is code inside the module, so it has to run before the module is freed.
  if (MFShutdown != nullptr) MFShutdown();
  if (module != nullptr) mf::FreeLibrary(module);
}

// On success `*out` holds a reference that the caller must release; on failure it is null,
// provided `out` itself is not.
bool CreateMFTransform(const CodecContextPtr& /*context*/, bool decoder, mf::IMFTransform** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  const MFInstance& instance = MFInstance::GetInstance();
  if (!instance.available) {
    LOG(V) << "media foundation is not available";
    return false;
  }
  // The same AAC description serves as the input filter for a decoder and as the output filter for
  // an encoder, with the other side left open.
  const mf::MFT_REGISTER_TYPE_INFO info = {mf::MFMediaType_Audio, mf::MFAudioFormat_AAC};
  mf::IMFActivate** activates = nullptr;
  UINT32 count = 0;
  const HRESULT hr =
      instance.MFTEnumEx(decoder ? mf::MFT_CATEGORY_AUDIO_DECODER : mf::MFT_CATEGORY_AUDIO_ENCODER,
                         mf::MFT_ENUM_FLAG_SYNCMFT | mf::MFT_ENUM_FLAG_SORTANDFILTER,
                         decoder ? &info : nullptr, decoder ? nullptr : &info, &activates, &count);
  if (mf::FAILED(hr)) {
    LOG(V) << "MFEnumEx failed, " << hr;
    return false;
  }
  // The first candidate that activates is used, and one that fails just gives way to the next. The
  // loop still runs to the end because every entry carries a reference to release; the array
  // itself is freed separately below.
  for (UINT32 i = 0; i < count; ++i) {
    if (*out == nullptr) {
      void* object = nullptr;
      if (mf::FAILED(activates[i]->ActivateObject(mf::IID_IMFTransform, &object))) object = nullptr;
      *out = static_cast<mf::IMFTransform*>(object);
    }
    activates[i]->Release();
  }
  mf::CoTaskMemFree(activates);
  if (*out == nullptr) {
    LOG(V) << "cloud not create MFT";
    return false;
  }
  return true;
}

// Returns true only when both types were accepted in the same pass.
bool SetupMFInOutType(const CodecContextPtr& context, mf::IMFTransform** transform, bool decoder,
                      DWORD* input_stream, DWORD* output_stream) {
  if (!context || transform == nullptr || *transform == nullptr || input_stream == nullptr ||
      output_stream == nullptr) {
    return false;
  }
  const HRESULT hr = (*transform)->GetStreamIDs(1, input_stream, 1, output_stream);
  // A transform with fixed streams may leave this call unimplemented; its stream numbers then
  // count from zero.
  if (hr == mf::E_NOTIMPL) {
    *input_stream = *output_stream = 0;
  } else if (mf::FAILED(hr)) {
    LOG(V) << "trans->GetStreamIDs failed, " << hr;
    return false;
  }
  int input = kOtherFirst;
  int output = kOtherFirst;
  // Two passes cover either order of dependence. If the input must wait for the output, the first
  // pass gives kOtherFirst for the input and sets the output, and the second sets the input and
  // then the output again. A side still waiting after that is reported as a failure.
  for (int pass = 0; pass < 2; ++pass) {
    input = ChooseMFInputType(context, *transform, *input_stream, decoder);
    if (input < 0) {
      LOG(V) << "choose mf input type failed";
      return false;
    }
    output = ChooseMFOutputType(context, *transform, *output_stream, decoder);
    if (output < 0) {
      LOG(V) << "choose mf output type failed";
      return false;
    }
    if (input == kSet && output == kSet) return true;
  }
  LOG(V) << "setup mf in type and out type failed, " << (input == kOtherFirst) << " "
         << (output == kOtherFirst);
  return false;
}

int ChooseMFInputType(const CodecContextPtr& context, mf::IMFTransform* transform,
                      DWORD input_stream, bool decoder) {
  if (!context || transform == nullptr) return kFailed;
  Choice choice = ChooseOffered(
      transform, &mf::IMFTransform::GetInputAvailableType, input_stream,
      [&](mf::IMFMediaType* type) { return ScoreInputType(*context, type, decoder); },
      "need setup output type before setup input type", "geting input type failed, ");
  if (choice.result != kSet) return choice.result;
  if (!choice.type) {
    const HRESULT hr =
        MFInstance::GetInstance().MFCreateMediaType(choice.type.ReleaseAndGetAddressOf());
    if (mf::FAILED(hr)) {
      LOG(V) << "create mf media in type failed, " << hr;
      return kFailed;
    }
  }
  // A borrowed pointer: `choice` holds the reference and must outlive the calls below.
  mf::IMFMediaType* type = choice.type.Get();
  const int adjusted = decoder ? AdjustMFInputTypeForDecoder(context, &type)
                               : AdjustMFInputTypeForEncoder(context, &type);
  // Passes an AVERROR code on unchanged; SetupMFInOutType looks only at its sign.
  if (adjusted < 0) return adjusted;
  return SetResult(transform->SetInputType(input_stream, type, 0));
}

int ChooseMFOutputType(const CodecContextPtr& context, mf::IMFTransform* transform,
                       DWORD output_stream, bool decoder) {
  if (!context || transform == nullptr) return kFailed;
  Choice choice = ChooseOffered(
      transform, &mf::IMFTransform::GetOutputAvailableType, output_stream,
      [&](mf::IMFMediaType* type) { return ScoreOutputType(*context, type, decoder); },
      "need setup input type before setup output type", "geting output type failed, ");
  if (choice.result != kSet) return choice.result;
  if (!choice.type) {
    const HRESULT hr =
        MFInstance::GetInstance().MFCreateMediaType(choice.type.ReleaseAndGetAddressOf());
    if (mf::FAILED(hr)) {
      LOG(V) << "create mf media out type failed, " << hr;
      return kFailed;
    }
  }
  mf::IMFMediaType* type = choice.type.Get();
  mf::GUID major;
  // An offered type carries a major type, so a missing one marks the empty type created above. It
  // is filled in as 32-bit float with the context's own channel count and rate.
  if (decoder && mf::FAILED(type->GetGUID(mf::MF_MT_MAJOR_TYPE, &major))) {
    type->SetGUID(mf::MF_MT_MAJOR_TYPE, mf::MFMediaType_Audio);
    type->SetGUID(mf::MF_MT_SUBTYPE, mf::MFAudioFormat_Float);
    type->SetUINT32(mf::MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
    type->SetUINT32(mf::MF_MT_AUDIO_NUM_CHANNELS, ContextChannels(*context));
    type->SetUINT32(mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, context->sample_rate);
  }
  return SetResult(transform->SetOutputType(output_stream, type, 0));
}

// Describes the compressed stream to the decoder. Rate and channels come from the
// AudioSpecificConfig in the extradata where it gives them, and from the context otherwise.
int AdjustMFInputTypeForDecoder(const CodecContextPtr& context, mf::IMFMediaType** type) {
  if (!context || type == nullptr || *type == nullptr) return AVERROR(EINVAL);
  const AVCodecContext& c = *context;
  int rate = c.sample_rate;
  int channels = ContextChannels(c);
  if (c.extradata != nullptr && c.extradata_size > 0) {
    // Media Foundation expects the AudioSpecificConfig behind a fixed block of AAC format fields.
    // The block is left zero here, and UpdateContext strips the same block on the encoder side.
    std::vector<uint8_t> blob(mf::kAacUserDataPrefixSize, 0);
    blob.insert(blob.end(), c.extradata, c.extradata + c.extradata_size);
    AudioSpecificConfig config;
    // Extradata that cannot be parsed is still handed to the decoder; only the override of rate
    // and channels is skipped.
    if (ParseAudioSpecificConfig({c.extradata, size_t(c.extradata_size)}, &config)) {
      if (config.sample_rate > 0) rate = config.sample_rate;
      if (config.channels > 0) channels = config.channels;
    }
    (*type)->SetBlob(mf::MF_MT_USER_DATA, blob.data(), static_cast<UINT32>(blob.size()));
    (*type)->SetUINT32(mf::MF_MT_AAC_PAYLOAD_TYPE, 0);
  }
  (*type)->SetUINT32(mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  (*type)->SetUINT32(mf::MF_MT_AUDIO_NUM_CHANNELS, channels);
  // Zero means unknown in the context, so the attribute is left as it was instead of being set to
  // 0.
  if (c.bit_rate != 0) {
    (*type)->SetUINT32(mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(c.bit_rate / 8));
  }
  if (c.bits_per_coded_sample != 0) {
    (*type)->SetUINT32(mf::MF_MT_AUDIO_BITS_PER_SAMPLE, c.bits_per_coded_sample);
  }
  (*type)->SetUINT32(mf::MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  return 0;
}

// Changes nothing in the type. Scoring picks the best offer even when it fits badly, so this check
// turns a poor match into AVERROR(EINVAL) before the transform is set to a format the frames do
// not have.
int AdjustMFInputTypeForEncoder(const CodecContextPtr& context, mf::IMFMediaType** type) {
  if (!context || type == nullptr || *type == nullptr) return AVERROR(EINVAL);
  const int format = GetSampleFormatFromMFType(*type);
  if (format != AV_SAMPLE_FMT_S16) {
    LOG(V) << "unsupported format set " << format << " " << int{AV_SAMPLE_FMT_S16};
    return AVERROR(EINVAL);
  }
  UINT32 value = 0;
  if (!Read(*type, mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, &value) ||
      int(value) != context->sample_rate) {
    LOG(V) << "unsupported sample rate: " << context->sample_rate;
    return AVERROR(EINVAL);
  }
  if (!Read(*type, mf::MF_MT_AUDIO_NUM_CHANNELS, &value) ||
      int(value) != ContextChannels(*context)) {
    LOG(V) << "unsupported channels: " << ContextChannels(*context);
    return AVERROR(EINVAL);
  }
  return 0;
}

// Subtype and bit depth are both needed, since 32 bits may be integer or float. Other depths, such
// as 24-bit PCM, give -1, which is also the value of AV_SAMPLE_FMT_NONE; UpdateContext relies on
// that.
int GetSampleFormatFromMFType(mf::IMFMediaType* type) {
  if (type == nullptr) return -1;
  mf::GUID subtype;
  UINT32 bits = 0;
  if (mf::FAILED(type->GetGUID(mf::MF_MT_SUBTYPE, &subtype)) ||
      !Read(type, mf::MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) {
    return -1;
  }
  if (subtype == mf::MFAudioFormat_PCM) {
    if (bits == 8) return AV_SAMPLE_FMT_U8;
    if (bits == 16) return AV_SAMPLE_FMT_S16;
    if (bits == 32) return AV_SAMPLE_FMT_S32;
  } else if (subtype == mf::MFAudioFormat_Float) {
    if (bits == 32) return AV_SAMPLE_FMT_FLT;
    if (bits == 64) return AV_SAMPLE_FMT_DBL;
  }
  return -1;
}

// Must run after the types are set, because it reads the output type in force. For a decoder it
// updates channel layout, rate and sample format; for an encoder it replaces the extradata.
bool UpdateContext(mf::IMFTransform** transform, const CodecContextPtr& context,
                   DWORD /*input_stream*/, DWORD output_stream, bool decoder) {
  if (transform == nullptr || *transform == nullptr || !context) return false;
  MediaTypePtr type;
  if (const HRESULT hr =
          (*transform)->GetOutputCurrentType(output_stream, type.ReleaseAndGetAddressOf());
      mf::FAILED(hr)) {
    LOG(V) << "could not get output type " << hr;
    return false;
  }
  AVCodecContext& c = *context;
  if (decoder) {
    UINT32 channels = 0;
    UINT32 rate = 0;
    if (!Read(type.Get(), mf::MF_MT_AUDIO_NUM_CHANNELS, &channels)) {
      LOG(V) << "get MF_MT_AUDIO_NUM_CHANNELS failed";
      return false;
    }
    // The count is what the samples are cut by. The mask only names the speakers, and one that
    // names another number of them leaves the speakers unnamed.
    av_channel_layout_uninit(&c.ch_layout);
    // Stands when the type has no speaker mask.
    av_channel_layout_default(&c.ch_layout, static_cast<int>(channels));
    if (UINT32 mask = 0; Read(type.Get(), mf::MF_MT_AUDIO_CHANNEL_MASK, &mask)) {
      av_channel_layout_uninit(&c.ch_layout);
      // For example, 6 channels with a mask of 0x3 name only two speakers, so the layout becomes 6
      // channels of unspecified order.
      if (std::popcount(mask) != static_cast<int>(channels) ||
          av_channel_layout_from_mask(&c.ch_layout, mask) < 0) {
        c.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        c.ch_layout.nb_channels = static_cast<int>(channels);
      }
    }
    if (!Read(type.Get(), mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) {
      LOG(V) << "get MF_MT_AUDIO_SAMPLES_PER_SECOND failed";
      return false;
    }
    c.sample_rate = static_cast<int>(rate);
    c.sample_fmt = static_cast<AVSampleFormat>(GetSampleFormatFromMFType(type.Get()));
    // The mask shares a union with other layout data and is read only for the native order. It is
    // used just for the log line.
    const uint64_t layout = c.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? c.ch_layout.u.mask : 0;
    if (c.sample_fmt != AV_SAMPLE_FMT_NONE && c.ch_layout.nb_channels != 0) {
      LOG(I) << "update decoder context: " << c.ch_layout.nb_channels << " " << layout << " "
             << c.sample_rate << " " << int{c.sample_fmt};
      return true;
    }
    LOG(V) << "get invalid sample fmt or channels";
    return false;
  }
  UINT32 size = 0;
  // An encoder without user data is accepted, and the context keeps the extradata it had.
  if (mf::FAILED(type->GetBlobSize(mf::MF_MT_USER_DATA, &size)) || size == 0) return true;
  av_freep(&c.extradata);
  // Cleared together with the pointer, so a failed allocation does not leave a size that describes
  // no memory.
  c.extradata_size = 0;
  // FFmpeg requires zeroed padding behind extradata, as its bit readers may read past the end.
  c.extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (c.extradata == nullptr) {
    LOG(V) << "allocate memory failed";
    return false;
  }
  c.extradata_size = static_cast<int>(size);
  if (const HRESULT hr = type->GetBlob(mf::MF_MT_USER_DATA, c.extradata, size, nullptr);
      mf::FAILED(hr)) {
    LOG(V) << "get MF_MT_USER_DATA failed, " << hr;
    return false;
  }
  // Drops the format fields in front so that the extradata starts with the AudioSpecificConfig.
  // The ranges can overlap, hence memmove. The bytes freed at the end are zeroed because they now
  // belong to the padding. User data shorter than the prefix is kept whole.
  if (size >= mf::kAacUserDataPrefixSize) {
    std::memmove(c.extradata, c.extradata + mf::kAacUserDataPrefixSize,
                 size - mf::kAacUserDataPrefixSize);
    c.extradata_size -= mf::kAacUserDataPrefixSize;
    std::memset(c.extradata + c.extradata_size, 0, mf::kAacUserDataPrefixSize);
  }
  return true;
}

// Reads just the leading fields: object type, sample rate and channel configuration. The bytes
// 0x12 0x10 split into 00010, 0100 and 0010: object type 2, rate index 4 for 44100 Hz, and 2
// channels. `config` is written only on success.
bool ParseAudioSpecificConfig(std::span<const uint8_t> bytes, AudioSpecificConfig* config) {
  if (config == nullptr) return false;
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  size_t position = 0;
  bool ok = true;
  // Takes bits from the highest of each byte downwards. Running out of bytes clears `ok` and
  // yields 0, so the fields can be read in a row and checked once at the end.
  const auto bits = [&](int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position) {
      if (position / 8 >= bytes.size()) {
        ok = false;
        return 0u;
      }
      value = value << 1 | ((bytes[position / 8] >> (7 - position % 8)) & 1);
    }
    return value;
  };
  constexpr uint32_t kEscapedObjectType = 31;
  constexpr uint32_t kExplicitRate = 15;
  // The object type is not used, but the escape value brings 6 more bits that must be consumed for
  // the next field to start in the right place.
  if (bits(5) == kEscapedObjectType) bits(6);
  const uint32_t rate_index = bits(4);
  // Index 15 means that the rate itself follows in 24 bits, which are read only in that branch.
  // Indexes 13 and 14 have no rate and give 0, which the decoder setup takes as "keep the
  // context's rate".
  const int rate = rate_index == kExplicitRate      ? static_cast<int>(bits(24))
                   : rate_index < std::size(kRates) ? kRates[rate_index]
                                                    : 0;
  const uint32_t channel_config = bits(4);
  if (!ok) return false;
  config->sample_rate = rate;
  // Configuration 7 stands for 8 channels, and 1 to 6 stand for themselves. 0 and values above 7
  // give 0, so the caller keeps its own count.
  config->channels = channel_config == 7 ? 8 : channel_config < 7 ? int(channel_config) : 0;
  return true;
}

namespace {

// Sends the messages in the order given and stops at the first failure, so a later one is not sent
// when an earlier one was refused.
bool SendMFMessages(mf::IMFTransform* transform,
                    std::initializer_list<std::pair<mf::MFT_MESSAGE_TYPE, const char*>> messages) {
  if (transform == nullptr) return false;
  for (const auto& [message, text] : messages) {
    if (const HRESULT hr = transform->ProcessMessage(message, 0); mf::FAILED(hr)) {
      LOG(V) << text << ", hr=" << hr;
      return false;
    }
  }
  return true;
}

}  // namespace

bool EnterMFApartment() {
  const HRESULT hr = mf::CoInitializeEx(nullptr, mf::COINIT_MULTITHREADED);
  LOG_IF(W, mf::FAILED(hr)) << "CoInitializeEx"
                            << ", hr=" << hr;
  // S_FALSE means that the thread was already in this apartment, but the call still counts and
  // needs its own CoUninitialize. After a failure, as when the thread is in another kind of
  // apartment, there is nothing to undo and the result is false.
  return hr == mf::S_OK || hr == mf::S_FALSE;
}

// The first call also loads the library, through GetInstance. An unavailable library is reported
// before any fault in the context.
int CheckMFAacContext(const CodecContextPtr& context) {
  if (!MFInstance::GetInstance().available) {
    LOG(V) << "media foundation is not available";
    return AVERROR_EXTERNAL;
  }
  if (!context || context->codec_id != AV_CODEC_ID_AAC) {
    LOG(V) << "invalid codec context, non aac";
    return AVERROR(EINVAL);
  }
  return 0;
}

bool StartMFTransform(const CodecContextPtr& context, bool decoder,
                      mf::ComPtr<mf::IMFTransform>& transform, DWORD* input_stream,
                      DWORD* output_stream) {
  // Drops the transform held before, even if the arguments are then refused. `created` points into
  // `transform`, so once CreateMFTransform has filled it both name the same object.
  mf::IMFTransform** created = transform.ReleaseAndGetAddressOf();
  if (!context || input_stream == nullptr || output_stream == nullptr) return false;
  // The order matters: types can be set only on an existing transform, the context can be read
  // back only from types in force, and streaming is announced last. The first step that fails
  // skips the rest.
  return CreateMFTransform(context, decoder, created) &&
         SetupMFInOutType(context, created, decoder, input_stream, output_stream) &&
         UpdateContext(created, context, *input_stream, *output_stream, decoder) &&
         SendMFMessages(transform.Get(),
                        {{mf::MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                          "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) failed"},
                         {mf::MFT_MESSAGE_NOTIFY_START_OF_STREAM,
                          "ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM) failed"}});
}

// The drain has to follow the end-of-stream notice. The transform then gives out what it still
// holds, and its next request for more input means that nothing is left.
bool EndMFStream(mf::IMFTransform* transform) {
  return SendMFMessages(transform,
                        {{mf::MFT_MESSAGE_NOTIFY_END_OF_STREAM,
                          "trans_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM) failed"},
                         {mf::MFT_MESSAGE_COMMAND_DRAIN,
                          "trans_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN) failed"}});
}

}  // namespace tvq
