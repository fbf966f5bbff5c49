// The seamless blender for two-plane YUV frames already in device buffers (plane 0 Y, plane 1
// interleaved UV), blending into cube faces.
//
// Per frame only the two belts cross to the host: a kernel samples the lenses' Y planes into two
// belt textures through the fisheye-to-line maps, the belts are downloaded, the dynamic stitcher
// or the flow engine measures their displacement and the host fisheye-to-sphere map is bent by
// it on the CPU. A CUDA-HPC template blender shares that host map and uploads it before each
// blend. The host-matrix entry points stay the CPU blender's.
//
// Not thread-safe: one thread drives a blender.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "gpu/cuda/cud_texture.h"
#include "stitch/cuda/cuda_hpc_template_blender.h"
#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {

class CudaHpcSeamlessBlenderImpl : public SeamlessBlenderImpl {
 public:
  CudaHpcSeamlessBlenderImpl() = default;
  ~CudaHpcSeamlessBlenderImpl() override;

  // The base's failure unchanged; the template blender's; a texture or kernel set-up failure.
  // An offset or belt that the base refuses leaves the previous set-up blending. The map textures
  // start with the belt maps of the offset.
  hqc::Status init(const std::string& offset) override;
  // A host map of W x 2H CV_32FC2 becomes the map, shared with the template blender; for a
  // side-by-side blender it is packed in place first, on every call. Anything else is refused.
  // While its belt maps cannot be put into the textures, frames leave the map as it is.
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setColorGainMap(cv::InputArray map) override;
  void setRotation(cv::InputArray rotation) override;
  void setCube2PanoMapTex(const CudTextures& yFaces, const CudTextures& uvFaces) override;

  // Refine with the frame, then blend with the map as it then is (the previous one when the
  // refinement fails). 0, or the blend's failure code with the output not written.
  int blendFrame(const CudFrame& frame, const CudFrame& output) override;
  int blendFrame(const CudFrame& left, const CudFrame& right, const CudFrame& output) override;
  int blendFrame(const CudFrame& frame, const CudFrame& output, bool temporal);
  int blendFrame(const CudFrame& left, const CudFrame& right, const CudFrame& output,
                 bool temporal);
  using SeamlessBlenderImpl::blendFrame;
  using SeamlessBlenderImpl::setImage;

  // The pair form needs one buffer list per lens (arrangement 2), the single form one list
  // holding both lenses side by side (arrangement 0). 0, or -1 with the map unchanged.
  int setImage(const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& left,
               const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& right, bool temporal);
  int setImage(const std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>& image, bool temporal);

  hqc::Status InitCudaKernels();
  hqc::Status HpcCudaMapLineImage(const std::shared_ptr<hqc::cud::CudBuffer2D>& left,
                                  const std::shared_ptr<hqc::cud::CudBuffer2D>& right,
                                  const std::shared_ptr<hqc::cud::CudTexture>& leftMap,
                                  const std::shared_ptr<hqc::cud::CudTexture>& rightMap,
                                  const std::shared_ptr<hqc::cud::CudTexture>& leftLine,
                                  const std::shared_ptr<hqc::cud::CudTexture>& rightLine);

  std::shared_ptr<CudaHpcTemplateBlenderImpl> hpcTemplateBlender() const { return hpcBlender; }

 protected:
  int getOpFisheye2SphereMapCu(std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>> images,
                               bool temporal);
  // Both fisheye-to-line maps into their textures.
  hqc::Status uploadLineMaps();

  std::shared_ptr<hqc::cud::CudTexture> leftMapTexture, rightMapTexture;
  std::shared_ptr<hqc::cud::CudTexture> leftLineTexture, rightLineTexture;

 private:
  hqc::Status measureDisplacement(bool temporal);

  hqc::cud::CudKernelHelper lineImageKernel;
  // False while the map textures do not hold the belt maps of the map.
  bool lineMapsCurrent = false;
  std::shared_ptr<CudaHpcTemplateBlenderImpl> hpcBlender;
};

}  // namespace tvq::stitcher
