#include "media/toolbox/codec_util.h"

#include <gtest/gtest.h>

#include "media/toolbox/decode/decoder.h"
#include "media/toolbox/decode/hw_pixel_format.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

std::string NameOf(const CodecContextPtr& context) { return context ? context->codec->name : ""; }

TEST(CodecContexts, HardwareDecodersByTypeAndMemory) {
  const struct {
    AVCodecID codec;
    HWVideoAccelType type;
    bool system_memory;
    const char* name;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const char* logged = "";
  } cases[] = {
      {AV_CODEC_ID_H264, kHwaccelCUDA, false, "h264_cuvid", AV_PIX_FMT_CUDA},
      {AV_CODEC_ID_HEVC, kHwaccelCUDA, true, "hevc_cuvid", AV_PIX_FMT_NV12},
      {AV_CODEC_ID_HEVC, kHwaccelQSV, true, "hevc_qsv", AV_PIX_FMT_NV12},
      {AV_CODEC_ID_MPEG4, kHwaccelCUDA, true, ""},
      {AV_CODEC_ID_H264, kHwaccelNone, true, ""},
      {AV_CODEC_ID_H264, kHwaccelAMF, true, ""},
      {AV_CODEC_ID_H264, kHwaccelD3D11VA, true, "", {}, "av_hwdevice_ctx_create(D3D11) failed:"},
      {AV_CODEC_ID_H264, kHwaccelDXVA2, true, "", {}, "av_hwdevice_ctx_create(dxva2) failed:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HwaccelTypeName(c.type) + " " + avcodec_get_name(c.codec));
    const support::LogCapture log;
    const auto context = NewAVHwaccelDecodeContextFromID(c.codec, c.system_memory, nullptr, c.type);
    EXPECT_EQ(NameOf(context), c.name);
    EXPECT_TRUE(!context || context->pix_fmt == c.format);
    EXPECT_TRUE(*c.logged ? log.Contains(c.logged) : log.text().empty());
  }
}

TEST(CodecContexts, CuvidStateIsReusedAndGoesWithItsContext) {
  const support::LogCapture log;
  {
    int cuda_context = 0;
    const auto context =
        NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, false, &cuda_context, kHwaccelCUDA);
    auto& state = *static_cast<CuvidDecodeOpaque*>(context->opaque);
    EXPECT_EQ(state.cuda_context, reinterpret_cast<intptr_t>(&cuda_context));
    state.frames.reset(av_buffer_alloc(1));
    EXPECT_EQ(context->get_format(context.get(), nullptr), AV_PIX_FMT_CUDA);
    EXPECT_EQ(context->hw_frames_ctx, nullptr);
  }
  EXPECT_TRUE(log.Contains("unref cuvid decode opaque."));
}

// With a GPU the opens may succeed; without one they must fail cleanly.
TEST(CodecContexts, HardwareDecoderOpensOrSaysWhyNot) {
  for (const HWVideoAccelType type : {kHwaccelCUDA, kHwaccelQSV}) {
    SCOPED_TRACE(HwaccelTypeName(type));
    const support::LogCapture log;
    const auto context = NewAVHwaccelDecodeContextFromID(AV_CODEC_ID_H264, false, nullptr, type);
    const bool opened = context && Decoder(context).Open() == 0;
    EXPECT_NE(opened, log.Contains(context ? "avcodec open failed:" : "(Qsv) failed: "));
    EXPECT_EQ(log.Contains("default surface pool size: 25"), type == kHwaccelCUDA);
  }
}

TEST(CodecContexts, EncodersByTypeAndName) {
  const support::LogCapture log;
  const std::pair<CodecContextPtr, const char*> cases[] = {
      {NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_H264, kHwaccelCUDA), "h264_nvenc"},
      {NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_HEVC, kHwaccelQSV), "hevc_qsv"},
      {NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_HEVC, kHwaccelAMF), ""},
      {NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_H264, kHwaccelD3D11VA), ""},
      {NewAVHwaccelEncodeContextFromID(AV_CODEC_ID_MJPEG, kHwaccelQSV), ""},
      {NewSoftHevcEncodeContext(AV_CODEC_ID_NONE, SoftHevcEncoder::kX265), "libx265"},
      {NewSoftHevcEncodeContext(AV_CODEC_ID_MPEG4, SoftHevcEncoder::kDefault), "mpeg4"},
      {NewSoftHevcEncodeContext(AV_CODEC_ID_HEVC, SoftHevcEncoder::kWz265), ""},
      {NewSoftHevcEncodeContext(AV_CODEC_ID_HEVC, static_cast<SoftHevcEncoder>(4)), ""},
      {NewAVEncodeContextFromID(AV_CODEC_ID_NONE), ""},
      {NewAVCodecContext(avcodec_find_encoder_by_name("no such encoder")), ""},
  };
  for (const auto& [context, name] : cases) EXPECT_EQ(NameOf(context), name);
  EXPECT_TRUE(log.Contains("unable to find encoder name:hevc_amf"));
  EXPECT_TRUE(log.Contains("unable to find encoder name:libwz265"));
}

}  // namespace
}  // namespace tvq
