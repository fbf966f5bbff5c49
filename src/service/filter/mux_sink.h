#pragma once

#include <memory>
#include <string>

#include "service/filter/media_filter.h"

namespace tvq {
class Muxer;
}

namespace service {

// Writes the packets of all streams into one file. Each Init adds a stream; the first packet opens
// the file, and the first Close finishes it. A packet after that, or none at all, fails with
// `AVERROR(EINVAL)`, and every packet of a file that could not be opened with the code of that
// failure. Not thread-safe.
class MuxSink : public MediaSink<tvq::PacketPtr> {
 public:
  MuxSink(const std::string& format_name, const std::string& url);
  ~MuxSink() override;

  tvq::Muxer& muxer() { return *muxer_; }

  // Without a video packet the file holds no picture, or has not even been opened.
  bool wrote_video() const { return wrote_video_; }

  bool Init(StreamContext& ctx) override;
  bool Filter(StreamContext& ctx, tvq::PacketPtr& packet) override;
  bool Close(StreamContext& ctx) override;

 private:
  std::unique_ptr<tvq::Muxer> muxer_;
  bool tried_to_open_ = false;
  int open_error_ = 0;
  bool closed_ = false;
  bool wrote_video_ = false;
};

}  // namespace service
