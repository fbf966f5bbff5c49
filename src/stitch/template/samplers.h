// The samplers of the blend passes beyond the shared family: more pixel types of the same rule,
// and a map sampler that can skip entries without a source and bridge coordinates that jump
// across a seam.
#pragma once

#include <opencv2/core/mat.hpp>

#include "geometry/bilinear_samplers.h"

namespace tvq::stitcher {

#define TVQ_TEMPLATE_SAMPLER(name, mode, E, N)                                               \
  inline void name(const cv::Mat& image, const cv::Vec<float, 2>& point, cv::Vec<E, N>& out, \
                   int channels) {                                                           \
    SampleBilinearAt<mode>(SampledImage(image), point, out, channels);                       \
  }

// x wrapped, y clamped, in pixels.
TVQ_TEMPLATE_SAMPLER(sampleBilinearWrapVec2b, SamplerMode(2, 0), unsigned char, 2)
TVQ_TEMPLATE_SAMPLER(sampleBilinearWrapS16, SamplerMode(2, 0), short, 1)
TVQ_TEMPLATE_SAMPLER(sampleBilinearWrapVec2s, SamplerMode(2, 0), short, 2)
// Normalised and clamped.
TVQ_TEMPLATE_SAMPLER(sampleBilinearClampNormVec2b, SamplerMode(0, 1), unsigned char, 2)
TVQ_TEMPLATE_SAMPLER(sampleBilinearClampNormVec3w, SamplerMode(0, 1), unsigned short, 3)

#undef TVQ_TEMPLATE_SAMPLER

// Samples a CV_32FC2 map at pixel position (x, y). A negative coordinate gives `invalid`.
// Each axis is clamped, or wrapped when asked. With `skipInvalid` the taps equal to `invalid` do
// not count. With `unwrap`, of two taps further apart than `threshold` in a channel the smaller
// gains `period` there first. The result is the weighted mean, or `invalid` when no weight is
// left. An empty map leaves `out` alone.
void sampleBilinearVec2fEx(const cv::Mat& image, const float position[2], float out[2],
                           const float invalid[2], const float period[2], const float threshold[2],
                           bool wrapX, bool wrapY, bool skipInvalid, bool unwrap);

// The same with normalised positions as an option. Negative positions are clamped or wrapped like
// the others, and the weighted sum is divided by the kept weights only with `skipInvalid`.
void sampleBilinearVec2fOpt(const cv::Mat& image, const float position[2], float out[2], bool wrapX,
                            bool wrapY, bool normalized, bool skipInvalid, const float invalid[2],
                            bool unwrap, const float period[2], const float threshold[2]);

}  // namespace tvq::stitcher
