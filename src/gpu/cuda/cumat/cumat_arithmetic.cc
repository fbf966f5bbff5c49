/*
 * Runs element-wise add, subtract and multiply through one shape check and one kernel launch. The
 * free functions name a separate destination, while the CUMatImpl methods pass their own storage
 * as both left operand and destination.
 */
#include "base/log.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc {
namespace {

using primitives::Operation;

constexpr char kMismatch[] = "data type/dimension not matching";

// `dst` can be const although its pixels change, because constness covers the descriptor and
// image() still hands out a writable pointer.
void Combine(Operation operation, const CUMatImpl& a, const CUMatImpl& b, const CUMatImpl& dst) {
  if (a.Matches(b) && a.Matches(dst)) {
    HandlePrimitiveResult(primitives::Combine(operation, a.image(), b.image(), dst.image()));
  } else {
    LOG(E) << kMismatch;
  }
}

void CombineInPlace(Operation operation, const CUMatImpl& self, const CUMatImpl& other) {
  if (self.Matches(other)) {
    // Using `self` twice is allowed, since primitives::Combine() accepts an operand as its
    // destination.
    Combine(operation, self, other, self);
  } else {
    LOG(E) << kMismatch << " ";
  }
}

}  // namespace

void add(const CUMat& a, const CUMat& b, CUMat& dst) {
  Combine(Operation::kAdd, a.storage(), b.storage(), dst.storage());
}

void subtract(const CUMat& a, const CUMat& b, CUMat& dst) {
  Combine(Operation::kSubtract, a.storage(), b.storage(), dst.storage());
}

void multiply(const CUMat& a, const CUMat& b, CUMat& dst) {
  Combine(Operation::kMultiply, a.storage(), b.storage(), dst.storage());
}

void CUMatImpl::add(const CUMatImpl& other) { CombineInPlace(Operation::kAdd, *this, other); }

void CUMatImpl::subtract(const CUMatImpl& other) {
  CombineInPlace(Operation::kSubtract, *this, other);
}

void CUMatImpl::mul(const CUMatImpl& other) { CombineInPlace(Operation::kMultiply, *this, other); }

}  // namespace hqc
