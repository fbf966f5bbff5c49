/*
 * Holds the checks that open a fusion request and the steps that close it, as free functions
 * without state of their own. The checks report the first condition that fails and change nothing,
 * so an engine can run them before it touches its members. FinishRatioMaps is the other end of a
 * request and edits both maps in place.
 */
#include "vision/fusion/engine_steps.h"

#include <cstdint>

#include "vision/fusion/fusion_log.h"
#include "vision/fusion/pano_wrap.h"
#include "vision/fusion/ratio_maps.h"
#include "vision/fusion/sphere_rotation.h"

namespace hqc::fusion_internal {

Status CheckInitSize(std::string_view function, int width, int height) {
  if (width <= 0 || height <= 0)
    return Refuse(kInvalidParam, function, "width <= 0 || height <= 0");
  // Doubling in 64 bits keeps a large height from overflowing: 2^30 doubled is 2^31, one past the
  // largest int.
  if (width != 2 * static_cast<int64_t>(height))
    return Refuse(kInvalidParam, function, "width != 2 * height");
  return Status();
}

void BuildQuarterTurnMaps(cv::Size size, cv::Mat& forward_x, cv::Mat& forward_y,
                          cv::Mat& backward_x, cv::Mat& backward_y) {
  GetSphereRotateMap(0, kQuarterTurn, 0, size, forward_x, forward_y);
  GetSphereRotateMap(0, -kQuarterTurn, 0, size, backward_x, backward_y);
}

Status CheckPairSize(std::string_view function, cv::Size size, const cv::Mat& left,
                     const cv::Mat& right) {
  if (left.size() != size || right.size() != size) {
    return Refuse(kInvalidParam, function, "left.size() != size || right.size() != size");
  }
  return Status();
}

Status CheckBgrPair(std::string_view function, cv::Size size, const cv::Mat& left,
                    const cv::Mat& right) {
  if (Status status = CheckPairSize(function, size, left, right); !status.ok()) return status;
  if (left.type() != CV_8UC3 || right.type() != CV_8UC3) {
    return Refuse(kInvalidParam, function, "CV_8UC3 != left.type() || CV_8UC3 != right.type()");
  }
  return Status();
}

Status CheckRequest(std::string_view function, bool initialized, cv::Size size, const cv::Mat& left,
                    const cv::Mat& right, RequestPixels pixels) {
  if (!initialized) return Refuse(kUninited, function, "!initialized_");
  if (pixels == RequestPixels::kBgr) return CheckBgrPair(function, size, left, right);
  if (Status status = CheckPairSize(function, size, left, right); !status.ok()) return status;
  // A type holds depth and channel count, so the left depth and equal types cover the right input
  // too: two CV_8UC1 pass, CV_8UC1 with CV_8UC3 does not.
  if (left.depth() != CV_8U || left.type() != right.type()) {
    return Refuse(kInvalidParam, function, "CV_8U != left.depth() || left.type() != right.type()");
  }
  return Status();
}

cv::Mat ReuseOrCreate(cv::OutputArray out, cv::Size size, int type) {
  // A reused buffer keeps its old pixels and a new one is not filled, so the caller of this
  // function has to write every pixel.
  if (out.empty() || out.size() != size || out.type() != type) out.create(size, type);
  return out.getMat();
}

void FinishRatioMaps(const cv::Mat& backward_x, const cv::Mat& backward_y, cv::Mat& left_map,
                     cv::Mat& right_map) {
  // The blur runs before the fade, so that rows already faded to 1 are not mixed with their
  // neighbours again, and both work on rows of the turned panorama. The edges are made to meet
  // last, because the turn back resamples the maps and could part them again.
  WrapBoxBlur(kRatioBlurKernel, left_map);
  WrapBoxBlur(kRatioBlurKernel, right_map);
  FadeRatioMapsToOne(left_map, right_map);
  RotatePanoInPlace(left_map, backward_x, backward_y);
  RotatePanoInPlace(right_map, backward_x, backward_y);
  EqualizeRatioMapSeam(left_map);
  EqualizeRatioMapSeam(right_map);
}

}  // namespace hqc::fusion_internal
