/*
 * Checks that Media Foundation objects answer a null result pointer with E_POINTER instead of
 * writing through it. The single test gives a media type, a memory buffer and a sample some
 * content to report, then calls their getters with null. It then puts the same question to the AAC
 * decoder and encoder transforms, once before and once after their input and output types are set.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/mediafoundation/objects.h"

namespace platform::mf {
namespace {

ComPtr<IMFSample> NewSample() {
  IMFSample* sample = nullptr;
  const auto create = reinterpret_cast<MFCreateSampleFn>(
      GetProcAddress(LoadLibraryA("mfplat.dll"), "MFCreateSample"));
  EXPECT_EQ(create(&sample), S_OK);
  // Attach takes over the reference that the create call handed out, so no second reference is
  // added that nobody would release.
  return ComPtr<IMFSample>::Attach(sample);
}

// A call given a null pointer for its result answers E_POINTER, before or after its types are set.
TEST(MediaFoundation, NullResultPointersAreRefused) {
  auto type = NewMediaType();
  const BYTE blob[] = {1, 2, 3};
  ASSERT_EQ(type->SetBlob(MF_MT_USER_DATA, blob, sizeof(blob)), S_OK);
  ASSERT_EQ(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2), S_OK);
  ASSERT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM), S_OK);
  auto buffer = NewMemoryBuffer(16);
  auto sample = NewSample();
  ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
  ASSERT_EQ(sample->SetSampleTime(5), S_OK);
  auto decoder = ComPtr<IMFTransform>::Attach(NewAacDecoderTransform());
  auto encoder = ComPtr<IMFTransform>::Attach(NewAacEncoderTransform());
  ASSERT_TRUE(decoder && encoder);

  // GetBlob is offered a capacity of 8 for a blob of 3 bytes, so a short buffer can't be the
  // reason for its refusal. The sample was given a time but no duration, so GetSampleDuration has
  // to look at the pointer before it reports a missing value.
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"GetUINT32", [&] { return type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, nullptr); }},
      {"GetGUID", [&] { return type->GetGUID(MF_MT_SUBTYPE, nullptr); }},
      {"GetBlobSize", [&] { return type->GetBlobSize(MF_MT_USER_DATA, nullptr); }},
      {"GetBlob", [&] { return type->GetBlob(MF_MT_USER_DATA, nullptr, 8, nullptr); }},
      {"GetCurrentLength", [&] { return buffer->GetCurrentLength(nullptr); }},
      {"GetMaxLength", [&] { return buffer->GetMaxLength(nullptr); }},
      {"GetBufferByIndex", [&] { return sample->GetBufferByIndex(0, nullptr); }},
      {"GetBufferCount", [&] { return sample->GetBufferCount(nullptr); }},
      {"ConvertToContiguousBuffer", [&] { return sample->ConvertToContiguousBuffer(nullptr); }},
      {"GetTotalLength", [&] { return sample->GetTotalLength(nullptr); }},
      {"GetSampleTime", [&] { return sample->GetSampleTime(nullptr); }},
      {"GetSampleDuration", [&] { return sample->GetSampleDuration(nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), E_POINTER) << name;

  for (IMFTransform* transform : {decoder.Get(), encoder.Get()}) {
    // The untyped round has to come first, because types set in the second round stay on the
    // transform.
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(transform == decoder.Get() ? "decoder" : "encoder");
      SCOPED_TRACE(typed ? "with types" : "without types");
      if (typed) {
        IMFMediaType* in = nullptr;
        ASSERT_EQ(transform->GetInputAvailableType(0, 0, &in), S_OK);
        auto input = ComPtr<IMFMediaType>::Attach(in);
        input->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
        input->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        ASSERT_EQ(transform->SetInputType(0, input.Get(), 0), S_OK);
        // Output types are asked for once the input type is in place, since what a transform
        // offers depends on its input.
        IMFMediaType* out = nullptr;
        ASSERT_EQ(transform->GetOutputAvailableType(0, 0, &out), S_OK);
        auto output = ComPtr<IMFMediaType>::Attach(out);
        ASSERT_EQ(transform->SetOutputType(0, output.Get(), 0), S_OK);
      }
      EXPECT_EQ(transform->GetInputAvailableType(0, 0, nullptr), E_POINTER);
      EXPECT_EQ(transform->GetOutputAvailableType(0, 0, nullptr), E_POINTER);
      EXPECT_EQ(transform->GetOutputCurrentType(0, nullptr), E_POINTER);
      EXPECT_EQ(transform->GetOutputStreamInfo(0, nullptr), E_POINTER);
    }
  }
}

}  // namespace
}  // namespace platform::mf
