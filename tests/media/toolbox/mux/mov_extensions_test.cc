/*
 * Muxes small recordings and synthetic streams into MP4 and QuickTime files and reads them back,
 * to check boxes, tracks and packet positions. Media holds streams and packets; many tests pass it
 * to Mux, whose callback can mark streams before the file opens, then look at box bytes through
 * Boxes and at FFmpeg's view through Probe. Tests that drive MovWriter themselves copy the
 * streams, open the output, write header, rescaled packets and trailer, and then close. Box paths
 * count tracks from 1 and streams count from 0, so stream 0 is trak1 unless it leaves no track.
 */
#include <fstream>
#include <map>

#include "media/ffmpeg/mp4/camm.h"
#include "media/ffmpeg/mp4/movie_rewriter.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/mux/mov/mov_writer.h"
#include "media/toolbox/mux/mov/packet_interleaver.h"
#include "muxing.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq::test {
namespace {

using namespace std::string_literals;
using support::Probe;
using support::ProbePackets;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

std::string Stbl(int track) { return "moov/trak" + std::to_string(track) + "/mdia/minf/stbl"; }

// Leaves out the byte positions, which differ between files whose movie boxes differ in size;
// times and data have to be the same.
std::string PacketChecksums(const std::string& path) {
  return support::CommandOutput({"ffprobe", "-v", "error", "-show_data_hash", "crc32", "-of", "csv",
                                 "-show_entries", "packet=stream_index,pts,dts,data_hash", path});
}

struct Layout {
  const char* format;
  const char* options;
};

class EveryLayout : public testing::TestWithParam<Layout> {};

TEST_P(EveryLayout, GetsTheSpatialBoxesAndTheMotionTrack) {
  const support::TempDir dir;
  const auto [format, options] = GetParam();
  Media media = Media::Read(support::MakeRecording(dir / "in.mp4", {.audio = "-c:a aac -ac 4"}));
  // The copy is taken before the motion stream is added. It gets a data stream with another tag in
  // that place and serves as the reference for the packets.
  Media plain = media;
  media.AddDataStream(AV_CODEC_ID_CAMM, 0);
  plain.AddDataStream(AV_CODEC_ID_BIN_DATA, MKTAG('g', 'p', 'm', 'd'));

  const std::string out = Mux(media, NewContext(format, dir / "out", options), [](Muxer& muxer) {
    av_dict_set(&muxer.GetStream(0)->metadata, "spherical_mapping", "equirectangular", 0);
    av_dict_set(&muxer.GetStream(0)->metadata, "stereo_3d", "mono", 0);
    av_dict_set(&muxer.GetStream(0)->metadata, "title", "front", 0);
    EXPECT_EQ(muxer.set_spatial_audio(muxer.GetStream(1)), 0);
  });

  const Boxes boxes(out);
  EXPECT_THAT(boxes.Children("moov/trak1"), EndsWith("mdia uuid udta"));
  // The 526 bytes are an 8-byte header, the 16-byte identifier and 502 bytes of XML; the payload
  // holds the last two.
  EXPECT_EQ(boxes.Payload("moov/trak1/uuid").size() + 8, 526);
  EXPECT_EQ(boxes.Payload("moov/trak1/udta/name"), "front");
  EXPECT_THAT(Probe(out, "stream_side_data=projection", "v"), Contains("equirectangular"));

  EXPECT_THAT(boxes.Children("moov/trak2"), EndsWith("mdia"));
  // Decoding would put the codec's own layout in place of the container's.
  EXPECT_THAT(support::CommandOutput({"ffprobe", "-nofind_stream_info", "-show_streams", out}),
              HasSubstr("channel_layout=ambisonic 1\n"));

  EXPECT_EQ(boxes.Payload(Stbl(3) + "/stsd/camm"), "\0\0\0\0\0\0\0\1"s);
  EXPECT_EQ(boxes.Payload("moov/trak3/mdia/hdlr").substr(8, 4), "camm");
  EXPECT_FALSE(boxes.Has("moov/trak3/mdia/minf/gmhd"));
  EXPECT_THAT(Probe(out, "stream=codec_tag_string:stream_tags=handler_name", "d"),
              ElementsAre("camm", "CameraMetadataMotionHandler"));

  // Where the movie box stands in front of the samples, adding boxes moves the samples, and sample
  // offsets that were not moved along would give other checksums here.
  const std::string reference = Mux(plain, NewContext(format, dir / "plain", options));
  EXPECT_EQ(PacketChecksums(out), PacketChecksums(reference));
}

INSTANTIATE_TEST_SUITE_P(MovExtensions, EveryLayout,
                         testing::Values(Layout{"mp4", ""}, Layout{"mov", ""},
                                         Layout{"mp4", "movflags=frag_keyframe+empty_moov"},
                                         Layout{"mp4", "movflags=frag_keyframe"},
                                         Layout{"mp4", "movflags=frag_keyframe+delay_moov"},
                                         Layout{"mp4", "movflags=faststart"},
                                         Layout{"mp4", "moov_size=20000"}));

// The movie box outgrows the write buffer, the first stream leaves no track, and every sample
// looks like a movie box.
TEST(MovExtensions, FindsTheRightBoxAndTrackInAnAwkwardFile) {
  const support::TempDir dir;
  Media media;
  media.AddDataStream(AV_CODEC_ID_BIN_DATA, MKTAG('g', 'p', 'm', 'd'));
  // Marked as a camera track by its tag alone, with no codec id. The stream before it gets no
  // packets, so stream 1 ends up as the first track.
  media.AddDataStream(AV_CODEC_ID_NONE, kCammTag);
  media.packets.clear();
  // Sixteen bytes of a movie box that contains an empty mvhd, followed by an 8-byte skip box;
  // sample sizes of 16 and 24 both end on a box boundary.
  const std::string decoy = "\0\0\0\x10moov\0\0\0\x08mvhd\0\0\0\x08skip"s;
  constexpr int kSamples = 70000;
  for (int i = 0; i < kSamples; ++i) {
    // Alternating sizes force the size table to hold one number per sample: 70000 times 4 bytes is
    // 280000, more than the 262144 checked below. Samples of one size would take a single number.
    media.packets.push_back(NewPacketFromBuf(decoy.data(), 16 + i % 2 * 8, i, i, 1, 1));
    media.packets.back()->duration = 1;
  }
  const std::string out = Mux(media, NewContext("mp4", dir / "out.mp4"));
  EXPECT_THAT(Probe(out, "stream=codec_tag_string,nb_frames"), ElementsAre("camm", "70000"));
  EXPECT_GT(Boxes(out).Payload("moov").size(), 256 * 1024);
}

// Keeps every other payload beyond its call, as a listener may.
// Gives the context one stream for each of the media's, with its parameters and time base.
void CopyStreams(const Media& media, const FormatContextPtr& context) {
  for (const StreamPtr& source : media.streams) {
    const StreamPtr stream = NewAVStream(context);
    avcodec_parameters_copy(stream->codecpar, source->codecpar);
    // Only a proposal: writing the header may replace it, so packets are rescaled to what the
    // context then holds.
    stream->time_base = source->time_base;
  }
}

// Writes every packet of the media interleaved, its times rescaled to the context's streams.
testing::AssertionResult WriteEveryPacket(MovWriter& writer, const Media& media,
                                          const AVFormatContext& context) {
  for (const PacketPtr& original : media.packets) {
    // The clone takes the new times, so the media can be written again to another context with its
    // own time base.
    const PacketPtr packet = ClonePacket(original);
    av_packet_rescale_ts(packet.get(), media.streams[packet->stream_index]->time_base,
                         context.streams[packet->stream_index]->time_base);
    if (const int result = writer.WriteInterleaved(*packet); result != 0) {
      return testing::AssertionFailure() << "packet at " << original->pts << " of stream "
                                         << original->stream_index << " gave " << result;
    }
  }
  return testing::AssertionSuccess();
}

// Holds a reference to the first, third, fifth payload and so on, together with a copy of the
// event as it was during the call. The payloads in between are let go, which gives the writer
// buffers it could use again.
struct KeepingListener {
  static void OnWrite(const char* name, AVBufferRef* payload, void* opaque) {
    auto& self = *static_cast<KeepingListener*>(opaque);
    const auto& event = *reinterpret_cast<const PacketWriteEvent*>(payload->data);
    if (self.calls++ % 2 == 0) self.kept.emplace_back(BufferRef(av_buffer_ref(payload)), event);
    EXPECT_STREQ(name, kPacketWriteEventName);
  }

  int calls = 0;
  std::vector<std::pair<BufferRef, PacketWriteEvent>> kept;
};

TEST(MovExtensions, PayloadThatAListenerKeepsIsNotReused) {
  const support::TempDir dir;
  const Media media = VideoAndAudio(dir);
  const FormatContextPtr context = NewContext("mp4", dir / "out.mp4");
  CopyStreams(media, context);
  ASSERT_GE(avio_open(&context->pb, context->url, AVIO_FLAG_WRITE), 0);

  // Declared outside the block, so it outlives the writer that calls it through a plain pointer.
  KeepingListener listener;
  {
    MovWriter writer(*context, MovMode::kMp4);
    ASSERT_GE(writer.WriteHeader({}), 0);
    writer.SetListener({KeepingListener::OnWrite, &listener});
    ASSERT_TRUE(WriteEveryPacket(writer, media, *context));
    ASSERT_EQ(writer.WriteTrailer(), 0);
  }
  avio_closep(&context->pb);

  EXPECT_EQ(listener.calls, std::ssize(media.packets));
  ASSERT_GT(listener.kept.size(), 10u);
  for (const auto& [payload, seen] : listener.kept) {
    const auto& now = *reinterpret_cast<const PacketWriteEvent*>(payload->data);
    // A buffer filled again for a later packet would show that packet's positions here.
    EXPECT_EQ(std::pair(now.begin, now.end), std::pair(seen.begin, seen.end));
  }
}

struct PositionListener {
  static void OnWrite(const char*, AVBufferRef* payload, void* opaque) {
    const auto& event = *reinterpret_cast<const PacketWriteEvent*>(payload->data);
    static_cast<PositionListener*>(opaque)->events.push_back(
        {event.packet->stream_index, event.packet->pts, event.begin, event.end});
  }

  struct Seen {
    int stream;
    int64_t pts, begin, end;
  };
  std::vector<Seen> events;
};

// Subtitles with gaps, which the muxer closes with end markers of its own in every layout.
TEST(MovExtensions, ReportedPositionsAreWhereTheSamplesAreOrUnknown) {
  const support::TempDir dir;
  const std::string cues = dir / "cues.srt";
  std::ofstream(cues) << "1\n00:00:00,200 --> 00:00:00,300\nhi\n\n"
                         "2\n00:00:00,500 --> 00:00:00,600\nthere\n\n";
  const std::string source = support::MakeRecording(dir / "source.mp4", {.audio = "-c:a aac"});
  support::RunFfmpeg("-i " + source + " -i " + cues + " -c:v copy -c:a copy -c:s mov_text " +
                     dir / "in.mp4");
  Media media = Media::Read(dir / "in.mp4");
  ASSERT_EQ(media.streams.size(), 3u);
  // Without the end markers that ffmpeg wrote, only the cues stay.
  constexpr int kEmptyCueSize = 2;
  // A mov_text sample starts with a 16-bit length, so an empty one is 2 bytes and "hi" is 4;
  // neither of the two cues is caught.
  std::erase_if(media.packets, [](const PacketPtr& packet) {
    return packet->stream_index == 2 && packet->size == kEmptyCueSize;
  });

  for (const char* options : {"", "movflags=frag_keyframe", "movflags=frag_keyframe+empty_moov",
                              "movflags=frag_keyframe+delay_moov", "movflags=dash"}) {
    for (const bool spherical : {false, true}) {
      SCOPED_TRACE(testing::Message() << options << (spherical ? ", the movie box rewritten" : ""));
      const std::string out = dir / "out.mp4";
      const FormatContextPtr context = NewContext("mp4", out, options);
      CopyStreams(media, context);
      if (spherical) {
        av_dict_set(&context->streams[0]->metadata, "spherical_mapping", "equirectangular", 0);
        av_dict_set(&context->streams[0]->metadata, "stereo_3d", "mono", 0);
      }
      ASSERT_GE(avio_open(&context->pb, context->url, AVIO_FLAG_WRITE), 0);
      AVIOContext* output = context->pb;  // The writer may put its own in front.
      PositionListener listener;
      {
        MovWriter writer(*context, MovMode::kMp4);
        ASSERT_GE(writer.WriteHeader({}), 0);
        writer.SetListener({PositionListener::OnWrite, &listener});
        ASSERT_TRUE(WriteEveryPacket(writer, media, *context));
        ASSERT_GE(writer.WriteTrailer(), 0);
      }
      // The saved output is closed, since context->pb can be the writer's own by now. Clearing the
      // field first keeps the context from pointing to a closed output.
      context->pb = nullptr;
      avio_closep(&output);

      // Each stream's samples in file order, which is the order of writing; the muxer's end markers
      // are left out.
      std::map<int, std::vector<support::ProbedPacket>> file;
      int markers = 0;
      for (const auto& packet : support::ProbePackets(out)) {
        const bool marker = packet.stream == 2 && packet.size == kEmptyCueSize;
        markers += marker;
        if (!marker) file[packet.stream].push_back(packet);
      }
      // Without markers the run would not show that positions stay right around samples that no
      // event reports.
      ASSERT_GT(markers, 0);
      // In a fragment a position counts from the first sample of its buffer, which starts at 0.
      const bool fragmented = *options != '\0';
      std::map<int, size_t> written;
      std::map<int, int64_t> track_start;
      int64_t last_start = 0;
      int known = 0;
      for (const auto& event : listener.events) {
        // Counted before the unknown positions are skipped, so the index stays in step with the
        // file's order.
        const size_t index = written[event.stream]++;
        if (event.begin == kUnknownPosition) continue;
        SCOPED_TRACE(testing::Message() << "stream " << event.stream << ", sample " << index);
        ++known;
        ASSERT_LT(index, file[event.stream].size());
        const support::ProbedPacket& sample = file[event.stream][index];
        EXPECT_EQ(event.end - event.begin, sample.size);
        // A begin of 0 marks the first sample of a new buffer, and its place in the file is taken
        // as the start. If that is 5000, a following event of the track that begins at 300 must be
        // found at 5300. For the first sample itself the position check is met by construction,
        // and its size is what is tested.
        if (fragmented && event.begin == 0) {
          track_start[event.stream] = last_start = sample.position;
        }
        // A plain file reports absolute positions, so the start is 0. In a fragmented one, a track
        // for which no first sample has been seen is taken to share a buffer that another track
        // opened, and counts from the latest start.
        const int64_t start = !fragmented                          ? 0
                              : track_start.contains(event.stream) ? track_start[event.stream]
                                                                   : last_start;
        EXPECT_EQ(start + event.begin, sample.position);
      }
      EXPECT_GT(known, 50);
    }
  }
}

TEST(MovExtensions, SphericalBoxNeedsBothKeysOnVideoAndIsBounded) {
  const support::TempDir dir;
  const Media media = VideoAndAudio(dir);
  // A null value leaves the key unset, so the first call below has a projection and no stereo
  // mode.
  const auto mux_with = [&](int stream, const char* projection, const char* stereo) {
    return Boxes(Mux(media, NewContext("mp4", dir / "out.mp4"), [&](Muxer& muxer) {
      av_dict_set(&muxer.GetStream(stream)->metadata, "spherical_mapping", projection, 0);
      av_dict_set(&muxer.GetStream(stream)->metadata, "stereo_3d", stereo, 0);
    }));
  };
  EXPECT_FALSE(mux_with(0, "cubemap", nullptr).Has("moov/trak1/uuid"));
  EXPECT_FALSE(mux_with(1, "cubemap", "mono").Has("moov/trak2/uuid"));
  const std::string endless(2000, 'x');
  // The 16 bytes are the identifier; the XML, which would be over 2000 bytes, ends at 1023.
  EXPECT_EQ(mux_with(0, endless.c_str(), "mono").Payload("moov/trak1/uuid").size(), 16 + 1023);
}

TEST(MovExtensions, PanoramaTypesReachBothKindsOfBox) {
  // The same pair of names goes into the XML of the uuid box and, where a matching type is known,
  // into FFmpeg's own boxes. Right-left and fisheye have no match: the XML still carries them, the
  // call still returns 0, and the side data lacks that one entry.
  const struct {
    const char* spherical;
    const char* stereo;
    const char* xml;
    std::vector<std::string> side_data;  // From FFmpeg's own boxes.
  } cases[] = {
      {"equirectangular", "top-bottom", ">equirectangular<", {"equirectangular", "top and bottom"}},
      {"cubemap", "mono", ">mono<", {"cubemap", "2D"}},
      // 80 pixels are missing on either side of the 160; ffprobe rounds the split to the left.
      {"tiled equirectangular",
       "left-right",
       ">half_equirectangular<",
       {"tiled equirectangular", "side by side", "81", "79"}},
      {"cubemap", "right-left", ">right-left<", {"cubemap"}},
      {"fisheye", "mono", ">fisheye<", {"2D"}},
  };
  const support::TempDir dir;
  const support::LogCapture log;
  const Media media = VideoAndAudio(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::string out = Mux(media, NewContext("mp4", dir / "out.mp4"), [&](Muxer& muxer) {
      EXPECT_EQ(muxer.set_panorama_video_metadata(muxer.GetStream(0), c.spherical, c.stereo), 0);
    });
    EXPECT_THAT(Boxes(out).Payload("moov/trak1/uuid"), HasSubstr(c.xml));
    EXPECT_THAT(Probe(out, "stream_side_data=projection,type,bound_left,bound_right", "v"),
                testing::UnorderedElementsAreArray(c.side_data));
  }
  EXPECT_TRUE(log.Contains("unknown stereo type:right-left"));
  EXPECT_TRUE(log.Contains("unknown spherical type: fisheye"));
}

TEST(MovExtensions, SpatialMetadataOnAStreamOfAnotherKindIsRefused) {
  const support::TempDir dir;
  const support::LogCapture log;
  Muxer muxer(NewContext("mp4", dir / "out.mp4"));
  AddStreams(muxer, VideoAndAudio(dir));
  const StreamPtr video = muxer.GetStream(0);
  const StreamPtr audio = muxer.GetStream(1);
  EXPECT_EQ(muxer.set_panorama_video_metadata(audio, "equirectangular", "mono"), AVERROR(EINVAL));
  EXPECT_EQ(muxer.set_panorama_video_metadata(nullptr, "equirectangular", "mono"), AVERROR(EINVAL));
  EXPECT_EQ(muxer.set_spatial_audio(video), AVERROR(EINVAL));
  EXPECT_EQ(muxer.set_spatial_audio(nullptr), AVERROR(EINVAL));
  for (const StreamPtr& stream : {video, audio}) {
    EXPECT_EQ(stream->metadata, nullptr);
    EXPECT_EQ(stream->nb_side_data, 0);
  }
  EXPECT_TRUE(log.Contains("panorama video metadata must be injected into video type stream"));
  EXPECT_TRUE(log.Contains("spatial audio metadata must be injected into audio type stream"));
}

TEST(MovExtensions, SpatialMetadataOnceOpenIsRefused) {
  const support::TempDir dir;
  const Media media = VideoAndAudio(dir);
  const std::string out = dir / "out.mp4";
  Muxer muxer(NewContext("mp4", out));
  AddStreams(muxer, media);
  const StreamPtr video = muxer.GetStream(0);
  const StreamPtr audio = muxer.GetStream(1);
  ASSERT_EQ(muxer.Open(), 0);
  const support::LogCapture log;
  // Run once with the muxer open and once after it has closed; both times the streams must stay
  // without marks.
  const auto refused = [&] {
    EXPECT_EQ(muxer.set_panorama_video_metadata(video, "equirectangular", "mono"), AVERROR(EINVAL));
    EXPECT_EQ(muxer.set_spatial_audio(audio), AVERROR(EINVAL));
    for (const StreamPtr& stream : {video, audio}) {
      EXPECT_EQ(stream->metadata, nullptr);
      EXPECT_EQ(stream->nb_side_data, 0);
    }
  };
  refused();
  for (const PacketPtr& packet : media.packets) ASSERT_EQ(Write(muxer, media, packet), 0);
  ASSERT_EQ(muxer.Close(), 0);
  refused();
  EXPECT_TRUE(log.Contains("panorama video metadata can be set only before the muxer opens"));
  EXPECT_TRUE(log.Contains("spatial audio metadata can be set only before the muxer opens"));
  // A plain MP4 writes its movie box at the end, where a late mark would get FFmpeg's boxes only.
  EXPECT_FALSE(Boxes(out).Has("moov/trak1/uuid"));
  EXPECT_THAT(Probe(out, "stream_side_data=side_data_type", "v"), testing::IsEmpty());
}

TEST(MovExtensions, InterleaverRefusesAStreamTheContextLacks) {
  const FormatContextPtr context = NewOutputAVFormatContext("mp4", "unused.mp4");
  avformat_new_stream(context.get(), nullptr)->time_base = {1, 1000};
  PacketInterleaver interleaver(*context);
  for (const int stream : {1, -1}) {
    const PacketPtr stray = NewPacketFromBuf("x", 1, 0, 0, 0, stream);
    EXPECT_EQ(interleaver.Push(*stray), AVERROR(EINVAL));
    // A refused packet is left with its data, for the caller to use.
    EXPECT_EQ(stray->size, 1);
  }
  const PacketPtr kept = NewPacketFromBuf("x", 1, 5, 5, 0, 0);
  ASSERT_EQ(interleaver.Push(*kept), 0);
  // Draining hands the packet out without waiting for more. That the next Pop finds nothing also
  // shows that neither stray was queued.
  EXPECT_EQ(interleaver.Pop(/*drain=*/true)->pts, 5);
  EXPECT_EQ(interleaver.Pop(/*drain=*/true), nullptr);
}

TEST(AppleMode, APacketOfAStreamTheContextLacksIsRefused) {
  const support::TempDir dir;
  const Media media = VideoAndAudio(dir);
  const std::string out = dir / "out.mov";
  const FormatContextPtr context = NewContext("mov", out);
  CopyStreams(media, context);
  ASSERT_GE(avio_open(&context->pb, context->url, AVIO_FLAG_WRITE), 0);
  AVIOContext* output = context->pb;  // The writer puts its own in front for the movie box.
  {
    MovWriter writer(*context, MovMode::kMov);
    Dictionary options;
    options.Set(kAppleOption, "1");
    ASSERT_GE(writer.WriteHeader(std::move(options)), 0);
    for (const int stream : {2, 1 << 20}) {
      SCOPED_TRACE(stream);
      const PacketPtr stray = NewPacketFromBuf("x", 1, 0, 0, 0, stream);
      EXPECT_LT(writer.Write(*stray), 0);
      EXPECT_LT(writer.WriteInterleaved(*stray), 0);
    }
    // The refusals must not disturb the writer: the same file then takes the whole recording, and
    // the packet count at the end shows that no stray got in.
    ASSERT_TRUE(WriteEveryPacket(writer, media, *context));
    ASSERT_EQ(writer.WriteTrailer(), 0);
  }
  context->pb = nullptr;
  avio_closep(&output);
  EXPECT_EQ(support::ProbePackets(out).size(), media.packets.size());
}

TEST(MovExtensions, RewriterRefusesWhatItCannotDoSoundly) {
  const support::TempDir dir;
  const std::string file = support::ReadFile(support::MakeRecording(dir / "in.mp4"));
  // A box begins with its 32-bit size, four bytes before the name. Searching from the end finds
  // the movie box behind the samples, and taking the rest of the file works because it is the last
  // box.
  const std::vector<uint8_t> moov(file.begin() + file.rfind("moov") - 4, file.end());
  EXPECT_EQ(mp4::RewriteMovieBox(moov, {}), moov);

  mp4::MovieEdits edits;
  edits.tracks[1].track_box = mp4::BoxTree{mp4::FourCc("test")};
  edits.tracks[1].chunk_limit = 1000;
  edits.tracks[1].apple_vendor = true;
  edits.leading_track = 1;
  // Flips two bits in one byte at a time. The rewriter may refuse or go on, but the first box of a
  // result must span all its bytes. A size whose top byte turns from 0 into 0x88, for example,
  // claims over 2 GB.
  for (size_t i = 0; i < moov.size(); ++i) {
    std::vector<uint8_t> damaged = moov;
    damaged[i] ^= 0x88;
    if (const auto result = mp4::RewriteMovieBox(damaged, edits)) {
      EXPECT_EQ(mp4::ReadBoxes(*result).at(0).bytes.size(), result->size());
    }
  }
  EXPECT_TRUE(mp4::RewriteMovieBox(moov, edits));
  // The edits add a box to the track, so the result cannot keep its size and the rewriter has to
  // refuse.
  edits.keep_size = true;
  EXPECT_FALSE(mp4::RewriteMovieBox(moov, edits));
}

// Frames of filler at 25 a second: the muxer never looks inside.
Media ProresTrack(int width, int frames, int frame_size, uint32_t tag = MKTAG('a', 'p', 'c', 'n')) {
  Media media;
  media.streams = {
      NewVideoAVStream(width, 16, {25, 1}, {1, 12800}, AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10)};
  media.streams[0]->codecpar->codec_tag = tag;
  // At 12800 ticks a second a 25th is 512, which gives both the step and the duration. Each frame
  // is filled with its own index.
  for (int i = 0; i < frames; ++i) {
    const std::string bytes(frame_size, static_cast<char>(i));
    media.packets.push_back(NewPacketFromBuf(bytes.data(), frame_size, i * 512, i * 512, 1, 0));
    media.packets.back()->duration = 512;
  }
  return media;
}

TEST(AppleMode, MovieTimesFollowTheProresTrack) {
  const support::TempDir dir;
  Media media = ProresTrack(64, 10, 100);
  const Media sound = Media::Read(support::MakeRecording(
      dir / "in.mov", {.frame_rate = "25", .frames = 25, .audio = "-c:a pcm_s16le"}));
  media.streams.push_back(sound.streams[1]);
  std::ranges::copy_if(sound.packets, std::back_inserter(media.packets),
                       [](const PacketPtr& packet) { return packet->stream_index == 1; });
  const std::string out = dir / "out.mov";

  const Boxes boxes(Mux(media, NewContext("mov", out), &Muxer::set_apple_spec));
  // Offsets 12 and 16 hold time scale and duration in a version 0 header. Ten frames of 512 ticks
  // make 5120, or 0.4 seconds, although the sound runs longer.
  EXPECT_EQ(boxes.U32("moov/mvhd", 12), 12800);
  EXPECT_EQ(boxes.U32("moov/mvhd", 16), 10 * 512);
  // From 48000 ticks a second to 12800 is a factor of 128 / 480; adding 479 rounds up. One second
  // of sound, 48000 ticks, would give 12800.
  const uint32_t audio_duration = (boxes.U32("moov/trak2/mdia/mdhd", 16) * 128 + 479) / 480;
  EXPECT_GT(audio_duration, 10 * 512);
  EXPECT_EQ(boxes.U32("moov/trak2/tkhd", 20), audio_duration);
  EXPECT_EQ(boxes.U32("moov/trak2/edts/elst", 8), audio_duration);

  EXPECT_EQ(Boxes(Mux(media, NewContext("mov", out))).U32("moov/mvhd", 12), 1'000'000);
  // Drops the ten video packets. Without a ProRes sample to follow, the movie keeps the usual time
  // scale even in Apple mode.
  media.packets.erase(media.packets.begin(), media.packets.begin() + 10);
  EXPECT_EQ(Boxes(Mux(media, NewContext("mov", out), &Muxer::set_apple_spec)).U32("moov/mvhd", 12),
            1'000'000);
}

TEST(AppleMode, SampleEntryNamesVendorQualityAndCompressor) {
  const support::TempDir dir;
  const auto entry = [&](const std::string& tag, bool apple) {
    const Media media = ProresTrack(64, 1, 100, MKTAG(tag[0], tag[1], tag[2], tag[3]));
    const Boxes boxes(Mux(media, NewContext("mov", dir / "out.mov"), [&](Muxer& muxer) {
      av_dict_set(&muxer.GetStream(0)->metadata, "encoder", "ours", 0);
      if (apple) muxer.set_apple_spec();
    }));
    // In a QuickTime video entry, 8 bytes of common fields and 4 of version and revision precede
    // the vendor and the two quality values, which take 12 bytes. The compressor name is a counted
    // string: its length is at 42 and its text starts at 43.
    const std::string& fields = boxes.Payload(Stbl(1) + "/stsd/" + tag);
    return std::pair(fields.substr(12, 12), fields.substr(43, fields[42]));
  };
  // Vendor, temporal quality 0 and spatial quality 0x3FF, which is 1023. The entry without Apple
  // mode has 0x200 for both.
  const std::string apple = "appl\0\0\0\0\0\0\x03\xFF"s;
  EXPECT_EQ(entry("apcn", true), std::pair(apple, "Apple ProRes 422"s));
  EXPECT_EQ(entry("apch", false), std::pair("FFMP\0\0\2\0\0\0\2\0"s, "Apple ProRes 422 HQ"s));
  // apcn and apch get their compressor name from the tag; apco falls back on the stream's encoder
  // entry, here "ours".
  EXPECT_EQ(entry("apco", true), std::pair(apple, "ours"s));

  const support::LogCapture log;
  const Boxes mp4(Mux(VideoAndAudio(dir), NewContext("mp4", dir / "out"), &Muxer::set_apple_spec));
  EXPECT_EQ(mp4.Payload(Stbl(1) + "/stsd/avc1").substr(12, 12), std::string(12, '\0'));
  EXPECT_TRUE(log.Contains("apple_spec: incorrect track mode 1, require 'MODE_MOV'"));
}

TEST(AppleMode, ColoursAreThoseQuickTimeKnows) {
  // Primaries, transfer and matrix.
  const std::pair<std::array<char, 3>, std::array<char, 3>> cases[] = {
      {{1, 1, 1}, {1, 1, 1}},   {{5, 6, 5}, {5, 1, 6}},    {{7, 7, 7}, {6, 1, 6}},
      {{9, 16, 9}, {9, 16, 9}}, {{12, 18, 10}, {2, 2, 2}},
  };
  const support::TempDir dir;
  const Media media = ProresTrack(64, 1, 100);
  // Some codes are replaced by a related one: transfer 6 and 7 become 1, matrix 5 and 7 become 6.
  // In the last row nothing fits, and 2 stands for unspecified.
  for (const auto& [given, written] : cases) {
    AVCodecParameters& video = *media.streams[0]->codecpar;
    video.color_primaries = static_cast<AVColorPrimaries>(given[0]);
    video.color_trc = static_cast<AVColorTransferCharacteristic>(given[1]);
    video.color_space = static_cast<AVColorSpace>(given[2]);
    const Boxes boxes(Mux(media, NewContext("mov", dir / "out.mov"), &Muxer::set_apple_spec));
    // Three 16-bit numbers with the high byte first, so 9, 16, 9 is written as 0 9 0 16 0 9.
    EXPECT_EQ(boxes.Payload(Stbl(1) + "/stsd/apcn/colr"),
              ("nclc" + std::string{0, written[0], 0, written[1], 0, written[2]}));
  }
}

TEST(AppleMode, ChunksGrowWithThePicture) {
  const support::TempDir dir;
  const auto mux = [&](int width, bool apple) {
    const std::string out = Mux(ProresTrack(width, 6, 512 * 1024), NewContext("mov", dir / "out"),
                                [&](Muxer& muxer) { apple ? muxer.set_apple_spec() : void(); });
    return std::pair(Boxes(out).U32(Stbl(1) + "/stco", 4), ProbePackets(out));
  };
  const auto [chunks, packets] = mux(1280, false);
  EXPECT_EQ(chunks, 6);
  // Six frames of 512 KB are 3 MB. At a width of 1280 one chunk takes them all, while at 1278 a
  // second one begins; without Apple mode each frame has its own. The packets are the same in all
  // three files, so the grouping moves no sample.
  EXPECT_EQ(mux(1280, true), std::pair(1u, packets));
  EXPECT_EQ(mux(1278, true), std::pair(2u, packets));
}

}  // namespace
}  // namespace tvq::test
