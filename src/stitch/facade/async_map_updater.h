// Refines the fisheye-to-sphere maps of a seamless blender with the latest flow, outside the
// blender, so that a stitch thread can rebuild them while the blender goes on with other frames.
//
// The updater takes over the fixed geometry of the refinement once (both sphere-to-line maps, the
// line-to-sphere map, both seam alphas and the belt size); each update then hands it the two flows
// and rewrites, in place, the blend zone of the two lens blocks of a fisheye-to-sphere map. Maps
// are taken by header, never copied: the caller keeps them unchanged until `getMaps` returns.
//
// Kind 0 works on cv::Mat, kind 2 on GPU matrices (cv::cuda::GpuMat headers over device memory).
// Any other kind gives no implementation, and every operation does nothing. Not thread-safe: one
// thread drives an updater.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "gpu/cuda/cumat/cumat.h"

namespace tvq::stitcher {

class SeamlessBlender;

class AsyncMapUpdaterBase {
 public:
  virtual ~AsyncMapUpdaterBase() = default;

  // Takes the geometry from an initialised blender, sharing its maps.
  virtual void updateFromBlender(SeamlessBlender& blender) = 0;
  // The geometry, with the size of the belt the flows and maps are measured on.
  virtual void setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
                       cv::InputArray line2Sphere, cv::InputArray leftAlpha,
                       cv::InputArray rightAlpha, int beltWidth, int beltHeight) = 0;
  virtual void setFlowMaps(cv::InputArray leftFlow, cv::InputArray rightFlow) = 0;
  // `left` and `right` hold the unrefined blocks of lens 0 and 1 and are refined in place.
  virtual void getMaps(cv::OutputArray left, cv::OutputArray right) = 0;

  void setBeltSize(int width, int height);

 protected:
  int beltWidth = 180;
  int beltHeight = 3240;
};

class AsyncMapUpdaterCpu : public AsyncMapUpdaterBase {
 public:
  void updateFromBlender(SeamlessBlender& blender) override;
  void setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
               cv::InputArray line2Sphere, cv::InputArray leftAlpha, cv::InputArray rightAlpha,
               int beltWidth, int beltHeight) override;
  void setFlowMaps(cv::InputArray leftFlow, cv::InputArray rightFlow) override;
  // Rebuilds both fisheye-to-line work maps from the blocks, then moves every blend-zone entry
  // of each block along its lens's work map by the share (1 - alpha) of the other lens's flow.
  // Blocks that do not match the geometry in size and type are left as they are, and so are
  // both blocks while the sphere-to-line maps or the flows are not CV_32FC2 maps of belt size;
  // nothing of the belt's size is allocated before that holds.
  void getMaps(cv::OutputArray left, cv::OutputArray right) override;

 private:
  bool ready(const cv::Mat& left, const cv::Mat& right) const;

  cv::Mat leftWorkMap, rightWorkMap;
  cv::Mat leftSphere2LineMap, rightSphere2LineMap;
  cv::Mat line2SphereMap;
  cv::Mat leftAlpha, rightAlpha;
  cv::Mat leftFlow, rightFlow;
};

// The same refinement on the device. GPU matrices given to the setters are shared; the maps that
// `updateFromBlender` pulls from the blender's host matrices are copied to the device. `getMaps`
// returns when both lenses are refined.
class AsyncMapUpdaterCuda : public AsyncMapUpdaterBase {
 public:
  void updateFromBlender(SeamlessBlender& blender) override;
  void setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
               cv::InputArray line2Sphere, cv::InputArray leftAlpha, cv::InputArray rightAlpha,
               int beltWidth, int beltHeight) override;
  void setFlowMaps(cv::InputArray leftFlow, cv::InputArray rightFlow) override;
  // Blocks that are not GPU matrices of the geometry's size and type are left as they are.
  void getMaps(cv::OutputArray left, cv::OutputArray right) override;

 private:
  bool ready(const cv::cuda::GpuMat& left, const cv::cuda::GpuMat& right) const;

  hqc::CUMat leftWorkMap, rightWorkMap;
  hqc::CUMat leftSphere2LineMap, rightSphere2LineMap;
  hqc::CUMat line2SphereMap;
  hqc::CUMat leftAlpha, rightAlpha;
  hqc::CUMat leftFlow, rightFlow;
};

class AsyncMapUpdater {
 public:
  static constexpr int kCpu = 0;
  static constexpr int kCuda = 2;

  explicit AsyncMapUpdater(int kind);

  void updateFromBlender(SeamlessBlender& blender);
  void setMaps(cv::InputArray leftSphere2Line, cv::InputArray rightSphere2Line,
               cv::InputArray line2Sphere, cv::InputArray leftAlpha, cv::InputArray rightAlpha,
               int beltWidth, int beltHeight);
  void setFlowMaps(cv::InputArray leftFlow, cv::InputArray rightFlow);
  void getMaps(cv::OutputArray left, cv::OutputArray right);
  void setBeltSize(int width, int height);

  bool hasImplementation() const { return implementation != nullptr; }

 private:
  int kind;
  std::shared_ptr<AsyncMapUpdaterBase> implementation;
};

}  // namespace tvq::stitcher
