/*
 * Compresses one picture per call and patches the result's header. PREncodeFrame checks the
 * source, PREncoder::Encode opens or reuses a codec context for its size, widens the samples into
 * a planar frame and takes one packet back, and PREncodeFrame copies that packet out before
 * writing the property codes into the copy. Context, frame and packet stay in the PREncoder
 * between calls, so pictures of one size share a single setup. Properties are looked up at each
 * frame, so a new one needs no reopening.
 */
#include "platform/prores/encoder_kit.h"

#include <algorithm>
#include <cstdlib>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::prores {
namespace {

constexpr int kMaxDimension = 16384;
constexpr int kMacroblockSize = 16;
// The source's own size, about four times what the encoder allows itself.
constexpr int kMaxBytesPerMacroblock = 512;
constexpr int kMaxHeaderBytes = 1024;
constexpr int kUyvyPairBytes = 4;

// Where the properties stand in a frame. The frame rate shares its byte with the aspect ratio.
struct HeaderField {
  // The mask marks the property's bits and is also its largest accepted value, which works because
  // the bits start at the lowest one.
  Property property;
  int offset;
  uint8_t mask;
};
constexpr HeaderField kHeaderFields[] = {
    {Property::kFrameRate, 21, 0x0F},
    {Property::kColorPrimaries, 22, 0xFF},
    {Property::kTransferCharacteristic, 23, 0xFF},
    {Property::kMatrixCoefficients, 24, 0xFF},
};

// FFmpeg's free calls null the pointer they are handed. Here that is the by-value parameter, which
// is enough, as unique_ptr drops its own copy.
struct Free {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// To planar 10-bit samples. The frame's padding takes the spare luma sample of an odd width.
void Unpack(const ProresEncodeSource& source, AVFrame& frame) {
  // linesize counts bytes, so the step is added before the cast to 16-bit samples. The ptrdiff_t
  // row number keeps the product out of int.
  const auto row = [&](int plane, ptrdiff_t y) {
    return reinterpret_cast<uint16_t*>(frame.data[plane] + y * frame.linesize[plane]);
  };
  // Rounded up: a width of 5 gives 3 pairs, so 6 luma samples are read and written per row.
  const int pairs = (source.width + 1) / 2;
  for (ptrdiff_t y = 0; y < source.height; ++y) {
    const uint8_t* in = source.pixels + y * source.row_bytes;
    uint16_t* luma = row(0, y);
    uint16_t* cb = row(1, y);
    uint16_t* cr = row(2, y);
    for (int x = 0; x < pairs; ++x) {
      // The bytes of a pair come as Cb, Y, Cr, Y. Shifting by 2 scales 8 bits to 10, so 16 becomes
      // 64 and 235 becomes 940.
      cb[x] = in[4 * x] << 2;
      luma[2 * x] = in[4 * x + 1] << 2;
      cr[x] = in[4 * x + 2] << 2;
      luma[2 * x + 1] = in[4 * x + 3] << 2;
    }
  }
}

}  // namespace

struct PREncoder {
  // The kit learns the picture size only with each frame.
  int PrepareFor(int width, int height);
  int Encode(const ProresEncodeSource& source);

  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  std::map<Property, uint32_t> properties;
  // Null until a frame has been prepared, and again after a failed preparation.
  Owned<AVCodecContext> context;
  Owned<AVFrame> frame{av_frame_alloc()};
  Owned<AVPacket> packet{av_packet_alloc()};
};

int PREncoder::PrepareFor(int width, int height) {
  if (context && context->width == width && context->height == height) return 0;
  // Dropped before anything can fail, so that a later call cannot take a half-finished setup for a
  // match and starts over instead.
  context.reset();
  Owned<AVCodecContext> fresh(avcodec_alloc_context3(codec));
  if (!fresh) return AVERROR(ENOMEM);
  // Releases the old buffers and resets the fields. It has to come before the size and format are
  // set, which it would wipe, and before av_frame_get_buffer, which expects a frame without
  // buffers.
  av_frame_unref(frame.get());
  frame->width = fresh->width = width;
  frame->height = fresh->height = height;
  frame->format = fresh->pix_fmt = AV_PIX_FMT_YUV422P10;
  fresh->time_base = {1, 1};  // Required, and without effect.
  // Frame threads would hold frames back.
  fresh->thread_type = FF_THREAD_SLICE;
  fresh->thread_count = 0;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "profile", "standard", 0);
  int ret = avcodec_open2(fresh.get(), codec, &options);
  // avcodec_open2 leaves a dictionary of the options it did not use, to be freed whether or not it
  // succeeded.
  av_dict_free(&options);
  if (ret >= 0) ret = av_frame_get_buffer(frame.get(), 0);
  if (ret >= 0) context = std::move(fresh);
  return ret;
}

int PREncoder::Encode(const ProresEncodeSource& source) {
  if (const int ret = PrepareFor(source.width, source.height); ret < 0) return ret;
  // The codec may still hold a reference to the buffers of the previous picture; they are replaced
  // in that case instead of being overwritten.
  if (const int ret = av_frame_make_writable(frame.get()); ret < 0) return ret;
  Unpack(source, *frame);
  if (const int ret = avcodec_send_frame(context.get(), frame.get()); ret < 0) return ret;
  // Receiving first releases the previous packet, so the packet's bytes last until the next
  // Encode.
  return avcodec_receive_packet(context.get(), packet.get());
}

EncoderPtr PROpenEncoder() {
  EncoderPtr encoder(new PREncoder);
  // Returning null destroys the partly built encoder through EncoderCloser.
  if (encoder->codec == nullptr || !encoder->frame || !encoder->packet) return nullptr;
  return encoder;
}

// The deletion stands here because PREncoder is a complete type only in this source.
void PRCloseEncoder(PREncoder* encoder) { delete encoder; }

void PRSetEncoderProperty(PREncoder* encoder, Property property, uint32_t value) {
  if (encoder == nullptr) return;
  for (const auto& field : kHeaderFields) {
    if (field.property == property && value <= field.mask) encoder->properties[property] = value;
  }
}

int PRGetCompressedFrameSize(uint32_t codec_type, int width, int height) {
  if (codec_type != kProres422) return 0;
  if (std::min(width, height) < 1 || std::max(width, height) > kMaxDimension) return 0;
  const auto macroblocks = [](int size) { return (size + kMacroblockSize - 1) / kMacroblockSize; };
  // 1920x1080 is 120 x 68 macroblocks: 1024 + 8160 * 512 = 4178944 bytes. At the largest size the
  // sum is 536871936, which still fits an int.
  return kMaxHeaderBytes + macroblocks(width) * macroblocks(height) * kMaxBytesPerMacroblock;
}

int PREncodeFrame(PREncoder* encoder, uint32_t codec_type, const ProresEncodeSource& source,
                  uint8_t* destination, int capacity, int* encoded_size) {
  if (encoder == nullptr || source.pixels == nullptr || source.pixel_format != kUyvy ||
      PRGetCompressedFrameSize(codec_type, source.width, source.height) == 0 ||
      destination == nullptr || encoded_size == nullptr) {
    return AVERROR(EINVAL);
  }
  // A row holds a pair of samples for every two pixels; rows may run bottom up.
  const int64_t row_bytes = source.row_bytes;
  // Taken in 64 bits because the lowest int32_t has no positive counterpart. A width of 5 needs 3
  // pairs, so 12 bytes.
  if (std::abs(row_bytes) < int64_t{(source.width + 1) / 2} * kUyvyPairBytes) {
    return AVERROR(EINVAL);
  }
  if (const int ret = encoder->Encode(source); ret < 0) return ret;
  const AVPacket& packet = *encoder->packet;
  // Tested before the copy, so a buffer that is too small is left untouched, as is encoded_size.
  if (packet.size > capacity) return AVERROR_BUFFER_TOO_SMALL;

  std::copy_n(packet.data, packet.size, destination);
  for (const auto& [property, offset, mask] : kHeaderFields) {
    const auto value = encoder->properties.find(property);
    if (value == encoder->properties.end()) continue;
    // Bits outside the mask survive: a byte of 0x30 with a frame rate code of 4 becomes 0x34.
    destination[offset] = (destination[offset] & ~mask) | (value->second & mask);
  }
  *encoded_size = packet.size;
  return 0;
}

}  // namespace platform::prores
