// The template blender on the GPU, for images in GPU matrices. It keeps the CPU blender's set-up
// (offset, maps, templates), copies the results to the device at `init` and blends one image
// plane per call through the all-in-one blend kernel. Only the plain panorama blend runs here:
// cube output and the other modes are refused.
//
// Setters that take GPU matrices share their memory; the caller keeps it alive. One thread at a
// time.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>

#include <string>
#include <vector>

#include "gpu/cuda/cumat/cumat.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {

class CudaTemplateBlenderImpl : public TemplateBlenderImpl {
 public:
  CudaTemplateBlenderImpl() = default;
  ~CudaTemplateBlenderImpl() override = default;

  // A host matrix is uploaded, a 3 x 3 one of another depth as floats, as the CPU blenders read
  // it; a GPU matrix is shared. A list is refused with a log line.
  void setRotation(cv::InputArray rotation) override;
  // -10 for an offset without exactly two lenses, a map smaller than 1 x 2 or a blend angle that
  // is not finite; -70 when the device data cannot be made or copied.
  hqc::Status init(const std::string& offset) override;
  // Shares a GPU map (a host map is uploaded); a list is refused with a log line.
  void setFisheye2SphereMap(cv::InputArray map) override;
  // The same, then packs the map in place for the blender's own arrangement of the lenses when
  // `arrangement` differs from it.
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement) override;
  void setCudaAsBlenderFlag(int flag) override { cudaAsBlender = flag != 0; }
  using TemplateBlenderImpl::blendImage;
  // 0; -1 for inputs that are not two GPU matrices or two plane lists (not empty) with outputs
  // for every plane; or the first failure of a plane's blend.
  int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray output) override;
  // The abort flag, -1 for an empty plane list or too few outputs, or the first failure of a
  // plane's blend.
  int blendImage(cv::InputArray input, cv::InputOutputArray output) override;
  // The current template's alpha, or the fisheye-to-sphere map, of one lens: a shared GPU header
  // for a GPU output, a copy for a host one.
  void getLeftAlpha(cv::OutputArray out) override;
  void getRightAlpha(cv::OutputArray out) override;
  void getLeftMap(cv::OutputArray out) override;
  void getRightMap(cv::OutputArray out) override;

  void setTemplateIndex(int index) { templateIndex = index; }
  // A list of host masks is copied into the fisheye-mask list; anything else is ignored.
  void setFisheyeMasks(cv::InputArray masks);
  // Views that do not keep the memory alive.
  hqc::CUMat getFisheye2SphereMapGpu() const { return fisheye2SphereMapGpu.view(); }
  hqc::CUMat getSphereMapGpu() const { return sphereMapGpu.view(); }
  void getTemplateAlphasGpu(std::vector<cv::cuda::GpuMat>& out) const;

  // Blends one plane: a GPU matrix holding both lenses, or a list of one per lens, into the
  // allocated `output`. 0; -1, output untouched, for a wrong input, a mode or type that is not
  // served here, or templates that are missing; -70 for a CUDA error.
  int blend(cv::InputArray input, cv::InputOutputArray output, int plane);
  hqc::Status initGpuData(int createParam);
  // Builds the fisheye-to-sphere maps on the device from the offset; lens 1 (or lens 0 when
  // `flippedLens` is 0) is turned by 180 degrees about z.
  hqc::Status buildFisheye2SphereMapsCuda(int flippedLens);

 protected:
  void shareRegion(const hqc::CUMat& source, int lens, cv::OutputArray out) const;
  // The unit direction of every map pixel into `sphereMapGpu`.
  hqc::Status buildSphereMap();

  hqc::CUMat rotationGpu;
  hqc::CUMat sphereMapGpu;
  std::vector<hqc::CUMat> templateLensMasksGpu;
  std::vector<hqc::CUMat> templateAlphasGpu;
  hqc::CUMat fisheye2SphereMapGpu;
  bool cudaAsBlender = true;
};

}  // namespace tvq::stitcher
