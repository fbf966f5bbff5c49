/*
 * Reads a media file as a chain of events on the dispatcher's thread: a step such as PerformRead
 * returns the next event, which HandleEvent posts, so other events can come in between two
 * packets. Prepare has to succeed before Start, and Close waits until the thread has closed the
 * outputs. A packet goes from the demuxer through PerformRead, which counts its times from the
 * start of the run, to Send, which adds the length of earlier segments and hands it to its track's
 * output. An error or the end posts no further read, which stops the chain.
 */
#include "service/filter/file_media_src.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/eventloop/event_dispatcher.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/codec_util.h"
#include "media/toolbox/demux/demuxer.h"

namespace service {
namespace {

enum SourceEvent : int {
  kEventStart = 0,
  kEventSeek = 1,
  kEventRead = 2,
  kEventCancel = 3,
  kEventClose = 4,
  kEventError = 5,
  kEventEnd = 6,
};

constexpr char kPromiseKey[] = "pr";
constexpr int64_t kScanWholeFile = 0;
constexpr int kAnyStream = -1;
constexpr int64_t kAacFrameSamples = 1024;
constexpr int kSilentSampleRate = 48000;

tvq::StreamPtr NewSilentStream() {
  tvq::StreamPtr stream =
      tvq::NewAACAVStream(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, /*channels=*/2,
                          kSilentSampleRate, nullptr, 0, {1, kSilentSampleRate});
  stream->index = 1;
  return stream;
}

// Multiplies before it divides, and callers pass a running count instead of adding up rounded
// durations, so nothing drifts: at 48000 Hz one frame gives 21 ms, but three give 64, not 63. The
// rate must not be zero.
int64_t AacFramesToMs(int64_t frames, int sample_rate) {
  return frames * kAacFrameSamples * 1000 / sample_rate;
}

// Some containers leave the decoding time of their first packets open.
int64_t DecodeTime(const AVPacket& packet) {
  if (packet.dts != AV_NOPTS_VALUE) return packet.dts;
  return packet.pts != AV_NOPTS_VALUE ? packet.pts : 0;
}

// A damaged file may hold any time at all, so sums saturate.
void ShiftTimes(AVPacket& packet, int64_t shift) {
  for (int64_t* time : {&packet.pts, &packet.dts}) {
    // An unset time stays unset; a shift would turn the marker into a number that looks like a
    // real time.
    if (*time != AV_NOPTS_VALUE) *time = av_sat_add64(*time, shift);
  }
}

}  // namespace

FileMediaSrc::FileMediaSrc(std::string url) : url_(std::move(url)) {}

FileMediaSrc::~FileMediaSrc() { LOG(V) << "~FileMediaSrc:" << chisel::MaskUrlCredentials(url_); }

bool FileMediaSrc::Open() {
  if (demuxer_) return true;
  auto demuxer = std::make_unique<tvq::Demuxer>(url_, kScanWholeFile);
  if (demuxer->Open(nullptr, custom_source_) != 0) return false;
  // Kept only once it is open, so a failed Open leaves no demuxer behind and the next call tries
  // again.
  demuxer_ = std::move(demuxer);
  video_.ctx.stream = demuxer_->GetVideoStream();
  audio_.ctx.stream = demuxer_->GetAudioStream();
  data_.ctx.stream = demuxer_->GetDataStream();
  return true;
}

int64_t FileMediaSrc::GetVideoDurationMs() const { return demuxer_->GetVideoDurationMs(); }

int64_t FileMediaSrc::GetAudioDurationMs() const {
  return IsAudioSynthesized() ? GetVideoDurationMs() : demuxer_->GetAudioDurationMs();
}

bool FileMediaSrc::Prepare() {
  if (prepared_) return true;
  if (!Open()) return false;
  if (audio_.ctx.stream == nullptr && silent_audio_) {
    silent_stream_ = NewSilentStream();
    audio_.ctx.stream = silent_stream_.get();
  }
  audio_.ctx.generatedAudio = IsAudioSynthesized();

  std::vector<Track*> initialised;
  for (Track* track : ActiveTracks()) {
    if (!InitOutput(*track)) {
      // Outputs that were already initialised are closed again, so a failed Prepare leaves none of
      // them half in use.
      for (Track* earlier : initialised) earlier->output->Close(earlier->ctx);
      return false;
    }
    initialised.push_back(track);
  }
  prepared_ = true;
  return true;
}

void FileMediaSrc::Start() {
  dispatcher_ = std::make_shared<tvq::EventDispatcher>(chisel::MaskUrlCredentials(url_));
  dispatcher_->Run();
  running_ = true;
  NewEvent(kEventStart)->Post();
}

void FileMediaSrc::Cancel() {
  if (!running_) return;
  // The flags and Abort come before the event, because the source's thread may be waiting inside
  // an output and could not handle the event until it is let go.
  video_.ctx.cancelled = true;
  audio_.ctx.cancelled = true;
  for (Track* track : tracks()) {
    if (track->output) track->output->Abort(track->ctx);
  }
  NewEvent(kEventCancel)->Post();
}

void FileMediaSrc::Close() {
  // A second Close, or one without a Start, returns here; no thread would answer it and the wait
  // would never end.
  if (!std::exchange(running_, false)) return;
  std::promise<void> closed;
  const std::future<void> done = closed.get_future();
  // The event carries only the address of a promise on this stack, which is why Close must wait.
  // Called on the source's own thread it would wait for itself.
  NewEvent(kEventClose)->SetData(kPromiseKey, &closed)->Post();
  done.wait();
  LOG(V) << "file_media_src:" << chisel::MaskUrlCredentials(url_) << " closed.";
}

void FileMediaSrc::Stop() {
  // The thread of a source that was never closed may be waiting inside one of its outputs.
  Cancel();
  running_ = false;
  if (dispatcher_) {
    dispatcher_->Stop();
    dispatcher_->Release();
  }
  LOG(V) << "file_media_src:" << chisel::MaskUrlCredentials(url_) << " released.";
}

void FileMediaSrc::HandleEvent(const std::shared_ptr<tvq::Event>& event) {
  switch (event->what()) {
    case kEventStart:
      LOG(V) << "file media src to start.";
      return NewEvent(PerformStart())->Post();
    case kEventSeek:
      return NewEvent(PerformSeek())->Post();
    case kEventRead:
      return NewEvent(PerformRead())->Post();
    case kEventCancel:
      return ReportState(kCancelled);
    case kEventClose:
      return PerformClose(*event);
    case kEventError:
      for (Track* track : tracks()) track->ctx.cancelled = true;
      return ReportState(kFailed);
    case kEventEnd:
      return PerformOnEnd();
    default:
      return;
  }
}

std::vector<FileMediaSrc::Track*> FileMediaSrc::ActiveTracks() {
  std::vector<Track*> active;
  std::ranges::copy_if(tracks(), std::back_inserter(active), &Track::IsActive);
  return active;
}

FileMediaSrc::Track* FileMediaSrc::ActiveTrackOf(const AVPacket& packet) {
  // By identity: the made-up stream has an index too, which may be that of one of the file's.
  const AVStream* stream = demuxer_->GetStream(packet.stream_index);
  for (Track* track : tracks()) {
    if (track->IsActive() && track->ctx.stream == stream) return track;
  }
  return nullptr;
}

bool FileMediaSrc::InitOutput(Track& track) {
  StreamContext& ctx = track.ctx;
  ctx.index = index();
  ctx.output_stream.codecpar = tvq::NewAVCodecParameters();
  return avcodec_parameters_copy(ctx.output_stream.codecpar.get(), ctx.stream->codecpar) >= 0 &&
         track.output->Init(ctx);
}

std::shared_ptr<tvq::Event> FileMediaSrc::NewEvent(int what) {
  // The event shares ownership of the source, so the source must already be held by a shared_ptr;
  // otherwise shared_from_this throws.
  return tvq::Event::Create(what, shared_from_this(), dispatcher_);
}

int FileMediaSrc::FailedAt(const Track& track) {
  set_error_code(track.ctx.errorCode);
  return kEventError;
}

int FileMediaSrc::PerformStart() {
  // Neither the file nor the outputs are ready.
  if (!prepared_) {
    set_error_code(AVERROR(EINVAL));
    return kEventError;
  }
  start_time_ = std::chrono::steady_clock::now();
  if (segments_.empty()) {
    total_duration_ms_ = std::max(GetVideoDurationMs(), GetAudioDurationMs());
    return kEventRead;
  }
  // Segments of 0 to 2000 ms and 5000 to 8000 ms make a total of 5000 ms, the scale for the
  // progress.
  for (const Segment& segment : segments_) total_duration_ms_ += segment.length_ms();
  return kEventSeek;
}

int FileMediaSrc::PerformSeek() {
  const int64_t start =
      av_rescale_q(segments_[current_segment_].start_ms, kMilliseconds, {1, AV_TIME_BASE});
  // Where the seek fails, reading goes on from where it is.
  std::ignore = demuxer_->Seek(kAnyStream, start, AVSEEK_FLAG_BACKWARD);
  return kEventRead;
}

int FileMediaSrc::PerformRead() {
  tvq::PacketPtr packet;
  const int ret = demuxer_->NextPacket(packet);
  if (ret == AVERROR_EOF) return kEventEnd;
  if (ret != 0) {
    set_error_code(kReadError);
    return kEventError;
  }

  const AVRational time_base = demuxer_->GetStream(packet->stream_index)->time_base;
  const int64_t time_ms = av_rescale_q(DecodeTime(*packet), time_base, kMilliseconds);
  // The first packet of the run sets the origin for all tracks, even if its own stream is skipped,
  // so they stay in step: with a first packet at 1400 ms, one at 1420 ms goes out at 20 ms.
  if (!first_time_ms_) BeginRun(time_ms);
  Track* track = ActiveTrackOf(*packet);
  if (track == nullptr) return kEventRead;

  ShiftTimes(*packet, av_sat_sub64(0, track->ctx.FromMs(*first_time_ms_)));
  if (pacing_) {
    const std::chrono::milliseconds due(track->ctx.ToMs(DecodeTime(*packet)));
    const auto elapsed = std::chrono::steady_clock::now() - start_time_;
    // A packet due at 500 ms when 480 ms have passed waits 20 ms. A late one gives a negative
    // duration, for which sleep_for returns at once.
    std::this_thread::sleep_for(due - duration_cast<std::chrono::milliseconds>(elapsed));
  }
  UpdateProgress(time_ms);
  if (!segments_.empty()) {
    // Compares the file's own time, taken before the shift, since segments are given in that time.
    // The packet that reaches the end is not sent.
    if (time_ms >= segments_[current_segment_].end_ms) return EndSegment(time_ms);
    if (progress_ >= 1) return kEventEnd;
  }
  return Send(*track, packet);
}

int FileMediaSrc::EndSegment(int64_t time_ms) {
  if (current_segment_ + 1 == segments_.size()) return kEventEnd;
  // Measured from the first packet read, not from the segment's start, because the packets before
  // the start were sent too. If the run began at 900 ms and ends at 2000, each shift grows by 1100
  // ms, in its track's own time base.
  const int64_t length_ms = av_sat_sub64(time_ms, *first_time_ms_);
  for (Track* track : ActiveTracks()) {
    track->shift = av_sat_add64(track->shift, track->ctx.FromMs(length_ms));
    if (track == &data_) continue;
    if (!track->output->Notify(track->ctx, {MediaEvent::kSegmentChange, track->shift})) {
      return FailedAt(*track);
    }
  }
  ++current_segment_;
  // Makes the next packet open a new run with an origin of its own.
  first_time_ms_.reset();
  return kEventSeek;
}

int FileMediaSrc::Send(Track& track, tvq::PacketPtr& packet) {
  ShiftTimes(*packet, track.shift);
  track.last_dts = DecodeTime(*packet);
  if (!track.output->Filter(track.ctx, packet)) return FailedAt(track);
  // Video drives the made-up audio: after each video packet, silence is filled in up to that
  // packet's decoding time, which already includes the shift.
  if (&track == &video_ && IsAudioSynthesized() &&
      !SendSilenceUpTo(video_.ctx.ToMs(video_.last_dts))) {
    return FailedAt(audio_);
  }
  return kEventRead;
}

void FileMediaSrc::PerformOnEnd() {
  LOG(V) << chisel::MaskUrlCredentials(url_) << " on end.";
  for (Track* track : ActiveTracks()) {
    if (!track->output->Notify(track->ctx, {MediaEvent::kEndOfInput})) {
      // Reports the failure in place of the end; kEnded goes out only when every active output has
      // accepted the end of input.
      return NewEvent(FailedAt(*track))->Post();
    }
  }
  ReportState(kEnded, EstimateEndMs());
}

void FileMediaSrc::PerformClose(const tvq::Event& event) {
  LOG(V) << "perform close";
  for (Track* track : ActiveTracks()) {
    if (track->output->Close(track->ctx)) continue;
    set_error_code(track->ctx.errorCode);
    ReportState(kFailed);
  }
  dispatcher_->Stop();
  std::promise<void>* closed = nullptr;
  // Set last, since it releases the thread waiting in Close, which may count on the outputs being
  // closed by then.
  if (event.GetDataCopy(kPromiseKey, &closed)) closed->set_value();
}

void FileMediaSrc::BeginRun(int64_t time_ms) {
  first_time_ms_ = time_ms;
  for (Track* track : ActiveTracks()) {
    // This time is in milliseconds of the file, unlike the shift sent with kSegmentChange, which
    // is in the track's time base.
    track->output->Notify(track->ctx, {MediaEvent::kStartTime, time_ms});
  }
}

void FileMediaSrc::UpdateProgress(int64_t time_ms) {
  if (total_duration_ms_ == 0) return;
  auto done_ms = static_cast<double>(time_ms);
  if (!segments_.empty()) {
    // Packets from before the segment's start count as zero. With segments of 0 to 2000 and 5000
    // to 8000 ms, a packet at 6500 gives 1500 + 2000 of 5000, so 0.7.
    done_ms = std::max(done_ms - segments_[current_segment_].start_ms, 0.0);
    for (size_t i = 0; i < current_segment_; ++i) done_ms += segments_[i].length_ms();
  }
  progress_ = done_ms / total_duration_ms_;
}

bool FileMediaSrc::SendSilenceUpTo(int64_t time_ms) {
  // The count lives on between calls and grows only after a frame was accepted. For video at 40 ms
  // the frames at 0 and 21 ms go out, and the one at 42 waits for a later call.
  for (;; ++silent_frames_sent_) {
    const int64_t silence_ms = AacFramesToMs(silent_frames_sent_, kSilentSampleRate);
    if (silence_ms > time_ms) return true;
    tvq::PacketPtr packet =
        tvq::NewAACPacket(nullptr, 0, audio_.ctx.FromMs(silence_ms), silent_stream_->index);
    if (!audio_.output->Filter(audio_.ctx, packet)) return false;
  }
}

// A stream that does not know its rate is left out.
int64_t FileMediaSrc::EstimateEndMs() const {
  // Stays -1 if neither stream qualifies; otherwise the later end wins, each being the last
  // decoding time plus one frame.
  int64_t end_ms = -1;
  const auto extend = [&](const Track& track, int64_t frame_ms) {
    end_ms = std::max(end_ms, av_sat_add64(track.ctx.ToMs(track.last_dts), frame_ms));
  };
  if (audio_.IsActive() && audio_stream()->codecpar->sample_rate > 0) {
    const int64_t frame_ms = AacFramesToMs(1, audio_stream()->codecpar->sample_rate);
    LOG(I) << "estimate audio frame duration:" << frame_ms;
    extend(audio_, frame_ms);
  }
  if (video_.IsActive() && video_stream()->avg_frame_rate.num > 0) {
    const AVRational rate = video_stream()->avg_frame_rate;
    // Rounds down: a rate of 30000/1001 gives 33 ms. The 64-bit factor keeps the product from
    // overflowing an int.
    const int64_t frame_ms = int64_t{1000} * rate.den / rate.num;
    LOG(I) << "estimate video frame duration:" << frame_ms;
    extend(video_, frame_ms);
  }
  return end_ms;
}

}  // namespace service
