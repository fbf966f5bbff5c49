/*
 * Runs CUDA frames through a small libavfilter graph of a buffer source, scale_cuda and a buffer
 * sink. Init creates both ends before the filter that links them, and keeps the graph only if the
 * whole setup succeeds. Scale then pushes one frame in, drains the sink and puts the input's
 * properties on the result.
 */
#include "service/filter/frame_scaler_npp.h"

#include <string>
#include <utility>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "base/string_printf.h"
#include "media/ffmpeg/frame_util.h"
#include "service/filter/stream_context.h"

namespace service {
namespace {

// An end that the graph's description refers to by the filter's name. Null without memory.
AVFilterInOut* NewOpenEnd(AVFilterContext* filter) {
  AVFilterInOut* end = avfilter_inout_alloc();
  if (end != nullptr) {
    // Copied, because avfilter_inout_free frees the name along with the entry.
    end->name = av_strdup(filter->name);
    end->filter_ctx = filter;
  }
  return end;
}

}  // namespace

bool FrameScalerNPP::Init(const tvq::FramePtr& frame) {
  // A later call keeps the first graph without looking at its frame, even if the size differs.
  if (graph_) return true;
  if (!frame) return false;
  decltype(graph_) graph(avfilter_graph_alloc());
  // Given a host frame, the filter would follow the missing frames context and crash.
  const bool built = graph && AddSource(*graph, *frame) && AddSink(*graph) && AddScaler(*graph) &&
                     frame->hw_frames_ctx != nullptr &&
                     avfilter_graph_config(graph.get(), nullptr) >= 0;
  if (!built) {
    // They belong to the graph that is freed.
    source_ = sink_ = nullptr;
    return false;
  }
  graph_ = std::move(graph);
  return true;
}

int FrameScalerNPP::Scale(const tvq::FramePtr& in, tvq::FramePtr& out) {
  out.reset();
  int ret = AddToSource(in.get());
  if (ret < 0) return ret;
  // The graph yields one frame for each that it is given, and then asks for more.
  tvq::FramePtr scaled = tvq::NewAVFrame();
  for (tvq::FramePtr next = tvq::NewAVFrame(); (ret = ReadSink(next.get())) >= 0;
       next = tvq::NewAVFrame()) {
    scaled = std::move(next);
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return ret;
  // Gives the result the input's own timestamp, whatever the graph made of it.
  av_frame_copy_props(scaled.get(), in.get());
  out = std::move(scaled);
  return 0;
}

int FrameScalerNPP::AddToSource(AVFrame* frame) {
  if (!graph_) return AVERROR(EINVAL);
  // Keeping the reference leaves the caller's frame intact, and Scale still reads its properties
  // afterwards; without the flag the source would take the frame over and reset it.
  return av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
}

int FrameScalerNPP::ReadSink(AVFrame* frame) {
  return graph_ ? av_buffersink_get_frame(sink_, frame) : AVERROR(EINVAL);
}

bool FrameScalerNPP::AddSource(AVFilterGraph& graph, const AVFrame& frame) {
  const std::string arguments =
      StringPrintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d", frame.width, frame.height,
                   frame.format, kMilliseconds.num, kMilliseconds.den);
  if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                   arguments.c_str(), nullptr, &graph) < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer source\n");
    return false;
  }
  AVBufferSrcParameters parameters = {};
  parameters.hw_frames_ctx = frame.hw_frames_ctx;
  if (av_buffersrc_parameters_set(source_, &parameters) < 0) return false;
  // Must follow the call above: its zeroed parameters carry format 0, a real pixel format rather
  // than AV_PIX_FMT_NONE, and so replace the one given in the arguments.
  av_opt_set_pixel_fmt(source_, "pix_fmt", AV_PIX_FMT_CUDA, AV_OPT_SEARCH_CHILDREN);
  return true;
}

bool FrameScalerNPP::AddSink(AVFilterGraph& graph) {
  if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, &graph) < 0) {
    return false;
  }
  constexpr AVPixelFormat kFormat = AV_PIX_FMT_CUDA;
  // The list is one format long and passed by its size in bytes, so it needs no terminator.
  av_opt_set_bin(sink_, "pix_fmts", reinterpret_cast<const uint8_t*>(&kFormat), sizeof(kFormat),
                 AV_OPT_SEARCH_CHILDREN);
  return true;
}

bool FrameScalerNPP::AddScaler(AVFilterGraph& graph) {
  const std::string description = StringPrintf("scale_cuda=%d:%d", GetWidth(), GetHeight());
  // Seen from the parsed text, the source is an open output that feeds it, and the sink an open
  // input that it feeds. The text labels neither end, so the parser looks for "in" and "out", the
  // names that AddSource and AddSink gave their filters.
  AVFilterInOut* outputs = NewOpenEnd(source_);
  AVFilterInOut* inputs = NewOpenEnd(sink_);
  const int ret = avfilter_graph_parse_ptr(&graph, description.c_str(), &inputs, &outputs, nullptr);
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (ret < 0) av_log(nullptr, AV_LOG_ERROR, "Cannot create buffer sink\n");
  return ret >= 0;
}

}  // namespace service
