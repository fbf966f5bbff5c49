/*
 * Keeps device copies of the CPU blender's maps and templates and blends two-lens frames through
 * them, one image plane per kernel call. `init` checks the offset, then `initGpuData` builds the
 * host templates and uploads them, so it has to succeed before a blend can find its alpha and
 * mask. The `blendImage` overloads match up planes and outputs and pass each to `blend`, which
 * picks the templates by `templateIndex`. The setters replace the rotation or the map between
 * blends, and the next blend reads the new one. The map can also be computed on the device, one
 * task per lens, instead of being uploaded.
 */
#include "stitch/cuda/cuda_template_blender.h"

#include <tbb/parallel_for.h>

#include <exception>
#include <span>

#include "base/log.h"
#include "geometry/mat33.h"
#include "gpu/cuda/cuda_error.h"
#include "gpu/cuda/cuda_stream.h"
#include "stitch/cuda/map_kernels.h"
#include "stitch/cuda/template_blend_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "stitch/cuda/transform_kernels.h"
#include "stitch/dynamic/color_adjustment.h"

namespace tvq::stitcher {
namespace {

// The pointer leads into the caller's own list, so it is valid only while that list lives. Null
// stands for any other kind of argument, which lets callers test the kind and fetch the list in
// one step.
const std::vector<cv::cuda::GpuMat>* GpuMatList(cv::_InputArray array) {
  return array.isGpuMatVector() ? static_cast<const std::vector<cv::cuda::GpuMat>*>(array.getObj())
                                : nullptr;
}

// A copy of `host` on the device, or a status for the allocation or copy that failed (the matrix
// itself only logs those), with `device` then empty.
hqc::Status Upload(const cv::Mat& host, hqc::CUMat& device) {
  // Releasing first makes `create` allocate afresh. A matrix that a caller shared through a setter
  // is thus let go, not overwritten by the new contents.
  device.release();
  // An empty host matrix counts as success and leaves the device one empty, so setting an empty
  // rotation or map clears the previous one.
  if (host.empty()) return {};
  device.create(host.rows, host.cols, host.type());
  if (!device.data()) {
    device.release();
    return hqc::Status(hqc::kCudaError, "cudaMallocPitch");
  }
  // Rows are copied one by one because the two sides may pad them differently. The width is in
  // bytes without padding: a 3 x 3 float matrix copies 3 rows of 12 bytes, whatever the two steps
  // are.
  const cudaError_t copied =
      cudaMemcpy2D(device.data(), device.step(), host.data, host.step[0],
                   host.cols * host.elemSize(), host.rows, cudaMemcpyHostToDevice);
  if (copied != cudaSuccess) {
    cudaGetLastError();  // Reported here: no later check is to find it.
    device.release();
    return hqc::cud::CudaStatus(copied, "cudaMemcpy2D");
  }
  return {};
}

}  // namespace

void CudaTemplateBlenderImpl::setRotation(cv::InputArray rotation) {
  if (rotation.isGpuMat()) {
    rotationGpu = hqc::CUMat(*static_cast<const cv::cuda::GpuMat*>(rotation.getObj()));
    return;
  }
  cv::Mat host;
  if (!HostMatrixOf(rotation, host, "tvq::stitcher::CudaTemplateBlenderImpl::setRotation")) return;
  // The CPU blenders read a 3 x 3 rotation of any depth as floats; the kernels read floats.
  if (host.rows == 3 && host.cols == 3 && host.channels() == 1 && host.depth() != CV_32F) {
    // The changed depth makes `convertTo` write to a new buffer, so a caller's double matrix keeps
    // its values even if `host` shares its memory.
    host.convertTo(host, CV_32F);
  }
  // The old rotation is gone by the time a copy can fail, so after the log line `rotationGpu` is
  // empty rather than stale.
  if (!Upload(host, rotationGpu).ok()) {
    LOG(W) << "hqc: the rotation could not be copied to the device";
  }
}

hqc::Status CudaTemplateBlenderImpl::init(const std::string& offset) {
  onInitBegin(offset);
  // This check and the ones below come before `initGpuData`, so an offset refused here has not yet
  // touched the device maps and templates.
  if (auto fault = blendAngleFault()) return *fault;
  offsetString = offset;
  setOffset(offset);
  for (const size_t size :
       {lensTypes.size(), lensFov.size(), lensCircleX.size(), lensCircleY.size(),
        lensCircleRadius.size(), lensRotX.size(), lensRotY.size(), lensRotZ.size(),
        lensImageWidths.size(), lensImageHeights.size()}) {
    // Later code indexes these lists by lens without further checks, so a list that is too short
    // must stop here. One that is too long is refused as well.
    if (size != 2) return hqc::Status(hqc::kInvalidParam);
  }
  if (lensCount != 2) return hqc::Status(hqc::kInvalidParam);
  // Map rows run from pole to pole, so a map needs two of them, as on the CPU.
  if (mapWidth < 1 || mapHeight < 2) return hqc::Status(hqc::kInvalidParam);
  hqc::Status status = initGpuData(createParam);
  if (!status.ok()) return status;
  // Reached only once every upload has succeeded; a failed set-up returns without this call.
  onInitEnd();
  return {};
}

hqc::Status CudaTemplateBlenderImpl::buildSphereMap() {
  sphereMapGpu.release();
  // Without a map size there is nothing to build. This is a success with an empty sphere map, and
  // the old one has already been released.
  if (mapWidth <= 0 || mapHeight <= 0) return {};
  sphereMapGpu.create(mapHeight, mapWidth, CV_32FC4);
  if (!sphereMapGpu.data()) {
    sphereMapGpu.release();
    return hqc::Status(hqc::kCudaError, "cudaMallocPitch");
  }
  // The header refers to the memory of `sphereMapGpu`, so what the kernel writes through it lands
  // in the member.
  cv::cuda::GpuMat header = sphereMapGpu.toGpuMat();
  const hqc::Status status =
      hqc::cud::CudaStatus(cuda_tvq_template::getSphereMap(header, nullptr), "getSphereMap");
  if (!status.ok()) return status;
  // A kernel launch returns before the kernel has run. Waiting here finishes the map before anyone
  // reads it and turns an error during the run into this status.
  return hqc::cud::CudaStatus(cudaDeviceSynchronize(), "cudaDeviceSynchronize");
}

hqc::Status CudaTemplateBlenderImpl::initGpuData(int parameter) {
  // This has to come first: the uploads below copy the host map, alphas and lens masks as they
  // stand after it.
  buildTemplates(parameter);
  if (hqc::Status status = buildSphereMap(); !status.ok()) return status;
  if (hqc::Status status = Upload(fisheye2SphereMap, fisheye2SphereMapGpu); !status.ok()) {
    return status;
  }
  templateAlphasGpu.clear();
  templateAlphasGpu.resize(alphaTemplates.size());
  for (size_t i = 0; i < alphaTemplates.size(); ++i) {
    if (hqc::Status status = Upload(alphaTemplates[i], templateAlphasGpu[i]); !status.ok()) {
      return status;
    }
  }
  templateLensMasksGpu.clear();
  // The lens masks are uploaded only for a blender that is to blend on the device. With the flag
  // off the list stays empty, and `blend` then refuses every template index, so the flag must be
  // set before `init`.
  if (cudaAsBlender) {
    templateLensMasksGpu.resize(lensMaskTemplates.size());
    for (size_t i = 0; i < lensMaskTemplates.size(); ++i) {
      if (hqc::Status status = Upload(lensMaskTemplates[i], templateLensMasksGpu[i]);
          !status.ok()) {
        return status;
      }
    }
  }
  return {};
}

void CudaTemplateBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  if (map.isGpuMat()) {
    // Only the header is taken. Whatever writes to the caller's matrix later changes the map that
    // the next blend reads.
    fisheye2SphereMapGpu = hqc::CUMat(*static_cast<const cv::cuda::GpuMat*>(map.getObj()));
    return;
  }
  cv::Mat host;
  if (!HostMatrixOf(map, host, "tvq::stitcher::CudaTemplateBlenderImpl::setFisheye2SphereMap")) {
    return;
  }
  if (!Upload(host, fisheye2SphereMapGpu).ok()) {
    LOG(W) << "hqc: the map could not be copied to the device";
  }
}

void CudaTemplateBlenderImpl::setFisheye2SphereMapForCalmtrack(cv::InputArray map,
                                                               int arrangement) {
  // A refused argument is not packed either: the map set before stays as it is.
  cv::Mat host;
  if (!map.isGpuMat() &&
      !HostMatrixOf(map, host,
                    "tvq::stitcher::CudaTemplateBlenderImpl::setFisheye2SphereMapForCalmtrack")) {
    return;
  }
  setFisheye2SphereMap(map);
  // A map already in the blender's arrangement needs no packing, and the map is empty here when
  // its upload failed or an empty one was given.
  if (arrangement == fisheyeArrangeType || fisheye2SphereMapGpu.empty()) return;
  // The packing works through a header of the same memory. For a shared GPU map this rewrites the
  // caller's matrix too, so passing that matrix in again would pack it twice.
  cv::cuda::GpuMat header = fisheye2SphereMapGpu.toGpuMat();
  cudaError_t error = cudaSuccess;
  if (fisheyeArrangeType == kArrangeSideBySide) {
    error = cudaTransform::convertFisheye2SphereMap_57KTo4K(header);
  } else if (fisheyeArrangeType == kArrangeStacked) {
    error = cudaTransform::convertFisheye2SphereMap_57KTo4K_Vertical(header);
  }
  hqc::cud::CudaStatus(error, "convertFisheye2SphereMap_57KTo4K");
}

int CudaTemplateBlenderImpl::blend(cv::InputArray input, cv::InputOutputArray output, int plane) {
  std::vector<cv::cuda::GpuMat> sources;
  if (input.isGpuMat()) {
    const auto& frame = *static_cast<const cv::cuda::GpuMat*>(input.getObj());
    // One image that holds both lenses is listed twice, so the kernel gets one source per lens in
    // either case. The two entries are headers of the same memory.
    sources = {frame, frame};
  } else if (const auto* list = GpuMatList(input)) {
    sources = *list;
  }
  if (sources.empty() || !output.isGpuMat()) {
    LOG(I) << "tvq::stitcher::CudaTemplateBlenderImpl::blend"
           << "wrong input!";
    return -1;
  }
  if (colorAdjustEnable && colorAdjustMode == 0 && colorAdjustment) {
    std::vector<cv::Mat> hosts;
    for (const cv::cuda::GpuMat& source : sources) hosts.push_back(hqc::CUMat(source).download());
    colorAdjustment->calcGainMaps(hosts);
  }
  const cv::Scalar white = getMaxVal(plane);
  const cv::Scalar black = getBlackVal(plane);
  // Only the plain panorama blend is served here.
  const bool plain = transformType == TRANSFORMTYPE::PANORAMA &&
                     !(!lensTypes.empty() && lensTypes[0] == 27 && blenderType == 0) &&
                     !colorAdjustEnable && createParam == 0;
  const auto index = static_cast<size_t>(templateIndex);
  // The index is checked against both lists because they can differ in length: the alphas are
  // uploaded by every `initGpuData`, the masks only with the blender flag set. The refusal comes
  // before any device work, which keeps the output untouched.
  if (!plain || templateIndex < 0 || index >= templateAlphasGpu.size() ||
      index >= templateLensMasksGpu.size()) {
    return -1;
  }
  hqc::cud::CudaStream stream;
  if (!stream.Create().ok()) return hqc::kCudaError;
  cv::cuda::GpuMat& out = output.getGpuMatRef();
  const cv::cuda::GpuMat none;
  // The source size passed on is that of the first entry, so both lens images of a plane should
  // have the same size.
  return cuda_tvq_template::alphaBlendAll(
      sources, out, fisheye2SphereMapGpu.toGpuMat(), templateAlphasGpu[index].toGpuMat(),
      templateLensMasksGpu[index].toGpuMat(), sphereMapGpu.toGpuMat(), rotationGpu.toGpuMat(), none,
      false, none, white, cv::Vec3d(black[0], black[1], black[2]), mapWidth, mapHeight,
      sources[0].cols, sources[0].rows, stream.get());
}

int CudaTemplateBlenderImpl::blendImage(cv::InputArray input, cv::InputOutputArray output) {
  if (input.isGpuMat()) {
    // A lone matrix is blended as plane 0, which also selects the white and black values of that
    // plane.
    if (const int result = blend(input, output, 0); result != 0) return result;
  } else if (const auto* planes = GpuMatList(input)) {
    if (planes->empty() || !output.isGpuMatVector()) return -1;
    auto& outputs = *static_cast<std::vector<cv::cuda::GpuMat>*>(output.getObj());
    if (outputs.size() < planes->size()) return -1;
    for (size_t i = 0; i < planes->size(); ++i) {
      // The position in the list is the plane number. The first failure ends the loop, and planes
      // blended before it stay written: if plane 1 of 3 fails, output 0 is new while 1 and 2 were
      // not blended.
      if (const int result = blend((*planes)[i], outputs[i], static_cast<int>(i)); result != 0) {
        return result;
      }
    }
  }
  return abortFlag.load();
}

int CudaTemplateBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                        cv::InputOutputArray output) {
  if (left.isGpuMat() && right.isGpuMat()) {
    const std::vector<cv::cuda::GpuMat> pair = {
        *static_cast<const cv::cuda::GpuMat*>(left.getObj()),
        *static_cast<const cv::cuda::GpuMat*>(right.getObj())};
    return blend(pair, output, 0);
  }
  const auto* lefts = GpuMatList(left);
  const auto* rights = GpuMatList(right);
  // The order of the tests matters: the cast of the output is reached only after it is known to be
  // a list of GPU matrices. The left list sets the number of planes, so 2 left planes with 3 right
  // ones and 2 outputs give two blends and the third right plane is ignored.
  if (!lefts || !rights || lefts->empty() || !output.isGpuMatVector() ||
      rights->size() < lefts->size() ||
      static_cast<std::vector<cv::cuda::GpuMat>*>(output.getObj())->size() < lefts->size()) {
    LOG(I) << "tvq::stitcher::CudaTemplateBlenderImpl::blendImage"
           << "wrong input!";
    return -1;
  }
  auto& outputs = *static_cast<std::vector<cv::cuda::GpuMat>*>(output.getObj());
  for (size_t i = 0; i < lefts->size(); ++i) {
    // The pair is ordered left then right and passed as a list, which `blend` takes as one source
    // per lens.
    const std::vector<cv::cuda::GpuMat> pair = {(*lefts)[i], (*rights)[i]};
    if (const int result = blend(pair, outputs[i], static_cast<int>(i)); result != 0) {
      return result;
    }
  }
  return 0;
}

// Hands out the rectangle of one lens from a matrix that stacks both. With no source, no rectangle
// for that lens or an empty region, `out` is left as it was, so a caller that reuses a matrix
// cannot tell from it that nothing was written.
void CudaTemplateBlenderImpl::shareRegion(const hqc::CUMat& source, int lens,
                                          cv::OutputArray out) const {
  if (source.empty() || static_cast<size_t>(lens) >= lensRects.size()) return;
  const hqc::CUMat region = source(lensRects[lens]);
  if (region.empty()) return;
  if (out.isGpuMat()) {
    // The caller gets the live memory, so writing through this header changes what the next blend
    // reads.
    out.getGpuMatRef() = region.toGpuMat();
  } else {
    region.download().copyTo(out);
  }
}

void CudaTemplateBlenderImpl::getLeftAlpha(cv::OutputArray out) {
  // Before a successful set-up the list is empty or `templateIndex` may lie outside it; the output
  // then stays untouched.
  if (templateIndex >= 0 && static_cast<size_t>(templateIndex) < templateAlphasGpu.size()) {
    shareRegion(templateAlphasGpu[templateIndex], 0, out);
  }
}

void CudaTemplateBlenderImpl::getRightAlpha(cv::OutputArray out) {
  if (templateIndex >= 0 && static_cast<size_t>(templateIndex) < templateAlphasGpu.size()) {
    shareRegion(templateAlphasGpu[templateIndex], 1, out);
  }
}

void CudaTemplateBlenderImpl::getLeftMap(cv::OutputArray out) {
  shareRegion(fisheye2SphereMapGpu, 0, out);
}

void CudaTemplateBlenderImpl::getRightMap(cv::OutputArray out) {
  shareRegion(fisheye2SphereMapGpu, 1, out);
}

void CudaTemplateBlenderImpl::setFisheyeMasks(cv::InputArray masks) {
  // `getMatVector` assigns matrix headers, so the pixels stay shared with the caller's masks;
  // changing those masks later changes these too.
  if (masks.kind() == cv::_InputArray::STD_VECTOR_MAT) masks.getMatVector(fisheyeMasks);
}

void CudaTemplateBlenderImpl::getTemplateAlphasGpu(std::vector<cv::cuda::GpuMat>& out) const {
  out.resize(templateAlphasGpu.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = templateAlphasGpu[i].toGpuMat();
}

hqc::Status CudaTemplateBlenderImpl::buildFisheye2SphereMapsCuda(int flippedLens) {
  // A negative lens count becomes a huge unsigned number here, so the size checks below refuse it.
  // A count of 0 passes them and is caught by the range check after the loop.
  const auto per_lens = static_cast<size_t>(lensCount);
  for (const size_t size : {lensTypes.size(), lensCircleX.size(), lensCircleY.size(),
                            lensCircleRadius.size(), lensRotX.size(), lensRotY.size(),
                            lensRotZ.size(), lensImageWidths.size(), lensImageHeights.size()}) {
    if (size < per_lens) return hqc::Status(hqc::kInvalidParam);
  }
  if (mapWidth <= 0 || mapHeight <= 0 || lensCount <= 0) return hqc::Status(hqc::kInvalidParam);
  if (hqc::Status status = buildSphereMap(); !status.ok()) return status;
  // The lenses are stacked vertically: with two lenses and a `mapHeight` of 1000 the map has 2000
  // rows and lens 1 starts at row 1000. A map that already has this size is kept and written in
  // place.
  if (fisheye2SphereMapGpu.empty() || fisheye2SphereMapGpu.cols() != mapWidth ||
      fisheye2SphereMapGpu.rows() != lensCount * mapHeight) {
    // The kernel leaves entries beyond the lens's field of view unwritten, and (0, 0) means no
    // source, so a new map has to start as zeros.
    const cv::Mat zeros = cv::Mat::zeros(lensCount * mapHeight, mapWidth, CV_32FC2);
    if (hqc::Status status = Upload(zeros, fisheye2SphereMapGpu); !status.ok()) return status;
  }
  for (int i = 0; i < lensCount; ++i) lensRects.emplace_back(0, i * mapHeight, mapWidth, mapHeight);
  std::vector<hqc::Status> statuses(lensCount);
  // The tasks need no lock: each writes its own status and its own block of map rows, and the
  // sizes they read do not change meanwhile.
  tbb::parallel_for(0, lensCount, [&](int lens) {
    cv::Mat rotation = cv::Mat::eye(3, 3, CV_32F);
    const std::span<float, 9> m(rotation.ptr<float>(), 9);
    // Rotations about different axes do not commute, so the order Y, Z, X and the half turn after
    // them must stay as it is.
    hqc::RotateAroundY(lensRotY[lens] + 90, m);
    hqc::RotateAroundZ(lensRotZ[lens], m);
    hqc::RotateAroundX(lensRotX[lens], m);
    if (lens == (flippedLens ? 1 : 0)) hqc::RotateAroundZ(180, m);
    // This matrix dies with the task. That is allowed because `getMapNorm` on the null stream
    // waits for the device, so the kernel has finished reading the rotation by then.
    hqc::CUMat rotation_gpu;
    statuses[lens] = Upload(rotation, rotation_gpu);
    if (!statuses[lens].ok()) return;
    cv::cuda::GpuMat region =
        fisheye2SphereMapGpu(cv::Rect(0, lens * mapHeight, mapWidth, mapHeight)).toGpuMat();
    // The zeros ask for the defaults: a region without width or height is the whole sphere, and a
    // field of view of 0 is the lens's own. That is why `lensFov` is not among the lists checked
    // above.
    statuses[lens] = hqc::cud::CudaStatus(
        cuda_tvq::getMapNorm(region, lensCircleX[lens], lensCircleY[lens], lensCircleRadius[lens],
                             lensImageWidths[lens], lensImageHeights[lens], mapWidth, mapHeight,
                             lensTypes[lens], rotation_gpu.toGpuMat(), 0, 0, 0, 0, 0, 0, nullptr),
        "getMapNorm");
    // The flip rewrites the finished block of lens 0 in place, so it may run only after the map
    // kernel has succeeded.
    if (statuses[lens].ok() && cameraType == 5 && lens == 0) {
      statuses[lens] = hqc::cud::CudaStatus(cuda_tvq_template::flipLeftMap(region), "flipLeftMap");
      if (statuses[lens].ok()) {
        statuses[lens] = hqc::cud::CudaStatus(cudaDeviceSynchronize(), "cudaDeviceSynchronize");
      }
    }
  });
  for (hqc::Status& status : statuses) {
    // When both lenses fail, the status of the lower index is returned, whichever task ended
    // first. The other lens's block may have been written all the same.
    if (!status.ok()) return std::move(status);
  }
  return {};
}

}  // namespace tvq::stitcher
