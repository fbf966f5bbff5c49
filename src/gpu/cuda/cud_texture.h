#pragma once

#include "base/status.h"
#include "platform/cuda/runtime.h"

namespace cv {
class Mat;
}

namespace hqc::cud {

// A CUDA array, plain or layered, with the objects through which kernels sample and write it.
// One thread at a time.
class CudTexture {
 public:
  // Usage bits. Either surface bit gives the same object.
  static constexpr int kSampled = 1;
  static constexpr int kSurfaceRead = 2;
  static constexpr int kSurfaceWrite = 4;

  CudTexture() = default;
  CudTexture(const CudTexture&) = delete;
  CudTexture& operator=(const CudTexture&) = delete;
  ~CudTexture() { Free(); }

  // The sampler of the next Create(), in the runtime's mode values. The default is all zeros:
  // wrap, point, element type, unnormalised.
  void SetTextureDesc(int address_mode, int filter_mode, int read_mode, int normalized_coords);

  // `format` is an OpenCV type of 8-bit integers, half floats or floats, or of one or two 32-bit
  // integers; devices refuse three channels. A depth above 1 makes a layered array. A size that
  // the runtime refuses leaves an earlier texture as it was.
  Status Create(int width, int height, int format, int flags, int depth = 1);
  // Makes only the objects, over an array that the caller keeps alive.
  Status CreateFromArray(cudaArray_t array, int flags);

  // These copy the whole image, at the array's origin. An asynchronous copy uses the image until
  // `stream` is synchronised.
  Status Upload(const cv::Mat& image, bool sync = true, cudaStream_t stream = nullptr);
  Status Download(cv::Mat& image, bool sync = true, cudaStream_t stream = nullptr) const;
  Status Upload(const cv::Mat& image, int layer, bool sync, cudaStream_t stream);
  Status Download(cv::Mat& image, int layer, bool sync, cudaStream_t stream) const;

  cudaArray_t array() const { return array_; }
  cudaTextureObject_t tex_obj() const { return tex_obj_; }
  cudaSurfaceObject_t surf_obj() const { return surf_obj_; }
  int depth() const { return depth_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int format() const { return format_; }
  int flags() const { return flags_; }

 private:
  void DestroyObjects();
  void Free();
  Status CopyLayer(const cv::Mat& image, int layer, cudaMemcpyKind kind, bool sync,
                   cudaStream_t stream) const;

  cudaArray_t array_ = nullptr;
  cudaTextureDesc tex_desc_{};
  cudaTextureObject_t tex_obj_ = 0;
  cudaSurfaceObject_t surf_obj_ = 0;
  int depth_ = 1;
  int width_ = 0;
  int height_ = 0;
  int format_ = 0;
  int flags_ = 0;
};

}  // namespace hqc::cud
