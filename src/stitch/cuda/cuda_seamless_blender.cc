/*
 * Bends the fisheye-to-sphere map of a two-lens rig to the parallax measured in the lens images,
 * mostly on the GPU. A frame passes from `refineInputs` through `refineFromImages`, which samples
 * the overlap of both lenses into belts, measures a displacement on host copies of them and writes
 * the bent map into `fish2SphereMapGpu`. With `cudaAsBlender` set, that map is a view of the
 * template blender's own, so `blendImage` refines first and blends afterwards. Neural flow splits
 * the frame: `setImage` prepares the strips, and the map changes when `setFlow` delivers the
 * measured flow. `init` must succeed first, and `beltMapsCurrent` holds refinement back while the
 * belt maps do not match the sphere map.
 */
#include "stitch/cuda/cuda_seamless_blender.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "gpu/cuda/cuda_device.h"
#include "gpu/cuda/cuda_error.h"
#include "gpu/cuda/cuda_stream.h"
#include "stitch/cuda/belt_kernels.h"
#include "stitch/cuda/map_kernels.h"
#include "stitch/cuda/seamless_map_kernels.h"
#include "stitch/cuda/transform_kernels.h"
#include "vision/flow/stitch/optical_flow.h"

namespace tvq::stitcher {
namespace {

constexpr char kSetImage[] = "tvq::stitcher::CudaSeamlessBlenderImpl::setImage";
// Compared with `firstLensType()`: for this lens type `updateFisheye2SphereMapWithFlow` smooths
// both flows across the wrap seam before they are uploaded.
constexpr int kWrapSmoothedType = 86;
constexpr float kWrapBandDegrees = 2.0f;
// What the fisheye-mask reweighting of the template alpha is given.
constexpr int kRegionWidth = 200, kRegionHeight = 100, kRegionCount = 2;

hqc::Status Code(int code) { return hqc::Status(code); }

// A failed runtime call is also the runtime's last error: read it off, so that the next launch
// check does not report it again.
hqc::Status Cleared(hqc::Status status) {
  if (!status.ok()) cudaGetLastError();
  return status;
}

// The pointer leads into the caller's own matrix, so it must not outlive the argument. Null stands
// for every other kind of input, and callers use that to refuse host matrices.
const cv::cuda::GpuMat* GpuMatOf(cv::_InputArray array) {
  return array.isGpuMat() ? static_cast<const cv::cuda::GpuMat*>(array.getObj()) : nullptr;
}

const std::vector<cv::cuda::GpuMat>* GpuMatListOf(cv::_InputArray array) {
  return array.isGpuMatVector() ? static_cast<const std::vector<cv::cuda::GpuMat>*>(array.getObj())
                                : nullptr;
}

// A fisheye-to-sphere map of both lenses: W x 2H, CV_32FC2.
bool FitsMap(const cv::cuda::GpuMat* map, int width, int height) {
  // The null test comes first, so the result of `GpuMatOf` can be passed in unchecked. With width
  // 1024 and height 512, a 1024 x 1024 map fits: 512 rows for each lens, one above the other.
  return map && map->type() == CV_32FC2 && map->cols == width && map->rows == 2 * height;
}

// A device matrix of that size and type, or -70.
hqc::Status Allocate(hqc::CUMat& device, cv::Size size, int type) {
  // Failure is told by the data pointer: a null one is turned into an allocation status, so
  // callers have a status to test before they launch a kernel on the matrix.
  device.create(size, type);
  if (device.data() == nullptr) {
    device.release();
    return hqc::cud::CudaStatus(cudaErrorMemoryAllocation, "cudaMallocPitch");
  }
  return {};
}

// A device copy of `host` (none for an empty one), or -70.
hqc::Status ToDevice(const cv::Mat& host, hqc::CUMat& device) {
  // The old buffer goes before the new one is allocated, so the two need not fit in device memory
  // together. The price is that a failure leaves `device` empty rather than unchanged.
  device.release();
  if (host.empty()) return {};
  hqc::CUMat fresh;
  if (hqc::Status status = Allocate(fresh, host.size(), host.type()); !status.ok()) return status;
  // Bytes of pixels in a row, without padding: 100 columns of CV_32FC2 give 800. The two steps are
  // passed separately because the device pitch is usually wider than the host's.
  const size_t row_bytes = host.cols * host.elemSize();
  const hqc::Status status =
      hqc::cud::CudaStatus(cudaMemcpy2D(fresh.data(), fresh.step(), host.data, host.step[0],
                                        row_bytes, host.rows, cudaMemcpyHostToDevice),
                           "cudaMemcpy2D");
  // Handed over after the copy has succeeded, so `device` is either empty or completely filled.
  if (status.ok()) device = std::move(fresh);
  return status;
}

// Into an existing device matrix of the host's size and type.
hqc::Status CopyToDevice(const cv::Mat& host, const hqc::CUMat& device) {
  // The device matrix is never re-created here, so headers and views over it stay attached to the
  // same memory. A size or type that differs is refused before anything is written.
  if (device.empty() || device.size() != host.size() || device.type() != host.type()) {
    return Code(hqc::kInvalidParam);
  }
  return hqc::cud::CudaStatus(
      cudaMemcpy2D(device.data(), device.step(), host.data, host.step[0],
                   host.cols * host.elemSize(), host.rows, cudaMemcpyHostToDevice),
      "cudaMemcpy2D");
}

// Into `host`, re-created unless it has the device's size and type.
hqc::Status ToHost(const hqc::CUMat& device, cv::Mat& host) {
  if (device.empty()) return Code(hqc::kInvalidParam);
  // A host matrix that already fits is overwritten in place, and any other `cv::Mat` that shares
  // its pixels sees the new values.
  if (host.size() != device.size() || host.type() != device.type()) {
    host.create(device.size(), device.type());
  }
  return hqc::cud::CudaStatus(
      cudaMemcpy2D(host.data, host.step[0], device.data(), device.step(),
                   host.cols * host.elemSize(), host.rows, cudaMemcpyDeviceToHost),
      "cudaMemcpy2D");
}

// A header of `device` for a GPU output; other outputs are left as they are.
void Share(const hqc::CUMat& device, cv::OutputArray out) {
  if (out.isGpuMat() && !device.empty()) out.getGpuMatRef() = device.toGpuMat();
}

}  // namespace

CudaSeamlessBlenderImpl::~CudaSeamlessBlenderImpl() {
  // The shared map belongs to the template blender: drop the view before the blender goes.
  fish2SphereMapGpu.release();
  cudaBlender.reset();
}

void CudaSeamlessBlenderImpl::setFlowMap(const cv::Mat& first, const cv::Mat& second) {
  // `cv::Mat` assignment shares pixels: what the caller later writes into its matrices shows up
  // here too. Clone them first if they are going to be reused.
  flowMapFirst = first;
  flowMapSecond = second;
}

void CudaSeamlessBlenderImpl::getFlowMap(cv::OutputArray first, cv::OutputArray second) {
  first.assign(flowMapFirst);
  second.assign(flowMapSecond);
}

// Initialisation ----------------------------------------------------------------------------------

hqc::Status CudaSeamlessBlenderImpl::init(const std::string& offset) {
  // The view of the shared map goes before the blender that owns the map.
  const auto clear = [this] {
    fish2SphereMapGpu.release();
    cudaBlender.reset();
  };
  if (hqc::Status status = initKeepingRefused(offset, clear); !status.ok()) return status;
  // Lowered for the length of the upload. If `uploadMaps` fails part way, the flag stays down and
  // `refineFromImages` and `setFlow` refuse to work with a mixed set of maps.
  beltMapsCurrent = false;
  if (hqc::Status status = uploadMaps(); !status.ok()) return Cleared(std::move(status));
  beltMapsCurrent = true;
  leftFlow = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  rightFlow = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  // The belts are dropped along with their masks; `sampleBelts` allocates them again at the sizes
  // the new set-up asks for.
  beltMasksGpu.clear();
  leftBeltGpu.release();
  rightBeltGpu.release();
  leftBeltFullGpu.release();
  rightBeltFullGpu.release();
  if (!cudaAsBlender) return {};

  // Built in a local pointer and moved into `cudaBlender` once its own `init` and the check of its
  // map have passed, so a half-initialised blender is never reachable from the blend calls.
  auto blender = std::make_shared<CudaTemplateBlenderImpl>();
  giveTemplateSettings(*blender);
  blender->setCudaAsBlenderFlag(1);
  if (hqc::Status status = blender->init(offset); !status.ok()) return Cleared(std::move(status));
  const hqc::CUMat shared = blender->getFisheye2SphereMapGpu();
  // The refinement cuts this map with `lensRects` and `refineFromImages` insists on `mapWidth` x 2
  // `mapHeight`, so a map of another size is turned down here and not at the first frame.
  if (shared.empty() || shared.size() != cv::Size(mapWidth, 2 * mapHeight)) {
    return hqc::Status(hqc::kCudaError);
  }
  cudaBlender = std::move(blender);
  // From here on the blends read what the refinement writes.
  fish2SphereMapGpu = shared.view();
  // Under the same two flags `shareTemplateAlpha` runs the region reweighting on this blender, so
  // the masks are handed over during set-up.
  if (templateAlphaOverride && alphaOverride && templateBlender) {
    std::vector<cv::Mat> masks;
    templateBlender->getFisheyeMasks(masks);
    cudaBlender->setFisheyeMasks(masks);
  }
  return {};
}

hqc::Status CudaSeamlessBlenderImpl::uploadMaps() {
  // Host and device matrices are paired so that one loop uploads them all. An empty host matrix is
  // no error: its device matrix simply ends up empty, and later code tests for that.
  const std::pair<const cv::Mat*, hqc::CUMat*> pairs[] = {
      {&fish2SphereMap, &fish2SphereMapGpu},
      {&line2SphereMap, &line2SphereMapGpu},
      {&leftFish2LineMap, &leftFish2LineMapGpu},
      {&rightFish2LineMap, &rightFish2LineMapGpu},
      {&leftSphere2LineMap, &leftSphere2LineMapGpu},
      {&rightSphere2LineMap, &rightSphere2LineMapGpu},
      {&leftFlow, &firstFlowGpu},
      {&rightFlow, &secondFlowGpu},
      {&leftAlpha, &leftAlphaGpu},
      {&rightAlpha, &rightAlphaGpu},
  };
  for (const auto& [host, device] : pairs) {
    if (hqc::Status status = ToDevice(*host, *device); !status.ok()) {
      return hqc::Status(hqc::kCudaError);
    }
  }
  templateAlphasGpu.clear();
  // Sized up front so that entry i on the device is entry i of `templateAlphas`. On a failure the
  // list is emptied, because `measureDisplacement` and `shareTemplateAlpha` take its size as the
  // number of usable alphas.
  templateAlphasGpu.resize(templateAlphas.size());
  for (size_t i = 0; i < templateAlphas.size(); ++i) {
    if (!ToDevice(templateAlphas[i], templateAlphasGpu[i]).ok()) {
      templateAlphasGpu.clear();
      return hqc::Status(hqc::kCudaError);
    }
  }
  return {};
}

hqc::Status CudaSeamlessBlenderImpl::initDynamicStitcher(int paused, int refreshInterval,
                                                         std::string offsets, bool useSeamRows,
                                                         bool keepSmallOffsets, bool trackStability,
                                                         bool blurInput, int blockRows,
                                                         int blocksPerRow) {
  // `updateFisheye2LineMaps` rewrites the belt maps on the device alone, so the host copies can be
  // older. They are refreshed before the base set-up runs; if either device map is empty, the host
  // copies are left as they are.
  if (!leftFish2LineMapGpu.empty() && !rightFish2LineMapGpu.empty()) {
    if (hqc::Status status = ToHost(leftFish2LineMapGpu, leftFish2LineMap); !status.ok()) {
      return Cleared(std::move(status));
    }
    if (hqc::Status status = ToHost(rightFish2LineMapGpu, rightFish2LineMap); !status.ok()) {
      return Cleared(std::move(status));
    }
  }
  return SeamlessBlenderImpl::initDynamicStitcher(paused, refreshInterval, std::move(offsets),
                                                  useSeamRows, keepSmallOffsets, trackStability,
                                                  blurInput, blockRows, blocksPerRow);
}

// Maps --------------------------------------------------------------------------------------------

hqc::Status CudaSeamlessBlenderImpl::updateFisheye2LineMaps() {
  // Rebuilds each lens's belt map by merging its sphere-to-line map with its block of the
  // fisheye-to-sphere map. The filter takes both results together, so it must come after both
  // merges. A failure can leave one map rewritten and the other old, which is why the caller
  // lowers `beltMapsCurrent` first and raises it on success alone.
  if (lensRects.size() < 2 || leftSphere2LineMapGpu.empty() || rightSphere2LineMapGpu.empty() ||
      leftFish2LineMapGpu.empty() || rightFish2LineMapGpu.empty()) {
    return Code(hqc::kUninited);
  }
  using namespace cuda_tvq_seamless;
  cv::cuda::GpuMat left_s2l = leftSphere2LineMapGpu.toGpuMat();
  cv::cuda::GpuMat right_s2l = rightSphere2LineMapGpu.toGpuMat();
  cv::cuda::GpuMat left_view = fish2SphereMapGpu(lensRects[0]).toGpuMat();
  cv::cuda::GpuMat right_view = fish2SphereMapGpu(lensRects[1]).toGpuMat();
  cv::cuda::GpuMat left = leftFish2LineMapGpu.toGpuMat();
  cv::cuda::GpuMat right = rightFish2LineMapGpu.toGpuMat();
  hqc::Status status = hqc::cud::CudaStatus(
      mapMerge(left_s2l, left_view, left, beltWidth, beltHeight, mapWidth, mapHeight), "mapMerge");
  if (!status.ok()) return status;
  status = hqc::cud::CudaStatus(
      mapMerge(right_s2l, right_view, right, beltWidth, beltHeight, mapWidth, mapHeight),
      "mapMerge");
  if (!status.ok()) return status;
  return hqc::cud::CudaStatus(filterFisheye2LineMaps(left, right), "filterFisheye2LineMaps");
}

void CudaSeamlessBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  const cv::cuda::GpuMat* gpu = GpuMatOf(map);
  if (!FitsMap(gpu, mapWidth, mapHeight)) {
    LOG(I) << "tvq::stitcher::CudaSeamlessBlenderImpl::setFisheye2SphereMap"
           << "wrong input!";
    return;
  }
  fish2SphereMapGpu = hqc::CUMat(*gpu);
  // Belts sampled through the belt maps of an earlier map would bend this one wrongly.
  beltMapsCurrent = false;
  // A failed rebuild does not bring the earlier map back. The new one stays, the flag stays false,
  // and refinement answers `kUninited` until a later map or `init` succeeds.
  if (hqc::Status status = Cleared(updateFisheye2LineMaps()); !status.ok()) {
    LOG(V) << "hqc: " << status;
  } else {
    beltMapsCurrent = true;
  }
  // Passed on even when the belt maps could not be rebuilt, so the template blender receives the
  // new map although refinement is held back.
  if (cudaAsBlender && cudaBlender) cudaBlender->setFisheye2SphereMap(map);
}

void CudaSeamlessBlenderImpl::setFisheye2SphereMapForCalmtrack(cv::InputArray map,
                                                               int arrangeType) {
  const cv::cuda::GpuMat* gpu = GpuMatOf(map);
  // A map that setFisheye2SphereMap refuses is not packed either: the caller's stays as it is.
  if (!FitsMap(gpu, mapWidth, mapHeight)) {
    LOG(I) << "tvq::stitcher::CudaSeamlessBlenderImpl::setFisheye2SphereMapForCalmtrack"
           << "wrong input!";
    return;
  }
  if (arrangeType != fisheyeArrangeType) {
    // The header shares the caller's pixels. The original `map` is what goes on to
    // `setFisheye2SphereMap`, so the packing takes effect through that shared memory, and the
    // caller's map is changed by it.
    cv::cuda::GpuMat header = *gpu;
    cudaError_t error = cudaSuccess;
    if (fisheyeArrangeType == kArrangeSideBySide) {
      error = cudaTransform::convertFisheye2SphereMap_57KTo4K(header);
    } else if (fisheyeArrangeType == kArrangeStacked) {
      error = cudaTransform::convertFisheye2SphereMap_57KTo4K_Vertical(header);
    }
    // For an arrangement that is neither side by side nor stacked no conversion runs, `error` is
    // still `cudaSuccess`, and the map goes on unpacked. After a failed conversion the map is not
    // installed.
    if (!Cleared(hqc::cud::CudaStatus(error, "convertFisheye2SphereMap_57KTo4K")).ok()) return;
  }
  setFisheye2SphereMap(map);
}

void CudaSeamlessBlenderImpl::setRotation(cv::InputArray rotation) {
  if (!cudaBlender) {
    LOG(I) << "tvq::stitcher::CudaSeamlessBlenderImpl::setRotation"
           << "no CUDA template blender";
    return;
  }
  cudaBlender->setRotation(rotation);
}

// Frames ------------------------------------------------------------------------------------------

int CudaSeamlessBlenderImpl::refineInputs(cv::InputArray left, cv::InputArray right, bool pair,
                                          bool isFrame) {
  std::vector<cv::cuda::GpuMat> images;
  const auto wrong = [] {
    LOG(I) << kSetImage << "wrong input!";
    return -1;
  };
  // Both inputs of a pair must be of the same kind. Take a `GpuMat` on the left and a list on the
  // right: the second pass finds no `GpuMat`, the list test then fails because
  // `GpuMatListOf(left)` is null, and the call returns -1.
  for (cv::_InputArray input :
       pair ? std::vector<cv::_InputArray>{left, right} : std::vector<cv::_InputArray>{left}) {
    if (const cv::cuda::GpuMat* gpu = GpuMatOf(input); gpu && (images.empty() || GpuMatOf(left))) {
      images.push_back(*gpu);
    } else if (const auto* list = GpuMatListOf(input);
               list && !list->empty() && (images.empty() || GpuMatListOf(left))) {
      // Of a list, the first image alone is taken, so `images` ends up with one entry for each
      // argument.
      images.push_back(list->front());
    } else {
      return wrong();
    }
  }
  // The caller's colour images stay as they are; the refinement reads their grey.
  std::vector<hqc::CUMat> greys;
  // Three channels are converted here; four pass through and are refused by `refineFromImages`,
  // which accepts one channel. `images[0]` exists because the loop above returns early on any
  // input it cannot use.
  if (images[0].channels() == 3) {
    for (cv::cuda::GpuMat& image : images) {
      hqc::CUMat grey;
      if (!Cleared(Allocate(grey, image.size(), CV_8UC1)).ok()) return -1;
      cv::cuda::GpuMat header = grey.toGpuMat();
      if (!Cleared(hqc::cud::CudaStatus(cuda_tvq_seamless::bgrToGrey(image, header), "cvtColor"))
               .ok()) {
        return -1;
      }
      // Replaces the local header, not the caller's image. The header does not keep the grey
      // pixels itself: `greys` holds them until the refinement below has returned.
      image = header;
      greys.push_back(std::move(grey));
    }
  }
  // The detailed status ends here: callers of `setImage` and `blendImage` see 0 or -1.
  return getOpFisheye2SphereMapCu(images, !pair, fish2SphereMapGpu, isFrame).ok() ? 0 : -1;
}

int CudaSeamlessBlenderImpl::setImage(cv::InputArray left, cv::InputArray right, bool isFrame) {
  return refineInputs(left, right, true, isFrame);
}

int CudaSeamlessBlenderImpl::setImage(cv::InputArray input, bool isFrame) {
  return refineInputs(input, cv::noArray(), false, isFrame);
}

int CudaSeamlessBlenderImpl::setImage(cv::InputArray input) { return setImage(input, false); }
// A frame differs from an image in one flag, which travels down as `temporal` to the dynamic
// stitcher or the flow measurement.
int CudaSeamlessBlenderImpl::setFrame(cv::InputArray input) { return setImage(input, true); }

int CudaSeamlessBlenderImpl::setFrame(cv::InputArray left, cv::InputArray right) {
  return setImage(left, right, true);
}

int CudaSeamlessBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                        cv::OutputArray output, bool isFrame) {
  if (!cudaBlender) return -1;
  // Refinement has to come before the blend, which samples through the map it writes. If it fails,
  // nothing is blended and the output is left untouched.
  if (setImage(left, right, isFrame) != 0) return -1;
  // The wrapper is rebuilt around the same object, so the blender writes into the caller's own
  // output. It also gets the original `left` and `right`, not the grey images made for the
  // refinement.
  cv::_InputOutputArray out(output.kind(), const_cast<void*>(output.getObj()));
  return cudaBlender->blendImage(left, right, out);
}

int CudaSeamlessBlenderImpl::blendImage(cv::InputArray input, cv::OutputArray output,
                                        bool isFrame) {
  if (!cudaBlender) return -1;
  if (setImage(input, isFrame) != 0) return -1;
  cv::_InputOutputArray out(output.kind(), const_cast<void*>(output.getObj()));
  return cudaBlender->blendImage(input, out);
}

hqc::Status CudaSeamlessBlenderImpl::getOpFisheye2SphereMapCu(
    const std::vector<cv::cuda::GpuMat>& images, bool single, hqc::CUMat& map, bool temporal) {
  try {
    // OpenCV and the standard library report errors by throwing; the handler turns those
    // exceptions into `kException`, so callers have a status alone to deal with.
    return Cleared(refineFromImages(images, single, map, temporal));
  } catch (const std::exception& error) {
    LOG(I) << error.what();
    return Code(hqc::kException);
  }
}

hqc::Status CudaSeamlessBlenderImpl::refineFromImages(const std::vector<cv::cuda::GpuMat>& images,
                                                      bool single, hqc::CUMat& map, bool temporal) {
  if (optFlowType == kFlowDynamicStitcher && !dynamicStitcherReady) return Code(hqc::kUninited);
  // Checked before any work, since the lens blocks are cut from `map` by rectangles laid out for
  // this size.
  if (map.cols() != mapWidth || map.rows() != 2 * mapHeight) return Code(hqc::kException);
  if (!beltMapsCurrent) return Code(hqc::kUninited);
  const bool joined =
      fisheyeArrangeType == kArrangeSideBySide || fisheyeArrangeType == kArrangeStacked;
  // One image holds both lenses, or a list holds one per lens.
  if (joined && !single) return Code(hqc::kException);
  if (images.empty() || images[0].empty()) return Code(hqc::kInvalidParam);
  if (images[0].channels() > 1) return Code(hqc::kInvalidParam);
  if (lensRects.size() < 2) return Code(hqc::kUninited);
  if (fisheyeArrangeType == kArrangeSeparate && images.size() < 2) {
    return Code(hqc::kInvalidParam);
  }
  const cv::cuda::GpuMat& left = images[0];
  const cv::cuda::GpuMat& right = fisheyeArrangeType == kArrangeSeparate ? images[1] : images[0];
  // The belts are 8-bit: so must the lens images be.
  if (left.type() != CV_8UC1 || right.type() != CV_8UC1 || right.empty()) {
    return Code(hqc::kInvalidParam);
  }

  if (hqc::Status status = sampleBelts(left, right); !status.ok()) return status;
  // Without a flow type that measures, there is nothing to bend the map by.
  if (optFlowType != kFlowDynamicStitcher && !opticalFlow) return {};
  // Stays true for flows measured within this call. The neural flow sets it false, and the call
  // then succeeds with the map unchanged; `setFlow` bends it later.
  bool map_follows = true;
  if (hqc::Status status = measureDisplacement(temporal, map_follows); !status.ok()) {
    return status;
  }
  if (!map_follows) return {};
  return refineLensBlocks(map);
}

hqc::Status CudaSeamlessBlenderImpl::sampleBelts(const cv::cuda::GpuMat& left,
                                                 const cv::cuda::GpuMat& right) {
  const cv::Size belt = overlapRect.size();
  const bool neural = optFlowType == kFlowNeural;
  // The neural flow reads belts reduced to its own input size, sampled at full size first.
  const bool second_level = usesSecondLevelBelt() || neural;
  // Size of the belts that are sampled from the lens images when a second level is in use. The
  // neural flow without a second-level belt samples at the overlap size.
  const cv::Size full = usesSecondLevelBelt() ? fullBeltSize() : belt;
  // Size of the belts the displacement is measured on. For an overlap of 400 x 800 and a neural
  // input of 100 x 200, sampling fills 400 x 800 belts that are then reduced to 100 x 200.
  const cv::Size reduced = neural ? cv::Size(aiFlowWidth, aiFlowHeight) : belt;
  for (hqc::CUMat* image : {&leftBeltGpu, &rightBeltGpu}) {
    // Buffers are kept from frame to frame and allocated again when the size or type changes, for
    // instance after a switch of flow type.
    if (image->size() == reduced && image->type() == CV_8UC1) continue;
    if (hqc::Status status = Allocate(*image, reduced, CV_8UC1); !status.ok()) return status;
  }
  if (second_level) {
    for (hqc::CUMat* image : {&leftBeltFullGpu, &rightBeltFullGpu}) {
      if (image->size() == full && image->type() == CV_8UC1) continue;
      if (hqc::Status status = Allocate(*image, full, CV_8UC1); !status.ok()) return status;
    }
  }

  // A flow type set after `init` has no engine: its frames measure nothing.
  const bool wants_flow_masks =
      (optFlowType == kFlowDense || optFlowType == kFlowBlock || optFlowType == kFlowNeural) &&
      flowMasks.empty() && opticalFlow;
  const bool wants_grids = adjustIntensityFlag && intensityGrids.empty();
  // The download and the host computation are costly, so they run when masks or grids are missing;
  // the filled lists then serve the frames that follow.
  if (wants_flow_masks || wants_grids) {
    if (hqc::Status status = ToHost(leftFish2LineMapGpu, leftFish2LineMap); !status.ok()) {
      return status;
    }
    if (hqc::Status status = ToHost(rightFish2LineMapGpu, rightFish2LineMap); !status.ok()) {
      return status;
    }
    // A header on the overlap, not a copy. It is the same rectangle the device maps are cut by
    // further down, so mask pixels line up with belt pixels.
    const cv::Mat left_map = leftFish2LineMap(overlapRect);
    const cv::Mat right_map = rightFish2LineMap(overlapRect);
    if (wants_flow_masks) {
      calcFlowMasks(left_map, right_map, flowMasks, true, true);
      opticalFlow->SetFlowMasks(flowMasks);
      // The invalid masks come from maps cropped to the overlap, whereas neural belts have the
      // network's input size, so no device masks are made for them.
      if (!neural) {
        std::vector<cv::Mat> invalid;
        calcInvalidMasks(left_map, right_map, invalid);
        std::vector<hqc::CUMat> masks(invalid.size());
        for (size_t i = 0; i < invalid.size(); ++i) {
          if (hqc::Status status = ToDevice(invalid[i], masks[i]); !status.ok()) return status;
        }
        // Moved in once every mask is on the device, so a failed upload cannot leave a partly
        // filled list behind.
        beltMasksGpu = std::move(masks);
      }
    }
    if (wants_grids) {
      std::vector<cv::Mat> overlap_masks;
      calcFlowMasks(left_map, right_map, overlap_masks, true, false);
      calcIntensityGrids(overlap_masks[0], intensityGrids);
    }
  }

  // A CUDA stream belongs to the device that is current when it is created, so the device is
  // selected before the two streams are.
  tvq::CudaDevice().useSelectedDevice();
  hqc::cud::CudaStream first, second;
  if (hqc::Status status = first.Create(); !status.ok()) return status;
  if (hqc::Status status = second.Create(); !status.ok()) return status;
  const cv::cuda::GpuMat left_map = leftFish2LineMapGpu(overlapRect).toGpuMat();
  const cv::cuda::GpuMat right_map = rightFish2LineMapGpu(overlapRect).toGpuMat();
  hqc::CUMat* targets[2] = {&leftBeltGpu, &rightBeltGpu};
  // With a second level the samples go to the full-size belts, and the resize below fills the
  // smaller ones from them. Otherwise the smaller belts are sampled directly.
  if (second_level) targets[0] = &leftBeltFullGpu, targets[1] = &rightBeltFullGpu;
  cv::cuda::GpuMat left_target = targets[0]->toGpuMat(), right_target = targets[1]->toGpuMat();
  hqc::Status status = hqc::cud::CudaStatus(
      cuda_tvq::mapImageNorm(left, left_target, left_map, 1.0f, first.get()), "mapImageNorm");
  if (status.ok()) {
    status = hqc::cud::CudaStatus(
        cuda_tvq::mapImageNorm(right, right_target, right_map, 1.0f, second.get()), "mapImageNorm");
  }
  // The lenses are sampled on separate streams and may run side by side. Both must be finished
  // before the steps below, which are not queued on these streams, read the belts.
  if (status.ok()) status = first.Synchronize();
  if (status.ok()) status = second.Synchronize();
  if (!status.ok()) return status;
  if (second_level) {
    // Super-sampling averages the source pixels under each target pixel, which suits the stronger
    // reduction to the network's input; the second-level belts are reduced linearly.
    const int interpolation = neural ? hqc::kResizeSuperSampling : hqc::kResizeLinear;
    hqc::resize(leftBeltFullGpu, leftBeltGpu, interpolation);
    hqc::resize(rightBeltFullGpu, rightBeltGpu, interpolation);
    // `resize` is called without taking a status, so a failure is looked up in the runtime's last
    // error. An error left over from earlier would be blamed on this step, hence the clearing in
    // `Cleared`.
    status = hqc::cud::CudaStatus(cudaGetLastError(), "resize");
    if (!status.ok()) return status;
    if (neural) {
      // Overlap pixels for each pixel of the network's input. The casts keep the fraction: 300
      // over 256 gives about 1.17, where integer division would give 1.
      aiFlowScaleX = static_cast<float>(belt.width) / static_cast<float>(aiFlowWidth);
      aiFlowScaleY = static_cast<float>(belt.height) / static_cast<float>(aiFlowHeight);
    }
  }
  // Masked pixels are set to 0 after any resize, so they are not blended into their neighbours,
  // and before the download, so the host belts carry them too.
  if (beltMasksGpu.size() == 2) {
    hqc::CUMat* belts[2] = {&leftBeltGpu, &rightBeltGpu};
    for (int lens = 0; lens < 2; ++lens) {
      cv::cuda::GpuMat image = belts[lens]->toGpuMat();
      status = hqc::cud::CudaStatus(
          cuda_tvq_seamless::setToMasked(image, beltMasksGpu[lens].toGpuMat(), 0, nullptr),
          "setTo");
      if (!status.ok()) return status;
    }
  }
  if (status = ToHost(leftBeltGpu, leftBeltImage); !status.ok()) return status;
  if (status = ToHost(rightBeltGpu, rightBeltImage); !status.ok()) return status;
  // Changes the host copies alone; the belts on the device keep their sampled intensities.
  if (adjustIntensityFlag)
    adjustIntensityOfInputImage(leftBeltImage, rightBeltImage, intensityGrids);
  return {};
}

hqc::Status CudaSeamlessBlenderImpl::measureDisplacement(bool temporal, bool& mapFollows) {
  mapFollows = true;
  if (optFlowType == kFlowDynamicStitcher) {
    // The whole flow is cleared, not just the overlap, so pixels outside `overlapRect` carry no
    // displacement from an earlier frame.
    leftFlow.setTo(cv::Scalar::all(0));
    rightFlow.setTo(cv::Scalar::all(0));
    // Headers into `leftFlow` and `rightFlow`: what the stitcher writes through them lands
    // directly in the matrices that `refineLensBlocks` uploads.
    const cv::Mat first = leftFlow(overlapRect);
    const cv::Mat second = rightFlow(overlapRect);
    if (twoLevelBeltFlag) {
      if (hqc::Status status = ToHost(leftBeltFullGpu, leftBeltImageFull); !status.ok()) {
        return status;
      }
      if (hqc::Status status = ToHost(rightBeltFullGpu, rightBeltImageFull); !status.ok()) {
        return status;
      }
      dynamicStitcher.stitch(leftBeltImage, rightBeltImage, leftBeltImageFull, rightBeltImageFull,
                             first, second, temporal);
    } else {
      dynamicStitcher.stitch(leftBeltImage, rightBeltImage, first, second, temporal);
    }
    alphaIndex = dynamicStitcher.isOffsetOutOfRange();
    // The blender switches alphas when there are at least two and the index names one of them.
    // With two alphas, 0 and 1 are passed on, while -1 or 2 leaves the blender's current choice in
    // place.
    if (cudaAsBlender && cudaBlender && templateAlphasGpu.size() >= 2 && alphaIndex >= 0 &&
        static_cast<size_t>(alphaIndex) < templateAlphasGpu.size()) {
      cudaBlender->setTemplateIndex(alphaIndex);
    }
    return {};
  }
  if (optFlowType == kFlowNeural) {
    measureNeuralStrips(temporal);
    // The map follows when the neural flow arrives through setFlow.
    mapFollows = false;
    return {};
  }
  measureDenseFlow(leftBeltImage, rightBeltImage, temporal);
  return {};
}

hqc::Status CudaSeamlessBlenderImpl::refineLensBlocks(hqc::CUMat& map) {
  // The copy goes into the existing flow buffers, so their size and type must match the host
  // flows; a mismatch ends the call before the map is touched.
  if (hqc::Status status = CopyToDevice(leftFlow, firstFlowGpu); !status.ok()) return status;
  if (hqc::Status status = CopyToDevice(rightFlow, secondFlowGpu); !status.ok()) return status;
  hqc::cud::CudaStream first, second;
  if (hqc::Status status = first.Create(); !status.ok()) return status;
  if (hqc::Status status = second.Create(); !status.ok()) return status;
  using cuda_tvq_seamless::gpu_getLineSphereMap;
  cv::cuda::GpuMat line2sphere = line2SphereMapGpu.toGpuMat();
  cv::cuda::GpuMat left_map = leftFish2LineMapGpu.toGpuMat();
  cv::cuda::GpuMat right_map = rightFish2LineMapGpu.toGpuMat();
  cv::cuda::GpuMat first_flow = firstFlowGpu.toGpuMat(), second_flow = secondFlowGpu.toGpuMat();
  cv::cuda::GpuMat left_alpha = leftAlphaGpu.toGpuMat(), right_alpha = rightAlphaGpu.toGpuMat();
  // Views of the lens blocks inside `map`, so the kernels write straight into the map the template
  // blender reads, with no copy back.
  cv::cuda::GpuMat left_block = map(lensRects[0]).toGpuMat();
  cv::cuda::GpuMat right_block = map(lensRects[1]).toGpuMat();
  // Each lens moves by the other lens's displacement.
  hqc::Status status = hqc::cud::CudaStatus(
      gpu_getLineSphereMap(left_map, second_flow, left_alpha, line2sphere, left_block, beltWidth,
                           beltHeight, mapWidth, mapHeight, first.get()),
      "gpu_getLineSphereMap");
  if (!status.ok()) return status;
  return hqc::cud::CudaStatus(
      gpu_getLineSphereMap(right_map, first_flow, right_alpha, line2sphere, right_block, beltWidth,
                           beltHeight, mapWidth, mapHeight, second.get()),
      "gpu_getLineSphereMap");
}

// Second half of a neural frame: a `setImage` must have filled the belts and masks before it. With
// masks of 800 rows by 400 columns, flows up to 200 x 100 are accepted, since four times their
// size must fit. Both flows need the same size and type; anything else returns -1 with the map
// unchanged.
int CudaSeamlessBlenderImpl::setFlow(const cv::Mat& first, const cv::Mat& second, bool flag) {
  // The flows are read against the strips and masks of the last frame, at a quarter of the core.
  if (!opticalFlow || optFlowType != kFlowNeural || leftBeltImage.empty() || masks.empty() ||
      fish2SphereMapGpu.empty() || !beltMapsCurrent || first.type() != CV_32FC2 ||
      second.size() != first.size() || second.type() != CV_32FC2 || first.rows * 4 > masks.rows ||
      first.cols * 4 > masks.cols) {
    return -1;
  }
  return updateFisheye2SphereMapWithFlow(first, second, fish2SphereMapGpu, flag).ok() ? 0 : -1;
}

hqc::Status CudaSeamlessBlenderImpl::updateFisheye2SphereMapWithFlow(const cv::Mat& first,
                                                                     const cv::Mat& second,
                                                                     hqc::CUMat& map,
                                                                     bool temporal) {
  measureFlowMaps(first, second, temporal);
  // Done on the host flows after measuring and before the upload in `refineLensBlocks`; smoothing
  // any later would not reach the map.
  if (firstLensType() == kWrapSmoothedType) {
    smoothMapWrapSeam(leftFlow, kWrapBandDegrees);
    smoothMapWrapSeam(rightFlow, kWrapBandDegrees);
  }
  if (hqc::Status status = refineLensBlocks(map); !status.ok()) return Cleared(std::move(status));
  // Reached after a successful refinement, so refused or failed flows are not counted.
  ++dumpCounter;
  return {};
}

// Readers -----------------------------------------------------------------------------------------

void CudaSeamlessBlenderImpl::getLeftAlpha(cv::OutputArray alpha) { Share(leftAlphaGpu, alpha); }
void CudaSeamlessBlenderImpl::getRightAlpha(cv::OutputArray alpha) { Share(rightAlphaGpu, alpha); }

// The header points into the live map, so its contents change with the next refinement. The output
// is left alone when there are no lens rectangles or no map yet.
void CudaSeamlessBlenderImpl::getLeftMap(cv::OutputArray map) {
  if (lensRects.size() >= 2 && !fish2SphereMapGpu.empty())
    Share(fish2SphereMapGpu(lensRects[0]), map);
}

void CudaSeamlessBlenderImpl::getRightMap(cv::OutputArray map) {
  if (lensRects.size() >= 2 && !fish2SphereMapGpu.empty())
    Share(fish2SphereMapGpu(lensRects[1]), map);
}

// Zero is the one flag value that yields a map; any other leaves the output as it was.
void CudaSeamlessBlenderImpl::getLeftMap(cv::OutputArray map, int flag) {
  if (flag == 0) getLeftMap(map);
}

void CudaSeamlessBlenderImpl::getRightMap(cv::OutputArray map, int flag) {
  if (flag == 0) getRightMap(map);
}

// A `GpuMat` output receives the lens's block of the first template alpha, and a list receives
// that block of every alpha. `lens` indexes `lensRects`, so it has to be 0 or 1.
void CudaSeamlessBlenderImpl::shareTemplateAlpha(cv::OutputArray alpha, int lens) {
  if (templateAlphasGpu.empty() || lensRects.size() < 2) return;
  const cv::Rect block = lensRects[static_cast<size_t>(lens)];
  if (alpha.isGpuMat()) {
    alpha.getGpuMatRef() = templateAlphasGpu[0](block).toGpuMat();
    return;
  }
  if (!alpha.isGpuMatVector()) return;
  auto& list = *static_cast<std::vector<cv::cuda::GpuMat>*>(alpha.getObj());
  // Reweighting applies to the left lens, to list outputs, and with both override flags set. All
  // other requests share the template alphas directly.
  const bool reweight = lens == 0 && templateAlphaOverride && alphaOverride;
  // The copies are made in full before the caller's list changes.
  std::vector<hqc::CUMat> copies;
  if (reweight) {
    if (!cudaBlender) return;
    for (const hqc::CUMat& entry : templateAlphasGpu) copies.push_back(entry(block).clone());
    cv::Mat map, alpha0;
    if (!Cleared(ToHost(fish2SphereMapGpu, map)).ok() ||
        !Cleared(ToHost(templateAlphasGpu[0], alpha0)).ok()) {
      return;
    }
    // The regions reweight the first rows and columns in place; the rest keeps the template alpha.
    cv::Mat out = alpha0(block).clone();
    // Runs on host matrices, hence the two downloads above. `out` is a clone, so writing to it
    // does not disturb `alpha0`, which is an input of the same call.
    cudaBlender->runOnTemplateRegions(map, alpha0, out, kRegionWidth, kRegionHeight, kRegionCount);
    // Should the result have another size or type, the first copy keeps the plain template alpha.
    // The remaining copies are never reweighted.
    if (out.size() == copies[0].size() && out.type() == copies[0].type()) {
      if (!Cleared(CopyToDevice(out, copies[0])).ok()) return;
    }
    // The member keeps the pixels behind the headers given to the caller, as the local list would
    // be gone on return. The next reweighting call replaces them.
    reweightedAlphas = std::move(copies);
    list.resize(reweightedAlphas.size());
    for (size_t i = 0; i < list.size(); ++i) list[i] = reweightedAlphas[i].toGpuMat();
    return;
  }
  // No copies on this path: the headers refer to the template alphas themselves, so a caller that
  // writes through them changes the blender's data.
  list.resize(templateAlphasGpu.size());
  for (size_t i = 0; i < list.size(); ++i) list[i] = templateAlphasGpu[i](block).toGpuMat();
}

void CudaSeamlessBlenderImpl::getLeftTemplateAlpha(cv::OutputArray alpha, int flag) {
  if (flag == 0) shareTemplateAlpha(alpha, 0);
}

void CudaSeamlessBlenderImpl::getRightTemplateAlpha(cv::OutputArray alpha, int flag) {
  if (flag == 0) shareTemplateAlpha(alpha, 1);
}

void CudaSeamlessBlenderImpl::getSphere2LineMap(cv::OutputArray first, cv::OutputArray second) {
  Share(leftSphere2LineMapGpu, first);
  Share(rightSphere2LineMapGpu, second);
}

void CudaSeamlessBlenderImpl::getLine2SphereMap(cv::OutputArray map) {
  Share(line2SphereMapGpu, map);
}

// These are the flows last uploaded by `refineLensBlocks`. With neural flow they therefore stay
// those of the previous `setFlow` until the next one arrives.
void CudaSeamlessBlenderImpl::getFlow(cv::OutputArray first, cv::OutputArray second) {
  Share(firstFlowGpu, first);
  Share(secondFlowGpu, second);
}

}  // namespace tvq::stitcher
