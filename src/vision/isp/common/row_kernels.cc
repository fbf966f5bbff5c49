#include "vision/isp/common/row_kernels.h"

#include <atomic>

#define HQC_ISP_ROW_FORM baseline
#include "vision/isp/common/row_kernel_bodies.inc"
#undef HQC_ISP_ROW_FORM

namespace hqc::isp {

#ifdef HQC_ISP_AVX2_ROWS
namespace avx2 {
extern const RowKernels kRowKernels;
}
#endif

namespace {

const RowKernels* FormKernels(RowKernelForm form) {
  switch (form) {
    case RowKernelForm::kBaseline:
      return &baseline::kRowKernels;
    case RowKernelForm::kAvx2:
#ifdef HQC_ISP_AVX2_ROWS
      // The run-time library's probe also asks the system whether it saves the wide registers.
      // It may run before the library's own start-up has filled its answers in.
      __builtin_cpu_init();
      if (__builtin_cpu_supports("avx2")) return &avx2::kRowKernels;
#endif
      return nullptr;
  }
  return nullptr;
}

const RowKernels* Widest() {
  const RowKernels* wide = FormKernels(RowKernelForm::kAvx2);
  return wide ? wide : FormKernels(RowKernelForm::kBaseline);
}

std::atomic<const RowKernels*>& InUse() {
  static std::atomic<const RowKernels*> kernels{Widest()};
  return kernels;
}

}  // namespace

const RowKernels& ActiveRowKernels() { return *InUse().load(std::memory_order_relaxed); }

bool RowKernelFormRuns(RowKernelForm form) { return FormKernels(form) != nullptr; }

bool UseRowKernelForm(RowKernelForm form) {
  const RowKernels* kernels = FormKernels(form);
  if (!kernels) return false;
  InUse().store(kernels, std::memory_order_relaxed);
  return true;
}

}  // namespace hqc::isp
