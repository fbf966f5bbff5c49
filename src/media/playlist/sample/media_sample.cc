/*
 * Holds a packet or a frame, and guards only the stage frame with the sample's lock. That lock is
 * not recursive, so a thread that holds GetLock() must not call the three stage frame methods.
 */
#include "media/playlist/sample/media_sample.h"

#include <utility>

namespace tvq {

MediaSample::MediaSample(FramePtr frame) : frame_(std::move(frame)) {
  // Tests the member, because the parameter has been moved from.
  if (frame_) meta_->isKeyFrame = frame_->key_frame;
}

MediaSample::MediaSample(PacketPtr packet) : packet_(std::move(packet)) {}

void MediaSample::SetAttachment(std::shared_ptr<void> attachment, int32_t value) {
  attachment_ = std::move(attachment);
  attachmentValue_ = value;
}

FramePtr MediaSample::GetStageFrame() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stageFrame_;
}

FramePtr MediaSample::GetStageFrameOrFrame() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stageFrame_ != nullptr ? stageFrame_ : frame_;
}

void MediaSample::SetStageFrame(FramePtr frame) {
  std::lock_guard<std::mutex> hold(lock_);
  stageFrame_ = std::move(frame);
}

}  // namespace tvq
