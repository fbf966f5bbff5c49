/*
 * Rewrites the output record during Init, before the encoder's Init reads it, and afterwards
 * passes elements through untouched.
 */
#pragma once

#include <utility>

#include "service/filter/media_filter.h"
#include "service/transcode_params.h"

namespace service {

// Tells the encoder, through the record, the size, pixel format and colours that it will be given.
template <typename T>
class EncodeConfigureFilter : public MediaFilter<T, T> {
 public:
  explicit EncodeConfigureFilter(TransCodeParams params) : params_(std::move(params)) {}

  bool Init(StreamContext& ctx) override {
    // The format and colours come from the stream's own parameters, not from what an earlier stage
    // wrote to the record. Fields not assigned below keep their earlier values.
    const AVCodecParameters& source = *ctx.stream->codecpar;
    AVCodecParameters& out = *ctx.output_stream.codecpar;
    out.format = PixelFormat(source.format);
    out.color_range = source.color_range;
    out.color_primaries = source.color_primaries;
    out.color_trc = source.color_trc;
    out.width = params_.width;
    out.height = params_.height;
    return this->next_filter_->Init(ctx);
  }

  bool Filter(StreamContext& ctx, T& element) override {
    return this->next_filter_->Filter(ctx, element);
  }

 private:
  // The order of the tests matters: software HEVC gets YUV420P even after hardware decoding.
  // Otherwise hardware decoding gives CUDA frames for a hardware encoder and NV12 for a software
  // one.
  int PixelFormat(int source_format) const {
    if (params_.codecId == AV_CODEC_ID_HEVC && !params_.hwEncode) return AV_PIX_FMT_YUV420P;
    if (params_.hwDecode) return params_.hwEncode ? AV_PIX_FMT_CUDA : AV_PIX_FMT_NV12;
    return source_format;
  }

  const TransCodeParams params_;
};

}  // namespace service
