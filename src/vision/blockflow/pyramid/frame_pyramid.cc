/*
 * Lays out the levels of a pyramid in shared plane buffers and passes work on to the LevelFrame
 * objects, which it owns. The constructor fixes the sizes; Update then gives the levels their
 * addresses, so it comes before the calls that touch samples. After that, level 0 is filled,
 * padded and refined through SetPlane, Pad and Refine, while Reduce derives the coarser levels
 * from it. A pyramid without levels accepts these calls and does nothing.
 */
#include "vision/blockflow/pyramid/frame_pyramid.h"

#include <algorithm>
#include <cstdint>

namespace hqc::block_flow {

// The result is a multiple of ratio, so the chroma size divides evenly. For size 102 and ratio 2,
// padding of at least 2 gives 2 * ((51 + 1) / 2) = 52, and less gives 2 * (51 / 2) = 50.
int CoarserLevelSize(int size, int ratio, int pad) {
  // In 64 bits: the rounding up of an int-sized level passes the int range before it is halved.
  return static_cast<int>(ratio * ((int64_t{size} / ratio + (pad >= ratio ? 1 : 0)) / 2));
}

int LevelSize(int size, int level, int ratio, int pad) {
  for (int k = 0; k < level; ++k) size = CoarserLevelSize(size, ratio, pad);
  return size;
}

FramePyramid::FramePyramid(int levelCount, int width, int height, int pel, int hPad, int vPad,
                           int planeSet, int ratioX, int ratioY)
    : levelCount_(std::max(levelCount, 0)),
      width_(width),
      height_(height),
      pel_(pel),
      hPad_(hPad),
      vPad_(vPad),
      ratioX_(ratioX),
      ratioY_(ratioY) {
  for (int k = 0; k < levelCount_; ++k) {
    levels_.push_back(std::make_unique<LevelFrame>(
        LevelSize(width, k, ratioX, hPad), LevelSize(height, k, ratioY, vPad), k == 0 ? pel : 1,
        hPad, vPad, planeSet, ratioX, ratioY));
  }
}

int FramePyramid::LevelHeight(int level) const { return LevelSize(height_, level, ratioY_, vPad_); }

int FramePyramid::LumaRows() const {
  int rows = pel_ * pel_ * (height_ + 2 * vPad_);
  for (int k = 1; k < levelCount_; ++k) rows += LevelHeight(k) + 2 * vPad_;
  return rows;
}

int FramePyramid::ChromaRows() const {
  const int pad = vPad_ / ratioY_;
  int rows = pel_ * pel_ * (height_ / ratioY_ + 2 * pad);
  for (int k = 1; k < levelCount_; ++k) rows += LevelHeight(k) / ratioY_ + 2 * pad;
  return rows;
}

void FramePyramid::Update(int planeSet, uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v,
                          int vPitch) {
  const int chromaPad = vPad_ / ratioY_;
  intptr_t lumaRows = 0, chromaRows = 0;
  for (int k = 0; k < levelCount_; ++k) {
    auto at = [](uint8_t* start, int pitch, intptr_t rows) {
      // An absent plane stays null at each level instead of becoming an offset from null.
      return start ? start + rows * pitch : nullptr;
    };
    levels_[k]->Update(planeSet, at(y, yPitch, lumaRows), yPitch, at(u, uPitch, chromaRows), uPitch,
                       at(v, vPitch, chromaRows), vPitch);
    const int copies = k == 0 ? pel_ * pel_ : 1;
    // Advances by the same row counts that LumaRows and ChromaRows add up; the two must change
    // together, or levels would run past a buffer sized by those.
    lumaRows += static_cast<intptr_t>(copies) * (LevelHeight(k) + 2 * vPad_);
    chromaRows += static_cast<intptr_t>(copies) * (LevelHeight(k) / ratioY_ + 2 * chromaPad);
  }
}

LevelFrame* FramePyramid::Level(int index) const {
  return index < 0 || index >= levelCount_ ? nullptr : levels_[index].get();
}

void FramePyramid::SetPlane(const uint8_t* src, int srcPitch, int planeBit) {
  if (levelCount_ > 0) levels_[0]->SetPlane(src, srcPitch, planeBit);
}

void FramePyramid::SetInterpolation(int planeSet, int reduceFilter, int kind) {
  if (levelCount_ > 0) levels_[0]->SetInterpolation(planeSet, reduceFilter, kind);
}

void FramePyramid::Reduce(int planeSet) {
  for (int k = 0; k + 1 < levelCount_; ++k) {
    // Each reduced level is padded before it serves as the source of the next. Level 0 is not
    // padded here; that takes a call to Pad.
    levels_[k]->ReduceTo(*levels_[k + 1], planeSet);
    levels_[k + 1]->Pad(planeSet);
  }
}

void FramePyramid::Pad(int planeSet) {
  if (levelCount_ > 0) levels_[0]->Pad(planeSet);
}

void FramePyramid::Refine(int planeSet) {
  if (levelCount_ > 0) levels_[0]->Refine(planeSet);
}

void FramePyramid::ResetState() {
  for (auto& level : levels_) level->ResetState();
}

void FramePyramid::ExportPlanes(std::vector<std::vector<cv::Mat>>& levels, int planeSet) const {
  levels.resize(levelCount_);
  for (int k = 0; k < levelCount_; ++k) levels_[k]->ExportPlanes(levels[k], planeSet);
}

}  // namespace hqc::block_flow
