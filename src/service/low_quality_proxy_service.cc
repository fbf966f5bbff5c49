/*
 * Turns a transcoding request into a job and holds the call open until the job has ended. The
 * job's callbacks write progress and errors to the client through a reply stream that lives as
 * long as the call. Jobs sit in a shared list, through which another call can cancel them.
 */
#include "service/low_quality_proxy_service.h"

#include <mutex>
#include <string>
#include <utility>

#include "service/proxy_request.h"

namespace service {
namespace {

using LowQualityProxy::LowQualityProxyReply;
using LowQualityProxy::LowQualityProxyRequest;

constexpr int kParseFailed = -100;
constexpr int kPipelineFailed = -99;

// The replies to one request. Thread-safe. A client that has gone does not stop its job.
class ReplyStream {
 public:
  ReplyStream(const LowQualityProxyRequest& request,
              grpc::ServerWriter<LowQualityProxyReply>& writer)
      : request_(request), writer_(writer) {}

  // Only changes are written, and never 0, which marks an error reply.
  void WriteProgress(int percent) {
    // A gRPC writer takes one Write at a time, so both kinds of reply share this mutex.
    const std::lock_guard lock(mutex_);
    // Percentages 0, 5, 5, 6 send only 5 and 6; a 0 returns before the exchange and leaves the
    // last value alone.
    if (percent == 0 || std::exchange(last_progress_, percent) == percent) return;
    LowQualityProxyReply reply = NewReply();
    reply.set_progress(percent);
    writer_.Write(reply);
  }

  void WriteError(int code, std::string text) {
    const std::lock_guard lock(mutex_);
    LowQualityProxyReply reply = NewReply();
    reply.set_errorcode(code);
    reply.set_errorinfo(std::move(text));
    writer_.Write(reply);
  }

 private:
  LowQualityProxyReply NewReply() const {
    LowQualityProxyReply reply;
    reply.set_requestid(request_.requestid());
    reply.set_uuid(request_.uuid());
    return reply;
  }

  const LowQualityProxyRequest& request_;
  grpc::ServerWriter<LowQualityProxyReply>& writer_;
  std::mutex mutex_;
  int last_progress_ = 0;
};

}  // namespace

grpc::Status LowQualityProxyServiceImp::SendRequestStreamReply(
    grpc::ServerContext*, const LowQualityProxyRequest* request,
    grpc::ServerWriter<LowQualityProxyReply>* writer) {
  ReplyStream replies(*request, *writer);
  // Listed before the request is parsed, so a Cancel that comes during parsing finds the job;
  // Start then leaves it ended and Wait returns.
  const auto job = jobs_.Add(request->outputpath());
  // Set before Start, which copies the progress callback into the pipeline.
  job->SetProgressCallback(std::bind_front(&ReplyStream::WriteProgress, &replies));
  job->SetErrorCallback(std::bind_front(&ReplyStream::WriteError, &replies));

  TransCodeParams params;
  if (!ParseProxyRequest(*request, params)) {
    replies.WriteError(kParseFailed, "failed to parse video file");
  } else if (jobs_.IsOutputTaken(job) || !job->Start(std::move(params))) {
    // An output that cannot be written does not lead here: Start reports it through the error
    // callback and returns true.
    replies.WriteError(kPipelineFailed, "failed to create pipe line");
  } else {
    job->Wait();
  }
  return grpc::Status::OK;
}

grpc::Status LowQualityProxyServiceImp::Cancel(grpc::ServerContext*,
                                               const LowQualityProxy::LowQualityProxyCancel*,
                                               LowQualityProxy::LowQualityProxyCancel*) {
  jobs_.CancelCurrent();
  return grpc::Status::OK;
}

grpc::Status LowQualityProxyServiceImp::SendHeartBeatPackage(
    grpc::ServerContext*, const LowQualityProxy::HeartBeat* request,
    LowQualityProxy::HeartBeat* response) {
  response->set_count(request->count());
  return grpc::Status::OK;
}

}  // namespace service
