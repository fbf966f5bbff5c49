/*
 * Holds the device copies of a template blender's tables and blends two-plane YUV frames with them
 * into cube faces. init has the base class build the host tables and initcudaresource upload them;
 * setters replace single tables afterwards, and blendImage goes through alphaCubeBlendCuda to the
 * kernels. Shared buffers own the device memory, while the members ending in Dev are plain views
 * into it, so the two have to change together. Edits to the host fisheye map do not reach a blend
 * until updateFisheye2SphereMapBufs uploads them. A set-up that broke off is recognised by views
 * without memory and refused.
 */
#include "stitch/cuda/cuda_hpc_template_blender.h"

#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "geometry/dual_fisheye_packing.h"
#include "gpu/cuda/cud_texture.h"

namespace tvq::stitcher {
namespace {

constexpr char kSetRotation[] = "tvq::stitcher::CudaHpcTemplateBlenderImpl::setRotation";
constexpr char kBlendImage[] = "tvq::stitcher::CudaHpcTemplateBlenderImpl::blendImage";

// The element size in bytes comes from the matrix, for example 8 for CV_32FC2 and 1 for CV_8UC1.
// The pointer is non-null even on failure, so status decides.
std::shared_ptr<hqc::cud::CudBuffer2D> NewBuffer(const cv::Mat& image, hqc::Status& status) {
  auto buffer = std::make_shared<hqc::cud::CudBuffer2D>();
  status = buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize()));
  if (status.ok()) status = buffer->Upload(image);
  return buffer;
}

std::shared_ptr<hqc::cud::CudBuffer2D> NewBuffer(cv::Size size, int element, hqc::Status& status) {
  auto buffer = std::make_shared<hqc::cud::CudBuffer2D>();
  status = buffer->Create(size.width, size.height, element);
  return buffer;
}

}  // namespace

// The base runs first because initcudaresource reads the host tables, lens rectangles and map size
// it prepares. When the base refuses the offset, this method leaves the device tables and both
// flags alone.
hqc::Status CudaHpcTemplateBlenderImpl::init(const std::string& offset) {
  hqc::Status status = TemplateBlenderImpl::init(offset);
  if (!status.ok()) return status;
  // A new set-up starts unturned and without gains.
  useRotation = false;
  useColorGain = false;
  status = initcudaresource();
  if (!status.ok()) LOG(V) << "hqc: " << status;
  return status;
}

hqc::Status CudaHpcTemplateBlenderImpl::initcudaresource() {
  const auto failed = [](const hqc::Status& status) {
    cudaGetLastError();  // Reported here: no later check is to find it.
    LOG(V) << "hqc: " << status;
    return status;
  };
  // Nothing of an earlier set-up survives, so that no view outlives its buffer.
  fisheye2SphereMapBufs.assign(2, nullptr);
  alphaBufs.assign(2, nullptr);
  yGainBufs.assign(2, nullptr);
  uvGainBufs.assign(2, nullptr);
  lensMaskBuf.reset();
  sphereMapBuf.reset();
  rotationBuf.reset();
  lensMaskDev = {};
  sphereMapDev = {};
  mapsDev = {};
  alphasDev = {};
  colorGainDev = {};
  hqc::Status status;
  rotationBuf = std::make_shared<hqc::cud::CudBuffer1D>();
  // Nine floats, 36 bytes, which the kernels read as three float3 rows. setRotation later
  // overwrites this buffer, and alphaCubeBlendCuda demands it even while useRotation is false.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  status = rotationBuf->Create(sizeof identity);
  if (status.ok()) status = rotationBuf->Upload(identity);
  if (!status.ok()) return failed(status);
  lensMaskBuf = NewBuffer(lensMask, status);
  if (!status.ok()) return failed(status);
  lensMaskDev = lensMaskBuf->GetDev<unsigned char>();
  cv::Mat directions;
  // The device reads float4 elements, so the three-channel directions get a fourth channel.
  // COLOR_BGR2BGRA keeps the channel order and sets the new one to 1 for float input: (x, y, z)
  // becomes (x, y, z, 1).
  cv::cvtColor(sphereMap, directions, cv::COLOR_BGR2BGRA);
  sphereMapBuf = NewBuffer(directions, status);
  if (!status.ok()) return failed(status);
  sphereMapDev = sphereMapBuf->GetDev<float4>();
  if (lensRects.size() < 2) return failed(hqc::Status(hqc::kInvalidParam));
  const cv::Size map(mapWidth, mapHeight);
  for (int i = 0; i < 2; ++i) {
    fisheye2SphereMapBufs[i] = NewBuffer(fisheye2SphereMap(lensRects[i]).clone(), status);
    if (!status.ok()) return failed(status);
    mapsDev.lens[i] = fisheye2SphereMapBufs[i]->GetDev<float2>();
    alphaBufs[i] = NewBuffer(blendAlpha(lensRects[i]).clone(), status);
    if (!status.ok()) return failed(status);
    alphasDev.lens[i] = alphaBufs[i]->GetDev<float>();
    // 2 and 4 are element sizes in bytes: one int16_t for Y, a short2 pair for UV. Both buffers
    // have the map's full size, so the UV gains are not at half resolution.
    yGainBufs[i] = NewBuffer(map, 2, status);
    if (!status.ok()) return failed(status);
    colorGainDev.y.lens[i] = yGainBufs[i]->GetDev<int16_t>();
    uvGainBufs[i] = NewBuffer(map, 4, status);
    if (!status.ok()) return failed(status);
    colorGainDev.uv.lens[i] = uvGainBufs[i]->GetDev<short2>();
  }
  return {};
}

hqc::Status CudaHpcTemplateBlenderImpl::uploadLensRegion(const cv::Mat& stacked,
                                                         const CudBuffers& buffers,
                                                         size_t lens) const {
  if (lens >= buffers.size() || lens >= lensRects.size() || !buffers[lens]) {
    return hqc::Status(hqc::kUninited);
  }
  const cv::Rect region = lensRects[lens];
  // An intersection that differs from the region means that the region sticks out of the matrix,
  // where stacked(region) would throw. With a matrix 100 rows high and a region starting at y =
  // 100 the intersection is empty, so the upload is refused.
  if ((region & cv::Rect({}, stacked.size())) != region) return hqc::Status(hqc::kInvalidParam);
  return buffers[lens]->Upload(stacked(region).clone());
}

// Stops at the first failure and reports it in the log alone, so a caller goes on to blend with
// what the device buffers hold; lens 0 may then already have the new map.
void CudaHpcTemplateBlenderImpl::updateFisheye2SphereMapBufs() {
  for (size_t lens = 0; lens < 2; ++lens) {
    if (const hqc::Status status = uploadLensRegion(fisheye2SphereMap, fisheye2SphereMapBufs, lens);
        !status.ok()) {
      LOG(V) << "hqc: " << status;
      return;
    }
  }
}

// Takes shared ownership, so later uploads write into the caller's buffers. A missing or null
// entry gives an empty view, and alphaCubeBlendCuda answers kUninited until that lens has a buffer
// again.
void CudaHpcTemplateBlenderImpl::setFisheye2SphereMapBufs(const CudBuffers& buffers) {
  fisheye2SphereMapBufs = buffers;
  // The views follow the buffers, so that no view outlives its memory.
  for (size_t i = 0; i < 2; ++i) {
    mapsDev.lens[i] = i < buffers.size() && buffers[i] ? buffers[i]->GetDev<float2>()
                                                       : hqc::cud::CudBuffer2DDev<float2>{};
  }
}

void CudaHpcTemplateBlenderImpl::setFisheye2SphereMapForCalmtrack(cv::InputArray map,
                                                                  int arrangement) {
  if (!HostMatrixOf(
          map, fisheye2SphereMap,
          "tvq::stitcher::CudaHpcTemplateBlenderImpl::setFisheye2SphereMapForCalmtrack")) {
    return;
  }
  // A map that comes in the blender's own arrangement is not packed again. Otherwise the packing
  // follows the blender, not the argument: horizontal for side by side, vertical for stacked, none
  // for separate images.
  if (arrangement != fisheyeArrangeType) {
    if (fisheyeArrangeType == kArrangeSideBySide) {
      hqc::PackMapToDualFisheyeHorizontal(fisheye2SphereMap, 0);
    } else if (fisheyeArrangeType == kArrangeStacked) {
      hqc::PackMapToDualFisheyeVertical(fisheye2SphereMap);
    }
  }
  updateFisheye2SphereMapBufs();
}

void CudaHpcTemplateBlenderImpl::setRotation(cv::InputArray rotationArray) {
  cv::Mat matrix;
  if (!HostMatrixOf(rotationArray, matrix, kSetRotation)) return;
  if (matrix.cols != 3 || matrix.rows != 3) {
    LOG(V) << "hqc: " << kSetRotation << ": "
           << "3 != rot_mat.cols || 3 != rot_mat.rows";
    return;
  }
  if (matrix.type() != CV_32FC1) {
    LOG(V) << "hqc: " << kSetRotation << ": "
           << "rot_mat.type() != CV_32FC1";
    return;
  }
  if (!rotationBuf) return;
  float values[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) values[3 * r + c] = matrix.at<float>(r, c);
  }
  if (!rotationBuf->Upload(values).ok()) return;
  useRotation = true;
}

void CudaHpcTemplateBlenderImpl::setAlpha(cv::InputArray alphas) {
  if (!alphas.isMatVector() || blendAlpha.empty()) return;
  std::vector<cv::Mat> list;
  alphas.getMatVector(list);
  const size_t count =
      std::min({static_cast<size_t>(lensCount), list.size(), lensRects.size(), alphaBufs.size()});
  for (size_t i = 0; i < count; ++i) {
    if (list[i].empty() || list[i].type() != CV_32FC1 || !alphaBufs[i]) continue;
    cv::Mat region = blendAlpha(lensRects[i]);
    // region already has the target size, so with a blendAlpha of type CV_32FC1 resize writes
    // through it into blendAlpha instead of allocating, and the upload below sends the same values
    // to the device.
    cv::resize(list[i], region, region.size(), 0, 0, cv::INTER_LINEAR);
    if (const hqc::Status status = alphaBufs[i]->Upload(region.clone()); !status.ok()) {
      LOG(V) << "hqc: " << status;
      return;
    }
  }
}

void CudaHpcTemplateBlenderImpl::setColorGainMap(cv::InputArray gains) {
  if (!gains.isMatVector()) return;
  gains.getMatVector(colorGainMaps);
  if (colorGainMaps.size() < 2 || colorGainMaps[0].type() != CV_16SC1 ||
      colorGainMaps[1].type() != CV_16SC2) {
    return;
  }
  // Lens by lens, the Y gains before the UV gains.
  for (size_t lens = 0; lens < 2; ++lens) {
    for (const auto& [stacked, buffers] :
         {std::pair{&colorGainMaps[0], &yGainBufs}, {&colorGainMaps[1], &uvGainBufs}}) {
      if (const hqc::Status status = uploadLensRegion(*stacked, *buffers, lens); !status.ok()) {
        LOG(V) << "hqc: " << status;
        return;
      }
    }
  }
  // Set last, so that the first gains count only when all four uploads, two planes for two lenses,
  // have succeeded.
  useColorGain = true;
}

void CudaHpcTemplateBlenderImpl::setCube2PanoMaps(const CudTextures& yFaces,
                                                  const CudTextures& uvFaces) {
  if (yFaces.size() < 6 || uvFaces.size() < 6) return;
  for (int f = 0; f < 6; ++f) {
    // std::pair turns the face arrays into pointers, so the writes below land in cube2PanoMap
    // itself. The entries hold bare texture handles without ownership: the textures have to live
    // for as long as blends use them. A null texture gives a zeroed face, which AlphaCubeBlend
    // rejects.
    for (const auto& [list, entries] :
         {std::pair{&yFaces, cube2PanoMap.y}, {&uvFaces, cube2PanoMap.uv}}) {
      const auto& texture = (*list)[f];
      entries[f] = texture ? Cube2PanoFace{texture->width(), texture->height(), texture->tex_obj()}
                           : Cube2PanoFace{};
    }
  }
}

hqc::Status CudaHpcTemplateBlenderImpl::blendImage(const CudBuffers& input, CudBuffers& output,
                                                   bool) {
  // One image holds both lenses, so it is passed as both inputs, and the per-lens maps select the
  // part to read. The unnamed flag has no effect.
  return blendImage(input, input, output);
}

hqc::Status CudaHpcTemplateBlenderImpl::blendImage(const CudBuffers& input0,
                                                   const CudBuffers& input1, CudBuffers& output) {
  const auto refuse = [](const char* message) {
    LOG(V) << "hqc: " << kBlendImage << ": " << message;
    return hqc::Status(hqc::kUnsupported, message);
  };
  if (output.size() != 2) return refuse("out_buf2d_vec.size() != 2");
  if (transformType != TRANSFORMTYPE::CUBE) return refuse("transformType != TRANSFORMTYPE::CUBE");
  return alphaCubeBlendCuda(input0, input1, cube2PanoMap, output, mapWidth, mapHeight);
}

hqc::Status CudaHpcTemplateBlenderImpl::alphaCubeBlendCuda(const CudBuffers& input0,
                                                           const CudBuffers& input1,
                                                           Cube2PanoMap faces, CudBuffers& output,
                                                           int width, int height) {
  const auto refuse = [](int code) {
    const hqc::Status status(code);
    LOG(E) << "hqc: " << status;
    return status;
  };
  // Both planes of both inputs and of the output, and a set-up to blend with; the cube blend
  // checks that their rows hold what it reads.
  const auto planes = [](const CudBuffers& list) {
    return list.size() >= 2 && list[0] && list[1] && list[0]->data() && list[1]->data();
  };
  if (!planes(input0) || !planes(input1) || !planes(output)) return refuse(hqc::kInvalidParam);
  // A failed or missing set-up leaves views without memory.
  const bool lenses_ready = mapsDev.lens[0].data && mapsDev.lens[1].data &&
                            alphasDev.lens[0].data && alphasDev.lens[1].data &&
                            colorGainDev.y.lens[0].data && colorGainDev.y.lens[1].data &&
                            colorGainDev.uv.lens[0].data && colorGainDev.uv.lens[1].data;
  if (!rotationBuf || !rotationBuf->data() || !lensMaskDev.data || !sphereMapDev.data ||
      !lenses_ready) {
    return refuse(hqc::kUninited);
  }
  // Aggregate initialisation goes by position, so this order has to match the declaration of
  // CubeBlendData; width and height share a type, as do the two flags, and a swap would compile.
  CubeBlendData data{alphasDev,    mapsDev,      lensMaskDev,
                     sphereMapDev, colorGainDev, static_cast<const float3*>(rotationBuf->data()),
                     useRotation,  useColorGain, width,
                     height};
  const hqc::Status status =
      AlphaCubeBlend(input0[0]->GetDev<unsigned char>(), input0[1]->GetDev<uchar2>(),
                     input1[0]->GetDev<unsigned char>(), input1[1]->GetDev<uchar2>(),
                     output[0]->GetDev<unsigned char>(), output[1]->GetDev<uchar2>(), faces, data,
                     yKernelHelper, uvKernelHelper);
  // Device errors are logged where they are found.
  if (!status.ok() && status.code != hqc::kCudaError) LOG(E) << "hqc: " << status;
  return status;
}

}  // namespace tvq::stitcher
