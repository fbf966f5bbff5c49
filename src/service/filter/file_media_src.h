#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/eventloop/event.h"
#include "media/eventloop/media_src.h"
#include "service/filter/media_filter.h"

namespace tvq {
class Demuxer;
class IOSource;
}  // namespace tvq

namespace service {

// Reads one file on a thread of its own and pushes the packets of its video, audio and data streams
// into their outputs, with times counted from the file's first packet.
//
// Make it with std::make_shared, set the outputs and options, and add it to a pipe. A stream
// without an output is skipped. Prepare initialises the outputs once; a source started without it
// fails at once. After Cancel it reads on until Close; the outputs drop what they get.
class FileMediaSrc : public tvq::MediaSrc,
                     public tvq::EventHandler,
                     public std::enable_shared_from_this<FileMediaSrc> {
 public:
  using Output = std::shared_ptr<MediaSource<tvq::PacketPtr>>;

  explicit FileMediaSrc(std::string url);
  ~FileMediaSrc() override;

  void set_video_output(Output output) { video_.output = std::move(output); }
  void set_audio_output(Output output) { audio_.output = std::move(output); }
  void set_data_output(Output output) { data_.output = std::move(output); }
  // Reads through `source` instead of opening the URL.
  void set_custom_source(std::shared_ptr<tvq::IOSource> source) {
    custom_source_ = std::move(source);
  }
  // Reads no faster than real time.
  void set_pacing(bool pacing) { pacing_ = pacing; }
  // Makes up a silent AAC stream for a file without audio.
  void set_silent_audio(bool silent_audio) { silent_audio_ = silent_audio; }
  // With segments, only they are read, one after the other with continuous times.
  void AddSegment(int64_t start_ms, int64_t end_ms) { segments_.push_back({start_ms, end_ms}); }

  // Opens the file, unless that has been done; Prepare does so too. It calls no output, so several
  // sources may be opened at the same time.
  [[nodiscard]] bool Open();

  // These need an open file. A stream that it lacks is null.
  tvq::Demuxer& demuxer() const { return *demuxer_; }
  AVStream* video_stream() const { return video_.ctx.stream; }
  AVStream* audio_stream() const { return audio_.ctx.stream; }
  AVStream* data_stream() const { return data_.ctx.stream; }
  bool IsAudioSynthesized() const { return silent_stream_ && audio_.output; }
  int64_t GetVideoDurationMs() const;
  int64_t GetAudioDurationMs() const;

  double GetProgress() override { return progress_; }
  bool Prepare() override;
  void Start() override;
  void Cancel() override;
  void Close() override;
  void Stop() override;

  void HandleEvent(const std::shared_ptr<tvq::Event>& event) override;

 private:
  // One stream of the file on its way to its output. Times are in the stream's time base.
  struct Track {
    bool IsActive() const { return ctx.stream != nullptr && output != nullptr; }

    StreamContext ctx;
    Output output;
    int64_t shift = 0;  // The length of the segments before the current one.
    int64_t last_dts = 0;
  };

  struct Segment {
    int64_t length_ms() const { return end_ms - start_ms; }

    int64_t start_ms;
    int64_t end_ms;
  };

  std::array<Track*, 3> tracks() { return {&video_, &audio_, &data_}; }
  std::vector<Track*> ActiveTracks();
  Track* ActiveTrackOf(const AVPacket& packet);
  bool InitOutput(Track& track);

  std::shared_ptr<tvq::Event> NewEvent(int what);
  // Takes over the error code of the track's output; returns the event that reports the failure.
  int FailedAt(const Track& track);

  // Each of these returns the event to go on with.
  int PerformStart();
  int PerformSeek();
  int PerformRead();
  int EndSegment(int64_t time_ms);
  int Send(Track& track, tvq::PacketPtr& packet);

  void PerformOnEnd();
  void PerformClose(const tvq::Event& event);

  void BeginRun(int64_t time_ms);
  void UpdateProgress(int64_t time_ms);
  bool SendSilenceUpTo(int64_t time_ms);
  int64_t EstimateEndMs() const;

  const std::string url_;
  std::shared_ptr<tvq::IOSource> custom_source_;
  std::vector<Segment> segments_;
  bool pacing_ = false;
  bool silent_audio_ = false;
  bool prepared_ = false;  // Written before Start.

  std::unique_ptr<tvq::Demuxer> demuxer_;
  tvq::StreamPtr silent_stream_;
  Track video_;
  Track audio_;
  Track data_;

  // These belong to the source's thread.
  size_t current_segment_ = 0;
  std::optional<int64_t> first_time_ms_;  // Of the current reading run.
  int64_t total_duration_ms_ = 0;
  std::chrono::steady_clock::time_point start_time_;
  int64_t silent_frames_sent_ = 0;

  std::atomic<double> progress_ = 0;

  // These belong to the pipe's thread.
  std::shared_ptr<tvq::EventDispatcher> dispatcher_;
  bool running_ = false;  // From Start until Close or Stop: the source's thread will answer.
};

}  // namespace service
