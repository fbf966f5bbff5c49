/*
 * Checks the helpers that create streams and output contexts, store a rotation and search a
 * stream's index. The streams belong to no file: NewMjpegStream() gives an empty one, and the
 * index tests fill it with av_add_index_entry() at 10 ticks apart, one frame at 30 fps in a time
 * base of 1/300. Expected values are written out, except for the timestamp search, where FFmpeg's
 * own function gives them.
 */
#include "media/ffmpeg/stream_util.h"

#include <gmock/gmock.h>

#include <random>

#include "media/ffmpeg/ffmpeg_util.h"

namespace tvq {
namespace {

StreamPtr NewMjpegStream() {
  return NewVideoAVStream(64, 48, {30, 1}, {1, 300}, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P);
}

TEST(Streams, StandAloneStreamOwnsAPaddedCopyOfItsExtradata) {
  StreamPtr stream;
  {
    // The source bytes die with this scope, so the checks below only hold if the stream has a
    // copy. FFmpeg's parsers may read past the end of extradata, hence the zero padding that is
    // compared too.
    const std::vector<uint8_t> config = {0x11, 0x90};
    stream = NewAACAVStream(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2, 48000, config.data(), 2,
                            {1, 48000});
  }
  std::vector<uint8_t> padded = {0x11, 0x90};
  padded.resize(2 + AV_INPUT_BUFFER_PADDING_SIZE);
  EXPECT_THAT(padded, testing::ElementsAreArray(stream->codecpar->extradata, padded.size()));

  const UniqueHandle<AVCodecContext, avcodec_free_context> decoder(avcodec_alloc_context3(nullptr));
  ASSERT_EQ(avcodec_parameters_to_context(decoder.get(), stream->codecpar), 0);
  EXPECT_EQ(decoder->frame_size, 1024);
  EXPECT_EQ(decoder->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
  EXPECT_EQ(avcodec_open2(decoder.get(), avcodec_find_decoder(decoder->codec_id), nullptr), 0);
}

TEST(Streams, NoContextMakesNoStream) { EXPECT_EQ(NewAVStream(nullptr), nullptr); }

TEST(Streams, OutputContextOfAnUnknownFormatIsEmpty) {
  for (const char* name : {"no such format", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NewOutputAVFormatContext(name, "out.bin"), nullptr);
  }
  const FormatContextPtr context = NewOutputAVFormatContext("mp4", "out.mp4");
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->oformat->name, "mp4");
  EXPECT_STREQ(context->url, "out.mp4");
}

TEST(Streams, RotationIsClockwiseAndSurvivesTheRoundTrip) {
  EXPECT_EQ(AVStreamGetRotate(nullptr), 0);
  const StreamPtr stream = NewMjpegStream();
  EXPECT_EQ(AVStreamGetRotate(stream.get()), 0);
  // 270 has to come back as 270 and not as the equal angle -90. Ending on 90 gives each step a
  // change to make.
  for (const double degrees : {0, 180, 270, 90}) {
    AVStreamSetRotate(stream.get(), degrees);
    EXPECT_NEAR(AVStreamGetRotate(stream.get()), degrees, 1e-9);
  }
  // An angle that is no number leaves the rotation as it was.
  AVStreamSetRotate(stream.get(), 90);
  for (const double degrees : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(degrees);
    AVStreamSetRotate(stream.get(), degrees);
    EXPECT_NEAR(AVStreamGetRotate(stream.get()), 90, 1e-9);
  }
  AVStreamSetRotate(nullptr, 90);
  // What a phone that is held upright writes into its track header.
  const auto* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream.get(), AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  // The matrix is 16.16 fixed point, so 1 << 16 is 1.0. The signs tell a clockwise quarter turn
  // from a counterclockwise one, which would swap them.
  EXPECT_THAT(std::vector(matrix, matrix + 5), testing::ElementsAre(0, 1 << 16, 0, -(1 << 16), 0));
}

TEST(StreamIndex, SearchEqualsThatOfFFmpeg) {
  const StreamPtr stream = NewMjpegStream();
  std::mt19937 random(1);
  for (int count = 0; count < 12; ++count) {
    // Fetched again in each round, because adding an entry can move the array.
    const AVIndexEntry* entries = AVStreamIndexEntry(stream.get(), 0);
    // Steps of 5 over entries 10 apart try times before the first entry, on each one, between them
    // and after the last.
    for (int64_t time = -5; time < 10 * count + 10; time += 5) {
      for (const int flags :
           {0, AVSEEK_FLAG_BACKWARD, AVSEEK_FLAG_ANY, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY}) {
        ASSERT_EQ(IndexSearchTimestamp(entries, count, time, flags),
                  av_index_search_timestamp(stream.get(), time, flags))
            << count << " entries, time " << time << ", flags " << flags;
      }
    }
    // Added after the checks, so that round `count` sees exactly `count` entries, none at first.
    // About a third are key frames, which matters to searches without AVSEEK_FLAG_ANY.
    av_add_index_entry(stream.get(), count, 10 * count, 1, 0, random() % 3 ? 0 : AVINDEX_KEYFRAME);
  }
}

TEST(StreamIndex, ANullStreamHasNoEntries) {
  EXPECT_EQ(AVStreamIndexEntriesCount(nullptr), 0);
  EXPECT_EQ(AVStreamIndexEntry(nullptr, 0), nullptr);
  EXPECT_EQ(AVStreamFirstDts(nullptr), AV_NOPTS_VALUE);
  EXPECT_EQ(AVStreamFindNextVideoPacketPts(nullptr, 0, 0, 0), AV_NOPTS_VALUE);
}

TEST(StreamIndex, NextEntryIsTheSameWithAnyHint) {
  const StreamPtr stream = NewMjpegStream();
  EXPECT_EQ(FindNextIndexEntry(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(AVStreamFirstDts(stream.get()), AV_NOPTS_VALUE);
  for (const int time : {0, 10, 20, 30}) av_add_index_entry(stream.get(), time, time, 1, 0, 0);
  EXPECT_EQ(AVStreamFirstDts(stream.get()), 0);

  // The next entry is the first one strictly later than the time: 10 gives index 2, and 30, the
  // last, gives 4, the count. Hints from -1 to 5 include ones outside the four entries.
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 1}, {10, 2}, {15, 2}, {30, 4}, {40, 4}};
  for (const auto& [time, next] : cases) {
    for (int hint = -1; hint <= 5; ++hint) {
      EXPECT_EQ(FindNextIndexEntry(AVStreamIndexEntry(stream.get(), 0), 4, time, hint), next);
      EXPECT_EQ(AVStreamFindNextVideoPacketPts(stream.get(), time, time, hint),
                next < 4 ? 10 * next : AV_NOPTS_VALUE);
    }
  }
}

}  // namespace
}  // namespace tvq
