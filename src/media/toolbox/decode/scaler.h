#pragma once

#include <memory>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/ffmpeg/frame_pool.h"
#include "media/ffmpeg/handles.h"

namespace tvq {

// Turns host frames into frames of one fixed size and pixel format.
// Not thread-safe: streams that are scaled at the same time need a scaler each.
class Scaler {
 public:
  // `flags` are libswscale's. With more than one thread, each works on a band of every picture.
  Scaler(int width, int height, int format, int flags, int thread_count = 1);

  int width() const { return target_.width; }
  int height() const { return target_.height; }
  int format() const { return target_.format; }

  // Prepares the conversion from frames like this one, unless one is prepared already.
  [[nodiscard]] bool SureInitContext(const FramePtr& frame);

  // Takes an `AVColorRange` and an `AVColorSpace` for both sides; all but full range and BT.709
  // count as limited range and BT.601. False before `SureInitContext` has succeeded.
  bool SetColorAttr(int range, int color_space);

  // Returns the rows written, or a negative FFmpeg code with `out` empty. `out` has the properties
  // of `in`. A frame of another size or format than the one before costs a new preparation.
  [[nodiscard]] int ScaleFrame(const FramePtr& in, FramePtr& out);

 private:
  struct Geometry {
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;

    static Geometry Of(const AVFrame& frame) { return {frame.width, frame.height, frame.format}; }
    bool operator==(const Geometry&) const = default;
  };
  struct ColorAttr {
    int range;
    int color_space;
  };

  bool CreateContext(const Geometry& source);
  bool ApplyColorAttr(const ColorAttr& color);
  int Convert(const AVFrame& in, FramePtr& out);

  Geometry target_;
  int flags_;
  int thread_count_;
  FramePool pool_;
  std::optional<ColorAttr> color_;
  Geometry source_;  // What `context_` was made for.
  UniqueHandle<SwsContext, sws_freeContext> context_;
};

}  // namespace tvq
