#pragma once

#include <optional>

#include "media/ffmpeg/frame_pool.h"

namespace service {

// Places two pictures side by side. Not thread-safe.
class FrameMerger {
 public:
  virtual ~FrameMerger() = default;

  // The result has the properties of `first`, which goes to the left. Empty unless both are host
  // pictures of one height and pixel format, with every plane of it.
  virtual tvq::FramePtr Merge(tvq::FramePtr first, tvq::FramePtr second);

 private:
  std::optional<tvq::FramePool> pool_;
};

// The merger of jobs that run on the GPU. It yields no frames, so such a job fails.
class FrameMergerCUDA : public FrameMerger {
 public:
  // `frames_context` is the encoder's, and may be null.
  FrameMergerCUDA(AVBufferRef* frames_context, int width, int height);

  tvq::FramePtr Merge(tvq::FramePtr first, tvq::FramePtr second) override;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  tvq::BufferRef frames_context_;
  int width_;
  int height_;
};

}  // namespace service
