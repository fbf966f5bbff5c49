#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// Keeps a hardware frames context alive while decoders and encoders pass it on. Immutable.
class HwaccelContext {
 public:
  // Takes a reference of its own to `frames_context`.
  explicit HwaccelContext(AVBufferRef* frames_context)
      : ref_(frames_context != nullptr ? av_buffer_ref(frames_context) : nullptr) {}

  // Null when made without a frames context.
  AVBufferRef* ref() const { return ref_.get(); }

 private:
  BufferRef ref_;
};

}  // namespace tvq
