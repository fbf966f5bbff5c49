/*
 * Copies decoded pictures into host memory, either one plane into a caller's buffer or a whole
 * frame into a new one. CopyVideoPlane checks its arguments and then picks the host or the CUDA
 * path by pixel format; both take the plane's dimensions from SizeOfPlane. The CUDA path calls the
 * driver directly through the function table that LoadCuda keeps for the process.
 * CopyCUDAFrameToHost leaves the download to FFmpeg and does not use that table.
 */
#include "media/toolbox/hwaccel/frame_transfer.h"

// Declares the driver's types, which FFmpeg's header would otherwise look for in the toolkit.
#include <ffnvcodec/dynlink_loader.h>

#include <optional>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_cuda.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

// Leaves out a fourth, alpha plane: it has full height, while SizeOfPlane applies the chroma shift
// to every plane but the first.
constexpr int kColorPlanes = 3;

struct PlaneSize {
  int row_bytes;
  int rows;

  // A positive line_size is taken as it is, so it must be at least row_bytes for the rows not to
  // overlap.
  int Pitch(int line_size) const { return line_size >= 1 ? line_size : row_bytes; }
};

// The format is a parameter because a hardware frame's own format tells nothing about its planes.
// Chroma rows round up: an NV12 frame 1081 lines high has 541 rows in plane 1. Its plane 2 has no
// data pointer and gives no size.
std::optional<PlaneSize> SizeOfPlane(const AVFrame& frame, int format, int plane) {
  const int row_bytes = GetPlaneLineSize(format, plane, frame.width);
  if (frame.data[plane] == nullptr || row_bytes <= 0 || frame.height <= 0) return std::nullopt;
  const int shift =
      plane == 0 ? 0 : av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format))->log2_chroma_h;
  return PlaneSize{row_bytes, AV_CEIL_RSHIFT(frame.height, shift)};
}

// Null without a driver. Tried once per process, and never unloaded.
const CudaFunctions* LoadCuda() {
  // Initialization of a local static runs once even with concurrent callers, and a failed load is
  // remembered as null.
  static const CudaFunctions* const driver = []() -> CudaFunctions* {
    CudaFunctions* functions = nullptr;
    const int result = cuda_load_functions(&functions, nullptr);
    if (result == 0) return functions;
    LOG(I) << "load cuda result: " << result;
    return nullptr;
  }();
  return driver;
}

bool CopyHostPlane(const AVFrame& frame, uint8_t* destination, int plane, int line_size) {
  const auto size = SizeOfPlane(frame, frame.format, plane);
  if (!size) return false;
  av_image_copy_plane(destination, size->Pitch(line_size), frame.data[plane], frame.linesize[plane],
                      size->row_bytes, size->rows);
  return true;
}

bool CopyCudaPlane(const AVFrame& frame, uint8_t* destination, int plane, int line_size) {
  const CudaFunctions* cuda = LoadCuda();
  if (cuda == nullptr) {
    LOG(E) << "cuda library can't load, failed copy cuda frame plane: " << plane;
    return false;
  }
  if (frame.hw_frames_ctx == nullptr) return false;
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame.hw_frames_ctx->data);
  // The format of the frame itself is just AV_PIX_FMT_CUDA; the layout of the pixels in device
  // memory is the sw_format of its frames context.
  const auto size = SizeOfPlane(frame, frames->sw_format, plane);
  if (!size) return false;

  // Zeroing the struct also sets the x and y offsets of both sides to 0, so the copy starts at the
  // plane's first byte.
  CUDA_MEMCPY2D copy = {};
  copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  copy.srcDevice = reinterpret_cast<CUdeviceptr>(frame.data[plane]);
  copy.srcPitch = frame.linesize[plane];
  copy.dstMemoryType = CU_MEMORYTYPE_HOST;
  copy.dstHost = destination;
  copy.dstPitch = size->Pitch(line_size);
  copy.WidthInBytes = size->row_bytes;
  copy.Height = size->rows;

  CUcontext context = static_cast<AVCUDADeviceContext*>(frames->device_ctx->hwctx)->cuda_ctx;
  // The driver copies within the calling thread's current context, so the one that owns the frame
  // has to be pushed first.
  if (cuda->cuCtxPushCurrent(context) != CUDA_SUCCESS) return false;
  // The result is kept instead of returned at once, because the pop below must also follow a
  // failed copy; otherwise the thread would be left with the pushed context.
  const bool copied = cuda->cuMemcpy2D(&copy) == CUDA_SUCCESS;
  LOG_IF(E, !copied) << "Error transferring the data from the CUDA frame, plane: " << plane;
  cuda->cuCtxPopCurrent(&context);
  return copied;
}

}  // namespace

bool CopyVideoPlane(const AVFrame* frame, uint8_t* destination, int plane, int line_size) {
  // The range check comes before any use of plane as an index into the frame's data and linesize
  // arrays.
  if (frame == nullptr || destination == nullptr || plane < 0 || plane >= kColorPlanes)
    return false;
  if (!IsHwPixelFormat(frame->format)) return CopyHostPlane(*frame, destination, plane, line_size);
  if (frame->format == AV_PIX_FMT_CUDA) return CopyCudaPlane(*frame, destination, plane, line_size);
  LOG(E) << "copy frame plane is not support, format: "
         << av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
  return false;
}

FramePtr CopyCUDAFrameToHost(const FramePtr& frame) {
  FramePtr host = NewAVFrame();
  // FFmpeg does not check for a frames context before it uses it.
  const int ret = frame && frame->hw_frames_ctx != nullptr
                      ? av_hwframe_transfer_data(host.get(), frame.get(), 0)
                      : AVERROR(EINVAL);
  if (ret < 0) {
    LOG(E) << "Error transferring hardware frame to system memory, " << ret;
    return nullptr;
  }
  // The transfer brings over the pixels; timestamps, color description and the like need this
  // separate copy.
  av_frame_copy_props(host.get(), frame.get());
  return host;
}

}  // namespace tvq
