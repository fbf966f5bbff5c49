// The output sample that the system codecs reuse between calls.
#pragma once

#include <functional>
#include <optional>

#include "media/codec/mf/mf_runtime.h"

namespace tvq {

// Makes `sample` on first use, and gives it a buffer of at least `size` bytes with no content.
// The texts name the steps in the log, after the codec's own names for them.
struct OutputSampleTexts {
  const char* create_sample;
  const char* create_buffer;
  const char* add_buffer;
  const char* get_buffer;
  const char* remove_buffers;
};
mf::HRESULT PrepareOutputSample(mf::ComPtr<mf::IMFSample>& sample, mf::DWORD size,
                                const OutputSampleTexts& texts);

// Asks the transform for its next output on `stream` into `sample`, prepared first for the size
// the stream asks: the transform's answer, or nothing when the stream's size or the sample could
// not be had (logged; `texts` as for PrepareOutputSample).
std::optional<mf::HRESULT> ProcessMFOutput(mf::IMFTransform* transform, mf::DWORD stream,
                                           mf::ComPtr<mf::IMFSample>& sample,
                                           const OutputSampleTexts& texts);

// The log texts of ReadOutputSample's steps, after the codec's own names for them.
struct SampleReadTexts {
  const char* get_time;
  const char* get_length;
  const char* make_contiguous;
  const char* lock;
  const char* unlock;
};

// Hands `use` the sample's time and its bytes, locked for the call. 0; `use`'s answer when it is
// not 0; AVERROR_EXTERNAL when a step fails, logged with its text.
using SampleBytesUse =
    std::function<int(mf::LONGLONG time, const mf::BYTE* bytes, mf::DWORD length)>;
int ReadOutputSample(mf::IMFSample* sample, const SampleReadTexts& texts,
                     const SampleBytesUse& use);

// Makes a sample that holds a copy of the bytes, with a time and, when `duration` is not negative,
// a duration. Logs the failing step; null `data` with a size above 0 is E_POINTER.
mf::HRESULT MakeInputSample(const uint8_t* data, int size, int64_t time, int64_t duration,
                            mf::ComPtr<mf::IMFSample>& sample);

// Hands the transform such a sample: 0, AVERROR(EAGAIN) while it takes no input, or
// AVERROR_EXTERNAL.
int SendMFInput(mf::IMFTransform* transform, mf::DWORD stream, const uint8_t* data, int size,
                int64_t time, int64_t duration);

}  // namespace tvq
