// Tensors of our inference layer: a shape in the order of its layout, an element type and host
// memory. Session tensors are float, channels first (NCHW); host copies may be channels last
// (NHWC) or channels first packed by four (NC4HW4), and the copies between them convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace MNN {

enum halide_type_code_t : uint8_t {
  halide_type_int = 0,
  halide_type_uint = 1,
  halide_type_float = 2
};

struct halide_type_t {
  halide_type_code_t code = halide_type_float;
  uint8_t bits = 32;
  int bytes() const { return (bits + 7) / 8; }
};

class Tensor {
 public:
  enum DimensionType { TENSORFLOW = 0, CAFFE = 1, CAFFE_C4 = 2 };

  // A host tensor with the shape and element type of `tensor` in the layout `type`, with memory
  // of its own when `allocMemory` is set; without it, or without `tensor`, it has no elements to
  // copy.
  Tensor(const Tensor* tensor, DimensionType type, bool allocMemory = true);
  // A host tensor of `shape`, given in the order of the layout `type`. A negative extent, or more
  // bytes than size() can count, leaves it without memory.
  Tensor(const std::vector<int>& shape, halide_type_t type, DimensionType dimension_type);
  ~Tensor();
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;

  // Copies between tensors of equal extents, converting the layout; false when they differ or
  // either has no memory.
  bool copyFromHostTensor(const Tensor* host);
  bool copyToHostTensor(Tensor* host) const;

  DimensionType getDimensionType() const { return dimension_type_; }
  DimensionType getOriginalDimensionType() const { return original_type_; }
  // Extents in the order of the layout: NHWC for channels last, NCHW otherwise.
  std::vector<int> shape() const { return shape_; }
  // Bytes of the elements (the packed layout counts its padding channels).
  int size() const { return static_cast<int>(buffer_.size()); }
  // The product of the extents; 0 for a shape that no tensor holds (a negative extent, or more
  // elements than an int counts).
  int elementSize() const;
  int dimensions() const { return static_cast<int>(shape_.size()); }
  // 0 past the dimensions.
  int length(int index) const { return index >= 0 && index < dimensions() ? shape_[index] : 0; }
  // Elements between neighbours along a dimension, for the row-major layouts; 0 as for
  // elementSize() when the extents behind it are not a shape that a tensor holds.
  int stride(int index) const;
  halide_type_t getType() const { return type_; }
  template <typename T>
  T* host() const {
    return reinterpret_cast<T*>(const_cast<uint8_t*>(buffer_.data()));
  }

  // For the layer: a session tensor of NCHW extents.
  static Tensor* CreateSessionTensor(const std::vector<int>& nchw);
  // False, with the tensor as it was, for a shape that the constructor would leave without memory.
  bool Reshape(const std::vector<int>& shape);

 private:
  Tensor() = default;
  // Byte offset of element (n, c, h, w) of a four-dimensional tensor in this layout.
  size_t Offset(int n, int c, int h, int w) const;
  // The extents as N, C, H, W (empty unless four-dimensional).
  std::vector<int> Nchw() const;
  void Allocate();
  // The bytes of `shape`'s elements in `layout`; none for a negative extent or past INT_MAX.
  static std::optional<size_t> ByteCount(const std::vector<int>& shape, DimensionType layout,
                                         halide_type_t type);

  std::vector<int> shape_;
  halide_type_t type_;
  DimensionType dimension_type_ = CAFFE;
  DimensionType original_type_ = CAFFE;
  std::vector<uint8_t> buffer_;
  bool has_memory_ = false;
};

}  // namespace MNN
