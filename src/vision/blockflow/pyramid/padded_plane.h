// One plane of one pyramid level, laid over a buffer that it does not own.
//
// The visible width x height samples sit hPad columns and vPad rows into each sub-plane. A level-0
// plane at half-sample precision (pel 2) has four sub-planes one below the other: whole samples,
// half a sample right, half a row down, and both. A position in 1/pel units selects sub-plane
// (x odd) + 2 * (y odd).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>

namespace hqc::block_flow {

class PaddedPlane {
 public:
  PaddedPlane(int width, int height, int pel, int hPad, int vPad);

  // Points the plane at a buffer of at least pel * pel * ExtendedHeight() rows and clears its
  // state, so that each step below runs once again. Until a buffer is given (or after a null one)
  // the steps below and WriteRows do nothing and leave the state, and ReduceTo does nothing while
  // either plane lacks one.
  void Update(uint8_t* start, int pitch);

  // Copies the visible area of sub-plane 0 from `src`, once per update.
  void SetPlane(const uint8_t* src, int srcPitch);
  // Repeats the edge samples into the padding of sub-plane 0, once per update.
  void Pad();
  // Builds the half-sample sub-planes at pel 2, once per update.
  void Refine();
  // The same without the state and pel tests; for pel-2 planes only.
  void RefineAlways();
  // Halves this plane's visible area into the next level's, unless that one is filled already.
  void ReduceTo(PaddedPlane& coarser);
  // Only the kind is kept: 0 bilinear, 1 bicubic, any other six taps.
  void SetInterpolation(int reduceFilter, int kind);
  void ResetState();

  // The visible rows of sub-plane 0, without a header.
  void WriteRows(std::FILE* file) const;
  // One matrix per sub-plane, padding included, of ExtendedHeight() rows and Pitch() columns.
  void ExportPlanes(std::vector<cv::Mat>& planes) const;
  // All sub-planes in one matrix, as they lie in the buffer.
  cv::Mat ExportStacked() const;

  uint8_t* SubPlane(int index) const { return subPlanes_[index]; }
  // The first visible sample of sub-plane 0.
  uint8_t* Visible() const { return subPlanes_[0] + paddingOffset_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Pitch() const { return pitch_; }
  int HPad() const { return hPad_; }
  int VPad() const { return vPad_; }
  int PaddingOffset() const { return paddingOffset_; }
  int HPadPel() const { return hPadPel_; }
  int VPadPel() const { return vPadPel_; }
  int ExtendedWidth() const { return extendedWidth_; }
  int ExtendedHeight() const { return extendedHeight_; }
  int Pel() const { return pel_; }
  int Interpolation() const { return interpolation_; }
  bool IsPadded() const { return padded_; }
  bool IsRefined() const { return refined_; }
  bool IsFilled() const { return filled_; }

 private:
  bool HasBuffer() const { return subPlanes_[0] != nullptr; }

  std::vector<uint8_t*> subPlanes_;
  int width_;
  int height_;
  int pitch_ = 0;
  int hPad_;
  int vPad_;
  int paddingOffset_ = 0;
  int hPadPel_;
  int vPadPel_;
  int extendedWidth_;
  int extendedHeight_;
  int pel_;
  int interpolation_ = 2;
  bool padded_ = false;
  bool refined_ = false;
  bool filled_ = false;
};

}  // namespace hqc::block_flow
