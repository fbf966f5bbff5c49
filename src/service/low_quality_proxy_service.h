#pragma once

#include "LowQualityProxy.grpc.pb.h"
#include "service/job_list.h"

namespace service {

// The three calls, each on one of gRPC's threads. All end with status OK: failures are replies.
class LowQualityProxyServiceImp final : public LowQualityProxy::LowQualityProxyService::Service {
 public:
  // Runs one job, and returns when it has ended.
  grpc::Status SendRequestStreamReply(
      grpc::ServerContext* context, const LowQualityProxy::LowQualityProxyRequest* request,
      grpc::ServerWriter<LowQualityProxy::LowQualityProxyReply>* writer) override;

  // Cancels the job of the latest request, whatever `request` names, and waits until it has
  // stopped.
  grpc::Status Cancel(grpc::ServerContext* context,
                      const LowQualityProxy::LowQualityProxyCancel* request,
                      LowQualityProxy::LowQualityProxyCancel* response) override;

  grpc::Status SendHeartBeatPackage(grpc::ServerContext* context,
                                    const LowQualityProxy::HeartBeat* request,
                                    LowQualityProxy::HeartBeat* response) override;

  // Stops every job, and every later one before it begins, so that the server can shut down.
  void CancelAllJobs() { jobs_.CancelAll(); }

 private:
  JobList jobs_;
};

}  // namespace service
