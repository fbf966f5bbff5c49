// Opening the video, and what needs both its container and its trailer.
#include "asset/video/video_asset.h"

#include <utility>

#include "asset/asset_info_filler.h"
#include "asset/calibration/offset_util.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/video/legacy_metadata.h"
#include "asset/video/plane_rotation.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/playlist/edit/em_playlist.h"
#include "media/playlist/location.h"
#include "media/playlist/reader/media_asset.h"

extern "C" {
#include <libavutil/spherical.h>
}

namespace qelrender {
namespace {

using extra_info::MetadataValue;

constexpr std::string_view kCameraVideoExtension = ".tvqv";
constexpr double kBulletTimeMinFrameRate = 90;
constexpr int32_t kPomuLensType = 30;

tvq::IOSourceParam ContainerSourceParam(const std::string& url, const std::string& cache_dir,
                                        int64_t network_id) {
  tvq::IOSourceParam param;
  param.uri = url;
  param.network_id = network_id;
  param.use_curl = chisel::IsHttpsLocation(url);
  // Without a cache directory the parse cache settings keep their defaults.
  if (!cache_dir.empty()) {
    param.enable_format_parse_cache = true;
    param.cache_setting = tvq::DiskCacheSetting(cache_dir, tvq::kCacheCategoryFormatParse);
  }
  return param;
}

}  // namespace

VideoAsset::VideoAsset(const std::string& url, int64_t network_id)
    : VideoAsset(url, "", network_id) {}

VideoAsset::VideoAsset(const std::string& url, std::string cache_dir, int64_t network_id)
    : url_(url),
      cacheDir_(std::move(cache_dir)),
      networkId_(network_id),
      isPlaylist_(tvq::GetZarJsonProtocolType(url) != tvq::kNotZarJson) {}

// Defined here because the header only declares MetadataContainer, and unique_ptr needs the
// complete type to delete it.
VideoAsset::~VideoAsset() = default;

// The trailer comes first because the container step looks for legacy metadata only while no
// trailer is held. A trailer that fails to parse is dropped, so a later Parse tries it again.
bool VideoAsset::Parse(unsigned flags) {
  if ((flags & kParseTrailer) && !extraInfoAsset_) {
    auto trailer = std::make_unique<ExtraInfoAsset>(url_.text, cacheDir_, networkId_);
    if (trailer->Parse(kParseWholeTrailer)) extraInfoAsset_ = std::move(trailer);
  }
  // The flag is set before the outcome is known, so a container that failed or was interrupted is
  // not opened again before Close. The exchange runs only if the container was asked for.
  if ((flags & kParseContainer) && !std::exchange(containerTried_, true)) {
    if (const auto media = LoadContainer()) {
      AdoptContainer(*media);
      // This tests the trailer held now, so a first Parse with kParseContainer alone looks for
      // legacy metadata too. By then containerParsed_ is set, which is why a later Parse can
      // succeed after this failure.
      if (!extraInfoAsset_ && !ReadLegacyMetadata(*media)) return false;
    }
  }
  return HasAnything();
}

std::shared_ptr<tvq::MediaAsset> VideoAsset::LoadContainer() {
  auto media = std::make_shared<tvq::MediaAsset>(url_.text, /*media_part_size=*/0);
  {
    // Published before Load, so that Interrupt can reach the asset while Load blocks. The lock
    // covers just the assignment: held during Load, it would make Interrupt wait for the very work
    // it is to stop.
    const std::lock_guard lock(mediaAssetMutex_);
    mediaAsset_ = media;
  }
  media->SetFastProbe(true);
  media->SetIOSourceParam(ContainerSourceParam(url_.text, cacheDir_, networkId_));
  if (const tvq::ErrorPtr error = media->Load()) {
    LOG(E) << "demuxer parse asset failed: " << *error;
    return nullptr;
  }
  return media;
}

void VideoAsset::AdoptContainer(tvq::MediaAsset& media) {
  const auto video = media.GetTracks(AVMEDIA_TYPE_VIDEO);
  const auto audio = media.GetTracks(AVMEDIA_TYPE_AUDIO);
  if (!video.empty()) videoTrack_ = video.front();
  if (!audio.empty()) audioTrack_ = audio.front();
  videoTrackCount_ = video.size();
  formatMetadata_ = media.GetMetadata();
  bitRate_ = media.GetBitRate();
  // Not even Close resets this, so HasAnything stays true once a container has been read.
  containerParsed_ = true;

  // After a Close the container may be read a second time, and its segments would otherwise be
  // added to the old ones.
  segmentDurationsMs_.clear();
  // The reader also gives a plain file a playlist, of one segment.
  if (const auto playlist = isPlaylist_ ? media.GetPlaylist() : nullptr) {
    for (const tvq::EmSegment& segment : playlist->GetSegments()) {
      segmentDurationsMs_.push_back(segment.totalSrcDuration.ToMs());
    }
  }
}

// Must follow AdoptContainer, which fills the tags that the description is taken from. Whatever
// the description yields, the result rests on ParseQuillV1Offset alone.
bool VideoAsset::ReadLegacyMetadata(tvq::MediaAsset& media) {
  ParseDescriptionOffset(GetFormatMetadata("description"), descMetadata_);
  if (ParseQuillV1Offset(media, descMetadata_)) return true;
  LOG(E) << "ParseQuillV1Offset failed.";
  return false;
}

void VideoAsset::Interrupt() {
  std::unique_lock lock(mediaAssetMutex_);
  // The strong reference keeps the asset alive for the call below even if Parse ends in the
  // meantime, and the lock need not be held during that call.
  const auto media = mediaAsset_.lock();
  lock.unlock();
  if (media) {
    media->Interrupt();
  } else {
    LOG(W) << "current media asset is empty";
  }
}

bool VideoAsset::GetAssetInfo(AssetInfo& info) const {
  if (!HasAnything()) return false;
  FillCommonAssetInfo(*this, info);
  FillRecordingAssetInfo(*this, info);
  FillStreamInfo(info);
  // For other footage the gyro data is not read here, and planeRotationDegree keeps the value it
  // had.
  if (GetLensType() == kPomuLensType && IsNormalPlane() && IsCameraOriginal()) {
    info.planeRotationDegree =
        AssetUtil::ResolvePomuCameraSlowMotionVideoPlaneRotationDegree(*this);
  }
  return true;
}

void VideoAsset::Close() {
  // Until the container is tried again, VideoFrameRate answers from the trailer, although the old
  // tracks are still held.
  containerTried_ = false;
  extraInfoAsset_.reset();
  descMetadata_.reset();
  mjpegDurationS_.reset();
  unheldChange_ = false;
}

bool VideoAsset::Save() {
  if (unheldChange_) {
    LOG(E) << "save extra metadata fail, a change was made that no trailer holds";
    return false;
  }
  // Without a trailer and without an unheld change there is nothing to write, which counts as
  // success.
  return !extraInfoAsset_ || extraInfoAsset_->Save();
}

bool VideoAsset::CreateExtraInfo(int version) {
  auto trailer = std::make_unique<ExtraInfoAsset>(url_.text, cacheDir_, networkId_);
  if (!trailer->CreateExtraInfo(version)) return false;
  // Replaces a trailer only once the new one is made, and ends the life of the old one, along with
  // pointers from GetExtraInfoAsset. unheldChange_ stays set: a value set before there was a
  // trailer was not kept, so Save goes on refusing until Close.
  extraInfoAsset_ = std::move(trailer);
  return true;
}

std::string VideoAsset::GetOffset() const {
  std::string offset = extraInfoAsset_ ? extraInfoAsset_->GetOffset() : "";
  // A legacy offset takes precedence over the trailer's. Since an invalid one is turned into an
  // empty string below, callers such as IsCameraOriginal need only test for empty.
  if (const MetadataValue* legacy = FindLegacyMetadata(kKeyOffset)) offset = legacy->GetString();
  return OffsetUtil::IsValidOffset(offset) ? offset : "";
}

bool VideoAsset::IsCameraOriginal() const {
  return chisel::EndsWithIgnoreCase(url_.path, kCameraVideoExtension) || !GetOffset().empty();
}

bool VideoAsset::IsPanoramaFormat() const {
  int projection = 0;
  // Footage that counts as the camera's own is left out even if its stream is tagged
  // equirectangular.
  return GetSphereMappingType(&projection) && projection == AV_SPHERICAL_EQUIRECTANGULAR &&
         !IsCameraOriginal();
}

bool VideoAsset::IsBulletTime() const {
  if (!IsCameraOriginal() || !extraInfoAsset_) return false;
  if (extraInfoAsset_->IsBulletTime()) return true;
  // Footage from before there were capture modes shows it by its frame rate.
  const CameraModelName* camera = GetCameraName();
  const bool has_mode = extraInfoAsset_->HasExtraMetadata(kKeySubMediaType, kParseTrailer);
  // Cameras are told apart by address, so a null or unlisted camera matches neither. At 120 frames
  // per second kCameraTarn always passes, but kCameraDorvel only without kKeySubMediaType; at 60
  // neither does.
  const bool goes_by_rate = camera == &kCameraTarn || (camera == &kCameraDorvel && !has_mode);
  return goes_by_rate && VideoFrameRate() >= kBulletTimeMinFrameRate;
}

bool VideoAsset::IsNormalPlane() const {
  return IsCameraOriginal() ? IsFlatCameraFootage(VideoFrameRate()) : !IsPanoramaFormat();
}

bool VideoAsset::HasExtraMetadata(const std::string& key, unsigned scope) const {
  // Each scope bit is looked up on its own. Legacy values count as part of the trailer scope,
  // although they came from the container.
  if ((scope & kParseContainer) && formatMetadata_.contains(key)) return true;
  if (!(scope & kParseTrailer)) return false;
  return (extraInfoAsset_ && extraInfoAsset_->HasExtraMetadata(key, scope)) ||
         FindLegacyMetadata(key);
}

void VideoAsset::RemoveExtraMetadata(const std::string& key, unsigned scope) {
  if (scope & kParseContainer) formatMetadata_.erase(key);
  if (!(scope & kParseTrailer)) return;
  if (extraInfoAsset_) extraInfoAsset_->RemoveExtraMetadata(key, scope);
  // The old footage's values cannot be changed, and go on answering.
  unheldChange_ |= FindLegacyMetadata(key) != nullptr;
}

const MetadataValue& VideoAsset::GetExtraMetadata(const std::string& key) const {
  // The trailer answers before the legacy values, and these before the container's tags.
  if (extraInfoAsset_ && extraInfoAsset_->HasExtraMetadata(key, kParseAll)) {
    return extraInfoAsset_->GetExtraMetadata(key);
  }
  if (const MetadataValue* legacy = FindLegacyMetadata(key)) return *legacy;
  if (const auto tag = formatMetadata_.find(key); tag != formatMetadata_.end()) {
    // The result is a reference, but tags are plain strings, so the converted value needs a home
    // that outlives the call. It is rewritten only when the tag's text differs, which leaves a
    // value lent earlier untouched. This writes to a member from a const method, so even readers
    // must not run in parallel.
    MetadataValue& lent = lentTags_[key];
    if (lent.View() != tag->second) lent = MetadataValue(tag->second);
    return lent;
  }
  LOG(W) << "both extraInfoAsset and descMetadata empty, return empty metadata value";
  return EmptyMetadataValue();
}

void VideoAsset::SetExtraMetadata(const std::string& key, const MetadataValue& value) {
  if (extraInfoAsset_) {
    extraInfoAsset_->SetExtraMetadata(key, value);
  } else {
    LOG(E) << "ExtraInfoAsset is nullptr!";
    // The value itself is not kept; the flag only makes Save refuse.
    unheldChange_ = true;
  }
}

std::string VideoAsset::GetFormatMetadata(const std::string& key) const {
  const auto tag = formatMetadata_.find(key);
  return tag == formatMetadata_.end() ? "" : tag->second;
}

const MetadataValue* VideoAsset::FindLegacyMetadata(const std::string& key) const {
  return descMetadata_ ? descMetadata_->Find(key) : nullptr;
}

}  // namespace qelrender
