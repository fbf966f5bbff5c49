/*
 * Drives the encoder facade and the AAC encoder beneath it through whole streams, then judges the
 * packets, the files muxed from them, the decoded signal, the log and the errors. A test builds a
 * settings bag, opens an encoder, feeds it synthetic frames and ends with SendEOF, because packets
 * held back by the codec come out only then. The generators are pure functions of the frame index,
 * so a test can rebuild the source and compare it with what was decoded. Inner encoders follow a
 * send and receive protocol in which AVERROR(EAGAIN) asks for more input or for a drain, and
 * AVERROR_EOF closes the stream. Errors from the facade are objects, null on success, and a failed
 * Open leaves its error in place for later calls.
 */
#include "media/codec/encode/ffmpeg_encoder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

extern "C" {
#include <libavutil/opt.h>
}

#include "media/codec/checks/aac_failure_collector.h"
#include "media/codec/decode/decoding.h"
#include "media/codec/mf/mf_encoder.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/codec_util.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq {
namespace {

using Key = InputSettingKey;
using testing::ElementsAre;

// Both sizes are even, as 4:2:0 needs; one such frame holds 320 * 240 * 3 / 2 = 115200 bytes of
// pixels.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A smooth picture that drifts from frame to frame.
FramePtr MovingScene(int index, int width = kWidth, int height = kHeight,
                     AVPixelFormat format = AV_PIX_FMT_YUV420P) {
  // Rows are addressed through linesize below, since a row in memory may be longer than the
  // picture is wide.
  FramePtr frame = NewAVFrame(width, height, format, 32);
  // The product of sine and cosine stays within -1 and 1, so luma stays between 58 and 198 and the
  // cast to a byte cannot wrap.
  const double t = index * 0.15;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame->data[0][y * frame->linesize[0] + x] =
          static_cast<uint8_t>(128 + 70 * std::sin(x / 23.0 + t) * std::cos(y / 31.0 - 0.5 * t));
    }
  }
  // The null check ends the loop early for formats with fewer than three planes, such as NV12,
  // whose chroma shares plane 1.
  for (int plane = 1; plane < 3 && frame->data[plane] != nullptr; ++plane) {
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        frame->data[plane][y * frame->linesize[plane] + x] =
            static_cast<uint8_t>(128 + 40 * std::sin((plane == 1 ? x : y) / 17.0 + t));
      }
    }
  }
  // One frame at 30 fps lasts 90000 / 30 = 3000 ticks of the 1/90000 time base used in
  // VideoSettings.
  frame->pts = index * 3000;
  return frame;
}

// The base bag that tests copy and then alter. The C++ type of a value matters as much as the
// value: Open throws when a width arrives as a double, which is why names are wrapped in
// std::string and not left as literals.
EncoderSettings VideoSettings(AVCodecID codec) {
  return {{Key::kCodecID, codec},
          {Key::kEnableVideoHwaccel, false},
          {Key::kTimebase, AVRational{1, 90000}},
          {Key::kVideoFramerate, AVRational{30, 1}},
          {Key::kVideoPixelFormat, AV_PIX_FMT_YUV420P},
          {Key::kVideoWidth, kWidth},
          {Key::kVideoHeight, kHeight},
          {Key::kVideoGopSize, 10},
          {Key::kVideoBFrames, 2},
          {Key::kThreads, 2},
          {Key::kVideoColorSpace, std::string("bt.709")},
          {Key::kVideoColorRange, AVCOL_RANGE_MPEG},
          {Key::kPreset, std::string("veryfast")}};
}

// Packets are appended as they come out, which with B-frames is later than the frame that caused
// them, so the count is complete only after SendEOF. Failures are recorded without stopping the
// test, and the caller checks the size.
std::vector<PacketPtr> EncodeFrames(FFmpegEncoder& encoder, int count) {
  std::vector<PacketPtr> packets;
  for (int i = 0; i < count; ++i) {
    const ErrorPtr error = encoder.EncodeFrame(MovingScene(i), &packets);
    // The streamed part runs only when the expectation fails, so a null error is not dereferenced
    // on success.
    EXPECT_EQ(error, nullptr) << *error;
  }
  const ErrorPtr error = encoder.SendEOF(&packets);
  EXPECT_EQ(error, nullptr) << *error;
  return packets;
}

// Writes the packets into an MP4 file with the encoder's parameters, in the time base 1/90000.
std::string WriteMp4(const std::string& path, const AVCodecContext& context,
                     const std::vector<PacketPtr>& packets, AVRational packet_time_base) {
  AVFormatContext* raw = nullptr;
  EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()), 0);
  // The deleter closes the file before it frees the context, because the I/O handle is stored
  // inside the context. It runs as the function returns, so the caller receives the path of a file
  // that is already closed.
  const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(
      raw, [](AVFormatContext* c) {
        avio_closep(&c->pb);
        avformat_free_context(c);
      });
  AVStream* stream = avformat_new_stream(raw, nullptr);
  EXPECT_GE(avcodec_parameters_from_context(stream->codecpar, &context), 0);
  // This is only a request: avformat_write_header may choose another time base for the stream, so
  // the value is read back from the stream when packets are rescaled.
  stream->time_base = packet_time_base;
  EXPECT_GE(avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_GE(avformat_write_header(raw, nullptr), 0);
  for (const PacketPtr& packet : packets) {
    // Works on a copy, because rescaling rewrites the timestamps and av_interleaved_write_frame
    // takes over the packet's reference. The caller's packets stay usable.
    PacketPtr copy = ClonePacket(packet);
    copy->stream_index = 0;
    av_packet_rescale_ts(copy.get(), packet_time_base, stream->time_base);
    EXPECT_GE(av_interleaved_write_frame(raw, copy.get()), 0);
  }
  // The MP4 index is written here; without it the file could not be read back.
  EXPECT_GE(av_write_trailer(raw), 0);
  return path;
}

// Peak signal-to-noise ratio in decibels over all bytes, chroma included. The first string must
// not be empty and the second must be at least as long, since the first one's size bounds the
// loop. A constant error of 2 gives a mean square of 4 and about 42 dB.
double Psnr(const std::string& ours, const std::string& reference) {
  double error = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The casts matter where char is signed: a byte of 200 would otherwise read as -56. The
    // subtraction is done in int, so it may go negative.
    const double d = uint8_t(ours[i]) - uint8_t(reference[i]);
    error += d * d;
  }
  // The floor keeps identical pictures from dividing by zero; they score about 138 dB.
  return 10 * std::log10(255.0 * 255.0 / std::max(error / ours.size(), 1e-9));
}

TEST(FFmpegEncoder, EncodesH264AndHevcAsFfprobeSeesThem) {
  const support::TempDir dir;
  const struct {
    AVCodecID codec;
    const char* profile;
    // The sample entry name expected in the MP4. For HEVC, hvc1 means the parameter sets are
    // stored in the sample entry and not in the stream.
    const char* tag;
  } cases[] = {{AV_CODEC_ID_H264, "High", "avc1"}, {AV_CODEC_ID_HEVC, "Main", "hvc1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(avcodec_get_name(c.codec));
    EncoderSettings settings = VideoSettings(c.codec);
    settings[Key::kProfile] = std::string(c.codec == AV_CODEC_ID_H264 ? "high" : "main");
    settings[Key::kCrf] = 18;
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.Open(settings), nullptr);
    EXPECT_FALSE(encoder.IsHardwareEncoder());
    // Durations stay in the settings' time base, while the encoder counts in frames.
    EXPECT_EQ(encoder.GetCodecContext()->time_base.den, 30);
    const auto packets = EncodeFrames(encoder, 30);
    // One packet for each frame shows that the two B-frames of delay were flushed by SendEOF.
    ASSERT_EQ(packets.size(), 30u);
    EXPECT_EQ(packets[0]->duration, 3000);
    const std::string path =
        WriteMp4(dir / "out.mp4", *encoder.GetCodecContext(), packets, {1, 30});

    // The expected values follow the order in which ffprobe prints its fields, not the order of
    // the request: the range, "tv" for AVCOL_RANGE_MPEG, comes before the three colour names.
    EXPECT_THAT(support::Probe(path,
                               "stream=profile,codec_tag_string,color_space,color_transfer,"
                               "color_primaries,color_range",
                               "v:0"),
                ElementsAre(c.profile, c.tag, "tv", "bt709", "bt709", "bt709"));
    // Positions of key packets in file order. With a GOP size of 10 and 30 frames the longest
    // allowed spacing gives 0, 10 and 20, hence at least three; the encoder may add more at places
    // of its choice, so only the gaps are bounded.
    std::vector<int> keys;
    const auto probed = support::ProbePackets(path, "v:0");
    for (size_t i = 0; i < probed.size(); ++i) {
      if (probed[i].key) keys.push_back(int(i));
    }
    EXPECT_THAT(keys, testing::IsSupersetOf({0}));
    EXPECT_EQ(probed.size(), 30u);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 10);
    EXPECT_GE(keys.size(), 3u);

    if (c.codec == AV_CODEC_ID_H264) {
      // Raw planar video on standard output, returned as one string, so it can be compared byte
      // for byte with the generated frames.
      const std::string decoded =
          support::RunFfmpeg("-i " + path + " -f rawvideo -pix_fmt yuv420p -");
      std::string source;
      for (int i = 0; i < 30; ++i) source += PixelsOf(MovingScene(i));
      // Both sides should hold 30 * 115200 = 3456000 bytes. The check must be fatal, since Psnr
      // indexes the source by the size of the decoded string.
      ASSERT_EQ(decoded.size(), source.size());
      const double psnr = Psnr(decoded, source);
      RecordProperty("psnr_db", std::to_string(psnr));
      // 38 dB allows a mean squared error of about 10, or some 3 levels out of 255 for each
      // sample.
      EXPECT_GE(psnr, 38);
    }
  }
}

TEST(FFmpegEncoder, AppliesTheSettingsAsTheirKeysSay) {
  EncoderSettings settings = VideoSettings(AV_CODEC_ID_H264);
  // FFmpeg scales a quantizer by FF_QP2LAMBDA, which is 118, so 2 becomes the 236 expected in
  // global_quality.
  settings[Key::kQScale] = 2;
  settings[Key::kLevel] = 51;
  settings[Key::kVideoBitrate] = 800000;
  // The lookup of the name is case sensitive. The upper-case form is logged as unknown and leaves
  // the colour space unspecified, yet Open still succeeds.
  settings[Key::kVideoColorSpace] = std::string("BT.709");
  settings[Key::kForceVideoToolbox4KAlbumCompatible] = true;
  // These parameters are meant for x265 alone; with H.264 they must leave no trace, so x264-params
  // is expected to hold just force-cfr.
  settings[Key::kX265MctsParams] = x265MCTSContext{29.97, 3840, 1920, 0, 0, 30, 0, 1};
  settings[static_cast<Key>(30)] = std::string("ignored");
  // Has to exist before Open, whose messages are examined below.
  const support::LogCapture log;
  FFmpegEncoder encoder;
  ASSERT_EQ(encoder.Open(settings), nullptr);
  const AVCodecContext& context = *encoder.GetCodecContext();
  EXPECT_EQ(context.global_quality, 236);
  EXPECT_TRUE(context.flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(context.level, 51);
  EXPECT_TRUE(log.Contains("FFmpegEncoder set profile:51"));
  EXPECT_TRUE(log.Contains("unknown color space name: BT.709"));
  EXPECT_EQ(context.colorspace, AVCOL_SPC_UNSPECIFIED);
  // av_opt_get allocates the string it returns, so the test owns it and frees it with av_free.
  uint8_t* params = nullptr;
  ASSERT_GE(av_opt_get(context.priv_data, "x264-params", 0, &params), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(params), "force-cfr=1");
  av_free(params);
  // The level byte of the SPS is capped for the album.
  ASSERT_GT(context.extradata_size, 7);
  // The 1 at index 3 ends a four-byte Annex B start code. The NAL header follows at 4, the profile
  // at 5, the constraint flags at 6 and the level at 7. The cap touches only that byte:
  // context.level still reads 51.
  EXPECT_EQ(context.extradata[3], 1);
  EXPECT_EQ(context.extradata[7], 50);
  EXPECT_TRUE(log.Contains("force change videotoolbox sps level from 51 to 50"));

  // x265's dictionary, in the order of its keys.
  FFmpegEncoder hevc;
  EncoderSettings hevc_settings = VideoSettings(AV_CODEC_ID_HEVC);
  // The key interval of 30 and the absence of B-frames come from this structure and not from the
  // 10 and 2 in VideoSettings.
  hevc_settings[Key::kX265MctsParams] = x265MCTSContext{29.97, 3840, 1920, 0, 0, 30, 0, 1};
  ASSERT_EQ(hevc.Open(hevc_settings), nullptr);
  uint8_t* dictionary = nullptr;
  ASSERT_GE(av_opt_get(hevc.GetCodecContext()->priv_data, "x265-params", 0, &dictionary), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(dictionary),
               "b-adapt=0:bframes=0:fps=29.97:input-res=3840x1920:keyint=30:mcts=1:open-gop=0");
  av_free(dictionary);
}

TEST(FFmpegEncoder, RefusesFramesWhosePlanesItWouldMisreadAndWarnsOfRangeAlone) {
  FFmpegEncoder encoder;
  ASSERT_EQ(encoder.Open(VideoSettings(AV_CODEC_ID_H264)), nullptr);
  std::vector<PacketPtr> packets;
  // Marks a frame with the range the encoder was set up for. Cases without it keep the range their
  // frame was made with and are expected to warn.
  const auto in_range = [](FramePtr frame) {
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
  };
  // Refusal and warning are independent. A different plane layout or size is an error, since the
  // encoder would read the wrong bytes. A difference in range only warns: YUVJ420P has the same
  // planes as YUV420P and is accepted. A wrong size in the right range is refused without the
  // warning.
  const struct {
    const char* name;
    FramePtr frame;
    int code;
    bool warned;
  } cases[] = {
      {"nv12", MovingScene(0, kWidth, kHeight, AV_PIX_FMT_NV12), AVERROR(EINVAL), true},
      {"smaller", MovingScene(0, kWidth / 2, kHeight), AVERROR(EINVAL), true},
      {"smaller, in the encoder's range", in_range(MovingScene(0, kWidth, kHeight / 2)),
       AVERROR(EINVAL), false},
      {"full range", MovingScene(0, kWidth, kHeight, AV_PIX_FMT_YUVJ420P), 0, true},
      {"as set up", in_range(MovingScene(0)), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so a warning from an earlier frame cannot satisfy this one.
    const support::LogCapture log;
    const ErrorPtr error = encoder.EncodeFrame(c.frame, &packets);
    EXPECT_EQ(error ? error->code : 0, c.code);
    EXPECT_EQ(log.Contains("encode frame pixel format or color range not match"), c.warned);
  }
  // Carries only a format and a size, no planes, so the encoder has to decide from the format
  // before it reads any pixels.
  FramePtr cuda = NewAVFrame();
  cuda->format = AV_PIX_FMT_CUDA;
  cuda->width = kWidth;
  cuda->height = kHeight;
  const ErrorPtr error = encoder.EncodeFrame(cuda, &packets);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -57011104);
  EXPECT_EQ(error->description, "software encoder met hardware frame");
}

TEST(FFmpegEncoder, AFailedOpenIsKeptUntilASuccessfulOne) {
  FFmpegEncoder encoder;
  EncoderSettings odd = VideoSettings(AV_CODEC_ID_H264);
  odd[Key::kVideoWidth] = 161;  // 4:2:0 needs an even width.
  const ErrorPtr error = encoder.Open(odd);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -57011103);
  EXPECT_THAT(error->description, testing::StartsWith("open encoder failed("));
  std::vector<PacketPtr> packets;
  // The same error object comes back, not a new one that describes the frame.
  EXPECT_EQ(encoder.EncodeFrame(MovingScene(0), &packets), error);

  // A successful Open on the same object clears the kept error, and the encoder then works
  // normally.
  ASSERT_EQ(encoder.Open(VideoSettings(AV_CODEC_ID_H264)), nullptr);
  EXPECT_EQ(EncodeFrames(encoder, 3).size(), 3u);

  // No hardware encoder exists here, whatever the type.
  EncoderSettings hardware = VideoSettings(AV_CODEC_ID_H264);
  hardware[Key::kEnableVideoHwaccel] = true;
  hardware[Key::kHwaccelType] = kHwaccelAMF;
  const ErrorPtr none = encoder.Open(hardware);
  ASSERT_NE(none, nullptr);
  // The parentheses are empty because this failure has no detail; a missing setting puts its own
  // message there.
  EXPECT_EQ(none->description, "open encoder failed while init context()");
}

EncoderSettings AudioSettings(bool system, int rate = 48000,
                              uint64_t layout = AV_CH_LAYOUT_STEREO) {
  // The time base is one tick per sample, so timestamps and durations count samples. The layout is
  // passed as uint64_t, again because the type of the value counts.
  return {{Key::kCodecID, AV_CODEC_ID_AAC},
          {Key::kTimebase, AVRational{1, rate}},
          {Key::kAudioSampleFormat, AV_SAMPLE_FMT_FLTP},
          {Key::kAudioSampleRate, rate},
          {Key::kAudioChannelLayout, layout},
          {Key::kAudioBitrate, 128000},
          {Key::kPreferSystemAudioEncoder, system}};
}

// A 997 Hz sine in both channels, in frames of 1024 planar float samples.
std::vector<FramePtr> Sine(int frames, int rate = 48000) {
  std::vector<FramePtr> out;
  for (int f = 0; f < frames; ++f) {
    FramePtr frame = NewAudioAVFrame(AV_CH_LAYOUT_STEREO, rate, 1024, AV_SAMPLE_FMT_FLTP);
    for (int c = 0; c < 2; ++c) {
      auto* samples = reinterpret_cast<float*>(frame->extended_data[c]);
      for (int i = 0; i < 1024; ++i) {
        // The phase runs over the whole stream and not over the frame: sample 0 of frame 1 is
        // sample 1024 of the tone. A jump at a frame edge would add noise that the later
        // comparison would blame on the codec.
        samples[i] = 0.5f * std::sin(2 * std::numbers::pi * 997 * (f * 1024 + i) / rate);
      }
    }
    frame->pts = f * 1024;
    out.push_back(frame);
  }
  return out;
}

TEST(FFmpegEncoder, SineThroughTheSystemAacPairComesBackClean) {
  constexpr int kFrames = 100;
  FFmpegEncoder encoder;
  ASSERT_EQ(encoder.Open(AudioSettings(true)), nullptr);
  const AVCodecContext& context = *encoder.GetCodecContext();
  // The settings ask for planar float, but choosing the system encoder for AAC changes the context
  // to 16 bits. The frames sent below are still float, so they pass through a conversion.
  EXPECT_EQ(context.sample_fmt, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(context.bit_rate, 128000);
  ASSERT_GE(context.extradata_size, 2);  // AAC-LC, 48 kHz, stereo.
  // In bits, 0x11 0x90 is 00010 0011 0010 000: object type 2, rate index 3 and channel
  // configuration 2.
  EXPECT_EQ(context.extradata[0], 0x11);
  EXPECT_EQ(context.extradata[1], 0x90);
  std::vector<PacketPtr> packets;
  for (const FramePtr& frame : Sine(kFrames))
    ASSERT_EQ(encoder.EncodeFrame(frame, &packets), nullptr);
  ASSERT_EQ(encoder.SendEOF(&packets), nullptr);
  ASSERT_FALSE(packets.empty());
  // Audio packets are expected on stream 1.
  EXPECT_EQ(packets[0]->stream_index, 1);

  FFmpegDecoder decoder;
  ASSERT_EQ(decoder.Open({{DecoderSettingKey::kCodecID, AV_CODEC_ID_AAC},
                          {DecoderSettingKey::kPreferSystemAudioDecoder, true},
                          {DecoderSettingKey::kExtradata,
                           Extradata(context.extradata, context.extradata_size)},
                          {DecoderSettingKey::kAudioSampleRate, 48000},
                          {DecoderSettingKey::kAudioChannels, 2},
                          {DecoderSettingKey::kPktTimebase, AVRational{1, 48000}}}),
            nullptr);
  std::vector<float> decoded;
  for (const auto& sample : test::DecodeAll(decoder, packets)) {
    const AVFrame& frame = *sample->GetFrame();
    ASSERT_EQ(frame.format, AV_SAMPLE_FMT_FLT);
    for (int i = 0; i < frame.nb_samples; ++i) {
      // The samples are interleaved stereo, so every second value is the left channel. One channel
      // is enough, since both carry the same tone.
      decoded.push_back(reinterpret_cast<const float*>(frame.data[0])[2 * i]);
    }
  }
  const int sent = kFrames * 1024;
  // The codec works in blocks of 1024 and adds delay and padding, so up to two blocks of
  // difference are allowed.
  EXPECT_LE(std::abs(int(decoded.size()) - sent), 2 * 1024);

  // Aligned for the codec's delay, the best lag in the first frames.
  const auto reference = [](int i) {
    return 0.5 * std::sin(2 * std::numbers::pi * 997 * i / 48000);
  };
  int best_lag = 0;
  double best_error = INFINITY;
  // Tries each delay up to four blocks on a window that starts after the codec has settled. The
  // highest index read is 8191 + 4096 = 12287, far below the roughly 102400 samples decoded.
  // Because 997 and 48000 have no common factor, the sampled tone repeats exactly only after 48000
  // samples, so other lags leave some error.
  for (int lag = 0; lag <= 4096; ++lag) {
    double error = 0;
    for (int i = 4096; i < 8192; ++i) error += std::pow(decoded[i + lag] - reference(i), 2);
    if (error < best_error) best_error = error, best_lag = lag;
  }
  double signal = 0, noise = 0;
  // Two blocks are left out at each end, where the codec starts up and where padding mixes with
  // the tone.
  for (int i = 2048; i + best_lag + 2048 < int(decoded.size()) && i < sent - 2048; ++i) {
    signal += std::pow(reference(i), 2);
    noise += std::pow(decoded[i + best_lag] - reference(i), 2);
  }
  const double snr = 10 * std::log10(signal / noise);
  RecordProperty("snr_db", std::to_string(snr));
  RecordProperty("samples_missing", sent - int(decoded.size()));
  // 20 dB means that the noise has at most a hundredth of the signal's power.
  EXPECT_GE(snr, 20);
}

TEST(FFmpegEncoder, ASystemEncoderThatCannotOpenGivesWayToFfmpegs) {
  auto& collector = codecutils::SystemAACodecStatisticsCollector::Shared();
  // The collector is shared by the whole process and may already hold failures from other tests,
  // so only the increase is checked.
  const size_t before = collector.GetEncoderFailures().size();
  const support::LogCapture log;
  FFmpegEncoder encoder;
  // The system encoder refuses 32000 Hz, but the facade hides this from the caller: it records the
  // failure, opens FFmpeg's encoder and reports success.
  ASSERT_EQ(encoder.Open(AudioSettings(true, 32000)), nullptr);
  EXPECT_TRUE(log.Contains("sample rate must be either 44100 or 48000"));
  EXPECT_TRUE(log.Contains("open system audio encoder failed, fallback to soft encoder"));
  const auto failures = collector.GetEncoderFailures();
  ASSERT_EQ(failures.size(), before + 1);
  EXPECT_EQ(failures.back().sample_rate, 32000);
  EXPECT_EQ(failures.back().channels, 2);
  // The 16-bit format belongs to the system encoder, so after the fallback the context is back at
  // the planar float of the settings.
  EXPECT_EQ(encoder.GetCodecContext()->sample_fmt, AV_SAMPLE_FMT_FLTP);

  // Only AAC is forced to 16 bits for the system encoder.
  FFmpegEncoder other;
  EncoderSettings ac3 = AudioSettings(true);
  ac3[Key::kCodecID] = AV_CODEC_ID_AC3;
  ASSERT_EQ(other.Open(ac3), nullptr);
  EXPECT_EQ(other.GetCodecContext()->sample_fmt, AV_SAMPLE_FMT_FLTP);
}

TEST(MFEncoder, ChecksItsContextAndSnapsTheBitRate) {
  // Builds a context by hand, because the encoder is tested here without the facade that would
  // normally fill it in.
  const auto context_with = [](int channels, int rate, int64_t bit_rate) {
    CodecContextPtr context = NewAVEncodeContextFromID(AV_CODEC_ID_AAC);
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_rate = rate;
    context->bit_rate = bit_rate;
    context->time_base = {1, rate};
    return context;
  };
  EXPECT_EQ(MFEncoder(context_with(6, 48000, 128000)).Open(), AVERROR(EINVAL));
  EXPECT_EQ(MFEncoder(context_with(2, 32000, 128000)).Open(), AVERROR(EINVAL));
  const struct {
    // A request below a supported rate is raised to it, as 100000 to 128000, while one above
    // 192000 drops to 128000 and not to 192000. 192008 sits just past that edge: it is 24001 bytes
    // per second, one more than 192000 gives.
    int64_t requested, snapped;
  } rates[] = {{64000, 96000},   {100000, 128000}, {128000, 128000}, {192000, 192000},
               {192008, 128000}, {320000, 128000}, {0, 96000}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.requested);
    // The test keeps the context it hands over, so the corrected rate and the configuration bytes
    // can be read from it after Open.
    const CodecContextPtr context = context_with(1, 44100, r.requested);
    MFEncoder encoder(context);
    ASSERT_EQ(encoder.Open(), 0);
    EXPECT_EQ(context->bit_rate, r.snapped);
    // The configuration without the 12 bytes in front of it: AAC-LC, 44.1 kHz, mono.
    ASSERT_GE(context->extradata_size, 2);
    // In bits, 0x12 0x08 is 00010 0100 0001 000: object type 2, rate index 4 and one channel.
    EXPECT_EQ(context->extradata[0], 0x12);
    EXPECT_EQ(context->extradata[1], 0x08);
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(FFmpegEncoder, EncodesAacAsFfprobeSeesIt) {
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system);
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.Open(AudioSettings(system)), nullptr);
    std::vector<PacketPtr> packets;
    for (const FramePtr& frame : Sine(50)) ASSERT_EQ(encoder.EncodeFrame(frame, &packets), nullptr);
    ASSERT_EQ(encoder.SendEOF(&packets), nullptr);
    // Declared inside the loop, so each encoder writes into a directory of its own, which lasts
    // until the probe has read the file.
    const support::TempDir dir;
    const std::string path =
        WriteMp4(dir / "a.mp4", *encoder.GetCodecContext(), packets, {1, 48000});
    EXPECT_THAT(support::Probe(path, "stream=codec_name,profile,sample_rate,channels", "a:0"),
                ElementsAre("aac", "LC", "48000", "2"));
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(FFmpegEncoder, BindsCudaFramesForNvencAndFailsHonestlyWithoutADevice) {
  EncoderSettings settings = VideoSettings(AV_CODEC_ID_H264);
  settings[Key::kEnableVideoHwaccel] = true;
  settings[Key::kHwaccelType] = kHwaccelCUDA;
  settings[Key::kVideoPixelFormat] = AV_PIX_FMT_CUDA;
  const support::LogCapture log;
  FFmpegEncoder encoder;
  const ErrorPtr error = encoder.Open(settings);
  // The codec is chosen before the device is opened, so the name and the hardware flag can be read
  // even though Open fails.
  EXPECT_EQ(encoder.name(), "h264_nvenc");
  EXPECT_TRUE(encoder.IsHardwareEncoder());
  EXPECT_TRUE(log.Contains("config nvidia enc hwacceltrue ctx"));
  ASSERT_NE(error, nullptr);
  // The bracket straight after "failed" sets this apart from "failed while init context(": the
  // context was built, and opening the codec is what went wrong.
  EXPECT_THAT(error->description, testing::StartsWith("open encoder failed("));

  // QSV cannot open either; its rate limit follows the bit rate whatever was asked.
  settings[Key::kHwaccelType] = kHwaccelQSV;
  settings[Key::kVideoPixelFormat] = AV_PIX_FMT_NV12;
  settings[Key::kVideoBitrate] = 900000;
  settings[Key::kRcMaxRate] = 2000000;
  FFmpegEncoder qsv;
  EXPECT_NE(qsv.Open(settings), nullptr);
  EXPECT_EQ(qsv.name(), "h264_qsv");
  // The requested limit of 2000000 is replaced by the bit rate. The context stays readable after
  // the failed Open.
  EXPECT_EQ(qsv.GetCodecContext()->rc_max_rate, 900000);
}

// Frames whose planes are longer than their samples, as a short last frame often is, in a time
// base of milliseconds.
TEST(MFEncoder, EncodesTheSamplesOfAFrameAndNotItsPadding) {
  CodecContextPtr context = NewAVEncodeContextFromID(AV_CODEC_ID_AAC);
  av_channel_layout_default(&context->ch_layout, 2);
  context->sample_rate = 48000;
  context->bit_rate = 128000;
  context->time_base = {1, 1000};
  MFEncoder encoder(context);
  ASSERT_EQ(encoder.Open(), 0);

  constexpr int kSamples = 1000;
  constexpr int kFrames = 48;
  const auto tone = [](int i) { return 0.5 * std::sin(2 * std::numbers::pi * 997 * i / 48000); };
  std::vector<PacketPtr> packets;
  // Takes packets until the encoder returns something other than 0 and checks that code: EAGAIN
  // between frames, EOF once the stream has ended.
  const auto drain = [&](int end) {
    int ret = 0;
    for (PacketPtr packet; (ret = encoder.ReceivePacket(packet)) == 0;) packets.push_back(packet);
    EXPECT_EQ(ret, end);
  };
  for (int f = 0; f < kFrames; ++f) {
    // Room for 1100 samples of which only 1000 count, so the plane's size alone would give the
    // encoder the wrong length.
    FramePtr frame = NewAudioAVFrame(AV_CH_LAYOUT_STEREO, 48000, kSamples + 100, AV_SAMPLE_FMT_S16);
    frame->nb_samples = kSamples;
    auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < kSamples + 100; ++i) {
      // The padding is a loud constant, so encoding it would ruin the signal-to-noise ratio and
      // not merely lengthen the stream.
      const auto value =
          static_cast<int16_t>(i < kSamples ? 32767 * tone(f * kSamples + i) : 30000);
      samples[2 * i] = samples[2 * i + 1] = value;
    }
    // Whole milliseconds, rounded down: frame 1 starts at 1000 / 48 = 20 and not 20.83. The
    // encoder has to cope with timestamps this coarse.
    frame->pts = f * kSamples / 48;
    ASSERT_EQ(encoder.SendFrame(frame), 0);
    drain(AVERROR(EAGAIN));
  }
  ASSERT_EQ(encoder.SendEOF(), 0);
  drain(AVERROR_EOF);
  ASSERT_FALSE(packets.empty());
  // 48 frames of 1000 samples last exactly 1000 ms, so the last packet must lie close to that.
  EXPECT_NEAR(packets.back()->pts, kFrames * kSamples / 48, 50);  // Milliseconds.

  FFmpegDecoder decoder;
  ASSERT_EQ(decoder.Open({{DecoderSettingKey::kCodecID, AV_CODEC_ID_AAC},
                          {DecoderSettingKey::kExtradata,
                           Extradata(context->extradata, context->extradata_size)},
                          {DecoderSettingKey::kAudioSampleRate, 48000},
                          {DecoderSettingKey::kAudioChannels, 2},
                          {DecoderSettingKey::kPktTimebase, AVRational{1, 1000}}}),
            nullptr);
  std::vector<float> decoded;
  for (const auto& sample : test::DecodeAll(decoder, packets)) {
    const AVFrame& frame = *sample->GetFrame();
    for (int i = 0; i < frame.nb_samples; ++i) {
      // This decoder gives planar floats, so the left channel is contiguous and is read without
      // the step of two that interleaved samples need.
      decoded.push_back(reinterpret_cast<const float*>(frame.extended_data[0])[i]);
    }
  }
  // Had the padding been encoded, 48 * 100 = 4800 extra samples would appear, well beyond the 2048
  // allowed.
  EXPECT_LE(std::abs(int(decoded.size()) - kFrames * kSamples), 2 * 1024);
  // The encoder's delay: the lag where the tone matches best.
  int best_lag = 0;
  double best_error = INFINITY;
  for (int lag = 0; lag <= 4096; ++lag) {
    double error = 0;
    for (int i = 4096; i < 8192; ++i) error += std::pow(decoded[i + lag] - tone(i), 2);
    if (error < best_error) best_error = error, best_lag = lag;
  }
  double signal = 0, noise = 0;
  // The delay is added to the index, so the second condition keeps the read inside what was
  // decoded.
  for (int i = 2048; i < kFrames * kSamples - 2048 && i + best_lag < int(decoded.size()); ++i) {
    signal += std::pow(tone(i), 2);
    noise += std::pow(decoded[i + best_lag] - tone(i), 2);
  }
  const double snr = 10 * std::log10(signal / noise);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GE(snr, 20);
}

TEST(MFEncoder, KeepsRefusedFramesInOrderAndRefusesNewOnesWhenFull) {
  // A few more frames than the queue holds, so that a refusal is certain to come before they run
  // out.
  constexpr int kFrames = MFEncoder::kMaxPendingFrames + 5;
  std::vector<FramePtr> frames;
  for (int f = 0; f < kFrames; ++f) {
    FramePtr frame = NewAudioAVFrame(AV_CH_LAYOUT_STEREO, 48000, 1024, AV_SAMPLE_FMT_S16);
    auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < 2 * 1024; ++i) {
      // The index keeps rising across frames, so their contents differ and a lost, repeated or
      // swapped frame would change the encoded bytes.
      samples[i] = static_cast<int16_t>(16000 * std::sin(0.13 * (f * 2048 + i)));
    }
    frame->pts = f * 1024;
    frames.push_back(frame);
  }
  // Both encoders get the same configuration, which makes their outputs comparable byte for byte.
  const auto open = [] {
    CodecContextPtr context = NewAVEncodeContextFromID(AV_CODEC_ID_AAC);
    av_channel_layout_default(&context->ch_layout, 2);
    context->sample_rate = 48000;
    context->bit_rate = 128000;
    context->time_base = {1, 48000};
    auto encoder = std::make_unique<MFEncoder>(context);
    EXPECT_EQ(encoder->Open(), 0);
    return encoder;
  };
  const auto drain = [](MFEncoder& encoder, int end, std::vector<PacketPtr>* packets) {
    int ret = 0;
    for (PacketPtr packet; (ret = encoder.ReceivePacket(packet)) == 0;) packets->push_back(packet);
    EXPECT_EQ(ret, end);
  };

  // Nothing is taken out, so the transform refuses everything once its first packet is ready.
  const auto encoder = open();
  std::vector<PacketPtr> packets;
  int sent = 0;
  while (sent < kFrames - 1 && encoder->SendFrame(frames[sent]) == 0) ++sent;
  // More than the queue's capacity is accepted, because the transform takes some frames itself
  // before it starts refusing.
  EXPECT_GT(sent, int(MFEncoder::kMaxPendingFrames));
  ASSERT_LT(sent, kFrames - 1);
  // Offering the refused frame again gives the same answer; the refusal must not have stored it.
  EXPECT_EQ(encoder->SendFrame(frames[sent]), AVERROR(EAGAIN));
  drain(*encoder, AVERROR(EAGAIN), &packets);
  // Draining made room, so the frame refused above is now accepted, and only now does the count
  // move past it.
  ASSERT_EQ(encoder->SendFrame(frames[sent++]), 0);
  EXPECT_EQ(encoder->SendEOF(), AVERROR(EAGAIN));  // Its output is still waiting.
  drain(*encoder, AVERROR(EAGAIN), &packets);
  ASSERT_EQ(encoder->SendEOF(), 0);
  drain(*encoder, AVERROR_EOF, &packets);
  // Again: nothing is offered twice.
  ASSERT_EQ(encoder->SendEOF(), 0);
  drain(*encoder, AVERROR_EOF, &packets);

  // The same frames taken out after each one: nothing waits.
  std::vector<PacketPtr> expected;
  // The reference run: with a drain after each frame the queue stays empty, so its output shows
  // what the congested run must match.
  const auto lockstep = open();
  for (int f = 0; f < sent; ++f) {
    ASSERT_EQ(lockstep->SendFrame(frames[f]), 0);
    drain(*lockstep, AVERROR(EAGAIN), &expected);
  }
  ASSERT_EQ(lockstep->SendEOF(), 0);
  drain(*lockstep, AVERROR_EOF, &expected);

  // Equal counts, timestamps and bytes show that waiting in the queue neither lost, repeated nor
  // reordered a frame.
  ASSERT_EQ(packets.size(), expected.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i]->pts, expected[i]->pts);
    // The views carry explicit lengths, so zero bytes in the data do not cut the comparison short.
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(packets[i]->data), packets[i]->size),
        std::string_view(reinterpret_cast<const char*>(expected[i]->data), expected[i]->size));
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(FFmpegEncoder, EncodesProresThroughTheKitToTheEndOfItsStream) {
  EncoderSettings settings = VideoSettings(AV_CODEC_ID_PRORES);
  settings[Key::kVideoPixelFormat] = AV_PIX_FMT_UYVY422;
  const support::LogCapture log;
  FFmpegEncoder encoder;
  ASSERT_EQ(encoder.Open(settings), nullptr);
  EXPECT_TRUE(log.Contains("Prores preferApple 1"));
  EXPECT_EQ(encoder.name(), "AppleOfficialProres");
  EXPECT_EQ(encoder.kind(), FFmpegEncoder::kAppleProres);
  std::vector<PacketPtr> packets;
  for (int i = 0; i < 3; ++i) {
    // The picture is left unfilled, since only the choice of encoder and the number of packets are
    // checked.
    const FramePtr frame = NewAVFrame(kWidth, kHeight, AV_PIX_FMT_UYVY422, 32);
    frame->pts = i * 3000;
    ASSERT_EQ(encoder.EncodeFrame(frame, &packets), nullptr);
  }
  ASSERT_EQ(encoder.SendEOF(&packets), nullptr);
  EXPECT_EQ(packets.size(), 3u);
}

// Holds every frame back until the end of the stream, then gives one packet per frame and ends
// its drain with `end`.
class HoldingEncoder final : public AbstractEncoder {
 public:
  // The second argument is the code that ReceivePacket returns once the held packets are used up,
  // which lets a test choose how the drain ends.
  HoldingEncoder(CodecContextPtr context, int end) : context_(std::move(context)), end_(end) {}
  int Open() override { return 0; }
  int SendFrame(const FramePtr& frame) override {
    pts_.push_back(frame->pts);
    return 0;
  }
  int SendEOF() override {
    eof_ = true;
    return 0;
  }
  int ReceivePacket(PacketPtr& packet) override {
    // Before the end of the stream this is the normal answer, which the facade must read as
    // success without packets.
    if (!eof_) return AVERROR(EAGAIN);
    if (next_ == pts_.size()) return end_;
    packet = NewPacket(4);
    // Only the timestamp is set; the duration is left for the facade to fill in, and the test
    // checks that it does.
    packet->pts = pts_[next_++];
    return 0;
  }
  CodecContextPtr GetCodecContext() override { return context_; }

 private:
  CodecContextPtr context_;
  int end_;
  std::vector<int64_t> pts_;
  // Index of the next timestamp to hand out. It only grows and stops at the size of pts_, after
  // which end_ is returned on each call.
  size_t next_ = 0;
  bool eof_ = false;
};

TEST(FFmpegEncoder, ADrainThatEndsInAnErrorIsAnError) {
  const struct {
    const char* drain;
    int end;
  } cases[] = {
      {"ends with the stream", AVERROR_EOF},
      {"fails inside the codec", AVERROR_EXTERNAL},
      {"asks for more input after the end", AVERROR(EAGAIN)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drain);
    FFmpegEncoder encoder;
    // Must be set before Open, which calls the factory to make the inner encoder. The lambda holds
    // the case by reference, which is valid because the encoder dies within the same loop pass.
    encoder.SetInnerEncoderFactory(
        [&](const CodecContextPtr& context, FFmpegEncoder::EncoderKind kind, bool system_audio) {
          EXPECT_EQ(kind, FFmpegEncoder::kLibx264);
          EXPECT_FALSE(system_audio);
          return std::make_unique<HoldingEncoder>(context, c.end);
        });
    ASSERT_EQ(encoder.Open(VideoSettings(AV_CODEC_ID_H264)), nullptr);
    std::vector<PacketPtr> packets;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.EncodeFrame(MovingScene(i), &packets), nullptr);
    EXPECT_TRUE(packets.empty());
    const ErrorPtr error = encoder.SendEOF(&packets);
    // The packets that came out before the end are the caller's either way.
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i]->pts, int64_t(i) * 3000);
      EXPECT_EQ(packets[i]->duration, 3000);
    }
    // Only AVERROR_EOF counts as a clean end. EAGAIN is harmless after a frame, but after SendEOF
    // there is no more input to give, so it is reported like any other failure.
    if (c.end == AVERROR_EOF) {
      EXPECT_EQ(error, nullptr) << *error;
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, c.end);
      EXPECT_STREQ(error->domain, "com.telvanor.hqm.AVEncoder");
      EXPECT_THAT(error->description, testing::EndsWith("(receive packet)"));
    }
  }
}

TEST(FFmpegEncoder, AnInnerEncoderThatCannotBeMadeFailsTheOpen) {
  FFmpegEncoder encoder;
  encoder.SetInnerEncoderFactory(
      [](const CodecContextPtr&, FFmpegEncoder::EncoderKind, bool) { return nullptr; });
  const ErrorPtr error = encoder.Open(VideoSettings(AV_CODEC_ID_H264));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -57011103);
  std::vector<PacketPtr> packets;
  EXPECT_EQ(encoder.EncodeFrame(MovingScene(0), &packets), error);
  EXPECT_EQ(encoder.SendEOF(&packets), error);
}

TEST(FFmpegEncoder, RefusesWorkBeforeAnOpen) {
  FFmpegEncoder encoder;
  std::vector<PacketPtr> packets;
  // Without an Open there is no kept error to hand back, so the facade must produce one itself;
  // only its presence is checked.
  EXPECT_NE(encoder.EncodeFrame(MovingScene(0), &packets), nullptr);
  EXPECT_NE(encoder.SendEOF(&packets), nullptr);
}

TEST(FFmpegEncoder, RefusesAnEmptyFrameAndGoesOn) {
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video);
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.Open(video ? VideoSettings(AV_CODEC_ID_H264) : AudioSettings(false)),
              nullptr);
    std::vector<PacketPtr> packets;
    // A null frame is not taken as the end of the stream, as it would be in FFmpeg's own send
    // call. The video branch below shows that the encoder still accepts frames.
    const ErrorPtr error = encoder.EncodeFrame(nullptr, &packets);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, AVERROR(EINVAL));
    EXPECT_TRUE(packets.empty());
    // Nor is a frame or the end taken without a list for the packets.
    EXPECT_NE(encoder.EncodeFrame(video ? MovingScene(0) : Sine(1)[0], nullptr), nullptr);
    // Refused before the stream is ended, otherwise the three frames that follow would fail.
    EXPECT_NE(encoder.SendEOF(nullptr), nullptr);
    if (video) {
      EXPECT_EQ(EncodeFrames(encoder, 3).size(), 3u);
    }
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(FFmpegEncoder, ASettingOfTheWrongTypeThrowsAndAMissingOneIsRefused) {
  EncoderSettings wrong = VideoSettings(AV_CODEC_ID_H264);
  // The number is right but the type is double and not int. This is reported by an exception,
  // whereas a missing key comes back as an error object.
  wrong[Key::kVideoWidth] = 320.0;
  FFmpegEncoder encoder;
  EXPECT_THROW(encoder.Open(wrong), std::bad_cast);

  const struct {
    EncoderSettings settings;
    Key missing;
    const char* text;
  } cases[] = {
      {VideoSettings(AV_CODEC_ID_H264), Key::kVideoFramerate, "framerate must be set."},
      {VideoSettings(AV_CODEC_ID_H264), Key::kVideoHeight, "height must be set."},
      {VideoSettings(AV_CODEC_ID_H264), Key::kTimebase, "timebase must be set in setting."},
      {AudioSettings(false), Key::kAudioChannelLayout, "audio channel layout must be set."},
      {AudioSettings(false), Key::kAudioBitrate, "audiobitrate must be set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Erases from a copy, so the complete bag is still there for the second Open.
    EncoderSettings settings = c.settings;
    settings.erase(c.missing);
    FFmpegEncoder refused;
    const ErrorPtr error = refused.Open(settings);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, -57011103);
    EXPECT_EQ(error->description,
              std::string("open encoder failed while init context(") + c.text + ")");
    std::vector<PacketPtr> packets;
    // The kept error is returned before the frame is looked at, so a video frame serves even for
    // the audio cases.
    EXPECT_EQ(refused.EncodeFrame(MovingScene(0), &packets), error);
    // The same facade opens once the bag is whole.
    ASSERT_EQ(refused.Open(c.settings), nullptr);
  }
}

TEST(FFmpegEncoder, RefusesFormatsThatFFmpegDoesNotKnow) {
  // One value lies just below the valid formats and the other just past them, so neither has a
  // description in FFmpeg and both must be refused before one is used.
  for (const AVPixelFormat format : {AV_PIX_FMT_NONE, AV_PIX_FMT_NB}) {
    SCOPED_TRACE(format);
    EncoderSettings settings = VideoSettings(AV_CODEC_ID_H264);
    settings[Key::kVideoPixelFormat] = format;
    // The encoder is a temporary that is gone after this line; the returned error outlives it.
    const ErrorPtr error = FFmpegEncoder().Open(settings);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, -57011103);
  }
  for (const AVSampleFormat format : {AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_NB}) {
    SCOPED_TRACE(format);
    EncoderSettings settings = AudioSettings(false);
    settings[Key::kAudioSampleFormat] = format;
    EXPECT_NE(FFmpegEncoder().Open(settings), nullptr);
  }
}

}  // namespace
}  // namespace tvq

namespace tvq {
namespace {

TEST(FFmpegEncoder, AudioPacketsLastAsLongAsTheirSamples) {
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system);
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.Open(AudioSettings(system)), nullptr);
    std::vector<PacketPtr> packets;
    for (const FramePtr& frame : Sine(20)) ASSERT_EQ(encoder.EncodeFrame(frame, &packets), nullptr);
    ASSERT_EQ(encoder.SendEOF(&packets), nullptr);
    ASSERT_GE(packets.size(), 20u);
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      // In the 1/48000 time base an AAC packet of 1024 samples lasts 1024 ticks, and this must
      // hold for the packets flushed at the end as well.
      EXPECT_EQ(packets[i]->duration, 1024);
    }
  }
}

TEST(FFmpegEncoder, RefusesTimeBasesAndFrameRatesThatAreNotPositive) {
  // Covers zero in either part and a minus sign in either part, so checking the numerator alone or
  // the denominator alone would not be enough.
  const AVRational bad[] = {{0, 0}, {1, 0}, {0, 1}, {-1, 90000}, {1, -90000}};
  for (const AVRational rate : bad) {
    SCOPED_TRACE(std::to_string(rate.num) + "/" + std::to_string(rate.den));
    for (const Key key : {Key::kTimebase, Key::kVideoFramerate}) {
      EncoderSettings settings = VideoSettings(AV_CODEC_ID_H264);
      // Replaces one rational at a time and leaves the other valid, so the error can only come
      // from the key under test.
      settings[key] = rate;
      FFmpegEncoder encoder;
      const ErrorPtr error = encoder.Open(settings);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, -57011103);
      EXPECT_THAT(error->description, testing::HasSubstr("must be positive."));
    }
    EncoderSettings audio = AudioSettings(false);
    audio[Key::kTimebase] = rate;
    EXPECT_NE(FFmpegEncoder().Open(audio), nullptr);
  }
}

}  // namespace
}  // namespace tvq
