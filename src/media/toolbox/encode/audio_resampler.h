#pragma once

#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libswresample/swresample.h>
}

#include "media/ffmpeg/handles.h"

namespace tvq {

// Converts audio frames to one sample format, channel layout and rate, and can cut them to one
// length. Times stay right across the filter's delay, and across changes of the input's format.
// Channel layouts are masks of `AV_CH_*` bits. Not thread-safe.
class AudioResampler {
 public:
  // The unit of every frame's pts, in and out. Without a positive one, `Convert` and `Flush` fail
  // with AVERROR(EINVAL).
  explicit AudioResampler(AVRational time_base) : time_base_(time_base) {}
  // 1 for microseconds; anything else for milliseconds.
  explicit AudioResampler(int time_unit)
      : AudioResampler(AVRational{1, time_unit == 1 ? 1'000'000 : 1'000}) {}

  // Before the first `Convert`. What is left unset (-1 for the format, 0 for the others) is taken
  // from the first frame that can be converted; without a frame size, each input gives one output.
  void SetOutputSampleFormat(int format) { output_.sample_format = format; }
  void SetOutputChannelLayout(int channels, uint64_t mask) {
    output_.channel_mask = channels != 0 ? mask : 0;
  }
  void SetOutputSampleRate(int rate) { output_.rate = rate; }
  void SetOutputFrameSize(int samples) { frame_size_ = samples; }

  // Appends the frames that are complete to `out`. A null `in` flushes. Both return 0 or a
  // negative FFmpeg code; without `out` they fail with AVERROR(EINVAL) and change nothing; a frame
  // whose channel layout does not match its channel count is refused with AVERROR(EINVAL).
  [[nodiscard]] int Convert(const AVFrame* in, std::vector<FramePtr>* out);
  // Appends all that is held back; the last frame may be short.
  [[nodiscard]] int Flush(std::vector<FramePtr>* out);

  // Of the samples inside the filter.
  int64_t GetDelayMs() const;
  // Converted samples that wait for their frame to fill.
  unsigned GetPendingSampleCount() const;

  // Drops all that is held back. The output format stays.
  void Reset();

 private:
  struct Format {
    int sample_format = AV_SAMPLE_FMT_NONE;
    uint64_t channel_mask = 0;
    int rate = 0;

    bool operator==(const Format&) const = default;
  };

  struct PendingFrame {
    FramePtr frame;
    int consumed = 0;  // Samples.
  };

  bool HasTimeBase() const;
  int PrepareFor(const Format& input);
  int Resample(const AVFrame& in);
  int PushDelayed();
  int Output(std::vector<FramePtr>* out, bool flush);
  FramePtr TakeFrame(int samples);
  FramePtr NewOutputFrame(const AVFrame& properties, int samples) const;
  int64_t Duration(int64_t samples, int rate) const;

  const AVRational time_base_;
  Format output_;
  int frame_size_ = 0;
  UniqueHandle<SwrContext, swr_free> resampler_;
  Format input_;         // What the resampler was built for.
  FramePtr last_input_;  // Its properties and sample count; no samples.
  std::deque<PendingFrame> out_frames_;
};

}  // namespace tvq
