// Host views and device copies of Direct3D decoder surfaces. Callable from any thread; an empty
// result means failure.
//
// An `AV_PIX_FMT_D3D11` frame has its `platform::d3d::Texture2D` in `data[0]` and the index of its
// slice in `data[1]`; a slice that the texture lacks is a failure. Only NV12 and P010 surfaces are
// handled.
#pragma once

#include "media/ffmpeg/handles.h"
#include "platform/direct3d/device.h"

namespace tvq {

// What `hwctx` points to in the device context of such frames.
struct D3D11DeviceContext {
  platform::d3d::Device* device = nullptr;
  // Every use of the device, the decoder's too, stands between these two.
  void (*lock)(void* lock_ctx) = nullptr;
  void (*unlock)(void* lock_ctx) = nullptr;
  void* lock_ctx = nullptr;
};

// Set in the `flags` of what `MapD3DFrame` and `CopyD3DFrameToDevice` return.
inline constexpr int kD3DTransferredFrameFlag = 0x10000;

// A host view of a DXVA2 or Direct3D 11 frame, with its properties. It may outlive the source.
FramePtr MapD3DFrame(FramePtr frame);

// The same without properties and flag.
FramePtr MapD3D11Frame(const FramePtr& frame);
FramePtr MapDxvaFrame(const FramePtr& frame);

// A copy in a texture of its own, which holds no slot of the decoder's surface pool.
FramePtr CopyD3DFrameToDevice(FramePtr frame);

}  // namespace tvq
