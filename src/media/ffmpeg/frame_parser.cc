/*
 * Cuts a byte stream into frames with an FFmpeg parser. Parse and CountFrames both go through
 * Split, which feeds the input to the parser and hands finished frames to a callback that makes
 * packets or counts. The parser keeps an unfinished frame between calls, so pieces must arrive in
 * stream order, and both methods advance the same parser state.
 */
#include "media/ffmpeg/frame_parser.h"

#include "media/ffmpeg/packet_util.h"

namespace tvq {

FrameParser::FrameParser(AVCodecID codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec);
  if (decoder == nullptr) return;
  context_.reset(avcodec_alloc_context3(decoder));
  // Created last, so a non-null `parser_` implies a `context_`, and Split tests only the parser.
  if (context_) parser_.reset(av_parser_init(codec));
}

int FrameParser::Parse(const uint8_t* data, int size, std::vector<PacketPtr>& packets) {
  const int ret = Split(data, size, parsed_bytes_, [&](const uint8_t* frame, int frame_size) {
    PacketPtr packet = NewPacketFromBuf(frame, frame_size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                        DeliveredKeyFrame() ? AV_PKT_FLAG_KEY : 0, 0);
    packet->pos = parser_->frame_offset;
    packets.push_back(std::move(packet));
  });
  // A failed call leaves the offset as it was, though frames finished before the failure stay in
  // `packets`.
  if (ret == 0) parsed_bytes_ += size;
  return ret;
}

int FrameParser::CountFrames(const uint8_t* data, int size) {
  int count = 0;
  const int ret = Split(data, size, 0, [&](const uint8_t*, int) { ++count; });
  return ret < 0 ? ret : count;
}

int FrameParser::GetParserFlags() const { return parser_ ? parser_->flags : 0; }

void FrameParser::SetParserFlags(int flags) {
  if (parser_) parser_->flags = flags;
}

int FrameParser::Split(const uint8_t* data, int size, int64_t position,
                       const FrameHandler& on_frame) {
  if (!parser_ || size < 0 || (data == nullptr && size > 0)) return AVERROR(EINVAL);
  // FFmpeg's parsers read past the end of what they are given.
  padded_input_.assign(data, data + size);
  padded_input_.resize(padded_input_.size() + AV_INPUT_BUFFER_PADDING_SIZE);

  const bool flushing = size == 0;
  int offset = 0;
  int frame_size = 0;
  do {
    uint8_t* frame = nullptr;
    const int consumed = av_parser_parse2(parser_.get(), context_.get(), &frame, &frame_size,
                                          padded_input_.data() + offset, size - offset,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, position + offset);
    if (consumed < 0) return consumed;
    if (frame_size > 0) on_frame(frame, frame_size);
    // A flush repeats with empty input until no frame comes out, so `offset` stays 0 to keep `size
    // - offset` at 0.
    if (!flushing) offset += consumed;
  } while (flushing ? frame_size > 0 : offset < size);
  return 0;
}

bool FrameParser::DeliveredKeyFrame() const {
  return context_->codec_type != AVMEDIA_TYPE_VIDEO || parser_->key_frame == 1 ||
         parser_->pict_type == AV_PICTURE_TYPE_I;
}

}  // namespace tvq
