// What the system AAC decoder and encoder share: the runtime, loaded once per process; finding
// and creating the transform; and negotiating its media types from an FFmpeg codec context.
// Negotiation results are 1 (set), 0 (the other direction first) or negative (failure). A null
// context, transform, type or output pointer is a failure.
#pragma once

#include "media/ffmpeg/handles.h"
#include "platform/mediafoundation/mf.h"

namespace tvq {

namespace mf = platform::mf;

// The runtime module and its entry points. `available` only when all six were found and the
// runtime started. Built by the first `GetInstance`, from any thread; never loaded again.
struct MFInstance {
  static MFInstance& GetInstance();
  MFInstance();
  ~MFInstance();
  MFInstance(const MFInstance&) = delete;
  MFInstance& operator=(const MFInstance&) = delete;

  void* module = nullptr;
  mf::MFStartupFn MFStartup = nullptr;
  mf::MFShutdownFn MFShutdown = nullptr;
  mf::MFCreateMemoryBufferFn MFCreateMemoryBuffer = nullptr;
  mf::MFCreateSampleFn MFCreateSample = nullptr;
  mf::MFCreateMediaTypeFn MFCreateMediaType = nullptr;
  mf::MFTEnumExFn MFTEnumEx = nullptr;
  bool available = false;
};

// Joins the calling thread to the multithreaded apartment, warning when that fails. True when the
// thread has to leave it again with CoUninitialize.
bool EnterMFApartment();

// 0 when the runtime is available and the context is an AAC one; else AVERROR_EXTERNAL or
// AVERROR(EINVAL), with the reason logged.
int CheckMFAacContext(const CodecContextPtr& context);

// The first synchronous AAC decoder or encoder that can be activated. The context is not read.
bool CreateMFTransform(const CodecContextPtr& context, bool decoder, mf::IMFTransform** out);

// Fetches the stream ids and sets both types, in two passes for transforms that want their
// output type first.
bool SetupMFInOutType(const CodecContextPtr& context, mf::IMFTransform** transform, bool decoder,
                      mf::DWORD* input_stream, mf::DWORD* output_stream);
int ChooseMFInputType(const CodecContextPtr& context, mf::IMFTransform* transform,
                      mf::DWORD input_stream, bool decoder);
int ChooseMFOutputType(const CodecContextPtr& context, mf::IMFTransform* transform,
                       mf::DWORD output_stream, bool decoder);

// Fills a decoder's input type from the context: 0.
int AdjustMFInputTypeForDecoder(const CodecContextPtr& context, mf::IMFMediaType** type);
// Checks an encoder's input type against the context: 0, or AVERROR(EINVAL) at a mismatch.
int AdjustMFInputTypeForEncoder(const CodecContextPtr& context, mf::IMFMediaType** type);

// The packed `AVSampleFormat` of a PCM or float type, or -1.
int GetSampleFormatFromMFType(mf::IMFMediaType* type);

// Copies the output type into the context: the decoder's PCM format, or the encoder's
// AudioSpecificConfig as extradata.
bool UpdateContext(mf::IMFTransform** transform, const CodecContextPtr& context,
                   mf::DWORD input_stream, mf::DWORD output_stream, bool decoder);

// Creates the transform, negotiates both types, copies the output type into the context and
// announces the start of streaming. False at the first failure, with the reason logged.
bool StartMFTransform(const CodecContextPtr& context, bool decoder,
                      mf::ComPtr<mf::IMFTransform>& transform, mf::DWORD* input_stream,
                      mf::DWORD* output_stream);

// The end of the input, followed by a drain. False at the first refused message, logged.
bool EndMFStream(mf::IMFTransform* transform);

// The sampling rate and channel count of an AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1).
struct AudioSpecificConfig {
  int sample_rate = 0;
  int channels = 0;
};
bool ParseAudioSpecificConfig(std::span<const uint8_t> bytes, AudioSpecificConfig* config);

}  // namespace tvq
