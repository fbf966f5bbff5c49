/*
 * Turns a stream's metadata and codec parameters into changes that FFmpeg's muxer picks up by
 * itself, and into edits for the finished movie box. Camera motion streams are disguised before
 * the muxer is initialized; the rest of the setup needs rules taken from the resulting layout, so
 * it runs between that and the header. The result of the disguise must be carried over to the
 * second step, which can no longer tell from the stream.
 */
#include "media/toolbox/mux/mov/track_setup.h"

#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "base/name_table.h"
#include "media/ffmpeg/mp4/camm.h"
#include "media/ffmpeg/mp4/spatial_boxes.h"
#include "media/toolbox/mux/panorama_metadata.h"

namespace tvq {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr int kHighDefinitionWidth = 1280;

constexpr chisel::Named<uint32_t> kProresCompressors[] = {
    {MKTAG('a', 'p', 'c', 'n'), "Apple ProRes 422"},
    {MKTAG('a', 'p', 'c', 'h'), "Apple ProRes 422 HQ"},
    {MKTAG('a', 'p', 'c', 's'), "Apple ProRes 422 LT"},
};

// Null without the entry. The text belongs to the stream's metadata, so it is good only until that
// entry changes.
const char* Metadata(const AVStream& stream, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(stream.metadata, key, nullptr, 0);
  return entry != nullptr ? entry->value : nullptr;
}

// SMPTE 240M has the same primaries as SMPTE 170M, so it is written as that. A value without a
// case becomes unspecified.
AVColorPrimaries QuickTimePrimaries(AVColorPrimaries primaries) {
  switch (primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_BT2020:
      return primaries;
    case AVCOL_PRI_SMPTE240M:
      return AVCOL_PRI_SMPTE170M;
    default:
      return AVCOL_PRI_UNSPECIFIED;
  }
}

// The BT.709 and SMPTE 170M curves are the same, and SMPTE 240M is folded into them. PQ (SMPTE
// 2084) stays, while HLG, for one, becomes unspecified.
AVColorTransferCharacteristic QuickTimeTransfer(AVColorTransferCharacteristic transfer) {
  switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_SMPTE240M:
      return AVCOL_TRC_BT709;
    case AVCOL_TRC_SMPTE2084:
      return transfer;
    default:
      return AVCOL_TRC_UNSPECIFIED;
  }
}

// BT.470BG and SMPTE 170M share their coefficients; SMPTE 240M is folded into them.
// Constant-luminance BT.2020 is not kept, unlike the non-constant form.
AVColorSpace QuickTimeMatrix(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT2020_NCL:
      return matrix;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
      return AVCOL_SPC_SMPTE170M;
    default:
      return AVCOL_SPC_UNSPECIFIED;
  }
}

void RestrictColorsToQuickTime(AVCodecParameters& video) {
  // FFmpeg gives null for the name of a value that it does not know, and null must not reach "%s".
  const auto printable = [](const char* name) { return name != nullptr ? name : "null"; };
  av_log(nullptr, AV_LOG_DEBUG, "apple_spec: colr %s, %s, %s",
         printable(av_color_primaries_name(video.color_primaries)),
         printable(av_color_transfer_name(video.color_trc)),
         printable(av_color_space_name(video.color_space)));
  // Changed in the stream itself, since the muxer writes its colour values from there.
  video.color_primaries = QuickTimePrimaries(video.color_primaries);
  video.color_trc = QuickTimeTransfer(video.color_trc);
  video.color_space = QuickTimeMatrix(video.color_space);
}

// FFmpeg takes the compressor name from the "encoder" entry.
void NameProresCompressor(AVStream& stream) {
  const uint32_t tag = stream.codecpar->codec_tag;
  const std::string name(chisel::NameOf(kProresCompressors, tag, ""));
  if (name.empty()) {
    av_log(nullptr, AV_LOG_WARNING, "Prores type %u missing compressor_name\n", tag);
  } else {
    av_dict_set(&stream.metadata, "encoder", name.c_str(), 0);
  }
}

void SetUpVideo(AVStream& stream, const TrackRules& rules, mp4::TrackEdits& edits) {
  const char* projection = Metadata(stream, kSphericalMappingKey);
  const char* stereo_mode = Metadata(stream, kStereo3dKey);
  // Both entries are needed; one alone adds no box.
  if (projection != nullptr && stereo_mode != nullptr) {
    av_log(nullptr, AV_LOG_INFO, "write spherical %s uuid metadata\n", projection);
    edits.track_box = mp4::SphericalVideoBox(projection, stereo_mode);
  }

  AVCodecParameters& video = *stream.codecpar;
  const bool quicktime = rules.mode == MovMode::kMov;
  const bool prores = video.codec_id == AV_CODEC_ID_PRORES;
  if (prores && quicktime) NameProresCompressor(stream);
  if (!rules.apple) return;

  // Outside QuickTime the vendor and the colours are left alone, but the chunk limit below can
  // still apply.
  if (!quicktime) {
    av_log(nullptr, AV_LOG_WARNING, "apple_spec: incorrect track mode %d, require 'MODE_MOV'",
           static_cast<int>(rules.mode));
  }
  edits.apple_vendor = quicktime;
  if (prores && quicktime) RestrictColorsToQuickTime(video);
  // The new tables can be longer than the old, by an amount not known in advance.
  if (prores && rules.moov_last) {
    // A width of 1279 gives 2 MiB (2097152 bytes), and 1280 gives 4 MiB.
    edits.chunk_limit = video.width < kHighDefinitionWidth ? 2 * kMiB : 4 * kMiB;
  }
}

void SetUpAudio(const AVStream& stream, mp4::TrackEdits& edits) {
  const char* spatial = Metadata(stream, kSpatialAudioKey);
  // Only the exact text "1" counts; "true" adds no box.
  if (spatial != nullptr && std::string_view(spatial) == "1") {
    edits.sample_entry_box = mp4::SpatialAudioBox(stream.codecpar->ch_layout.nb_channels);
  }
}

// A longer title makes FFmpeg leave room for the added boxes, and for a 'free' box to pad with.
void ReserveRoom(AVStream& stream, mp4::TrackEdits& edits) {
  for (const auto& box : {edits.track_box, edits.sample_entry_box}) {
    // Boxes of 100 and 60 bytes, with a header of 8, make 108 + 68 = 176 spaces. The sum stays in
    // the edits, as a record of how much of the title is filler.
    if (box) edits.title_filler += box->Size() + mp4::kBoxHeaderSize;
  }
  if (edits.title_filler == 0) return;
  const std::string filler(edits.title_filler, ' ');
  // Appending keeps a title that the caller has set and puts the spaces behind it.
  av_dict_set(&stream.metadata, "title", filler.c_str(), AV_DICT_APPEND);
}

}  // namespace

bool DisguiseCameraMotion(AVStream& stream) {
  AVCodecParameters& parameters = *stream.codecpar;
  // Either the codec or the tag is enough, but only on a data stream.
  if (parameters.codec_type != AVMEDIA_TYPE_DATA ||
      (parameters.codec_id != AV_CODEC_ID_CAMM && parameters.codec_tag != kCammTag)) {
    return false;
  }
  // FFmpeg's muxer can write binary data under this tag. From here on only the returned true tells
  // that the track was camera motion.
  parameters.codec_id = AV_CODEC_ID_BIN_DATA;
  parameters.codec_tag = MKTAG('g', 'p', 'm', 'd');
  // A handler name that the caller has set is kept.
  av_dict_set(&stream.metadata, "handler_name", "CameraMetadataMotionHandler",
              AV_DICT_DONT_OVERWRITE);
  return true;
}

std::optional<mp4::TrackEdits> SetUpTrack(AVStream& stream, bool camera_motion,
                                          const TrackRules& rules) {
  mp4::TrackEdits edits;
  edits.camera_motion = camera_motion;
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) SetUpVideo(stream, rules, edits);
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) SetUpAudio(stream, edits);
  // Comes after both setups, since it adds up the boxes that they made. A movie box with nothing
  // behind it can simply grow, so there the title stays as it is.
  if (!rules.moov_last) ReserveRoom(stream, edits);

  // The filler needs no check of its own: it is above zero only when one of the two boxes exists.
  const bool any = edits.track_box || edits.sample_entry_box || edits.camera_motion ||
                   edits.apple_vendor || edits.chunk_limit != 0;
  return any ? std::optional(std::move(edits)) : std::nullopt;
}

}  // namespace tvq
