/*
 * Keeps a shape and a zero-filled byte buffer together and converts elements between
 * channels-last, channels-first and packed layouts. Construction and reshaping go through one byte
 * count, which decides whether the tensor has memory at all. Copies first bring both shapes to
 * NCHW order, then move raw bytes, either as a block or element by element through each side's own
 * offset.
 */
#include "platform/mnn/tensor.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace MNN {
namespace {

constexpr int kPack = 4;

// Rounds up to a multiple of four, so 6 channels take 8. The sum overflows near INT_MAX, which
// ByteCount rules out before it calls this.
int Packed(int channels) { return (channels + kPack - 1) / kPack * kPack; }

// The product of the extents, or 0 when one is negative or it is past what an int counts.
int CountOf(std::vector<int>::const_iterator begin, std::vector<int>::const_iterator end) {
  int count = 1;
  for (auto extent = begin; extent != end; ++extent) {
    if (*extent < 0 || __builtin_mul_overflow(count, *extent, &count)) return 0;
  }
  return count;
}

}  // namespace

Tensor::Tensor(const Tensor* tensor, DimensionType type, bool allocMemory)
    : dimension_type_(type), original_type_(type) {
  // Without a tensor to follow there are no extents and no memory, so nothing to copy.
  if (tensor == nullptr) return;
  type_ = tensor->type_;
  const std::vector<int> nchw = tensor->Nchw();
  if (nchw.empty() || type != TENSORFLOW) {
    shape_ = nchw.empty() ? tensor->shape_ : nchw;
  } else {
    shape_ = {nchw[0], nchw[2], nchw[3], nchw[1]};
  }
  // Layouts differ only for four extents, so any other rank keeps the source's layout and the
  // requested one is dropped.
  if (nchw.empty()) dimension_type_ = original_type_ = tensor->dimension_type_;
  if (allocMemory) Allocate();
}

Tensor::Tensor(const std::vector<int>& shape, halide_type_t type, DimensionType dimension_type)
    : shape_(shape), type_(type), dimension_type_(dimension_type), original_type_(dimension_type) {
  Allocate();
}

Tensor::~Tensor() = default;

Tensor* Tensor::CreateSessionTensor(const std::vector<int>& nchw) {
  auto* tensor = new Tensor();
  tensor->shape_ = nchw;
  tensor->Allocate();
  return tensor;
}

bool Tensor::Reshape(const std::vector<int>& shape) {
  // Checked before anything changes, so a refused shape leaves extents and contents intact. An
  // accepted one zeroes the contents, even when the extents are the same.
  if (!ByteCount(shape, dimension_type_, type_)) return false;
  shape_ = shape;
  Allocate();
  return true;
}

std::optional<size_t> Tensor::ByteCount(const std::vector<int>& shape, DimensionType layout,
                                        halide_type_t type) {
  std::vector<int> extents = shape;
  if (layout == CAFFE_C4 && extents.size() == 4 && extents[1] >= 0) {
    if (extents[1] > INT_MAX - kPack) return std::nullopt;
    extents[1] = Packed(extents[1]);
  }
  // size() answers in an int.
  const size_t limit = static_cast<size_t>(INT_MAX);
  size_t bytes = static_cast<size_t>(type.bytes());
  for (const int extent : extents) {
    if (extent < 0) return std::nullopt;
    // Dividing the limit avoids overflow in the product. A float shape of 1, 6, 2, 3 in the packed
    // layout counts 8 channels, hence 4 * 1 * 8 * 2 * 3 = 192 bytes.
    if (extent != 0 && bytes > limit / static_cast<size_t>(extent)) return std::nullopt;
    bytes *= static_cast<size_t>(extent);
  }
  if (bytes > limit) return std::nullopt;
  return bytes;
}

int Tensor::elementSize() const { return CountOf(shape_.begin(), shape_.end()); }

void Tensor::Allocate() {
  const std::optional<size_t> bytes = ByteCount(shape_, dimension_type_, type_);
  buffer_.assign(bytes.value_or(0), 0);
  // Kept apart from the buffer size because a shape with a zero extent is valid yet has no bytes.
  has_memory_ = bytes.has_value();
}

int Tensor::stride(int index) const {
  // Widened before adding one, so INT_MAX cannot overflow. For extents 2, 3, 4, 5, index 1 gives 4
  // * 5 = 20 and the last index gives 1.
  const auto first = std::clamp<ptrdiff_t>(ptrdiff_t{index} + 1, 0, std::ssize(shape_));
  return CountOf(shape_.begin() + first, shape_.end());
}

std::vector<int> Tensor::Nchw() const {
  if (shape_.size() != 4) return {};
  if (dimension_type_ == TENSORFLOW) return {shape_[0], shape_[3], shape_[1], shape_[2]};
  return shape_;
}

// Needs four dimensions, since the extents are read unchecked.
size_t Tensor::Offset(int n, int c, int h, int w) const {
  const std::vector<int> e = Nchw();
  const int C = e[1], H = e[2], W = e[3];
  size_t index = 0;
  switch (dimension_type_) {
    case TENSORFLOW:
      index = ((static_cast<size_t>(n) * H + h) * W + w) * C + c;
      break;
    case CAFFE_C4:
      // Channels lie in groups of four, interleaved per pixel. With C = 6, H = 2, W = 3, channel 5
      // at row 0, column 1 is element ((1 * 2 + 0) * 3 + 1) * 4 + 1 = 29.
      index =
          (((static_cast<size_t>(n) * (Packed(C) / kPack) + c / kPack) * H + h) * W + w) * kPack +
          c % kPack;
      break;
    default:
      index = ((static_cast<size_t>(n) * C + c) * H + h) * W + w;
      break;
  }
  return index * type_.bytes();
}

bool Tensor::copyToHostTensor(Tensor* host) const { return host && host->copyFromHostTensor(this); }

bool Tensor::copyFromHostTensor(const Tensor* host) {
  if (!host || !has_memory_ || !host->has_memory_ || host->type_.bits != type_.bits) return false;
  const std::vector<int> mine = Nchw();
  const std::vector<int> theirs = host->Nchw();
  if (mine.empty() || theirs.empty()) {
    if (host->shape_ != shape_ || host->buffer_.size() != buffer_.size()) return false;
    std::memcpy(buffer_.data(), host->buffer_.data(), buffer_.size());
    return true;
  }
  if (mine != theirs) return false;
  if (dimension_type_ == host->dimension_type_) {
    std::memcpy(buffer_.data(), host->buffer_.data(), buffer_.size());
    return true;
  }
  const size_t bytes = type_.bytes();
  for (int n = 0; n < mine[0]; ++n) {
    // Runs over real channels only, so padding in a packed destination keeps what it held.
    for (int c = 0; c < mine[1]; ++c) {
      for (int h = 0; h < mine[2]; ++h) {
        for (int w = 0; w < mine[3]; ++w) {
          std::memcpy(buffer_.data() + Offset(n, c, h, w),
                      host->buffer_.data() + host->Offset(n, c, h, w), bytes);
        }
      }
    }
  }
  return true;
}

}  // namespace MNN
