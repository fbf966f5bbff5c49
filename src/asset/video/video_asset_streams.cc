// The facts of the first video and the first audio stream.
#include "asset/asset_info.h"
#include "asset/sensor/frame_rate.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/video/mjpeg_frame_count.h"
#include "asset/video/video_asset.h"
#include "base/log.h"
#include "base/name_table.h"
#include "media/playlist/reader/media_asset_track.h"
#include "media/playlist/time/time_base.h"

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

namespace qelrender {
namespace {

constexpr chisel::Named<int> kProjectionNames[] = {
    {AV_SPHERICAL_EQUIRECTANGULAR, "equirectangular"},
    {AV_SPHERICAL_CUBEMAP, "cubemap"},
    {AV_SPHERICAL_EQUIRECTANGULAR_TILE, "tiled equirectangular"},
};

constexpr chisel::Named<int> kStereoNames[] = {
    {AV_STEREO3D_2D, "mono"},
    {AV_STEREO3D_SIDEBYSIDE, "left-right"},
    {AV_STEREO3D_TOPBOTTOM, "top-bottom"},
};

// FFmpeg marks an unknown rate by 0/0, which av_q2d would divide by zero. 30000/1001 gives about
// 29.97.
double RateOr(AVRational rate, double fallback) {
  return rate.num != 0 && rate.den != 0 ? av_q2d(rate) : fallback;
}

// Some containers, Matroska among them, give their streams no duration.
double DurationS(const tvq::MediaAssetTrack& track) {
  // AV_NOPTS_VALUE is the lowest 64-bit integer and would otherwise turn into a huge negative
  // duration.
  return track.duration == AV_NOPTS_VALUE ? 0 : track.GetDurationMs() / 1000;
}

std::string CodecName(int32_t codec) {
  // There is no descriptor for AV_CODEC_ID_NONE, which is 0, so the code of a missing stream gives
  // an empty name here.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(static_cast<AVCodecID>(codec));
  return descriptor ? descriptor->name : "";
}

}  // namespace

int32_t VideoAsset::GetWidth() const {
  // The stream's size goes before the trailer's, which serves while no video track is held.
  if (videoTrack_) return videoTrack_->width;
  return extraInfoAsset_ ? extraInfoAsset_->GetWidth() : 0;
}

int32_t VideoAsset::GetHeight() const {
  if (videoTrack_) return videoTrack_->height;
  return extraInfoAsset_ ? extraInfoAsset_->GetHeight() : 0;
}

double VideoAsset::VideoDurationS() const {
  // Tested before the stream, whose own duration is ignored for a static time-lapse: 300 frames
  // count as 10 seconds. The pointer is used unchecked, so IsStaticTimelapse must be true only
  // while a trailer is held.
  if (IsStaticTimelapse()) return extraInfoAsset_->GetTotalFrames() / kDefaultFrameRate;
  if (!videoTrack_) return extraInfoAsset_ ? extraInfoAsset_->GetTotalTime() : 0;
  if (videoTrack_->codecId != AV_CODEC_ID_MJPEG) return DurationS(*videoTrack_);
  // The frame count reads one location as a run of JPEG data, which does not fit a playlist, so
  // this leaves before anything is opened.
  if (isPlaylist_) {
    LOG(W) << "Loop Video not support parse Mjpeg frame count currently";
    return 0;
  }
  // The optional tells a count of 0 from no count yet, so a failed count is also kept and not
  // repeated before Close. 450 pictures give 15 seconds.
  if (!mjpegDurationS_)
    mjpegDurationS_ = ParseMjpegFrameCount(url_, networkId_) / kDefaultFrameRate;
  return *mjpegDurationS_;
}

double VideoAsset::VideoFrameRate() const {
  // The test is whether the container was tried, not whether it was read: after a first load that
  // failed there is no track, and the rate is 0 whatever the trailer says. A stream with an
  // unknown average rate gives 1. IsBulletTime and IsNormalPlane depend on this value.
  if (containerTried_ && !IsStaticTimelapse()) {
    return videoTrack_ ? RateOr(videoTrack_->avgFrameRate, 1) : 0;
  }
  return extraInfoAsset_ ? extraInfoAsset_->GetMetadataInt(kKeyFrameRate, 0) : 0;
}

double VideoAsset::VideoRealBaseFrameRate() const {
  // Unlike in VideoFrameRate, an unknown rate is 0 here, the same as no stream.
  return videoTrack_ ? RateOr(videoTrack_->rFrameRate, 0) : 0;
}

double VideoAsset::VideoStartTimeMs() const {
  if (!videoTrack_ || videoTrack_->startTime == AV_NOPTS_VALUE) return 0;
  // The start is in ticks of the stream's time base: 45000 ticks of 1/90000 second are 500 ms.
  return tvq::TimestampToMs(videoTrack_->startTime, videoTrack_->timeBase);
}

int32_t VideoAsset::VideoCodec() const { return videoTrack_ ? videoTrack_->codecId : 0; }

std::string VideoAsset::VideoCodecName() const { return CodecName(VideoCodec()); }

double VideoAsset::VideoBitrate() const { return videoTrack_ ? videoTrack_->bitRate : 0; }

double VideoAsset::VideoRotate() const { return videoTrack_ ? videoTrack_->rotation : 0; }

int32_t VideoAsset::ColorRange() const { return videoTrack_ ? videoTrack_->colorRange : 0; }

int32_t VideoAsset::ColorSpace() const {
  // 0 cannot stand for a missing stream here, since it is FFmpeg's code for RGB. For the color
  // range above, 0 does mean unspecified.
  return videoTrack_ ? videoTrack_->colorSpace : AVCOL_SPC_UNSPECIFIED;
}

bool VideoAsset::GetSphereMappingType(int* out) const {
  // The flag is needed because 0 is a real projection, AV_SPHERICAL_EQUIRECTANGULAR. The stereo
  // type below has the same need, as 0 is AV_STEREO3D_2D.
  if (!videoTrack_ || !videoTrack_->hasSpherical) return false;
  if (out) *out = videoTrack_->sphericalProjection;
  return true;
}

bool VideoAsset::GetStereo3dType(int* out) const {
  if (!videoTrack_ || !videoTrack_->hasStereo3D) return false;
  if (out) *out = videoTrack_->stereo3DType;
  return true;
}

bool VideoAsset::SphereMappingTypeName(std::string& out) const {
  int projection = 0;
  if (!GetSphereMappingType(&projection)) return false;
  // A projection missing from the table still returns true, with an empty name, so success does
  // not promise text.
  out = chisel::NameOf(kProjectionNames, projection, "");
  return true;
}

bool VideoAsset::Stereo3dTypeName(std::string& out) const {
  int layout = 0;
  if (!GetStereo3dType(&layout)) return false;
  out = chisel::NameOf(kStereoNames, layout, "");
  return true;
}

double VideoAsset::AudioDurationS() const { return audioTrack_ ? DurationS(*audioTrack_) : 0; }

double VideoAsset::AudioBitrate() const { return audioTrack_ ? audioTrack_->bitRate : 0; }

int32_t VideoAsset::AudioChannelCount() const { return audioTrack_ ? audioTrack_->channels : 0; }

uint64_t VideoAsset::AudioChannelLayout() const {
  // The mask shares a union with a pointer that custom channel orders use, so it may be read only
  // after the order is checked. Plain stereo gives 3, the bits for front left and front right.
  const bool has_mask = audioTrack_ && audioTrack_->chLayout.order == AV_CHANNEL_ORDER_NATIVE;
  return has_mask ? audioTrack_->chLayout.u.mask : 0;
}

int32_t VideoAsset::AudioSampleRate() const { return audioTrack_ ? audioTrack_->sampleRate : 0; }

int32_t VideoAsset::AudioCodec() const { return audioTrack_ ? audioTrack_->codecId : 0; }

std::string VideoAsset::AudioCodecName() const { return CodecName(AudioCodec()); }

bool VideoAsset::HasSpatialAudio() const { return audioTrack_ && audioTrack_->spatialAudio; }

// Can be slow: for MJPEG outside a playlist, the first VideoDurationS call reads the whole file.
// The result is kept, so filling a second time is cheap.
void VideoAsset::FillStreamInfo(AssetInfo& info) const {
  info.bitrate = bitRate_;
  info.segmentDurationsMs = segmentDurationsMs_;

  info.hasVideo = HasVideo();
  info.videoBitrate = VideoBitrate();
  info.videoFrameRate = VideoFrameRate();
  info.videoDurationS = VideoDurationS();
  info.videoStartTimeMs = VideoStartTimeMs();
  info.videoCodecName = VideoCodecName();
  info.videoCodecId = VideoCodec();
  info.videoColorRange = ColorRange();
  info.videoColorSpace = ColorSpace();
  // Without a projection or stereo type in the stream, the two name fields keep what they held.
  if (std::string name; SphereMappingTypeName(name)) info.sphereMappingTypeName = name;
  if (std::string name; Stereo3dTypeName(name)) info.stereo3dTypeName = name;

  info.hasAudio = HasAudio();
  info.audioBitrate = AudioBitrate();
  info.audioDurationS = AudioDurationS();
  info.audioChannelCount = AudioChannelCount();
  info.audioChannelLayout = AudioChannelLayout();
  info.audioSampleRate = AudioSampleRate();
  info.audioCodecName = AudioCodecName();
}

}  // namespace qelrender
