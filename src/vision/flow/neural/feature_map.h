// A network tensor seen as host floats with four dimensions N, C, H, W and a stride for each.
#pragma once

#include <memory>
#include <vector>

#include "platform/mnn/tensor.h"

namespace hqz {

template <typename T>
class FeatureMap {
 public:
  virtual ~FeatureMap() = default;
  virtual int GetChannels() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetSize() const = 0;
  virtual T* GetData() const = 0;
  virtual T At(int n, int c, int h, int w) const = 0;
};

// Modes: 0 an owned host copy in the session tensor's layout, 1 an owned copy in its declared
// layout, 2 the session tensor itself. A map over a null tensor holds nothing: no data, no
// elements and no extents.
template <typename T>
class MNNFeatureMap final : public FeatureMap<T> {
 public:
  MNNFeatureMap(MNN::Tensor* tensor, bool download, int mode);
  ~MNNFeatureMap() override;
  MNNFeatureMap(const MNNFeatureMap&) = delete;
  MNNFeatureMap& operator=(const MNNFeatureMap&) = delete;

  int GetChannels() const override { return C; }
  int GetWidth() const override { return W; }
  int GetHeight() const override { return H; }
  int GetSize() const override { return count; }
  T* GetData() const override { return data; }
  T At(int n, int c, int h, int w) const override {
    return data[n * sN + c * sC + h * sH + w * sW];
  }
  MNN::Tensor* host_tensor() const { return host; }
  bool owns_tensor() const { return owned; }
  int dimension_type() const { return dim_type; }
  std::vector<int> strides() const { return {sN, sC, sH, sW}; }

 private:
  MNN::Tensor* host = nullptr;
  T* data = nullptr;
  int N = 1, C = 1, H = 1, W = 1;
  int sN = 1, sC = 1, sH = 1, sW = 1;
  int count = 1;
  int dim_type = 1;
  bool owned = false;
};

extern template class MNNFeatureMap<float>;

}  // namespace hqz
