#pragma once

#include <mutex>
#include <optional>

#include "media/ffmpeg/frame_pool.h"

namespace service {

// Gives a software decoder its pictures from a FramePool. FFmpeg's own pool takes its memory a
// small page at a time, which for camera footage keeps the decoder's threads waiting on each
// other's page faults for the whole first second.
class PictureAllocator {
 public:
  // Before `context` is opened. Takes its `opaque` field, and must outlive it.
  void Serve(AVCodecContext& context);

 private:
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

  std::mutex mutex_;  // Each of the decoder's threads asks for pictures.
  std::optional<tvq::FramePool> pool_;
};

}  // namespace service
