/*
 * Copies what is needed out of an open AVStream, so that the values stay usable once the demuxer
 * is gone. The track constructor takes the stream's plain fields, time base and metadata, then the
 * codec parameters, and last what is worked out from these: key frames and cycle for video,
 * spatial audio for sound. The helpers read fields of the half-filled track that earlier steps
 * have set, so the order of the steps matters. Two owning wrappers give FFmpeg's structures deep
 * copies, which lets a track be copied like a plain value.
 */
#include "media/playlist/reader/media_asset_track.h"

#include <cmath>
#include <stdexcept>
#include <utility>

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "base/log.h"
#include "base/strings.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/mp4/composition_offsets.h"
#include "media/playlist/reader/stream_index.h"
#include "media/playlist/time/time_base.h"

namespace tvq {
namespace {

// Must stay above kAveragedIntervals: the mean reads times[kAveragedIntervals], so a list let
// through with only four entries would be read past its end.
constexpr size_t kKeyframesNeededForInterval = 6;
constexpr int kAveragedIntervals = 4;
constexpr int kAmbisonicChannels = 4;

void ReadCodecParameters(const AVCodecParameters& parameters, MediaAssetTrack& track) {
  const auto extradata = BytesOf(parameters.extradata, parameters.extradata_size);
  const AVChannelLayout& layout = parameters.ch_layout;
  track.type = parameters.codec_type;
  track.width = parameters.width;
  track.height = parameters.height;
  track.codecId = parameters.codec_id;
  track.extradata.assign(extradata.begin(), extradata.end());
  track.format = parameters.format;
  track.sampleRate = parameters.sample_rate;
  // The mask is meaningful for the native order only; a custom order keeps a pointer to its
  // channel map in the same union.
  track.channelLayout = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  track.bitsPerCodedSample = parameters.bits_per_coded_sample;
  track.channels = layout.nb_channels;
  track.chLayout.CopyFrom(layout);
  track.colorRange = parameters.color_range;
  track.colorSpace = parameters.color_space;
  track.colorPrimaries = parameters.color_primaries;
  track.colorTrc = parameters.color_trc;
  track.bitRate = parameters.bit_rate;
  track.profile = parameters.profile;
  track.level = parameters.level;
}

// Null if the stream has no side data of this type. The memory stays the stream's, so callers copy
// the values out at once.
template <typename T>
const T* FindSideData(const AVStream* stream, AVPacketSideDataType type) {
  return reinterpret_cast<const T*>(av_stream_get_side_data(stream, type, nullptr));
}

// A display matrix that scales the picture to nothing turns it by no angle.
double ReadRotation(const AVStream* stream) {
  const double clockwise = AVStreamGetRotate(stream);
  return std::isnan(clockwise) ? 0 : clockwise;
}

void ReadProjection(const AVStream* stream, MediaAssetTrack& track) {
  if (const auto* mapping = FindSideData<AVSphericalMapping>(stream, AV_PKT_DATA_SPHERICAL)) {
    track.hasSpherical = true;
    track.sphericalProjection = mapping->projection;
  }
  if (const auto* stereo = FindSideData<AVStereo3D>(stream, AV_PKT_DATA_STEREO3D)) {
    track.hasStereo3D = true;
    track.stereo3DType = stereo->type;
  }
}

void ReadKeyframes(AVStream* stream, MediaAssetTrack& track) {
  // Index entries carry decoding times. With these codecs frames may be reordered, so a key
  // frame's presentation time can differ and has to be looked up.
  const bool reorders = track.codecId == AV_CODEC_ID_H264 || track.codecId == AV_CODEC_ID_HEVC;
  std::vector<int64_t>& times = track.keyframePts;
  for (const AVIndexEntry& entry : IndexEntries(stream)) {
    if (!IsKeyframe(entry)) continue;
    int64_t pts = entry.timestamp;
    if (reorders) {
      int converted = 0;
      lookup_pts_for_dts(stream, entry.timestamp, &pts, &converted);
      track.keyframePtsFromDts = converted != 0;
    }
    times.push_back(pts);
  }
  if (times.size() >= kKeyframesNeededForInterval) {
    // Key frames at 0, 2000, 4000, 6000, 8000 and 10000 in a time base of 1/1000 give a span of
    // 8000 and an interval of 2000 ms. The subtraction saturates, so extreme times cannot
    // overflow.
    const int64_t span = av_sat_sub64(times[kAveragedIntervals], times[0]);
    track.keyframeIntervalMs = TimestampToMs(span, track.timeBase) / kAveragedIntervals;
  }
}

void ReadCycle(MediaAssetTrack& track) {
  const auto tag = track.metadata.find("cycle");
  if (tag == track.metadata.end()) return;
  try {
    // Text without a leading number throws invalid_argument and a number too large for an int
    // throws out_of_range. Both are logic_errors, and `cycle` then stays 0.
    track.cycle = std::stoi(tag->second);
  } catch (const std::logic_error& error) {
    LOG(E) << "convert fresh count to int type failed, " << error.what();
  }
}

// The tag's presence is not enough: its value has to start with a number above 0, so "1" counts
// and "0" does not.
bool IsSpatialAudio(const MediaAssetTrack& track) {
  const auto tag = track.metadata.find("spatial_audio");
  return tag != track.metadata.end() && track.channels >= kAmbisonicChannels &&
         chisel::ParseLeadingDouble(tag->second) > 0;
}

}  // namespace

// The copy constructor comes through here too, so a copy of an empty object is empty. A failed
// allocation or copy trips the CHECK and does not pass for an empty object.
OwnedCodecParameters::OwnedCodecParameters(const AVCodecParameters* source) {
  if (source == nullptr) return;
  parameters_.reset(avcodec_parameters_alloc());
  CHECK(parameters_ && avcodec_parameters_copy(get(), source) >= 0);
}

OwnedCodecParameters& OwnedCodecParameters::operator=(const OwnedCodecParameters& other) {
  // The new copy is complete before the old parameters are released, so assigning an object to
  // itself works.
  parameters_ = OwnedCodecParameters(other).parameters_;
  return *this;
}

OwnedChannelLayout& OwnedChannelLayout::operator=(const OwnedChannelLayout& other) {
  CopyFrom(other);
  return *this;
}

OwnedChannelLayout::~OwnedChannelLayout() { av_channel_layout_uninit(this); }

void OwnedChannelLayout::CopyFrom(const AVChannelLayout& source) {
  // av_channel_layout_copy() clears the destination first, so copying a custom layout onto itself
  // would free the map it is about to read.
  if (&source != this) CHECK(av_channel_layout_copy(this, &source) >= 0);
}

MediaAssetTrack::MediaAssetTrack(AVStream* stream) {
  if (stream == nullptr) return;
  index = stream->index;
  timeBase = stream->time_base;
  duration = stream->duration;
  avgFrameRate = stream->avg_frame_rate;
  rFrameRate = stream->r_frame_rate;
  codecpar = OwnedCodecParameters(stream->codecpar);
  rotation = ReadRotation(stream);
  nbFrames = stream->nb_frames;
  firstDts = AVStreamFirstDts(stream);
  startTime = stream->start_time;
  metadata = DictionaryToMap(stream->metadata);
  // Sets `type`, `codecId` and `channels`, on which the branches below and their helpers depend.
  ReadCodecParameters(*stream->codecpar, *this);
  ReadProjection(stream, *this);
  if (type == AVMEDIA_TYPE_VIDEO) {
    ReadKeyframes(stream, *this);
    ReadCycle(*this);
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    spatialAudio = IsSpatialAudio(*this);
    blockAlign = codecpar->block_align;
  }
}

MediaAssetTrackPtr MediaAssetTrack::CloneWithVideoSize(const MediaAssetTrack& track, int width,
                                                       int height, std::vector<uint8_t> extradata) {
  auto clone = std::make_shared<MediaAssetTrack>(track);
  clone->width = width;
  clone->height = height;
  clone->extradata = std::move(extradata);
  return clone;
}

double MediaAssetTrack::GetDurationMs() const {
  // An empty track has the time base 0/0, which cannot be converted.
  return timeBase.den == 0 ? 0 : TimestampToMs(duration, timeBase);
}

}  // namespace tvq
