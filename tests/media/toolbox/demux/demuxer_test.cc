/*
 * Runs Demuxer over short recordings made with FFmpeg and checks its packets, seeks and error
 * codes against what FFmpeg reports or against numbers worked out from the recording. The bytes
 * come from a path or from a MemoryInput handed to Open, which can be told to fail, to refuse
 * seeks or to answer 0 at its end. Recordings live in a temporary directory declared before the
 * demuxers that read from it, so it outlives them. The fast probe is set before Open, and a seek
 * is checked by reading the packets that follow it.
 */
#include <fcntl.h>
#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <optional>
#include <random>
#include <thread>

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "base/unique_fd.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/mp4/camm.h"
#include "media/iosource/cache/md5.h"
#include "media/toolbox/demux/intra_refresh.h"
#include "media/toolbox/demux/memory_input.h"
#include "media/toolbox/reading.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/recording.h"
#include "support/wait.h"

namespace tvq {
namespace {

using support::MakeRecording;

// Each call loads the file into a new source that stands at position 0, so no test sees the
// position or the faults that another one left.
std::shared_ptr<MemoryInput> InputOf(const std::string& path) {
  return std::make_shared<MemoryInput>(support::ReadFile(path));
}

// What ends the reading.
int ReadToFailure(Demuxer& demuxer) {
  PacketPtr packet;
  // Starting at 0 makes the loop ask at least once. The end of the stream counts as a failure here
  // too, so a demuxer that kept answering 0 would hang the test.
  int ret = 0;
  while (ret == 0) ret = demuxer.NextPacket(packet);
  return ret;
}

// The muxer drops unknown keys such as cycle and gop unless use_metadata_tags is set. With intra
// refresh x264 codes a moving column of intra blocks instead of regular key pictures, so only the
// first of the 60 frames is an IDR.
std::string MakeIntraRefresh(const std::string& path, const std::string& tags) {
  return MakeRecording(path, {.frames = 60,
                              .video = "-c:v libx264 -preset ultrafast -g 5 -intra-refresh 1",
                              .extra = "-movflags use_metadata_tags " + tags});
}

TEST(Demuxer, PacketsEqualThoseOfFfmpegWithTheAnnexBFilter) {
  // Each filter is the one FFmpeg needs to turn that codec's length-prefixed units into Annex B.
  // MPEG-4 has no such units, so its packets pass through "null" unchanged.
  const std::pair<const char*, std::string> codecs[] = {
      {"-c:v libx264 -preset veryfast -g 10", "h264_mp4toannexb"},
      {"-c:v libx265 -preset ultrafast -g 10", "hevc_mp4toannexb"},
      {"-c:v mpeg4", "null"},
  };
  const support::TempDir dir;
  for (const auto& [video, filter] : codecs) {
    SCOPED_TRACE(video);
    const std::string path = MakeRecording(dir / "a.mp4", {.video = video, .audio = "-c:a aac"});
    const auto hashes = support::FrameHashes(path, "-map 0:v -c copy -bsf:v " + filter);
    auto expected = support::ProbePackets(path);
    for (auto& packet : expected) packet.size = 0;  // The filter changes it.

    // The first round has no source and reads the path. The second passes an empty path, so it can
    // succeed only if the bytes come from the source.
    for (const auto& source : {std::shared_ptr<MemoryInput>(), InputOf(path)}) {
      Demuxer demuxer(source ? "" : path);
      ASSERT_EQ(demuxer.Open(nullptr, source), 0);
      std::vector<support::ProbedPacket> packets;
      std::vector<std::string> video_hashes;
      for (const PacketPtr& p : ReadPackets(demuxer)) {
        // The size is given as 0 to match the zeros written into the expected packets. The
        // position is still compared, so it has to survive the filter.
        packets.push_back({p->stream_index, p->pts, p->dts, p->duration, 0, p->pos,
                           (p->flags & AV_PKT_FLAG_KEY) != 0});
        // The reference hashes were made from the video stream alone, so audio packets are left
        // out.
        if (p->stream_index == 0) video_hashes.push_back(Md5Hex(PayloadOf(p)));
      }
      EXPECT_EQ(packets, expected);
      EXPECT_EQ(video_hashes, hashes);
    }
  }
}

TEST(Demuxer, DescribesTheContainerOnlyWhileItIsOpen) {
  const support::TempDir dir;
  const std::string path = MakeRecording(
      dir / "a.mp4", {.frames = 45, .audio = "-c:a aac", .extra = "-metadata title=Holiday"});
  Demuxer demuxer(path);
  std::string value;
  PacketPtr packet;
  // Runs once before Open and once after Close, with the same answers expected both times.
  const auto expect_nothing = [&] {
    EXPECT_EQ(demuxer.GetVideoStream(), nullptr);
    EXPECT_EQ(demuxer.FindBestStream(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(demuxer.GetDurationMs(), -1);
    EXPECT_EQ(demuxer.GetStreamCount(), 0);
    EXPECT_FALSE(demuxer.GetMetadata("title", &value));
    // In the second run the string still holds "Holiday" from the open container, so this passes
    // only if a failed lookup clears it.
    EXPECT_EQ(value, "");
    EXPECT_FALSE(demuxer.GetMetadata("title", nullptr));
    EXPECT_LT(demuxer.NextPacket(packet), 0);
    EXPECT_LT(demuxer.Seek(-1, 0, 0), 0);
    // Gives no result to check; it only has to return while nothing is open.
    demuxer.Flush();
  };
  expect_nothing();

  ASSERT_EQ(demuxer.Open(), 0);
  // The recording has video as stream 0 and audio as stream 1, so index 2 is the first one out of
  // range.
  EXPECT_EQ(demuxer.GetAudioStream(), demuxer.GetStream(1));
  EXPECT_EQ(demuxer.GetStream(2), nullptr);
  EXPECT_EQ(demuxer.GetDataStream(), nullptr);
  // 45 frames at 30 a second last 1500 ms.
  EXPECT_EQ(demuxer.GetVideoDurationMs(), 1500);
  EXPECT_EQ(demuxer.GetAudioDurationMs(), 1500);
  // The probe prints seconds with a fraction, while the demuxer answers in whole milliseconds;
  // half a millisecond is the rounding between them.
  EXPECT_NEAR(demuxer.GetDurationMs(), 1000 * std::stod(support::Probe(path, "format=duration")[0]),
              0.5);
  EXPECT_EQ(demuxer.GetBitRate(), std::stoll(support::Probe(path, "format=bit_rate")[0]));
  EXPECT_TRUE(demuxer.GetMetadata("title", &value));
  EXPECT_EQ(value, "Holiday");
  // A null value pointer asks only whether the key exists.
  EXPECT_TRUE(demuxer.GetMetadata("title", nullptr));
  EXPECT_FALSE(demuxer.GetMetadata("", nullptr));
  EXPECT_EQ(demuxer.GetAllMetadata().at("title"), "Holiday");

  demuxer.Close();
  expect_nothing();
}

TEST(Demuxer, SeeksAndKnowsThePresentationTimesAhead) {
  const support::TempDir dir;
  Demuxer demuxer("");
  ASSERT_EQ(demuxer.Open(nullptr, InputOf(MakeRecording(dir / "a.mp4"))), 0);
  AVStream* video = demuxer.GetVideoStream();
  // The length of one frame in ticks of the stream's time base, so that the times below can be
  // written as frame numbers.
  const int64_t frame = av_rescale_q(1, {1, 30}, video->time_base);
  // The recording has a single stream, so index 1 names none.
  EXPECT_EQ(demuxer.Seek(1, 0, 0), AVERROR(EINVAL));
  // Frame 15 is no key frame. The backward flag settles on the key frame before it, which is frame
  // 10.
  ASSERT_EQ(demuxer.Seek(0, 15 * frame, AVSEEK_FLAG_BACKWARD), 0);
  PacketPtr key;
  ASSERT_EQ(demuxer.NextPacket(key), 0);
  EXPECT_EQ(key->pts, 10 * frame);
  // Looks up the time that follows the key frame without reading on. The next line proves it:
  // frames 11 to 29 are still to come, 19 packets.
  EXPECT_EQ(AVStreamFindNextVideoPacketPts(video, key->dts, key->pts, -1), 11 * frame);
  EXPECT_EQ(ReadPackets(demuxer).size(), 19u);
}

TEST(Demuxer, FindsStereoSphericalAndCameraMotionData) {
  const support::TempDir dir;
  Demuxer stereo(
      MakeRecording(dir / "a.mkv", {.frames = 2, .extra = "-metadata:s:v stereo_mode=top_bottom"}));
  ASSERT_EQ(stereo.Open(), 0);
  int answer = -1;
  EXPECT_FALSE(stereo.GetSphericalProjection(&answer));
  EXPECT_TRUE(stereo.GetStereo3DType(&answer));
  EXPECT_EQ(answer, AV_STEREO3D_TOPBOTTOM);
  // The recording has no spherical data, so the test attaches some to the open stream. The same
  // question was answered with false above, so the answer has to come from the stream at the time
  // of the call. The stream owns the new block.
  uint8_t* mapping = av_stream_new_side_data(stereo.GetVideoStream(), AV_PKT_DATA_SPHERICAL,
                                             sizeof(AVSphericalMapping));
  reinterpret_cast<AVSphericalMapping*>(mapping)->projection = AV_SPHERICAL_CUBEMAP;
  EXPECT_TRUE(stereo.IsSpherical());
  EXPECT_TRUE(stereo.GetSphericalProjection(&answer));
  EXPECT_EQ(answer, AV_SPHERICAL_CUBEMAP);

  // A time-code track under another name.
  const auto input =
      InputOf(MakeRecording(dir / "a.mov", {.frames = 2, .extra = "-timecode 01:00:00:00"}));
  // Both names have four letters, so no box changes its size and the offsets in the file stay
  // valid. Each pass removes one match, which ends the loop.
  for (size_t at; (at = input->bytes.find("tmcd")) != std::string::npos;) {
    input->bytes.replace(at, 4, "camm");
  }
  Demuxer motion("");
  ASSERT_EQ(motion.Open(nullptr, input), 0);
  ASSERT_NE(motion.GetDataStream(), nullptr);
  EXPECT_EQ(motion.GetDataStream()->codecpar->codec_id, AV_CODEC_ID_CAMM);
  // The time code track holds one sample however many frames the video has.
  EXPECT_EQ(ReadPackets(motion, motion.inner()->GetDataStreamIndex()).size(), 1u);
}

TEST(Demuxer, FastProbeTakesTheColorFromTheParameterSets) {
  const support::TempDir dir;
  Demuxer demuxer(MakeRecording(
      dir / "a.mp4",
      {.frames = 2,
       .extra =
           "-x264-params fullrange=on:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt709"}));
  demuxer.SetFastProbe(true);
  // The capture has to start before Open, since the probe does its logging there.
  const support::LogCapture log;
  ASSERT_EQ(demuxer.Open(), 0);
  const AVCodecParameters& video = *demuxer.GetVideoStream()->codecpar;
  EXPECT_EQ(video.format, AV_PIX_FMT_NONE) << "no picture was decoded";
  // The decoder that the probe kept closed is no error, nor a warning.
  EXPECT_THAT(log.text(), testing::Not(testing::ContainsRegex("[0-9] [EW] ")));
  // The matrix is BT.709 while the primaries are BT.2020, so a value copied into the wrong field
  // would show.
  EXPECT_EQ(
      std::tie(video.color_range, video.color_primaries, video.color_trc, video.color_space),
      std::tuple(AVCOL_RANGE_JPEG, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT709));
}

TEST(Demuxer, RawH264IsGivenTimesAndEndsOnASourceThatAnswersZero) {
  const support::TempDir dir;
  const auto input = InputOf(MakeRecording(dir / "a.h264", {.frames = 5}));
  // Together these two settings make the source behave like a stream that can only be read forward
  // and that reports its end as 0 bytes instead of an error code.
  input->end_result = 0;
  input->seekable = false;
  Demuxer demuxer("");
  ASSERT_EQ(demuxer.Open(nullptr, input), 0);
  const auto packets = ReadPackets(demuxer);
  ASSERT_EQ(packets.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // A raw stream carries no times, so frame i is expected at i / 29.97 seconds, which puts frame
    // 4 at about 0.13347. At 30 a second it would be 0.13333, a gap far wider than the tolerance.
    EXPECT_NEAR(packets[i]->pts * av_q2d(demuxer.GetVideoStream()->time_base), i / 29.97, 1e-6);
    EXPECT_EQ(packets[i]->dts, packets[i]->pts);
  }
}

// A stream without an index stands at its start only before its first packet; any other seek
// would leave the reading where it was.
TEST(Demuxer, RawH264SeeksOnlyToWhereItStands) {
  const support::TempDir dir;
  const auto input = InputOf(MakeRecording(dir / "a.h264", {.frames = 15}));
  Demuxer demuxer("");
  ASSERT_EQ(demuxer.Open(nullptr, input), 0);
  // A target far from the start cannot be reached without an index, so it is refused even before
  // the first packet.
  EXPECT_EQ(demuxer.Seek(0, 1 << 20, 0), AVERROR(ENOSYS));
  EXPECT_EQ(demuxer.Seek(0, 0, AVSEEK_FLAG_BACKWARD), 0);
  PacketPtr packet;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(demuxer.NextPacket(packet), 0);
  EXPECT_EQ(demuxer.Seek(0, 0, AVSEEK_FLAG_BACKWARD), AVERROR(ENOSYS));
  ASSERT_EQ(demuxer.NextPacket(packet), 0);
  // Ten packets were read, so the next is number 10. The refused seek must not have skipped or
  // repeated one.
  EXPECT_NEAR(packet->pts * av_q2d(demuxer.GetVideoStream()->time_base), 10 / 29.97, 1e-6);
}

TEST(Demuxer, IntraRefreshSeekReplaysTheIdrAndMarksTheRunUp) {
  const support::TempDir dir;
  const std::string path = MakeIntraRefresh(dir / "a.mp4", "-metadata cycle=5 -metadata gop=5");
  // The run-up covers three cycles of 5 frames. A seek to 42 starts at 42 - 15 = 27. 500 is cut to
  // the last frame, 59, and starts at 44. 12 - 15 lies before the start, so reading begins at 0,
  // and -3 is raised to 0.
  const struct {
    int wanted;
    int first_read;
    int target;
  } seeks[] = {{42, 27, 42}, {500, 44, 59}, {12, 0, 12}, {-3, 0, 0}};
  for (const auto& seek : seeks) {
    SCOPED_TRACE(seek.wanted);
    Demuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(), 0);
    const AVStream& video = *demuxer.GetVideoStream();
    // The tags were written for the whole file, yet they are expected in the dictionary of the
    // video stream.
    EXPECT_EQ(DictionaryToMap(video.metadata).at("cycle"), "5");
    const int64_t frame = av_rescale_q(1, {1, 30}, video.time_base);
    ASSERT_EQ(demuxer.Seek(0, 50 * frame, 0), 0);  // Must leave nothing behind.
    ASSERT_EQ(demuxer.Seek(0, seek.wanted * frame, AVSEEK_FLAG_BACKWARD), 0);

    std::vector<std::pair<int64_t, bool>> expected;
    // The IDR comes first, because decoding cannot start without it. When the run-up already
    // begins at frame 0 it is not added, or it would be read twice.
    if (seek.first_read > 0) expected.emplace_back(0, true);
    // Frames before the target are marked as run-up and the target itself is not. For 42 that
    // marks 27 to 41.
    for (int i = seek.first_read; i < 60; ++i) expected.emplace_back(i, i < seek.target);
    std::vector<std::pair<int64_t, bool>> read;
    for (const PacketPtr& packet : ReadPackets(demuxer)) {
      // The ultrafast preset codes no B-frames, so packets arrive in presentation order and the
      // division gives consecutive frame numbers.
      read.emplace_back(packet->pts / frame, packet->flags & kPacketFlagBeforeSeekTarget);
    }
    EXPECT_EQ(read, expected);
  }
}

TEST(Demuxer, IntraRefreshCycleIsTheSamePositiveNumberInBothEntries) {
  // Both texts must be whole decimal numbers, equal, above zero and within the range of int.
  // Trailing letters, a fraction, empty text, a mismatch and a value of eleven digits each give no
  // count.
  const struct {
    const char* cycle;
    const char* gop;
    std::optional<int> count;
  } cases[] = {
      {"30", "30", 30}, {"5x", "5", {}},  {"5", "5.0", {}}, {"", "", {}},
      {"0", "0", {}},   {"-5", "-5", {}}, {"5", "6", {}},   {"99999999999", "99999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cycle) + "/" + c.gop);
    EXPECT_EQ(IntraRefresh::ParseCycle(c.cycle, c.gop), c.count);
  }
}

// Only a run-up over the container's own video index can be planned.
TEST(Demuxer, IntraRefreshWithoutAVideoIndexOrCycleRefusesVideoSeeks) {
  const support::TempDir dir;
  Demuxer demuxer(MakeRecording(dir / "a.mp4", {.frames = 20}));
  ASSERT_EQ(demuxer.Open(), 0);
  const auto read = [&](PacketPtr& packet) { return demuxer.NextPacket(packet); };
  // Stream 1 does not exist and -1 stands for no video at all; the last two pairs name the real
  // stream but have a count that is not positive.
  const std::pair<int, int> settings[] = {{1, 5}, {-1, 5}, {0, -2}, {0, 0}};
  for (const auto& [video_index, refresh_count] : settings) {
    SCOPED_TRACE(video_index * 10 + refresh_count);
    // Works on the context of the open demuxer and reads through the callback above, so the
    // demuxer has to stay open while this object is used.
    IntraRefresh refresh(*demuxer.GetFormatContext(), video_index, refresh_count, read);
    // The seek names the same index the object was built with, so it is handled as a seek in the
    // video.
    EXPECT_EQ(refresh.Seek(video_index, 10'000, AVSEEK_FLAG_BACKWARD), AVERROR_INVALIDDATA);
  }
}

TEST(Demuxer, OpenSaysWhyItFails) {
  const support::TempDir dir;
  // The cases fail at different stages: the file is missing, its format is unknown, the format is
  // known but has no streams, or the container opens and its cycle and gop tags differ or are no
  // numbers.
  const struct {
    std::string path;
    int error;
    const char* logged;
  } cases[] = {
      {dir / "missing.mp4", AVERROR(ENOENT), "avformat open input error:No such file"},
      {support::WriteFile(dir / "noise.mp4", support::RandomBytes(5000)), AVERROR_INVALIDDATA,
       "avformat open input error:"},
      {support::WriteFile(dir / "tags.txt", ";FFMETADATA1\n"), AVERROR_INVALIDDATA,
       "does not contain any stream"},
      {MakeIntraRefresh(dir / "a.mp4", "-metadata cycle=5 -metadata gop=6"),
       AVERROR_DEMUXER_NOT_FOUND, "invalid refresh count and gop size, 5 6"},
      {MakeIntraRefresh(dir / "b.mp4", "-metadata cycle=abc -metadata gop=5"),
       AVERROR_DEMUXER_NOT_FOUND, "convert fresh count and gop size to int type failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const support::LogCapture log;
    EXPECT_EQ(Demuxer(c.path).Open(), c.error);
    EXPECT_TRUE(log.Contains(c.logged));
  }
}

// The count of the last array of an 'hvcC' record, which its units follow to the record's end.
size_t LastUnitCountAt(const std::string& file) {
  // The bytes of the record that come before its one-byte count of arrays.
  constexpr size_t kHeadSize = 22;
  // The casts to an unsigned byte come first because char may be signed: a byte of 0x80 or more
  // would otherwise be widened to a huge value.
  const auto be16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(file[at])) << 8 |
           static_cast<uint8_t>(file[at + 1]);
  };
  // Skips the four letters of the name and the head, which leaves the position on the number of
  // arrays. The file must contain such a record.
  size_t at = file.find("hvcC") + 4 + kHeadSize;
  size_t count_at = 0;
  for (size_t arrays = static_cast<uint8_t>(file[at++]); arrays > 0; --arrays) {
    // An array is one type byte, a two-byte count and then its units, each with a two-byte length
    // in front. With an array at 100 the count is at 101 and the first length at 103; a unit of 24
    // bytes moves the position to 129.
    count_at = at + 1;
    at = count_at + 2;
    for (size_t units = be16(count_at); units > 0; --units) at += 2 + be16(at);
  }
  return count_at;
}

TEST(Demuxer, ARecordWhoseUnitsOverrunItIsRefused) {
  const support::TempDir dir;
  std::string file = support::ReadFile(MakeRecording(
      dir / "a.mp4",
      {.frames = 2, .video = "-c:v libx265 -preset ultrafast -x265-params log-level=error"}));
  const size_t count_at = LastUnitCountAt(file);
  // The count becomes 65535 while the record keeps its size. Since this is the last array, the
  // units that are claimed can only lie beyond the record's end.
  file[count_at] = file[count_at + 1] = '\xFF';
  const support::LogCapture log;
  Demuxer demuxer("");
  EXPECT_EQ(demuxer.Open(nullptr, std::make_shared<MemoryInput>(file)), AVERROR_INVALIDDATA);
  EXPECT_TRUE(log.Contains("the parameter sets of stream 0 overrun their record"));
}

TEST(Demuxer, ReadErrorIsNotTakenForTheEnd) {
  const support::TempDir dir;
  // With faststart the index precedes the media data, so Open can finish before it comes to the
  // byte that fails.
  const std::string path = MakeRecording(dir / "a.mp4", {.extra = "-movflags faststart"});
  const support::ProbedPacket late = support::ProbePackets(path).at(25);
  // The source fails once on the first byte of packet 25, where a reader could mistake the error
  // for a regular end, and once in the middle of it, where a part of the packet has already
  // arrived.
  for (const int64_t fail_at : {late.position, late.position + late.size / 2}) {
    const auto input = InputOf(path);
    input->fail_at = fail_at;
    Demuxer demuxer("");
    ASSERT_EQ(demuxer.Open(nullptr, input), 0);
    EXPECT_EQ(ReadToFailure(demuxer), AVERROR(ECONNRESET));
  }
}

TEST(Demuxer, InterruptIsForGood) {
  const support::TempDir dir;
  const std::string path = MakeRecording(dir / "a.mp4", {.frames = 5});
  for (const auto& source : {std::shared_ptr<MemoryInput>(), InputOf(path)}) {
    Demuxer demuxer(path);
    ASSERT_EQ(demuxer.Open(nullptr, source), 0);
    demuxer.Interrupt();
    // A source has to be told about the interrupt as well; without one there is nothing to ask.
    EXPECT_TRUE(!source || source->interrupted);
    PacketPtr packet;
    EXPECT_EQ(demuxer.NextPacket(packet), AVERROR_EXIT);
    // Opening again does not clear the interrupt, so the demuxer is of no more use after it.
    EXPECT_EQ(demuxer.Open(nullptr, source), AVERROR_EXIT);
  }
}

TEST(Demuxer, InterruptEndsTheWaitForTheWriterOfAFifo) {
  const support::TempDir dir;
  const std::string fifo = support::MakeFifo(dir / "a.ts");
  Demuxer demuxer(fifo);
  // Says only that the thread is about to call Open. The interrupt may arrive before the wait for
  // a writer or during it, and both must give the same result.
  std::atomic<bool> opening = false;
  auto opened = std::async(std::launch::async, [&] {
    opening = true;
    return demuxer.Open();
  });
  ASSERT_TRUE(support::WaitFor([&] { return opening.load(); }));
  demuxer.Interrupt();
  // The result cannot be fetched straight away: get() would block for as long as Open still waits
  // for a writer.
  const bool ended = opened.wait_for(support::kDeadline) == std::future_status::ready;
  // A writer that comes and goes ends the wait, so that the test can end.
  if (!ended) chisel::UniqueFd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  EXPECT_TRUE(ended);
  EXPECT_EQ(opened.get(), AVERROR_EXIT);
}

TEST(Demuxer, ReadsAFifoAsItReadsTheFile) {
  const support::TempDir dir;
  const std::string recording = MakeRecording(dir / "a.ts", {.frames = 10, .audio = "-c:a aac"});
  // A playlist opens the files it names as FFmpeg would from the file itself.
  const std::string playlist = support::WriteFile(
      dir / "a.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  for (const std::string& path : {recording, playlist}) {
    SCOPED_TRACE(path);
    // The FIFO keeps the extension and lies in the same directory, so the name inside the playlist
    // resolves as it does for the plain file.
    const std::string fifo = support::MakeFifo(dir / ("fifo" + path.substr(path.rfind('.'))));
    // Opening a FIFO for writing blocks until someone reads it, so this needs a thread of its own.
    // The thread is joined at the end of each round, after the demuxers declared below it are
    // destroyed.
    std::jthread writer([&] { support::WriteFile(fifo, support::ReadFile(path)); });
    Demuxer piped(fifo), plain(path);
    ASSERT_EQ(piped.Open(), 0);
    ASSERT_EQ(plain.Open(), 0);
    const std::vector<PacketPtr> expected = ReadPackets(plain), got = ReadPackets(piped);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::tie(got[i]->stream_index, got[i]->pts, got[i]->flags),
                std::tie(expected[i]->stream_index, expected[i]->pts, expected[i]->flags));
      // Comparing inside EXPECT_TRUE keeps the binary payloads out of the failure message; the
      // packet number is printed instead.
      EXPECT_TRUE(PayloadOf(got[i]) == PayloadOf(expected[i])) << i;
    }
  }
}

TEST(Demuxer, DamagedFilesEndInAnErrorCode) {
  const support::TempDir dir;
  const std::string intact = support::ReadFile(
      MakeRecording(dir / "a.mp4", {.width = 32, .height = 32, .frames = 8, .audio = "-c:a aac"}));
  // The fixed seed damages the same bytes in every run, so a failing round can be repeated.
  std::mt19937 random(1);
  int opened = 0;
  for (int round = 0; round < 200; ++round) {
    const auto input = std::make_shared<MemoryInput>(intact);
    // Overwrites up to eight bytes at random places in this round's own copy; the intact recording
    // is left as it was for the next round.
    for (int i = 0; i < 8; ++i) input->bytes[random() % intact.size()] = random();
    Demuxer demuxer("");
    demuxer.SetFastProbe(round % 2);
    // Refusing a damaged file is a valid outcome, so such a round ends here.
    if (demuxer.Open(nullptr, input) != 0) continue;
    ++opened;
    // The result is not checked; the call only has to return when the index may be damaged.
    AVStreamFindNextVideoPacketPts(demuxer.GetVideoStream(), 0, 0, 0);
    EXPECT_LT(ReadToFailure(demuxer), 0);
  }
  EXPECT_GT(opened, 100) << "most of the damage should reach the reading";
}

}  // namespace
}  // namespace tvq
