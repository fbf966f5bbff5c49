/*
 * Checks the rewriting of two H.264 buffering limits, the number of reordered frames and the size
 * of the picture buffer, in parameter sets and in packets. A stream is patched so that it declares
 * more reordering than its buffer allows, and the filter has to correct it. Its result is read
 * back with ffmpeg's trace_headers and decoded, so that the rewriter is not judged by its own
 * parser alone. The filter has a state: until FilterExtradata has been called, packets come back
 * unchanged, and afterwards the parameter sets it was given can be replaced in key packets.
 */
#include "media/codec/decode/h264_metadata_bsf_filter.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <climits>
#include <regex>

#include "media/codec/decode/h264_sps_rewriter.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/h26x/nal.h"
#include "media/ffmpeg/packet_util.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/process.h"
#include "support/recording.h"

namespace tvq {
namespace {

using testing::ElementsAre;

// Without B-frames, with scaling matrices, HRD parameters and a colour description, so
// that the rewrite has to find its way past all of them.
constexpr char kVideo[] =
    "-c:v libx264 -preset veryfast -bf 0 -g 6 -b:v 400k -x264-params "
    "cqm=jvt:nal-hrd=vbr:vbv-maxrate=600:vbv-bufsize=600 -color_primaries bt709 -color_trc bt709 "
    "-colorspace bt709";

// A view without a copy, so the text has to outlive it. A temporary will do only as an argument
// that is used up within the same statement.
std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string TextOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The parameter sets in front of the first other unit, with their start codes.
Extradata LeadingParameterSets(std::span<const uint8_t> stream) {
  for (const NalUnit unit : SplitAnnexB(stream)) {
    const int type = H264NalType(unit[0]);
    if (type == kH264Sps || type == kH264Pps) continue;
    // A unit starts behind its start code, which is three or four bytes long. If the unit starts
    // at 44 and byte 40 is zero, the code has four bytes and the sets end at 40. With a code of
    // three bytes and the unit at 43, byte 39 is the last of the previous unit, which cannot be
    // zero, and the end is again 40.
    size_t end = unit.data() - stream.data();
    end = end >= 4 && stream[end - 4] == 0 ? end - 4 : end - 3;
    return Extradata(stream.first(end));
  }
  // Reached when no other unit follows, so a stream made of parameter sets alone also gives an
  // empty result.
  return {};
}

// Every syntax element that ffmpeg's trace_headers shows, as "name=value", in stream order. The
// padding to a whole byte depends on the length of what it follows, and is left out.
std::vector<std::string> TracedHeaders(const std::string& path) {
  // The filter writes its trace to the log, which ffmpeg sends to the error output. Copying the
  // stream leaves the headers as they are in the file.
  const std::string err =
      support::RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v",
                           "trace_headers", "-f", "null", "-"})
          .err;
  // Matches a bit position, a name, the bits and the value. A line ending in "] 85
  // max_num_reorder_frames 011 = 2" becomes "max_num_reorder_frames=2". The position is not kept,
  // as it shifts whenever an earlier field changes its length.
  static const std::regex kElement(R"(\] +\d+ +(\S+) +[01]+ = (-?\d+))");
  std::vector<std::string> elements;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), kElement);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[1] != "rbsp_alignment_zero_bit")
      elements.push_back((*it)[1].str() + "=" + (*it)[2].str());
  }
  return elements;
}

// Works on a copy, so calls can be nested. The "=" in the comparison keeps a name from matching a
// longer one that starts the same way.
std::vector<std::string> Replaced(std::vector<std::string> elements, const std::string& name,
                                  const std::string& value) {
  for (std::string& element : elements) {
    if (element.starts_with(name + "=")) element = name + "=" + value;
  }
  return elements;
}

std::vector<std::string> ValuesOf(const std::vector<std::string>& elements,
                                  const std::string& name) {
  std::vector<std::string> values;
  for (const std::string& element : elements) {
    if (element.starts_with(name + "=")) values.push_back(element.substr(name.size() + 1));
  }
  return values;
}

// The original stream, and the same with every SPS declaring 2 reorder frames in 1 buffered one.
struct Streams {
  Streams() {
    original = support::MakeRecording(dir / "a.h264", {.frames = 12, .video = kVideo});
    // Two reordered frames cannot fit in one buffered frame. This is the contradiction that
    // ShouldFilter looks for.
    const auto rewritten = RewriteH264SpsInAnnexB(BytesOf(support::ReadFile(original)), {2, 1});
    EXPECT_TRUE(rewritten.has_value());
    patched = support::WriteFile(dir / "p.h264", TextOf(*rewritten));
  }

  support::TempDir dir;
  std::string original, patched;
};

TEST(H264MetadataBsfFilter, RewritesOnlyTheBufferingLimitsAndKeepsThePictures) {
  const Streams s;
  const auto original = TracedHeaders(s.original);
  const auto patched = TracedHeaders(s.patched);
  // These two make sure that the encoder really wrote the structures which the rewrite has to get
  // past; without them the comparison below would prove much less.
  ASSERT_THAT(ValuesOf(original, "pic_scaling_matrix_present_flag"), testing::Contains("1"));
  ASSERT_THAT(ValuesOf(original, "nal_hrd_parameters_present_flag"), testing::Contains("1"));
  ASSERT_THAT(ValuesOf(patched, "max_num_reorder_frames"), testing::Each("2"));
  ASSERT_THAT(ValuesOf(patched, "max_dec_frame_buffering"), testing::Each("1"));
  // With the two limits set back to the original values, the lists must be equal, so no other
  // field was lost, added or changed. The original declares 0 reordered frames, as it has no
  // B-frames.
  EXPECT_EQ(Replaced(Replaced(patched, "max_num_reorder_frames", "0"), "max_dec_frame_buffering",
                     ValuesOf(original, "max_dec_frame_buffering").at(0)),
            original);

  const Extradata extradata = LeadingParameterSets(BytesOf(support::ReadFile(s.patched)));
  ASSERT_TRUE(H264MetadataBsfFilter::ShouldFilter(nullptr, extradata));
  H264MetadataBsfFilter filter;
  const Extradata rewritten = filter.FilterExtradata(extradata);
  EXPECT_EQ(filter.GetExtradata(), rewritten);
  // The corrected sets no longer call for a rewrite, so filtering does not lead to filtering
  // again.
  EXPECT_FALSE(H264MetadataBsfFilter::ShouldFilter(nullptr, rewritten));

  const std::string bytes = support::ReadFile(s.patched);
  // The whole file goes in as one packet. Its 12 frames in groups of 6 hold more than one key
  // frame, so sets further inside the packet have to be rewritten too.
  const PacketPtr whole =
      NewPacketFromBuf(bytes.data(), int(bytes.size()), 0, 0, AV_PKT_FLAG_KEY, 0);
  const PacketPtr filtered = filter.DoFilter(whole);
  EXPECT_EQ(whole->size, int(bytes.size()));  // The caller's packet keeps its content.
  const std::string out =
      support::WriteFile(s.dir / "f.h264", TextOf({filtered->data, size_t(filtered->size)}));
  const auto traced = TracedHeaders(out);
  EXPECT_THAT(ValuesOf(traced, "max_num_reorder_frames"), testing::Each("0"));
  EXPECT_THAT(ValuesOf(traced, "max_dec_frame_buffering"), testing::Each("1"));
  // The same check in the other direction: putting 2 and 1 back must give the patched stream's
  // headers exactly.
  EXPECT_EQ(
      Replaced(Replaced(traced, "max_num_reorder_frames", "2"), "max_dec_frame_buffering", "1"),
      patched);
  EXPECT_EQ(support::FrameHashes(out), support::FrameHashes(s.original));
}

// A limit past what a picture buffer holds gives an SPS that no reader takes.
TEST(H264MetadataBsfFilter, RewritesOnlyLimitsThatAPictureBufferCanHold) {
  const Streams s;
  const std::string bytes = support::ReadFile(s.original);
  const auto units = SplitAnnexB(BytesOf(bytes));
  // The projection looks at each unit's first byte, which holds the type.
  const auto sps =
      std::ranges::find(units, kH264Sps, [](NalUnit unit) { return H264NalType(unit[0]); });
  ASSERT_NE(sps, units.end());
  // Covers a negative value in either place, a buffer one past the limit of 16, both values past
  // it, and the largest int.
  const H264BufferingLimits refused[] = {{-1, 1}, {0, -1}, {0, 17}, {17, 17}, {0, INT_MAX}};
  for (const H264BufferingLimits limits : refused) {
    SCOPED_TRACE(testing::Message()
                 << limits.max_num_reorder_frames << " in " << limits.max_dec_frame_buffering);
    EXPECT_FALSE(RewriteH264Sps(*sps, limits).has_value());
    EXPECT_FALSE(RewriteH264SpsInAnnexB(BytesOf(bytes), limits).has_value());
  }
  // The upper bound itself is allowed, and both values may reach it together.
  const auto largest = RewriteH264SpsInAnnexB(BytesOf(bytes), {16, 16});
  ASSERT_TRUE(largest.has_value());
  const auto traced = TracedHeaders(support::WriteFile(s.dir / "l.h264", TextOf(*largest)));
  EXPECT_THAT(ValuesOf(traced, "max_num_reorder_frames"), testing::Each("16"));
  EXPECT_THAT(ValuesOf(traced, "max_dec_frame_buffering"), testing::Each("16"));
}

TEST(H264MetadataBsfFilter, AsksForTheRewriteOnlyWhenReorderingExceedsTheBuffer) {
  const Streams s;
  const std::string original = support::ReadFile(s.original);
  // The rewrite is wanted only if the first limit is strictly greater: 2 in 1 and 1 in 0 need it,
  // while 2 in 2 does not.
  const struct {
    H264BufferingLimits limits;
    bool expected;
  } cases[] = {{{2, 1}, true}, {{1, 0}, true}, {{2, 2}, false}, {{0, 0}, false}, {{0, 1}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits.max_num_reorder_frames * 10 + c.limits.max_dec_frame_buffering);
    const auto stream = RewriteH264SpsInAnnexB(BytesOf(original), c.limits);
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(H264MetadataBsfFilter::ShouldFilter(nullptr, LeadingParameterSets(*stream)),
              c.expected);
  }
  const support::LogCapture log;
  EXPECT_FALSE(H264MetadataBsfFilter::ShouldFilter(nullptr, Extradata()));
  EXPECT_TRUE(log.Contains("invalid pts, won't filter"));
}

TEST(H264MetadataBsfFilter, SplicesKnownParameterSetsAndFiltersOnlyKeyPackets) {
  const Streams s;
  const support::Media media = support::Media::Read(s.patched);
  ASSERT_GE(media.packets.size(), 2u);
  const PacketPtr key = media.packets[0];
  ASSERT_TRUE(key->flags & AV_PKT_FLAG_KEY);
  // An unusual time and a piece of side data, to see below whether both survive when the packet is
  // replaced.
  key->pts = 7;
  uint8_t* side = av_packet_new_side_data(key.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
  ASSERT_NE(side, nullptr);
  const Extradata extradata = LeadingParameterSets({key->data, size_t(key->size)});

  H264MetadataBsfFilter filter;
  // Compares pointers: the caller gets the same packet back, not a copy.
  EXPECT_EQ(filter.FilterPacket(key), key);  // Nothing is known before the extradata.
  const Extradata rewritten = filter.FilterExtradata(extradata);

  const PacketPtr spliced = filter.FilterPacket(key);
  ASSERT_NE(spliced, key);
  // The new sets, followed by the packet from the place where the old ones ended. The old length
  // is used for the cut, since the rewritten sets may differ in length.
  const std::string expected =
      TextOf(rewritten.bytes()) +
      TextOf({key->data + extradata.size(), size_t(key->size - extradata.size())});
  EXPECT_EQ(TextOf({spliced->data, size_t(spliced->size)}), expected);
  EXPECT_EQ(spliced->pts, 7);
  EXPECT_EQ(spliced->flags, key->flags);
  EXPECT_NE(av_packet_get_side_data(spliced.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr), nullptr);

  const PacketPtr other = media.packets[1];
  // Without the flag the packet must pass through, whatever it contains.
  other->flags &= ~AV_PKT_FLAG_KEY;
  EXPECT_EQ(filter.FilterPacket(other), other);
  const PacketPtr empty = NewPacket();
  empty->flags |= AV_PKT_FLAG_KEY;
  EXPECT_EQ(filter.FilterPacket(empty), empty);

  // A key packet with parameter sets of its own goes through the rewrite as a whole.
  const support::Media plain = support::Media::Read(s.original);
  // Comes from the unpatched file, so its sets differ from the known ones and cannot simply be
  // swapped. The limits are still expected to be 0 and 1 afterwards.
  const PacketPtr in_band = filter.FilterPacket(plain.packets[0]);
  codecutils::SpsPpsProbe probe(in_band->data, in_band->size, AV_CODEC_ID_H264);
  ASSERT_TRUE(probe.Init());
  EXPECT_EQ(probe.GetH264Sps()->vui.max_num_reorder_frames, 0);
  EXPECT_EQ(probe.GetH264Sps()->vui.max_dec_frame_buffering, 1);

  // What cannot be read comes back as it was.
  const support::LogCapture log;
  const PacketPtr garbage = NewPacketFromBuf("no units", 8, 3, 3, AV_PKT_FLAG_KEY, 0);
  const PacketPtr back = filter.FilterPacket(garbage);
  // The content is compared and not the pointer, so the filter is free to return another packet
  // with the same bytes.
  EXPECT_EQ(TextOf({back->data, size_t(back->size)}), "no units");
  EXPECT_TRUE(log.Contains("send packet to filter failed, "));
}

TEST(H264MetadataBsfFilter, TheRewritingStepsGiveBackWhatTheyCannotRewrite) {
  const Streams s;
  const support::Media media = support::Media::Read(s.patched);
  const PacketPtr key = media.packets[0];
  const Extradata extradata = LeadingParameterSets({key->data, size_t(key->size)});
  // Shorter than the known sets, so a comparison without a look at the size would read past its
  // end.
  const PacketPtr short_one = NewPacketFromBuf("\0\0\0\1", 4, 0, 0, AV_PKT_FLAG_KEY, 0);

  H264MetadataBsfFilter filter;
  EXPECT_EQ(filter.DoFilter(nullptr), nullptr);
  EXPECT_EQ(filter.ReplaceLeadingExtradata(nullptr), nullptr);
  EXPECT_EQ(filter.ReplaceLeadingExtradata(key), key);  // Nothing is known before the extradata.
  filter.FilterExtradata(extradata);
  EXPECT_EQ(filter.ReplaceLeadingExtradata(short_one), short_one);
  // The second packet does not begin with the known sets, so there is nothing to replace.
  EXPECT_EQ(filter.ReplaceLeadingExtradata(media.packets[1]), media.packets[1]);
  EXPECT_NE(filter.ReplaceLeadingExtradata(key), key);
}

}  // namespace
}  // namespace tvq
