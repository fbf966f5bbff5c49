#include "gpu/cuda/primitives/pixel.cuh"

namespace hqc::primitives {
namespace {

// Floats hold every integer result exactly that does not saturate.
template <typename T, Operation operation>
__global__ void CombineKernel(View<const T> a, View<const T> b, View<T> dst) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const float left = a.row(p.y)[p.x];
  const float right = b.row(p.y)[p.x];
  dst.row(p.y)[p.x] = Saturate<T>(operation == Operation::kAdd        ? left + right
                                  : operation == Operation::kSubtract ? left - right
                                                                      : left * right);
}

template <Operation operation>
cudaError_t CombineAs(const Image& a, const Image& b, const Image& dst) {
  return DispatchType(dst, [&]<typename T>(T, auto /*channels*/) {
    const Image values = Flatten(dst);
    return LaunchOver<CombineKernel<T, operation>>(values, ViewOf<const T>(a), ViewOf<const T>(b),
                                                   ViewOf<T>(values));
  });
}

}  // namespace

cudaError_t Combine(Operation operation, const Image& a, const Image& b, const Image& dst) {
  switch (operation) {
    case Operation::kAdd:
      return CombineAs<Operation::kAdd>(a, b, dst);
    case Operation::kSubtract:
      return CombineAs<Operation::kSubtract>(a, b, dst);
    case Operation::kMultiply:
      return CombineAs<Operation::kMultiply>(a, b, dst);
  }
  return cudaErrorNotSupported;
}

}  // namespace hqc::primitives
