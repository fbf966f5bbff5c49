// The AVX2 form of the row kernels. This file alone is compiled for AVX2; it names its own
// intrinsics namespace and width so that none of its code is shared with the baseline's.
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_AVX 1
#define CV_AVX2 1
#include <immintrin.h>

#define HQC_ISP_ROW_FORM avx2
#include "vision/isp/common/row_kernel_bodies.inc"
