#include "media/codec/mf/mf_output_sample.h"

#include <algorithm>

#include "base/log.h"

namespace tvq {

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
  if (max >= size) return buffer->SetCurrentLength(0);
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
  mf::HRESULT hr = mf::S_OK;
  if (mf::FAILED(hr = runtime.MFCreateSample(sample.ReleaseAndGetAddressOf()))) {
    return failed("MFCreateSample failed", hr);
  }
  mf::ComPtr<mf::IMFMediaBuffer> buffer;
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

int SendMFInput(mf::IMFTransform* transform, mf::DWORD stream, const uint8_t* data, int size,
                int64_t time, int64_t duration) {
  mf::ComPtr<mf::IMFSample> sample;
  if (mf::FAILED(MakeInputSample(data, size, time, duration, sample))) return AVERROR_EXTERNAL;
  const mf::HRESULT hr = transform->ProcessInput(stream, sample.Get(), 0);
  if (hr == mf::MF_E_NOTACCEPTING) return AVERROR(EAGAIN);
  if (mf::FAILED(hr)) {
    LOG(V) << "trans->ProcessInput failed, hr=" << hr;
    return AVERROR_EXTERNAL;
  }
  return 0;
}

}  // namespace tvq
