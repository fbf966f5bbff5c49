#include "platform/mnn/tensor.h"

#include <cstring>
#include <functional>
#include <numeric>

namespace MNN {
namespace {

constexpr int kPack = 4;

int Packed(int channels) { return (channels + kPack - 1) / kPack * kPack; }

}  // namespace

Tensor::Tensor(const Tensor* tensor, DimensionType type, bool allocMemory)
    : type_(tensor->type_), dimension_type_(type), original_type_(type) {
  const std::vector<int> nchw = tensor->Nchw();
  if (nchw.empty() || type != TENSORFLOW) {
    shape_ = nchw.empty() ? tensor->shape_ : nchw;
  } else {
    shape_ = {nchw[0], nchw[2], nchw[3], nchw[1]};
  }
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

void Tensor::Reshape(const std::vector<int>& shape) {
  shape_ = shape;
  Allocate();
}

int Tensor::elementSize() const {
  return std::accumulate(shape_.begin(), shape_.end(), 1, std::multiplies<int>());
}

void Tensor::Allocate() {
  size_t count = 1;
  if (dimension_type_ == CAFFE_C4 && shape_.size() == 4) {
    count = static_cast<size_t>(shape_[0]) * Packed(shape_[1]) * shape_[2] * shape_[3];
  } else {
    for (int extent : shape_) count *= static_cast<size_t>(extent);
  }
  buffer_.assign(count * type_.bytes(), 0);
  has_memory_ = true;
}

int Tensor::stride(int index) const {
  int s = 1;
  for (int i = static_cast<int>(shape_.size()) - 1; i > index; --i) s *= shape_[i];
  return s;
}

std::vector<int> Tensor::Nchw() const {
  if (shape_.size() != 4) return {};
  if (dimension_type_ == TENSORFLOW) return {shape_[0], shape_[3], shape_[1], shape_[2]};
  return shape_;
}

size_t Tensor::Offset(int n, int c, int h, int w) const {
  const std::vector<int> e = Nchw();
  const int C = e[1], H = e[2], W = e[3];
  size_t index = 0;
  switch (dimension_type_) {
    case TENSORFLOW:
      index = ((static_cast<size_t>(n) * H + h) * W + w) * C + c;
      break;
    case CAFFE_C4:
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
    if (host->buffer_.size() != buffer_.size()) return false;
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
