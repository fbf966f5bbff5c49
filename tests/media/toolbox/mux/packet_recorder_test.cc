/*
 * Tests the journal that PacketRecorder writes beside a movie. One group muxes real recordings
 * with a recorder attached, reads the journal back through a Python script and compares it with
 * the packet positions ffprobe finds in the movie. The other drives the recorder by hand: a packet
 * is announced with RecordPacket and gets its entry once RecordPacketPosition names the same
 * stream and time. The journal is complete only after the recorder is closed or destroyed, so each
 * test ends it before parsing.
 */
#include "media/toolbox/mux/recorder/packet_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "base/unique_fd.h"
#include "media/eventloop/extradata.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/mux/packet_write_event.h"
#include "muxing.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq::test {
namespace {

using support::ProbedPacket;
using support::ProbePackets;
using testing::ElementsAre;
using testing::IsEmpty;

// Prints the four sections in hexadecimal, then a line for each block and each entry.
constexpr char kDumpReader[] = R"(
import io, struct, sys, zlib
def take(f, layout):
    return struct.unpack('<' + layout, f.read(struct.calcsize('<' + layout)))
def checked(f, crc, length):
    payload = f.read(length)
    assert len(payload) == length and zlib.crc32(payload) == crc
    return payload
f = open(sys.argv[1], 'rb')
assert take(f, 'i') == (1,)
for _ in range(4):
    print('S' + checked(f, *take(f, 'Ii')).hex())
while f.peek(1):
    crc, count, length = take(f, 'Iii')
    block = io.BytesIO(checked(f, crc, length))
    print('B%d' % count)
    for _ in range(count):
        *head, sides = take(block, 'Bqqqqiiii')
        side = [(kind, block.read(size).hex())
                for kind, size in (take(block, 'ii') for _ in range(sides))]
        print('E', *head, *take(block, 'qqii'), *('%d:%s' % s for s in side))
    assert not block.read()
)";

// Sorts the script's lines by their first letter: S for a section, which may be empty, B for the
// entry count of a block, E for an entry. The script asserts the checksums and lengths, so a
// damaged journal does not get this far.
struct Dump {
  explicit Dump(const std::string& path) {
    for (const std::string& line : support::Split(support::RunPython(kDumpReader, {path}), '\n')) {
      if (line[0] == 'S') sections.push_back(line.substr(1));
      if (line[0] == 'B') block_sizes.push_back(std::stoi(line.substr(1)));
      if (line[0] == 'E') entries.push_back(line.substr(2));
    }
  }

  // Stream, position and size of each entry.
  using Sample = std::array<int64_t, 3>;
  std::vector<Sample> Samples() const {
    std::vector<Sample> samples;
    for (const std::string& entry : entries) {
      // Field 0 is the leading byte of the entry, 1 the position, 2 the size and 6 the stream.
      const auto fields = support::Split(entry, ' ');
      samples.push_back({std::stoll(fields[6]), std::stoll(fields[1]), std::stoll(fields[2])});
    }
    return samples;
  }

  std::vector<std::string> sections;
  std::vector<int> block_sizes;
  std::vector<std::string> entries;
};

std::vector<Dump::Sample> ProbeSamples(const std::string& path, const std::string& streams = "") {
  auto packets = ProbePackets(path, streams);
  // Journal entries are compared in the order they were written, so the probed packets are put in
  // file order to match.
  std::ranges::sort(packets, {}, &ProbedPacket::position);
  std::vector<Dump::Sample> samples;
  for (const ProbedPacket& p : packets) samples.push_back({p.stream, p.position, p.size});
  return samples;
}

// The fixture uses the same two output paths for every recording, so a second Record overwrites
// the movie and the journal of the first. Probe `out` before recording again.
class PacketRecorderTest : public testing::Test {
 protected:
  Dump Record(const Media& media, const std::string& options = "", bool apple = false) {
    const auto recorder = std::make_shared<PacketRecorder>(dump);
    recorder->SetVideoStreamIndex(0);
    Mux(media, NewContext("mp4", out, options), [&](Muxer& muxer) {
      muxer.SetPacketRecorder(recorder);
      if (apple) muxer.set_apple_spec();
    });
    // Closing comes before parsing, and its result tells whether anything failed on the way, since
    // Mux itself does not look at the recorder.
    EXPECT_TRUE(recorder->Close());
    return Dump(dump);
  }

  // Annex B video and ADTS audio both change their size in an MP4.
  Media TransportStream(const std::string& audio = "-c:a aac",
                        const std::string& video = support::Recording().video) {
    Media media =
        Media::Read(support::MakeRecording(dir / "in.ts", {.video = video, .audio = audio}));
    // AddStreams copies the codec parameters, tag included. Zero leaves the choice of a tag to the
    // output format instead of carrying over the one from the transport stream.
    for (const StreamPtr& stream : media.streams) stream->codecpar->codec_tag = 0;
    return media;
  }

  support::TempDir dir;
  const std::string out = dir / "out.mp4";
  const std::string dump = dir / "dump";
};

TEST_F(PacketRecorderTest, PositionsAreFfprobesAndTheMovieIsUnchanged) {
  // Longer than the muxer waits for a stream, and with all the audio late.
  Media lagging =
      Media::Read(support::MakeRecording(dir / "long.mp4", {.frames = 330, .audio = "-c:a aac"}));
  // Puts all packets of stream 0 before those of stream 1; being stable, the sort keeps the
  // decoding order within each stream.
  std::ranges::stable_sort(lagging.packets, {}, &AVPacket::stream_index);

  for (const Media& media : {VideoAndAudio(dir), TransportStream(), lagging}) {
    const Dump recorded = Record(media);
    EXPECT_EQ(recorded.Samples(), ProbeSamples(out));
    // Muxes again without a recorder and compares byte for byte, which works because NewContext
    // asks for bit-exact output.
    EXPECT_TRUE(support::ReadFile(out) ==
                support::ReadFile(Mux(media, NewContext("mp4", dir / "plain.mp4"))));
  }
}

TEST_F(PacketRecorderTest, FollowsAppleModeAndSkipsSamplesTheMuxerMakes) {
  // VideoAndAudio also leaves source.mp4 in `dir`, which the ffmpeg command below takes as its
  // input.
  const Dump apple = Record(VideoAndAudio(dir), "", /*apple=*/true);
  EXPECT_EQ(apple.Samples(), ProbeSamples(out));

  // The silence between 0.2 and 0.6 seconds is what calls for an empty sample between the two
  // cues.
  const std::string text = support::WriteFile(
      dir / "text.srt",
      "1\n00:00:00,000 --> 00:00:00,200\nA\n\n2\n00:00:00,600 --> 00:00:00,800\nB\n");
  support::RunFfmpeg("-i " + dir / "source.mp4" + " -i " + text + " -c copy -c:s mov_text " +
                     dir / "text.mp4");
  Media media = Media::Read(dir / "text.mp4");
  constexpr int kEndMarkerSize = 2;
  // An empty text sample is just its 16-bit length, hence 2 bytes, while "A" takes 3. With these
  // dropped from the input, the muxer has to make its own.
  std::erase_if(media.packets, [](const PacketPtr& p) { return p->size == kEndMarkerSize; });
  const Dump recorded = Record(media);
  auto expected = ProbeSamples(out);
  // The muxer's own samples are in the file but not in the journal. Requiring at least one removal
  // proves that the case did occur.
  EXPECT_GT(std::erase_if(expected, [](const auto& s) { return s[2] == kEndMarkerSize; }), 0);
  EXPECT_EQ(recorded.Samples(), expected);
}

TEST_F(PacketRecorderTest, FragmentPositionsStartAgainForEachTrack) {
  const Media hevc = TransportStream("-c:a mp2", "-c:v libx265 -g 10 -x265-params log-level=none");
  for (const Media& media : {TransportStream("-c:a mp2"), hevc}) {
    auto recorded = Record(media, "movflags=frag_keyframe+empty_moov").Samples();

    // In the file, each fragment holds one run of samples for each track.
    auto expected = ProbeSamples(out);
    int64_t run_start = 0;
    int runs = 0;
    // No stream has index -1, so the first sample opens a run.
    for (int64_t previous_stream = -1; auto& [stream, position, size] : expected) {
      // A change of stream starts a new run, whose first position becomes 0. Samples at 1000 and
      // 1050 in stream 0, then 1070 in stream 1, turn into 0, 50 and 0.
      if (std::exchange(previous_stream, stream) != stream) run_start = position, ++runs;
      position -= run_start;
    }
    // With two tracks, six runs take at least three fragments, so the restart is seen more than
    // once.
    EXPECT_GE(runs, 6);
    const auto by_stream = [](const Dump::Sample& sample) { return sample[0]; };
    // Only the order within a track is compared here; the stable sorts remove any difference in
    // how the tracks interleave.
    std::ranges::stable_sort(recorded, {}, by_stream);
    std::ranges::stable_sort(expected, {}, by_stream);
    EXPECT_EQ(recorded, expected);
  }
}

// Without empty_moov the first samples are described by the movie box itself. Their positions
// count from one common start for both tracks, so here the order across tracks has to match too.
TEST_F(PacketRecorderTest, SamplesListedInTheMovieBoxShareOneRun) {
  auto recorded = Record(TransportStream(), "movflags=frag_keyframe").Samples();
  auto expected = ProbeSamples(out);
  constexpr int kWithinTheFirstFragment = 15;
  recorded.resize(kWithinTheFirstFragment);
  expected.resize(kWithinTheFirstFragment);
  // The start is copied out first, because the first pass of the loop sets `expected[0][1]` to 0.
  for (const int64_t start = expected[0][1]; Dump::Sample & sample : expected) sample[1] -= start;
  EXPECT_EQ(recorded, expected);
}

TEST_F(PacketRecorderTest, TracksWithoutPositionsGetNoEntries) {
  const Media media = Media::Read(support::MakeRecording(dir / "in.mp4", {.audio = "-c:a ac3"}));
  const Dump recorded = Record(media);
  // The AC-3 track has no entries while the video beside it keeps all of its own, so only video is
  // probed.
  EXPECT_EQ(recorded.Samples(), ProbeSamples(out, "v"));

  const std::string key(32, '1');
  const std::string encryption =
      "encryption_scheme=cenc-aes-ctr:encryption_key=" + key + ":encryption_kid=" + key;
  // With encryption the video gets no entries either, yet the recording as a whole still succeeds.
  EXPECT_THAT(Record(media, encryption).entries, IsEmpty());
}

TEST_F(PacketRecorderTest, HeaderHoldsEveryKindOfSetting) {
  const support::LogCapture log;
  const uint8_t extradata[] = {0, 0xFF, 2};
  {
    PacketRecorder recorder(dump);
    // Given out of order on purpose of the check below: the section comes out sorted by key, and
    // key 25, which holds a null, is dropped with a log line.
    recorder.SetFirstSettings({{15, std::string("fast")}, {9, 1920}, {25, nullptr}});
    recorder.SetThirdSettings({{0, AV_CODEC_ID_H264},
                               {2, Extradata(extradata)},
                               {3, AVRational{1, 25}},
                               {6, AV_PIX_FMT_NONE},
                               {23, true},
                               {34, uint64_t{1} << 32},
                               {37, std::map<std::string, std::string>{{"a", "bc"}}}});
    // The null pointer does not count as a value, and the first real one stays: the section below
    // holds all 3 bytes, not the 1 of the last call.
    recorder.SetVideoExtradata(nullptr, 5);
    recorder.SetVideoExtradata(extradata, 3);
    recorder.SetVideoExtradata(extradata, 1);
    EXPECT_TRUE(recorder.RecordHeader());
  }
  const Dump written(dump);
  // Numbers are little-endian. A setting is its key and then its value, with a length before
  // strings and bytes: 09000000 80070000 is key 9 with 0x780 = 1920, and 0f000000 04000000
  // 66617374 is key 15 with the 4 letters of "fast". A bool takes 4 bytes, a rational two numbers,
  // and a map starts with its count of pairs.
  EXPECT_THAT(written.sections, ElementsAre("09000000800700000f0000000400000066617374", "",
                                            "000000001b000000"
                                            "020000000300000000ff02"
                                            "030000000100000019000000"
                                            "06000000ffffffff"
                                            "1700000001000000"
                                            "220000000000000001000000"
                                            "25000000010000000100000061020000006263",
                                            "00ff02"));
  // Ending the journal writes the last block even when it has no entries.
  EXPECT_THAT(written.block_sizes, ElementsAre(0));
  EXPECT_TRUE(log.Contains("not serialize key: 25"));
  // Values are not converted: key 9 takes 1920 as an int above but refuses the same number as an
  // int64_t.
  EXPECT_THROW(SettingsToBuffer({{9, int64_t{1920}}}), std::bad_cast);
}

// A packet that is announced, and later placed, with this time.
PacketRecorder::PacketMeta Announce(int stream, int64_t pts, int64_t dts = 0) {
  PacketRecorder::PacketMeta meta{.packet = NewPacket(), .scaledPts = pts, .isVideo = stream == 0};
  meta.packet->stream_index = stream;
  meta.packet->pts = pts;
  meta.packet->dts = dts;
  return meta;
}

TEST_F(PacketRecorderTest, EntriesKeepAllPropertiesAndEqualTimesMatchInOrder) {
  // Two announcements share stream 0 and time 7 and differ in decoding time, 5 and 6, which shows
  // below which of them each position went to.
  const auto first = Announce(0, 7, 5);
  first.packet->flags = AV_PKT_FLAG_KEY;
  first.packet->duration = 3;
  first.packet->pos = 99;
  first.packet->time_base = {1, 25};
  *av_packet_new_side_data(first.packet.get(), AV_PKT_DATA_NEW_EXTRADATA, 1) = 'a';
  std::fill_n(av_packet_new_side_data(first.packet.get(), AV_PKT_DATA_REPLAYGAIN, 2), 2, 'b');
  {
    PacketRecorder recorder(dump);
    EXPECT_TRUE(recorder.RecordHeader());
    EXPECT_TRUE(recorder.RecordPacket(first));
    EXPECT_TRUE(recorder.RecordPacket(Announce(0, 7, 6)));
    EXPECT_TRUE(recorder.RecordPacket(Announce(1, 8)));
    // A position beyond 32 bits has to survive. Both calls pass the same packet, so the second can
    // only match the later announcement by its time.
    EXPECT_TRUE(recorder.RecordPacketPosition(first.packet.get(), int64_t{1} << 33, 10));
    EXPECT_TRUE(recorder.RecordPacketPosition(first.packet.get(), 50, 20));
  }
  // After position, size and the two times come the flags, duration, original position and time
  // base, denominator first, then side data as type:bytes. The packet of stream 1 was never placed
  // and so has no entry.
  EXPECT_THAT(Dump(dump).entries, ElementsAre("1 8589934592 10 7 5 0 0 1 3 99 25 1 1:61 4:6262",
                                              "1 50 20 7 6 0 0 0 0 -1 1 0"));
}

TEST_F(PacketRecorderTest, WritesABlockForEvery150VideoSamples) {
  const auto block_sizes = [&](int video_stream) {
    {
      PacketRecorder recorder(dump);
      recorder.SetVideoStreamIndex(video_stream);
      EXPECT_TRUE(recorder.RecordHeader());
      // Even numbers are video and odd ones audio, 310 of each.
      for (int i = 0; i < 2 * 310; ++i) {
        const auto meta = Announce(i % 2, i);
        EXPECT_TRUE(recorder.RecordPacket(meta));
        EXPECT_TRUE(recorder.RecordPacketPosition(meta.packet.get(), i, 1));
      }
    }
    return Dump(dump).block_sizes;
  };
  // The 150th video sample is number 298, which closes the first block at 299 entries. The next
  // 150 end at number 598, 300 entries later, and the remaining 21 are written at the end.
  EXPECT_THAT(block_sizes(0), ElementsAre(299, 300, 21));
  // With no video stream set, nothing counts towards the limit and all 620 entries share one
  // block.
  EXPECT_THAT(block_sizes(-1), ElementsAre(620));
}

TEST_F(PacketRecorderTest, AStrayPositionFailsItForGood) {
  // Stream 2 was never announced, stream 1 has had its only announcement used up, and stream 0
  // still waits for time 1, not 9.
  const struct {
    int stream;
    const char* message;
  } cases[] = {
      {2, "stream at index: 2 not found"},
      {1, "unknown error, cached meta is empty"},
      {0, "unknown error, can not find entry at scaled pts: 9"},
  };
  for (const auto& c : cases) {
    const support::LogCapture log;
    PacketRecorder recorder(dump);
    EXPECT_TRUE(recorder.RecordPacket(Announce(0, 1)));
    EXPECT_TRUE(recorder.RecordPacket(Announce(1, 1)));
    // A fresh packet serves as well as the announced one, since stream and time decide the match.
    EXPECT_TRUE(recorder.RecordPacketPosition(Announce(1, 1).packet.get(), 0, 1));
    EXPECT_FALSE(recorder.RecordPacketPosition(Announce(c.stream, 9).packet.get(), 1, 1));
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
    // An announcement that would otherwise be fine is now refused, and closing reports the failure
    // as well.
    EXPECT_FALSE(recorder.RecordPacket(Announce(0, 2)));
    EXPECT_FALSE(recorder.Close());
  }
}

TEST_F(PacketRecorderTest, AnUnwritableDumpIsReportedAndSparesTheMovie) {
  const Media media = VideoAndAudio(dir);
  // The first path cannot be opened at all; /dev/full opens but fails each write for want of
  // space.
  for (const std::string& path : {dir / "missing/dump", std::string("/dev/full")}) {
    const support::LogCapture log;
    const auto recorder = std::make_shared<PacketRecorder>(path);
    Mux(media, NewContext("mp4", out), [&](Muxer& muxer) { muxer.SetPacketRecorder(recorder); });
    EXPECT_FALSE(recorder->Close());
    EXPECT_TRUE(log.Contains(": " + path));
    EXPECT_TRUE(log.Contains("packet recorder failed to record header"));
    EXPECT_TRUE(log.Contains("failed to record packet info , Invalid argument"));
    EXPECT_EQ(ProbePackets(out).size(), media.packets.size());
  }
}

// The program takes no SIGPIPE, which would end it.
TEST_F(PacketRecorderTest, AFifoWhoseReaderLeftFailsTheJournal) {
  const std::string fifo = support::MakeFifo(dir / "fifo");
  // Takes a byte and goes, while the header has most of its bytes to write.
  std::thread reader([&] {
    // Opening a FIFO for reading blocks until a writer opens it, so this has to run beside the
    // recorder.
    const chisel::UniqueFd end(open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    char byte;
    std::ignore = read(end.get(), &byte, 1);
  });
  PacketRecorder recorder(fifo);
  // A megabyte is far more than a pipe holds by default, so the header cannot be finished before
  // the reader leaves.
  const std::string extradata = support::RandomBytes(1 << 20);
  recorder.SetVideoExtradata(reinterpret_cast<const uint8_t*>(extradata.data()),
                             std::ssize(extradata));
  EXPECT_FALSE(recorder.RecordHeader());
  EXPECT_FALSE(recorder.Close());
  reader.join();
}

TEST_F(PacketRecorderTest, ASettingOfTheWrongTypeFailsTheJournalAndSparesTheMovie) {
  const Media media = VideoAndAudio(dir);
  const support::LogCapture log;
  const auto recorder = std::make_shared<PacketRecorder>(dump);
  // The setter takes the string without complaint; the mismatch comes out when the header is
  // written.
  recorder->SetSecondSettings({{9, std::string("1920")}});
  Mux(media, NewContext("mp4", out), [&](Muxer& muxer) { muxer.SetPacketRecorder(recorder); });
  EXPECT_TRUE(log.Contains("packet recorder failed to record header"));
  EXPECT_FALSE(recorder->RecordPacket(Announce(0, 2)));
  EXPECT_FALSE(recorder->Close());
  EXPECT_EQ(ProbePackets(out).size(), media.packets.size());
}

// As when two muxers share a recorder: the second header would land amid the first one's blocks.
TEST_F(PacketRecorderTest, TheHeaderIsWrittenOnce) {
  const support::LogCapture log;
  {
    PacketRecorder recorder(dump);
    recorder.SetFirstSettings({{9, 1920}});
    EXPECT_TRUE(recorder.RecordHeader());
    EXPECT_FALSE(recorder.RecordHeader());
    // Unlike a stray position, a refused second header does not fail the journal.
    EXPECT_TRUE(recorder.Close());
  }
  EXPECT_TRUE(log.Contains("is written already"));
  const Dump written(dump);
  EXPECT_THAT(written.sections, ElementsAre("0900000080070000", "", "", ""));
  EXPECT_THAT(written.block_sizes, ElementsAre(0));
}

TEST_F(PacketRecorderTest, ListenerIgnoresForeignAndEmptyEvents) {
  const support::LogCapture log;
  PacketRecorder recorder(dump);
  const PacketPtr unannounced = NewPacket();
  // The packet was never announced, so an event that did reach the recorder would fail it for
  // good. That is why the successful Close at the end proves that all three events were ignored.
  const auto fire = [&](const char* name, int64_t begin, int64_t end) {
    const BufferRef payload(av_buffer_alloc(sizeof(PacketWriteEvent)));
    new (payload->data) PacketWriteEvent{unannounced.get(), begin, end};
    OnPacketWriteCb(name, payload.get(), &recorder);
  };
  fire("another-event", 0, 10);
  fire("tvq-resume-encoding", 100, 100);
  EXPECT_TRUE(log.Contains("invalid packet position, begin: 100 100"));
  // The event is whole in memory, but its payload says it is not.
  PacketWriteEvent event{unannounced.get(), 0, 10};
  // The buffer borrows `event` from the stack, hence the empty release function.
  const BufferRef short_payload(av_buffer_create(
      reinterpret_cast<uint8_t*>(&event), sizeof(event) - 1, [](void*, uint8_t*) {}, nullptr, 0));
  OnPacketWriteCb("tvq-resume-encoding", short_payload.get(), &recorder);
  EXPECT_TRUE(recorder.Close());
}

TEST_F(PacketRecorderTest, RecordingAfterCloseFailsAndSoDoesTheNextClose) {
  PacketRecorder recorder(dump);
  ASSERT_TRUE(recorder.RecordHeader());
  EXPECT_TRUE(recorder.RecordPacket(Announce(0, 1)));
  EXPECT_TRUE(recorder.RecordPacketPosition(Announce(0, 1).packet.get(), 0, 1));
  EXPECT_TRUE(recorder.Close());
  EXPECT_FALSE(recorder.RecordPacket(Announce(0, 2)));
  EXPECT_FALSE(recorder.RecordPacketPosition(Announce(0, 2).packet.get(), 1, 1));
  EXPECT_FALSE(recorder.Close());
  // The refused calls left no trace: the one entry from before the close is all there is.
  EXPECT_THAT(Dump(dump).Samples(), ElementsAre(Dump::Sample{0, 0, 1}));
}

}  // namespace
}  // namespace tvq::test
