#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/transcode_params.h"

namespace tvq {
class MediaPipe;
}

namespace service {

class FileMediaSrc;
class FrameSyncFilter;
class MediaAVSyncFilter;
class MuxSink;

// One job: makes a proxy from the sources and appends the first source's camera trailer to it.
//
// A started job ends in exactly one way: with progress 100, once the file is complete; with one
// call of the error callback; or, when cancelled, in silence. No callback runs after Wait has
// returned. Cancel is safe from any thread, but not from a callback.
class TransCode {
 public:
  TransCode();
  ~TransCode();

  TransCode(const TransCode&) = delete;
  TransCode& operator=(const TransCode&) = delete;

  // Before Start. Both are called on the job's threads; a percentage may come more than once.
  void SetProgressCallback(std::function<void(int percent)> callback);
  void SetErrorCallback(std::function<void(int code, std::string text)> callback);

  // False, with nothing started and nothing written, when the pipeline cannot be built, and for
  // every call after the first. An output that cannot be written ends the job at once, with its
  // error, before any progress.
  [[nodiscard]] bool Start(TransCodeParams params);

  // For the thread that has started the job: blocks until it has ended and let go of its threads,
  // files and memory.
  void Wait();

  // Returns once the job writes nothing more. One that has not started yet never will.
  void Cancel();

  bool HasEnded() const;

 private:
  enum class State { kCreated, kRunning, kEnded };

  bool CreatePipeline();
  std::shared_ptr<FrameSyncFilter> BuildSharedChain(
      const FileMediaSrc& first_source, const std::shared_ptr<MediaAVSyncFilter>& av_sync);
  void AddVideoSource(const std::shared_ptr<FileMediaSrc>& source,
                      const std::shared_ptr<FrameSyncFilter>& frame_sync);

  // True also for a source without a trailer, or gone, unless it had one when the job began; false
  // when the output has gone.
  bool CopyMetaData(const std::string& source_path, const std::string& output_path) const;

  // These run on the pipe's thread.
  void OnFinished();
  void OnError(int code);

  void MarkEnded();
  void AwaitEnd();
  void ReleasePipeline();

  std::function<void(int)> progress_callback_;
  std::function<void(int, std::string)> error_callback_;
  TransCodeParams params_;
  bool had_trailer_ = false;  // The first source's, when the job began.
  std::shared_ptr<MuxSink> sink_;
  std::shared_ptr<tvq::MediaPipe> pipe_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  State state_ = State::kCreated;
  bool start_called_ = false;
};

}  // namespace service
