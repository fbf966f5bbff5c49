// Turns a request into the parameters of a job.
#pragma once

#include "LowQualityProxy.pb.h"
#include "service/source_info.h"
#include "service/transcode_params.h"

namespace service {

struct ProxySize {
  int width = 0;
  int height = 0;

  bool operator==(const ProxySize&) const = default;
};

// The size of the whole picture, however many lenses share it. 0 x 0, which no job accepts, for an
// unknown mode. The source's size must be positive.
ProxySize ChooseProxySize(const SourceInfo& source, LowQualityProxy::ProxyMode mode,
                          LowQualityProxy::FootageType footage);

// False when there is no first source, or it is no video asset with a picture size.
[[nodiscard]] bool ParseProxyRequest(const LowQualityProxy::LowQualityProxyRequest& request,
                                     TransCodeParams& params);

}  // namespace service
