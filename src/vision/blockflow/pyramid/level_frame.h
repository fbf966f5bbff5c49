// The planes of one pyramid level: luma and, in a YUV 4:2:0 set, the two chroma planes at
// width / ratioX by height / ratioY with paddings hPad / ratioX and vPad / ratioY. Every operation
// acts on the planes that are both in the given set and in the frame's own, in the order Y, U, V.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "vision/blockflow/pyramid/padded_plane.h"
#include "vision/blockflow/pyramid/plane_set.h"

namespace hqc::block_flow {

class LevelFrame {
 public:
  LevelFrame(int width, int height, int pel, int hPad, int vPad, int planeSet, int ratioX,
             int ratioY);

  void Update(int planeSet, uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch);
  void SetPlane(const uint8_t* src, int srcPitch, int planeSet);
  void SetInterpolation(int planeSet, int reduceFilter, int kind);
  void Pad(int planeSet);
  void Refine(int planeSet);
  void ReduceTo(LevelFrame& coarser, int planeSet);
  void ResetState();
  void WriteRows(std::FILE* file) const;
  // Replaces `planes` with the sub-plane copies of each plane in turn, Y first, then U and V.
  void ExportPlanes(std::vector<cv::Mat>& planes, int planeSet) const;

  // The plane of one bit (kPlaneY, kPlaneU or kPlaneV), or null when the frame has none.
  PaddedPlane* Plane(int planeBit) const;
  int GetPlaneSet() const { return planeSet_; }
  int RatioX() const { return ratioX_; }
  int RatioY() const { return ratioY_; }

 private:
  template <typename Operation>
  void ForEach(int planeSet, Operation operation) const;

  std::array<std::unique_ptr<PaddedPlane>, 3> planes_;
  int planeSet_;
  int ratioX_;
  int ratioY_;
};

}  // namespace hqc::block_flow
