// The output sample that the system codecs reuse between calls.
#pragma once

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

// Makes a sample that holds a copy of the bytes, with a time and, when `duration` is not negative,
// a duration. Logs the failing step.
mf::HRESULT MakeInputSample(const uint8_t* data, int size, int64_t time, int64_t duration,
                            mf::ComPtr<mf::IMFSample>& sample);

// Hands the transform such a sample: 0, AVERROR(EAGAIN) while it takes no input, or
// AVERROR_EXTERNAL.
int SendMFInput(mf::IMFTransform* transform, mf::DWORD stream, const uint8_t* data, int size,
                int64_t time, int64_t duration);

}  // namespace tvq
