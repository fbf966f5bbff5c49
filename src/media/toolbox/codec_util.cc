/*
 * Builds FFmpeg codec contexts and gives each decode context a deleter that knows what its
 * `opaque` field owns. A hardware request becomes either the name of a wrapper codec, such as
 * "hevc_cuvid", or FFmpeg's own decoder joined to a device, and then goes through the same lookups
 * by name or id as a software request. The hardware decode makers set `pix_fmt` and `get_format`,
 * and where needed `opaque`, before the caller opens the context. The deleter later reads `opaque`
 * and `get_format` to choose how to free, so these two must stay in step.
 */
#include "media/toolbox/codec_util.h"

#include <cstdint>
#include <string_view>
#include <utility>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "base/log.h"
#include "base/name_table.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/toolbox/decode/hw_pixel_format.h"
#include "media/toolbox/hwaccel/hwaccel_choice.h"

namespace tvq {
namespace {

using UniqueCodecContext = UniqueHandle<AVCodecContext, avcodec_free_context>;

// A type that is not listed has an empty family name, for which `NewAVHwaccelEncodeContextFromID`
// returns an empty handle.
constexpr chisel::Named<HWVideoAccelType> kHardwareEncoderFamilies[] = {
    {kHwaccelCUDA, "nvenc"},
    {kHwaccelQSV, "qsv"},
    {kHwaccelAMF, "amf"},
};

constexpr chisel::Named<SoftHevcEncoder> kSoftHevcEncoders[] = {
    {SoftHevcEncoder::kX265, "libx265"},
    {SoftHevcEncoder::kKvazaar, "libkvazaar"},
    {SoftHevcEncoder::kSvtHevc, "libsvt_hevc"},
    {SoftHevcEncoder::kWz265, "libwz265"},
};

bool HasHardwarePath(AVCodecID id) { return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC; }

// For example "hevc_qsv".
std::string HardwareCodecName(AVCodecID id, std::string_view family) {
  return std::string(avcodec_get_name(id)).append("_").append(family);
}

// Frees what `opaque` holds after the context, whose threads may use it to the last.
struct DecodeContextDeleter {
  bool is_cuvid;  // Remembered here, as a context forgets its codec when it fails to open.

  void operator()(AVCodecContext* context) const {
    // Both fields are read before the free, since the context is gone after it and the local
    // pointer is null.
    void* opaque = context->opaque;
    const auto get_format = context->get_format;
    avcodec_free_context(&context);
    if (opaque == nullptr) return;
    // The flag is needed for system memory, where a cuvid context has the lambda of
    // `FixOutputFormat` as its callback but still owns a `CuvidDecodeOpaque`. The callback test
    // covers a context without the flag, for which `CuvidUseCudaPixelFormat` made the state
    // itself.
    if (is_cuvid || get_format == CuvidUseCudaPixelFormat) {
      delete static_cast<CuvidDecodeOpaque*>(opaque);
      LOG(V) << "unref cuvid decode opaque.";
    } else if (get_format == QsvUseQsvPixelFormat) {
      // Adopts the device reference that `NewQsvDecodeContext` released into `opaque`; the end of
      // the scope drops it.
      const BufferRef device(static_cast<AVBufferRef*>(opaque));
    }
  }
};

CodecContextPtr NewDecodeContext(const AVCodec* codec, bool is_cuvid) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return nullptr;
  return CodecContextPtr(context, DecodeContextDeleter{is_cuvid});
}

// Null on failure, which is logged behind `failure_text`.
BufferRef CreateDevice(AVHWDeviceType type, const char* failure_text) {
  AVBufferRef* device = nullptr;
  const int ret = av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
  if (ret < 0) LOG(E) << failure_text << AVErrorToString(ret);
  return BufferRef(device);
}

template <AVPixelFormat kFormat>
void FixOutputFormat(AVCodecContext& context) {
  context.pix_fmt = kFormat;
  // The format is a template argument, so the lambda captures nothing and can convert to the plain
  // function pointer that FFmpeg expects.
  context.get_format = [](AVCodecContext*, const AVPixelFormat*) { return kFormat; };
}

// FFmpeg's own decoder, working on a device.
template <AVPixelFormat kSurfaceFormat>
CodecContextPtr NewDeviceDecodeContext(AVCodecID id, BufferRef device) {
  // An empty device ends the attempt here, before a decoder is looked up.
  CodecContextPtr context = device ? NewAVDecodeContextFromID(id) : nullptr;
  if (!context) return nullptr;
  // The context now owns the reference and drops it when it is freed. `opaque` stays null, so the
  // deleter has nothing more to do.
  context->hw_device_ctx = device.release();
  FixOutputFormat<kSurfaceFormat>(*context);
  return context;
}

CodecContextPtr NewQsvDecodeContext(AVCodecID id, bool system_memory) {
  CodecContextPtr context = NewAVDecodeContextFromName(HardwareCodecName(id, "qsv"));
  if (!context) return nullptr;
  context->pix_fmt = AV_PIX_FMT_NV12;
  // In system memory mode no device is made, `opaque` stays null and FFmpeg's default `get_format`
  // remains.
  if (system_memory) return context;

  BufferRef device = CreateDevice(AV_HWDEVICE_TYPE_QSV, "av_hwdevice_ctx_create(Qsv) failed: ");
  if (!device) return nullptr;
  // Ownership moves to `opaque`, and the deleter finds it only through the callback set below. A
  // return between the two would leak the device.
  context->opaque = device.release();
  context->pix_fmt = AV_PIX_FMT_QSV;
  context->sw_pix_fmt = AV_PIX_FMT_NV12;
  context->get_format = QsvUseQsvPixelFormat;
  return context;
}

CodecContextPtr NewCuvidDecodeContext(AVCodecID id, bool system_memory, void* cuda_context) {
  CodecContextPtr context =
      NewAVDecodeContextFromName(HardwareCodecName(id, "cuvid"), cuda_context);
  if (!context) return nullptr;
  if (system_memory) {
    FixOutputFormat<AV_PIX_FMT_NV12>(*context);
  } else {
    context->pix_fmt = AV_PIX_FMT_CUDA;
    // Surfaces are CUDA memory, and the pixels within them are laid out as NV12.
    context->sw_pix_fmt = AV_PIX_FMT_NV12;
    context->get_format = CuvidUseCudaPixelFormat;
  }
  return context;
}

}  // namespace

CodecParametersPtr NewAVCodecParameters() {
  UniqueHandle<AVCodecParameters, avcodec_parameters_free> par(avcodec_parameters_alloc());
  CHECK(par != nullptr);
  return par;
}

CodecContextPtr NewAVCodecContext(const AVCodec* codec) {
  if (codec == nullptr) {
    LOG(W) << "no codec to make a context for";
    return nullptr;
  }
  // Freed by plain `avcodec_free_context`, so nothing here releases what a caller stores in
  // `opaque`.
  UniqueCodecContext ctx(avcodec_alloc_context3(codec));
  CHECK(ctx != nullptr) << "alloc context3 retrun nullptr";
  return ctx;
}

CodecContextPtr NewAVDecodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) {
    LOG(W) << "unable to find decoder ID:" << id;
    return nullptr;
  }
  return NewDecodeContext(codec, /*is_cuvid=*/false);
}

CodecContextPtr NewAVDecodeContextFromName(const std::string& name, void* cuda_context) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
  if (codec == nullptr) {
    LOG(W) << "unable to find decoder:" << name;
    return nullptr;
  }
  // The same flag decides whether the state is allocated below and whether the deleter deletes it,
  // which keeps its cast valid.
  const bool is_cuvid = name == "h264_cuvid" || name == "hevc_cuvid";
  CodecContextPtr context = NewDecodeContext(codec, is_cuvid);
  if (context && is_cuvid) {
    // The pointer is kept as an integer because it is later handed to FFmpeg as a numeric option.
    // Null becomes 0, which leaves that option out.
    context->opaque = new CuvidDecodeOpaque{nullptr, reinterpret_cast<intptr_t>(cuda_context)};
  }
  return context;
}

CodecContextPtr NewAVHwaccelDecodeContextFromID(AVCodecID id, bool system_memory,
                                                void* cuda_context, HWVideoAccelType type) {
  if (!HasHardwarePath(id)) return nullptr;
  switch (type) {
    case kHwaccelCUDA:
      return NewCuvidDecodeContext(id, system_memory, cuda_context);
    case kHwaccelD3D11VA:
      // `system_memory` is not consulted for D3D11VA and DXVA2: their frames are device surfaces
      // either way.
      return NewDeviceDecodeContext<AV_PIX_FMT_D3D11>(
          id, CreateDevice(AV_HWDEVICE_TYPE_D3D11VA, "av_hwdevice_ctx_create(D3D11) failed:"));
    case kHwaccelDXVA2:
      return NewDeviceDecodeContext<AV_PIX_FMT_DXVA2_VLD>(
          id, CreateDevice(AV_HWDEVICE_TYPE_DXVA2, "av_hwdevice_ctx_create(dxva2) failed:"));
    case kHwaccelQSV:
      return NewQsvDecodeContext(id, system_memory);
    // AMF lands here too: it has an encoder family but no decoder case.
    default:
      return nullptr;
  }
}

CodecContextPtr NewAVEncodeContextFromID(AVCodecID id) {
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) {
    LOG(W) << "unable to find encoder, ID:" << id;
    return nullptr;
  }
  // Unlike `NewAVCodecContext`, a failed allocation here gives an empty handle and does not abort.
  return UniqueCodecContext(avcodec_alloc_context3(codec));
}

CodecContextPtr NewAVEncodeContextFromName(const std::string& name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (codec == nullptr) {
    LOG(W) << "unable to find encoder name:" << name;
    return nullptr;
  }
  return UniqueCodecContext(avcodec_alloc_context3(codec));
}

CodecContextPtr NewAVHwaccelEncodeContextFromID(AVCodecID id, HWVideoAccelType type) {
  // Resolved before the table lookup, because `kHwaccelNone` has no family of its own. For HEVC, a
  // choice of `kHwaccelQSV` gives the family "qsv" and then the encoder name "hevc_qsv".
  if (type == kHwaccelNone) type = ChooseHwaccelEncoderImpl(id);
  const std::string_view family = chisel::NameOf(kHardwareEncoderFamilies, type, {});
  if (family.empty() || !HasHardwarePath(id)) return nullptr;
  return NewAVEncodeContextFromName(HardwareCodecName(id, family));
}

CodecContextPtr NewSoftHevcEncodeContext(AVCodecID id, SoftHevcEncoder encoder) {
  // Only this default uses `id`; the other values select an encoder by name, whatever the id is.
  if (encoder == SoftHevcEncoder::kDefault) return NewAVEncodeContextFromID(id);
  const std::string_view name = chisel::NameOf(kSoftHevcEncoders, encoder, {});
  return name.empty() ? nullptr : NewAVEncodeContextFromName(std::string(name));
}

}  // namespace tvq
