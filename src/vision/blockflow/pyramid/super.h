// Builds the super frame of an 8-bit image: per plane, one buffer holding every pyramid level,
// padded, with the half-sample copies of level 0 at pel 2 (see frame_pyramid.h for the layout).
// An image is grey (one plane) or, with `chroma`, planar YUV 4:2:0 in one continuous
// single-channel matrix of height * 3 / 2 rows. Not thread-safe: building a frame rewrites the
// pyramid's pointers.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/blockflow/pyramid/frame_pyramid.h"

namespace hqc::block_flow {

class Super {
 public:
  // `levels` between 1 and the most that fit selects that many, any other value the most. A level
  // exists while it is at least two samples (two chroma samples) high and wide.
  Super(int width, int height, bool chroma, int hPad, int vPad, int levels, int pel,
        int interpolation, int reduceFilter);

  // Fills `planes` (reusing matrices of the right size) with the super frame of `image`. On a
  // refused image (empty, not of one 8-bit channel, of another size, or 4:2:0 with gaps between
  // its rows), or a pyramid that cannot be built (a pel below 1, a negative padding, planes past
  // the int range of sizes and offsets), logs why and returns false with `planes` untouched. A
  // layout past that range is built with no levels and super sizes of 0.
  bool GetFrame(const cv::Mat& image, std::vector<cv::Mat>& planes);
  // Whether `planes` are a super frame of this layout: count, type, rows and columns.
  bool HasLayout(const std::vector<cv::Mat>& planes) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Chroma() const { return chroma_; }
  int HPad() const { return hPad_; }
  int VPad() const { return vPad_; }
  int Pel() const { return pel_; }
  int LevelCount() const { return levelCount_; }
  int Interpolation() const { return interpolation_; }
  int ReduceFilter() const { return reduceFilter_; }
  int RatioX() const { return ratioX_; }
  int RatioY() const { return ratioY_; }
  int SuperWidth() const { return superWidth_; }
  int SuperHeight() const { return superHeight_; }
  int ChromaSuperWidth() const { return chromaSuperWidth_; }
  int ChromaSuperHeight() const { return chromaSuperHeight_; }
  int GetPlaneSet() const { return planeSet_; }
  // The most levels that an image of this size and padding can have.
  static int LargestLevelCount(int width, int height, int hPad, int vPad, int ratioX, int ratioY);

 private:
  int hPad_;
  int vPad_;
  int pel_;
  int levelCount_;
  int interpolation_;
  int reduceFilter_;
  int width_;
  int height_;
  int ratioY_;
  int ratioX_;
  bool chroma_;
  int superWidth_;
  int superHeight_;
  int chromaSuperWidth_;
  int chromaSuperHeight_;
  int planeSet_;
  bool fits_ = true;
  std::unique_ptr<FramePyramid> pyramid_;
};

}  // namespace hqc::block_flow
