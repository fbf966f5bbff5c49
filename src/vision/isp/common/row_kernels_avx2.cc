// The AVX2 form of the row kernels. The build compiles this file alone for AVX2, with the universal
// intrinsics at that width and in a namespace of their own, so that none of its code is shared with
// the baseline's.
#include <immintrin.h>

#define HQC_ISP_ROW_FORM avx2
#include "vision/isp/common/row_kernel_bodies.inc"
