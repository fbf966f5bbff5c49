/*
 * Covers the path of compressed data: making and cloning packets, stripping leading NAL units,
 * recognising ADTS, running bitstream filters and cutting a byte stream into frames. Payloads are
 * written as literal bytes or encoded on the spot, and results are compared byte for byte. Refused
 * input matters as much as good input here: depending on the function, it yields a null packet, a
 * negative error code or an untouched output. Filters must be opened successfully before use, and
 * both filters and parsers take an empty input as the end of the stream.
 */
#include <gmock/gmock.h>

#include <climits>
#include <optional>

#include "media/ffmpeg/audio_util.h"
#include "media/ffmpeg/bsf_filter.h"
#include "media/ffmpeg/frame_parser.h"
#include "media/ffmpeg/packet_util.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

using namespace std::string_literals;

const uint8_t* DataOf(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

PacketPtr KeyPacket(const std::string& bytes) {
  // The pts, dts, flag and stream index all differ, so a mix-up of two of them would show in the
  // comparisons.
  return NewPacketFromBuf(bytes.data(), bytes.size(), 20, 10, AV_PKT_FLAG_KEY, 3);
}

std::string PayloadOf(const PacketPtr& packet, int extra = 0) {
  // extra reaches past the payload into its padding, so it must not exceed
  // AV_INPUT_BUFFER_PADDING_SIZE.
  return {packet->data, packet->data + packet->size + extra};
}

TEST(Packets, PayloadIsPaddedWithZerosAndOutlivesTheOriginalOfAClone) {
  // The source packet is a temporary, so the clone has to keep the payload alive itself. It shares
  // the bytes instead of copying them, as the equal data pointers below show.
  const PacketPtr clone = ClonePacket(KeyPacket("abc"));
  EXPECT_EQ(PayloadOf(clone, 64), "abc" + std::string(64, '\0'));
  EXPECT_EQ(ClonePacket(clone)->data, clone->data);
  EXPECT_EQ(ClonePacket(nullptr), nullptr);

  // Without data, the given size of 5 is ignored and an empty packet results, unlike
  // NewPacketFromBuf, which refuses that combination. The one time given serves as both pts and
  // dts.
  const PacketPtr empty = NewAACPacket(nullptr, 5, 7, 1);
  EXPECT_EQ(std::tie(empty->size, empty->pts, empty->dts, empty->flags),
            std::tuple(0, 7, 7, AV_PKT_FLAG_KEY));
}

TEST(Packets, SizesWithoutAPayloadAreRefused) {
  const support::LogCapture log;
  const char bytes[] = "abc";
  // The last value is the smallest whose sum with the padding overflows an int. The array has four
  // bytes, so the size must be refused before anything is copied.
  for (const int size : {-1, INT_MIN, INT_MAX, INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(NewPacket(size), nullptr);
    EXPECT_EQ(NewPacketFromBuf(bytes, size, 0, 0, 0, 0), nullptr);
  }
  EXPECT_TRUE(log.Contains("no packet has a payload of -1 bytes"));
  EXPECT_EQ(NewPacket(0)->size, 0);
  // No bytes to copy.
  EXPECT_EQ(NewPacketFromBuf(nullptr, 3, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(NewPacketFromBuf(nullptr, 0, 0, 0, 0, 0)->size, 0);
}

TEST(Packets, LeadingSeiAndDelimitersAreStrippedWithinBounds) {
  const std::string slice = "\0\0\0\1\x65pic"s;
  const std::string prefixed_slice = "\0\0\0\4\x65pic"s;
  // The length prefix is 0x106, for the type byte and 0x105 bytes of picture. Its bytes 0, 0, 1, 6
  // read just like a short start code followed by an SEI, yet nothing may be stripped.
  const std::string long_slice = "\0\0\1\6\x65"s + std::string(0x105, 'p');
  // The low five bits of the first byte give the H.264 type: 6 is SEI, 9 a delimiter, and 0x65 an
  // IDR slice. The SEI of 0x12C bytes has a prefix that begins like a start code. The negative
  // length is -4, which together with its four-byte prefix would advance by nothing. An empty out
  // means that no packet is returned.
  const struct {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"Annex B", "\0\0\0\1\x09\x10\0\0\0\1\6sei"s + slice, slice},
      {"mixed start codes", "\0\0\0\1\6sei"s + slice.substr(1), slice.substr(1)},
      {"length prefixes", "\0\0\0\2\x09\x10"s + prefixed_slice, prefixed_slice},
      {"SEI length like a start code", "\0\0\1\x2C\6"s + std::string(0x12B, 's') + prefixed_slice,
       prefixed_slice},
      {"slice length like an SEI", long_slice, long_slice},
      {"nothing to strip", slice + "\0\0\1\6sei"s, slice + "\0\0\1\6sei"s},
      {"empty", "", ""},
      {"shorter than a prefix", "\0\0"s, "\0\0"s},
      {"only SEI", "\0\0\1\x09\x10\0\0\1\6sei"s, std::nullopt},
      {"negative length", "\xFF\xFF\xFF\xFC\6sei"s + prefixed_slice, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::LogCapture log;
    const PacketPtr in = KeyPacket(c.in);
    PacketPtr out;
    RemoveNaluPacketUselessData(in, out);
    // The message must appear exactly when there is no output.
    EXPECT_EQ(log.Contains("in_pkt data not valid nalu"), !c.out);
    ASSERT_EQ(out != nullptr, c.out.has_value());
    if (!out) continue;
    EXPECT_EQ(PayloadOf(out), *c.out);
    // If nothing was stripped, the very same packet comes back; otherwise it is a new one, which
    // must carry over the times, flags and stream index.
    EXPECT_EQ(out == in, c.out == c.in);
    EXPECT_EQ(std::tie(out->pts, out->dts, out->flags, out->stream_index),
              std::tuple(20, 10, 1, 3));
  }
}

TEST(Packets, AdtsNeedsAValidHeaderAnd56Bytes) {
  std::string adts = support::RunFfmpeg("-f lavfi -i sine=duration=0.1 -c:a aac -f adts -");
  EXPECT_EQ(is_adts_packet(nullptr, DataOf(adts), 56), 1);
  EXPECT_EQ(is_adts_packet(nullptr, DataOf(adts), 55), 0);
  // Sets all four bits of the index, making it 15.
  adts[2] |= 0x3C;  // No sample rate has this index.
  EXPECT_EQ(is_adts_packet(nullptr, DataOf(adts), 56), 0);
}

TEST(BSFFilter, RefusesWorkWithoutASuccessfulOpen) {
  BSFFilter filter;
  // The first round uses a filter that was never opened, the second the same one after a failed
  // attempt, as an H.264 filter does not accept AAC. Both must behave alike.
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened);
    if (opened) {
      ASSERT_EQ(filter.Open("h264_mp4toannexb", AV_CODEC_ID_AAC, {}), AVERROR(EINVAL));
    }
    EXPECT_EQ(filter.SetOptions("freq=all"), AVERROR(EINVAL));
    EXPECT_EQ(filter.SendPacket(NewPacketFromBuf("z", 1, 0, 0, 0, 0)), AVERROR(EINVAL));
    EXPECT_EQ(filter.SendPacket(nullptr), AVERROR(EINVAL));
    EXPECT_EQ(filter.ReceivePacket(NewPacket()), AVERROR(EINVAL));
  }
  // The failures above leave the object usable. An output that is missing is an error, whereas a
  // filter that has nothing to give yet answers EAGAIN.
  ASSERT_EQ(filter.Open("null", AV_CODEC_ID_H264, {}), 0);
  EXPECT_EQ(filter.ReceivePacket(nullptr), AVERROR(EINVAL));
  EXPECT_EQ(filter.ReceivePacket(NewPacket()), AVERROR(EAGAIN));
}

TEST(Packets, NoPacketLeavesTheOutputAlone) {
  const PacketPtr before = KeyPacket("abc");
  PacketPtr out = before;
  RemoveNaluPacketUselessData(nullptr, out);
  EXPECT_EQ(out, before);
}

TEST(BSFFilter, ANullStreamIsRefused) {
  EXPECT_EQ(NewAVBSFContext("null", static_cast<const AVStream*>(nullptr)), nullptr);
  BSFFilter filter;
  // Opened properly first, so that the failed attempt below has a context to discard. The old
  // filter must not go on working after it.
  ASSERT_EQ(filter.Open("null", AV_CODEC_ID_H264, {}), 0);
  EXPECT_EQ(filter.Open("null", static_cast<const AVStream*>(nullptr)), AVERROR(EINVAL));
  EXPECT_EQ(filter.context(), nullptr);
  EXPECT_EQ(filter.SendPacket(NewPacket()), AVERROR(EINVAL));
}

TEST(BSFFilter, TakesOptionsFiltersAndEnds) {
  BSFFilter filter;
  EXPECT_EQ(filter.Open("no_such_filter", AV_CODEC_ID_H264, {}), -1);
  EXPECT_EQ(filter.context(), nullptr);
  EXPECT_EQ(filter.Open("h264_mp4toannexb", AV_CODEC_ID_AAC, {}), AVERROR(EINVAL));

  // This filter puts the extradata, xy, in front of packets. The packet z sent below is no key
  // frame, so it becomes xyz only because the later freq=all replaces freq=keyframe. SetOptions
  // returns how many options it set, here 2.
  ASSERT_EQ(filter.Open("dump_extra", AV_CODEC_ID_MPEG4, {'x', 'y'}), 0);
  EXPECT_LT(filter.SetOptions("unknown=1"), 0);
  EXPECT_EQ(filter.SetOptions("freq=keyframe:freq=all"), 2);
  const PacketPtr out = NewPacket();
  EXPECT_EQ(filter.ReceivePacket(out), AVERROR(EAGAIN));
  ASSERT_EQ(filter.SendPacket(NewPacketFromBuf("z", 1, 0, 0, 0, 0)), 0);
  ASSERT_EQ(filter.ReceivePacket(out), 0);
  EXPECT_EQ(PayloadOf(out), "xyz");
  // A null packet marks the end of the input; after that, the filter reports the end of the file
  // instead of asking for more.
  ASSERT_EQ(filter.SendPacket(nullptr), 0);
  EXPECT_EQ(filter.ReceivePacket(NewPacket()), AVERROR_EOF);
}

TEST(FrameParser, FindsTheSameImagesInChunksOfAnySize) {
  const support::TempDir dir;
  support::MakeRecording(dir / "%d.jpg", {.frames = 3, .video = "-c:v mjpeg"});
  std::string stream;
  std::vector<std::pair<int64_t, std::string>> expected;
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
    // The length of the stream before the image is appended is that image's offset, which the
    // parser must report as the packet's position.
    expected.emplace_back(stream.size(), support::ReadFile(dir / name));
    stream += expected.back().second;
  }

  for (const size_t chunk : {size_t{1}, size_t{3}, size_t{1000}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameParser parser(AV_CODEC_ID_MJPEG);
    std::vector<PacketPtr> packets;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_EQ(parser.Parse(DataOf(stream) + at, std::min(chunk, stream.size() - at), packets), 0);
    }
    // The end of an image shows only when the next one starts, so the last one comes out with this
    // empty call.
    ASSERT_EQ(parser.Parse(nullptr, 0, packets), 0);
    std::vector<std::pair<int64_t, std::string>> found;
    for (const PacketPtr& packet : packets) {
      found.emplace_back(packet->pos, PayloadOf(packet));
      EXPECT_EQ(packet->flags, AV_PKT_FLAG_KEY);
    }
    EXPECT_TRUE(found == expected);
  }

  FrameParser counter(AV_CODEC_ID_MJPEG);
  // The same rule applies to counting: three images give 2 at first, and the empty call adds the
  // remaining 1.
  EXPECT_EQ(counter.CountFrames(DataOf(stream), stream.size()), 2);
  EXPECT_EQ(counter.CountFrames(nullptr, 0), 1);
}

TEST(FrameParser, OneWithoutAParserRefusesToParse) {
  const std::string bytes = "\xff\xd8\xff\xd9";
  // PCM is a real codec, but FFmpeg has no parser for it. Even the empty call that otherwise ends
  // a stream is refused then.
  for (const AVCodecID codec : {AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE}) {
    SCOPED_TRACE(codec);
    FrameParser parser(codec);
    EXPECT_FALSE(parser.IsValid());
    std::vector<PacketPtr> packets;
    EXPECT_EQ(parser.Parse(DataOf(bytes), bytes.size(), packets), AVERROR(EINVAL));
    EXPECT_EQ(parser.Parse(nullptr, 0, packets), AVERROR(EINVAL));
    EXPECT_EQ(parser.CountFrames(DataOf(bytes), bytes.size()), AVERROR(EINVAL));
    EXPECT_TRUE(packets.empty());
  }
  // A parser that works takes no bytes that are not there.
  FrameParser parser(AV_CODEC_ID_MJPEG);
  std::vector<PacketPtr> packets;
  // A null pointer is accepted only together with size 0, where it means the end. After these
  // refusals, the same parser still takes real bytes.
  for (const int size : {-1, 4}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(parser.Parse(nullptr, size, packets), AVERROR(EINVAL));
    EXPECT_EQ(parser.CountFrames(nullptr, size), AVERROR(EINVAL));
  }
  EXPECT_EQ(parser.Parse(DataOf(bytes), bytes.size(), packets), 0);
}

}  // namespace
}  // namespace tvq
