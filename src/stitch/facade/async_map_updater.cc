/*
 * Refines two fisheye-to-sphere blocks in place from stored geometry and flows, once on host
 * matrices and once on GPU matrices. The geometry arrives through updateFromBlender or setMaps and
 * the flows through setFlowMaps. The setters check nothing, so a map of the wrong kind, size or
 * type shows only when getMaps returns with the blocks unchanged. When everything matches, getMaps
 * composes a belt-sized work map for each lens and then moves the blocks along it. The class at
 * the end picks one of the two forms by number and forwards to it.
 */
#include "stitch/facade/async_map_updater.h"

#include <tbb/parallel_invoke.h>

#include "gpu/cuda/cuda_error.h"
#include "gpu/cuda/cuda_stream.h"
#include "stitch/cuda/seamless_map_kernels.h"
#include "stitch/facade/seamless_blender.h"
#include "stitch/seamless/map_kernels.h"

namespace tvq::stitcher {
namespace {

// The matrix behind an argument, by header; empty for anything but a cv::Mat.
cv::Mat HeaderOf(cv::InputArray array) {
  // The header shares the caller's pixels. Any other kind becomes an empty matrix that ready
  // refuses later, so the setters need no error path.
  return array.kind() == cv::_InputArray::MAT ? array.getMat() : cv::Mat();
}

// Two empty headers of the right type would pass here, so the caller has to test one of them for
// emptiness.
bool SameSizeAndType(const cv::Mat& a, const cv::Mat& b, int type) {
  return a.size() == b.size() && a.type() == type && b.type() == type;
}

// cv::Size is width first: a belt of 180 by 3240 accepts only a map of 180 columns and 3240 rows.
bool OfSizeAndType(const cv::Mat& m, cv::Size size, int type) {
  return !m.empty() && m.size() == size && m.type() == type;
}

}  // namespace

// Stores the numbers without touching the maps. A size that no longer fits the stored maps makes
// the next getMaps return early, as does a zero or negative one.
void AsyncMapUpdaterBase::setBeltSize(int width, int height) {
  beltWidth = width;
  beltHeight = height;
}

// Replaces the geometry but not the flows, which must still come from setFlowMaps in the new belt
// size. A blender without an implementation ignores these getters, so the members then keep their
// earlier values.
void AsyncMapUpdaterCpu::updateFromBlender(SeamlessBlender& blender) {
  blender.getLine2SphereMap(line2SphereMap);
  blender.getSphere2LineMap(leftSphere2LineMap, rightSphere2LineMap);
  blender.getLeftAlpha(leftAlpha);
  blender.getRightAlpha(rightAlpha);
  blender.getBeltSize(beltWidth, beltHeight);
}

// Replaces all five maps and the belt size together, since ready accepts them only as a matching
// set.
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

// The flows stay until the next call, so a second getMaps without new ones applies the same flows
// again.
void AsyncMapUpdaterCpu::setFlowMaps(cv::InputArray left, cv::InputArray right) {
  leftFlow = HeaderOf(left);
  rightFlow = HeaderOf(right);
}

bool AsyncMapUpdaterCpu::ready(const cv::Mat& left, const cv::Mat& right) const {
  // The refinement reads the alphas and the line-to-sphere map at every block entry, and the
  // flows and work maps at belt positions; the composition reads the blocks at the sphere-to-line
  // positions. Flows of another type or size than the belt would be read as what they are not.
  const cv::Size belt(beltWidth, beltHeight);
  // The emptiness test comes first because equal sizes alone would let empty blocks through. For
  // blocks of 1000 by 500, the alphas and the line-to-sphere map must also be 1000 by 500, while
  // the other four maps must have the belt's size.
  return !left.empty() && SameSizeAndType(left, right, CV_32FC2) &&
         SameSizeAndType(left, line2SphereMap, CV_32FC2) &&
         SameSizeAndType(leftAlpha, rightAlpha, CV_32FC1) && leftAlpha.size() == left.size() &&
         OfSizeAndType(leftSphere2LineMap, belt, CV_32FC2) &&
         OfSizeAndType(rightSphere2LineMap, belt, CV_32FC2) &&
         OfSizeAndType(leftFlow, belt, CV_32FC2) && OfSizeAndType(rightFlow, belt, CV_32FC2);
}

// Refines the caller's own matrices through references, so each call needs freshly unrefined
// blocks; passing the result back in would move it a second time.
void AsyncMapUpdaterCpu::getMaps(cv::OutputArray leftArray, cv::OutputArray rightArray) {
  if (beltWidth <= 0 || beltHeight <= 0) return;
  if (leftArray.kind() != cv::_InputArray::MAT || rightArray.kind() != cv::_InputArray::MAT) return;
  cv::Mat& left = leftArray.getMatRef();
  cv::Mat& right = rightArray.getMatRef();
  // The work maps are sized only once the sphere-to-line maps show that the belt exists.
  if (!ready(left, right)) return;
  // create keeps the buffer when size and type are unchanged and does not clear it, so the zeros
  // below remove what the previous call left.
  leftWorkMap.create(beltHeight, beltWidth, CV_32FC2);
  rightWorkMap.create(beltHeight, beltWidth, CV_32FC2);
  leftWorkMap.setTo(cv::Scalar::all(0));
  rightWorkMap.setTo(cv::Scalar::all(0));

  // Both work maps must be complete before either refinement starts, because the composition reads
  // the blocks that the refinement overwrites. The two tasks then share only the line-to-sphere
  // map, and parallel_invoke returns when both are done.
  composeFisheye2LineMaps(left, right, leftSphere2LineMap, rightSphere2LineMap, leftWorkMap,
                          rightWorkMap);
  // Each lens is moved by the other lens's flow, as in the blender's own map build.
  tbb::parallel_invoke(
      [&] { refineSphereMapWithFlow(rightWorkMap, leftFlow, rightAlpha, line2SphereMap, right); },
      [&] { refineSphereMapWithFlow(leftWorkMap, rightFlow, leftAlpha, line2SphereMap, left); });
}

namespace {

// A GPU argument shared, or a host one copied to the device; empty for anything else.
hqc::CUMat DeviceOf(cv::InputArray array) {
  // getObj returns an untyped pointer, so the kind must be known before the cast.
  if (array.isGpuMat()) return hqc::CUMat(*static_cast<const cv::cuda::GpuMat*>(array.getObj()));
  if (array.kind() == cv::_InputArray::MAT && !array.empty()) return hqc::CUMat(array.getMat());
  return {};
}

// Takes a size instead of a second matrix, so one test serves both the block size and the belt
// size.
bool SameSizeAndType(const cv::Size& size, const hqc::CUMat& m, int type) {
  return !m.empty() && m.size() == size && m.type() == type;
}

}  // namespace

// The host matrices live only for this call; the members hold device copies of them. The flows are
// left as they were.
void AsyncMapUpdaterCuda::updateFromBlender(SeamlessBlender& blender) {
  cv::Mat line2sphere, left, right, left_alpha, right_alpha;
  blender.getLine2SphereMap(line2sphere);
  blender.getSphere2LineMap(left, right);
  blender.getLeftAlpha(left_alpha);
  blender.getRightAlpha(right_alpha);
  blender.getBeltSize(beltWidth, beltHeight);
  line2SphereMap = DeviceOf(line2sphere);
  leftSphere2LineMap = DeviceOf(left);
  rightSphere2LineMap = DeviceOf(right);
  leftAlpha = DeviceOf(left_alpha);
  rightAlpha = DeviceOf(right_alpha);
}

// Each argument is converted on its own, so host and GPU maps may be mixed. A host map is uploaded
// again at every call.
void AsyncMapUpdaterCuda::setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                                  cv::InputArray line2Sphere, cv::InputArray leftAlphaMap,
                                  cv::InputArray rightAlphaMap, int width, int height) {
  leftSphere2LineMap = DeviceOf(leftSphere2Line);
  rightSphere2LineMap = DeviceOf(rightSphere2Line);
  line2SphereMap = DeviceOf(line2Sphere);
  leftAlpha = DeviceOf(leftAlphaMap);
  rightAlpha = DeviceOf(rightAlphaMap);
  setBeltSize(width, height);
}

// A host flow is copied now, so later writes to it do not reach getMaps; writes to a shared GPU
// flow do.
void AsyncMapUpdaterCuda::setFlowMaps(cv::InputArray left, cv::InputArray right) {
  leftFlow = DeviceOf(left);
  rightFlow = DeviceOf(right);
}

// Applies the CPU form's conditions, with the left block's size as the reference for the right
// block, the alphas and the line-to-sphere map.
bool AsyncMapUpdaterCuda::ready(const cv::cuda::GpuMat& left, const cv::cuda::GpuMat& right) const {
  const cv::Size sphere = left.size(), belt(beltWidth, beltHeight);
  return !left.empty() && left.type() == CV_32FC2 && right.size() == sphere &&
         right.type() == CV_32FC2 && SameSizeAndType(sphere, line2SphereMap, CV_32FC2) &&
         SameSizeAndType(sphere, leftAlpha, CV_32FC1) &&
         SameSizeAndType(sphere, rightAlpha, CV_32FC1) &&
         SameSizeAndType(belt, leftSphere2LineMap, CV_32FC2) &&
         SameSizeAndType(belt, rightSphere2LineMap, CV_32FC2) &&
         SameSizeAndType(belt, leftFlow, CV_32FC2) && SameSizeAndType(belt, rightFlow, CV_32FC2);
}

// Merges and filters the work maps first, then refines both blocks on streams of their own and
// waits for them.
void AsyncMapUpdaterCuda::getMaps(cv::OutputArray leftArray, cv::OutputArray rightArray) {
  if (beltWidth <= 0 || beltHeight <= 0) return;
  if (!leftArray.isGpuMat() || !rightArray.isGpuMat()) return;
  cv::cuda::GpuMat& left = leftArray.getGpuMatRef();
  cv::cuda::GpuMat& right = rightArray.getGpuMatRef();
  // As on the CPU, the belt is sized from the caller's numbers only once its maps exist.
  if (!ready(left, right)) return;
  // Uploading zeros gives both work maps a defined start; an empty one ends the call before any
  // kernel runs.
  const cv::Mat zeros = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  leftWorkMap = hqc::CUMat(zeros);
  rightWorkMap = hqc::CUMat(zeros);
  if (leftWorkMap.empty() || rightWorkMap.empty()) return;
  const int cols = left.cols, rows = left.rows;
  cv::cuda::GpuMat left_work = leftWorkMap.toGpuMat(), right_work = rightWorkMap.toGpuMat();
  cv::cuda::GpuMat left_s2l = leftSphere2LineMap.toGpuMat();
  cv::cuda::GpuMat right_s2l = rightSphere2LineMap.toGpuMat();
  using namespace cuda_tvq_seamless;
  // The chain stops at the first failing status, so the filter sees only two merged maps, and a
  // failure returns before either block is refined.
  if (!hqc::cud::CudaStatus(mapMerge(left_s2l, left, left_work, beltWidth, beltHeight, cols, rows),
                            "mapMerge")
           .ok() ||
      !hqc::cud::CudaStatus(
           mapMerge(right_s2l, right, right_work, beltWidth, beltHeight, cols, rows), "mapMerge")
           .ok() ||
      !hqc::cud::CudaStatus(filterFisheye2LineMaps(left_work, right_work), "filterFisheye2LineMaps")
           .ok()) {
    return;
  }
  // Both streams are created before any refinement is queued, so failing to create the second
  // cannot leave just one lens refined.
  hqc::cud::CudaStream first, second;
  if (!first.Create().ok() || !second.Create().ok()) return;
  cv::cuda::GpuMat line2sphere = line2SphereMap.toGpuMat();
  // Index 0 serves the left block and index 1 the right one: the flows are crossed, the alphas are
  // not.
  cv::cuda::GpuMat flows[] = {rightFlow.toGpuMat(), leftFlow.toGpuMat()};
  cv::cuda::GpuMat alphas[] = {leftAlpha.toGpuMat(), rightAlpha.toGpuMat()};
  // Each lens moves by the other lens's flow.
  hqc::cud::CudaStatus(gpu_getLineSphereMap(left_work, flows[0], alphas[0], line2sphere, left,
                                            beltWidth, beltHeight, cols, rows, first.get()),
                       "gpu_getLineSphereMap");
  hqc::cud::CudaStatus(gpu_getLineSphereMap(right_work, flows[1], alphas[1], line2sphere, right,
                                            beltWidth, beltHeight, cols, rows, second.get()),
                       "gpu_getLineSphereMap");
  // Without these waits the caller could read the blocks while the kernels still write them.
  first.Synchronize();
  second.Synchronize();
}

// Kind 1, like any number but 0 and 2, matches neither test and leaves the pointer null, which
// hasImplementation reports.
AsyncMapUpdater::AsyncMapUpdater(int kind) : kind(kind) {
  if (kind == kCpu) implementation = std::make_shared<AsyncMapUpdaterCpu>();
  if (kind == kCuda) implementation = std::make_shared<AsyncMapUpdaterCuda>();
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

// Returns no status: without an implementation, or when a check fails, the blocks simply stay
// unrefined.
void AsyncMapUpdater::getMaps(cv::OutputArray left, cv::OutputArray right) {
  if (implementation) implementation->getMaps(left, right);
}

// Holds only until the next setMaps or updateFromBlender, which bring a belt size of their own.
void AsyncMapUpdater::setBeltSize(int width, int height) {
  if (implementation) implementation->setBeltSize(width, height);
}

}  // namespace tvq::stitcher
