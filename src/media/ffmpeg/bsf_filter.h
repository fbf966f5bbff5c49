#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
}

#include "media/ffmpeg/handles.h"

namespace tvq {

using BSFContextPtr = std::shared_ptr<AVBSFContext>;

// A bitstream-filter context, not yet initialised. Empty when no filter has the name, or without a
// stream.
BSFContextPtr NewAVBSFContext(const std::string& name, const AVStream* stream);
BSFContextPtr NewAVBSFContext(const std::string& name, AVCodecID codec);

// One FFmpeg bitstream filter. Results are FFmpeg codes. Not thread-safe.
class BSFFilter {
 public:
  // Each replaces the filter that was open. -1 when no filter has the name; AVERROR(EINVAL) for a
  // null stream.
  [[nodiscard]] int Open(const std::string& name, const AVStream* stream);
  [[nodiscard]] int Open(const std::string& name, AVCodecID codec,
                         const std::vector<uint8_t>& extradata);

  // The rest refuse with AVERROR(EINVAL) until an `Open` succeeds, and after one fails.

  // Takes "key=value:key=value" and returns the number of options set.
  int SetOptions(const std::string& options);
  // On success the packet's content passes to the filter. An empty handle ends the stream.
  int SendPacket(const PacketPtr& packet);
  // Fills `packet`, which must exist and hold no data.
  int ReceivePacket(const PacketPtr& packet);

  // For the output's `par_out` and `time_base_out`. Empty before `Open`.
  const BSFContextPtr& context() const { return context_; }

 private:
  int Init();

  BSFContextPtr context_;
  bool initialised_ = false;
};

}  // namespace tvq
