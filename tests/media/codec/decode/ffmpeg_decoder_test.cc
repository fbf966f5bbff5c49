#include "media/codec/decode/ffmpeg_decoder.h"

#include <gmock/gmock.h>

#include <deque>

#include "media/codec/checks/aac_failure_collector.h"
#include "media/codec/decode/decoding.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/decode/decoder.h"
#include "media/toolbox/demux/idemuxer.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq {
namespace {

using Key = DecoderSettingKey;
using test::Clip;
using test::DecodeAll;
using test::HashesOf;
using test::PtsOf;
using testing::ElementsAre;
using testing::ElementsAreArray;

// With two B-frames allowed, packets arrive in another order than their pictures are shown, so a
// decoder that mixes up the two orders fails the comparisons. A group of at most 10 frames puts a
// second key frame inside a clip of 14.
constexpr char kH264[] = "-c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p";

// One string for each frame of the first video stream, as ffprobe prints it. Callers that
// calculate with the times convert them first.
std::vector<std::string> ProbedPts(const std::string& path) {
  return support::Probe(path, "frame=pts", "v:0");
}

// The three codecs cover 8-bit with reordering, 10-bit, and a format in which each picture stands
// alone. The reference hashes and times are read once for a clip and hold for both quotas, because
// a quota may change when a frame is delivered, but not which frames come or in what order.
TEST(FFmpegDecoder, DecodesAsFfmpegDoesWithEveryQuota) {
  const char* videos[] = {kH264, "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le",
                          "-c:v mjpeg -pix_fmt yuvj420p"};
  for (const char* video : videos) {
    const Clip clip({.frames = 14, .video = video});
    const auto hashes = support::FrameHashes(clip.path);
    const auto pts = ProbedPts(clip.path);
    ASSERT_EQ(hashes.size(), 14u);
    // With 1, a call may leave frames behind for later calls or for the drain. With 0, the
    // decoder's default applies.
    for (const int quota : {1, 0}) {
      SCOPED_TRACE(std::string(video) + " quota " + std::to_string(quota));
      FFmpegDecoder decoder;
      ASSERT_EQ(decoder.Open(clip.Settings()), nullptr);
      const auto samples = DecodeAll(decoder, clip.packets, quota);
      EXPECT_EQ(HashesOf(samples), hashes);
      EXPECT_EQ(PtsOf(samples), pts);
      // Draining is over for good, and no packet is taken any more.
      MediaSamplePtr sample;
      EXPECT_EQ(decoder.SendEOF(sample), nullptr);
      EXPECT_EQ(sample, nullptr);
      std::vector<MediaSamplePtr> more;
      // The decoder itself refuses this packet, which is why the domain is kDecoderErrorDomain and
      // not the one that codec errors carry. The code is spelled out as a number so that a change
      // of its value shows up here.
      const ErrorPtr late = decoder.DecodePacket(clip.packets[0], &more);
      ASSERT_NE(late, nullptr);
      EXPECT_EQ(late->code, -57011003);
      EXPECT_STREQ(late->domain, kDecoderErrorDomain);
      // A flush lets the same decoder start again.
      decoder.Flush();
      // Decoding the whole clip again also shows that the flush left no old frame behind: one
      // leftover would shift the list of hashes.
      EXPECT_EQ(HashesOf(DecodeAll(decoder, clip.packets, quota)), hashes);
    }
  }
}

// A sample can be traced back to its decoder in two ways, by the shared info record and by the
// integer under kUniqueFFmpegDecoderId, and both have to agree with id().
TEST(FFmpegDecoder, SamplesNameTheirDecoderAndShareOneRecord) {
  const Clip clip({.frames = 3});
  FFmpegDecoder first, second;
  // Ids are handed out one after the other, so nothing else may create a decoder between these
  // two.
  EXPECT_EQ(second.id(), first.id() + 1);
  std::vector<VideoDecoderInfo> told;
  // Set before Open, since a software decoder reports itself during Open and a later callback
  // would miss it.
  first.SetDecoderInfoCallback([&](const VideoDecoderInfo& info) { told.push_back(info); });
  const support::LogCapture log;
  ASSERT_EQ(first.Open(clip.Settings()), nullptr);
  EXPECT_TRUE(log.Contains("h264[id:" + std::to_string(first.id()) + "] settings: codec: h264"));
  ASSERT_EQ(told.size(), 1u);  // Software is known at once.
  EXPECT_FALSE(told[0].hwaccel);

  const auto samples = DecodeAll(first, clip.packets);
  ASSERT_EQ(samples.size(), 3u);
  // The cast has to name the exact stored type, a shared pointer to the record; any other type
  // throws, and so does a missing key.
  const auto info_of = [](const MediaSamplePtr& sample) {
    return any_cast<std::shared_ptr<VideoDecoderInfo>>(
        sample->GetMeta()->extras.at(kVideoDecoderInfo));
  };
  // Compares pointers, not contents: the first and the last sample must hold the very same record,
  // not equal copies.
  EXPECT_EQ(info_of(samples[0]), info_of(samples[2]));
  EXPECT_EQ(info_of(samples[0])->decoderId, first.id());
  EXPECT_EQ(info_of(samples[0])->codecId, AV_CODEC_ID_H264);
  EXPECT_EQ(samples[1]->GetMeta()->GetInt(kUniqueFFmpegDecoderId), first.id());
  EXPECT_EQ(samples[0]->GetMeta()->isKeyFrame, 1);
  EXPECT_EQ(samples[0]->GetMeta()->ptsMs, -1);  // The frame carries the time.
}

// The 10-bit picture against ffmpeg's bicubic conversion, and the output size against its
// bilinear scaler on a smooth picture.
TEST(FFmpegDecoder, ConvertsAndScalesAsTheReferencesDo) {
  {
    // The later clips carry their parameter sets in their packets, so that they can follow the
    // first through one decoder at another size, and then in another format.
    constexpr char kTenBit[] = "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le";
    const Clip clip({.frames = 2, .video = kTenBit});
    const Clip smaller(
        {.width = 128,
         .height = 96,
         .frames = 2,
         .video = std::string(kTenBit) + " -x265-params repeat-headers=1:log-level=error"},
        "b.mp4");
    const Clip other_format({.width = 128,
                             .height = 96,
                             .frames = 2,
                             .video = "-c:v libx265 -preset ultrafast -pix_fmt yuv422p10le "
                                      "-x265-params repeat-headers=1:log-level=error"},
                            "c.mp4");
    // One decoder runs through all the clips, opened with the first clip's extradata only.
    DecoderSettings settings = clip.Settings();
    settings[Key::kForce10bitVideoOutputNV12] = true;
    FFmpegDecoder decoder;
    const support::LogCapture log;
    ASSERT_EQ(decoder.Open(settings), nullptr);
    // The first clip comes twice to show that its scaler is reused. The third has a new size, and
    // the fourth keeps that size but changes the chroma format from 4:2:0 to 4:2:2.
    for (const Clip* each : {&clip, &clip, &smaller, &other_format}) {
      SCOPED_TRACE(each->path);
      const auto samples = DecodeAll(decoder, each->packets);
      // DecodeAll ends with a drain, after which packets are refused, so the next clip needs this
      // flush.
      decoder.Flush();
      ASSERT_EQ(samples.size(), 2u);
      // Only the first picture is converted by ffmpeg, to be compared with samples[0].
      const std::string reference = support::RunFfmpeg(
          "-i " + each->path + " -frames:v 1 -sws_flags bicubic -pix_fmt nv12 -f rawvideo -");
      const FramePtr frame = samples[0]->GetFrame();
      ASSERT_EQ(frame->format, AV_PIX_FMT_NV12);
      EXPECT_EQ(frame->width, each->stream->codecpar->width);
      const std::string ours = PixelsOf(frame);
      ASSERT_EQ(ours.size(), reference.size());
      int worst = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        // Both bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and then 2, and
        // does not wrap round to 254. The limit of 1 leaves room for rounding only.
        worst = std::max(worst, std::abs(uint8_t(ours[i]) - uint8_t(reference[i])));
      }
      EXPECT_LE(worst, 1);
    }
    // Made for the first size, kept while it holds, and made again for the second; the
    // converter itself follows a change of format.
    const std::string text = log.text();
    // Counts the log lines over all four passes. One comes from the first clip, none from its
    // repeat, one from the smaller size and none from the new format, which makes 2.
    int made = 0;
    for (size_t at = text.find("create scaler"); at != std::string::npos;
         at = text.find("create scaler", at + 1)) {
      ++made;
    }
    EXPECT_EQ(made, 2);
  }
  {
    const Clip clip({.width = 320, .height = 240, .frames = 1, .scene = "gradients"});
    // No pixel format is given, so ffmpeg writes the clip's own, and the sizes can match only if
    // the decoder keeps that format too.
    const std::string expected =
        support::RunFfmpeg("-i " + clip.path + " -vf scale=160:120:flags=bilinear -f rawvideo -");
    // Both ways of asking must lead to the same picture: a width and height of 160 and 120, or a
    // factor of 0.5 on 320 and 240.
    const struct {
      const char* name;
      DecoderSettings extra;
    } cases[] = {{"size", {{Key::kVideoOutputWidth, 160}, {Key::kVideoOutputHeight, 120}}},
                 {"scale", {{Key::kVideoOutputScaleFactor, 0.5}}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      DecoderSettings settings = clip.Settings();
      // Range insertion does not overwrite keys that are present. That is enough here, as Settings
      // fills in none of the output size keys.
      settings.insert(c.extra.begin(), c.extra.end());
      FFmpegDecoder decoder;
      ASSERT_EQ(decoder.Open(settings), nullptr);
      const auto samples = DecodeAll(decoder, clip.packets);
      ASSERT_EQ(samples.size(), 1u);
      const std::string ours = PixelsOf(samples[0]->GetFrame());
      ASSERT_EQ(ours.size(), expected.size());
      double error = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        const double d = uint8_t(ours[i]) - uint8_t(expected[i]);
        error += d * d;
      }
      // The peak signal-to-noise ratio in decibels. A mean squared error of 20 gives 10 *
      // log10(65025 / 20), about 35.1, and just passes the limit of 35. The floor of 1e-9 avoids a
      // division by zero when the two pictures are identical.
      const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(error / ours.size(), 1e-9));
      RecordProperty(std::string("psnr_db_") + c.name, std::to_string(psnr));
      EXPECT_GE(psnr, 35);
    }
    // A scale without the size to apply it to keeps the decoded size.
    DecoderSettings settings = clip.Settings();
    // Removing the width alone is enough: the height is still set, but the factor is not applied
    // with one of the two missing. Open still succeeds and leaves a log message.
    settings.erase(Key::kVideoWidth);
    settings[Key::kVideoOutputScaleFactor] = 0.5;
    const support::LogCapture log;
    FFmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(settings), nullptr);
    EXPECT_TRUE(log.Contains("kVideoOutputScaleFactor require kVideoWidth and kVideoHeight"));
    EXPECT_EQ(DecodeAll(decoder, clip.packets).at(0)->GetFrame()->width, 320);
  }
}

// After a seek, the packets before the target are marked; only their frames are held back, also
// across a gap and uneven steps in the times.
TEST(FFmpegDecoder, PreRollSeekDeliversExactlyTheFramesFromTheTarget) {
  // The filter asks for N/30 seconds, half a second more from frame 12 on, and 6 ms more for each
  // fourth frame. Frame 11 thus lies near 0.373 s and frame 12 at 0.9 s. Passthrough keeps ffmpeg
  // from evening out these times, and the fine time scale can hold them: 6 ms are 540 ticks.
  const Clip clip({.frames = 24,
                   .video = std::string(kH264) +
                            " -vf setpts=(N/30+gte(N\\,12)*0.5+eq(mod(N\\,4)\\,3)*0.006)/TB "
                            "-fps_mode passthrough -video_track_timescale 90000"});
  const auto probed = ProbedPts(clip.path);
  std::vector<int64_t> all;
  for (const std::string& pts : probed) all.push_back(std::stoll(pts));
  // Sorted, so that an index counts frames in the order they are shown.
  std::sort(all.begin(), all.end());
  // Both targets lie behind the gap. Frame 13 has a regular time, while 15 is one of the delayed
  // ones, since 15 mod 4 is 3.
  for (const int target_index : {13, 15}) {
    const int64_t target = all[target_index];
    SCOPED_TRACE(target);
    // From the last key frame at or before the target.
    size_t start = 0;
    for (size_t i = 0; i < clip.packets.size(); ++i) {
      // Later matches overwrite earlier ones, so the last suitable key packet wins. Without a key
      // packet to start from, the frames up to the target could not be decoded.
      if ((clip.packets[i]->flags & AV_PKT_FLAG_KEY) && clip.packets[i]->pts <= target) start = i;
    }
    std::vector<PacketPtr> packets;
    for (size_t i = start; i < clip.packets.size(); ++i) {
      // Cloned before marking, because the clip's own packets serve the next target too and must
      // stay unmarked.
      PacketPtr packet = ClonePacket(clip.packets[i]);
      // The mark goes by pts, while the packets are in decoding order. With B-frames, a marked
      // packet can therefore follow an unmarked one, and the decoder cannot simply stop dropping
      // at the first packet without a mark.
      if (packet->pts < target) packet->flags |= kPacketFlagBeforeSeekTarget;
      packets.push_back(packet);
    }
    FFmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(clip.Settings()), nullptr);
    std::vector<std::string> expected;
    for (const std::string& pts : probed) {
      // The target itself belongs to the expected frames, matching the strict comparison used for
      // the mark.
      if (std::stoll(pts) >= target) expected.push_back(pts);
    }
    EXPECT_EQ(PtsOf(DecodeAll(decoder, packets, 1)), expected);
  }
}

// For each packet, frames with the packet's pts; packets of one byte are refused.
class ScriptedDecoder : public AbstractDecoder {
 public:
  ScriptedDecoder(CodecContextPtr context, int frames_per_packet)
      : context_(std::move(context)), frames_per_packet_(frames_per_packet) {}

  int Open() override { return 0; }
  int SendPacket(const PacketPtr& packet) override {
    // Refused before anything is queued, so a refused packet leaves no frame behind.
    if (packet->size == 1) return AVERROR_INVALIDDATA;
    for (int i = 0; i < frames_per_packet_; ++i) {
      FramePtr frame = NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 32);
      // Successive times tell the frames of one packet apart: with two frames, a packet at 10
      // gives 10 and 11.
      frame->pts = packet->pts + i;
      frames_.push_back(frame);
    }
    return 0;
  }
  int SendEOF() override {
    eof_ = true;
    return 0;
  }
  int ReceiveFrame(FramePtr& frame) override {
    // Follows the codec's convention: an empty queue means that more input is wanted, and after
    // SendEOF that the stream has ended. DecodeAll relies on the second answer to finish its
    // drain.
    if (frames_.empty()) return eof_ ? AVERROR_EOF : AVERROR(EAGAIN);
    frame = frames_.front();
    frames_.pop_front();
    return 0;
  }
  void FlushBuffer() override { frames_.clear(); }
  CodecContextPtr GetCodecContext() override { return context_; }

 private:
  CodecContextPtr context_;
  int frames_per_packet_;
  std::deque<FramePtr> frames_;
  bool eof_ = false;
};

// The returned factory ignores the kind of hardware asked for and copies the count, so it can
// outlive this call.
FFmpegDecoder::InnerDecoderFactory Scripted(int frames_per_packet = 1) {
  return [=](const CodecContextPtr& context, HWVideoAccelType, bool) {
    return std::make_unique<ScriptedDecoder>(context, frames_per_packet);
  };
}

// Sends one packet for each time and returns the times that get through. Each packet gives a
// single frame with the same time, so whatever is missing from the result was dropped by
// FFmpegDecoder and not by the codec.
std::vector<int64_t> DeliveredPts(const std::vector<int64_t>& pts, int refresh_count,
                                  int marked = 0) {
  FFmpegDecoder decoder;
  decoder.SetInnerDecoderFactory(Scripted());
  const DecoderSettings settings = {{Key::kEnableVideoHwaccel, false},
                                    {Key::kIntraRefreshCount, refresh_count}};
  EXPECT_EQ(decoder.Open(settings), nullptr);
  std::vector<PacketPtr> packets;
  for (size_t i = 0; i < pts.size(); ++i) {
    // Two bytes of payload, since the scripted decoder refuses a packet of one. The first `marked`
    // packets count as lying before a seek target.
    packets.push_back(NewPacketFromBuf("ab", 2, pts[i], pts[i],
                                       int(i) < marked ? kPacketFlagBeforeSeekTarget : 0, 0));
  }
  std::vector<int64_t> delivered;
  for (const auto& sample : DecodeAll(decoder, packets))
    delivered.push_back(sample->GetFrame()->pts);
  return delivered;
}

TEST(FFmpegDecoder, IntraRefreshDropsBackwardStepsAndPicksUpAgain) {
  // In the first case 500 comes 200 after 300 where steps of 100 went before, and is dropped; 400
  // is in step with 300 again. In the second, 600 is dropped, but 700 follows it by 100 and is
  // delivered. In the third, the step from 66 to 100 is 34 instead of 33, which is already too
  // far. With a refresh count of 0 no step is checked: 600 before 500 stays, and only the two
  // marked frames are missing.
  const struct {
    const char* name;
    std::vector<int64_t> pts;
    int refresh_count;
    int marked;
    std::vector<int64_t> expected;
  } cases[] = {
      {"a step too far, then in step", {100, 200, 300, 500, 400}, 1, 0, {100, 200, 300, 400}},
      {"a gap, then on", {100, 200, 300, 600, 700, 800}, 1, 0, {100, 200, 300, 700, 800}},
      {"uneven steps", {0, 33, 66, 100, 133, 166, 199}, 1, 0, {0, 33, 66, 133, 166, 199}},
      {"pre-roll alone", {100, 200, 300, 600, 500}, 0, 2, {300, 600, 500}},
      {"neither", {300, 100, 200}, 0, 0, {300, 100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeliveredPts(c.pts, c.refresh_count, c.marked), c.expected);
  }
}

// Each packet gives two frames. The first call feeds 10 and delivers that frame, leaving 11. The
// second call brings packet 20 but delivers 11. The third brings no packet and no quota and
// collects 20 and 21, so four samples have come out in all.
TEST(FFmpegDecoder, AQuotaOfOneLeavesTheRestForTheNextCall) {
  FFmpegDecoder decoder;
  decoder.SetInnerDecoderFactory(Scripted(2));
  ASSERT_EQ(decoder.Open({{Key::kEnableVideoHwaccel, false}, {Key::kMaxOutFrameCount, 0}}),
            nullptr);
  std::vector<MediaSamplePtr> samples;
  ASSERT_EQ(
      decoder.DecodePacket(NewPacketFromBuf("ab", 2, 10, 10, AV_PKT_FLAG_KEY, 0), &samples, 1),
      nullptr);
  ASSERT_EQ(samples.size(), 1u);
  ASSERT_EQ(decoder.DecodePacket(NewPacketFromBuf("ab", 2, 20, 20, 0, 0), &samples, 1), nullptr);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1]->GetFrame()->pts, 11);  // Before anything new was fed.
  // A null packet adds no input; the call only fetches what is still waiting.
  ASSERT_EQ(decoder.DecodePacket(nullptr, &samples), nullptr);
  EXPECT_EQ(samples.size(), 4u);  // The quota of 0 from the settings leaves the default.
}

TEST(FFmpegDecoder, RefusesAPacketWithoutAListForTheSamples) {
  FFmpegDecoder decoder;
  decoder.SetInnerDecoderFactory(Scripted(2));
  ASSERT_EQ(decoder.Open({{Key::kEnableVideoHwaccel, false}}), nullptr);
  const ErrorPtr error =
      decoder.DecodePacket(NewPacketFromBuf("ab", 2, 10, 10, AV_PKT_FLAG_KEY, 0), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, AVERROR(EINVAL));
  // The refused packet must not stay in the queue. If it did, the next call would deliver the
  // frame at 10 first, and the check for 20 below would fail.
  EXPECT_TRUE(decoder.IsPacketQueueEmpty());
  // Nothing was taken, and the decoder goes on.
  std::vector<MediaSamplePtr> samples;
  ASSERT_EQ(decoder.DecodePacket(NewPacketFromBuf("ab", 2, 20, 20, AV_PKT_FLAG_KEY, 0), &samples),
            nullptr);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples[0]->GetFrame()->pts, 20);
}

// A refused AAC packet is at first reported as -11, as if the decoder merely wanted more input,
// and the real error appears at the sixth refusal. After a packet that is accepted, the next
// refusal is reported as -11 again.
TEST(FFmpegDecoder, ReportsRefusedAacPacketsAsNeedingInputFiveTimesInARow) {
  FFmpegDecoder decoder;
  decoder.SetInnerDecoderFactory(Scripted());
  ASSERT_EQ(decoder.Open({{Key::kCodecID, AV_CODEC_ID_AAC}}), nullptr);
  const PacketPtr refused = NewPacketFromBuf("x", 1, 0, 0, AV_PKT_FLAG_KEY, 0);
  std::vector<MediaSamplePtr> samples;
  std::vector<int> codes;
  // Reads the code straight from the result, so each of the six calls has to return an error.
  for (int i = 0; i < 6; ++i) codes.push_back(decoder.DecodePacket(refused, &samples)->code);
  EXPECT_THAT(codes, ElementsAre(-11, -11, -11, -11, -11, AVERROR_INVALIDDATA));
  EXPECT_EQ(decoder.DecodePacket(NewPacketFromBuf("ab", 2, 0, 0, AV_PKT_FLAG_KEY, 0), &samples),
            nullptr);
  EXPECT_EQ(decoder.DecodePacket(refused, &samples)->code, -11);
}

// Stands for a hardware decoder: decodes in software, on a context of its own. It can fail at
// one packet, and can hold its frames back as a deep hardware pipeline does.
class StandInHardware : public AbstractDecoder {
 public:
  // The context is its own and not the given one, so the software fallback can later open the
  // given context untouched. Parameter sets and time base are copied over, because inner_ could
  // not read the clip's packets without them.
  StandInHardware(const CodecContextPtr& given, int failing_packet, bool holds_frames,
                  bool failing_eof = false)
      : context_(NewAVDecodeContextFromID(AV_CODEC_ID_H264)),
        inner_(context_),
        failing_packet_(failing_packet),
        holds_frames_(holds_frames),
        failing_eof_(failing_eof) {
    // Allocated with FFmpeg's allocator, because the context frees its extradata with the matching
    // call. The 64 zeroed bytes at the end are the padding that FFmpeg's readers may run into.
    context_->extradata = static_cast<uint8_t*>(av_mallocz(given->extradata_size + 64));
    std::copy_n(given->extradata, given->extradata_size, context_->extradata);
    context_->extradata_size = given->extradata_size;
    context_->pkt_timebase = given->pkt_timebase;
  }

  int Open() override { return inner_.Open(); }
  int SendPacket(const PacketPtr& packet) override {
    // Counts from 1, so a failing_packet of 3 refuses the third packet, and 0 never matches. The
    // refused packet does not reach inner_.
    return ++sent_ == failing_packet_ ? AVERROR(EIO) : inner_.SendPacket(packet);
  }
  int SendEOF() override { return failing_eof_ ? AVERROR(EIO) : inner_.SendEOF(); }
  // Holding its frames, it still takes them from the codec, so that the codec takes packets.
  int ReceiveFrame(FramePtr& frame) override {
    if (!holds_frames_) return inner_.ReceiveFrame(frame);
    for (FramePtr held; inner_.ReceiveFrame(held) == 0;) held_.push_back(held);
    // Looks like a decoder that still needs input, however many frames it has already taken.
    return AVERROR(EAGAIN);
  }
  void FlushBuffer() override { inner_.FlushBuffer(); }
  CodecContextPtr GetCodecContext() override { return context_; }

 private:
  // Must stay ahead of inner_, which is constructed from it.
  CodecContextPtr context_;
  Decoder inner_;
  int sent_ = 0;
  int failing_packet_;
  bool holds_frames_;
  bool failing_eof_;
  std::vector<FramePtr> held_;
};

// Whatever the hardware took without showing a frame has to be decoded again in software.
// Comparing the full list of hashes catches both mistakes: a lost packet makes the list differ or
// fall short, and a frame delivered twice makes it longer.
TEST(FFmpegDecoder, FallsBackToSoftwareWithNothingLostOrDoubled) {
  const Clip clip({.frames = 14, .video = kH264});
  const auto hashes = support::FrameHashes(clip.path);
  for (const HWVideoAccelType type : {kHwaccelCUDA, kHwaccelQSV}) {
    SCOPED_TRACE(HwaccelTypeName(type));
    DecoderSettings settings = clip.Settings();
    settings[Key::kEnableVideoHwaccel] = true;
    settings[Key::kHwaccelType] = type;
    {
      // This machine has neither: the open fails for real, or the first packet does.
      const support::LogCapture log;
      FFmpegDecoder decoder;
      ASSERT_EQ(decoder.Open(settings), nullptr);
      EXPECT_EQ(HashesOf(DecodeAll(decoder, clip.packets)), hashes);
      EXPECT_TRUE(log.Contains("hardware decoder detecting finish, not support resolution: ") ||
                  log.Contains("hardware decoding detecting finish, it failed: "));
      EXPECT_EQ(decoder.hwaccel_type(), kHwaccelNone);
    }
    for (const int quota : {1, 0}) {
      // A decoder that fails at the third packet, before it has shown a frame.
      FFmpegDecoder decoder;
      decoder.SetInnerDecoderFactory([](const CodecContextPtr& context, HWVideoAccelType hw,
                                        bool) -> std::unique_ptr<AbstractDecoder> {
        // The same factory is asked again for the fallback, this time with kHwaccelNone, and then
        // has to give a real software decoder.
        if (hw == kHwaccelNone) return std::make_unique<Decoder>(context);
        // Takes two packets, holds back their frames and fails at the third, so the software
        // decoder must be given all three from the start.
        return std::make_unique<StandInHardware>(context, 3, true);
      });
      ASSERT_EQ(decoder.Open(settings), nullptr);
      // Opening alone proves nothing about the hardware yet; the type changes only when the third
      // packet fails.
      EXPECT_EQ(decoder.hwaccel_type(), type);
      const support::LogCapture log;
      EXPECT_EQ(HashesOf(DecodeAll(decoder, clip.packets, quota)), hashes);
      EXPECT_TRUE(log.Contains("hardware decoding detecting finish, it failed: "));
      EXPECT_EQ(decoder.hwaccel_type(), kHwaccelNone);
    }
  }

  // One that works: its first frame ends the detection, and the owner hears of it once.
  DecoderSettings settings = clip.Settings();
  settings[Key::kEnableVideoHwaccel] = true;
  settings[Key::kHwaccelType] = kHwaccelCUDA;
  FFmpegDecoder decoder;
  decoder.SetInnerDecoderFactory([](const CodecContextPtr& context, HWVideoAccelType, bool) {
    return std::make_unique<StandInHardware>(context, 0, false);
  });
  std::vector<VideoDecoderInfo> told;
  decoder.SetDecoderInfoCallback([&](const VideoDecoderInfo& info) { told.push_back(info); });
  ASSERT_EQ(decoder.Open(settings), nullptr);
  const support::LogCapture log;
  const auto samples = DecodeAll(decoder, clip.packets);
  EXPECT_EQ(HashesOf(samples), hashes);
  const std::string text = log.text();
  EXPECT_NE(text.find("hardware decode detecting finish, it works"), std::string::npos);
  // The first and the last match are at the same place, so the message was logged exactly once.
  EXPECT_EQ(text.find("hardware decode detecting finish, it works"),
            text.rfind("hardware decode detecting finish, it works"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].hwaccel);
  EXPECT_TRUE(any_cast<std::shared_ptr<VideoDecoderInfo>>(
                  samples[0]->GetMeta()->extras.at(kVideoDecoderInfo))
                  ->hwaccel);
}

// A hardware decoder that shows nothing and then refuses the end of the stream.
TEST(FFmpegDecoder, AnEndOfStreamRefusedInHardwareIsDecodedInSoftware) {
  const Clip clip({.frames = 5, .video = kH264});
  DecoderSettings settings = clip.Settings();
  settings[Key::kEnableVideoHwaccel] = true;
  settings[Key::kHwaccelType] = kHwaccelCUDA;
  // With detection, the failure at the end leads to software and the clip comes out whole. Without
  // it, the decoder stays with the hardware and passes the error on to the caller.
  for (const bool detecting : {true, false}) {
    SCOPED_TRACE(detecting ? "while detecting" : "without detection");
    settings[Key::kAutoSwitchToSoftware] = detecting;
    FFmpegDecoder decoder;
    decoder.SetInnerDecoderFactory([](const CodecContextPtr& context, HWVideoAccelType hw,
                                      bool) -> std::unique_ptr<AbstractDecoder> {
      if (hw == kHwaccelNone) return std::make_unique<Decoder>(context);
      // Never fails at a packet, holds its frames back and refuses the end of the stream, so
      // SendEOF is the first call that can notice the trouble.
      return std::make_unique<StandInHardware>(context, 0, true, true);
    });
    ASSERT_EQ(decoder.Open(settings), nullptr);
    std::vector<MediaSamplePtr> samples;
    for (const PacketPtr& packet : clip.packets) {
      ASSERT_EQ(decoder.DecodePacket(packet, &samples), nullptr);
    }
    // Nothing may have come out yet; otherwise the detection would already be over, and the
    // fallback with it.
    ASSERT_TRUE(samples.empty());
    const support::LogCapture log;
    MediaSamplePtr sample;
    const ErrorPtr error = decoder.SendEOF(sample);
    if (!detecting) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, AVERROR(EIO));
      EXPECT_THAT(error->description, testing::EndsWith("(Send EOF)"));
      continue;
    }
    ASSERT_EQ(error, nullptr) << *error;
    // The count of 5 is the whole clip: all its packets are still kept for decoding again.
    EXPECT_TRUE(
        log.Contains("Send EOF failed, fallback to software decoder. hwDecodeDetecting_ 1 "
                     "enableVideoHwaccel_ 1 hwDetectingPackets_ 5"));
    EXPECT_EQ(decoder.hwaccel_type(), kHwaccelNone);
    // The SendEOF that switched to software already returned a sample, so it is stored before the
    // next one is asked for.
    while (sample) {
      samples.push_back(sample);
      ASSERT_EQ(decoder.SendEOF(sample), nullptr);
    }
    EXPECT_EQ(HashesOf(samples), support::FrameHashes(clip.path));
  }
}

TEST(FFmpegDecoder, ADamagedPacketIsAnErrorAndTheDecoderOpensAgain) {
  const Clip clip({.frames = 4, .video = kH264});
  FFmpegDecoder decoder;
  ASSERT_EQ(decoder.Open(clip.Settings()), nullptr);
  std::vector<MediaSamplePtr> samples;
  const ErrorPtr error =
      decoder.DecodePacket(NewPacketFromBuf("not video", 9, 0, 0, AV_PKT_FLAG_KEY, 0), &samples);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, AVERROR_INVALIDDATA);
  // An error from the codec itself carries this domain, unlike the refusal after the end of the
  // stream.
  EXPECT_STREQ(error->domain, kAVDecoderErrorDomain);
  EXPECT_THAT(error->description, testing::EndsWith("(Send Packet)"));

  // Even after the end of its stream, a second open starts from scratch.
  MediaSamplePtr sample;
  // Brings the decoder to the end of its stream, the state in which it refuses packets, so that
  // the next Open has something to reset.
  while (decoder.SendEOF(sample) == nullptr && sample) {
  }
  ASSERT_EQ(decoder.Open(clip.Settings()), nullptr);
  EXPECT_EQ(HashesOf(DecodeAll(decoder, clip.packets)), support::FrameHashes(clip.path));

  // An unknown codec fails the open, and every call afterwards; so does a decoder never opened.
  FFmpegDecoder unopened;
  EXPECT_NE(unopened.DecodePacket(clip.packets[0], &samples), nullptr);
  EXPECT_NE(unopened.SendEOF(sample), nullptr);
  // This decoder has just worked. A failed open must not leave its old codec in use, which the
  // missing pixel format shows.
  const ErrorPtr unknown = decoder.Open({{Key::kCodecID, static_cast<AVCodecID>(200000)}});
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->code, -57011001);
  EXPECT_EQ(unknown->description, "no this codec: 200000");
  EXPECT_EQ(decoder.GetPixelFormat(), -1);
}

// Decodes the same packets twice, through the system's decoder and through ffmpeg's, and compares
// times and sample values. The clip has read its file for the video only, so a second demuxer
// fetches the audio.
TEST(FFmpegDecoder, AacThroughTheSystemDecoderMatchesFfmpegsOwn) {
  const Clip video_and_audio({.frames = 30, .audio = "-c:a aac -b:a 128k"});
  Demuxer demuxer(video_and_audio.path);
  ASSERT_EQ(demuxer.Open(), 0);
  const AVStream* audio = nullptr;
  for (unsigned i = 0; i < demuxer.GetFormatContext()->nb_streams; ++i) {
    if (demuxer.GetFormatContext()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audio = demuxer.GetFormatContext()->streams[i];
    }
  }
  ASSERT_NE(audio, nullptr);
  const auto packets = ReadPackets(demuxer, audio->index);
  const AVCodecParameters& par = *audio->codecpar;
  const DecoderSettings settings = {{Key::kCodecID, AV_CODEC_ID_AAC},
                                    {Key::kExtradata, Extradata(par.extradata, par.extradata_size)},
                                    {Key::kAudioSampleRate, par.sample_rate},
                                    {Key::kAudioChannels, par.ch_layout.nb_channels},
                                    {Key::kPktTimebase, audio->time_base}};
  // Returns the first channel's samples and the time of each frame. The other channels are not
  // compared.
  const auto decode = [&](bool system) {
    DecoderSettings with = settings;
    with[Key::kPreferSystemAudioDecoder] = system;
    FFmpegDecoder decoder;
    EXPECT_EQ(decoder.Open(with), nullptr);
    std::vector<float> samples;
    std::vector<int64_t> pts;
    for (const auto& sample : DecodeAll(decoder, packets)) {
      const AVFrame& frame = *sample->GetFrame();
      pts.push_back(frame.pts);
      for (int i = 0; i < frame.nb_samples; ++i) {
        // Packed floats hold the channels in turn, so with two channels sample 3 of the first one
        // is at index 6. In the other layout each channel has a plane of its own, and the index is
        // the sample number.
        samples.push_back(
            frame.format == AV_SAMPLE_FMT_FLT
                ? reinterpret_cast<const float*>(frame.data[0])[i * frame.ch_layout.nb_channels]
                : reinterpret_cast<const float*>(frame.extended_data[0])[i]);
      }
    }
    return std::pair(samples, pts);
  };
  auto ours = decode(true);
  const auto theirs = decode(false);
  // The system decoder knows nothing of the container's priming samples and keeps them.
  ASSERT_FALSE(theirs.second.empty());
  // Drops whole frames until both lists start at the same time. Each AAC frame here stands for
  // 1024 samples, so samples and times have to be erased together to stay in step.
  while (!ours.second.empty() && ours.second.front() < theirs.second.front()) {
    ours.second.erase(ours.second.begin());
    ours.first.erase(ours.first.begin(), ours.first.begin() + 1024);
  }
  ASSERT_FALSE(ours.first.empty());
  EXPECT_EQ(ours.first.size(), theirs.first.size());
  EXPECT_EQ(ours.second, theirs.second);
  double worst = 0;
  // Bounded by the shorter list, because a difference in size above is reported but does not stop
  // the test.
  for (size_t i = 0; i < std::min(ours.first.size(), theirs.first.size()); ++i) {
    worst = std::max(worst, double(std::abs(ours.first[i] - theirs.first[i])));
  }
  // A very small tolerance for samples in floating point, as two implementations may round
  // differently.
  EXPECT_LT(worst, 1e-6);
}

TEST(FFmpegDecoder, ASystemDecoderThatCannotOpenGivesWayToSoftware) {
  auto& collector = codecutils::SystemAACodecStatisticsCollector::Shared();
  // The collector is shared by the whole process and may hold failures from earlier tests, so only
  // the growth by one is checked.
  const size_t before = collector.GetDecoderFailures().size();
  const support::LogCapture log;
  FFmpegDecoder decoder;
  // Without a rate or a channel count the system decoder takes no input type.
  ASSERT_EQ(
      decoder.Open({{Key::kCodecID, AV_CODEC_ID_AAC}, {Key::kPreferSystemAudioDecoder, true}}),
      nullptr);
  EXPECT_TRUE(log.Contains("open system aac decoder failed, "));
  const auto failures = collector.GetDecoderFailures();
  ASSERT_EQ(failures.size(), before + 1);
  EXPECT_TRUE(failures.back().at_open);
  EXPECT_FALSE(failures.back().is_encoder);
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

// Keeps what it is sent, and gives no frames.
class RecordingDecoder : public AbstractDecoder {
 public:
  // The list belongs to the test and is not copied. It has to outlive the decoder, and is
  // therefore declared before it.
  RecordingDecoder(CodecContextPtr context, std::vector<std::string>* sent)
      : context_(std::move(context)), sent_(sent) {}
  int Open() override { return 0; }
  int SendPacket(const PacketPtr& packet) override {
    sent_->push_back(PayloadOf(packet));
    return 0;
  }
  int SendEOF() override { return 0; }
  int ReceiveFrame(FramePtr&) override { return AVERROR(EAGAIN); }
  void FlushBuffer() override {}
  CodecContextPtr GetCodecContext() override { return context_; }

 private:
  CodecContextPtr context_;
  std::vector<std::string>* sent_;
};

TEST(FFmpegDecoder, GivesAQsvDecoderTheParameterSetsOfAByteStreamOnly) {
  // The length is given because the text holds zero bytes; without it the string would end before
  // the first byte. The same goes for the two below.
  const std::string sets("\0\0\0\1\x67\x42\0\x1e\0\0\0\1\x68\xce", 14);
  const std::string slice("\0\0\0\1\x65\x88\x84", 7);
  const std::string record("\x01\x42\0\x1e\xff\xe1\0\4\x67\x42\0\x1e\1\0\2\x68\xce", 17);
  const struct {
    const char* name;
    std::string extradata;
    std::string packet;
    std::string expected;
  } cases[] = {
      {"byte stream", sets, slice, sets + slice},
      {"configuration record", record, slice, slice},
      {"sets in band", sets, sets + slice, sets + slice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    FFmpegDecoder decoder;
    decoder.SetInnerDecoderFactory([&](const CodecContextPtr& context, HWVideoAccelType, bool) {
      return std::make_unique<RecordingDecoder>(context, &sent);
    });
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.extradata.data());
    ASSERT_EQ(decoder.Open({{Key::kHwaccelType, kHwaccelQSV},
                            {Key::kExtradata, Extradata(bytes, int(c.extradata.size()))}}),
              nullptr);
    // Makes sure that the QSV path is the one being tested, and that Open did not settle on
    // software.
    ASSERT_EQ(decoder.hwaccel_type(), kHwaccelQSV);
    std::vector<MediaSamplePtr> samples;
    ASSERT_EQ(decoder.DecodePacket(
                  NewPacketFromBuf(c.packet.data(), int(c.packet.size()), 0, 0, AV_PKT_FLAG_KEY, 0),
                  &samples),
              nullptr);
    EXPECT_THAT(sent, ElementsAre(c.expected));
  }
}

// The trial must not use up the first packet or leave a frame behind, so the clip is expected to
// come out with the same hashes as without it. The message about the trial appears only once
// packets are decoded.
TEST(FFmpegDecoder, TriesHighFrameRatesOnTheFirstPacketAndGoesOn) {
  const Clip clip({.frames = 6, .video = kH264});
  DecoderSettings settings = clip.Settings();
  settings[Key::kHighFpsMode] = true;
  settings[Key::kVideoFramerate] = AVRational{240, 1};
  const support::LogCapture log;
  FFmpegDecoder decoder;
  ASSERT_EQ(decoder.Open(settings), nullptr);
  // The clip's settings switch hardware off, so the message at the end comes from the trial alone
  // and not from hardware detection.
  EXPECT_FALSE(log.Contains("video hw decode detecting enabled"));
  EXPECT_EQ(HashesOf(DecodeAll(decoder, clip.packets)), support::FrameHashes(clip.path));
  EXPECT_TRUE(log.Contains("high fps mode for resolution: 160x120 can work"));
}

}  // namespace
}  // namespace tvq
