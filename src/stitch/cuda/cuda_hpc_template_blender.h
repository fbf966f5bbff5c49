// The template blender that writes cube faces of two-plane YUV frames on the GPU: plane 0 is Y,
// plane 1 interleaved UV at half the size. It keeps the CPU blender's set-up and copies its maps,
// alphas, lens mask and sphere map into device buffers at `init`; each frame then runs the cube
// blend kernels over the device views. The host-matrix forms stay CPU operations.
//
// The face textures given to `setCube2PanoMaps` belong to the caller and must outlive the blends.
// One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "stitch/cuda/cube_blend_kernels.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {

class CudaHpcTemplateBlenderImpl : public TemplateBlenderImpl {
 public:
  CudaHpcTemplateBlenderImpl() = default;
  ~CudaHpcTemplateBlenderImpl() override = default;

  // A 3 x 3 CV_32FC1 host matrix; it selects the turning kernels.
  void setRotation(cv::InputArray rotation) override;
  hqc::Status init(const std::string& offset) override;
  // One host alpha per lens, resized to the map into the host alpha image and copied.
  void setAlpha(cv::InputArray alphas) override;
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement) override;
  // Y gains (CV_16SC1) and UV gains (CV_16SC2), both lenses stacked.
  void setColorGainMap(cv::InputArray gains) override;
  // Six face textures for each plane; shorter lists are refused.
  void setCube2PanoMaps(const CudTextures& yFaces, const CudTextures& uvFaces) override;
  using TemplateBlenderImpl::blendImage;
  // -3 for an output list that is not (Y, UV) or a layout other than the cube; otherwise the cube
  // blend's status: -10 for a list without both planes or with rows shorter than a byte of Y or
  // two of UV a pixel, -11 without a whole set-up from `init`.
  hqc::Status blendImage(const CudBuffers& input, CudBuffers& output, bool flag) override;
  hqc::Status blendImage(const CudBuffers& input0, const CudBuffers& input1,
                         CudBuffers& output) override;

  hqc::Status initcudaresource();
  void updateFisheye2SphereMapBufs();
  // Replaces the per-lens map buffers (float2, map size) and renews their views.
  void setFisheye2SphereMapBufs(const CudBuffers& buffers);
  void getFisheye2SphereMapBufs(CudBuffers& buffers) const { buffers = fisheye2SphereMapBufs; }
  hqc::Status alphaCubeBlendCuda(const CudBuffers& input0, const CudBuffers& input1,
                                 Cube2PanoMap faces, CudBuffers& output, int width, int height);

  bool rotating() const { return useRotation; }
  bool gaining() const { return useColorGain; }

 protected:
  // Lens rectangle `lens` of a map of both lenses into buffer `lens`.
  hqc::Status uploadLensRegion(const cv::Mat& stacked, const CudBuffers& buffers,
                               size_t lens) const;

  hqc::cud::CudKernelHelper yKernelHelper, uvKernelHelper;
  CudBuffers fisheye2SphereMapBufs, alphaBufs, yGainBufs, uvGainBufs;
  std::shared_ptr<hqc::cud::CudBuffer2D> lensMaskBuf, sphereMapBuf;
  std::shared_ptr<hqc::cud::CudBuffer1D> rotationBuf;
  Cube2PanoMap cube2PanoMap{};
  ColorGainMapYUV colorGainDev{};
  hqc::cud::CudBuffer2DDev<unsigned char> lensMaskDev{};
  hqc::cud::CudBuffer2DDev<float4> sphereMapDev{};
  CudBufferArray<float2> mapsDev{};
  CudBufferArray<float> alphasDev{};
  bool useRotation = false;
  bool useColorGain = false;
};

}  // namespace tvq::stitcher
