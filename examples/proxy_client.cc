#include "proxy_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace example {
namespace {

constexpr int kRetryMs = 100;

std::shared_ptr<grpc::Channel> Connect(int port) {
  grpc::ChannelArguments arguments;
  // The service needs a moment to start, and gRPC would wait a whole second to try again.
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kRetryMs);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kRetryMs);
  arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), arguments);
}

}  // namespace

Request NewRequest(const std::vector<std::string>& sources, const std::string& output,
                   wire::ProxyMode mode, wire::FootageType footage) {
  Request request;
  for (const std::string& source : sources) request.mutable_sourcegroup()->add_sourcefile(source);
  request.set_outputpath(output);
  request.set_proxymode(mode);
  request.set_footagetype(footage);
  return request;
}

ProxyClient::ProxyClient(int port) : stub_(wire::LowQualityProxyService::NewStub(Connect(port))) {}

bool ProxyClient::Heartbeat(std::chrono::seconds timeout) {
  const auto now = std::chrono::system_clock::now();
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(now + timeout);
  wire::HeartBeat beat, echo;
  beat.set_count(now.time_since_epoch().count());
  return stub_->SendHeartBeatPackage(&context, beat, &echo).ok() && echo.count() == beat.count();
}

grpc::Status ProxyClient::MakeProxy(const Request& request,
                                    const std::function<void(const Reply&)>& on_reply) {
  grpc::ClientContext context;
  const auto stream = stub_->SendRequestStreamReply(&context, request);
  for (Reply reply; stream->Read(&reply);) on_reply(reply);
  return stream->Finish();
}

grpc::Status ProxyClient::Cancel() {
  grpc::ClientContext context;
  wire::LowQualityProxyCancel request, answer;
  return stub_->Cancel(&context, request, &answer);
}

}  // namespace example
