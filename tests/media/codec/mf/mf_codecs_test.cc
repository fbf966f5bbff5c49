/*
 * Exercises the Media Foundation AAC decoder and encoder wrappers. Type negotiation and context
 * updates run against ScriptedTransform, an in-memory IMFTransform whose public fields a test
 * fills beforehand and reads afterwards. The decoder tests feed MFDecoder with ADTS packets made
 * by the ffmpeg tool and check frames, times and status codes, once sample by sample against
 * FFmpeg's own decoder. The encoder tests compare packet counts with and without a refused frame.
 * The codecs share one protocol: send a packet or frame, receive until AVERROR(EAGAIN), send EOF,
 * then receive until AVERROR_EOF.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <list>
#include <optional>

#include "media/codec/mf/mf_decoder.h"
#include "media/codec/mf/mf_encoder.h"
#include "media/codec/mf/mf_output_sample.h"
#include "media/codec/mf/mf_pending_queue.h"
#include "media/codec/mf/mf_runtime.h"
#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/decode/decoder.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/recording.h"

namespace tvq {
namespace {

using mf::ComPtr;
using mf::DWORD;
using mf::HRESULT;
using mf::IMFMediaType;

// The subtype defaults to AAC, so NewType({}) is the barest compressed audio type, with no rate,
// channel count or configuration set.
ComPtr<IMFMediaType> NewType(std::initializer_list<std::pair<mf::GUID, mf::UINT32>> numbers,
                             const mf::GUID& subtype = mf::MFAudioFormat_AAC) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFInstance::GetInstance().MFCreateMediaType(type.ReleaseAndGetAddressOf()), mf::S_OK);
  type->SetGUID(mf::MF_MT_MAJOR_TYPE, mf::MFMediaType_Audio);
  type->SetGUID(mf::MF_MT_SUBTYPE, subtype);
  for (const auto& [key, value] : numbers) type->SetUINT32(key, value);
  return type;
}

// The rate is fixed at 48000, which the context update test relies on: its context starts at 44100
// and must end at 48000.
ComPtr<IMFMediaType> Pcm(mf::UINT32 channels, mf::UINT32 bits, const mf::GUID& subtype) {
  return NewType({{mf::MF_MT_AUDIO_NUM_CHANNELS, channels},
                  {mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000},
                  {mf::MF_MT_AUDIO_BITS_PER_SAMPLE, bits}},
                 subtype);
}

// Offers the types it is given and keeps those that are set; either side can insist on going
// second.
class ScriptedTransform final : public mf::IMFTransform {
 public:
  // The count starts at one, owned by whoever creates the object. That is why tests wrap a new
  // transform with Attach, which takes over that reference instead of adding a second one that
  // would never be released.
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    // The result of the decrement is kept in a local because count_ must not be read again: once
    // the count has dropped, another holder may already have deleted the object.
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // In Media Foundation this answer means that stream ids simply count up from zero, so
  // negotiation is expected to settle on id 0 for both directions.
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return mf::E_NOTIMPL; }
  HRESULT GetInputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    // With input_second set, the inputs stay hidden until an output type has been set. The output
    // side mirrors this with output_second.
    return Offer(inputs, index, input_second && !output, type);
  }
  HRESULT GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    return Offer(outputs, index, output_second && !input, type);
  }
  HRESULT SetInputType(DWORD, IMFMediaType* type, DWORD) override {
    // The setter enforces the same order as the enumeration, so a caller can't get round it by
    // setting a type it was never offered.
    if (input_second && !output) return mf::MF_E_TRANSFORM_TYPE_NOT_SET;
    // Attach takes over a reference without adding one, so this AddRef pays for the one the
    // transform keeps. The caller's own reference is untouched, and the object is shared, not
    // copied.
    type->AddRef();
    input = ComPtr<IMFMediaType>::Attach(type);
    return mf::S_OK;
  }
  HRESULT SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    if (output_second && !input) return mf::MF_E_TRANSFORM_TYPE_NOT_SET;
    type->AddRef();
    output = ComPtr<IMFMediaType>::Attach(type);
    return mf::S_OK;
  }
  HRESULT GetOutputCurrentType(DWORD, IMFMediaType** type) override {
    // Fails until an output type is set. After that each call hands out a new reference, which the
    // caller must release.
    if (!output) return mf::MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = output.Get();
    (*type)->AddRef();
    return mf::S_OK;
  }
  // Just the negotiation is scripted. Buffer and processing calls report not implemented, while
  // messages are accepted, so tests that move data use a real codec.
  HRESULT GetOutputStreamInfo(DWORD, mf::MFT_OUTPUT_STREAM_INFO*) override { return mf::E_NOTIMPL; }
  HRESULT ProcessMessage(mf::MFT_MESSAGE_TYPE, uintptr_t) override { return mf::S_OK; }
  HRESULT ProcessInput(DWORD, mf::IMFSample*, DWORD) override { return mf::E_NOTIMPL; }
  HRESULT ProcessOutput(DWORD, DWORD, mf::MFT_OUTPUT_DATA_BUFFER*, DWORD*) override {
    return mf::E_NOTIMPL;
  }

  // The offers, in the order in which they are enumerated by index. Tests fill these before
  // negotiating.
  std::vector<ComPtr<IMFMediaType>> inputs, outputs;
  // Setting both flags leaves no legal first step, as each side then waits for the other.
  bool input_second = false, output_second = false;
  // The types currently set, empty until a setter succeeds. A test may also assign output directly
  // to skip negotiation.
  ComPtr<IMFMediaType> input, output;

 private:
  // The order of the checks matters. A side that is held back must answer "type not set", even for
  // an index past the end; answering "no more types" would look like a finished list. With four
  // types, indexes 0 to 3 succeed and index 4 ends the enumeration.
  static HRESULT Offer(const std::vector<ComPtr<IMFMediaType>>& types, DWORD index, bool not_yet,
                       IMFMediaType** type) {
    if (not_yet) return mf::MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= types.size()) return mf::MF_E_NO_MORE_TYPES;
    *type = types[index].Get();
    (*type)->AddRef();
    return mf::S_OK;
  }
  std::atomic<uint32_t> count_{1};
};

// The context carries no extradata, so a test that needs an AudioSpecificConfig has to attach one
// itself. A bit rate of zero leaves it unspecified.
CodecContextPtr AacContext(int channels, int rate, int64_t bit_rate = 0) {
  CodecContextPtr context = NewAVDecodeContextFromID(AV_CODEC_ID_AAC);
  av_channel_layout_default(&context->ch_layout, channels);
  context->sample_rate = rate;
  context->bit_rate = bit_rate;
  return context;
}

// A missing key is reported as a test failure, so an expected value of 0 can't be confused with an
// attribute that was never set.
mf::UINT32 Number(IMFMediaType* type, const mf::GUID& key) {
  mf::UINT32 value = 0;
  EXPECT_EQ(type->GetUINT32(key, &value), mf::S_OK);
  return value;
}

TEST(MFRuntime, NegotiatesInEitherOrderAndFailsWhenNeitherSideGoesFirst) {
  ASSERT_TRUE(MFInstance::GetInstance().available);
  const CodecContextPtr context = AacContext(2, 48000);
  for (const bool output_first : {false, true}) {
    ComPtr<mf::IMFTransform> transform = ComPtr<mf::IMFTransform>::Attach(new ScriptedTransform);
    auto* scripted = static_cast<ScriptedTransform*>(transform.Get());
    // In the first pass neither side is held back. In the second, the input is refused until an
    // output is set, so negotiation has to switch order to succeed.
    scripted->input_second = output_first;
    scripted->inputs = {NewType({})};
    // The wanted type sits second, between a 16-bit type and two other float types, so taking
    // simply the first or the last offer fails the checks below.
    scripted->outputs = {Pcm(2, 16, mf::MFAudioFormat_PCM), Pcm(2, 32, mf::MFAudioFormat_Float),
                         Pcm(1, 32, mf::MFAudioFormat_Float), Pcm(2, 64, mf::MFAudioFormat_Float)};
    // Both ids start at a value that is not expected back, so the zeros below show that the call
    // really wrote them.
    DWORD in = 9, out = 9;
    mf::IMFTransform* raw = transform.Get();
    ASSERT_TRUE(SetupMFInOutType(context, &raw, true, &in, &out));
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
    // Float beats 16 bits, and the context's channel count beats one.
    EXPECT_EQ(GetSampleFormatFromMFType(scripted->output.Get()), AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(Number(scripted->output.Get(), mf::MF_MT_AUDIO_NUM_CHANNELS), 2u);
  }
  ComPtr<mf::IMFTransform> stuck = ComPtr<mf::IMFTransform>::Attach(new ScriptedTransform);
  static_cast<ScriptedTransform*>(stuck.Get())->input_second = true;
  static_cast<ScriptedTransform*>(stuck.Get())->output_second = true;
  const support::LogCapture log;
  DWORD in = 0, out = 0;
  mf::IMFTransform* raw = stuck.Get();
  EXPECT_FALSE(SetupMFInOutType(context, &raw, true, &in, &out));
  EXPECT_TRUE(log.Contains("setup mf in type and out type failed, 1 1"));
}

TEST(MFRuntime, NullContextsTransformsTypesAndOutputsAreFailures) {
  const CodecContextPtr context = AacContext(2, 48000);
  ComPtr<mf::IMFTransform> transform = ComPtr<mf::IMFTransform>::Attach(new ScriptedTransform);
  mf::IMFTransform* raw = transform.Get();
  // A null transform behind a valid address. Passing &none and passing nullptr thus test the two
  // levels of the pointer separately.
  mf::IMFTransform* none = nullptr;
  DWORD in = 0, out = 0;
  EXPECT_FALSE(CreateMFTransform(context, true, nullptr));
  EXPECT_FALSE(SetupMFInOutType(nullptr, &raw, true, &in, &out));
  EXPECT_FALSE(SetupMFInOutType(context, &none, true, &in, &out));
  EXPECT_FALSE(SetupMFInOutType(context, nullptr, true, &in, &out));
  EXPECT_LT(ChooseMFInputType(nullptr, raw, 0, true), 0);
  EXPECT_LT(ChooseMFOutputType(context, nullptr, 0, true), 0);
  mf::IMFMediaType* no_type = nullptr;
  EXPECT_EQ(AdjustMFInputTypeForDecoder(context, &no_type), AVERROR(EINVAL));
  EXPECT_EQ(AdjustMFInputTypeForEncoder(nullptr, &no_type), AVERROR(EINVAL));
  // The value -1 is AV_SAMPLE_FMT_NONE, so an unreadable type yields FFmpeg's usual "no format".
  EXPECT_EQ(GetSampleFormatFromMFType(nullptr), -1);
  EXPECT_FALSE(UpdateContext(&none, context, 0, 0, true));
  EXPECT_FALSE(EndMFStream(nullptr));
  ComPtr<mf::IMFTransform> started;
  EXPECT_FALSE(StartMFTransform(nullptr, true, started, &in, &out));
  // Read as bits this is 00010 0011 0010 000: object type 2 (AAC-LC), rate index 3 (48000 Hz) and
  // channel configuration 2. The null output above must fail even though these bytes parse.
  const uint8_t config[] = {0x11, 0x90};
  EXPECT_FALSE(ParseAudioSpecificConfig(config, nullptr));
  AudioSpecificConfig parsed;
  ASSERT_TRUE(ParseAudioSpecificConfig(config, &parsed));
  EXPECT_EQ(parsed.sample_rate, 48000);
  EXPECT_EQ(parsed.channels, 2);
}

// The samples are cut by the count; the mask names the speakers only when it names that many.
TEST(MFRuntime, TheDecoderKeepsTheChannelCountWhateverTheMaskSays) {
  // A mask is used only if its number of speakers equals the channel count. Front centre names one
  // speaker for two channels and quad names four for three, so both end as unspecified order with
  // the count kept.
  const struct {
    mf::UINT32 channels;
    // Absent and zero differ: without a mask, two channels become plain stereo, but a mask of 0
    // names no speakers and leaves the order unspecified.
    std::optional<mf::UINT32> mask;
    AVChannelOrder order;
    uint64_t layout;  // For the native order.
  } cases[] = {
      {2, std::nullopt, AV_CHANNEL_ORDER_NATIVE, AV_CH_LAYOUT_STEREO},
      {2, AV_CH_LAYOUT_STEREO, AV_CHANNEL_ORDER_NATIVE, AV_CH_LAYOUT_STEREO},
      {2, AV_CH_FRONT_CENTER, AV_CHANNEL_ORDER_UNSPEC, 0},
      {2, 0, AV_CHANNEL_ORDER_UNSPEC, 0},
      {1, AV_CH_FRONT_LEFT, AV_CHANNEL_ORDER_NATIVE, AV_CH_FRONT_LEFT},
      {6, AV_CH_LAYOUT_5POINT1_BACK, AV_CHANNEL_ORDER_NATIVE, AV_CH_LAYOUT_5POINT1_BACK},
      {3, AV_CH_LAYOUT_QUAD, AV_CHANNEL_ORDER_UNSPEC, 0},
  };
  for (const auto& c : cases) {
    // An absent mask shows up here as 4294967295, because -1 is converted to the unsigned type of
    // the mask.
    SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask.value_or(-1));
    ComPtr<mf::IMFTransform> transform = ComPtr<mf::IMFTransform>::Attach(new ScriptedTransform);
    auto* scripted = static_cast<ScriptedTransform*>(transform.Get());
    // The output is put in place directly, since just the current output type matters here and not
    // how it was agreed on.
    scripted->output = Pcm(c.channels, 32, mf::MFAudioFormat_Float);
    if (c.mask) scripted->output->SetUINT32(mf::MF_MT_AUDIO_CHANNEL_MASK, *c.mask);
    // Five channels at 44100 Hz match none of the cases, so a value left over from before the
    // update can't pass for a result.
    const CodecContextPtr context = AacContext(5, 44100);
    mf::IMFTransform* raw = transform.Get();
    ASSERT_TRUE(UpdateContext(&raw, context, 0, 0, true));
    EXPECT_EQ(context->ch_layout.nb_channels, static_cast<int>(c.channels));
    EXPECT_EQ(context->ch_layout.order, c.order);
    // The mask has a meaning in the native order only, so it is not compared for the others.
    if (c.order == AV_CHANNEL_ORDER_NATIVE) {
      EXPECT_EQ(context->ch_layout.u.mask, c.layout);
    }
    EXPECT_EQ(std::tuple(context->sample_rate, context->sample_fmt),
              std::tuple(48000, AV_SAMPLE_FMT_FLT));
  }
}

// Bit rates are divided by eight to compare with the offers. 128000 gives 16000, an exact hit.
// 200000 gives 25000: with nothing above it the highest offer, 24000, is taken, but once 26000 is
// offered that wins, although 24000 is equally near. 96000 gives 12000, midway between 11000 and
// 13000, and again the upper one wins.
TEST(MFRuntime, ChoosesTheEncoderByteRateNearestAboveTheTarget) {
  const struct {
    int64_t bit_rate;
    std::vector<mf::UINT32> offered;
    mf::UINT32 chosen;
  } cases[] = {{128000, {12000, 16000, 20000, 24000}, 16000},
               {200000, {12000, 16000, 20000, 24000}, 24000},
               {200000, {12000, 24000, 26000}, 26000},
               {96000, {11000, 13000}, 13000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bit_rate);
    // This one lives on the stack, so its initial reference must never be released: a count of
    // zero would run delete on it.
    ScriptedTransform transform;
    for (const mf::UINT32 rate : c.offered) {
      transform.outputs.push_back(NewType({{mf::MF_MT_AUDIO_NUM_CHANNELS, 2},
                                           {mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000},
                                           {mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate}}));
    }
    // An exact match that is not raw AAC never wins.
    transform.outputs.push_back(
        NewType({{mf::MF_MT_AUDIO_NUM_CHANNELS, 2},
                 {mf::MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000},
                 {mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<mf::UINT32>(c.bit_rate / 8)},
                 {mf::MF_MT_AAC_PAYLOAD_TYPE, 1}}));
    ASSERT_EQ(ChooseMFOutputType(AacContext(2, 48000, c.bit_rate), &transform, 0, false), 1);
    EXPECT_EQ(Number(transform.output.Get(), mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND), c.chosen);
  }
}

TEST(MFRuntime, DescribesTheDecoderInputByItsConfiguration) {
  // The context deliberately disagrees with the configuration set below, 44100 Hz mono against
  // 48000 Hz stereo, to show that the configuration wins.
  const CodecContextPtr context = AacContext(1, 44100, 128000);
  const uint8_t config[] = {0x11, 0x90};  // AAC-LC, 48 kHz, stereo.
  // FFmpeg wants extradata to be followed by 64 zeroed padding bytes, and to come from its own
  // allocator because the context frees it. The size set below leaves the padding out.
  context->extradata = static_cast<uint8_t*>(av_mallocz(sizeof(config) + 64));
  std::copy_n(config, sizeof(config), context->extradata);
  context->extradata_size = sizeof(config);
  ComPtr<IMFMediaType> type = NewType({});
  IMFMediaType* raw = type.Get();
  ASSERT_EQ(AdjustMFInputTypeForDecoder(context, &raw), 0);
  EXPECT_EQ(Number(raw, mf::MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);
  EXPECT_EQ(Number(raw, mf::MF_MT_AUDIO_NUM_CHANNELS), 2u);
  // The average is in bytes: 128000 bits per second divided by 8.
  EXPECT_EQ(Number(raw, mf::MF_MT_AUDIO_AVG_BYTES_PER_SECOND), 16000u);
  // Payload type 0 stands for raw AAC, without ADTS or other framing.
  EXPECT_EQ(Number(raw, mf::MF_MT_AAC_PAYLOAD_TYPE), 0u);
  uint8_t blob[32] = {};
  mf::UINT32 size = 0;
  ASSERT_EQ(raw->GetBlob(mf::MF_MT_USER_DATA, blob, sizeof(blob), &size), mf::S_OK);
  // Twelve bytes of the HEAACWAVEINFO fields that follow its WAVEFORMATEX, here all zero, and then
  // the two bytes of the configuration.
  ASSERT_EQ(size, 14u);
  EXPECT_THAT(std::vector<uint8_t>(blob, blob + 14),
              testing::ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x90));

  // Without a configuration the type says nothing of one.
  ComPtr<IMFMediaType> bare = NewType({});
  raw = bare.Get();
  ASSERT_EQ(AdjustMFInputTypeForDecoder(AacContext(2, 48000), &raw), 0);
  EXPECT_NE(bare->GetBlobSize(mf::MF_MT_USER_DATA, &size), mf::S_OK);
}

// ADTS frames of one second: silence, whose frames are short, then a tone.
struct AdtsStream {
  AdtsStream() {
    path = dir / "a.aac";
    support::RunFfmpeg(
        "-f lavfi -i aevalsrc=if(gt(t\\,0.5)\\,0.4*sin(2*PI*440*t)\\,0):s=48000:c=stereo:d=1 "
        "-c:a aac -f adts " +
        path);
    media = support::Media::Read(path);
  }

  // Builds a new context on every call, so a test may alter its extradata without affecting
  // another. The configuration is written by hand to match the 48 kHz stereo of the generated
  // stream.
  CodecContextPtr SystemContext() const {
    CodecContextPtr context = AacContext(2, 48000);
    const uint8_t config[] = {0x11, 0x90};
    context->extradata = static_cast<uint8_t*>(av_mallocz(sizeof(config) + 64));
    std::copy_n(config, sizeof(config), context->extradata);
    context->extradata_size = sizeof(config);
    // Packet times are counted in the stream's own time base, and the tests expect frame times
    // back in the same units.
    context->pkt_timebase = media.streams[0]->time_base;
    return context;
  }

  // Declared first and so destroyed last, after the media that was read from a file inside it.
  support::TempDir dir;
  std::string path;
  support::Media media;
};

// Takes frames until the first non-zero status, which must equal end: AVERROR(EAGAIN) in
// mid-stream, AVERROR_EOF after SendEOF. Any other error therefore fails the test instead of
// passing for a normal stop.
std::vector<FramePtr> Drain(AbstractDecoder& decoder, int end) {
  std::vector<FramePtr> frames;
  int ret = 0;
  for (FramePtr frame; (ret = decoder.ReceiveFrame(frame)) == 0;) frames.push_back(frame);
  EXPECT_EQ(ret, end);
  return frames;
}

TEST(MFDecoder, TakesAdtsFramesHoweverShortAndDecodesAsFfmpegDoes) {
  const AdtsStream stream;
  // Makes sure the stream really holds a short packet. The silence lasts 24000 samples, a little
  // over 23 frames of 1024, so the fourth packet lies well inside it.
  ASSERT_LT(stream.media.packets[3]->size, 56);
  MFDecoder decoder(stream.SystemContext());
  ASSERT_EQ(decoder.Open(), 0);
  std::vector<FramePtr> ours;
  for (const PacketPtr& packet : stream.media.packets) {
    ASSERT_EQ(decoder.SendPacket(packet), 0);
    // Emptying the decoder after each packet keeps it ready for the next, which is why every
    // SendPacket here must succeed at once.
    for (const FramePtr& frame : Drain(decoder, AVERROR(EAGAIN))) ours.push_back(frame);
  }
  ASSERT_EQ(decoder.SendEOF(), 0);
  for (const FramePtr& frame : Drain(decoder, AVERROR_EOF)) ours.push_back(frame);

  CodecContextPtr context = NewAVDecodeContextFromID(AV_CODEC_ID_AAC);
  // The reference takes its parameters from the demuxed stream, not from the handwritten
  // configuration, so the two decoders are set up independently.
  ASSERT_GE(avcodec_parameters_to_context(context.get(), stream.media.streams[0]->codecpar), 0);
  Decoder reference(context);
  ASSERT_EQ(reference.Open(), 0);
  std::vector<FramePtr> theirs;
  for (const PacketPtr& packet : stream.media.packets) {
    ASSERT_EQ(reference.SendPacket(packet), 0);
    for (const FramePtr& frame : Drain(reference, AVERROR(EAGAIN))) theirs.push_back(frame);
  }
  // The counts must agree first, because the loop below pairs the frames by index.
  ASSERT_EQ(ours.size(), theirs.size());
  double worst = 0;
  for (size_t f = 0; f < ours.size(); ++f) {
    ASSERT_EQ(ours[f]->nb_samples, theirs[f]->nb_samples);
    // Through units of 100 ns and back, each way rounded to the nearest.
    EXPECT_NEAR(ours[f]->pts, theirs[f]->pts, 1);
    EXPECT_EQ(ours[f]->pkt_dts, AV_NOPTS_VALUE);
    // Our frames are packed and FFmpeg's are planar. Sample i of channel c is at 2 * i + c in the
    // single buffer, so sample 3 of the second channel is element 7, compared with element 3 of
    // plane 1.
    const auto* packed = reinterpret_cast<const float*>(ours[f]->data[0]);
    for (int i = 0; i < ours[f]->nb_samples; ++i) {
      for (int c = 0; c < 2; ++c) {
        const float planar = reinterpret_cast<const float*>(theirs[f]->extended_data[c])[i];
        worst = std::max(worst, double(std::abs(packed[2 * i + c] - planar)));
      }
    }
  }
  // One check on the largest difference replaces one for each sample, which could flood the log.
  // Float samples nominally span -1 to 1.
  EXPECT_LT(worst, 1e-6);
}

TEST(MFPendingQueue, HoldsNoMoreThanItsRoomAndOffersTheOldestFirst) {
  const int kNew = 3;
  // With room 0 nothing is stored and the transform's answer goes straight back. With room 1 and
  // item 1 refused, the newcomer is turned away with AVERROR(EAGAIN) and never offered. With room
  // 2 it is queued behind item 1 and the result is 0. An item that fails with a real error is
  // dropped, not kept for another try.
  const struct {
    size_t room;
    std::vector<int> queued;
    std::vector<int> answers;  // Of the transform, to each offer in turn.
    int result;
    std::vector<int> offered;
    std::vector<int> left;
  } cases[] = {
      {0, {}, {0}, 0, {kNew}, {}},
      {0, {}, {AVERROR(EAGAIN)}, AVERROR(EAGAIN), {kNew}, {}},
      {0, {}, {AVERROR(EIO)}, AVERROR(EIO), {kNew}, {}},
      {1, {}, {AVERROR(EAGAIN)}, 0, {kNew}, {kNew}},
      {1, {1}, {AVERROR(EAGAIN)}, AVERROR(EAGAIN), {1}, {1}},
      {1, {1}, {0, AVERROR(EIO)}, AVERROR(EIO), {1, kNew}, {}},
      {2, {1}, {AVERROR(EAGAIN)}, 0, {1}, {1, kNew}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << ", " << c.queued.size() << " queued, "
                                    << c.answers.size() << " answers");
    std::list<int> pending(c.queued.begin(), c.queued.end());
    std::vector<int> offered;
    const int result = QueueAndSend(pending, c.room, kNew, [&](int item) {
      offered.push_back(item);
      // Using at() makes one offer too many throw, so an unexpected extra offer fails the test
      // rather than reading past the answers.
      return c.answers.at(offered.size() - 1);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(std::vector(pending.begin(), pending.end()), c.left);
  }
}

TEST(MFDecoder, KeepsRefusedPacketsInOrderAndRefusesNewOnesWhenFull) {
  const AdtsStream stream;
  const auto& packets = stream.media.packets;
  // The test sends packets 0 to kMaxPendingPackets and then needs one more to be refused.
  ASSERT_GT(packets.size(), MFDecoder::kMaxPendingPackets + 2);
  MFDecoder decoder(stream.SystemContext());
  ASSERT_EQ(decoder.Open(), 0);
  // Nothing is taken out, so the decoder refuses everything after the first packet.
  size_t sent = 0;
  for (; sent <= MFDecoder::kMaxPendingPackets; ++sent)
    ASSERT_EQ(decoder.SendPacket(packets[sent]), 0);
  // By now one packet is in the transform and kMaxPendingPackets are queued. The refused packet
  // was not taken, so sent stays put and the same packet is sent again after the drain.
  EXPECT_EQ(decoder.SendPacket(packets[sent]), AVERROR(EAGAIN));
  // Once the transform takes input again, the queue makes room for the newcomer.
  std::vector<FramePtr> frames = Drain(decoder, AVERROR(EAGAIN));
  ASSERT_EQ(decoder.SendPacket(packets[sent++]), 0);
  EXPECT_EQ(decoder.SendEOF(), AVERROR(EAGAIN));  // Its output is still waiting.
  for (const FramePtr& frame : Drain(decoder, AVERROR(EAGAIN))) frames.push_back(frame);
  ASSERT_EQ(decoder.SendEOF(), 0);
  for (const FramePtr& frame : Drain(decoder, AVERROR_EOF)) frames.push_back(frame);
  // Again, without a flush: nothing is offered twice.
  ASSERT_EQ(decoder.SendEOF(), 0);
  // The second EOF must produce no frames; any that appeared would be old input decoded again.
  EXPECT_TRUE(Drain(decoder, AVERROR_EOF).empty());

  // Each packet yields exactly one frame, so comparing times by index shows that none was lost,
  // repeated or reordered on its way through the queue.
  ASSERT_EQ(frames.size(), sent);
  for (size_t i = 0; i < sent; ++i) EXPECT_NEAR(frames[i]->pts, packets[i]->pts, 1);

  // A flush starts over.
  decoder.FlushBuffer();
  ASSERT_EQ(decoder.SendPacket(packets[0]), 0);
  // One packet in and one frame out: nothing from before the flush remains, and the ended stream
  // no longer blocks new input.
  EXPECT_EQ(Drain(decoder, AVERROR(EAGAIN)).size(), 1u);
}

TEST(MFOutputSample, AnInputSampleNeedsItsBytes) {
  mf::ComPtr<mf::IMFSample> sample;
  // A null pointer is an error only if bytes are claimed. With a size of 0 it makes a valid empty
  // sample, and the last argument may be negative there.
  EXPECT_EQ(MakeInputSample(nullptr, 10, 0, 0, sample), mf::E_POINTER);
  EXPECT_EQ(MakeInputSample(nullptr, 0, 0, -1, sample), mf::S_OK);
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_EQ(MakeInputSample(bytes, 3, 7, 2, sample), mf::S_OK);
  mf::LONGLONG time = 0;
  ASSERT_EQ(sample->GetSampleTime(&time), mf::S_OK);
  EXPECT_EQ(time, 7);
}

TEST(MFDecoder, RefusesAnythingButAac) {
  const CodecContextPtr context = NewAVDecodeContextFromID(AV_CODEC_ID_MP3);
  const support::LogCapture log;
  // The codec is checked in Open, so constructing a decoder for another codec does not fail by
  // itself.
  EXPECT_EQ(MFDecoder(context).Open(), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("invalid codec context, non aac"));
  AudioSpecificConfig config;
  // After object type 2 come four set bits, index 15, which means that the rate follows as a
  // 24-bit number. Those bits give 0x007D00, or 32000, and the next four give channel
  // configuration 1.
  const uint8_t explicit_rate[] = {0x17, 0x80, 0x3e, 0x80, 0x08};  // 32000 Hz, mono.
  ASSERT_TRUE(ParseAudioSpecificConfig(explicit_rate, &config));
  EXPECT_EQ(config.sample_rate, 32000);
  EXPECT_EQ(config.channels, 1);
  // Cut to two bytes, the configuration holds only 7 of the 24 rate bits, so parsing must fail
  // rather than read beyond the span.
  EXPECT_FALSE(ParseAudioSpecificConfig(std::span<const uint8_t>(explicit_rate, 2), &config));
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(MFDecoder, FollowsAStreamThatSaysMoreThanItsConfiguration) {
  const AdtsStream stream;
  const CodecContextPtr context = stream.SystemContext();
  // With 0x88 the channel field reads 0001 instead of 0010, while the rate index still reads 3.
  context->extradata[1] = 0x88;  // Mono, while the frames hold two channels.
  MFDecoder decoder(context);
  ASSERT_EQ(decoder.Open(), 0);
  EXPECT_EQ(context->ch_layout.nb_channels, 1);
  const support::LogCapture log;
  ASSERT_EQ(decoder.SendPacket(stream.media.packets[0]), 0);
  FramePtr frame;
  // The first call only adopts the new format and returns AVERROR(EAGAIN), though a frame is
  // waiting. The next call delivers it without another packet, so a caller must not take this
  // status to mean that the packet gave nothing.
  EXPECT_EQ(decoder.ReceiveFrame(frame), AVERROR(EAGAIN));
  EXPECT_TRUE(log.Contains("media foundation output stream format changed"));
  EXPECT_EQ(context->ch_layout.nb_channels, 2);
  ASSERT_EQ(decoder.ReceiveFrame(frame), 0);
  EXPECT_EQ(frame->ch_layout.nb_channels, 2);
  EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLT);
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

// The packets of `frames` silent frames of 1024 samples, packed 16-bit stereo at 48 kHz, to the
// end; -1 when the encoder refuses one.
int EncodeSilence(MFEncoder& encoder, int frames) {
  int packets = 0;
  PacketPtr packet;
  for (int f = 0; f < frames; ++f) {
    FramePtr frame = NewAudioAVFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_S16);
    // Times count samples, matching the encoder's time base of 1/48000, so each frame starts 1024
    // after the one before.
    frame->pts = f * 1024;
    if (encoder.SendFrame(frame) != 0) return -1;
    while (encoder.ReceivePacket(packet) == 0) ++packets;
  }
  // The encoder may still hold packets back, so the count is complete only after EOF and a last
  // drain. This ends the stream, so each encoder goes through here once.
  if (encoder.SendEOF() != 0) return -1;
  while (encoder.ReceivePacket(packet) == 0) ++packets;
  return packets;
}

CodecContextPtr StereoEncodeContext() {
  CodecContextPtr context = NewAVEncodeContextFromID(AV_CODEC_ID_AAC);
  // Frees whatever layout the new context already holds, because setting the default simply
  // overwrites the structure.
  av_channel_layout_uninit(&context->ch_layout);
  av_channel_layout_default(&context->ch_layout, 2);
  context->sample_rate = 48000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  context->time_base = {1, 48000};
  context->bit_rate = 128000;
  return context;
}

// The transform reads bare bytes, so anything but its own PCM would come out as noise.
TEST(MFEncoder, RefusesFramesOfAnotherLayoutAndKeepsNoneOfThem) {
  MFEncoder reference(StereoEncodeContext());
  ASSERT_EQ(reference.Open(), 0);
  // The packet count for ten good frames and nothing else, which an encoder must still reach after
  // refusing a bad frame.
  const int expected = EncodeSilence(reference, 10);
  ASSERT_GT(expected, 0);

  const struct {
    const char* name;
    AVSampleFormat format;
    uint64_t layout;
    int samples;
  } cases[] = {
      {"packed float", AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO, 1024},
      {"planar float", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 1024},
      {"planar 16-bit", AV_SAMPLE_FMT_S16P, AV_CH_LAYOUT_STEREO, 1024},
      {"six channels", AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_5POINT1, 1024},
      {"one channel", AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 1024},
      {"a negative count", AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_STEREO, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MFEncoder encoder(StereoEncodeContext());
    ASSERT_EQ(encoder.Open(), 0);
    // A frame can't be allocated with a negative count, so it is made with zero samples and given
    // the bad count afterwards.
    FramePtr frame = NewAudioAVFrame(c.layout, 48000, std::max(c.samples, 0), c.format);
    frame->nb_samples = c.samples;
    EXPECT_EQ(encoder.SendFrame(frame), AVERROR(EINVAL));
    // Shows that the refusal left the encoder usable and that nothing of the bad frame was kept,
    // since extra input could change the packet count.
    EXPECT_EQ(EncodeSilence(encoder, 10), expected);
  }
}

}  // namespace
}  // namespace tvq
