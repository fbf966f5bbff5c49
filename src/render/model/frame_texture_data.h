// What a render model receives for one displayed moment: one entry per stream or lens (media
// texture, decoded sample, frame metadata), CPU side data keyed by usage, and the calmtrack
// orientation of the frame's stitch result.
//
// Threads: built by the host, then used on the render thread, where render objects add side data
// and the orientation. Nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "media/playlist/sample/media_sample.h"
#include "media/playlist/sample/video_frame_meta.h"
#include "render/model/media_texture.h"
#include "render/stitcher/stitch_records.h"

namespace qelrender {

struct TextureData {
  std::shared_ptr<MediaTexture> mediaTexture;  // may be empty
  std::shared_ptr<tvq::MediaSample> sample;    // may be empty
  int32_t tag = 0;                             // the host's; never read here
  tvq::VideoFrameMeta frameMeta;
};

class FrameTextureData {
 public:
  explicit FrameTextureData(std::vector<TextureData> textureDatas)
      : textureDatas_(std::move(textureDatas)) {}
  FrameTextureData(const FrameTextureData&) = default;
  FrameTextureData& operator=(const FrameTextureData&) = default;

  // Copies of the entries at `indices`, in that order, sharing the side data; no orientation.
  static std::shared_ptr<FrameTextureData> MakeWithSubParts(
      const std::shared_ptr<FrameTextureData>& source, const std::vector<uint64_t>& indices);

  int GetTextureCount() const { return static_cast<int>(textureDatas_.size()); }
  TextureData& GetTextureData(int index);
  const TextureData& GetTextureData(int index) const;
  const std::vector<TextureData>& GetTextureDatas() const { return textureDatas_; }

  // Of entry 0: its media texture's size, else its decoded picture's.
  int GetTextureWidth() const;
  int GetTextureHeight() const;
  // Of entry 0's sample: -1 when unset, 0 without a sample.
  double GetSampleTime() const;
  // Clip 0 at 0 ms without a sample.
  tvq::ClipTime GetClipTime() const;
  // -1 without a sample.
  int32_t GetSrcSerialId() const;

  std::shared_ptr<ImageCPUData> GetSideData(int usage) const;
  bool HasSideData(int usage) const { return GetSideData(usage) != nullptr; }
  // At most one per usage.
  void AddSideData(const std::shared_ptr<ImageCPUData>& sidedata);
  std::vector<std::shared_ptr<ImageCPUData>> GetAllSideData() const { return sideData_; }
  void RemoveSideData(const std::set<int>& usages);
  void ClearSideData() {
    sideData_.clear();
    attachedUsages_.clear();
  }
  // Side data that the library worked out from the frame itself (stitch, alpha and fusion maps),
  // as opposed to what the host handed in with it. Added as AddSideData does.
  void AttachSideData(const std::shared_ptr<ImageCPUData>& sidedata);
  bool IsAttachedSideData(int usage) const { return attachedUsages_.contains(usage); }
  // Drops only the attached side data, so that new render objects work it out again while the
  // host's own maps and orientation stay.
  void ClearAttachedSideData();

  const std::optional<glm::quat>& GetStabQuatFromCalmtrack() const { return calmtrackQuat; }
  void SetStabQuatFromCalmtrack(const std::optional<glm::quat>& quat) { calmtrackQuat = quat; }

  // The frame's stitch orientation, stored by the stitching render objects.
  std::optional<glm::quat> calmtrackQuat;

 private:
  std::vector<TextureData> textureDatas_;
  std::vector<std::shared_ptr<ImageCPUData>> sideData_;
  std::set<int> attachedUsages_;
};

// Whether two sample records are one frame: a known frame and serial, the same three keys, and
// times less than a microsecond apart (a step of exactly 0.001 ms, such as 1000.0 to 1000.001, is
// two frames).
bool IsSameFrame(const tvq::MediaSampleMeta& a, const tvq::MediaSampleMeta& b);

}  // namespace qelrender
