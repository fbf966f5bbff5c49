/*
 * Checks what a track description takes from an FFmpeg stream: format, colour, key frames,
 * rotation and tags. Streams come either from real recordings loaded through an asset or from
 * small ones built in memory, where index entries and metadata can be set exactly. A track must
 * own what it copies, so several tests destroy the source before reading the track.
 */
#include <gmock/gmock.h>

#include "helpers.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/playlist/reader/keyframes.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

StreamPtr NewAudioStream(int channels) {
  const uint8_t extradata[] = {1, 2};
  // The channel mask sets the lowest bits, one per channel: 2 channels give 3, which is stereo,
  // and 4 give 15.
  return NewAACAVStream(AV_SAMPLE_FMT_FLTP, (1 << channels) - 1, channels, 48000, extradata, 2,
                        {1, 48000});
}

TEST(MediaAssetTrack, DescribesItsStreamAfterTheAssetIsGone) {
  const support::TempDir dir;
  const std::string path = support::MakeRecording(
      dir / "a.mkv",
      {.audio = "-c:a aac -ac 2",
       .extra = "-colorspace bt709 -color_range pc -metadata:s:v stereo_mode=top_bottom "
                "-metadata:s:a language=fin"});
  // Declared outside the block so that the tracks outlive the asset; a pointer kept into the
  // demuxer's stream would dangle in the checks below.
  std::vector<MediaAssetTrackPtr> tracks;
  {
    MediaAsset asset(path, 0);
    ASSERT_EQ(asset.Load(), nullptr);
    tracks = asset.GetAllTracks();
  }
  ASSERT_EQ(tracks.size(), 2);
  const MediaAssetTrack& video = *tracks[0];
  EXPECT_EQ(std::tuple(video.type, video.codecId, video.width, video.codecpar->height),
            std::tuple(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 160, 120));
  EXPECT_EQ(av_q2d(video.avgFrameRate), 30);
  // The encoder chooses the level, so the expected value is probed from the file and not written
  // down here.
  EXPECT_EQ(std::to_string(video.level), support::Probe(path, "stream=level", "v").at(0));
  EXPECT_EQ(std::tuple(video.colorSpace, video.colorRange),
            std::tuple(AVCOL_SPC_BT709, AVCOL_RANGE_JPEG));
  // The 2 is FFmpeg's value for a top-and-bottom picture, as set by the stereo_mode tag.
  EXPECT_EQ(std::tuple(video.hasStereo3D, video.stereo3DType, video.hasSpherical),
            std::tuple(true, 2, false));

  const MediaAssetTrack& audio = *tracks[1];
  EXPECT_EQ(std::tuple(audio.index, audio.sampleRate, audio.channels, audio.channelLayout),
            std::tuple(1, 48000, 2, AV_CH_LAYOUT_STEREO));
  EXPECT_EQ(audio.metadata.at("language"), "fin");
  EXPECT_THAT(audio.keyframePts, testing::IsEmpty());
}

TEST(MediaAssetTrack, ANullStreamGivesTheEmptyTrack) {
  const MediaAssetTrack track(nullptr);
  EXPECT_EQ(track.type, AVMEDIA_TYPE_UNKNOWN);
  EXPECT_FALSE(track.codecpar);
  EXPECT_EQ(track.GetDurationMs(), 0);
}

TEST(MediaAssetTrack, NoKeyframesComeFromPastTheLast) {
  MediaAssetTrack track;
  track.keyframePts = {0, 1000, 2000};
  track.timeBase = {1, 1000};
  EXPECT_THAT(UpcomingKeyframes(track, 1, 0), testing::ElementsAre(1000, 2000));
  // One index just past the end, one beyond it, and the largest possible, which would wrap to a
  // small number if anything were added to it before the bounds check.
  for (const size_t first : {size_t{3}, size_t{4}, SIZE_MAX}) {
    SCOPED_TRACE(first);
    EXPECT_THAT(UpcomingKeyframes(track, first, 0), testing::IsEmpty());
  }
}

TEST(MediaAssetTrack, KeyframeIntervalNeedsSixKeyframes) {
  const StreamPtr stream = NewVideoAVStream(16, 16, {30, 1}, {1, 30000}, AV_CODEC_ID_HEVC, 0);
  // Each key frame is followed by an ordinary frame 1000 ticks later, so entries that are not key
  // frames must be left out of the count. The first argument is the byte position and has to
  // differ between entries only for realism.
  const auto add_keyframe = [&](int64_t ts) {
    av_add_index_entry(stream.get(), ts, ts, 1, 0, AVINDEX_KEYFRAME);
    av_add_index_entry(stream.get(), ts + 1, ts + 1000, 1, 0, 0);
  };
  // Five key frames make ten index entries, yet the interval stays unknown at -1.
  for (int64_t ts : {0, 20000, 60000, 90000, 120000}) add_keyframe(ts);
  EXPECT_EQ(MediaAssetTrack(stream.get()).keyframeIntervalMs, -1);
  add_keyframe(900000);
  const MediaAssetTrack track(stream.get());
  // At 30000 ticks a second the gaps are about 667, 1333, 1000, 1000 and 26000 ms. The long last
  // gap must not distort the result; a plain mean would be 6000.
  EXPECT_EQ(track.keyframeIntervalMs, 1000);
  EXPECT_EQ(track.keyframePts.size(), 6);
  EXPECT_FALSE(track.keyframePtsFromDts);
}

// A track header whose matrix is all zeros scales the picture to nothing, and turns it by no angle.
TEST(MediaAssetTrack, RotationIsZeroForAMatrixThatScalesToNothing) {
  const support::TempDir dir;
  std::string bytes = support::ReadFile(support::MakeRecording(dir / "a.mp4"));
  const size_t header = bytes.find("tkhd");
  ASSERT_EQ(bytes.at(header + 4), 0) << "version 0, whose matrix lies 40 bytes into the box";
  // The offset is 4 bytes of box type plus those 40, and the matrix is nine 32-bit numbers, so 36
  // bytes. Replacing them with the same number of bytes keeps every offset in the file valid.
  bytes.replace(header + 44, 36, std::string(36, '\0'));
  MediaAsset asset(support::WriteFile(dir / "b.mp4", bytes), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(asset.GetTrack(AVMEDIA_TYPE_VIDEO)->rotation, 0);

  const StreamPtr turned = NewVideoAVStream(16, 16, {30, 1}, {1, 30}, AV_CODEC_ID_H264, 0);
  AVStreamSetRotate(turned.get(), 270);
  EXPECT_EQ(MediaAssetTrack(turned.get()).rotation, 270);
}

TEST(MediaAssetTrack, ReadsTheTagsOfItsKind) {
  const struct {
    int channels;
    const char* tag;
    bool spatial;
  } cases[] = {{4, "1", true}, {4, "0.5", true}, {2, "1", false}, {4, "0", false}, {4, "x", false}};
  // The tag is read as a fraction, since 0.5 counts as set and would be 0 as an integer. Two
  // channels are not spatial whatever the tag says, and text that is no number counts as unset.
  for (const auto& c : cases) {
    const StreamPtr audio = NewAudioStream(c.channels);
    av_dict_set(&audio->metadata, "spatial_audio", c.tag, 0);
    EXPECT_EQ(MediaAssetTrack(audio.get()).spatialAudio, c.spatial) << c.channels << " " << c.tag;
  }

  const support::LogCapture log;
  const StreamPtr video = NewVideoAVStream(16, 16, {30, 1}, {1, 30}, AV_CODEC_ID_H264, 0);
  av_dict_set(&video->metadata, "cycle", "12", 0);
  EXPECT_EQ(MediaAssetTrack(video.get()).cycle, 12);
  // Setting the same key replaces the earlier 12, so a failed conversion gives 0 and a log entry.
  av_dict_set(&video->metadata, "cycle", "abc", 0);
  EXPECT_EQ(MediaAssetTrack(video.get()).cycle, 0);
  EXPECT_TRUE(log.Contains("convert fresh count to int type failed, "));
}

TEST(MediaAssetTrack, CopiesOwnTheirParametersAndChannelMap) {
  StreamPtr stream = NewAudioStream(2);
  AVChannelLayout& layout = stream->codecpar->ch_layout;
  // Right before left is not FFmpeg's native order, so the layout needs a separately allocated
  // channel map. Copying the struct alone would leave two owners of one map.
  ASSERT_EQ(av_channel_layout_from_string(&layout, "FR+FL"), 0);
  ASSERT_EQ(layout.order, AV_CHANNEL_ORDER_CUSTOM);
  const MediaAssetTrack track(stream.get());
  EXPECT_NE(track.chLayout.u.map, layout.u.map);
  // Frees the stream's parameters and map first, so the clone can be built only from what the
  // track itself owns.
  stream.reset();

  const auto clone = MediaAssetTrack::CloneWithVideoSize(track, 64, 32, {9});
  EXPECT_NE(clone->codecpar.get(), track.codecpar.get());
  EXPECT_NE(clone->chLayout.u.map, track.chLayout.u.map);
  EXPECT_EQ(clone->chLayout.u.map[0].id, AV_CHAN_FRONT_RIGHT);
  // The new extradata of one byte goes to the track's own field, while the cloned codec parameters
  // keep the two bytes of the source.
  EXPECT_EQ(std::tuple(clone->width, clone->extradata.size(), clone->codecpar->extradata_size),
            std::tuple(64, 1, 2));
}

}  // namespace
}  // namespace tvq
