// The seamless blender for images in GPU matrices (cv::cuda::GpuMat headers over device memory).
//
// The CPU blender underneath builds every map and alpha at `init`; this class copies them to the
// device once. Each frame it samples the two lenses' belts on the device, downloads them for the
// dynamic stitcher or the flow engine, uploads the displacements they measure and bends the blend
// zone of the device fisheye-to-sphere map by them. A CUDA template blender of its own blends
// through that very map: after `init` both hold one buffer, so a refinement reaches the next
// blend without a copy.
//
// Host-matrix operations that this class does not override (blendImageWithNotSetImage,
// setTemplateAlpha, setLogoImage, the cube maps) reach the CPU template blender, and
// `getFish2SphereMap` returns the unrefined host map.
//
// Ints are 0 or -1. GPU matrices handed in are shared, not copied: the caller keeps them alive.
// Not thread-safe: one thread drives a blender. The two lens refinements of a frame run on two
// streams of their own; later work on the default stream is ordered after them.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>
#include <string>
#include <vector>

#include "gpu/cuda/cumat/cumat.h"
#include "stitch/cuda/cuda_template_blender.h"
#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {

class CudaSeamlessBlenderImpl : public SeamlessBlenderImpl {
 public:
  CudaSeamlessBlenderImpl() = default;
  ~CudaSeamlessBlenderImpl() override;

  // Read by `init` and the map setters: without it no CUDA template blender is made, and the
  // blends and the rotation are refused.
  void setCudaAsBlenderFlag(bool flag) override { cudaAsBlender = flag; }
  void setFlowMap(const cv::Mat& first, const cv::Mat& second) override;
  void getFlowMap(cv::OutputArray first, cv::OutputArray second) override;
  // A GPU map of W x 2H CV_32FC2 becomes the map, shared; the belt maps follow it, and while they
  // cannot, frames are refused. Anything else is refused with a log line and nothing changes.
  void setFisheye2SphereMap(cv::InputArray map) override;
  // The same; a fitting map of another arrangement than the blender's side-by-side or stacked
  // one is first packed for it in place.
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) override;
  // Reaches the CUDA template blender; without one it is refused.
  void setRotation(cv::InputArray rotation) override;

  // The base's failure unchanged; -70 for a map that cannot be put on the device; the CUDA
  // template blender's failure. An offset or belt that the base refuses leaves the previous
  // set-up blending.
  hqc::Status init(const std::string& offset) override;
  // The base's, on the belt maps as the device holds them.
  hqc::Status initDynamicStitcher(int paused, int refreshInterval, std::string offsets,
                                  bool useSeamRows, bool keepSmallOffsets, bool trackStability,
                                  bool blurInput, int blockRows, int blocksPerRow) override;

  // Inputs are GPU matrices or non-empty lists of them (the first of each is used); a colour
  // image (three channels) is refined through its grey. -1 when the refinement fails, the map
  // being then as it was.
  int setImage(cv::InputArray left, cv::InputArray right, bool isFrame) override;
  int setImage(cv::InputArray input, bool isFrame) override;
  int setImage(cv::InputArray input) override;
  int setFrame(cv::InputArray left, cv::InputArray right) override;
  int setFrame(cv::InputArray input) override;
  // The refinement, then the CUDA template blender's blend into `output` (a GPU matrix, or a
  // list of one per plane); -1 with nothing blended when the refinement fails.
  int blendImage(cv::InputArray left, cv::InputArray right, cv::OutputArray output,
                 bool isFrame) override;
  int blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) override;
  using SeamlessBlenderImpl::blendFrame;
  using SeamlessBlenderImpl::blendImage;
  // The neural flow of the last frame applied to the map.
  int setFlow(const cv::Mat& first, const cv::Mat& second, bool flag) override;

  // Shared device headers for GPU outputs.
  void getLeftAlpha(cv::OutputArray alpha) override;
  void getRightAlpha(cv::OutputArray alpha) override;
  // The lens block of the live device map; with a non-zero `flag`, nothing.
  void getLeftMap(cv::OutputArray map) override;
  void getRightMap(cv::OutputArray map) override;
  void getLeftMap(cv::OutputArray map, int flag) override;
  void getRightMap(cv::OutputArray map, int flag) override;
  // The lens block of the first template alpha, or of each for a list; with both alpha
  // overrides set, the left entries are copies and the first is reweighted by the fisheye masks.
  void getLeftTemplateAlpha(cv::OutputArray alpha, int flag) override;
  void getRightTemplateAlpha(cv::OutputArray alpha, int flag) override;
  void getSphere2LineMap(cv::OutputArray first, cv::OutputArray second) override;
  void getLine2SphereMap(cv::OutputArray map) override;
  void getFlow(cv::OutputArray first, cv::OutputArray second) override;

  std::shared_ptr<CudaTemplateBlenderImpl> cudaTemplateBlender() const { return cudaBlender; }

 protected:
  // One frame: belts on the device, displacement on the host, the two lens blocks of `map`
  // refined. Codes: -11 before the set-up it needs or with belt maps that do not follow the
  // map, -4 for a map of another size or an exception, -10 for missing or unfit images, -70 for
  // a CUDA error.
  hqc::Status getOpFisheye2SphereMapCu(const std::vector<cv::cuda::GpuMat>& images, bool single,
                                       hqc::CUMat& map, bool temporal);
  hqc::Status updateFisheye2SphereMapWithFlow(const cv::Mat& first, const cv::Mat& second,
                                              hqc::CUMat& map, bool temporal);

  hqc::CUMat fish2SphereMapGpu;
  hqc::CUMat line2SphereMapGpu;
  hqc::CUMat leftFish2LineMapGpu, rightFish2LineMapGpu;
  hqc::CUMat leftSphere2LineMapGpu, rightSphere2LineMapGpu;
  hqc::CUMat leftAlphaGpu, rightAlphaGpu;
  hqc::CUMat firstFlowGpu, secondFlowGpu;
  hqc::CUMat leftBeltGpu, rightBeltGpu;
  hqc::CUMat leftBeltFullGpu, rightBeltFullGpu;
  std::vector<hqc::CUMat> templateAlphasGpu;
  std::vector<hqc::CUMat> beltMasksGpu;

 private:
  hqc::Status uploadMaps();
  hqc::Status updateFisheye2LineMaps();
  hqc::Status refineFromImages(const std::vector<cv::cuda::GpuMat>& images, bool single,
                               hqc::CUMat& map, bool temporal);
  hqc::Status sampleBelts(const cv::cuda::GpuMat& left, const cv::cuda::GpuMat& right);
  hqc::Status measureDisplacement(bool temporal, bool& mapFollows);
  // Uploads both displacements and bends both lens blocks of `map` on two streams.
  hqc::Status refineLensBlocks(hqc::CUMat& map);
  void shareTemplateAlpha(cv::OutputArray alpha, int lens);
  int refineInputs(cv::InputArray left, cv::InputArray right, bool pair, bool isFrame);

  cv::Mat flowMapFirst, flowMapSecond;
  // The copies that the reweighted left template alphas hand out headers of.
  std::vector<hqc::CUMat> reweightedAlphas;
  std::shared_ptr<CudaTemplateBlenderImpl> cudaBlender;
  bool cudaAsBlender = true;
  // False while the belt maps on the device are not those of the map: frames are then refused.
  bool beltMapsCurrent = false;
};

}  // namespace tvq::stitcher
