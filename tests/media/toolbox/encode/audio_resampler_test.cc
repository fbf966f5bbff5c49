/*
 * Feeds generated tones to AudioResampler and compares samples, frame sizes and times with
 * FFmpeg's own filter or with figures worked out by hand. Output settings are made first, then
 * Convert appends finished frames to a vector, and Flush or a null frame brings out what is still
 * held back. Samples can wait inside in two places, the resampling filter and the queue that cuts
 * frames to size, so most tests flush before they count.
 */
#include "media/toolbox/encode/audio_resampler.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "media/ffmpeg/frame_util.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

using testing::ElementsAre;

// Passed to the resampler as its time unit, it makes frame times count microseconds, as Tone does.
constexpr int kMicroseconds = 1;

// Packed 16-bit stereo: another tone in each channel, from sample `first` on. Times in
// microseconds.
FramePtr Tone(int rate, int first, int count, int64_t start_time = 0) {
  const FramePtr frame = NewAudioAVFrame(AV_CH_LAYOUT_STEREO, rate, count, AV_SAMPLE_FMT_S16);
  auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
  // Walks over interleaved values: i / 2 is the sample and i % 2 the channel. The phase depends on
  // `first`, so tones cut from neighbouring ranges join without a jump.
  for (int i = 0; i < 2 * count; ++i) {
    samples[i] = std::lround(9000 * std::sin((first + i / 2) * (i % 2 == 0 ? 0.05 : 0.3)));
  }
  // Widened before multiplying, since 20000 * 1'000'000 does not fit an int. Sample 1000 at 48000
  // a second gets 20833.
  frame->pts = start_time + int64_t{first} * 1'000'000 / rate;
  return frame;
}

// Of packed or planar 16-bit frames.
std::vector<int16_t> Interleaved(const std::vector<FramePtr>& frames) {
  std::vector<int16_t> samples;
  for (const FramePtr& frame : frames) {
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = frame->format == AV_SAMPLE_FMT_S16P;
    for (int i = 0; i < frame->nb_samples * channels; ++i) {
      // With two planar channels value 5 is sample 2 of plane 1; in a packed frame it is simply
      // entry 5 of the only plane.
      const auto* plane = reinterpret_cast<const int16_t*>(frame->data[planar ? i % channels : 0]);
      samples.push_back(plane[planar ? i / channels : i]);
    }
  }
  return samples;
}

// Every frame starts where the samples before it end, give or take the rounding to whole samples.
void ExpectGaplessTimes(const std::vector<FramePtr>& frames, int rate) {
  int64_t samples = 0;
  for (const FramePtr& frame : frames) {
    EXPECT_EQ(frame->sample_rate, rate);
    // The first frame must start at about 0. The margin is one and a half samples, which is about
    // 47 microseconds at 32000 a second.
    EXPECT_NEAR(frame->pts, samples * 1e6 / rate, 1.5e6 / rate) << "at sample " << samples;
    samples += frame->nb_samples;
  }
}

TEST(AudioResampler, EqualsFfmpegsFilter) {
  const struct {
    int rate, channels;
    uint64_t mask;
    AVSampleFormat format;
    int frame_size;
  } cases[] = {
      {44100, 2, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16, 0},
      {44100, 2, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16P, 1024},
      {96000, 2, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16, 333},
      {8000, 1, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16, 1024},
  };
  const support::TempDir dir;
  const FramePtr whole = Tone(48000, 0, 20000);
  // Four bytes a sample: two channels of 16 bits.
  const std::string source =
      support::WriteFile(dir / "in", {reinterpret_cast<char*>(whole->data[0]), 20000 * 4});

  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.frame_size);
    AudioResampler resampler(kMicroseconds);
    resampler.SetOutputSampleRate(c.rate);
    resampler.SetOutputChannelLayout(c.channels, c.mask);
    resampler.SetOutputSampleFormat(c.format);
    resampler.SetOutputFrameSize(c.frame_size);
    std::vector<FramePtr> out;
    // The same signal as `whole`, but in 20 pieces, so a fault at the seams between input frames
    // would show in the comparison.
    for (int first = 0; first < 20000; first += 1000) {
      ASSERT_EQ(resampler.Convert(Tone(48000, first, 1000).get(), &out), 0);
    }
    // A null frame marks the end and drains the filter; without it the last samples would be
    // missing from the comparison.
    ASSERT_EQ(resampler.Convert(nullptr, &out), 0);
    ExpectGaplessTimes(out, c.rate);

    const std::string bytes = support::RunFfmpeg(
        "-f s16le -ar 48000 -ac 2 -i " + source + " -af aresample=" + std::to_string(c.rate) +
        " -ac " + std::to_string(c.channels) + " -f s16le -");
    std::vector<int16_t> expected(bytes.size() / 2);
    std::memcpy(expected.data(), bytes.data(), bytes.size());
    const std::vector<int16_t> actual = Interleaved(out);
    // The lengths may differ by two samples in each channel, and the loop below compares the part
    // that both have.
    ASSERT_NEAR(actual.size(), expected.size(), 2 * c.channels);
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
      ASSERT_NEAR(actual[i], expected[i], 1) << i;
    }
  }
}

TEST(AudioResampler, ByDefaultOnlyCutsFrames) {
  AudioResampler resampler(/*time_unit=*/0);
  resampler.SetOutputFrameSize(1024);
  std::vector<FramePtr> in, out;
  std::vector<unsigned> pending;
  for (int i = 0; i < 3; ++i) {
    in.push_back(Tone(8000, i * 1000, 1000));
    // With time unit 0 the times are milliseconds: 1000 samples at 8000 a second last 125.
    in.back()->pts = i * 125;
    ASSERT_EQ(resampler.Convert(in.back().get(), &out), 0);
    pending.push_back(resampler.GetPendingSampleCount());
  }
  ASSERT_EQ(resampler.Flush(&out), 0);
  // One output frame takes 1024 samples: 1000 is too few, 2000 leaves 976, and 1976 leaves 952,
  // which come out with the flush.
  EXPECT_THAT(pending, ElementsAre(1000, 976, 952));
  EXPECT_EQ(resampler.GetPendingSampleCount(), 0);
  EXPECT_EQ(Interleaved(out), Interleaved(in));
  ASSERT_EQ(out.size(), 3);
  // 1024 samples at 8000 a second last 128 ms, so the second frame starts inside the first input
  // frame's successor and its time has to be computed.
  EXPECT_EQ(out[1]->pts, 128);
  EXPECT_EQ(out[2]->pts, 256);
  EXPECT_EQ(out[2]->nb_samples, 952);
}

TEST(AudioResampler, DrainsTheOldRateBeforeTheNewOneBegins) {
  AudioResampler resampler(kMicroseconds);
  resampler.SetOutputSampleRate(32000);
  std::vector<FramePtr> out;
  // Both inputs last 100 ms, and the second starts at 100'000 microseconds, where the first ends.
  ASSERT_EQ(resampler.Convert(Tone(44100, 0, 4410).get(), &out), 0);
  ASSERT_EQ(resampler.Convert(Tone(48000, 0, 4800, 100'000).get(), &out), 0);
  ASSERT_EQ(resampler.Flush(&out), 0);
  EXPECT_EQ(out.size(), 4);
  ExpectGaplessTimes(out, 32000);
  // 200 ms at 32000 a second are 6400 samples. The vector holds two values for each, hence the
  // division.
  EXPECT_NEAR(Interleaved(out).size() / 2, 6400, 2);
}

TEST(AudioResampler, RefusesATimeBaseThatIsNoUnit) {
  const support::LogCapture log;
  // The tone itself is valid, so the refusals below can come only from the time base.
  const FramePtr tone = Tone(8000, 0, 800);
  for (const AVRational time_base : {AVRational{0, 1}, AVRational{1, 0}, AVRational{-1, 1000}}) {
    SCOPED_TRACE(time_base.num * 10 + time_base.den);
    AudioResampler resampler(time_base);
    resampler.SetOutputSampleRate(44100);
    std::vector<FramePtr> out;
    EXPECT_EQ(resampler.Convert(tone.get(), &out), AVERROR(EINVAL));
    EXPECT_EQ(resampler.Flush(&out), AVERROR(EINVAL));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(log.Contains("audio resampler time base 0/1 is no unit of time"));
}

TEST(AudioResampler, TimesAtTheEndsOfTheirRangeNeverWrap) {
  // The smallest int64 is AV_NOPTS_VALUE and means no time, so the lower case starts one above it.
  // At the upper end a single tone of 100'000 microseconds already passes the range.
  for (const int64_t start :
       {std::numeric_limits<int64_t>::max() - 5, std::numeric_limits<int64_t>::min() + 1}) {
    SCOPED_TRACE(start);
    AudioResampler resampler(kMicroseconds);
    resampler.SetOutputSampleRate(44100);
    resampler.SetOutputFrameSize(300);
    std::vector<FramePtr> out;
    for (int i = 0; i < 3; ++i) {
      const FramePtr tone = Tone(8000, i * 800, 800);
      tone->pts = start;
      ASSERT_EQ(resampler.Convert(tone.get(), &out), 0);
    }
    ASSERT_EQ(resampler.Flush(&out), 0);
    ASSERT_FALSE(out.empty());
    for (const FramePtr& frame : out) {
      // A time that cannot be expressed may be left unset.
      if (frame->pts == AV_NOPTS_VALUE) continue;
      // A sum that wrapped around would change its sign, which is what this looks for.
      EXPECT_EQ(frame->pts > 0, start > 0) << frame->pts;
    }
  }
}

TEST(AudioResampler, RefusesToWorkWithoutAnOutputAndChangesNothing) {
  AudioResampler resampler(kMicroseconds);
  resampler.SetOutputFrameSize(100);
  const FramePtr tone = Tone(8000, 0, 800);
  EXPECT_EQ(resampler.Convert(tone.get(), nullptr), AVERROR(EINVAL));
  EXPECT_EQ(resampler.Convert(nullptr, nullptr), AVERROR(EINVAL));
  EXPECT_EQ(resampler.Flush(nullptr), AVERROR(EINVAL));
  // The refused calls must not have queued the tone, or it would appear twice in the output below.
  EXPECT_EQ(resampler.GetPendingSampleCount(), 0);
  std::vector<FramePtr> out;
  ASSERT_EQ(resampler.Convert(tone.get(), &out), 0);
  ASSERT_EQ(resampler.Flush(&out), 0);
  // 800 samples cut into frames of 100.
  EXPECT_EQ(out.size(), 8);
  EXPECT_EQ(Interleaved(out), Interleaved({tone}));
}

TEST(AudioResampler, CarriesOnAfterABadFrameAndAfterReset) {
  const support::LogCapture log;
  AudioResampler resampler(kMicroseconds);
  resampler.SetOutputSampleRate(48000);
  // Larger than what two good tones yield. Each gives about 4800 samples at the new rate, so about
  // 9600 wait and no frame comes out before the reset.
  resampler.SetOutputFrameSize(10000);
  std::vector<FramePtr> out;
  const FramePtr good = Tone(8000, 0, 800);
  const FramePtr bad = Tone(8000, 0, 800);
  bad->sample_rate = 0;
  // The bad frame comes twice in a row because the second must fail as the first did and not pass
  // as a format already set up. The good one after it has to work again.
  for (const FramePtr& frame : {good, bad, bad, good}) {
    EXPECT_EQ(resampler.Convert(frame.get(), &out), frame == good ? 0 : AVERROR(EINVAL));
  }
  EXPECT_TRUE(log.Contains("swr init failed, Invalid argument"));
  // Half of the filter's 32 taps.
  EXPECT_EQ(resampler.GetDelayMs(), 2);

  // Drops the samples that wait in the filter and in the queue, so the flush that follows has
  // nothing to give.
  resampler.Reset();
  EXPECT_EQ(resampler.GetDelayMs(), 0);
  ASSERT_EQ(resampler.Flush(&out), 0);
  EXPECT_TRUE(out.empty());

  good->pts = AV_NOPTS_VALUE;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(resampler.Convert(good.get(), &out), 0);
  ASSERT_EQ(resampler.Flush(&out), 0);
  // Three tones make about 14400 samples: one full frame of 10000 and a rest of about 4400.
  ASSERT_EQ(out.size(), 2);
  // Input without times gives output without times, even for a later frame whose offset from the
  // first is known.
  EXPECT_EQ(out[1]->pts, AV_NOPTS_VALUE);
}

TEST(AudioResampler, AFirstFrameThatCannotBeConvertedLeavesTheOutputUnset) {
  struct Case {
    const char* name;
    void (*spoil)(AVFrame&);
  };
  const Case cases[] = {
      {"sample format", [](AVFrame& frame) { frame.format = 999; }},
      {"sample rate", [](AVFrame& frame) { frame.sample_rate = -8000; }},
      {"layout", [](AVFrame& frame) { frame.ch_layout.u.mask = ~uint64_t{0}; }},
  };
  // The output settings are left open, so the first frame that can be converted decides them. A
  // spoiled frame ahead of it must not have fixed any.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    AudioResampler resampler(kMicroseconds);
    std::vector<FramePtr> out;
    const FramePtr bad = Tone(8000, 0, 800);
    test.spoil(*bad);
    EXPECT_LT(resampler.Convert(bad.get(), &out), 0);
    const FramePtr good = Tone(8000, 0, 800);
    ASSERT_EQ(resampler.Convert(good.get(), &out), 0);
    ASSERT_EQ(resampler.Flush(&out), 0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0]->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(out[0]->sample_rate, 8000);
    EXPECT_EQ(out[0]->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
    // The output takes the good frame's own format, so its samples come through unchanged.
    EXPECT_EQ(Interleaved(out), Interleaved({good}));
  }
}

}  // namespace
}  // namespace tvq
