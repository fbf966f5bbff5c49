#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/ffmpeg/handles.h"
#include "media/playlist/sample/media_sample_meta.h"

namespace tvq {

// What passes between readers, decoders and renderers: one compressed packet or one decoded frame,
// with its metadata. It locks nothing itself; owners that share it between threads use GetLock().
class MediaSample {
 public:
  // Takes the key-frame flag of `frame`, which may be empty.
  explicit MediaSample(FramePtr frame);
  explicit MediaSample(PacketPtr packet);

  PacketPtr GetPacket() const { return packet_; }
  FramePtr GetFrame() const { return frame_; }
  // Never empty.
  std::shared_ptr<MediaSampleMeta> GetMeta() const { return meta_; }
  std::mutex& GetLock() const { return lock_; }

  // A second copy of the frame prepared for processing, which decoding threads may attach at any
  // time; each call takes the sample's lock.
  FramePtr GetStageFrame() const;
  // The stage frame when there is one, else the frame.
  FramePtr GetStageFrameOrFrame() const;
  void SetStageFrame(FramePtr frame);

  // Free for an owner's use.
  void SetAttachment(std::shared_ptr<void> attachment, int32_t value);
  const std::shared_ptr<void>& GetAttachment() const { return attachment_; }
  int32_t GetAttachmentValue() const { return attachmentValue_; }

 private:
  PacketPtr packet_;
  FramePtr frame_;
  std::shared_ptr<MediaSampleMeta> meta_ = std::make_shared<MediaSampleMeta>();
  mutable std::mutex lock_;
  FramePtr stageFrame_;
  std::shared_ptr<void> attachment_;
  int32_t attachmentValue_ = 0;
};

using MediaSamplePtr = std::shared_ptr<MediaSample>;

}  // namespace tvq
