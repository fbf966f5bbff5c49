// The pixel side of the neural flow: input checks, the alignment of the model size, and the
// conversions between interleaved images and the planar floats of network tensors, one thread
// per channel, the channels at once.
//
// Codes: 0 success, 2 an empty image, 5 a wrong layout or size, 148 an empty image or map, or an
// image that does not fit the map.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "vision/flow/neural/feature_map.h"
#include "vision/flow/neural/neural_flow_config.h"

namespace hqz::flow {

class FlowProcess {
 public:
  explicit FlowProcess(const NeuralFlowConfig& config) : config_(config) {}
  virtual ~FlowProcess() = default;

  int CheckImages(const cv::Mat& image0, const cv::Mat& image1) const;
  int CheckStitchImages(const cv::Mat& image0, const cv::Mat& image1, const cv::Mat& mask) const;
  // Rounds each side up to a multiple of the alignment.
  void AlignSize(const cv::Size& in, cv::Size& out) const;

  // Float images of `channels` channels are scaled and clamped to [minimum, maximum]; 8-bit
  // images become (x - mean) * scale. The image must have the map's width, height and channels.
  int ImageToFeatureMap(const cv::Mat& image, const std::shared_ptr<FeatureMap<float>>& map,
                        int channels, float minimum, float maximum, float scale, float mean) const;
  // Planes into the caller's float image, each clamped to [minimum, maximum] after scaling by
  // scale_x (channels 0 and 2) or scale_y (1 and 3).
  int FeatureMapToImage(const std::shared_ptr<FeatureMap<float>>& map, cv::Mat& image, int channels,
                        float minimum, float maximum, double scale_x, double scale_y) const;

  // The colour coding of a flow field, into a 3 x 8-bit image (r, g, b) of its size; a colour
  // image of another size or type is reallocated. A flow that is not CV_32FC2 raises OpenCV's
  // assertion error, here and in the warp.
  static void FlowToColor(const cv::Mat& flow, cv::Mat& colour);
  static void WarpByFlow(const cv::Mat& source, const cv::Mat& flow, cv::Mat& destination);

 private:
  NeuralFlowConfig config_;
};

// Element converters: `rows` x `cols` elements, element k at k * stride on either side.
void ScaleClampFloats(const float* src, float* dst, int rows, int cols, int src_stride,
                      int dst_stride, float minimum, float maximum, float scale);
void ByteToFloatPlane(const uint8_t* src, float* dst, int rows, int cols, int src_stride,
                      int dst_stride, float scale, float mean);
// Channel `c` between an interleaved image and its plane.
void ByteToBytePlane(const uint8_t* src, uint8_t* dst, int c, int rows, int cols, int src_stride,
                     float scale, float maximum);
void BytePlaneToInterleaved(const uint8_t* src, uint8_t* dst, int c, int rows, int cols,
                            int dst_stride, float scale, float minimum, float maximum);
void FloatToFloatPlane(const float* src, float* dst, int c, int rows, int cols, int src_stride,
                       float scale, float minimum, float maximum);
void FloatPlaneToInterleaved(const float* src, float* dst, int c, int rows, int cols,
                             int dst_stride, float scale, float minimum, float maximum);

}  // namespace hqz::flow
