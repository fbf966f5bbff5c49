/*
 * Answers questions about one displayed moment from entry 0 of its texture list, and keeps the
 * side data that goes with it. Side data sits in one list, while a separate set of usages marks
 * the items worked out from the frame itself. Adding, attaching and removing keep the two in step,
 * so the marked items can be dropped alone. IsSameFrame stands apart and compares two sample
 * records.
 */
#include "render/model/frame_texture_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"

namespace qelrender {

// Indices may repeat and come in any order: {2, 0, 2} gives three entries, two of them copies of
// entry 2. The copied entries point to the same media textures and samples as the source's.
std::shared_ptr<FrameTextureData> FrameTextureData::MakeWithSubParts(
    const std::shared_ptr<FrameTextureData>& source, const std::vector<uint64_t>& indices) {
  CHECK(source != nullptr);
  const uint64_t count = source->textureDatas_.size();
  std::vector<TextureData> entries;
  entries.reserve(indices.size());
  for (uint64_t index : indices) {
    CHECK(index < count);
    entries.push_back(source->textureDatas_[index]);
  }
  auto part = std::make_shared<FrameTextureData>(std::move(entries));
  // The list is copied but its items are shared, so adding to or removing from the part leaves the
  // source as it was. The marks go along, which lets ClearAttachedSideData work on the part too.
  part->sideData_ = source->sideData_;
  part->attachedUsages_ = source->attachedUsages_;
  return part;
}

TextureData& FrameTextureData::GetTextureData(int index) {
  CHECK(index >= 0 && index < static_cast<int>(textureDatas_.size())) << "bad index: " << index;
  return textureDatas_[index];
}

const TextureData& FrameTextureData::GetTextureData(int index) const {
  CHECK(index >= 0 && index < static_cast<int>(textureDatas_.size())) << "bad index: " << index;
  return textureDatas_[index];
}

int FrameTextureData::GetTextureWidth() const {
  if (!textureDatas_.empty()) {
    const TextureData& entry = textureDatas_[0];
    if (entry.mediaTexture != nullptr) return entry.mediaTexture->GetWidth();
    if (entry.sample != nullptr && entry.sample->GetFrame() != nullptr) {
      return entry.sample->GetFrame()->width;
    }
  }
  CHECK(false) << "get texture width fail, FrameTextureData both no MediaTexture and no "
                  "MediaSample";
  return 0;
}

int FrameTextureData::GetTextureHeight() const {
  if (!textureDatas_.empty()) {
    const TextureData& entry = textureDatas_[0];
    if (entry.mediaTexture != nullptr) return entry.mediaTexture->GetHeight();
    if (entry.sample != nullptr && entry.sample->GetFrame() != nullptr) {
      return entry.sample->GetFrame()->height;
    }
  }
  CHECK(false) << "get texture height fail, FrameTextureData both no MediaTexture and no "
                  "MediaSample";
  return 0;
}

double FrameTextureData::GetSampleTime() const {
  if (textureDatas_.empty() || textureDatas_[0].sample == nullptr) return 0.0;
  return textureDatas_[0].sample->GetMeta()->ptsMs;
}

tvq::ClipTime FrameTextureData::GetClipTime() const {
  if (textureDatas_.empty() || textureDatas_[0].sample == nullptr) return tvq::ClipTime(0, 0.0);
  return textureDatas_[0].sample->GetMeta()->clipTime;
}

int32_t FrameTextureData::GetSrcSerialId() const {
  if (textureDatas_.empty() || textureDatas_[0].sample == nullptr) return -1;
  return textureDatas_[0].sample->GetMeta()->frameKeyC;
}

std::shared_ptr<ImageCPUData> FrameTextureData::GetSideData(int usage) const {
  for (const auto& data : sideData_) {
    if (data->GetUsage() == usage) return data;
  }
  return nullptr;
}

void FrameTextureData::AddSideData(const std::shared_ptr<ImageCPUData>& sidedata) {
  CHECK(sidedata != nullptr);
  // A usage already present fails here, so replacing an item takes a RemoveSideData first.
  CHECK(!HasSideData(sidedata->GetUsage())) << "sidedata with usage: " << sidedata->GetUsage();
  sideData_.push_back(sidedata);
}

void FrameTextureData::RemoveSideData(const std::set<int>& usages) {
  std::erase_if(sideData_, [&](const auto& data) { return usages.contains(data->GetUsage()); });
  // A mark left behind would make a later AddSideData of the same usage count as attached.
  for (const int usage : usages) attachedUsages_.erase(usage);
}

void FrameTextureData::AttachSideData(const std::shared_ptr<ImageCPUData>& sidedata) {
  AddSideData(sidedata);
  attachedUsages_.insert(sidedata->GetUsage());
}

// The set is copied because RemoveSideData erases from attachedUsages_ while it walks its
// argument; walking the member itself would invalidate the iterator.
void FrameTextureData::ClearAttachedSideData() { RemoveSideData(std::set<int>(attachedUsages_)); }

namespace {

// Times closer than this, in milliseconds, are one frame.
constexpr double kSameFrameMs = 0.001;

// How far the difference of two times may lie from that of the decimal times they stand for: up
// to a rounding step of each. Without it 1000.001 - 1000.0 comes out below 0.001.
double TimeRoundingMs(double a, double b) {
  // For 1000.001 and 1000.0 the sum is about 2000, which gives an allowance of roughly 4.4e-13 ms.
  return std::numeric_limits<double>::epsilon() * (std::fabs(a) + std::fabs(b));
}

}  // namespace

// A record whose frameKeyC or frameKeyA is -1 matches nothing, not even itself. Testing `a` alone
// is enough, as the equalities carry the result over to `b`.
bool IsSameFrame(const tvq::MediaSampleMeta& a, const tvq::MediaSampleMeta& b) {
  return a.frameKeyC != -1 && a.frameKeyA != -1 && a.frameKeyB == b.frameKeyB &&
         a.frameKeyC == b.frameKeyC && a.frameKeyA == b.frameKeyA &&
         std::fabs(a.ptsMs - b.ptsMs) < kSameFrameMs - TimeRoundingMs(a.ptsMs, b.ptsMs);
}

}  // namespace qelrender
