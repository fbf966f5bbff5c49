/*
 * Keeps a CUDA array and the texture and surface objects through which kernels reach it. Create()
 * maps the OpenCV type to a channel format, allocates the array and passes it to
 * CreateFromArray(), which makes the objects that the flags ask for. The sampler is read at that
 * moment, so SetTextureDesc() has to come first. The copies work on the array of Create(), not on
 * one given to CreateFromArray(); those that name a layer go through CopyLayer().
 */
#include "gpu/cuda/cud_texture.h"

#include <opencv2/core/mat.hpp>
#include <optional>
#include <utility>

#include "gpu/cuda/cuda_error.h"

namespace hqc::cud {
namespace {

constexpr int kAnySurface = CudTexture::kSurfaceRead | CudTexture::kSurfaceWrite;

// Tries each depth with its channel counts until CV_MAKETYPE() gives the wanted type. Without a
// match, as for doubles or four 32-bit integers, the result is empty.
std::optional<cudaChannelFormatDesc> ChannelFormat(int type) {
  static constexpr struct {
    int depth, bits, max_channels;
    cudaChannelFormatKind kind;
  } kDepths[] = {
      {CV_8U, 8, 4, cudaChannelFormatKindUnsigned}, {CV_8S, 8, 4, cudaChannelFormatKindSigned},
      {CV_32S, 32, 2, cudaChannelFormatKindSigned}, {CV_32F, 32, 4, cudaChannelFormatKindFloat},
      {CV_16F, 16, 4, cudaChannelFormatKindFloat},
  };
  for (const auto& entry : kDepths) {
    for (int channels = 1; channels <= entry.max_channels; ++channels) {
      if (type != CV_MAKETYPE(entry.depth, channels)) continue;
      // Channels that the type lacks get 0 bits: CV_16FC2 becomes 16, 16, 0, 0.
      const auto bits = [&](int channel) { return channel < channels ? entry.bits : 0; };
      return cudaCreateChannelDesc(bits(0), bits(1), bits(2), bits(3), entry.kind);
    }
  }
  return std::nullopt;
}

size_t RowBytes(const cv::Mat& image) { return image.empty() ? 0 : image.cols * image.elemSize(); }

}  // namespace

void CudTexture::SetTextureDesc(int address_mode, int filter_mode, int read_mode,
                                int normalized_coords) {
  // Starts from zeros so that nothing of an earlier sampler remains. An existing texture object
  // keeps the sampler it was made with.
  tex_desc_ = {};
  tex_desc_.addressMode[0] = static_cast<cudaTextureAddressMode>(address_mode);
  tex_desc_.addressMode[1] = tex_desc_.addressMode[0];
  tex_desc_.filterMode = static_cast<cudaTextureFilterMode>(filter_mode);
  tex_desc_.readMode = static_cast<cudaTextureReadMode>(read_mode);
  tex_desc_.normalizedCoords = normalized_coords;
}

Status CudTexture::Create(int width, int height, int format, int flags, int depth) {
  const auto channels = ChannelFormat(format);
  if (!channels) return Status(kCudaError, "unsupport cuda texture format");

  // The runtime makes surface objects only over arrays allocated for them, so this must be settled
  // here and can't be added later.
  const unsigned array_flags = flags & kAnySurface ? cudaArraySurfaceLoadStore : cudaArrayDefault;
  const cudaExtent extent{size_t(width), size_t(height), size_t(depth)};
  cudaArray_t array = nullptr;
  const Status status =
      depth <= 1 ? CudaStatus(cudaMallocArray(&array, &*channels, width, height, array_flags),
                              "cudaMallocArray")
                 : CudaStatus(cudaMalloc3DArray(&array, &*channels, extent,
                                                array_flags | cudaArrayLayered),
                              "cudaMalloc3DArray");
  if (!status.ok()) return status;

  // The old texture goes only once the new array exists, so both occupy memory for a moment. If
  // making the objects fails after this, the new array stays in place.
  Free();
  array_ = array;
  width_ = width;
  height_ = height;
  format_ = format;
  flags_ = flags;
  depth_ = depth;
  return CreateFromArray(array_, flags);
}

Status CudTexture::CreateFromArray(cudaArray_t array, int flags) {
  // The handles are overwritten below, so objects still held in them would leak.
  DestroyObjects();
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypeArray;
  resource.res.array.array = array;

  Status status;
  // Flags of 5 give both objects, 6 a surface alone, and 0 none, which still succeeds.
  if (flags & kSampled) {
    status = CudaStatus(cudaCreateTextureObject(&tex_obj_, &resource, &tex_desc_, nullptr),
                        "cudaCreateTextureObject fail");
  }
  if (status.ok() && flags & kAnySurface) {
    status = CudaStatus(cudaCreateSurfaceObject(&surf_obj_, &resource), "create read surface fail");
  }
  return status;
}

Status CudTexture::Upload(const cv::Mat& image, bool sync, cudaStream_t stream) {
  constexpr auto kKind = cudaMemcpyHostToDevice;
  // Row length and pitch are passed separately so that a view works: 100 columns of CV_8UC4 in an
  // image 640 wide copy 400 bytes from each step of 2560.
  const size_t pitch = image.step[0], row_bytes = RowBytes(image), rows = image.rows;
  if (sync) {
    return CudaStatus(cudaMemcpy2DToArray(array_, 0, 0, image.data, pitch, row_bytes, rows, kKind),
                      "cudaMemcpy2DToArray");
  }
  return CudaStatus(
      cudaMemcpy2DToArrayAsync(array_, 0, 0, image.data, pitch, row_bytes, rows, kKind, stream),
      "cudaMemcpy2DToArrayAsync");
}

Status CudTexture::Download(cv::Mat& image, bool sync, cudaStream_t stream) const {
  constexpr auto kKind = cudaMemcpyDeviceToHost;
  // The image must already have its size and type, since it, and not the array, sets how much is
  // copied.
  const size_t pitch = image.step[0], row_bytes = RowBytes(image), rows = image.rows;
  if (sync) {
    return CudaStatus(
        cudaMemcpy2DFromArray(image.data, pitch, array_, 0, 0, row_bytes, rows, kKind),
        "cudaMemcpy2DFromArray");
  }
  return CudaStatus(
      cudaMemcpy2DFromArrayAsync(image.data, pitch, array_, 0, 0, row_bytes, rows, kKind, stream),
      "cudaMemcpy2DFromArrayAsync");
}

Status CudTexture::Upload(const cv::Mat& image, int layer, bool sync, cudaStream_t stream) {
  return CopyLayer(image, layer, cudaMemcpyHostToDevice, sync, stream);
}

Status CudTexture::Download(cv::Mat& image, int layer, bool sync, cudaStream_t stream) const {
  return CopyLayer(image, layer, cudaMemcpyDeviceToHost, sync, stream);
}

Status CudTexture::CopyLayer(const cv::Mat& image, int layer, cudaMemcpyKind kind, bool sync,
                             cudaStream_t stream) const {
  const char* const call = sync ? "cudaMemcpy3D" : "cudaMemcpy3DAsync";
  // The extent counts the array's elements, so the runtime would run past smaller ones.
  if (image.empty() || image.elemSize() != static_cast<size_t>(CV_ELEM_SIZE(format_))) {
    return CudaStatus(cudaErrorInvalidValue, call);
  }

  const size_t columns = image.cols, rows = image.rows;
  cudaMemcpy3DParms copy{};
  copy.srcPtr = {image.data, image.step[0], columns, rows};
  copy.dstArray = array_;
  // In a layered array z picks the layer, and the extent's depth of 1 keeps the copy within it.
  copy.dstPos.z = layer;
  copy.extent = {columns, rows, 1};
  copy.kind = kind;
  // The request is filled in as an upload, and swapping each pair turns it round. The pointer and
  // the array that aren't used stay null, as the runtime accepts just one of the two on each side.
  if (kind == cudaMemcpyDeviceToHost) {
    std::swap(copy.srcPtr, copy.dstPtr);
    std::swap(copy.srcArray, copy.dstArray);
    std::swap(copy.srcPos, copy.dstPos);
  }
  return CudaStatus(sync ? cudaMemcpy3D(&copy) : cudaMemcpy3DAsync(&copy, stream), call);
}

void CudTexture::DestroyObjects() {
  // The exchange clears the handle, so a repeated call destroys nothing twice.
  if (tex_obj_) cudaDestroyTextureObject(std::exchange(tex_obj_, 0));
  if (surf_obj_) cudaDestroySurfaceObject(std::exchange(surf_obj_, 0));
}

void CudTexture::Free() {
  // The objects refer to the array and therefore go before it.
  DestroyObjects();
  if (array_) cudaFreeArray(std::exchange(array_, nullptr));
}

}  // namespace hqc::cud
