/*
 * Moves bytes in and out of a Media Foundation transform as samples. On the way in, SendMFInput
 * copies the caller's bytes into a new sample and offers it. On the way out, ProcessMFOutput
 * readies a sample that the caller keeps between calls and has the transform fill it, after which
 * ReadOutputSample lends the bytes to a callback. HRESULTs become FFmpeg error codes at the edges,
 * except that ProcessMFOutput passes on the transform's own answer.
 */
#include "media/codec/mf/mf_output_sample.h"

#include <algorithm>

#include "base/log.h"

namespace tvq {

// The caller's sample is kept and its buffer replaced only when too small: a buffer of 2048 bytes
// serves a request for 1536, but a request for 4096 swaps in a new one.
mf::HRESULT PrepareOutputSample(mf::ComPtr<mf::IMFSample>& sample, mf::DWORD size,
                                const OutputSampleTexts& texts) {
  const MFInstance& runtime = MFInstance::GetInstance();
  const auto failed = [](const char* text, mf::HRESULT hr) {
    LOG(V) << text << ", hr=" << hr;
    return hr;
  };
  mf::ComPtr<mf::IMFMediaBuffer> buffer;
  mf::HRESULT hr = mf::S_OK;
  if (!sample) {
    if (mf::FAILED(hr = runtime.MFCreateSample(sample.ReleaseAndGetAddressOf()))) {
      return failed(texts.create_sample, hr);
    }
    if (mf::FAILED(hr = runtime.MFCreateMemoryBuffer(size, buffer.ReleaseAndGetAddressOf()))) {
      return failed(texts.create_buffer, hr);
    }
    if (mf::FAILED(hr = sample->AddBuffer(buffer.Get()))) return failed(texts.add_buffer, hr);
  } else if (mf::FAILED(hr = sample->GetBufferByIndex(0, buffer.ReleaseAndGetAddressOf()))) {
    return failed(texts.get_buffer, hr);
  }
  mf::DWORD max = 0;
  if (mf::FAILED(hr = buffer->GetMaxLength(&max))) return failed("buffer->GetMaxLength failed", hr);
  // Setting the length to zero discards what the previous output left in the reused buffer.
  if (max >= size) return buffer->SetCurrentLength(0);
  // The old buffer has to leave first, or the new one would be appended behind it and index 0
  // would still give the small one.
  if (mf::FAILED(hr = sample->RemoveAllBuffers())) return failed(texts.remove_buffers, hr);
  if (mf::FAILED(hr = runtime.MFCreateMemoryBuffer(size, buffer.ReleaseAndGetAddressOf()))) {
    return failed("MFCreateMemoryBuffer failed", hr);
  }
  if (mf::FAILED(hr = sample->AddBuffer(buffer.Get()))) return failed(texts.add_buffer, hr);
  return mf::S_OK;
}

mf::HRESULT MakeInputSample(const uint8_t* data, int size, int64_t time, int64_t duration,
                            mf::ComPtr<mf::IMFSample>& sample) {
  const MFInstance& runtime = MFInstance::GetInstance();
  const auto failed = [](const char* text, mf::HRESULT hr) {
    LOG(V) << text << ", hr=" << hr;
    return hr;
  };
  if (data == nullptr && size > 0) return failed("no bytes for the input sample", mf::E_POINTER);
  mf::HRESULT hr = mf::S_OK;
  if (mf::FAILED(hr = runtime.MFCreateSample(sample.ReleaseAndGetAddressOf()))) {
    return failed("MFCreateSample failed", hr);
  }
  mf::ComPtr<mf::IMFMediaBuffer> buffer;
  // A negative size is treated as zero, so the copy below never runs with a negative range.
  const auto length = static_cast<mf::DWORD>(std::max(size, 0));
  if (mf::FAILED(hr = runtime.MFCreateMemoryBuffer(length, buffer.ReleaseAndGetAddressOf()))) {
    return failed("MFCreateMemoryBuffer failed", hr);
  }
  if (mf::FAILED(hr = sample->AddBuffer(buffer.Get())))
    return failed("sample->AddBuffer failed", hr);
  mf::BYTE* bytes = nullptr;
  if (mf::FAILED(hr = buffer->Lock(&bytes, nullptr, nullptr))) {
    return failed("buffer->Lock failed", hr);
  }
  std::copy(data, data + length, bytes);
  if (mf::FAILED(hr = buffer->Unlock())) return failed("buffer->Unlock failed", hr);
  // A new memory buffer reports a current length of zero whatever was written to it, so without
  // this the transform would see no data.
  if (mf::FAILED(hr = buffer->SetCurrentLength(length))) {
    return failed("buffer->SetCurrentLength failed", hr);
  }
  if (mf::FAILED(hr = sample->SetSampleTime(time)))
    return failed("sample->SetSampleTime failed", hr);
  if (duration >= 0 && mf::FAILED(hr = sample->SetSampleDuration(duration))) {
    return failed("sample->SetSampleDuration failed", hr);
  }
  return mf::S_OK;
}

// An empty result means that ProcessOutput was not called. Otherwise the HRESULT may still be a
// failure, or a request for more input, which the caller has to tell apart.
std::optional<mf::HRESULT> ProcessMFOutput(mf::IMFTransform* transform, mf::DWORD stream,
                                           mf::ComPtr<mf::IMFSample>& sample,
                                           const OutputSampleTexts& texts) {
  mf::MFT_OUTPUT_STREAM_INFO info;
  if (const mf::HRESULT hr = transform->GetOutputStreamInfo(stream, &info); mf::FAILED(hr)) {
    LOG(V) << "trans_->GetOutputStreamInfo failed, hr=" << hr;
    return std::nullopt;
  }
  if (mf::FAILED(PrepareOutputSample(sample, info.cbSize, texts))) return std::nullopt;
  mf::MFT_OUTPUT_DATA_BUFFER output{.dwStreamID = stream, .pSample = sample.Get()};
  mf::DWORD status = 0;
  return transform->ProcessOutput(0, 1, &output, &status);
}

int ReadOutputSample(mf::IMFSample* sample, const SampleReadTexts& texts,
                     const SampleBytesUse& use) {
  const auto failed = [](const char* text, mf::HRESULT hr) {
    LOG(V) << text << ", hr=" << hr;
    return AVERROR_EXTERNAL;
  };
  mf::LONGLONG time = 0;
  if (const mf::HRESULT hr = sample->GetSampleTime(&time); mf::FAILED(hr)) {
    return failed(texts.get_time, hr);
  }
  mf::DWORD length = 0;
  if (const mf::HRESULT hr = sample->GetTotalLength(&length); mf::FAILED(hr)) {
    return failed(texts.get_length, hr);
  }
  mf::ComPtr<mf::IMFMediaBuffer> buffer;
  if (const mf::HRESULT hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
      mf::FAILED(hr)) {
    return failed(texts.make_contiguous, hr);
  }
  mf::BYTE* bytes = nullptr;
  if (const mf::HRESULT hr = buffer->Lock(&bytes, nullptr, nullptr); mf::FAILED(hr)) {
    return failed(texts.lock, hr);
  }
  // The pointer is good only until Unlock, so `use` must copy what it wants to keep. Unlock runs
  // whatever `use` answers, and its failure replaces that answer.
  const int used = use(time, bytes, length);
  if (const mf::HRESULT hr = buffer->Unlock(); mf::FAILED(hr)) return failed(texts.unlock, hr);
  return used;
}

// The sample is built again on every attempt, so a frame that was refused is copied once more when
// the queue offers it later.
int SendMFInput(mf::IMFTransform* transform, mf::DWORD stream, const uint8_t* data, int size,
                int64_t time, int64_t duration) {
  mf::ComPtr<mf::IMFSample> sample;
  if (mf::FAILED(MakeInputSample(data, size, time, duration, sample))) return AVERROR_EXTERNAL;
  const mf::HRESULT hr = transform->ProcessInput(stream, sample.Get(), 0);
  // Not logged, since a transform with output waiting may refuse input in normal running; the
  // caller keeps the item and tries again.
  if (hr == mf::MF_E_NOTACCEPTING) return AVERROR(EAGAIN);
  if (mf::FAILED(hr)) {
    LOG(V) << "trans->ProcessInput failed, hr=" << hr;
    return AVERROR_EXTERNAL;
  }
  return 0;
}

}  // namespace tvq
