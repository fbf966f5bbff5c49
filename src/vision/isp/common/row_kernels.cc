#include "vision/isp/common/row_kernels.h"

#include <atomic>

#define HQC_ISP_ROW_FORM baseline
#include "vision/isp/common/row_kernel_bodies.inc"
#undef HQC_ISP_ROW_FORM

namespace hqc::isp {

#ifdef HQC_ISP_AVX2_ROWS
namespace avx2 {
extern const RowKernels kRowKernels;
extern const RowKernels kRowKernelsPlainLookUps;
}  // namespace avx2
#endif

namespace {

#ifdef HQC_ISP_AVX2_ROWS
bool RunsAvx2() {
  // The run-time library's probe also asks the system whether it saves the wide registers. It may
  // run before the library's own start-up has filled its answers in.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

const RowKernels* FormKernels(RowKernelForm form) {
  switch (form) {
    case RowKernelForm::kBaseline:
      return &baseline::kRowKernels;
    case RowKernelForm::kAvx2:
#ifdef HQC_ISP_AVX2_ROWS
      if (RunsAvx2()) return &avx2::kRowKernels;
#endif
      return nullptr;
    case RowKernelForm::kAvx2PlainLookUps:
#ifdef HQC_ISP_AVX2_ROWS
      if (RunsAvx2()) return &avx2::kRowKernelsPlainLookUps;
#endif
      return nullptr;
  }
  return nullptr;
}

std::atomic<const RowKernels*>& InUse() {
  static std::atomic<const RowKernels*> kernels{FormKernels(FastestRowKernelForm())};
  return kernels;
}

}  // namespace

const RowKernels& ActiveRowKernels() { return *InUse().load(std::memory_order_relaxed); }

bool RowKernelFormRuns(RowKernelForm form) { return FormKernels(form) != nullptr; }

RowKernelForm FastestRowKernelForm() {
#ifdef HQC_ISP_AVX2_ROWS
  // On a Zen 3 the tone table's plain loads take a quarter less time than its gathers, and the
  // half-size grey's a tenth less; on Intel's processors the gathers are the faster.
  if (RunsAvx2()) {
    return __builtin_cpu_is("amd") ? RowKernelForm::kAvx2PlainLookUps : RowKernelForm::kAvx2;
  }
#endif
  return RowKernelForm::kBaseline;
}

bool UseRowKernelForm(RowKernelForm form) {
  const RowKernels* kernels = FormKernels(form);
  if (!kernels) return false;
  InUse().store(kernels, std::memory_order_relaxed);
  return true;
}

}  // namespace hqc::isp
