/*
 * Wraps a tensor as host memory with extents and strides sorted into N, C, H and W, so that
 * element access works alike for either channel order. The constructor settles ownership, and the
 * destructor follows it.
 */
#include "vision/flow/neural/feature_map.h"

#include <algorithm>

namespace hqz {

template <typename T>
MNNFeatureMap<T>::MNNFeatureMap(MNN::Tensor* tensor, bool download, int mode) {
  if (!tensor) {
    N = C = H = W = count = 0;
    return;
  }
  if (mode == 0 || mode == 1) {
    const auto type = mode == 0 ? tensor->getDimensionType() : tensor->getOriginalDimensionType();
    host = new MNN::Tensor(tensor, type, true);
    owned = true;
    dim_type = type;
    // Without `download` the copy has memory but none of the tensor's values.
    if (download) tensor->copyToHostTensor(host);
  } else {
    host = tensor;
    dim_type = tensor->getOriginalDimensionType();
  }
  data = host->template host<T>();
  const std::vector<int> shape = host->shape();
  count = 1;
  for (int extent : shape) count *= extent;
  int dims[4] = {1, 1, 1, 1};
  int strides[4] = {1, 1, 1, 1};
  const int n = static_cast<int>(shape.size());
  // A shape of more than four dimensions folds its leading ones into N.
  const int first = std::max(0, n - 4);
  for (int i = 0; i < first; ++i) dims[0] *= shape[i];
  for (int i = first; i < n; ++i) {
    // Shapes fill from the right: {3, 5} becomes 1, 1, 3, 5, and {2, 3, 4, 5, 6} becomes 6, 4, 5,
    // 6.
    dims[4 - n + i] *= shape[i];
    strides[4 - n + i] = host->stride(i);
  }
  N = dims[0];
  sN = strides[0];
  if (dim_type == MNN::Tensor::TENSORFLOW) {
    H = dims[1], W = dims[2], C = dims[3];
    sH = strides[1], sW = strides[2], sC = strides[3];
  } else {
    C = dims[1], H = dims[2], W = dims[3];
    sC = strides[1], sH = strides[2], sW = strides[3];
  }
}

template <typename T>
MNNFeatureMap<T>::~MNNFeatureMap() {
  // In mode 2 the tensor belongs to the caller and must outlive this map.
  if (owned) delete host;
}

template class MNNFeatureMap<float>;

}  // namespace hqz
