#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Splits one unframed byte stream, given in pieces of any size, into whole frames. A frame is
// complete when the next one begins; a call with size 0 ends the stream and yields the last.
// Not thread-safe.
class FrameParser {
 public:
  explicit FrameParser(AVCodecID codec);

  // False when FFmpeg has no decoder or no parser for the codec; parsing and counting then refuse
  // with AVERROR(EINVAL).
  bool IsValid() const { return parser_ != nullptr; }

  // Appends the completed frames, each with `pos` set to its offset in the whole stream.
  // Returns 0 or a negative FFmpeg code: AVERROR(EINVAL) for a negative size, or null `data` with
  // a size above 0.
  [[nodiscard]] int Parse(const uint8_t* data, int size, std::vector<PacketPtr>& packets);

  // Returns the number of completed frames, or a negative FFmpeg code.
  [[nodiscard]] int CountFrames(const uint8_t* data, int size);

  AVCodecParserContext* GetParser() const { return parser_.get(); }
  // `PARSER_FLAG_*` bits.
  int GetParserFlags() const;
  void SetParserFlags(int flags);

 private:
  using FrameHandler = std::function<void(const uint8_t* frame, int size)>;

  // `position` is the offset of `data` in the stream.
  int Split(const uint8_t* data, int size, int64_t position, const FrameHandler& on_frame);
  bool DeliveredKeyFrame() const;

  UniqueHandle<AVCodecParserContext, av_parser_close> parser_;
  UniqueHandle<AVCodecContext, avcodec_free_context> context_;  // Never opened.
  std::vector<uint8_t> padded_input_;
  int64_t parsed_bytes_ = 0;
};

}  // namespace tvq
