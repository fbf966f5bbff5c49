/*
 * Converts audio frames to one output format and, if `frame_size_` is positive, cuts them into
 * frames of that many samples. `Convert` prepares the resampler for the frame's format, queues the
 * converted samples in `out_frames_` and lets `Output` hand over what is complete. When the input
 * format changes, or on a flush, the samples still inside the resampler are drained into the same
 * queue. Times are counted in `time_base_` and corrected for the resampler's delay.
 */
#include "media/toolbox/encode/audio_resampler.h"

#include <algorithm>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

constexpr int kBufferAlignment = 32;
constexpr int kMillisecondsPerSecond = 1000;

// Only a native order stores its channels as a mask; in other orders the union may hold something
// else.
uint64_t MaskOf(const AVChannelLayout& layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

// Without any channel for a mask of 0.
AVChannelLayout LayoutOf(uint64_t mask) {
  AVChannelLayout layout = {};
  av_channel_layout_from_mask(&layout, mask);
  return layout;
}

// Without a time where the shift leaves the range of times.
int64_t Shifted(int64_t pts, int64_t offset) {
  int64_t shifted = 0;
  // `AV_NOPTS_VALUE` is itself a number, and adding to it would give what looks like a real time.
  if (pts == AV_NOPTS_VALUE || __builtin_add_overflow(pts, offset, &shifted)) return AV_NOPTS_VALUE;
  return shifted;
}

// Fills `frame` as far as there are samples, and shortens it to those. Without `in`, drains.
int ConvertInto(SwrContext* resampler, AVFrame& frame, const AVFrame* in) {
  // `nb_samples` of the output is its room here, and becomes the number of samples written below.
  const int outSamples =
      swr_convert(resampler, frame.extended_data, frame.nb_samples,
                  in != nullptr ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                  in != nullptr ? in->nb_samples : 0);
  if (outSamples < 0) {
    LOG(E) << "swr convert met error, " << AVErrorToString(outSamples);
    return outSamples;
  }
  CHECK_OP(outSamples, frame.nb_samples, <=);
  frame.nb_samples = outSamples;
  return 0;
}

}  // namespace

int AudioResampler::Convert(const AVFrame* in, std::vector<FramePtr>* out) {
  if (in == nullptr) return Flush(out);
  if (!HasTimeBase() || out == nullptr) return AVERROR(EINVAL);
  // A layout whose mask names other channels than the frame holds would be read past its planes.
  if (av_channel_layout_check(&in->ch_layout) == 0) {
    LOG(E) << "audio resampler input of " << in->ch_layout.nb_channels
           << " channels without a sound layout";
    return AVERROR(EINVAL);
  }
  const Format input{in->format, MaskOf(in->ch_layout), in->sample_rate};
  // What the output takes from a frame that cannot be converted stays unset.
  const Format unset = output_;
  // Only unset fields are filled. With a set rate of 48000, a first frame of 44100 gives the
  // sample format and channels but not the rate. Later frames in other formats are converted to
  // the same output.
  if (output_.sample_format == AV_SAMPLE_FMT_NONE) output_.sample_format = input.sample_format;
  if (output_.channel_mask == 0) output_.channel_mask = input.channel_mask;
  if (output_.rate == 0) output_.rate = input.rate;

  if (const int ret = PrepareFor(input); ret < 0) {
    output_ = unset;
    return ret;
  }
  if (const int ret = Resample(*in); ret < 0) return ret;
  return Output(out, /*flush=*/false);
}

int AudioResampler::Flush(std::vector<FramePtr>* out) {
  if (!HasTimeBase() || out == nullptr) return AVERROR(EINVAL);
  const int ret = PushDelayed();
  return ret < 0 ? ret : Output(out, /*flush=*/true);
}

int64_t AudioResampler::GetDelayMs() const {
  // Counts only what the resampler holds, not the samples waiting in `out_frames_`.
  return resampler_ ? swr_get_delay(resampler_.get(), kMillisecondsPerSecond) : 0;
}

unsigned AudioResampler::GetPendingSampleCount() const {
  unsigned count = 0;
  for (const auto& [frame, consumed] : out_frames_) count += frame->nb_samples - consumed;
  return count;
}

// Drops the delayed samples without draining them. `output_` stays, including what an earlier
// frame filled in.
void AudioResampler::Reset() {
  out_frames_.clear();
  resampler_.reset();
}

int AudioResampler::PrepareFor(const Format& input) {
  if (resampler_ && input == input_) return 0;
  // Has to run while the old resampler and `input_` are in place, because the time of the drained
  // samples depends on the old input rate.
  if (const int ret = PushDelayed(); ret < 0) return ret;
  resampler_.reset();

  AVChannelLayout out_layout = LayoutOf(output_.channel_mask);
  AVChannelLayout in_layout = LayoutOf(input.channel_mask);
  SwrContext* created = nullptr;
  int ret = swr_alloc_set_opts2(
      &created, &out_layout, static_cast<AVSampleFormat>(output_.sample_format), output_.rate,
      &in_layout, static_cast<AVSampleFormat>(input.sample_format), input.rate, 0, nullptr);
  // Takes ownership before `swr_init`, so a failure frees the context. `resampler_` is then empty,
  // and the next frame builds a new one.
  UniqueHandle<SwrContext, swr_free> resampler(created);
  if (ret >= 0) ret = swr_init(created);
  if (ret < 0) {
    LOG(E) << "swr init failed, " << AVErrorToString(ret);
    return ret;
  }
  resampler_ = std::move(resampler);
  input_ = input;
  return 0;
}

int AudioResampler::Resample(const AVFrame& in) {
  // Keeps properties and the sample count, but no samples, for `PushDelayed`. As this follows
  // `PrepareFor` directly, a drain that finds a resampler also finds a last input.
  last_input_ = NewAVFrame();
  av_frame_copy_props(last_input_.get(), &in);
  last_input_->nb_samples = in.nb_samples;

  // Read before the conversion changes it. The delayed samples come out first, so the result
  // starts earlier than the input: in milliseconds, 480 samples at 48000 turn a time of 100 into
  // 90.
  const int64_t delay = std::max<int64_t>(swr_get_delay(resampler_.get(), output_.rate), 0);
  const int room = swr_get_out_samples(resampler_.get(), in.nb_samples);
  if (room < 0) return room;
  // `av_frame_get_buffer` refuses a frame of 0 samples, hence at least 1.
  const FramePtr frame = NewOutputFrame(in, std::max(room, 1));
  if (!frame) return AVERROR(ENOMEM);
  if (const int ret = ConvertInto(resampler_.get(), *frame, &in); ret < 0) return ret;
  frame->pts = Shifted(in.pts, -Duration(delay, output_.rate));
  out_frames_.push_back({frame});
  return 0;
}

// The drained samples end where the last input ended.
int AudioResampler::PushDelayed() {
  if (!resampler_) return 0;
  const int64_t delay = swr_get_delay(resampler_.get(), output_.rate);
  if (delay <= 0) return 0;
  const FramePtr frame = NewOutputFrame(*last_input_, static_cast<int>(delay));
  if (!frame) return AVERROR(ENOMEM);
  if (const int ret = ConvertInto(resampler_.get(), *frame, nullptr); ret < 0) return ret;
  // In milliseconds, a last input at 100 with 960 samples at 48000 ends at 120; 480 drained
  // samples at the same rate then start at 110.
  frame->pts = Shifted(last_input_->pts, Duration(last_input_->nb_samples, input_.rate) -
                                             Duration(frame->nb_samples, output_.rate));
  if (frame->nb_samples > 0) out_frames_.push_back({frame});
  return 0;
}

int AudioResampler::Output(std::vector<FramePtr>* out, bool flush) {
  if (frame_size_ <= 0) {
    for (PendingFrame& pending : out_frames_) out->push_back(std::move(pending.frame));
    out_frames_.clear();
    return 0;
  }
  int pending = static_cast<int>(GetPendingSampleCount());
  // With a frame size of 1024 and 2500 samples pending, two frames go out and 452 samples wait. A
  // flush sends those as a shorter last frame.
  while (pending >= (flush ? 1 : frame_size_)) {
    FramePtr frame = TakeFrame(std::min(pending, frame_size_));
    // `TakeFrame` allocates before it touches the queue, so no samples are lost here.
    if (!frame) return AVERROR(ENOMEM);
    pending -= frame->nb_samples;
    out->push_back(std::move(frame));
  }
  return 0;
}

FramePtr AudioResampler::TakeFrame(int samples) {
  const PendingFrame& first = out_frames_.front();
  const FramePtr frame = NewOutputFrame(*first.frame, samples);
  if (!frame) return nullptr;
  // Has to come before the loop, which advances `consumed` and may remove `first` from the queue.
  // The time is that of the first sample taken, even if the frame spans several queued ones.
  frame->pts = Shifted(first.frame->pts, Duration(first.consumed, output_.rate));

  for (int filled = 0; filled < samples;) {
    CHECK_EQ(out_frames_.empty(), false);
    auto& [oldest, consumed] = out_frames_.front();
    // For 1024 samples with 400 left in the oldest frame, the first round copies 400 and the next
    // up to 624.
    const int count = std::min(oldest->nb_samples - consumed, samples - filled);
    av_samples_copy(frame->extended_data, oldest->extended_data, filled, consumed, count,
                    frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
    filled += count;
    consumed += count;
    // Comes last, because `oldest` and `consumed` refer into the entry that is removed.
    if (consumed == oldest->nb_samples) out_frames_.pop_front();
  }
  return frame;
}

// Empty without memory.
FramePtr AudioResampler::NewOutputFrame(const AVFrame& properties, int samples) const {
  FramePtr frame = NewAVFrame();
  if (av_frame_copy_props(frame.get(), &properties) < 0) return nullptr;
  // These replace the input's values, as the properties come from an input frame or a queued one.
  // The callers set the time themselves.
  frame->format = output_.sample_format;
  frame->sample_rate = output_.rate;
  frame->ch_layout = LayoutOf(output_.channel_mask);
  frame->nb_samples = samples;
  return av_frame_get_buffer(frame.get(), kBufferAlignment) < 0 ? nullptr : frame;
}

bool AudioResampler::HasTimeBase() const {
  LOG_IF(E, time_base_.num <= 0 || time_base_.den <= 0)
      << "audio resampler time base " << time_base_.num << "/" << time_base_.den
      << " is no unit of time";
  // `Duration` divides by the numerator, so `Convert` and `Flush` ask this first.
  return time_base_.num > 0 && time_base_.den > 0;
}

// In the time base, truncated.
int64_t AudioResampler::Duration(int64_t samples, int rate) const {
  // In milliseconds, 1024 samples at 44100 give 1024000 / 44100 = 23. The divisor is widened so
  // that numerator times rate does not overflow an `int`.
  return samples * time_base_.den / (int64_t{time_base_.num} * rate);
}

}  // namespace tvq
