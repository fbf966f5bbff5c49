/*
 * Checks how H.264 and HEVC parameter sets are read, judged and patched. Much of the input is
 * written bit by bit: a Unit collects syntax elements and End() turns them into Annex B bytes, so
 * a test can choose single values such as an id, a level or the primaries. The rest comes from
 * encoders, through Encode() or a recorded MP4. ReadFields() and TraceHeaders() turn the same
 * bytes into maps keyed by syntax element name, one with the code under test and one with FFmpeg's
 * trace_headers filter, which can then be compared.
 */
#include <gmock/gmock.h>

#include <bit>
#include <map>
#include <random>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/bsf_filter.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/h26x/bit_reader.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/h26x/level.h"
#include "media/ffmpeg/packet_util.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/recording.h"

namespace tvq {
namespace {

using Bytes = std::vector<uint8_t>;
using codecutils::ColorInfo;
using codecutils::SpsPpsProbe;
using Fields = std::map<std::string, int64_t>;

Bytes operator+(Bytes first, const Bytes& second) {
  for (const uint8_t byte : second) first.push_back(byte);
  return first;
}

// Builds one Annex B unit from its syntax elements.
class Unit {
 public:
  // Appends the low `count` bits of `value`, highest first. The loop condition has already lowered
  // `count` when the body shifts by it, so u(3, 5) pushes 1, 0, 1.
  Unit& u(int count, uint64_t value) {
    while (count-- > 0) bits_.push_back(value >> count & 1);
    return *this;
  }
  Unit& flags(std::string_view digits) {
    for (const char digit : digits) bits_.push_back(digit == '1');
    return *this;
  }
  // Unsigned Exp-Golomb codes. The width of 2 * n - 1 bits supplies the leading zeros: 3 becomes
  // 4, which is 3 bits wide, so 5 bits come out as 00100. Signed elements are passed in already
  // mapped: 1 means +1, 2 means -1 and 20 means -10.
  Unit& ue(std::initializer_list<uint32_t> values) {
    for (const uint32_t value : values) u(2 * std::bit_width(value + 1) - 1, value + 1);
    return *this;
  }

  // Stop bit and padding go into `bits_` itself, so a second call would encode them as content.
  Bytes End() {
    bits_.push_back(true);
    bits_.resize((bits_.size() + 7) / 8 * 8);
    Bytes bytes = {0, 0, 0, 1};
    for (size_t at = 0; at < bits_.size(); at += 8) {
      uint8_t byte = 0;
      for (size_t i = 0; i < 8; ++i) byte = byte << 1 | bits_[at + i];
      // Emulation prevention: two zero bytes followed by 3 or less could be taken for a start
      // code, so 0, 0, 1 is written as 0, 0, 3, 1. The start code put in first guarantees that
      // there are two earlier bytes to look at.
      if (byte <= 3 && bytes.back() == 0 && bytes.end()[-2] == 0) bytes.push_back(3);
      bytes.push_back(byte);
    }
    return bytes;
  }

 private:
  std::vector<bool> bits_;
};

// Main profile, one reference frame. A VUI, if there is one, names only the primaries.
Bytes H264Sps(uint32_t id, std::optional<int> primaries, int level = 30) {
  Unit sps;
  sps.u(8, 0x67).u(8, 77).u(8, 0).u(8, level).ue({id, 0, 2, 1}).flags("0").ue({3, 3}).flags("110");
  if (!primaries) return sps.flags("0").End();
  return sps.flags("1001").u(3, 5).flags("01").u(8, *primaries).u(16, 0x0202).u(6, 0).End();
}

Bytes H264Pps(uint32_t id, uint32_t sps_id) {
  return Unit().u(8, 0x68).ue({id, sps_id}).flags("00").ue({0, 0, 0}).flags("000111000").End();
}

Bytes H264Slice(uint32_t pps_id) { return Unit().u(8, 0x65).ue({0, 7, pps_id}).u(16, 1).End(); }

// With what x264 never writes: scaling lists in the SPS, picture order type 1 and both HRDs.
Bytes UnusualH264Sps() {
  Unit sps;
  sps.u(8, 0x67).u(8, 244).u(8, 0).u(8, 40).ue({5, 3}).flags("0").ue({0, 0}).flags("01");
  sps.flags("1").ue({1, 1, 20});  // The scales 9, 10 and 0, which ends the list.
  // Lists 1 to 10 are absent and the last of the twelve that 4:4:4 has is present. Its deltas of
  // +1 never bring the scale to 0, so all 64 have to be read.
  sps.flags("00000000001");
  for (int i = 0; i < 64; ++i) sps.ue({1});
  sps.ue({0, 1}).flags("0").ue({3, 4, 2, 1, 2}).ue({3}).flags("0").ue({9, 9}).flags("0111");
  // 0x00000001 gives 31 zero bits in a row, which cover at least three whole zero bytes at any
  // alignment. End() has to insert a 3 there, and the reader has to skip it.
  sps.ue({1, 1, 1, 1}).flags("11").u(8, 255).u(32, 0x00000001).flags("101").u(3, 5).flags("11");
  sps.u(24, 0x091009).flags("01").u(32, 1).u(32, 60).flags("1");
  // Each HRD has two schedule entries, as its first value is the count minus one. A reader that
  // miscounts them loses its place before the reorder and buffering values at the end.
  for (int hrd = 0; hrd < 2; ++hrd) {
    sps.flags("1").ue({1}).u(8, 0).ue({9, 9}).flags("0").ue({19, 9}).flags("1").u(20, 0xFFFFF);
  }
  return sps.flags("0011").ue({0, 0, 9, 9, 2, 4}).End();
}

// With what x265 never writes: predicted and long-term reference sets, PCM and scaling lists.
Bytes UnusualHevcSps() {
  Unit sps;
  sps.u(16, 0x4201).u(4, 0).u(3, 1).flags("1");
  sps.u(8, 1).u(32, 0x60000000).u(48, uint64_t{9} << 44).u(8, 93).flags("01").u(14, 0).u(8, 90);
  sps.ue({2, 1, 64, 64}).flags("1").ue({0, 1, 0, 1}).ue({0, 0, 4});
  // One triple for each of two sub-layers, with reorder depths 1 and 3. TraceHeaders() keeps the
  // last, so ReadFields() has to report 3, that of the highest sub-layer.
  sps.flags("1").ue({4, 1, 0, 6, 3, 0}).ue({0, 3, 0, 3, 0, 0}).flags("11");
  // Six lists for each of the three smaller sizes and two for the largest. List 0 is 4x4 and has
  // 16 deltas; list 12 is the first 16x16 one, with a DC value ahead of its 64 deltas, hence 65.
  // The others refer to the default list.
  for (int list = 0; list < 20; ++list) {
    if (list != 0 && list != 12) {
      sps.flags("0").ue({0});
      continue;
    }
    sps.flags("1");
    for (int i = 0; i < (list == 0 ? 16 : 65); ++i) sps.ue({1});
  }
  sps.flags("011").u(8, 0x77).ue({0, 1}).flags("0").ue({3});
  sps.ue({2, 1}).ue({0}).flags("1").ue({1}).flags("1").ue({0}).flags("1");  // -1, -3, +1
  // Predicted from the set above with a delta of -1: -1 moves to -2, 00 drops -3, +1 lands on 0
  // and adds nothing, and the extra last entry is the delta itself, -1, kept by 01.
  sps.flags("11").ue({0}).flags("1").flags("00").flags("1").flags("01");    // -1, -2
  // Delta +3 on the set before: -1 and -2 become +2 and +1, and the delta itself adds +3.
  sps.flags("10").ue({2}).flags("111");                                     // +1, +2, +3
  sps.flags("1").ue({2}).u(9, 3).u(9, 9).flags("11");
  sps.flags("1001").u(3, 5).flags("11").u(24, 0x091209).flags("0000").flags("1").ue({1, 1, 1, 1});
  return sps.flags("01").flags("000").ue({0, 2, 1, 15, 15}).flags("0").End();
}

// What FFmpeg's own reader finds: the last value of each field, whatever its subscript.
Fields TraceHeaders(AVCodecID codec, const Bytes& bytes) {
  const support::LogCapture log;
  InitFFmpeg();
  SetFFmpegLogLevel(kFFmpegLogInfo);
  EXPECT_EQ(BSFFilter().Open("trace_headers", codec, bytes), 0);
  SetFFmpegLogLevel(kFFmpegLogWarn);
  Fields fields;
  for (const std::string& line : support::Split(log.text(), '\n')) {
    const auto words = support::Split(line, ' ');
    // A traced line ends in name, bits, `=` and value, which makes the name the fourth word from
    // the end.
    if (words.size() < 4 || words.end()[-2] != "=") continue;
    const std::string& name = words.end()[-4];
    fields[name.substr(0, name.find('['))] = std::stoll(words.back());
  }
  return fields;
}

Fields FieldsOf(const VideoSignal& signal) {
  return {{"video_full_range_flag", signal.video_full_range_flag},
          {"colour_primaries", signal.colour_primaries},
          {"transfer_characteristics", signal.transfer_characteristics},
          {"matrix_coefficients", signal.matrix_coefficients}};
}

Fields ReadFields(AVCodecID codec, const Bytes& bytes) {
  SpsPpsProbe probe(bytes.data(), bytes.size(), codec);
  if (!probe.Init()) return {};
  Fields fields;
  if (const H264RawSPS* sps = probe.GetH264Sps()) {
    fields = FieldsOf(sps->vui);
    fields.insert({{"level_idc", sps->level_idc},
                   {"max_num_ref_frames", sps->max_num_ref_frames},
                   {"max_num_reorder_frames", sps->vui.max_num_reorder_frames},
                   {"max_dec_frame_buffering", sps->vui.max_dec_frame_buffering}});
  } else if (const H265RawSPS* hevc = probe.GetHevcSps()) {
    fields = FieldsOf(hevc->vui);
    fields.insert({{"sps_max_num_reorder_pics", hevc->sps_max_num_reorder_pics},
                   {"bitstream_restriction_flag", hevc->vui.bitstream_restriction_flag}});
  }
  return fields;
}

// The parameter sets and the first picture.
Bytes Encode(AVCodecID codec, const std::string& options) {
  // The colour options make the encoders write a colour description. A field that the stream
  // leaves out would have no traced value to match.
  const std::string stream = support::RunFfmpeg(
      "-f lavfi -i testsrc2=size=100x68 -frames 1 -color_range pc -color_primaries bt2020 "
      "-color_trc smpte2084 -colorspace bt709 " +
      options + (codec == AV_CODEC_ID_H264 ? " -f h264 -" : " -f hevc -"));
  return {stream.begin(), stream.end()};
}

TEST(BitReader, AFieldWiderThan32BitsOrOfNegativeWidthFailsTheRead) {
  const std::vector<uint8_t> bytes(8, 0xA5);
  for (const int width : {33, 64, -1}) {
    SCOPED_TRACE(width);
    BitReader bits(bytes);
    EXPECT_EQ(bits.Bits(width), 0u);
    EXPECT_FALSE(bits.ok());
    EXPECT_EQ(bits.Bits(8), 0u);
  }
  BitReader bits(bytes);
  EXPECT_EQ(bits.Bits(32), 0xA5A5A5A5u);
  // Width 0 consumes nothing, so the next four bits are still the upper half of the fifth byte.
  EXPECT_EQ(bits.Bits(0), 0u);
  EXPECT_EQ(bits.Bits(4), 0xAu);
  EXPECT_TRUE(bits.ok());
}

TEST(ParameterSets, FieldsEqualThoseOfTraceHeaders) {
  constexpr AVCodecID kH264 = AV_CODEC_ID_H264;
  constexpr AVCodecID kHevc = AV_CODEC_ID_HEVC;
  const std::pair<AVCodecID, Bytes> streams[] = {
      {kH264, Encode(kH264, "-profile:v baseline -refs 1")},
      {kH264, Encode(kH264,
                     "-pix_fmt yuv444p10le -aspect 7:5 -flags +ildct -refs 5 -x264-params "
                     "nal-hrd=vbr:vbv-maxrate=900:vbv-bufsize=900:chromaloc=2")},
      {kH264, UnusualH264Sps()},
      {kHevc, Encode(kHevc, "-preset ultrafast -x265-params bframes=0")},
      {kHevc, Encode(kHevc,
                     "-pix_fmt yuv444p10le -x265-params temporal-layers=1:hrd=1:"
                     "vbv-maxrate=900:vbv-bufsize=900:scaling-list=default")},
      {kHevc, UnusualHevcSps()},
  };
  for (const auto& [codec, bytes] : streams) {
    SCOPED_TRACE(testing::Message() << avcodec_get_name(codec) << ", " << bytes.size() << " bytes");
    const Fields fields = ReadFields(codec, bytes);
    // An empty map is a subset of anything and would pass the comparison below.
    ASSERT_FALSE(fields.empty());
    EXPECT_THAT(TraceHeaders(codec, bytes), testing::IsSupersetOf(fields));
  }
}

TEST(ParameterSets, TruncatedAndDamagedUnitsAreSurvived) {
  std::mt19937 random(1);
  const std::pair<AVCodecID, Bytes> units[] = {{AV_CODEC_ID_H264, UnusualH264Sps()},
                                               {AV_CODEC_ID_HEVC, UnusualHevcSps()}};
  const support::LogCapture log;
  for (const auto& [codec, unit] : units) {
    // The last two bytes may hold nothing that we read.
    for (size_t size = 0; size + 2 < unit.size(); ++size) {
      EXPECT_TRUE(ReadFields(codec, {unit.begin(), unit.begin() + size}).empty()) << size;
    }
    for (int round = 0; round < 3000; ++round) {
      Bytes damaged = unit;
      // About half of the replacements are zeros, which lengthen the zero runs of Exp-Golomb
      // codes. The first byte is set afterwards so that damage cannot undo the choice of form.
      for (int i = 0; i < 3; ++i) damaged[random() % damaged.size()] = random() % 2 ? random() : 0;
      damaged[0] = round % 2;  // As Annex B, and as a configuration record.
      const auto ask = codec == AV_CODEC_ID_H264 ? h264_extradata_needs_multiple_refs
                                                 : hevc_extradata_reorder_depth;
      int answer = -1;
      const int ret = ask(nullptr, damaged.data(), damaged.size(), &answer);
      // `answer` starts at -1, so a call that fails has to write 0. One that succeeds may give any
      // answer.
      ASSERT_TRUE(ret == 0 || answer == 0);
    }
  }
}

TEST(ParameterSets, ColorComesFromTheActiveOrElseTheFirstSpsWithAVui) {
  // Stream order, lowest id and active SPS each lead to a different result. SPS 2 comes first and
  // has primaries 9, SPS 1 has 5 and SPS 0 has no VUI. PPS 4 makes SPS 2 active; PPS 0 makes SPS 0
  // active, and the answer then falls back to 5 by id, not to 9 by position.
  const Bytes two = H264Sps(2, 9) + H264Sps(1, 5) + H264Sps(0, std::nullopt) + H264Pps(4, 2);
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<int> primaries;
    const char* logged;
  } cases[] = {
      {"lowest id", two, 5, ""},
      {"active", two + H264Slice(4), 9, ""},
      {"active without VUI", two + H264Pps(0, 0) + H264Slice(0), 5, ""},
      {"no VUI", H264Sps(0, std::nullopt), std::nullopt, ""},
      {"record",
       {1, 77, 0, 30, 0xFF, 0xE0, 0},
       std::nullopt,
       "cbs failed read packet: -1094995529"},
      {"no bytes", {}, std::nullopt, "invalid args, ptr: null size: 0 codec: 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::LogCapture log;
    ColorInfo color;
    EXPECT_EQ(codecutils::RetriveColorInfoFromExtraData(
                  reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size(), 27, &color),
              c.primaries.has_value());
    EXPECT_EQ(color.color_primaries, c.primaries.value_or(AVCOL_PRI_UNSPECIFIED));
    EXPECT_EQ(color.color_range, c.primaries ? AVCOL_RANGE_MPEG : AVCOL_RANGE_UNSPECIFIED);
    EXPECT_TRUE(*c.logged ? log.Contains(c.logged) : log.text().empty()) << log.text();
  }
}

TEST(ParameterSets, CodePointsWithoutAMeaningReadAsUnspecified) {
  // 0 and 22 have names; 13 to 21 and everything from 23 on are reserved.
  const std::pair<int, int> cases[] = {{0, 0},   {9, 9},  {15, 2}, {21, 2},
                                       {22, 22}, {23, 2}, {255, 2}};
  for (const auto& [written, read] : cases) {
    const Bytes sps = H264Sps(0, written);
    ColorInfo color;
    ASSERT_TRUE(codecutils::RetriveColorInfoFromExtraData(reinterpret_cast<const char*>(sps.data()),
                                                          sps.size(), 27, &color));
    EXPECT_EQ(color.color_primaries, read) << written;
    EXPECT_NE(av_color_primaries_name(color.color_primaries), nullptr) << written;
  }
}

TEST(ParameterSets, ConfigurationRecordsAreReadToo) {
  const struct {
    const char* video;
    decltype(&hevc_extradata_reorder_depth) ask;
    int answer;
  } cases[] = {
      {"-c:v libx264 -bf 0 -refs 1", h264_extradata_needs_multiple_refs, 0},
      {"-c:v libx264 -refs 4", h264_extradata_needs_multiple_refs, 1},
      {"-c:v libx265 -x265-params bframes=4:b-pyramid=1", hevc_extradata_reorder_depth, 2},
  };
  const support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    const std::string path = support::MakeRecording(dir / "a.mp4", {.frames = 1, .video = c.video});
    AVFormatContext* opened = nullptr;
    ASSERT_EQ(avformat_open_input(&opened, path.c_str(), nullptr, nullptr), 0);
    const UniqueHandle<AVFormatContext, avformat_close_input> input(opened);
    const AVCodecParameters& codec = *input->streams[0]->codecpar;
    int answer = -1;
    EXPECT_EQ(c.ask(nullptr, codec.extradata, codec.extradata_size, &answer), 0);
    EXPECT_EQ(answer, c.answer);
    // 25 bytes end inside the record: for HEVC, past the 23 fixed bytes and within the header of
    // the first array.
    EXPECT_EQ(c.ask(nullptr, codec.extradata, 25, &answer), AVERROR_INVALIDDATA);
  }
  const Bytes sps = H264Sps(0, 1);
  int answer = -1;
  EXPECT_EQ(h264_extradata_needs_multiple_refs(nullptr, sps.data(), sps.size(), &answer),
            AVERROR(EINVAL));
}

TEST(ParameterSets, PacketNeedsEveryKindInAnyOrder) {
  // Bits 1 to 6 of the first byte are the HEVC unit type: 0x40, 0x42 and 0x44 give 32, 33 and 34,
  // that is VPS, SPS and PPS. The units have next to no content, as only their presence counts.
  const Bytes vps = {0, 0, 1, 0x40, 1};
  const Bytes hevc_sps_pps = {0, 0, 1, 0x42, 1, 0, 0, 0, 1, 0x44};
  const std::tuple<AVCodecID, Bytes, bool> cases[] = {
      {AV_CODEC_ID_H264, H264Pps(0, 0) + H264Sps(0, 1), true},
      {AV_CODEC_ID_H264, H264Sps(0, 1) + Bytes{0, 0, 1}, false},
      {AV_CODEC_ID_H264, {0x67, 0x68}, false},
      {AV_CODEC_ID_HEVC, hevc_sps_pps, false},
      {AV_CODEC_ID_HEVC, hevc_sps_pps + vps, true},
      {AV_CODEC_ID_MPEG4, H264Sps(0, 1) + H264Pps(0, 0), false},
  };
  for (const auto& [codec, bytes, expected] : cases) {
    EXPECT_EQ(codecutils::HasSpsPps(bytes.data(), bytes.size(), codec), expected);
  }
}

TEST(ParameterSets, ExtradataIsExtractedFromAKeyFrameOnly) {
  const auto packet = [](const Bytes& bytes) {
    return NewPacketFromBuf(bytes.data(), bytes.size(), 0, 0, AV_PKT_FLAG_KEY, 0);
  };
  const Bytes sps = H264Sps(0, 1);
  const Bytes pps = H264Pps(0, 0);
  Bytes extradata;
  // This packet has the key flag as well, so it is refused for its lack of parameter sets.
  EXPECT_FALSE(codecutils::ExtractH264ExtraData(packet(H264Slice(0)), &extradata));
  ASSERT_TRUE(codecutils::ExtractH264ExtraData(packet(sps + pps + H264Slice(0)), &extradata));
  using testing::ElementsAreArray;
  std::vector<Bytes> units;
  for (const NalUnit unit : SplitAnnexB(extradata)) units.emplace_back(unit.begin(), unit.end());
  EXPECT_THAT(units, testing::ElementsAre(ElementsAreArray(sps.begin() + 4, sps.end()),
                                          ElementsAreArray(pps.begin() + 4, pps.end())));
}

TEST(ParameterSets, OnlyTheFirstSpsHasItsLevelCapped) {
  // `found` tells whether a readable SPS was there, not whether it was changed: level 41 stays and
  // still gives true. The seven-byte case does contain a level of 51 but ends right behind it, and
  // it has to come back untouched.
  const Bytes pps = H264Pps(0, 0);
  const struct {
    Bytes in;
    Bytes out;
    bool found;
  } cases[] = {
      {pps + H264Sps(0, 1, 51) + H264Sps(1, 1, 52), pps + H264Sps(0, 1, 50) + H264Sps(1, 1, 52),
       true},
      {H264Sps(0, 1, 41), H264Sps(0, 1, 41), true},
      {{0, 0, 1, 0x67, 77, 0, 51}, {0, 0, 1, 0x67, 77, 0, 51}, false},
      {pps, pps, false},
  };
  // Copies the case, because the call edits `in` in place.
  for (auto c : cases) {
    EXPECT_EQ(ForceChangeLevelIDCTo50(c.in.data(), c.in.size(), /*log=*/false), c.found);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
}  // namespace tvq
