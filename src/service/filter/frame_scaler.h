#pragma once

#include "media/toolbox/decode/scaler.h"

namespace service {

// Brings the frames of one lens to one size and pixel format, in software. Not thread-safe.
class FrameScaler {
 public:
  // `flags` are libswscale's.
  FrameScaler(int width, int height, int format, int flags, int thread_count = 1)
      : scaler_(width, height, format, flags, thread_count) {}
  virtual ~FrameScaler() = default;

  int GetWidth() const { return scaler_.width(); }
  int GetHeight() const { return scaler_.height(); }
  int GetFormat() const { return scaler_.format(); }

  // Prepares for frames like this one. Must have succeeded before Scale.
  [[nodiscard]] virtual bool Init(const tvq::FramePtr& frame) {
    return scaler_.SureInitContext(frame);
  }

  // Negative on failure, with `out` empty.
  [[nodiscard]] virtual int Scale(const tvq::FramePtr& in, tvq::FramePtr& out) {
    return scaler_.ScaleFrame(in, out);
  }

 private:
  tvq::Scaler scaler_;
};

}  // namespace service
