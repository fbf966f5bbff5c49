#pragma once

#include <cstdint>
#include <vector>

#include "media/ffmpeg/handles.h"
#include "media/ffmpeg/mp4/movie_rewriter.h"

namespace tvq {

// Byte I/O that stands between FFmpeg's muxer and its output. It passes everything on, except that
// it holds the movie box back until that is whole, and writes it with the edits applied.
//
// Put it in place only when no more of the caller's samples can come before the movie box, since a
// sample can look like one.
class MovieBoxFilter {
 public:
  // Both must outlive the filter. `edits` is read when the movie box arrives.
  MovieBoxFilter(AVIOContext& output, const mp4::MovieEdits& edits);
  MovieBoxFilter(const MovieBoxFilter&) = delete;
  MovieBoxFilter& operator=(const MovieBoxFilter&) = delete;

  // What FFmpeg writes to; null without memory.
  AVIOContext* io() const { return io_.get(); }

  // Flushes. Fails if a write did, or if no movie box was rewritten.
  [[nodiscard]] int Finish();

 private:
  enum class State { kExpecting, kHolding, kDone };

  static int OnWrite(void* opaque, uint8_t* bytes, int size);
  static int64_t OnSeek(void* opaque, int64_t offset, int whence);

  int Write(int64_t position, mp4::Bytes bytes);
  int Hold(int64_t position, mp4::Bytes bytes);
  int PassOn(int64_t position, mp4::Bytes bytes);

  AVIOContext& output_;
  const mp4::MovieEdits& edits_;
  IOContextPtr io_;
  State state_ = State::kExpecting;
  int64_t position_;  // Of FFmpeg's next write.
  int64_t held_position_ = 0;
  std::vector<uint8_t> held_;  // From the start of the movie box on.
};

}  // namespace tvq
