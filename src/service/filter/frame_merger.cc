/*
 * Joins two pictures side by side, copying each plane's rows from the left and then the right one
 * into a frame from a pool. Merge first rules out pairs and formats for which such a copy would
 * not work, and answers them with null.
 */
#include "service/filter/frame_merger.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/frame_util.h"

namespace service {
namespace {

// Formats whose rows cannot be joined byte by byte.
constexpr uint64_t kUnmergeable =
    AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;

void MergePlane(const AVFrame& left, const AVFrame& right, int plane, int rows, AVFrame& merged) {
  // Halves of odd width each round their chroma up, one column more than the merged row holds.
  // The left one gives way.
  const int right_bytes = tvq::GetPlaneLineSize(merged.format, plane, right.width);
  // Two 4:2:0 halves 3 pixels wide have 2 chroma samples a row each, but the merged 6 pixels have
  // only 3, so the left half gives 1 and the right keeps 2.
  const int left_bytes = tvq::GetPlaneLineSize(merged.format, plane, merged.width) - right_bytes;
  av_image_copy_plane(merged.data[plane], merged.linesize[plane], left.data[plane],
                      left.linesize[plane], left_bytes, rows);
  av_image_copy_plane(merged.data[plane] + left_bytes, merged.linesize[plane], right.data[plane],
                      right.linesize[plane], right_bytes, rows);
}

bool HasEveryPlane(const AVFrame& frame, int plane_count) {
  return std::all_of(frame.data, frame.data + plane_count,
                     [](const uint8_t* plane) { return plane != nullptr; });
}

}  // namespace

tvq::FramePtr FrameMerger::Merge(tvq::FramePtr first, tvq::FramePtr second) {
  if (!first || !second || first->format != second->format || first->height != second->height) {
    return nullptr;
  }
  const auto format = static_cast<AVPixelFormat>(first->format);
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
  // Hardware frames hold no plain pixel rows, a palette is no picture plane, and bitstream pixels
  // may share a byte.
  if (layout == nullptr || (layout->flags & kUnmergeable)) return nullptr;
  const int plane_count = av_pix_fmt_count_planes(format);
  if (!HasEveryPlane(*first, plane_count) || !HasEveryPlane(*second, plane_count)) return nullptr;

  const int width = first->width + second->width, height = first->height;
  // The pool is kept while size and format stay the same and replaced when either changes.
  if (!pool_ || !pool_->Makes(width, height, format)) pool_.emplace(width, height, format);
  tvq::FramePtr merged = pool_->Get();
  // Timestamps and other properties come from the first picture; those of the second are dropped.
  if (!merged || av_frame_copy_props(merged.get(), first.get()) < 0) return nullptr;
  for (int plane = 0; plane < plane_count; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    // Rounds up so that an odd height keeps its last chroma row: 1081 rows in 4:2:0 have 541. Luma
    // and alpha use the full height.
    const int rows = AV_CEIL_RSHIFT(merged->height, chroma ? layout->log2_chroma_h : 0);
    MergePlane(*first, *second, plane, rows, *merged);
  }
  return merged;
}

FrameMergerCUDA::FrameMergerCUDA(AVBufferRef* frames_context, int width, int height)
    : frames_context_(frames_context != nullptr ? av_buffer_ref(frames_context) : nullptr),
      width_(width),
      height_(height) {}

tvq::FramePtr FrameMergerCUDA::Merge(tvq::FramePtr, tvq::FramePtr) { return nullptr; }

}  // namespace service
