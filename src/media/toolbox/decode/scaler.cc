/*
 * Converts host frames through one cached libswscale context, which is rebuilt when the size or
 * format of the source changes. `ScaleFrame` hands the work to `Convert`, which renews the context
 * if needed, takes an output frame from the pool and fills it. Colour settings are stored apart
 * from the context and applied again to each new one, so they outlast a change of source.
 */
#include "media/toolbox/decode/scaler.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace tvq {

Scaler::Scaler(int width, int height, int format, int flags, int thread_count)
    : target_{width, height, format},
      flags_(flags),
      thread_count_(std::max(thread_count, 1)),
      pool_(width, height, format) {}

bool Scaler::SureInitContext(const FramePtr& frame) {
  // A context made for another geometry also counts, since `Convert` replaces it when the frame
  // arrives.
  return context_ || (frame && CreateContext(Geometry::Of(*frame)));
}

bool Scaler::SetColorAttr(int range, int color_space) {
  if (!context_ || !ApplyColorAttr({range, color_space})) return false;
  // Stored only once accepted, so a refused setting is not tried again on later contexts.
  color_ = {range, color_space};
  return true;
}

int Scaler::ScaleFrame(const FramePtr& in, FramePtr& out) {
  // Working on a local frame allows `in` and `out` to be the same handle.
  FramePtr scaled;
  const int ret = in ? Convert(*in, scaled) : AVERROR(EINVAL);
  if (ret < 0) {
    LOG(E) << "scale err:" << AVErrorToString(ret);
    out.reset();
    return ret;
  }
  out = std::move(scaled);
  return target_.height;
}

// `sws_getContext` cannot ask for threads.
bool Scaler::CreateContext(const Geometry& source) {
  // Dropped first, so that a failure below leaves no context and the next frame tries again.
  context_.reset();
  const auto is_format = [](int format) { return format >= 0 && format < AV_PIX_FMT_NB; };
  if (!is_format(source.format) || !is_format(target_.format)) return false;
  // libswscale refuses these only after it has made the contexts of its threads, which it leaks.
  if (!sws_isSupportedInput(static_cast<AVPixelFormat>(source.format)) ||
      !sws_isSupportedOutput(static_cast<AVPixelFormat>(target_.format))) {
    return false;
  }
  UniqueHandle<SwsContext, sws_freeContext> context(sws_alloc_context());
  if (!context) return false;
  const std::pair<const char*, int> options[] = {
      {"srcw", source.width},  {"srch", source.height},    {"src_format", source.format},
      {"dstw", target_.width}, {"dsth", target_.height},   {"dst_format", target_.format},
      {"sws_flags", flags_},   {"threads", thread_count_},
  };
  for (const auto& [name, value] : options) {
    if (av_opt_set_int(context.get(), name, value, 0) < 0) return false;
  }
  // The options above describe the conversion and have to be set before this call.
  if (sws_init_context(context.get(), nullptr, nullptr) < 0) return false;
  context_ = std::move(context);
  source_ = source;
  // If the colours are refused, the failure is logged and the new context is still used.
  if (color_) ApplyColorAttr(*color_);
  return true;
}

bool Scaler::ApplyColorAttr(const ColorAttr& color) {
  int* unused_table = nullptr;
  int unused_range = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  // The setter below takes all values at once, so brightness, contrast and saturation are read
  // here to be passed back unchanged.
  int ret = sws_getColorspaceDetails(context_.get(), &unused_table, &unused_range, &unused_table,
                                     &unused_range, &brightness, &contrast, &saturation);
  if (ret < 0) {
    LOG(E) << "sws_getColorspaceDetails failed, " << AVErrorToString(ret);
    return false;
  }
  const int full_range = color.range == AVCOL_RANGE_JPEG;
  const int* matrix =
      sws_getCoefficients(color.color_space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
  ret = sws_setColorspaceDetails(context_.get(), matrix, full_range, matrix, full_range, brightness,
                                 contrast, saturation);
  if (ret < 0) LOG(E) << "sws_setColorspaceDetails " << AVErrorToString(ret);
  return ret >= 0;
}

int Scaler::Convert(const AVFrame& in, FramePtr& out) {
  const Geometry source = Geometry::Of(in);
  if (in.data[0] == nullptr) return AVERROR(EINVAL);
  // After 1920x1080 frames, a first one of 1280x720 builds a new context; further ones of that
  // size reuse it.
  if ((!context_ || source != source_) && !CreateContext(source)) return AVERROR(EINVAL);
  out = pool_.Get();
  if (!out) return AVERROR(ENOMEM);
  // Only the first call uses the threads; only the second takes borrowed planes without a copy.
  const int ret = thread_count_ > 1 ? sws_scale_frame(context_.get(), out.get(), &in)
                                    : sws_scale(context_.get(), in.data, in.linesize, 0, in.height,
                                                out->data, out->linesize);
  // The row count from libswscale is dropped: success gives 0, and `ScaleFrame` reports the target
  // height.
  return ret < 0 ? ret : av_frame_copy_props(out.get(), &in);
}

}  // namespace tvq
