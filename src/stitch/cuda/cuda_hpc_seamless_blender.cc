/*
 * Blends fisheye frames into cube faces while bending the fisheye-to-sphere map to follow the
 * displacement measured between the two lens belts. blendFrame drives a frame: setImage checks the
 * arrangement and hands the Y planes to getOpFisheye2SphereMapCu, which samples, downloads and
 * measures the belts and refines fish2SphereMap; the template blender then uploads that map and
 * blends. The host map is the state the two blenders share, so a refinement written into it needs
 * no hand-over. init has to succeed first, and lineMapsCurrent tells whether the belt textures
 * match the map that was last set.
 */
#include "stitch/cuda/cuda_hpc_seamless_blender.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "stitch/cuda/line_image_kernel.h"
#include "vision/flow/stitch/optical_flow.h"

namespace tvq::stitcher {
namespace {

hqc::Status Code(int code) { return hqc::Status(code); }

// The texture comes back non-null even when Create fails, so callers have to look at status. It is
// made writable as a surface because the line-image kernel stores the belt in it.
std::shared_ptr<hqc::cud::CudTexture> LineTexture(int width, int height, hqc::Status& status) {
  auto texture = std::make_shared<hqc::cud::CudTexture>();
  status = texture->Create(width, height, CV_8UC1, hqc::cud::CudTexture::kSurfaceWrite);
  return texture;
}

// Normalised, linearly filtered reads at texel centres give back the stored entries.
std::shared_ptr<hqc::cud::CudTexture> MapTexture(int width, int height, hqc::Status& status) {
  auto texture = std::make_shared<hqc::cud::CudTexture>();
  texture->SetTextureDesc(cudaAddressModeClamp, cudaFilterModeLinear, cudaReadModeElementType, 1);
  status = texture->Create(width, height, CV_32FC2, hqc::cud::CudTexture::kSampled);
  return texture;
}

}  // namespace

CudaHpcSeamlessBlenderImpl::~CudaHpcSeamlessBlenderImpl() {
  hpcBlender.reset();
  leftMapTexture.reset();
  rightMapTexture.reset();
  leftLineTexture.reset();
  rightLineTexture.reset();
}

hqc::Status CudaHpcSeamlessBlenderImpl::init(const std::string& offset) {
  const auto failed = [](hqc::Status status) {
    LOG(V) << "hqc: " << status;
    return status;
  };
  // Drops what this class built for the earlier offset. Once it has run, blendFrame returns -1 for
  // want of hpcBlender, and no belt is sampled while lineMapsCurrent is false, so a set-up that
  // fails further down does not go on with old textures.
  const auto clear = [this] {
    hpcBlender.reset();
    leftMapTexture.reset();
    rightMapTexture.reset();
    leftLineTexture.reset();
    rightLineTexture.reset();
    lineMapsCurrent = false;
  };
  if (hqc::Status status = initKeepingRefused(offset, clear); !status.ok()) return status;
  leftBeltImage.create(beltHeight, beltWidth, CV_8UC1);
  rightBeltImage.create(beltHeight, beltWidth, CV_8UC1);

  auto blender = std::make_shared<CudaHpcTemplateBlenderImpl>();
  giveTemplateSettings(*blender);
  if (hqc::Status status = blender->init(offset); !status.ok()) return failed(std::move(status));
  // Shared: the refinement of the host map reaches the template blender's uploads.
  sphereMap = blender->getSphereMap();
  fish2SphereMap = blender->getFisheye2SphereMap();
  hpcBlender = std::move(blender);

  hqc::Status status;
  leftLineTexture = LineTexture(beltWidth, beltHeight, status);
  if (!status.ok()) return failed(std::move(status));
  rightLineTexture = LineTexture(beltWidth, beltHeight, status);
  if (!status.ok()) return failed(std::move(status));
  leftMapTexture = MapTexture(beltWidth, beltHeight, status);
  if (!status.ok()) return failed(std::move(status));
  rightMapTexture = MapTexture(beltWidth, beltHeight, status);
  if (!status.ok()) return failed(std::move(status));
  // The belts of the first frames come from the offset's own maps.
  if (status = uploadLineMaps(); !status.ok()) return failed(std::move(status));
  lineMapsCurrent = true;
  if (status = InitCudaKernels(); !status.ok()) return failed(std::move(status));
  return hqc::Status(hqc::kOk, "", "hqc");
}

// Both maps are checked before either is uploaded, so a wrong size or type leaves the two textures
// alone. A failing second upload leaves the left one already replaced, which is why
// lineMapsCurrent has to follow the result of the whole call.
hqc::Status CudaHpcSeamlessBlenderImpl::uploadLineMaps() {
  if (!leftMapTexture || !rightMapTexture) return Code(hqc::kUninited);
  const cv::Size belt(beltWidth, beltHeight);
  if (leftFish2LineMap.size() != belt || rightFish2LineMap.size() != belt ||
      leftFish2LineMap.type() != CV_32FC2 || rightFish2LineMap.type() != CV_32FC2) {
    return Code(hqc::kInvalidParam);
  }
  if (hqc::Status status = leftMapTexture->Upload(leftFish2LineMap); !status.ok()) return status;
  return rightMapTexture->Upload(rightFish2LineMap);
}

hqc::Status CudaHpcSeamlessBlenderImpl::InitCudaKernels() {
  return InitLineImageKernel(lineImageKernel, beltWidth, beltHeight);
}

hqc::Status CudaHpcSeamlessBlenderImpl::HpcCudaMapLineImage(
    const std::shared_ptr<hqc::cud::CudBuffer2D>& left,
    const std::shared_ptr<hqc::cud::CudBuffer2D>& right,
    const std::shared_ptr<hqc::cud::CudTexture>& leftMap,
    const std::shared_ptr<hqc::cud::CudTexture>& rightMap,
    const std::shared_ptr<hqc::cud::CudTexture>& leftLine,
    const std::shared_ptr<hqc::cud::CudTexture>& rightLine) {
  return MapLineImage(left, right, leftMap, rightMap, leftLine, rightLine, lineImageKernel);
}

void CudaHpcSeamlessBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  if (map.kind() != cv::_InputArray::MAT) {
    LOG(V) << "hqc: the fisheye-to-sphere map is not a host matrix";
    return;
  }
  cv::Mat host = map.getMat();
  // Two lens tables one above the other: with mapWidth 1000 and mapHeight 500 the matrix has to be
  // 1000 columns by 1000 rows of float pairs. Without a template blender the map is refused too.
  if (host.type() != CV_32FC2 || host.cols != mapWidth || host.rows != 2 * mapHeight ||
      !hpcBlender) {
    LOG(V) << "hqc: the fisheye-to-sphere map does not fit the blender";
    return;
  }
  // Takes a matrix header, not a copy: the packing below and later refinements write to the
  // caller's pixels.
  fish2SphereMap = host;
  if (fisheyeArrangeType == kArrangeSideBySide) convertFisheye2SphereMap_57KTo4K(fish2SphereMap);
  getFisheye2LineMap();
  // Until the textures hold this map's belt maps, belts sampled through them would bend it
  // wrongly: frames leave it alone.
  lineMapsCurrent = uploadLineMaps().ok();
  if (!lineMapsCurrent) {
    // cudaGetLastError also resets the stored error, so a later check does not take this failure
    // for its own.
    cudaGetLastError();
    LOG(V) << "hqc: "
           << "upload failed";
  }
  // Also done when the belt upload failed: the new map is still blended, just not refined.
  hpcBlender->setFisheye2SphereMap(fish2SphereMap);
}

void CudaHpcSeamlessBlenderImpl::setColorGainMap(cv::InputArray map) {
  if (hpcBlender) hpcBlender->setColorGainMap(map);
}

void CudaHpcSeamlessBlenderImpl::setRotation(cv::InputArray rotation) {
  if (hpcBlender) hpcBlender->setRotation(rotation);
}

void CudaHpcSeamlessBlenderImpl::setCube2PanoMapTex(const CudTextures& yFaces,
                                                    const CudTextures& uvFaces) {
  if (hpcBlender) hpcBlender->setCube2PanoMaps(yFaces, uvFaces);
}

int CudaHpcSeamlessBlenderImpl::setImage(
    const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& left,
    const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& right, bool temporal) {
  // This form needs two separate images, and a mismatch is refused before the lists are touched.
  // Of each list only plane 0, the Y plane, is passed on for measuring.
  if (fisheyeArrangeType != kArrangeSeparate) {
    LOG(V) << "hqc: fisheyeArrangeType is incorrect.";
    return -1;
  }
  if (left.empty() || right.empty()) return -1;
  return getOpFisheye2SphereMapCu({left[0], right[0]}, temporal);
}

int CudaHpcSeamlessBlenderImpl::setImage(
    const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& image, bool temporal) {
  if (fisheyeArrangeType != kArrangeSideBySide) {
    LOG(V) << "hqc: fisheyeArrangeType is incorrect.";
    return -1;
  }
  if (image.empty()) return -1;
  return getOpFisheye2SphereMapCu({image[0]}, temporal);
}

int CudaHpcSeamlessBlenderImpl::getOpFisheye2SphereMapCu(
    std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>> images, bool temporal) {
  if (optFlowType == kFlowDynamicStitcher && !dynamicStitcherReady) return -1;
  if (!leftLineTexture || !rightLineTexture || !lineMapsCurrent || lensRects.size() < 2 ||
      images.empty()) {
    return -1;
  }
  const auto& left = images[0];
  // Side by side, one buffer serves as both lenses, and the two line maps decide where each belt
  // is read.
  const auto& right =
      fisheyeArrangeType == kArrangeSeparate && images.size() > 1 ? images[1] : images[0];
  if (fisheyeArrangeType == kArrangeStacked) return -1;
  // A belt that was not sampled this frame would refine the map from stale content.
  if (!HpcCudaMapLineImage(left, right, leftMapTexture, rightMapTexture, leftLineTexture,
                           rightLineTexture)
           .ok()) {
    LOG(V) << "hqc: "
           << "HpcCudaMapLineImage failed!";
    return -1;
  }
  if (!leftLineTexture->Download(leftBeltImage).ok() ||
      !rightLineTexture->Download(rightBeltImage).ok()) {
    // Read the failed copy off the runtime's last error, so that the blend does not report it.
    cudaGetLastError();
    return -1;
  }
  if (adjustIntensityFlag) {
    const cv::Mat left_map = leftFish2LineMap(overlapRect);
    const cv::Mat right_map = rightFish2LineMap(overlapRect);
    // The grids depend on the belt maps, not on the frame's pixels, so they are computed while the
    // list is empty and reused by later frames.
    if (intensityGrids.empty()) {
      std::vector<cv::Mat> masks;
      calcFlowMasks(left_map, right_map, masks, true, false);
      calcIntensityGrids(masks[0], intensityGrids);
    }
    // These views share memory with the belt images, so the adjustment shows in the views that
    // measureDisplacement takes afterwards; it has to come before the measurement.
    cv::Mat left_belt = leftBeltImage(overlapRect), right_belt = rightBeltImage(overlapRect);
    adjustIntensityOfInputImage(left_belt, right_belt, intensityGrids);
  }
  // Without a flow type that measures, the map stays as it is.
  if (optFlowType != kFlowDynamicStitcher && !opticalFlow) return 0;
  // OpenCV's cv::Exception derives from std::exception, so a matrix operation that throws ends
  // here as -1, before refineBothLenses has touched the map.
  try {
    if (!measureDisplacement(temporal).ok()) return -1;
  } catch (const std::exception& error) {
    LOG(V) << "hqc: " << error.what();
    return -1;
  }
  refineBothLenses(fish2SphereMap);
  return 0;
}

hqc::Status CudaHpcSeamlessBlenderImpl::measureDisplacement(bool temporal) {
  const cv::Mat left_belt = leftBeltImage(overlapRect), right_belt = rightBeltImage(overlapRect);
  if (optFlowType == kFlowDynamicStitcher) {
    dynamicStitcher.stitch(left_belt, right_belt, leftFlow(overlapRect), rightFlow(overlapRect),
                           temporal);
    return {};
  }
  // The masks come from the belt maps, so one computation serves until flowMasks is emptied.
  // opticalFlow is not null here, as getOpFisheye2SphereMapCu returns earlier when a type other
  // than kFlowDynamicStitcher has no engine.
  if ((optFlowType == kFlowDense || optFlowType == kFlowBlock) && flowMasks.empty()) {
    calcFlowMasks(leftFish2LineMap(overlapRect), rightFish2LineMap(overlapRect), flowMasks, true,
                  true);
    opticalFlow->SetFlowMasks(flowMasks);
  }
  measureDenseFlow(left_belt, right_belt, temporal);
  return {};
}

int CudaHpcSeamlessBlenderImpl::blendFrame(const CudFrame& frame, const CudFrame& output) {
  return blendFrame(frame, output, true);
}

int CudaHpcSeamlessBlenderImpl::blendFrame(const CudFrame& left, const CudFrame& right,
                                           const CudFrame& output) {
  return blendFrame(left, right, output, true);
}

int CudaHpcSeamlessBlenderImpl::blendFrame(const CudFrame& frame, const CudFrame& output,
                                           bool temporal) {
  if (!hpcBlender) return -1;
  // A failed refinement leaves the previous map, which is blended all the same.
  setImage(frame.planes, temporal);
  // Needed between refinement and blend: the kernels read the device buffers, not the host map, so
  // without it the frame would be blended with the map of an earlier upload.
  hpcBlender->updateFisheye2SphereMapBufs();
  // blendImage takes a mutable list; the copy holds the same buffer pointers, so the output
  // frame's own planes are written.
  CudBuffers out = output.planes;
  return hpcBlender->blendImage(frame.planes, out, false).code;
}

int CudaHpcSeamlessBlenderImpl::blendFrame(const CudFrame& left, const CudFrame& right,
                                           const CudFrame& output, bool temporal) {
  if (!hpcBlender) return -1;
  setImage(left.planes, right.planes, temporal);
  hpcBlender->updateFisheye2SphereMapBufs();
  CudBuffers out = output.planes;
  return hpcBlender->blendImage(left.planes, right.planes, out).code;
}

}  // namespace tvq::stitcher
