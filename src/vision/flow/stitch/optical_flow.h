// The flow front end of the seam: dense optical flow between the two overlapping belt images of a
// lens pair, in both directions, frame after frame, and the stitching maps made from it.
//
// An engine type, fixed at construction, chooses the engines: 0 dense inverse search, 1 sweep
// flow, 2 ODS flow, 4 FDS flow (configured by Init), 5 block flows (built by Init, never run
// here); other types run nothing. The forward flow pairs (x, y) of the first image with
// (x + dx, y + dy) of the second, the backward flow the second image with the first. Flow
// arguments are read as starting estimates and written.
//
// Not thread-safe: each blender owns its front end. The two directions run as two oneTBB tasks
// (the ODS pair one after the other); an engine's exception reaches the caller.
#pragma once

#include <cfloat>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/flow/update_region.h"

namespace hqc {
class BlockFlow;
namespace flow {
class DISOpticalFlow;
class FDSFlow;
class ODSFlow;
class SweepFlow;
}  // namespace flow
}  // namespace hqc

namespace hqc::of {

using flow::UpdateRegion;

template <typename T>
struct EnginePair {
  std::shared_ptr<T> forward;
  std::shared_ptr<T> backward;
};

class OpticalFlow {
 public:
  // With `single` only the forward engine exists, and the two-direction calls compute nothing.
  OpticalFlow(int type, bool single);
  ~OpticalFlow();

  // Type 4: a new pair of FDS engines configured from the settings; type 5: a pair of block
  // flows of the given size. Other types: nothing.
  void Init(int type, int width, int height);
  // One forward flow, without grey conversion or blur.
  void calc(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow);
  // Both flows; I0 and I1 are replaced by their grey, blurred versions.
  void CalcFlow(cv::Mat& I0, cv::Mat& I1, cv::Mat& forward, cv::Mat& backward);
  // Both flows, telling the engines where the scene changed since the previous frame.
  void CalcFlowTemporal(cv::Mat& I0, cv::Mat& I1, cv::Mat& forward, cv::Mat& backward);
  // The two stitching maps of one frame from its two flows, which become the half-size symmetric
  // flow handed back to the caller. Both maps are written at the size of `map0`, which must hold
  // CV_32FC2 cells; smoothing over time blends into both, so `map1` must then be of `map0`'s size
  // and type. Raises OpenCV's assertion error, changing nothing, when the maps are not such maps,
  // or when the band, the valid-area mask or the reference rows that the fill mode reads do not
  // fit the maps.
  void CalcFlowMaps(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& map0, cv::Mat& map1,
                    cv::Mat& forward, cv::Mat& backward, const cv::Mat& reference0,
                    const cv::Mat& reference1, const cv::Mat& validMask, int mapRows, float scaleX,
                    float scaleY, bool allowTemporal, bool smallHalfFactor, int fillMode);

  // How far the forward flow may go negative and positive, per axis, as positive numbers.
  void SetFlowRange(const cv::Point2f& neg, const cv::Point2f& pos);
  void SetPatchStride(int value) { patchStride = value; }
  // FDS temporal median filter: 1 window 3, 2 window 10, others off.
  void SetTemporalFilterMode(int value) { temporalFilterMode = value; }
  void SetTextureBound(bool on, float threshold);
  void SetPropagationStripes(int value) { propagationStripes = value; }
  void SetUpdatePeriod(int value) { updatePeriod = value; }
  void SetUpdateRegions(const std::vector<UpdateRegion>& regions) { updateRegions = regions; }
  void SetReuseMasks(bool value) { reuseMasks = value; }
  // The first image's mask, then the second's; shared, not copied.
  void SetFlowMasks(const std::vector<cv::Mat>& masks);
  // Limits the flow masks to the rectangles.
  void SetRegions(const std::vector<cv::Rect>& rects);
  // Full-resolution (start, end) rows of the forward FDS engine's patch rows.
  void GetPatchRowSpans(std::vector<cv::Vec2i>& out, int length) const;
  // The forward FDS engine's mean horizontal motion per patch row, at full resolution.
  void GetPatchRowMotion(std::vector<cv::Point2f>& out) const;
  void MergeSmallMotionRows();
  void ResetFdsTemporalState();

  // 0 unchanged, 1 changed, 255 in a window with enough changed pixels. All four images are
  // CV_8UC1 of I0's size, and the float form's `out` empty or CV_32FC1 of `cur`'s size; anything
  // else raises OpenCV's assertion error.
  void ComputeChangeMask(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& P0, const cv::Mat& P1,
                         cv::Mat& out) const;
  void ComputeChangeMaskFloat(const cv::Mat& cur, const cv::Mat& prev, cv::Mat& out) const;

  // Written directly by the blenders.
  bool singleFrame = false;
  bool suppressOutsideRegions = false;
  float blurSigma = 1.8f;

  // State and settings, readable for the blenders' diagnostics.
  int type;
  cv::Mat prevImage0, prevImage1, changeMask;
  cv::Mat mapPrevImage0, mapPrevImage1, mapChangeMask;
  std::vector<cv::Mat> flowMasks;
  EnginePair<flow::DISOpticalFlow> dis;
  EnginePair<flow::SweepFlow> sweep;
  EnginePair<flow::ODSFlow> ods;
  EnginePair<BlockFlow> blockFlow;
  EnginePair<flow::FDSFlow> fds;
  int changeThreshold = 10;
  float changeDensity = 0.2f;
  float temporalWeight = 0.3f;
  bool useFlowRange = false;
  cv::Point2f flowExtentNeg{FLT_MAX, FLT_MAX};
  cv::Point2f flowExtentPos{FLT_MAX, FLT_MAX};
  int temporalFilterMode = 1;
  int patchStride = 3;
  int propagationStripes = 8;
  int updatePeriod = 10;
  bool boundLowTexture = false;
  bool reuseMasks = true;
  float textureThreshold = 800.0f;
  std::vector<UpdateRegion> updateRegions;
  bool regionsSet = false;
  cv::Mat baseFlowMask, regionMask, outsideRegionMask;
  std::vector<float> rowWeights;

 private:
  bool HasBothDirections() const;
  void ToGrey(cv::Mat& I0, cv::Mat& I1) const;
  void Blur(cv::Mat& I0, cv::Mat& I1) const;
};

// Two change masks, each of one image against its earlier version, with fixed constants.
void ComputeChangeMasks(const cv::Mat& A0, const cv::Mat& A1, const cv::Mat& B0, const cv::Mat& B1,
                        cv::Mat& out0, cv::Mat& out1);

}  // namespace hqc::of
