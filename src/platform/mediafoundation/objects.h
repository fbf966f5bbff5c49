// What the layer's objects share. Not for use outside this folder.
#pragma once

#include <atomic>

#include "platform/mediafoundation/mf.h"

namespace platform::mf {

// Implements the reference count of an interface; the last Release deletes the object.
template <typename Interface>
class RefCounted : public Interface {
 public:
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    const uint32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> count_{1};
};

// A media type with no attributes, holding one reference.
ComPtr<IMFMediaType> NewMediaType();
ComPtr<IMFMediaBuffer> NewMemoryBuffer(DWORD max_length);

// The AAC transforms, each holding one reference.
IMFTransform* NewAacDecoderTransform();
IMFTransform* NewAacEncoderTransform();

// Reads a UINT32 attribute, or gives `absent`.
UINT32 ReadUint32(IMFAttributes* attributes, const GUID& key, UINT32 absent);

}  // namespace platform::mf
