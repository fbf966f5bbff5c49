#pragma once

#include "service/filter/frame_scaler.h"

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace service {

// Scales CUDA frames on their GPU with FFmpeg's "scale_cuda" filter. The graph is built once, for
// the size and the frames context of the frame that Init sees; until then Scale fails with
// `AVERROR(EINVAL)`.
class FrameScalerNPP : public FrameScaler {
 public:
  using FrameScaler::FrameScaler;

  bool Init(const tvq::FramePtr& frame) override;
  // Reads the graph until it has no frame left: the last one comes out, or an empty frame when
  // none came. A negative result is libavfilter's, with `out` empty.
  int Scale(const tvq::FramePtr& in, tvq::FramePtr& out) override;

 protected:
  // The two ends of the graph, as av_buffersrc_add_frame_flags and av_buffersink_get_frame.
  virtual int AddToSource(AVFrame* frame);
  virtual int ReadSink(AVFrame* frame);

 private:
  bool AddSource(AVFilterGraph& graph, const AVFrame& frame);
  bool AddSink(AVFilterGraph& graph);
  bool AddScaler(AVFilterGraph& graph);

  tvq::UniqueHandle<AVFilterGraph, avfilter_graph_free> graph_;
  AVFilterContext* source_ = nullptr;  // Both belong to the graph.
  AVFilterContext* sink_ = nullptr;
};

}  // namespace service
