// Links every library whole and talks to the service's schema through its generated code.
#include <cstdio>

#include "LowQualityProxy.grpc.pb.h"
#include "LowQualityProxy.pb.h"

int main() {
  service::LowQualityProxy::LowQualityProxyRequest request;
  request.set_requestid(38);
  request.mutable_sourcegroup()->add_sourcefile("front.mp4");
  service::LowQualityProxy::LowQualityProxyRequest copy;
  if (!copy.ParseFromString(request.SerializeAsString()) || copy.requestid() != 38 ||
      copy.sourcegroup().sourcefile_size() != 1) {
    std::fputs("the request did not survive its wire form\n", stderr);
    return 1;
  }
  return 0;
}
