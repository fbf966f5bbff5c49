#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// Keeps a hardware frames context alive while decoders and encoders pass it on. Immutable.
class HwaccelContext {
 public:
  // Takes a reference of its own to `frames_context`, which must not be null.
  explicit HwaccelContext(AVBufferRef* frames_context) : ref_(av_buffer_ref(frames_context)) {}

  AVBufferRef* ref() const { return ref_.get(); }

 private:
  BufferRef ref_;
};

}  // namespace tvq
