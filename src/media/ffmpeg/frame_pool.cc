#include "media/ffmpeg/frame_pool.h"

#include <sys/mman.h>

#include <climits>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

// Vector code reads and writes a little past the end of the last row.
constexpr size_t kTailPadding = 256;

// It also writes whole groups of pixels, which must not reach into the next row.
int PaddedWidth(int width, int align) {
  return width > INT_MAX - align ? width : FFALIGN(width, align);
}

constexpr size_t kHugePage = size_t{2} << 20;

void Unmap(void* size, uint8_t* data) { munmap(data, reinterpret_cast<size_t>(size)); }

// Zeroed memory in huge pages, mapped all at once. Both are hints that the kernel may decline.
AVBufferRef* NewHugeBuffer(size_t size) {
  size = FFALIGN(size, kHugePage);
  void* region =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  const size_t lead = -reinterpret_cast<uintptr_t>(region) % kHugePage;
  uint8_t* const data = static_cast<uint8_t*>(region) + lead;
  if (lead > 0) munmap(region, lead);
  munmap(data + size, kHugePage - lead);
  madvise(data, size, MADV_HUGEPAGE);
  madvise(data, size, MADV_POPULATE_WRITE);

  AVBufferRef* buffer = av_buffer_create(data, size, Unmap, reinterpret_cast<void*>(size), 0);
  if (buffer == nullptr) munmap(data, size);
  return buffer;
}

AVBufferRef* NewBuffer(size_t size) {
  return size >= kHugePage / 2 ? NewHugeBuffer(size) : av_buffer_allocz(size);
}

// The largest alignment that the pool promises.
constexpr int kMaxAlign = 32;

bool IsKnownFormat(int format) { return format >= 0 && format < AV_PIX_FMT_NB; }

}  // namespace

FramePool::FramePool(int width, int height, int format, int align)
    : width_(width),
      height_(height),
      format_(IsKnownFormat(format) ? static_cast<AVPixelFormat>(format) : AV_PIX_FMT_NONE),
      align_(align) {
  if (format_ == AV_PIX_FMT_NONE || align < 1 || align > kMaxAlign || (align & (align - 1)) != 0) {
    return;
  }
  const int size = av_image_get_buffer_size(format_, PaddedWidth(width, align), height, align);
  if (size > 0) pool_.reset(av_buffer_pool_init(size + kTailPadding, NewBuffer));
}

FramePtr FramePool::Get() const {
  if (!pool_) return nullptr;
  FramePtr frame = NewAVFrame();
  frame->buf[0] = av_buffer_pool_get(pool_.get());
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, format_,
                           PaddedWidth(width_, align_), height_, align_) < 0) {
    return nullptr;
  }
  frame->width = width_;
  frame->height = height_;
  frame->format = format_;
  return frame;
}

}  // namespace tvq
