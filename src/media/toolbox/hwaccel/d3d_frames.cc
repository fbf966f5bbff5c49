/*
 * Makes Direct3D frames from a decoder readable by the CPU, or copies them into textures of their
 * own. Both D3D11 paths check the frame, lock the device of its frames context and copy one slice
 * out of the decoder's pool. Mapping reads that copy through a host frame that keeps the texture
 * mapped while it lives; the device copy wraps its texture in an FFmpeg buffer that owns it. DXVA2
 * frames are mapped by FFmpeg itself.
 */
#include "media/toolbox/hwaccel/d3d_frames.h"

#include <memory>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include "base/log.h"
#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

namespace d3d = platform::d3d;

using TexturePtr = std::unique_ptr<d3d::Texture2D>;

constexpr int kMaxPlanes = 4;

// The result is borrowed from the reference and is valid as long as that is held.
const AVHWFramesContext& FramesContext(const AVBufferRef* hw_frames_ctx_ref) {
  CHECK(hw_frames_ctx_ref != nullptr) << "hw_frames_ctx_ref is nullptr";
  const auto* hw_frame_ctx = reinterpret_cast<const AVHWFramesContext*>(hw_frames_ctx_ref->data);
  CHECK(hw_frame_ctx != nullptr) << "hw_frame_ctx is nullptr";
  return *hw_frame_ctx;
}

// The device of a frames context, locked while this lives.
class LockedDevice {
 public:
  // Takes the lock that FFmpeg's own D3D11 code uses, since the decoder may be working with the
  // same device context on another thread. Copying is ruled out because two holders would unlock
  // twice.
  explicit LockedDevice(const AVBufferRef* frames_context) {
    const auto* d3d11_hw_device_ctx =
        static_cast<const D3D11DeviceContext*>(FramesContext(frames_context).device_ctx->hwctx);
    CHECK(d3d11_hw_device_ctx != nullptr) << "d3d_device_hw_ctx is nullptr";
    context_ = d3d11_hw_device_ctx;
    context_->lock(context_->lock_ctx);
  }
  LockedDevice(const LockedDevice&) = delete;
  LockedDevice& operator=(const LockedDevice&) = delete;
  ~LockedDevice() { context_->unlock(context_->lock_ctx); }

  d3d::Device* operator->() const { return context_->device; }

 private:
  const D3D11DeviceContext* context_;
};

// A host frame over a mapped staging texture. The frames context keeps the device alive.
struct MappedFrame {
  ~MappedFrame() {
    // A staging texture is stored here after its mapping succeeded, so each unmap has its map. The
    // lock is taken anew, because the last owner may let go at any time and on any thread.
    if (staging) LockedDevice(frames_context.get())->Unmap(*staging);
  }

  // Comes first so that it is destroyed last, after the texture that needs its device.
  BufferRef frames_context;
  TexturePtr staging;
  FramePtr view = NewAVFrame();
};

// The frames context has to be checked before its software format is read. NV12 and P010 pass,
// both with one luma and one interleaved chroma plane.
bool IsSupportedD3D11Frame(const FramePtr& frame) {
  if (!frame || frame->hw_frames_ctx == nullptr || frame->format != AV_PIX_FMT_D3D11 ||
      frame->data[0] == nullptr) {
    LOG(E) << "frame is nullptr or non hardware frame";
    return false;
  }
  const AVPixelFormat format = FramesContext(frame->hw_frames_ctx).sw_format;
  if (format != AV_PIX_FMT_NV12 && format != AV_PIX_FMT_P010LE) {
    LOG(E) << "frame sw format not supported: " << format;
    return false;
  }
  return true;
}

// The frame's slice in a new texture of the frame's size; pool textures are padded. Null for a
// slice that the pool lacks, which the device would not copy.
TexturePtr NewD3D11TextureFromFrame(const LockedDevice& device, const AVFrame& frame,
                                    bool staging) {
  const auto& source = *reinterpret_cast<const d3d::Texture2D*>(frame.data[0]);
  const intptr_t slice = reinterpret_cast<intptr_t>(frame.data[1]);
  if (slice < 0 || slice >= source.GetDesc().array_size) {
    LOG(E) << "d3d11 frame names slice " << slice << " of a pool of "
           << source.GetDesc().array_size;
    return nullptr;
  }
  // Direct3D lets the CPU read a staging texture but not bind it to the pipeline, hence the
  // opposite flags. The new texture has a single slice, whichever slice of the pool it is filled
  // from.
  TexturePtr texture = device->CreateTexture2D({
      .width = frame.width,
      .height = frame.height,
      .format = source.GetDesc().format,
      .usage = staging ? d3d::Usage::kStaging : d3d::Usage::kDefault,
      .bind_flags = staging ? 0 : d3d::kBindShaderResource | d3d::kBindRenderTarget,
      .cpu_access_flags = staging ? d3d::kCpuAccessRead : 0,
  });
  if (texture) device->CopySubresourceRegion(*texture, source, static_cast<int>(slice));
  return texture;
}

// Null on failure.
TexturePtr MapStagingCopy(const AVFrame& frame, d3d::MappedSlice& pixels) {
  // One lock covers creating, copying and mapping, so no other user of the lock gets in between.
  const LockedDevice device(frame.hw_frames_ctx);
  TexturePtr staging = NewD3D11TextureFromFrame(device, frame, /*staging=*/true);
  if (!staging) {
    LOG(E) << "d3d11 create texture failed";
    return nullptr;
  }
  if (device->Map(*staging, pixels) != d3d::kOk) {
    LOG(E) << "map d3d staging frame failed";
    return nullptr;
  }
  return staging;
}

// One pitch serves every plane, since interleaved chroma rows are as long as luma rows. Chroma
// starts right after the luma rows: at 1920x1080 in NV12 with a pitch of 2048, 2048 * 1080 =
// 2211840 bytes in. That holds because the staging texture is exactly as high as the view.
bool PointAtPixels(AVFrame& view, const d3d::MappedSlice& pixels) {
  const int pitches[kMaxPlanes] = {pixels.row_pitch, pixels.row_pitch, pixels.row_pitch,
                                   pixels.row_pitch};
  if (av_image_fill_pointers(view.data, static_cast<AVPixelFormat>(view.format), view.height,
                             pixels.data, pitches) < 0) {
    LOG(E) << "av image fill pointer failed";
    return false;
  }
  for (int i = 0; i < kMaxPlanes && view.data[i] != nullptr; ++i) view.linesize[i] = pitches[i];
  return true;
}

// What the buffer of a frame with a texture of its own holds.
struct FrameDescriptor {
  d3d::Texture2D* texture;
  intptr_t index;
};

// Called by FFmpeg when the last reference to the buffer goes. The texture comes in as the opaque
// pointer, the descriptor as the buffer's data.
void FreeFrameDescriptor(void* texture, uint8_t* descriptor) {
  delete static_cast<d3d::Texture2D*>(texture);
  av_free(descriptor);
}

// A buffer that owns the texture; null on failure.
AVBufferRef* WrapTexture(TexturePtr texture) {
  auto* descriptor = static_cast<FrameDescriptor*>(av_mallocz(sizeof(FrameDescriptor)));
  if (descriptor == nullptr) {
    LOG(E) << "alloc AVD3D11FrameDescriptor failed";
    return nullptr;
  }
  // Until this succeeds, `texture` still owns the object and frees it on each early return, while
  // the descriptor has to be freed by hand.
  AVBufferRef* buffer =
      av_buffer_create(reinterpret_cast<uint8_t*>(descriptor), sizeof(*descriptor),
                       FreeFrameDescriptor, texture.get(), 0);
  if (buffer == nullptr) {
    LOG(E) << "av create buffer failed";
    av_free(descriptor);
    return nullptr;
  }
  // From here the buffer's free callback owns the texture; without the release it would be deleted
  // twice.
  descriptor->texture = texture.release();
  return buffer;
}

void InheritProperties(AVFrame& frame, const AVFrame& source) {
  av_frame_copy_props(&frame, &source);
  // Set after the copy, which overwrites the flags with those of the source.
  frame.flags |= kD3DTransferredFrameFlag;
}

}  // namespace

FramePtr MapD3DFrame(FramePtr frame) {
  const bool is_dxva = frame && frame->format == AV_PIX_FMT_DXVA2_VLD;
  // A null frame also goes to `MapD3D11Frame`, which logs it and returns null, so `*frame` below
  // is not reached without a frame.
  FramePtr view = is_dxva ? MapDxvaFrame(frame) : MapD3D11Frame(frame);
  if (view) InheritProperties(*view, *frame);
  return view;
}

FramePtr MapD3D11Frame(const FramePtr& frame) {
  if (!IsSupportedD3D11Frame(frame)) return nullptr;
  const auto mapped = std::make_shared<MappedFrame>();
  // A reference of its own, so the device outlives the caller's frame for the unmapping later.
  mapped->frames_context.reset(av_buffer_ref(frame->hw_frames_ctx));
  d3d::MappedSlice pixels;
  mapped->staging = MapStagingCopy(*frame, pixels);
  if (!mapped->staging) return nullptr;

  AVFrame& view = *mapped->view;
  view.width = frame->width;
  view.height = frame->height;
  view.format = FramesContext(frame->hw_frames_ctx).sw_format;
  // On failure `mapped` goes out of scope here, and its destructor unmaps the texture.
  if (!PointAtPixels(view, pixels)) return nullptr;
  // Points at the view but shares ownership of the whole `MappedFrame`. The view holds no buffer
  // reference, so its pixels last as long as this pointer or a copy of it; plane pointers taken
  // from it do not keep them alive.
  return FramePtr(mapped, &view);
}

FramePtr MapDxvaFrame(const FramePtr& frame) {
  FramePtr view = NewAVFrame();
  const int ret =
      frame ? av_hwframe_map(view.get(), frame.get(), AV_HWFRAME_MAP_READ) : AVERROR(EINVAL);
  if (ret < 0) {
    LOG(E) << "Error transferring d3d frame to system memory, " << ret;
    return nullptr;
  }
  return view;
}

FramePtr CopyD3DFrameToDevice(FramePtr frame) {
  if (!IsSupportedD3D11Frame(frame)) return nullptr;
  TexturePtr texture =
      NewD3D11TextureFromFrame(LockedDevice(frame->hw_frames_ctx), *frame, /*staging=*/false);
  if (!texture) {
    LOG(E) << "create d3d11 texture failed";
    return nullptr;
  }
  FramePtr copy = NewAVFrame();
  // Has to be read before the next line gives the texture away. `data[1]`, the slice index, is
  // left at 0, the new texture's one slice.
  copy->data[0] = reinterpret_cast<uint8_t*>(texture.get());
  copy->buf[0] = WrapTexture(std::move(texture));
  if (copy->buf[0] == nullptr) return nullptr;
  // The texture is not from this pool, but the shared context names its device and software
  // format, so the copy can itself be mapped or copied by the functions here.
  copy->hw_frames_ctx = av_buffer_ref(frame->hw_frames_ctx);
  copy->format = frame->format;
  copy->width = frame->width;
  copy->height = frame->height;
  InheritProperties(*copy, *frame);
  return copy;
}

}  // namespace tvq
