#include "service/transcode.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "base/file.h"
#include "base/log.h"
#include "gpu/cuda/cuda_device.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/toolbox/demux/demuxer.h"
#include "media/toolbox/mux/muxer.h"
#include "media/toolbox/pipe/media_pipe.h"
#include "service/filter/decode_filter.h"
#include "service/filter/encode_configure_filter.h"
#include "service/filter/encode_filter.h"
#include "service/filter/file_media_src.h"
#include "service/filter/frame_merge_filter.h"
#include "service/filter/frame_scaler_filter.h"
#include "service/filter/frame_sync_filter.h"
#include "service/filter/media_av_sync_filter.h"
#include "service/filter/mux_sink.h"
#include "service/filter/progress_filter.h"
#include "service/filter/queue_filter.h"
#include "service/source_info.h"

namespace service {
namespace {

using Sources = std::vector<std::shared_ptr<FileMediaSrc>>;

constexpr size_t kMaxSources = 2;
constexpr int kMaxHardwareH264Size = 4096;
constexpr int kDefaultFrameRate = 30;
constexpr size_t kCopyChunkSize = 1 << 20;

// Proxy-sized pictures. A quarter of a second of them lets the encoder go on while the decoders
// wait for each other, and the other way round.
constexpr int kEncoderQueueLength = 8;
// The scaler takes a group as soon as one of its lanes is free, and its lanes are where groups
// wait: each holds full-size pictures.
constexpr int kScalerQueueLength = 1;
// Scaling is about a twentieth of the work. Whole pictures, two groups at a time, keep up with the
// decoders even when the cores are busy with other work; bands of one picture on several threads
// would all wait for the slowest.
constexpr int kScalerThreads = 1;
constexpr int kScalerLanes = 2;
// Each thread holds a full-size picture and its own tables, some 29 MB at 2880 x 2880.
constexpr int kMaxDecoderThreads = 12;

// Until the encoder's look-ahead is full the decoders have the cores to themselves, and a decoder
// keeps only about two-thirds of its threads busy, as they wait for each other's pictures.
int DecoderThreads(const TransCodeParams& params) {
  const int sources = static_cast<int>(params.sourceFiles.size());
  return std::min(av_cpu_count() * 3 / (2 * sources), kMaxDecoderThreads);
}

// Anything but a regular file could block for ever when it is opened, as a named pipe does.
bool CanWriteTo(const std::string& path) {
  std::error_code error;
  return chisel::IsUsablePath(path) &&
         (chisel::IsFile(path) || !std::filesystem::exists(path, error));
}

// 0 when the output can be written, else the negated errno that the muxer would meet at its first
// packet, which can come after the whole clip has been encoded. Makes no file.
int OutputError(const std::string& path) {
  if (access(path.c_str(), W_OK) == 0) return 0;
  if (errno != ENOENT) return AVERROR(errno);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0 ? 0 : AVERROR(errno);
}

bool HasUsableFiles(const TransCodeParams& params) {
  const auto refuse = [](const char* reason, const auto& detail) {
    LOG(E) << reason << detail;
    return false;
  };
  const size_t count = params.sourceFiles.size();
  if (count == 0 || count > kMaxSources) return refuse("unsupported number of sources: ", count);
  if (!CanWriteTo(params.outputPath)) return refuse("output is not a file: ", params.outputPath);
  for (const std::string& path : params.sourceFiles) {
    if (!chisel::IsFile(path)) return refuse("source is not a file: ", path);
    if (chisel::IsSameFile(path, params.outputPath)) return refuse("output is a source: ", path);
  }
  return true;
}

// Probing a file decodes its first pictures on one thread, so all are opened at the same time.
bool OpenAll(const Sources& sources) {
  std::vector<std::future<bool>> opened;
  for (const auto& source : sources) {
    opened.push_back(std::async(std::launch::async, &FileMediaSrc::Open, source));
  }
  return std::ranges::all_of(opened, &std::future<bool>::get);
}

// One second.
int KeyFrameInterval(const AVStream& video) {
  const AVRational rate = video.r_frame_rate;
  return rate.num > 0 && rate.den > 0 ? rate.num / rate.den : kDefaultFrameRate;
}

std::shared_ptr<EncodeFilter> NewEncodeFilter(const TransCodeParams& params,
                                              const AVStream& video) {
  auto encoder = std::make_shared<EncodeFilter>(static_cast<AVCodecID>(params.codecId));
  encoder->SetBitRate(params.bitRate);
  encoder->SetUseHwaccel(params.hwEncode);
  encoder->SetGopSize(KeyFrameInterval(video));
  encoder->SetMaxBFrames(0);
  encoder->SetProfile("baseline");
  return encoder;
}

std::shared_ptr<MuxSink> NewSink(const std::string& path, tvq::Demuxer& first_source) {
  // Without the prefix FFmpeg would take "tcp:..." or "file:..." for a URL, and write elsewhere.
  auto sink = std::make_shared<MuxSink>("mp4", "file:" + path);
  for (const auto& [key, value] : first_source.GetAllMetadata()) {
    sink->muxer().set_metadata(key, value);
  }
  return sink;
}

chisel::FilePtr OpenOrLog(const std::string& path, const char* mode) {
  chisel::FilePtr file = chisel::OpenFile(path, mode);
  LOG_IF(E, !file) << "failed to open file :" << path;
  return file;
}

bool AppendRange(std::FILE* from, ByteRange range, std::FILE* to) {
  if (fseeko(from, range.offset, SEEK_SET) != 0 || fseeko(to, 0, SEEK_END) != 0) return false;
  std::vector<char> chunk(kCopyChunkSize);
  for (int64_t left = range.size; left > 0; left -= std::ssize(chunk)) {
    chunk.resize(std::min<int64_t>(left, kCopyChunkSize));
    if (std::fread(chunk.data(), chunk.size(), 1, from) != 1 ||
        std::fwrite(chunk.data(), chunk.size(), 1, to) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

TransCode::TransCode() : pipe_(std::make_shared<tvq::MediaPipe>()) {
  pipe_->SetEndCallback([this] { OnFinished(); });
  pipe_->SetStopCallback([this] { MarkEnded(); });
  pipe_->SetErrorCallback([this](int code) { OnError(code); });
}

TransCode::~TransCode() {
  Cancel();
  ReleasePipeline();
}

void TransCode::SetProgressCallback(std::function<void(int)> callback) {
  progress_callback_ = std::move(callback);
}

void TransCode::SetErrorCallback(std::function<void(int, std::string)> callback) {
  error_callback_ = std::move(callback);
}

bool TransCode::Start(TransCodeParams params) {
  {
    // A second pipeline would share the first one's decoders, sink and pipe.
    const std::lock_guard lock(mutex_);
    if (std::exchange(start_called_, true)) return false;
  }
  params_ = std::move(params);
  if (!CreatePipeline()) {
    MarkEnded();
    return false;
  }
  const int output_error = OutputError(params_.outputPath);
  const std::lock_guard lock(mutex_);
  if (state_ != State::kCreated) return true;
  if (output_error != 0) {
    // Under the lock, so that a Cancel that has returned hears nothing more.
    if (error_callback_) error_callback_(output_error, "err");
    state_ = State::kEnded;
    ended_.notify_all();
    return true;
  }
  state_ = State::kRunning;
  pipe_->Start();
  return true;
}

void TransCode::Wait() {
  AwaitEnd();
  // Now, or a caller of Cancel might be the last to hold the job and have to wait for this too.
  ReleasePipeline();
}

void TransCode::Cancel() {
  {
    const std::lock_guard lock(mutex_);
    if (state_ == State::kCreated) state_ = State::kEnded;
    if (state_ == State::kRunning) pipe_->Cancel();
  }
  AwaitEnd();
}

bool TransCode::HasEnded() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::kEnded;
}

bool TransCode::CreatePipeline() {
  tvq::InitFFmpeg();
  if (!HasUsableFiles(params_)) return false;
  had_trailer_ = FindTrailer(params_.sourceFiles.front()).value_or(ByteRange{}).size > 0;

  // The audio has a reader of its own, which can wait for the encoder without holding a lens up.
  Sources sources;
  for (const auto& path : params_.sourceFiles)
    sources.push_back(std::make_shared<FileMediaSrc>(path));
  const auto audio_source = std::make_shared<FileMediaSrc>(params_.sourceFiles.front());
  sources.push_back(audio_source);
  if (!OpenAll(sources) || !std::ranges::all_of(sources, &FileMediaSrc::video_stream)) return false;
  sources.pop_back();

  if (params_.useCuda && params_.hwDecode) tvq::CudaDevice().setDevice(0);
  const auto av_sync = std::make_shared<MediaAVSyncFilter>();
  const auto frame_sync = BuildSharedChain(*sources.front(), av_sync);
  for (const auto& source : sources) AddVideoSource(source, frame_sync);
  if (audio_source->audio_stream() != nullptr) {
    av_sync->set_has_audio(true);
    audio_source->set_audio_output(av_sync);
    pipe_->AddMediaSrc(audio_source);
  }
  LOG(I) << "init param";
  return pipe_->Prepare();
}

std::shared_ptr<FrameSyncFilter> TransCode::BuildSharedChain(
    const FileMediaSrc& first_source, const std::shared_ptr<MediaAVSyncFilter>& av_sync) {
  if (params_.codecId == AV_CODEC_ID_H264 &&
      std::max(params_.width, params_.height) > kMaxHardwareH264Size) {
    params_.hwEncode = false;
  }
  sink_ = NewSink(params_.outputPath, first_source.demuxer());
  auto frame_sync = std::make_shared<FrameSyncFilter>(params_);
  frame_sync->SetNext(std::make_shared<QueueFilter<FrameGroupPtr>>(kScalerQueueLength))
      ->SetNext(std::make_shared<FrameScalerFilter>(params_, kScalerThreads, kScalerLanes))
      ->SetNext(std::make_shared<FrameMergeFilter>(params_))
      ->SetNext(std::make_shared<QueueFilter<tvq::FramePtr>>(kEncoderQueueLength))
      ->SetNext(std::make_shared<EncodeConfigureFilter<tvq::FramePtr>>(params_))
      ->SetNext(
          std::make_shared<ProgressFilter>(first_source.GetVideoDurationMs(), progress_callback_))
      ->SetNext(NewEncodeFilter(params_, *first_source.video_stream()))
      ->SetNext(av_sync)
      ->SetNext(sink_);
  return frame_sync;
}

void TransCode::AddVideoSource(const std::shared_ptr<FileMediaSrc>& source,
                               const std::shared_ptr<FrameSyncFilter>& frame_sync) {
  const auto decoder = std::make_shared<DecodeFilter>();
  decoder->set_use_hwaccel(params_.hwDecode);
  decoder->set_output_sw_frame(false);
  decoder->set_thread_count(DecoderThreads(params_));
  decoder->SetNext(frame_sync);
  source->set_video_output(decoder);
  pipe_->AddMediaSrc(source);
}

bool TransCode::CopyMetaData(const std::string& source_path, const std::string& output_path) const {
  // Read once the proxy is complete, not held from the start: the copy is of what the source holds
  // then, and one that has lost its trailer since the start fails as any copy that cannot be made.
  // A source that had no trailer leaves nothing to copy, whatever has become of it.
  const std::optional<ByteRange> trailer = FindTrailer(source_path);
  const bool has_trailer = trailer && trailer->size > 0;
  if (!has_trailer && had_trailer_) {
    LOG(E) << "the trailer has gone from :" << source_path;
    return false;
  }
  // Not "ab", which would make a file of nothing but the trailer if the proxy has been removed;
  // and opened without a trailer too, so that a proxy removed during the job is no success.
  chisel::FilePtr output = OpenOrLog(output_path, "r+b");
  if (!output) return false;
  if (!has_trailer) return true;
  const chisel::FilePtr source = OpenOrLog(source_path, "rb");
  if (!source) return false;
  const bool copied =
      AppendRange(source.get(), *trailer, output.get()) && chisel::CloseFile(output.release());
  LOG_IF(E, !copied) << "failed to copy the trailer to :" << output_path;
  return copied;
}

void TransCode::OnFinished() {
  if (!sink_->wrote_video()) return OnError(AVERROR(ENODATA));
  if (!CopyMetaData(params_.sourceFiles.front(), params_.outputPath)) return OnError(AVERROR(EIO));
  if (progress_callback_) progress_callback_(100);
  MarkEnded();
}

void TransCode::OnError(int code) {
  if (error_callback_) error_callback_(code, "err");
  MarkEnded();
}

void TransCode::MarkEnded() {
  const std::lock_guard lock(mutex_);
  state_ = State::kEnded;
  ended_.notify_all();
}

void TransCode::AwaitEnd() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return state_ == State::kEnded; });
}

void TransCode::ReleasePipeline() {
  if (!pipe_) return;
  std::exchange(pipe_, nullptr)->Release();
  sink_.reset();
  // The allocator would keep hundreds of megabytes for a next job that may be hours away.
  malloc_trim(0);
}

}  // namespace service
