// What passes between levels: the prediction of a finer level from a coarser one, the global
// vector, and the recalculation of a level from the vectors of another grid.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "vision/blockflow/search/motions.h"
#include "vision/blockflow/search/plane_of_blocks.h"

namespace hqc::block_flow {
namespace {

// Whole part of the base-2 logarithm, and 0 for 0 or 1, so a power-of-two pel becomes a shift: 1
// -> 0, 2 -> 1, 4 -> 2.
int Log2(int value) {
  int shift = 0;
  for (auto v = static_cast<unsigned>(value); v > 1; v >>= 1) ++shift;
  return shift;
}

// A starting component far beyond any plane, with room left for the shift to a finer pel; every
// start is clipped to the plane afterwards, so a larger one would end at the same bound.
constexpr int64_t kStartLimit = int64_t{1} << 28;

int ToStart(int64_t component) {
  return static_cast<int>(std::clamp(component, -kStartLimit, kStartLimit));
}

// Saturates rather than wraps, for a SAD scaled up to a larger block area.
int ToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Blends, for each block here, its parent in the coarser plane with up to three neighbours on the
// side where the block lies. Each branch gives weights that total 16, and the shift by 3 then
// leaves twice the mean vector, because this level has twice the resolution. With equal pels a
// uniform x of 5 sums to 80 and becomes 10; if this level has pel 2 and the coarser pel 1, the
// shift is 2 and it becomes 20.
template <bool Wide>
void PlaneOfBlocks::Predict(const PlaneOfBlocks& coarser) {
  const int nX = coarser.blockCountX_, nY = coarser.blockCountY_;
  const std::vector<BlockVector>& v = coarser.blockVectors_;
  const int shift = 3 - pelShift_ + coarser.pelShift_;
  const int down = std::max(shift, 0), up = std::max(-shift, 0);
  const int area = (blockWidth_ - overlapX_) * (blockHeight_ - overlapY_);
  const bool noOverlap = overlapX_ == 0 && overlapY_ == 0;
  const bool smallOverlap = overlapX_ <= (blockWidth_ >> 1) && overlapY_ <= (blockHeight_ >> 1);

  for (int l = 0; l < blockCountY_; ++l) {
    for (int k = 0; k < blockCountX_; ++k) {
      // Blocks past twice the coarser grid reuse its last column or row, so an odd extra block
      // still has a parent.
      const int i = std::min(k, 2 * nX - 1), j = std::min(l, 2 * nY - 1);
      // An even index is the left or upper half of its parent and leans on the neighbour before
      // it, an odd one on the neighbour after it. Column 5 has parent 2 and neighbour 3.
      const int offx = i % 2 == 0 ? -1 : 1, offy = j % 2 == 0 ? -1 : 1;
      // The first and last positions have no neighbour on their outer side, and these tests keep
      // the reads below inside the coarser grid.
      const bool insideX = 0 < i && i < 2 * nX - 1, insideY = 0 < j && j < 2 * nY - 1;
      const int at = i / 2 + (j / 2) * nX;
      const BlockVector& a = v[at];
      BlockVector q[4] = {a, a, a, a};
      if (insideX && insideY) {
        q[1] = v[at + offx];
        q[2] = v[at + offy * nX];
        q[3] = v[at + offx + offy * nX];
      } else if (insideX) {
        // With one direction available, the neighbour fills two of the four slots. Without overlap
        // that gives the parent 12 parts of 16 and the neighbour 4. A corner block keeps four
        // copies of its parent.
        q[2] = q[3] = v[at + offx];
      } else if (insideY) {
        q[2] = q[3] = v[at + offy * nX];
      }

      int x, y, sad;
      if (noOverlap) {
        x = 9 * q[0].x + 3 * q[1].x + 3 * q[2].x + q[3].x;
        y = 9 * q[0].y + 3 * q[1].y + 3 * q[2].y + q[3].y;
        sad = (9 * q[0].sad + 3 * q[1].sad + 3 * q[2].sad + q[3].sad + 8) >> 4;
      } else if (smallOverlap) {
        // Overlap moves the block centres, so the weights depend on the side. Each pair sums to 4
        // * (size - overlap), hence the four products to 16 * area, and dividing by area restores
        // the total of 16. With width 8 and overlap 2 the pair is 20 and 4 towards the right, 16
        // and 8 towards the left.
        const int ax1 =
            offx > 0 ? 3 * blockWidth_ - 2 * overlapX_ : 3 * blockWidth_ - 4 * overlapX_;
        const int ax2 = 4 * (blockWidth_ - overlapX_) - ax1;
        const int ay1 =
            offy > 0 ? 3 * blockHeight_ - 2 * overlapY_ : 3 * blockHeight_ - 4 * overlapY_;
        const int ay2 = 4 * (blockHeight_ - overlapY_) - ay1;
        const int w[4] = {ax1 * ay1, ax2 * ay1, ax1 * ay2, ax2 * ay2};
        x = (w[0] * q[0].x + w[1] * q[1].x + w[2] * q[2].x + w[3] * q[3].x) / area;
        y = (w[0] * q[0].y + w[1] * q[1].y + w[2] * q[2].y + w[3] * q[3].y) / area;
        // The weighted SADs can outgrow an int on large blocks: at 32x32 with overlap 2 the
        // weights total 14400, and a SAD of 200000 gives 2880000000. The wide form sums in 64
        // bits; where the int sum fits, both give the same result.
        if constexpr (Wide) {
          const int64_t sum =
              static_cast<int64_t>(w[0]) * q[0].sad + static_cast<int64_t>(w[1]) * q[1].sad +
              static_cast<int64_t>(w[2]) * q[2].sad + static_cast<int64_t>(w[3]) * q[3].sad;
          sad = static_cast<int>((sum / area) >> 4);
        } else {
          sad =
              ((w[0] * q[0].sad + w[1] * q[1].sad + w[2] * q[2].sad + w[3] * q[3].sad) / area) >> 4;
        }
      } else {
        // With more than half a block of overlap the four vectors count equally; the factor 4
        // keeps the total weight at 16.
        x = (q[0].x + q[1].x + q[2].x + q[3].x) << 2;
        y = (q[0].y + q[1].y + q[2].y + q[3].y) << 2;
        sad = (4 * (q[0].sad + q[1].sad + q[2].sad + q[3].sad) + 8) >> 4;
      }
      // The right shift rounds towards minus infinity, so -9 >> 3 is -2. The left shift acts only
      // when this pel is more than eight times the coarser one.
      x = (x >> down) << up;
      y = (y >> down) << up;
      // The prediction replaces the previous vectors of this plane, and SearchRow then takes it as
      // each block's predictor.
      blockVectors_[static_cast<size_t>(l) * blockCountX_ + k] = {x, y, sad};
    }
  }
}

void PlaneOfBlocks::PredictFromCoarserLevel(const PlaneOfBlocks& coarser) {
  Predict<false>(coarser);
}

// Differs from the narrow form only in the SAD sum of blocks with small overlap.
void PlaneOfBlocks::PredictFromCoarserLevelWide(const PlaneOfBlocks& coarser) {
  Predict<true>(coarser);
}

// Takes the most frequent x and the most frequent y separately, averages the vectors close to
// both, and doubles the result for a level of twice the resolution. With no countable vector
// *globalVector keeps its old value; its SAD is not touched in either case.
void PlaneOfBlocks::EstimateGlobalVector(BlockVector* globalVector) {
  // The histograms span +-pel * 8192; a plane of a pel the search does not take has none.
  const int length = static_cast<int>(histograms_[0].size()), half = length >> 1;
  int mode[2];
  for (int component = 0; component < 2; ++component) {
    std::vector<int32_t>& histogram = histograms_[component];
    std::fill(histogram.begin(), histogram.end(), 0);
    int lo = length - 1, hi = 0;
    bool counted = false;
    for (const BlockVector& v : blockVectors_) {
      // Moves zero to the middle bin, in 64 bits so that an extreme component cannot overflow
      // before the range test. At pel 1 the middle is 8192, and x = -3 falls in bin 8189.
      const int64_t shifted = int64_t{component == 0 ? v.x : v.y} + half;
      if (shifted < 0 || shifted >= length) continue;
      const int t = static_cast<int>(shifted);
      ++histogram[t];
      hi = std::max(hi, t);
      lo = std::min(lo, t);
      counted = true;
    }
    // No vector inside the histogram (no blocks, no histogram, or every vector past +-pel * 8192)
    // has no mode to refine toward.
    if (!counted) return;
    int best = lo;
    for (int t = lo + 1; t <= hi; ++t) {
      // The strict comparison settles a tie on the smallest component. Only the span of bins that
      // were hit is scanned.
      if (histogram[t] > histogram[best]) best = t;
    }
    mode[component] = best - half;
  }

  int count = 0, sumX = 0, sumY = 0;
  for (const BlockVector& v : blockVectors_) {
    // The two modes need not come from the same vector. For (0,10), (0,20), (10,30) and (20,30)
    // they are 0 and 30, no vector lies within 5 of both, and the doubled modes (0,60) are the
    // answer.
    if (std::abs(v.x - mode[0]) < 6 && std::abs(v.y - mode[1]) < 6) {
      ++count;
      sumX += v.x;
      sumY += v.y;
    }
  }
  if (count > 0) {
    // Doubling before the division keeps the half: a sum of 7 over 2 vectors gives 7, not 6.
    globalVector->x = 2 * sumX / count;
    globalVector->y = 2 * sumY / count;
  } else {
    globalVector->x = 2 * mode[0];
    globalVector->y = 2 * mode[1];
  }
}

// Walks the blocks one after another in alternating row directions. Each starts from the old
// grid's vector at its centre, rescaled to this pel and block size, and is searched further only
// while its SAD is above recalcSadThreshold. Results go both to blockVectors_ and to the level
// array.
void PlaneOfBlocks::RecalculateLevel(const Motions* oldVectors, const LevelFrame* srcFrame,
                                     const LevelFrame* refFrame, int searchType, int searchRange,
                                     int coherenceWeight, int weightSadLimit, int newVectorPenalty,
                                     int searchFlags, int* output, int verticalOffset,
                                     int recalcSadThreshold, int predictorSmoothing) {
  zeroVector_ = {0, verticalOffset, 0};
  globalPredictor_ = {0, verticalOffset, 9999999};
  output[0] = VectorArraySize();
  searchFlags_ |= static_cast<uint32_t>(searchFlags);
  SetFrames(srcFrame, refFrame);
  searchType_ = searchType;
  searchRange_ = searchRange;
  newVectorPenalty_ = newVectorPenalty;
  weightSadLimit_ = weightSadLimit;
  predictorSmoothing_ = predictorSmoothing;
  recalcSadThreshold_ = recalcSadThreshold;
  output_ = output;
  oldVectors_ = oldVectors;
  // Distances are measured in pel units, so their squares grow with pel squared; the division
  // keeps the penalty per sample the same.
  levelCoherenceWeight_ = coherenceWeight / (pel_ * pel_);

  const Motions& old = *oldVectors;
  const int oldPelShift = Log2(old.Pel());
  const int oldCountX = old.BlockCountX(), oldCountY = old.BlockCountY();
  const int oldWidth = old.BlockWidth(), oldHeight = old.BlockHeight();
  const int oldStepX = oldWidth - old.OverlapX(), oldStepY = oldHeight - old.OverlapY();
  const int halfOldW = oldWidth / 2, halfOldH = oldHeight / 2;
  int stepX[3], stepY[3];
  stepX[0] = blockWidth_ - overlapX_;
  stepX[1] = stepX[2] = stepX[0] >> chromaShiftX_;
  stepY[0] = blockHeight_ - overlapY_;
  stepY[1] = stepY[2] = stepY[0] >> chromaShiftY_;

  const PaddedPlane* srcPlanes[3] = {srcFrame->Plane(kPlaneY), srcFrame->Plane(kPlaneU),
                                     srcFrame->Plane(kPlaneV)};
  const int planeCount = chroma_ ? 3 : 1;
  const PaddedPlane& srcY = *srcPlanes[0];
  const int paddedWidth = srcY.Width() + 2 * srcY.HPad();
  const int paddedHeight = srcY.Height() + 2 * srcY.VPad();

  WorkingArea area;
  area.firstRow = 0;
  area.endRow = blockCountY_;
  for (int row = 0; row < blockCountY_; ++row) {
    area.blockY = row;
    area.scanDirection = row % 2 == 0 ? 1 : -1;
    const bool reversed = area.scanDirection < 0;
    const int firstBlockX = reversed ? blockCountX_ - 1 : 0;
    for (int i = 0; i < planeCount; ++i) {
      area.planeY[i] = srcPlanes[i]->VPad() + row * stepY[i];
      area.planeX[i] = srcPlanes[i]->HPad() + (reversed ? (blockCountX_ - 1) * stepX[i] : 0);
    }
    for (int k = 0; k < blockCountX_; ++k) {
      area.blockX = firstBlockX + k * area.scanDirection;
      area.blockIndex = area.blockX + row * blockCountX_;
      for (int i = 0; i < planeCount; ++i) {
        area.srcBlock[i] = srcPlanes[i]->SubPlane(0) +
                           static_cast<intptr_t>(area.planeY[i]) * srcPitches_[i] + area.planeX[i];
      }
      area.blockCoherenceWeight = row == 0 ? 0 : levelCoherenceWeight_;
      // Here a block may use the full padding, and the upper bounds are exclusive. With width 64,
      // padding 16, block width 8 and planeX 16 at pel 1, x runs from -16 to 71.
      area.maxX = pel_ * (paddedWidth - area.planeX[0] - blockWidth_);
      area.maxY = pel_ * (paddedHeight - area.planeY[0] - blockHeight_);
      area.minX = -pel_ * area.planeX[0];
      area.minY = -pel_ * area.planeY[0];

      // Finds the old blocks whose centres surround this block's centre, and the distance past the
      // first one. For block 3 of width 8 without overlap the centre is 28; against old blocks of
      // 16 that gives ox = 1 and dX = 4, a quarter of the way to column 2.
      const int centreX = area.blockX * (blockWidth_ - overlapX_) + blockWidth_ / 2;
      const int centreY = row * (blockHeight_ - overlapY_) + blockHeight_ / 2;
      const int ox = (centreX - halfOldW) / oldStepX, oy = (centreY - halfOldH) / oldStepY;
      const int dX = std::max(0, centreX - halfOldW - ox * oldStepX);
      const int dY = std::max(0, centreY - halfOldH - oy * oldStepY);
      // Beyond the outermost old centres both indices clamp to the same block, so its vector is
      // used unchanged.
      const int ox1 = std::clamp(ox, 0, oldCountX - 1), ox2 = std::clamp(ox + 1, 0, oldCountX - 1);
      const int oy1 = std::clamp(oy, 0, oldCountY - 1), oy2 = std::clamp(oy + 1, 0, oldCountY - 1);

      BlockVector o;
      if (predictorSmoothing_ == 1) {
        const BlockVector& v11 = old.At(ox1, oy1);
        const BlockVector& v21 = old.At(ox2, oy1);
        const BlockVector& v12 = old.At(ox1, oy2);
        const BlockVector& v22 = old.At(ox2, oy2);
        // In 64 bits: the starting vectors are the caller's, and may lie far outside the planes.
        auto bilinear = [&](int64_t a11, int64_t a21, int64_t a12, int64_t a22) {
          // Both rows stay multiplied by oldStepX until the last division, which loses less to
          // rounding. With 8 and 16 at dX = 4 of 16, top is 160 and the result 10.
          const int64_t top = a11 * oldStepX + (a21 - a11) * dX;
          const int64_t bottom = a12 * oldStepX + (a22 - a12) * dX;
          return ToStart(((bottom - top) * dY / oldStepY + top) / oldStepX);
        };
        o = {bilinear(v11.x, v21.x, v12.x, v22.x), bilinear(v11.y, v21.y, v12.y, v22.y),
             bilinear(v11.sad, v21.sad, v12.sad, v22.sad)};
      } else {
        // Without smoothing the nearest old block is taken whole; a centre exactly halfway goes to
        // the later one.
        o = old.At(2 * dX < oldStepX ? ox1 : ox2, 2 * dY < oldStepY ? oy1 : oy2);
      }

      // Converts between pels: 10 at pel 1 becomes 20 at pel 2, and 21 at pel 2 becomes 10 at pel
      // 1. Limiting the component first keeps the left shift inside an int.
      BlockVector start{(ToStart(o.x) << pelShift_) >> oldPelShift,
                        (ToStart(o.y) << pelShift_) >> oldPelShift, 0};
      ClipToBounds(area, start);
      // The old SAD is scaled by the ratio of block areas: 1024 on 16x16 becomes 256 on 8x8.
      area.predictor = {
          start.x, start.y,
          ToInt(int64_t{o.sad} * (blockWidth_ * blockHeight_) / (oldWidth * oldHeight))};
      const uint32_t sad = LumaSadAt(area, start.x, start.y) + ChromaSadAt(area, start.x, start.y);
      area.best = {start.x, start.y, static_cast<int32_t>(sad)};
      // The start is the predictor itself, so it carries no coherence penalty and its plain SAD is
      // the cost to beat.
      area.minCost = area.best.sad;

      if (area.best.sad > recalcSadThreshold_) {
        const int range = searchRange_;
        auto halving = [](int step) { return static_cast<int>(static_cast<unsigned>(step) >> 1); };
        // Each bit of searchType_ adds a pattern. They run in this order, each going on from the
        // best vector so far, and halving a range of 8 gives the steps 8, 4, 2 and 1.
        if (searchType_ & 1) {
          for (int step = range; step > 0; step = halving(step)) SearchAxisWalk(area, step);
        }
        if (searchType_ & 2) SearchShrinkingStep(area, range);
        if (searchType_ & 4) {
          for (int step = range; step > 0; step = halving(step)) SearchDiamond(area, step);
        }
        if (searchType_ & 8) {
          // The centre is copied first, because area.best can move while the rings are being
          // tried. The two line searches below do the same.
          const int cx = area.best.x, cy = area.best.y;
          for (int r = 1; r <= range; ++r) SearchSquareRing(area, r, 1, cx, cy);
        }
        if (searchType_ & 16) SearchHexagon(area, range);
        if (searchType_ & 32) SearchMultiHexagon(area, range, area.best.x, area.best.y);
        if (searchType_ & 64) {
          const int cx = area.best.x, cy = area.best.y;
          for (int i = 1; i <= range; ++i) {
            Evaluate(area, cx - i, cy);
            Evaluate(area, cx + i, cy);
          }
        }
        if (searchType_ & 128) {
          const int cx = area.best.x, cy = area.best.y;
          for (int i = 1; i <= range; ++i) {
            Evaluate(area, cx, cy - i);
            Evaluate(area, cx, cy + i);
          }
        }
      }

      blockVectors_[area.blockIndex] = area.best;
      // Indexed by grid position rather than by visit, so rows walked from right to left are still
      // written in raster order.
      int* out = output + 1 + 3 * area.blockIndex;
      out[0] = area.best.x;
      out[1] = area.best.y;
      out[2] = area.best.sad;
      if (k + 1 < blockCountX_) {
        for (int i = 0; i < planeCount; ++i) area.planeX[i] += area.scanDirection * stepX[i];
      }
    }
  }
}

}  // namespace hqc::block_flow
