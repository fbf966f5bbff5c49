/*
 * Routes each operation on a pyramid level to the planes it concerns. Slots 0, 1 and 2 stand for
 * Y, U and V throughout, and kBits and IndexOf translate between slots and set bits. The
 * operations go through ForEach, which skips absent planes, while the once-per-update state lives
 * in the planes themselves.
 */
#include "vision/blockflow/pyramid/level_frame.h"

namespace hqc::block_flow {
namespace {

constexpr int kBits[3] = {kPlaneY, kPlaneU, kPlaneV};

int IndexOf(int planeBit) {
  switch (planeBit) {
    case kPlaneY:
      return 0;
    case kPlaneU:
      return 1;
    case kPlaneV:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

LevelFrame::LevelFrame(int width, int height, int pel, int hPad, int vPad, int planeSet, int ratioX,
                       int ratioY)
    : planeSet_(planeSet), ratioX_(ratioX), ratioY_(ratioY) {
  if (planeSet & kPlaneY)
    planes_[0] = std::make_unique<PaddedPlane>(width, height, pel, hPad, vPad);
  for (int i = 1; i < 3; ++i) {
    if (planeSet & kBits[i]) {
      // Division truncates: a luma width of 45 at ratioX 2 gives 22 chroma columns.
      planes_[i] = std::make_unique<PaddedPlane>(width / ratioX, height / ratioY, pel,
                                                 hPad / ratioX, vPad / ratioY);
    }
  }
}

template <typename Operation>
void LevelFrame::ForEach(int planeSet, Operation operation) const {
  for (int i = 0; i < 3; ++i) {
    // A request for all three planes on a luma-only frame gives 7 & 1 = 1, so U and V are skipped
    // without an error.
    if ((planeSet & planeSet_ & kBits[i]) && planes_[i]) operation(i, *planes_[i]);
  }
}

PaddedPlane* LevelFrame::Plane(int planeBit) const {
  const int index = IndexOf(planeBit);
  // A combined set such as 7 matches no case in IndexOf and also yields null.
  return index < 0 ? nullptr : planes_[index].get();
}

void LevelFrame::Update(int planeSet, uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v,
                        int vPitch) {
  uint8_t* const starts[3] = {y, u, v};
  const int pitches[3] = {yPitch, uPitch, vPitch};
  ForEach(planeSet, [&](int i, PaddedPlane& plane) { plane.Update(starts[i], pitches[i]); });
}

void LevelFrame::SetPlane(const uint8_t* src, int srcPitch, int planeSet) {
  // Every selected plane copies from this one source, so planes with different samples need a call
  // each.
  ForEach(planeSet, [&](int, PaddedPlane& plane) { plane.SetPlane(src, srcPitch); });
}

void LevelFrame::SetInterpolation(int planeSet, int reduceFilter, int kind) {
  ForEach(planeSet, [&](int, PaddedPlane& plane) { plane.SetInterpolation(reduceFilter, kind); });
}

void LevelFrame::Pad(int planeSet) {
  ForEach(planeSet, [](int, PaddedPlane& plane) { plane.Pad(); });
}

void LevelFrame::Refine(int planeSet) {
  ForEach(planeSet, [](int, PaddedPlane& plane) { plane.Refine(); });
}

void LevelFrame::ReduceTo(LevelFrame& coarser, int planeSet) {
  ForEach(planeSet, [&](int i, PaddedPlane& plane) {
    if (coarser.planes_[i]) plane.ReduceTo(*coarser.planes_[i]);
  });
}

void LevelFrame::ResetState() {
  ForEach(planeSet_, [](int, PaddedPlane& plane) { plane.ResetState(); });
}

void LevelFrame::WriteRows(std::FILE* file) const {
  ForEach(planeSet_, [&](int, PaddedPlane& plane) { plane.WriteRows(file); });
}

void LevelFrame::ExportPlanes(std::vector<cv::Mat>& planes, int planeSet) const {
  planes.clear();
  ForEach(planeSet, [&](int, PaddedPlane& plane) {
    // PaddedPlane::ExportPlanes resizes and overwrites the vector it is given, so passing `planes`
    // itself would lose the copies of the planes before.
    std::vector<cv::Mat> own;
    plane.ExportPlanes(own);
    planes.insert(planes.end(), own.begin(), own.end());
  });
}

}  // namespace hqc::block_flow
