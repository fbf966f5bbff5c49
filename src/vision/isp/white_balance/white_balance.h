// White balance of raw mosaics and of 16-bit colour images.
//
// Raw images are CV_16UC1 made of whole 2×2 cells, positions k = 2 × (row mod 2) + (column mod 2);
// colour images are CV_16UC3 in blue, green, red order. White-balance values are red, green,
// blue; each colour is divided by its ratio to green, so a colour above green comes out darker.
// Host matrices run on the CPU; GPU matrices run the CUDA path where one exists. Levels outside
// their ranges (common/levels.h), and white-balance values that are not finite and above 0, are
// refused with -10 before anything is written.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include "base/status.h"
#include "vision/isp/raw_params.h"

namespace hqc::isp {

// Stretches samples from their black level up to the white level rounded down to a multiple of
// 16 onto 0 … white level, divided by their colour's ratio, rounded half up.
Status RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, int raw_type,
                         const float black_level[4], float white_level,
                         const float white_balance[3]);
Status RawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params);

// Undoes it against the white level itself: results lie between black and white.
Status InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, int raw_type,
                            const float black_level[4], float white_level,
                            const float white_balance[3]);
Status InvRawWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params);

// `black_level` is blue, green, red. Host matrices only.
Status BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const float black_level[3],
                         float white_level, const float white_balance[3]);
// Black levels of the first position of each colour; raw type 8 means no black level.
Status BgrWhiteBalancing(cv::InputArray src, cv::OutputArray dst, const RawParams& params);

// In place grey world: scales red and blue so that their black-corrected sums equal green's.
// The matrix must be continuous CV_16UC1; an unknown raw type is reported and changes nothing.
void whiteBalance(cv::Mat& raw, int black_level, int max_value, int raw_type);

namespace internal {

// Divides by the white-balance values themselves, without black level or normalising to green.
// The destination must be allocated.
Status WhiteBalancing16U(cv::InputArray src, cv::OutputArray dst, uint16_t max_value,
                         const float white_balance[3]);

Status RawWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, int raw_type,
                            const float black_level[4], float white_level,
                            const float white_balance[3]);
Status InvRawWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, int raw_type,
                               const float black_level[4], float white_level,
                               const float white_balance[3]);
Status BgrWhiteBalancingCPU(const cv::Mat& src, cv::Mat& dst, const float black_level[3],
                            float white_level, const float white_balance[3]);
Status WhiteBalancing16UCPU(const cv::Mat& src, cv::Mat& dst, uint16_t max_value,
                            const float white_balance[3]);

// The GPU form of both raw directions; `inverse` is 0 forward, 1 inverse. The destination must
// be allocated with the source's size.
Status RawWhiteBalancingCUDA(cv::cuda::GpuMat src, cv::cuda::GpuMat dst, int raw_type,
                             const float black_level[4], float white_level,
                             const float white_balance[3], int inverse);

}  // namespace internal
}  // namespace hqc::isp
