/*
 * Creates, copies and frees CUDA arrays held in host memory, and makes the texture and surface
 * objects that read and write them. The public functions at the end wrap their work in Call and
 * hand it to helpers in the unnamed namespace. An array must exist before a copy, texture or
 * surface can name it, because those look its handle up in the registry through FindArray. Copies
 * come down to CopyLayer, which bounds the array side itself and leaves the linear side to
 * CheckRows and CopyRows. Textures and surfaces share ownership of their array.
 */
#include "platform/cuda/host/array.h"

#include "platform/cuda/host/api.h"
#include "platform/cuda/host/state.h"

namespace hostcuda {
namespace {

// 1, 2 or 4 channels of one width; 0 for a format that texture hardware does not have.
int ChannelCount(const cudaChannelFormatDesc& format) {
  if (format.f != cudaChannelFormatKindSigned && format.f != cudaChannelFormatKindUnsigned &&
      format.f != cudaChannelFormatKindFloat) {
    return 0;
  }
  const int bits = format.x;
  const bool is_integer = format.f != cudaChannelFormatKindFloat;
  // Three widths pass: 32 and 16 bits for integers and floats, where a 16-bit float is a half, and
  // 8 bits for integers alone.
  if (bits != 32 && bits != 16 && !(bits == 8 && is_integer)) return 0;
  if (format.y == bits && format.z == bits && format.w == bits) return 4;
  // Three channels end here: {8, 8, 8, 0} fails the test for four and has a non-zero z. So does
  // {8, 0, 8, 0}, which has a gap.
  if (format.z != 0 || format.w != 0) return 0;
  // {16, 16, 0, 0} gives 2 and {16, 0, 0, 0} gives 1, while the mixed widths of {16, 8, 0, 0} give
  // 0.
  return format.y == bits ? 2 : format.y == 0 ? 1 : 0;
}

// Builds the array completely before registering it, so a failure leaves `*handle` as it was. The
// depth of the extent becomes the number of layers, so a plain 2D array passes 1.
cudaError_t MakeArray(cudaArray_t* handle, const cudaChannelFormatDesc* format_pointer,
                      cudaExtent extent, unsigned flags) {
  if (!handle || !format_pointer) return cudaErrorInvalidValue;
  const cudaChannelFormatDesc& format = *format_pointer;
  const int channels = ChannelCount(format);
  if (channels == 0) return cudaErrorInvalidChannelDescriptor;
  // Zero sides must be refused before the allocation, since AllocateBytes divides by the row size.
  for (const size_t side : {extent.width, extent.height, extent.depth}) {
    if (side == 0 || side > kMaxArraySide) return cudaErrorInvalidValue;
  }
  auto array = std::make_shared<Array>(
      Array{format, channels, extent.width, extent.height, extent.depth, flags, nullptr});
  // Layers are stacked as further rows of one block, which is the layout that Array::Row computes.
  // An array 4 wide and 2 high with 3 layers of four 8-bit channels takes 6 rows of 16 bytes.
  array->texels = AllocateBytes(array->layers * array->height, array->row_bytes());
  if (!array->texels) return cudaErrorMemoryAllocation;
  *handle = static_cast<Array*>(Register(ResourceKind::kArray, std::move(array)));
  return cudaSuccess;
}

// Gives null for a handle that is not a registered array, which callers turn into an error. The
// shared pointer keeps the texels alive while the caller works, even if the array is freed
// meanwhile.
std::shared_ptr<const Array> FindArray(cudaArray_t handle) {
  return std::static_pointer_cast<const Array>(Find(ResourceKind::kArray, handle));
}

// Subtracts where `start + length` could wrap around: with a limit of 10, start 8 and length 3
// fail because 3 > 2. An empty range may start at the limit itself.
bool Fits(size_t start, size_t length, size_t limit) {
  return start <= limit && length <= limit - start;
}

enum class Direction { kToArray, kFromArray };
enum class Action { kCheck, kCopy };

// Here `at.x` counts bytes. A check answers as the copy would, and copies nothing.
cudaError_t CopyLayer(Direction direction, cudaArray_t handle, cudaPos at, const void* memory,
                      size_t pitch, size_t row_bytes, size_t rows, cudaMemcpyKind kind,
                      Action action = Action::kCopy) {
  if (!IsCopyKind(kind)) return cudaErrorInvalidMemcpyDirection;
  const auto array = FindArray(handle);
  // The row and column ranges may be empty, but the layer must exist even then.
  if (!array || !Fits(at.x, row_bytes, array->row_bytes()) || !Fits(at.y, rows, array->height) ||
      at.z >= array->layers) {
    return cudaErrorInvalidValue;
  }
  // The array's own side needs no lookup among the allocations, as the bounds above already keep
  // it inside the texels.
  const Rows texels{array->Row(at.y, at.z) + at.x, array->row_bytes(), false};
  // Linear memory must belong to a known allocation just for a copy between device memories. For
  // the other kinds it is the host's side, of which CheckRows can ask no more than that it is not
  // null.
  const Rows linear{memory, pitch, kind == cudaMemcpyDeviceToDevice};
  const auto rows_call = action == Action::kCheck ? CheckRows : CopyRows;
  // Both functions take the target first, so the direction decides which side goes where.
  return direction == Direction::kToArray ? rows_call(texels, linear, row_bytes, rows)
                                          : rows_call(linear, texels, row_bytes, rows);
}

// Copies a box between an array and pitched linear memory, one layer at a time through CopyLayer.
// A depth of 0 succeeds without copying, provided that the handle, pointer and ranges pass.
cudaError_t CopyLayers(const cudaMemcpy3DParms* parameters) {
  if (!parameters) return cudaErrorInvalidValue;
  const cudaMemcpy3DParms& copy = *parameters;
  // The two negations are equal when both handles are null or both are set, so exactly one side
  // has to be an array.
  if (!copy.srcArray == !copy.dstArray) return cudaErrorNotSupported;
  const bool to_array = copy.dstArray != nullptr;
  const cudaArray_t handle = to_array ? copy.dstArray : copy.srcArray;
  const cudaPos& at = to_array ? copy.dstPos : copy.srcPos;
  const cudaPitchedPtr& memory = to_array ? copy.srcPtr : copy.dstPtr;
  // This is the position in linear memory whichever way the copy goes, so it is the destination
  // when the array is the source.
  const cudaPos& from = to_array ? copy.srcPos : copy.dstPos;

  const auto array = FindArray(handle);
  // Every layer is checked before the first is copied, so that a refused copy changes nothing.
  if (!array || !memory.ptr || !Fits(at.x, copy.extent.width, array->width) ||
      !Fits(at.z, copy.extent.depth, array->layers)) {
    return cudaErrorInvalidValue;
  }
  // Positions and widths on the array side count texels, and CopyLayer wants bytes. The range
  // check above comes before the multiplications by this size, so the products stay within a row.
  const size_t texel = array->texel_bytes();
  const auto each_layer = [&](Action action) {
    for (size_t z = 0; z < copy.extent.depth; ++z) {
      // Layers in linear memory lie `ysize` rows apart, and `from.x` is already in bytes. With a
      // pitch of 256, `ysize` 4 and a start at x 8, y 1, z 0, layer 2 begins at (2 * 4 + 1) * 256
      // + 8 = 2312.
      const size_t offset = ((from.z + z) * memory.ysize + from.y) * memory.pitch + from.x;
      const cudaError_t error =
          CopyLayer(to_array ? Direction::kToArray : Direction::kFromArray, handle,
                    {at.x * texel, at.y, at.z + z}, static_cast<uint8_t*>(memory.ptr) + offset,
                    memory.pitch, copy.extent.width * texel, copy.extent.height, copy.kind, action);
      if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
  };
  // Linear memory too short for a later layer is found before the first is copied as well.
  if (const cudaError_t error = each_layer(Action::kCheck)) return error;
  return each_layer(Action::kCopy);
}

// Refuses sampler settings that the array's format cannot serve, so that Sample need not report
// errors while a kernel runs.
cudaError_t CheckSampler(const cudaTextureDesc& sampler, const cudaChannelFormatDesc& format) {
  // The descriptor's fields may hold numbers outside their enumerations, so each is tested as an
  // integer against the last enumerator that is accepted.
  const auto within = [](int value, int last) { return value >= 0 && value <= last; };
  if (!within(sampler.addressMode[0], cudaAddressModeBorder) ||
      !within(sampler.addressMode[1], cudaAddressModeBorder) ||
      !within(sampler.filterMode, cudaFilterModeLinear) ||
      !within(sampler.readMode, cudaReadModeNormalizedFloat)) {
    return cudaErrorInvalidValue;
  }
  const bool is_float = format.f == cudaChannelFormatKindFloat;
  const bool normalises = sampler.readMode == cudaReadModeNormalizedFloat;
  // This covers 32-bit integers and floats alike, and comes first: a 32-bit integer format with
  // both linear filtering and normalised reads gets this error.
  if (normalises && format.x == 32) return cudaErrorInvalidNormSetting;
  // Filtering yields fractions, which an integer result could not hold. An 8-bit format may
  // therefore be filtered only when it is read as normalised float.
  if (sampler.filterMode == cudaFilterModeLinear && !is_float && !normalises) {
    return cudaErrorInvalidFilterSetting;
  }
  return cudaSuccess;
}

}  // namespace
}  // namespace hostcuda

// An inline namespace lets callers use these names unqualified, like global functions.
inline namespace hostcuda_api {

using namespace hostcuda;

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w,
                                            cudaChannelFormatKind kind) {
  return {x, y, z, w, kind};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* format, size_t width,
                            size_t height, unsigned flags) {
  return Call(__func__, [&] { return MakeArray(array, format, {width, height, 1}, flags); });
}

// Only layered arrays are supported, with `extent.depth` as the layer count. Without the flag the
// call fails before it looks at the other arguments.
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* format,
                              cudaExtent extent, unsigned flags) {
  return Call(__func__, [&] {
    return flags & cudaArrayLayered ? MakeArray(array, format, extent, flags)
                                    : cudaErrorNotSupported;
  });
}

// Texture and surface objects made from the array hold their own shares, so its texels last until
// those are gone too.
cudaError_t cudaFreeArray(cudaArray_t array) {
  return Call(__func__, [&] { return Release(ResourceKind::kArray, array); });
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t to, size_t x_bytes, size_t y, const void* from,
                                size_t from_pitch, size_t row_bytes, size_t rows,
                                cudaMemcpyKind kind) {
  return Call(__func__, [&] {
    return CopyLayer(Direction::kToArray, to, {x_bytes, y, 0}, from, from_pitch, row_bytes, rows,
                     kind);
  });
}

// The copy is finished on return and the stream is ignored. It goes through the synchronous
// function, so Call sees both names, the inner one nested in the outer.
cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t to, size_t x_bytes, size_t y, const void* from,
                                     size_t from_pitch, size_t row_bytes, size_t rows,
                                     cudaMemcpyKind kind, cudaStream_t) {
  return Call(__func__, [&] {
    return cudaMemcpy2DToArray(to, x_bytes, y, from, from_pitch, row_bytes, rows, kind);
  });
}

cudaError_t cudaMemcpy2DFromArray(void* to, size_t to_pitch, cudaArray_t from, size_t x_bytes,
                                  size_t y, size_t row_bytes, size_t rows, cudaMemcpyKind kind) {
  return Call(__func__, [&] {
    return CopyLayer(Direction::kFromArray, from, {x_bytes, y, 0}, to, to_pitch, row_bytes, rows,
                     kind);
  });
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* to, size_t to_pitch, cudaArray_t from, size_t x_bytes,
                                       size_t y, size_t row_bytes, size_t rows, cudaMemcpyKind kind,
                                       cudaStream_t) {
  return Call(__func__, [&] {
    return cudaMemcpy2DFromArray(to, to_pitch, from, x_bytes, y, row_bytes, rows, kind);
  });
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* copy) {
  return Call(__func__, [&] { return CopyLayers(copy); });
}

// Calls CopyLayers directly, so unlike the 2D variants it enters Call under its own name alone.
cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* copy, cudaStream_t) {
  return Call(__func__, [&] { return CopyLayers(copy); });
}

// The last parameter accepts nothing but nullptr, so a resource view cannot be passed.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* sampler, std::nullptr_t) {
  return Call(__func__, [&] {
    if (!texture || !resource || !sampler || resource->resType != cudaResourceTypeArray) {
      return cudaErrorInvalidValue;
    }
    const auto array = FindArray(resource->res.array.array);
    if (!array) return cudaErrorInvalidValue;
    // The sampler is checked against the format of the array found, so the lookup has to come
    // first. The texture then stores a copy of the sampler, and the caller may reuse the
    // descriptor.
    if (const cudaError_t error = CheckSampler(*sampler, array->format)) return error;
    *texture = reinterpret_cast<cudaTextureObject_t>(
        Register(ResourceKind::kTexture, std::make_shared<Texture>(Texture{array, *sampler})));
    return cudaSuccess;
  });
}

// The handle is the registered pointer turned into an integer, so casting it back gives the key
// for Release.
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texture) {
  return Call(__func__,
              [&] { return Release(ResourceKind::kTexture, reinterpret_cast<void*>(texture)); });
}

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surface,
                                    const cudaResourceDesc* resource) {
  return Call(__func__, [&] {
    if (!surface || !resource || resource->resType != cudaResourceTypeArray) {
      return cudaErrorInvalidValue;
    }
    const auto array = FindArray(resource->res.array.array);
    // Writing from kernels has to be asked for when the array is made; without that flag no
    // surface can be created on it.
    if (!array || !(array->flags & cudaArraySurfaceLoadStore)) return cudaErrorInvalidValue;
    *surface = reinterpret_cast<cudaSurfaceObject_t>(
        Register(ResourceKind::kSurface, std::make_shared<Surface>(Surface{array})));
    return cudaSuccess;
  });
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surface) {
  return Call(__func__,
              [&] { return Release(ResourceKind::kSurface, reinterpret_cast<void*>(surface)); });
}

}  // namespace hostcuda_api
