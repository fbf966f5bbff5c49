// The levels of one image's pyramid, laid over the buffers of a super frame.
//
// Each buffer (one per plane) holds the levels one below the other: level 0 with its pel * pel
// sub-planes, then level 1, and so on, every level with the same padding and the buffer's pitch.
// Level k + 1 is level k halved, r * ((size / r + (pad >= r ? 1 : 0)) / 2) for a chroma ratio r,
// so sizes round up when there is padding and down without.
#pragma once

#include <memory>
#include <vector>

#include "vision/blockflow/pyramid/level_frame.h"

namespace hqc::block_flow {

// The size of the level below one of `size` samples.
int CoarserLevelSize(int size, int ratio, int pad);
// The size of level `level` of a pyramid whose level 0 has `size` samples.
int LevelSize(int size, int level, int ratio, int pad);

class FramePyramid {
 public:
  FramePyramid(int levelCount, int width, int height, int pel, int hPad, int vPad, int planeSet,
               int ratioX, int ratioY);

  // Points every level into the buffers, and clears the state of every plane.
  void Update(int planeSet, uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch);
  // Null for an index out of range.
  LevelFrame* Level(int index) const;
  // Copies a source plane into level 0.
  void SetPlane(const uint8_t* src, int srcPitch, int planeBit);
  void SetInterpolation(int planeSet, int reduceFilter, int kind);
  // Reduces each level into the next one, then pads that one.
  void Reduce(int planeSet);
  // Level 0 only.
  void Pad(int planeSet);
  void Refine(int planeSet);
  void ResetState();
  // One entry per level, holding that level's planes as LevelFrame::ExportPlanes gives them.
  void ExportPlanes(std::vector<std::vector<cv::Mat>>& levels, int planeSet) const;

  int LevelCount() const { return levelCount_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Pel() const { return pel_; }
  int HPad() const { return hPad_; }
  int VPad() const { return vPad_; }
  int RatioX() const { return ratioX_; }
  int RatioY() const { return ratioY_; }

  // The rows and columns that the levels take in the luma buffer and in each chroma buffer.
  int LumaRows() const;
  int LumaColumns() const { return width_ + 2 * hPad_; }
  int ChromaRows() const;
  int ChromaColumns() const { return width_ / ratioX_ + 2 * (hPad_ / ratioX_); }

 private:
  int LevelHeight(int level) const;

  int levelCount_;
  std::vector<std::unique_ptr<LevelFrame>> levels_;
  int width_;
  int height_;
  int pel_;
  int hPad_;
  int vPad_;
  int ratioX_;
  int ratioY_;
};

}  // namespace hqc::block_flow
