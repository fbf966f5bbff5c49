/*
 * Lays sub-planes over a caller's buffer and fills them in stages, with flags that hold each stage
 * to one run until Update or ResetState clears them. Samples arrive through SetPlane or a finer
 * plane's ReduceTo, then Pad extends them and Refine interpolates. Each stage reads what the
 * earlier ones wrote, and a stage run too early is not repeated when its input arrives.
 */
#include "vision/blockflow/pyramid/padded_plane.h"

#include "vision/blockflow/pyramid/interpolate.h"
#include "vision/blockflow/pyramid/plane_ops.h"
#include "vision/blockflow/pyramid/reduce.h"

namespace hqc::block_flow {

// The list of sub-planes has at least one entry even for a pel of 0 or less, because HasBuffer
// reads entry 0.
PaddedPlane::PaddedPlane(int width, int height, int pel, int hPad, int vPad)
    : subPlanes_(static_cast<size_t>(pel > 0 ? pel * pel : 1), nullptr),
      width_(width),
      height_(height),
      hPad_(hPad),
      vPad_(vPad),
      hPadPel_(hPad * pel),
      vPadPel_(vPad * pel),
      extendedWidth_(width + 2 * hPad),
      extendedHeight_(height + 2 * vPad),
      pel_(pel) {}

void PaddedPlane::Update(uint8_t* start, int pitch) {
  pitch_ = pitch;
  paddingOffset_ = pitch * vPad_ + hPad_;
  for (size_t i = 0; i < subPlanes_.size(); ++i) {
    // With extendedHeight_ 80, sub-plane 3 starts 240 rows below `start`.
    subPlanes_[i] = start ? start + static_cast<intptr_t>(i) * extendedHeight_ * pitch : nullptr;
  }
  ResetState();
}

void PaddedPlane::ResetState() { padded_ = refined_ = filled_ = false; }

void PaddedPlane::SetPlane(const uint8_t* src, int srcPitch) {
  if (filled_ || !HasBuffer()) return;
  CopyPlane(Visible(), pitch_, src, srcPitch, width_, height_);
  filled_ = true;
}

void PaddedPlane::Pad() {
  if (padded_ || !HasBuffer()) return;
  PadPlane(subPlanes_[0], pitch_, hPad_, vPad_, width_, height_);
  padded_ = true;
}

void PaddedPlane::Refine() {
  if (refined_ || !HasBuffer()) return;
  // At any other pel nothing is computed, yet the plane still counts as refined.
  if (pel_ == 2) RefineAlways();
  refined_ = true;
}

void PaddedPlane::RefineAlways() {
  if (!HasBuffer()) return;
  // The filters run over the padding as well, so Pad has to come first for half-sample positions
  // there to hold extended edge samples.
  const int w = extendedWidth_, h = extendedHeight_, p = pitch_;
  switch (interpolation_) {
    case 0:
      InterpolateHorizontalBilinear(subPlanes_[1], subPlanes_[0], p, p, w, h);
      InterpolateVerticalBilinear(subPlanes_[2], subPlanes_[0], p, p, w, h);
      InterpolateDiagonalBilinear(subPlanes_[3], subPlanes_[0], p, p, w, h);
      break;
    case 1:
      InterpolateHorizontalBicubic(subPlanes_[1], subPlanes_[0], p, p, w, h);
      InterpolateVerticalBicubic(subPlanes_[2], subPlanes_[0], p, p, w, h);
      // The sub-plane shifted both ways is the horizontal filter applied to the vertical result,
      // so sub-plane 2 must be complete by now.
      InterpolateHorizontalBicubic(subPlanes_[3], subPlanes_[2], p, p, w, h);
      break;
    default:
      InterpolateHorizontalSixTap(subPlanes_[1], subPlanes_[0], p, p, w, h);
      InterpolateVerticalSixTap(subPlanes_[2], subPlanes_[0], p, p, w, h);
      InterpolateHorizontalSixTap(subPlanes_[3], subPlanes_[2], p, p, w, h);
      break;
  }
}

void PaddedPlane::ReduceTo(PaddedPlane& coarser) {
  if (coarser.filled_ || !HasBuffer() || !coarser.HasBuffer()) return;
  // The coarser size sets what is read: 23 columns there take columns 0 to 45 here, so a 45-wide
  // plane needs its padding filled beforehand.
  ReduceTaps1331(coarser.Visible(), Visible(), coarser.pitch_, pitch_, coarser.width_,
                 coarser.height_, 0, coarser.height_);
  coarser.filled_ = true;
}

void PaddedPlane::SetInterpolation(int /*reduceFilter*/, int kind) { interpolation_ = kind; }

void PaddedPlane::WriteRows(std::FILE* file) const {
  if (!HasBuffer()) return;
  for (int y = 0; y < height_; ++y) {
    std::fwrite(Visible() + static_cast<intptr_t>(y) * pitch_, 1, width_, file);
  }
}

void PaddedPlane::ExportPlanes(std::vector<cv::Mat>& planes) const {
  planes.resize(subPlanes_.size());
  for (size_t i = 0; i < subPlanes_.size(); ++i) {
    planes[i] = cv::Mat::zeros(extendedHeight_, pitch_, CV_8UC1);
    // The inner matrix is only a header over the plane's buffer; copyTo moves the samples into
    // memory that the result owns.
    if (subPlanes_[i]) cv::Mat(extendedHeight_, pitch_, CV_8UC1, subPlanes_[i]).copyTo(planes[i]);
  }
}

cv::Mat PaddedPlane::ExportStacked() const {
  const int rows = static_cast<int>(subPlanes_.size()) * extendedHeight_;
  cv::Mat stacked = cv::Mat::zeros(rows, pitch_, CV_8UC1);
  // The sub-planes lie back to back, so one header starting at sub-plane 0 spans them all.
  if (subPlanes_[0]) cv::Mat(rows, pitch_, CV_8UC1, subPlanes_[0]).copyTo(stacked);
  return stacked;
}

}  // namespace hqc::block_flow
