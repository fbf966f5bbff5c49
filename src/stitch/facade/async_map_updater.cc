#include "stitch/facade/async_map_updater.h"

#include <tbb/parallel_invoke.h>

#include "stitch/facade/seamless_blender.h"
#include "stitch/seamless/map_kernels.h"

namespace tvq::stitcher {
namespace {

// The matrix behind an argument, by header; empty for anything but a cv::Mat.
cv::Mat HeaderOf(cv::InputArray array) {
  return array.kind() == cv::_InputArray::MAT ? array.getMat() : cv::Mat();
}

bool SameSizeAndType(const cv::Mat& a, const cv::Mat& b, int type) {
  return a.size() == b.size() && a.type() == type && b.type() == type;
}

}  // namespace

void AsyncMapUpdaterBase::setBeltSize(int width, int height) {
  beltWidth = width;
  beltHeight = height;
}

void AsyncMapUpdaterCpu::updateFromBlender(SeamlessBlender& blender) {
  blender.getLine2SphereMap(line2SphereMap);
  blender.getSphere2LineMap(leftSphere2LineMap, rightSphere2LineMap);
  blender.getLeftAlpha(leftAlpha);
  blender.getRightAlpha(rightAlpha);
  blender.getBeltSize(beltWidth, beltHeight);
}

void AsyncMapUpdaterCpu::setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                                 cv::InputArray line2Sphere, cv::InputArray leftAlphaMap,
                                 cv::InputArray rightAlphaMap, int width, int height) {
  leftSphere2LineMap = HeaderOf(leftSphere2Line);
  rightSphere2LineMap = HeaderOf(rightSphere2Line);
  line2SphereMap = HeaderOf(line2Sphere);
  leftAlpha = HeaderOf(leftAlphaMap);
  rightAlpha = HeaderOf(rightAlphaMap);
  setBeltSize(width, height);
}

void AsyncMapUpdaterCpu::setFlowMaps(cv::InputArray left, cv::InputArray right) {
  leftFlow = HeaderOf(left);
  rightFlow = HeaderOf(right);
}

bool AsyncMapUpdaterCpu::ready(const cv::Mat& left, const cv::Mat& right) const {
  // The refinement reads the alphas and the line-to-sphere map at every block entry, and the
  // composition reads the blocks at the sphere-to-line positions.
  return !left.empty() && SameSizeAndType(left, right, CV_32FC2) &&
         SameSizeAndType(left, line2SphereMap, CV_32FC2) &&
         SameSizeAndType(leftAlpha, rightAlpha, CV_32FC1) && leftAlpha.size() == left.size() &&
         !leftSphere2LineMap.empty() &&
         SameSizeAndType(leftSphere2LineMap, rightSphere2LineMap, CV_32FC2);
}

void AsyncMapUpdaterCpu::getMaps(cv::OutputArray leftArray, cv::OutputArray rightArray) {
  if (beltWidth <= 0 || beltHeight <= 0) return;
  leftWorkMap.create(beltHeight, beltWidth, CV_32FC2);
  rightWorkMap.create(beltHeight, beltWidth, CV_32FC2);
  leftWorkMap.setTo(cv::Scalar::all(0));
  rightWorkMap.setTo(cv::Scalar::all(0));
  if (leftArray.kind() != cv::_InputArray::MAT || rightArray.kind() != cv::_InputArray::MAT) return;
  cv::Mat& left = leftArray.getMatRef();
  cv::Mat& right = rightArray.getMatRef();
  if (!ready(left, right)) return;

  composeFisheye2LineMaps(left, right, leftSphere2LineMap, rightSphere2LineMap, leftWorkMap,
                          rightWorkMap);
  // Each lens is moved by the other lens's flow, as in the blender's own map build.
  tbb::parallel_invoke(
      [&] { refineSphereMapWithFlow(rightWorkMap, leftFlow, rightAlpha, line2SphereMap, right); },
      [&] { refineSphereMapWithFlow(leftWorkMap, rightFlow, leftAlpha, line2SphereMap, left); });
}

AsyncMapUpdater::AsyncMapUpdater(int kind) : kind(kind) {
  if (kind == kCpu) implementation = std::make_shared<AsyncMapUpdaterCpu>();
}

void AsyncMapUpdater::updateFromBlender(SeamlessBlender& blender) {
  if (implementation) implementation->updateFromBlender(blender);
}

void AsyncMapUpdater::setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                              cv::InputArray line2Sphere, cv::InputArray leftAlpha,
                              cv::InputArray rightAlpha, int beltWidth, int beltHeight) {
  if (implementation) {
    implementation->setMaps(leftSphere2Line, rightSphere2Line, line2Sphere, leftAlpha, rightAlpha,
                            beltWidth, beltHeight);
  }
}

void AsyncMapUpdater::setFlowMaps(cv::InputArray leftFlow, cv::InputArray rightFlow) {
  if (implementation) implementation->setFlowMaps(leftFlow, rightFlow);
}

void AsyncMapUpdater::getMaps(cv::OutputArray left, cv::OutputArray right) {
  if (implementation) implementation->getMaps(left, right);
}

void AsyncMapUpdater::setBeltSize(int width, int height) {
  if (implementation) implementation->setBeltSize(width, height);
}

}  // namespace tvq::stitcher
