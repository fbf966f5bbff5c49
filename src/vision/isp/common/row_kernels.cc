#include "vision/isp/common/row_kernels.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/fastest_form.h"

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

#ifdef HQC_ISP_AVX2_ROWS
// The forms that differ only in their look-ups, timed on them: the tone table's and the half-size
// grey's rows through a table of every 16-bit value, with the padding that a curve keeps after its
// last entry. The samples are three interleaved channels that step through the table by a thousand
// entries and more a pixel, as the channels of a textured image do, so that the look-ups meet the
// table as they do in an image, most of them outside the first-level cache where that is smaller.
RowKernelForm FastestLookUpForm() {
  constexpr int kEntries = 1 << 16;
  constexpr int kPixels = 8192, kRows = 4;
  constexpr int kSamples = 3 * kPixels;
  constexpr int kSteps[3] = {1001, 1335, 1753};
  std::vector<uint8_t> table(kEntries + kLookUpSlack);
  for (int i = 0; i < kEntries; ++i) table[i] = static_cast<uint8_t>((i >> 8) ^ (i & 0xFF));
  std::vector<uint16_t> samples(static_cast<size_t>(kRows) * kSamples);
  for (int r = 0; r < kRows; ++r) {
    for (int x = 0; x < kPixels; ++x) {
      for (int c = 0; c < 3; ++c) {
        samples[static_cast<size_t>(r) * kSamples + 3 * x + c] =
            static_cast<uint16_t>((x + 64 * r) * kSteps[c] + 21845 * c);
      }
    }
  }
  std::vector<uint8_t> out(kSamples);
  const RowKernels* forms[] = {&avx2::kRowKernels, &avx2::kRowKernelsPlainLookUps};
  const int fastest = tvq::FastestForm(2, [&](int f) {
    const RowKernels& kernels = *forms[f];
    for (int r = 0; r < kRows; ++r) {
      const uint16_t* row = samples.data() + static_cast<size_t>(r) * kSamples;
      kernels.padded_lookup_row(row, out.data(), kSamples, table.data(), kEntries - 1);
    }
    for (int r = 0; r + 1 < kRows; r += 2) {
      const uint16_t* top = samples.data() + static_cast<size_t>(r) * kSamples;
      kernels.cell_mean_lookup_row(top, top + kSamples, out.data(), kSamples / 2, table.data(),
                                   kEntries - 1);
    }
  });
  return fastest == 0 ? RowKernelForm::kAvx2 : RowKernelForm::kAvx2PlainLookUps;
}
#endif

std::atomic<const RowKernels*>& InUse() {
  static std::atomic<const RowKernels*> kernels{FormKernels(FastestRowKernelForm())};
  return kernels;
}

}  // namespace

const RowKernels& ActiveRowKernels() { return *InUse().load(std::memory_order_relaxed); }

bool RowKernelFormRuns(RowKernelForm form) { return FormKernels(form) != nullptr; }

RowKernelForm FastestRowKernelForm() {
#ifdef HQC_ISP_AVX2_ROWS
  // Every AVX2 kernel is faster than its baseline form; which look-ups are the faster, gathered or
  // one at a time, depends on the processor's gathers and caches, so they are timed once.
  if (RunsAvx2()) {
    static const RowKernelForm kFastest = FastestLookUpForm();
    return kFastest;
  }
#endif
  return RowKernelForm::kBaseline;
}

bool StepFormOf(const uint8_t* table, uint16_t steps[kStepWords]) {
  for (int run = 0; run < kStepWords; ++run) {
    const uint8_t* entries = table + run * kStepRun;
    const int first = entries[0];
    int rise = kStepRun;
    for (int k = 1; k < kStepRun; ++k) {
      if (entries[k] != first) {
        rise = k;
        break;
      }
    }
    for (int k = rise; k < kStepRun; ++k) {
      if (entries[k] != first + 1) return false;
    }
    steps[run] = static_cast<uint16_t>(first | rise << 8);
  }
  return true;
}

bool UseRowKernelForm(RowKernelForm form) {
  const RowKernels* kernels = FormKernels(form);
  if (!kernels) return false;
  InUse().store(kernels, std::memory_order_relaxed);
  return true;
}

}  // namespace hqc::isp
