/*
 * Checks the lookup of a packet's pts from its dts, and of the next pts in display order, against
 * what ffprobe reports for freshly encoded files. The lookups take just a stream, yet their
 * answers depend on a CompositionOffsets object for the same input being alive, so the tests open
 * the input first, then build that object, then ask. Later tests overwrite the file after FFmpeg
 * has opened it, so that the object parses bytes the demuxer never judged, and measure how much
 * memory false sample counts can claim.
 */
#include "media/ffmpeg/mp4/composition_offsets.h"

#include <gmock/gmock.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count what is in use; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <random>
#include <set>

#include "boxes.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/mp4/sample_table.h"
#include "media/ffmpeg/packet_util.h"
#include "support/files.h"
#include "support/recording.h"

namespace tvq {
namespace {

using Input = UniqueHandle<AVFormatContext, avformat_close_input>;
using mp4::test::Box;
using mp4::test::FullBox;

Input OpenInput(const std::string& path) {
  // avformat_open_input leaves the pointer null when it fails, so the handle returned is then
  // empty.
  AVFormatContext* context = nullptr;
  avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  return Input(context);
}

// Three B-frames in a row, placed without adaptive decisions, make the decoding order differ from
// the display order, so that pts and dts diverge. The audio track serves as a stream without
// offsets.
std::string MakeReordered(const support::TempDir& dir) {
  return support::MakeRecording(
      dir / "source.mp4",
      {.video = "-c:v libx264 -preset veryfast -g 10 -bf 3 -b_strategy 0", .audio = "-c:a aac"});
}

TEST(CompositionOffsets, EqualFfprobeWhileThePacketsAreRead) {
  const struct {
    const char* before_input;
    const char* after_input;
  } layouts[] = {
      {"", ""},
      {"", "-movflags faststart+negative_cts_offsets"},
      {"-ss 0.45", ""},  // The edit list begins in the middle of a group.
      {"", "-movflags frag_keyframe"},
      {"", "-movflags frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"},
  };
  const support::TempDir dir;
  const std::string source = MakeReordered(dir);
  const std::string path = dir / "a.mp4";
  for (const auto& layout : layouts) {
    const std::string arguments = std::string(layout.before_input) + " -i " + source + " -c copy " +
                                  layout.after_input + " " + path;
    SCOPED_TRACE(arguments);
    support::RunFfmpeg(arguments);
    const Input input = OpenInput(path);
    const CompositionOffsets offsets(*input);
    // Holds the packets of both streams in file order. The loop therefore reads the audio packets
    // too, and compares positions, to keep the two lists in step before it skips them.
    const auto packets = support::ProbePackets(path);
    ASSERT_GT(packets.size(), 30u);
    for (const support::ProbedPacket& expected : packets) {
      const PacketPtr packet = NewPacket();
      ASSERT_EQ(av_read_frame(input.get(), packet.get()), 0);
      ASSERT_EQ(packet->pos, expected.position);
      if (expected.stream != 0) continue;
      int64_t pts = 0;
      int found = 0;
      // Asked between two reads, so the answer must be right at every stage of reading, also in
      // the fragmented layouts.
      EXPECT_EQ(lookup_pts_for_dts(input->streams[0], expected.dts, &pts, &found), 0);
      EXPECT_EQ(std::pair(pts, found), std::pair(expected.pts, 1));
    }
  }
}

TEST(CompositionOffsets, WithoutAnAnswerThePtsIsTheDts) {
  const support::TempDir dir;
  const Input input = OpenInput(MakeReordered(dir));
  const auto lookup = [&](int stream, int64_t dts) {
    // Both outputs start with values other than those expected, so the check shows that the lookup
    // wrote them: pts becomes the dts and found becomes 0.
    int64_t pts = 0;
    int found = 1;
    const int ret = lookup_pts_for_dts(input->streams[stream], dts, &pts, &found);
    EXPECT_EQ(std::pair(pts, found), std::pair(dts, 0));
    return ret;
  };
  {
    const CompositionOffsets offsets(*input);
    // Having no offsets at all is not an error and returns 0, whereas a dts that the table does
    // not cover returns -1. In both cases found is 0.
    EXPECT_EQ(lookup(1, 1024), 0) << "audio has no offsets";
    EXPECT_EQ(lookup(0, 1 << 30), -1) << "past the end";
  }
  // The object died with the scope above. The stream is still open, and the lookup falls back to
  // the dts instead of using the old table.
  EXPECT_EQ(lookup(0, 512), 0) << "the table is gone";

  int64_t pts = 0;
  int found = 1;
  EXPECT_EQ(lookup_pts_for_dts(nullptr, 512, &pts, &found), -1) << "no stream";
  EXPECT_EQ(std::pair(pts, found), std::pair(int64_t{512}, 0));
}

TEST(CompositionOffsets, NextPtsIsTheNextInDisplayOrder) {
  const support::TempDir dir;
  const std::string path = MakeReordered(dir);
  const auto packets = support::ProbePackets(path, "v");
  // The set sorts the times into display order, so upper_bound gives the next picture shown. For
  // the last picture there is none, and AV_NOPTS_VALUE is expected.
  std::set<int64_t> shown;
  for (const auto& packet : packets) shown.insert(packet.pts);

  const Input input = OpenInput(path);
  const CompositionOffsets offsets(*input);
  // Counts the packets in decoding order, one step for each lookup.
  int hint = 0;
  for (const auto& packet : packets) {
    const auto next = shown.upper_bound(packet.pts);
    EXPECT_EQ(AVStreamFindNextVideoPacketPts(input->streams[0], packet.dts, packet.pts, hint++),
              next != shown.end() ? *next : AV_NOPTS_VALUE);
  }
}

// x265's open groups: a key frame is followed in decoding order by pictures shown before it.
TEST(CompositionOffsets, NextPtsReachesTheLeadingPicturesOfAnOpenGroup) {
  const support::TempDir dir;
  const std::string path = support::MakeRecording(
      dir / "open.mp4",
      {.frames = 50, .video = "-c:v libx265 -preset veryfast -x265-params bframes=4:keyint=8"});
  const auto packets = support::ProbePackets(path, "v");
  ASSERT_EQ(packets.size(), 50u);
  std::set<int64_t> shown;
  for (const auto& packet : packets) shown.insert(packet.pts);

  const Input input = OpenInput(path);
  const CompositionOffsets offsets(*input);
  int hint = 0;
  for (const auto& packet : packets) {
    SCOPED_TRACE(packet.dts);
    // The picture shown just before the leading ones is decoded before the key frame, but its
    // successor comes after that key frame. A search that ended at the key frame would miss it.
    const auto next = shown.upper_bound(packet.pts);
    EXPECT_EQ(AVStreamFindNextVideoPacketPts(input->streams[0], packet.dts, packet.pts, hint++),
              next != shown.end() ? *next : AV_NOPTS_VALUE);
  }
}

// Matroska keeps no composition offsets, and indexes only its key frames: the answer is the time
// of the next entry of the index.
TEST(CompositionOffsets, WithoutOffsetsNextPtsIsThatOfTheNextIndexEntry) {
  const support::TempDir dir;
  const std::string path = support::MakeRecording(dir / "a.mkv", {.frames = 50});
  const auto packets = support::ProbePackets(path, "v");
  ASSERT_EQ(packets.size(), 50u);
  const Input input = OpenInput(path);
  const CompositionOffsets offsets(*input);
  AVStream* stream = input->streams[0];
  // Reads to the end first, because the demuxer may add index entries while it reads; the count
  // below is then final.
  for (PacketPtr packet = NewPacket(); av_read_frame(input.get(), packet.get()) == 0;) {
    av_packet_unref(packet.get());
  }
  const int count = int(AVStreamIndexEntriesCount(stream));
  // With a single entry, there would be hardly any next entry to find, and the comparison would
  // show little.
  ASSERT_GT(count, 1);
  for (const auto& packet : packets) {
    SCOPED_TRACE(packet.dts);
    int64_t expected = AV_NOPTS_VALUE;
    // Takes the first entry later than the packet's dts. After the last key frame there is none,
    // and the expected value stays AV_NOPTS_VALUE.
    for (int i = 0; i < count && expected == AV_NOPTS_VALUE; ++i) {
      if (AVStreamIndexEntry(stream, i)->timestamp > packet.dts) {
        expected = AVStreamIndexEntry(stream, i)->timestamp;
      }
    }
    EXPECT_EQ(AVStreamFindNextVideoPacketPts(stream, packet.dts, packet.pts, 0), expected);
  }
}

// The file changes between FFmpeg's reading and ours, so that ours meets what FFmpeg would refuse.
TEST(CompositionOffsets, DamagedTablesGiveAnAnswerOrAFailure) {
  const support::TempDir dir;
  const std::string path = dir / "a.mp4";
  support::RunFfmpeg("-i " + MakeReordered(dir) + " -an -c copy -movflags frag_keyframe " + path);
  const std::string intact = support::ReadFile(path);
  const Input input = OpenInput(path);
  // A box starts with its four-byte size, followed by the type, so it begins four bytes before the
  // name found.
  const size_t moov = intact.find("moov") - 4;
  const size_t moof = intact.find("moof") - 4;

  // The fixed seed repeats the same sequence of damage in every run.
  std::mt19937 random(1);
  std::set<int> outcomes;
  for (int round = 0; round < 500; ++round) {
    std::string damaged = intact;
    for (int i = 0; i < 4; ++i) {
      damaged[random() % 2 ? moov + random() % 1000 : moof + random() % 200] = random();
    }
    support::WriteFile(path, damaged);
    // Goes back to the start and empties the read buffer; otherwise the parser could be served
    // bytes buffered before the file was rewritten.
    avio_seek(input->pb, 0, SEEK_SET);
    avio_flush(input->pb);
    const CompositionOffsets offsets(*input);
    for (const int64_t dts : {0, 512 * 12}) {
      int64_t pts = 0;
      const int ret = lookup_pts_for_dts(input->streams[0], dts, &pts, nullptr);
      // A damaged table may still yield some pts, which is not checked. A failure, however, must
      // hand back the dts.
      ASSERT_TRUE(ret == 0 || pts == dts);
      outcomes.insert(ret);
    }
  }
  // Both results must occur over the 500 rounds; otherwise the damage would have spoilt every
  // table or none.
  EXPECT_THAT(outcomes, testing::ElementsAre(-1, 0));
}

// The heap in use, as the allocator of this build counts it.
int64_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  // glibc counts large blocks, which it maps separately, in hblkhd and not in uordblks. A big
  // sample table would be missed without the sum.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Three tracks whose tables, of a few bytes each, claim more than half the bound of samples.
TEST(CompositionOffsets, TheTracksOfAFileShareOneBoundOfSamples) {
  const support::TempDir dir;
  const std::string path = dir / "a.mp4";
  support::RunFfmpeg("-i " + MakeReordered(dir) + " -c copy " + path);
  const Input input = OpenInput(path);
  // One such track fits within the bound, but two together exceed it by at least one sample.
  const uint32_t claimed = mp4::kMaxSamplesPerTrack / 2 + 1;
  std::string tracks;
  for (const uint32_t id : {1, 2, 3}) {
    // One size shared by all samples and one chunk holding all of them let a few bytes claim any
    // number: the count stands in stsz, in the samples per chunk of stsc and in the run length of
    // ctts.
    const std::string table = FullBox("stsz", {1, claimed}) + FullBox("stco", {1, 0}) +
                              FullBox("stsc", {1, 1, claimed, 1}) +
                              FullBox("ctts", {1, claimed, 0});
    // The track's number is the third field of tkhd, after the creation and modification times.
    tracks += Box("trak",
                  FullBox("tkhd", {0, 0, id, 0, 0}) + Box("mdia", Box("minf", Box("stbl", table))));
  }
  support::WriteFile(path, Box("ftyp", "isom") + Box("moov", tracks));
  avio_seek(input->pb, 0, SEEK_SET);
  avio_flush(input->pb);

  const int64_t before = HeapBytesInUse();
  const CompositionOffsets offsets(*input);
  int64_t pts = 0;
  (void)lookup_pts_for_dts(input->streams[0], 0, &pts, nullptr);
  // One table of samples may exist, and the limit is one and a half. A second table would bring
  // the use to two and fail. The lookup before it makes sure that tables built only on demand are
  // counted as well.
  const int64_t sample_bytes = int64_t{sizeof(mp4::Sample)} * claimed;
  EXPECT_LT(HeapBytesInUse() - before, 3 * sample_bytes / 2);
}

}  // namespace
}  // namespace tvq
