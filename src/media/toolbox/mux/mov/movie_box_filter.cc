/*
 * Receives the muxer's bytes through a write context of its own and sends them on to the real
 * output, with a detour for the movie box. The state moves one way: expecting until a write
 * contains the box, holding while it gathers in memory, and done once it is complete and goes to
 * be rewritten. The muxer's position is counted here, because the output lags behind while the box
 * is held.
 */
#include "media/toolbox/mux/mov/movie_box_filter.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/log.h"
#include "media/toolbox/mux/mux_output.h"

namespace tvq {
namespace {

constexpr int kBufferSize = 256 * 1024;

// FFmpeg flushes or seeks just before the movie box, so it begins a write or follows only the
// file's first small boxes. Its size may still be a placeholder.
std::optional<size_t> FindMovieBox(mp4::Bytes bytes) {
  size_t offset = 0;
  for (;;) {
    const mp4::Bytes rest = bytes.subspan(offset);
    mp4::BigEndianReader reader(rest);
    // A box starts with a 32-bit size and a 32-bit type, so the low half of eight bytes is the
    // type. Two reads in a row see the box and its first child.
    const auto next_type = [&] { return static_cast<uint32_t>(reader.U64()); };
    if (next_type() == mp4::FourCc("moov") && next_type() == mp4::FourCc("mvhd")) return offset;
    const auto header = mp4::ReadBoxHeader(rest, rest.size());
    if (!header) return std::nullopt;
    // After a first box of 32 bytes, the next round looks at offset 32.
    offset += header->box_size;
  }
}

}  // namespace

MovieBoxFilter::MovieBoxFilter(AVIOContext& output, const mp4::MovieEdits& edits)
    : output_(output),
      edits_(edits),
      io_(NewWriteContext(kBufferSize, this, OnWrite, OnSeek)),
      position_(avio_tell(&output)) {
  if (!io_) return;
  // The muxer records file offsets from its context's position, so this one must start where the
  // output stands, not at 0.
  io_->pos = position_;
  io_->seekable = output.seekable;
  io_->min_packet_size = output.min_packet_size;
}

int MovieBoxFilter::Finish() {
  // The last buffered bytes may complete the box, so the state is judged only after the flush.
  avio_flush(io());
  if (io_->error < 0) return io_->error;
  return state_ == State::kDone ? 0 : AVERROR_BUG;
}

int MovieBoxFilter::OnWrite(void* opaque, uint8_t* bytes, int size) {
  auto& filter = *static_cast<MovieBoxFilter*>(opaque);
  const int64_t position = std::exchange(filter.position_, filter.position_ + size);
  const int ret = filter.Write(position, BytesOf(bytes, size));
  return ret < 0 ? ret : size;
}

// The output follows at the next write that reaches it, so the held box can be patched even when
// the output cannot seek.
int64_t MovieBoxFilter::OnSeek(void* opaque, int64_t offset, int whence) {
  auto& filter = *static_cast<MovieBoxFilter*>(opaque);
  if (whence == AVSEEK_SIZE) return avio_size(&filter.output_);
  if (whence != SEEK_SET) return AVERROR(EINVAL);
  return filter.position_ = offset;
}

int MovieBoxFilter::Write(int64_t position, mp4::Bytes bytes) {
  // A write that lands before the held box still goes straight to the output.
  if (state_ == State::kHolding && position >= held_position_) return Hold(position, bytes);
  const auto start = state_ == State::kExpecting ? FindMovieBox(bytes) : std::nullopt;
  if (!start) return PassOn(position, bytes);

  state_ = State::kHolding;
  held_position_ = position + *start;
  const int ret = PassOn(position, bytes.first(*start));
  return ret < 0 ? ret : Hold(held_position_, bytes.subspan(*start));
}

int MovieBoxFilter::Hold(int64_t position, mp4::Bytes bytes) {
  // FFmpeg may come back to patch what is held: four bytes at the box's start give offset 0 and
  // leave the length as it was.
  const size_t offset = position - held_position_;
  held_.resize(std::max(held_.size(), offset + bytes.size()));
  std::ranges::copy(bytes, held_.begin() + offset);

  // The box's own size is the last thing that FFmpeg fills in.
  const size_t size = mp4::BigEndianReader(held_).U32();
  // Zero is a size not yet filled in, and one beyond the held bytes means that more are to come. A
  // size of 1000 with 1200 bytes held is complete, with 200 bytes behind it.
  if (size == 0 || size > held_.size()) return 0;

  state_ = State::kDone;
  const std::vector<uint8_t> held = std::move(held_);
  const auto moov = mp4::RewriteMovieBox(mp4::Bytes(held).first(size), edits_);
  if (!moov) {
    LOG(E) << "cannot add the track extensions to the movie box";
    return AVERROR_INVALIDDATA;
  }
  const int ret = PassOn(held_position_, *moov);
  // These bytes go where FFmpeg put them, so a box with something behind it must come back from
  // the rewrite at its old size.
  return ret < 0 ? ret : PassOn(held_position_ + size, mp4::Bytes(held).subspan(size));
}

int MovieBoxFilter::PassOn(int64_t position, mp4::Bytes bytes) {
  if (bytes.empty()) return 0;
  // Without a gap or a step back there is no seek, which lets an output that cannot seek work.
  if (position != avio_tell(&output_)) {
    if (const int64_t ret = avio_seek(&output_, position, SEEK_SET); ret < 0) {
      return static_cast<int>(ret);
    }
  }
  avio_write(&output_, bytes.data(), static_cast<int>(bytes.size()));
  // A write may only reach the buffer; the flush brings its error out in this call.
  avio_flush(&output_);
  return output_.error;
}

}  // namespace tvq
