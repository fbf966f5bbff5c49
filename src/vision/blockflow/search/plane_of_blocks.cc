/*
 * Finds, for each block of a source level, the reference position with the lowest cost, a SAD plus
 * penalties. SearchLevel stores the settings and frames and hands the rows to ParallelRows;
 * SearchRow sets up positions and bounds, and SearchBlock tries the predicted vectors, refines the
 * best and widens the search for a poor match. blockVectors_ holds the predictions on entry and
 * the results afterwards, so it must be filled before the search. The rows also share
 * neighbourVectors_, a copy of the predictions, and the count of bad blocks.
 */
#include "vision/blockflow/search/plane_of_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "vision/blockflow/parallel_rows.h"

namespace hqc::block_flow {
namespace {

// How often a value can be halved while above 1: 1 -> 0, 2 -> 1, 3 -> 1, 4 -> 2.
int Log2(int value) {
  int shift = 0;
  for (auto v = static_cast<unsigned>(value); v > 1; v >>= 1) ++shift;
  return shift;
}

constexpr int kEmptySadPerSample = 768;
// The search addresses whole and half samples only.
constexpr int kLargestPel = 2;
// The coherence weight of a level deeper than any pyramid of int sizes scales as this one's.
constexpr int kDeepestLevelScale = 30;
// A chroma SAD shifted by a word or more is 0 either way.
constexpr int kLargestChromaShift = 32;

// The SAD written for an empty block, or 0 for a block of no kernel's size whose SAD an int
// cannot hold.
int EmptySad(int blockWidth, int blockHeight) {
  // Computed in 64 bits so that the size test itself cannot overflow. An 8x8 block gives 64 * 768
  // = 49152.
  const int64_t area = int64_t{blockWidth} * blockHeight;
  return area >= 0 && area <= INT32_MAX / kEmptySadPerSample
             ? static_cast<int>(area) * kEmptySadPerSample
             : 0;
}
// Whether a level array of the grid, 1 + 3 ints per block, has an int length.
bool GridFits(int blockCountX, int blockCountY) {
  constexpr int64_t kMostBlocks = (INT32_MAX - 1) / 3;
  return blockCountX >= 0 && blockCountY >= 0 && int64_t{blockCountX} * blockCountY <= kMostBlocks;
}

// The SSE2 kernels return exactly what the portable ones do; the search prefers them.
SadFunction FastestSad(int width, int height) {
  // The result is null when neither set has a kernel of this size, which HasKernels() reports for
  // the search.
  const SadFunction sse2 = GetSadFunction(width, height, 8, kSse2Isa);
  return sse2 ? sse2 : GetSadFunction(width, height, 8, kPortableIsa);
}

// For 3, 9 and 5 this is max(3, min(9, 5)) = 5.
inline int Median(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The penalty counts in 1/256 of the term: 1000 with a penalty of 50 becomes 1195. The 64-bit term
// keeps the product from overflowing an int.
inline int64_t Penalised(int64_t term, int penalty) { return term + ((term * penalty) >> 8); }

}  // namespace

// A grid that does not fit becomes 0 x 0, and its searches do nothing beyond the header. The
// chroma shift evens out plane sizes: with a scale of 0 it is 0 for a 2x2 ratio, and 2 for 1x1,
// where the chroma planes have four times the samples. A larger chromaSadScale lowers the shift
// and gives chroma more weight.
PlaneOfBlocks::PlaneOfBlocks(int blockCountX, int blockCountY, int blockWidth, int blockHeight,
                             int pel, int level, int searchFlags, int overlapX, int overlapY,
                             int chromaRatioX, int chromaRatioY, int chromaSadScale)
    : blockCountX_(GridFits(blockCountX, blockCountY) ? blockCountX : 0),
      blockCountY_(GridFits(blockCountX, blockCountY) ? blockCountY : 0),
      blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      blockCount_(blockCountX_ * blockCountY_),
      pel_(pel),
      pelShift_(Log2(pel)),
      levelScale_(1 << std::clamp(level, 0, kDeepestLevelScale)),
      level_(level),
      searchFlags_(static_cast<uint32_t>(searchFlags)),
      overlapX_(overlapX),
      overlapY_(overlapY),
      chromaRatioX_(chromaRatioX),
      chromaShiftX_(Log2(chromaRatioX)),
      chromaRatioY_(chromaRatioY),
      chromaShiftY_(Log2(chromaRatioY)),
      chromaSadScale_(chromaSadScale),
      chromaSadShift_(static_cast<int>(
          std::clamp<int64_t>(int64_t{2} - chromaShiftY_ - chromaShiftX_ - chromaSadScale,
                              -kLargestChromaShift, kLargestChromaShift))),
      blockVectors_(static_cast<size_t>(std::max(blockCount_, 0))),
      neighbourVectors_(blockVectors_.size()),
      isCoarsest_((searchFlags_ & kSearchCoarsest) != 0),
      chroma_((searchFlags_ & kSearchChroma) != 0),
      emptySad_(EmptySad(blockWidth, blockHeight)) {
  // A pel the search does not take makes it unusable, and its plane keeps no histogram.
  const bool searchablePel = pel >= 1 && pel <= kLargestPel;
  // The length is pel * 16384, half of it for negative components. An empty histogram is also what
  // HasKernels() takes as the sign of a pel that cannot be searched.
  for (auto& histogram : histograms_) {
    histogram.assign(searchablePel ? static_cast<size_t>(pel) << 14 : 0, 0);
  }

  // A ratio of zero or less gives a size of 0 instead of a division by zero.
  const int chromaWidth = chromaRatioX > 0 ? blockWidth / chromaRatioX : 0;
  const int chromaHeight = chromaRatioY > 0 ? blockHeight / chromaRatioY : 0;
  lumaSad_ = FastestSad(blockWidth, blockHeight);
  chromaSad_ = FastestSad(chromaWidth, chromaHeight);
  lumaBlit_ = GetBlitFunction(blockWidth, blockHeight, 1);
  chromaBlit_ = GetBlitFunction(chromaWidth, chromaHeight, 1);
  if (chroma_) {
    if (!chromaBlit_) {
      std::printf("blockflow: no BLITCHROMA function for block size %dx%d", chromaWidth,
                  chromaHeight);
    }
    if (!chromaSad_) {
      std::printf("blockflow: no SADCHROMA function for block size %dx%d", chromaWidth,
                  chromaHeight);
    }
  } else {
    // Without chroma the pointer still has to be set, or HasKernels() would refuse a luma-only
    // plane.
    chromaSad_ = &ZeroSad;
  }
}

PlaneOfBlocks::~PlaneOfBlocks() = default;

// Blit functions are not part of the test, so a plane can pass without one.
bool PlaneOfBlocks::HasKernels() const { return !histograms_[0].empty() && lumaSad_ && chromaSad_; }

// Writes a complete level part and returns its length, by which a caller can step to the next
// part. blockVectors_ is left as it is.
int PlaneOfBlocks::WriteEmptyVectors(int* output) const {
  output[0] = VectorArraySize();
  for (int i = 0; i < blockCount_; ++i) {
    output[1 + 3 * i] = 0;
    output[2 + 3 * i] = 0;
    output[3 + 3 * i] = emptySad_;
  }
  return VectorArraySize();
}

// Must run before any SAD is taken, since the kernels read the pitches and planes set here. The
// frames are kept as plain pointers and have to outlive the search.
void PlaneOfBlocks::SetFrames(const LevelFrame* srcFrame, const LevelFrame* refFrame) {
  srcFrame_ = srcFrame;
  refFrame_ = refFrame;
  const int bits[3] = {kPlaneY, kPlaneU, kPlaneV};
  for (int i = 0; i < 3; ++i) {
    refPlanes_[i] = i == 0 || chroma_ ? refFrame->Plane(bits[i]) : nullptr;
    srcPitches_[i] = refPitches_[i] = 0;
  }
  srcPitches_[0] = srcFrame->Plane(kPlaneY)->Pitch();
  refPitches_[0] = refPlanes_[0]->Pitch();
  if (chroma_) {
    for (int i = 1; i < 3; ++i) {
      srcPitches_[i] = srcFrame->Plane(bits[i])->Pitch();
      refPitches_[i] = refPlanes_[i]->Pitch();
    }
    const int scale = pel_ == 2 ? 2 : 1;
    // The last position at which a chroma block still fits the padded plane, in half samples at
    // pel 2. An extended width of 48 with a chroma block of 4 gives 44, or 88 at pel 2.
    chromaLimitX_ = scale * (refPlanes_[1]->ExtendedWidth() - (blockWidth_ >> chromaShiftX_));
    chromaLimitY_ = scale * (refPlanes_[1]->ExtendedHeight() - (blockHeight_ >> chromaShiftY_));
  }
}

void PlaneOfBlocks::SearchLevel(const LevelFrame* srcFrame, const LevelFrame* refFrame,
                                int searchType, int searchRange, int coherenceWeight,
                                int weightSadLimit, int newVectorPenalty, int levelWeightScaling,
                                int searchFlags, int* output, const BlockVector* globalVector,
                                int verticalOffset, int zeroPenalty, int globalPenalty,
                                int badSadThreshold, int badSearchRange) {
  zeroVector_ = {0, verticalOffset, 0};
  badSadThreshold_ = badSadThreshold;
  badSearchRange_ = badSearchRange;
  const BlockVector g = *globalVector;
  // The global vector arrives in whole samples and is brought to this pel: (3, -1) at pel 2 with
  // an offset of 1 becomes (6, -1).
  globalPredictor_ = {pel_ * g.x, pel_ * g.y + verticalOffset, g.sad};
  output[0] = VectorArraySize();
  // Flags are added to those already set, so a bit passed once stays for later searches of this
  // plane.
  searchFlags_ |= static_cast<uint32_t>(searchFlags);
  SetFrames(srcFrame, refFrame);
  searchType_ = searchType;
  searchRange_ = searchRange;
  zeroPenalty_ = zeroPenalty;
  globalPenalty_ = globalPenalty;
  newVectorPenalty_ = newVectorPenalty;
  weightSadLimit_ = weightSadLimit;
  output_ = output;
  // The count covers one search of the level; a leftover one would raise the threshold in
  // SearchBlock from the start.
  badCount_.store(0);

  levelCoherenceWeight_ = coherenceWeight / (pel_ * pel_);
  if (levelWeightScaling == 1) {
    // levelScale_ is 1 << level, so level 2 multiplies the weight by 4 here, or by 16 in the
    // squared mode.
    levelCoherenceWeight_ *= levelScale_;
  } else if (levelWeightScaling == 2) {
    levelCoherenceWeight_ *= levelScale_ * levelScale_;
  }

  WorkingArea pattern;
  pattern.firstRow = 0;
  pattern.endRow = blockCountY_;
  pattern.planeY[0] = srcFrame->Plane(kPlaneY)->VPad();
  // The chroma planes are asked for their padding only when the frame has them.
  if (srcFrame->GetPlaneSet() & kPlaneU) pattern.planeY[1] = srcFrame->Plane(kPlaneU)->VPad();
  if (srcFrame->GetPlaneSet() & kPlaneV) pattern.planeY[2] = srcFrame->Plane(kPlaneV)->VPad();

  int stepX[3], stepY[3];
  stepX[0] = blockWidth_ - overlapX_;
  stepX[1] = stepX[2] = stepX[0] >> chromaShiftX_;
  stepY[0] = blockHeight_ - overlapY_;
  stepY[1] = stepY[2] = stepY[0] >> chromaShiftY_;

  if (blockCountY_ <= 0) return;
  // Rows overwrite blockVectors_ while others are running. Reading the rows above and below from
  // this copy means a block sees their predictions, however far those rows have got.
  neighbourVectors_ = blockVectors_;
  ParallelRows(0, blockCountY_, [&](int row) { SearchRow(row, pattern, stepX, stepY); });
}

// Works on its own copy of the area and writes just its own row of vectors and output, which lets
// rows run side by side.
void PlaneOfBlocks::SearchRow(int row, const WorkingArea& pattern, const int stepX[3],
                              const int stepY[3]) {
  WorkingArea area = pattern;
  int* rowOutput = output_ + 1 + row * blockCountX_ * 3;
  for (int i = 0; i < 3; ++i) area.planeY[i] += row * stepY[i];
  area.blockY = row;
  // Even rows run left to right and odd rows right to left; GatherPredictors uses the direction to
  // tell which neighbour in the row is already done.
  area.scanDirection = row % 2 == 0 ? 1 : -1;
  const bool reversed = area.scanDirection < 0;
  const int firstBlockX = reversed ? blockCountX_ - 1 : 0;

  const PaddedPlane* srcPlanes[3] = {srcFrame_->Plane(kPlaneY), srcFrame_->Plane(kPlaneU),
                                     srcFrame_->Plane(kPlaneV)};
  const int planeCount = chroma_ ? 3 : 1;
  for (int i = 0; i < planeCount; ++i) {
    area.planeX[i] = srcPlanes[i]->HPad() + (reversed ? (blockCountX_ - 1) * stepX[i] : 0);
  }

  const PaddedPlane& srcY = *srcPlanes[0];
  const int hp = srcY.HPad(), vp = srcY.VPad();
  const int paddedWidth = srcY.Width() + 2 * hp, paddedHeight = srcY.Height() + 2 * vp;
  // The padding a vector may reach into halves with each level: 16 samples become 4 at level 2.
  const int hs = hp >> level_, vs = vp >> level_;

  for (int k = 0; k < blockCountX_; ++k) {
    area.blockX = firstBlockX + k * area.scanDirection;
    area.blockIndex = area.blockX + row * blockCountX_;
    area.globalPredictor = globalPredictor_;
    for (int i = 0; i < planeCount; ++i) {
      area.srcBlock[i] = srcPlanes[i]->SubPlane(0) +
                         static_cast<intptr_t>(area.planeY[i]) * srcPitches_[i] + area.planeX[i];
    }
    area.blockCoherenceWeight = row == area.firstRow ? 0 : levelCoherenceWeight_;

    // Limits the block to the picture plus hs and vs samples around it, with exclusive upper
    // bounds. Width 64, padding 16, block width 8 and hs = 4 give the first column at pel 1 a
    // range of -4 to 59.
    area.maxX = pel_ * (paddedWidth + hs - blockWidth_ - area.planeX[0] - hp);
    area.maxY = pel_ * (paddedHeight - vp - blockHeight_ - area.planeY[0] + vs);
    area.minX = -pel_ * (area.planeX[0] - hp + hs);
    area.minY = -pel_ * (area.planeY[0] - vp + vs);

    area.predictor = blockVectors_[area.blockIndex];
    ClipToBounds(area, area.predictor);

    SearchBlock(area);

    // Placed by blockX, not by the order of visits, so a reversed row is still stored left to
    // right.
    int* out = rowOutput + 3 * area.blockX;
    out[0] = area.best.x;
    out[1] = area.best.y;
    out[2] = area.best.sad;
    if (k + 1 < blockCountX_) {
      for (int i = 0; i < planeCount; ++i) area.planeX[i] += area.scanDirection * stepX[i];
    }
  }
}

// The upper bounds are exclusive, hence the - 1; a clipped vector then passes Allowed().
void PlaneOfBlocks::ClipToBounds(const WorkingArea& area, BlockVector& v) const {
  if (v.x < area.minX) {
    v.x = area.minX;
  } else if (v.x >= area.maxX) {
    v.x = area.maxX - 1;
  }
  if (v.y < area.minY) {
    v.y = area.minY;
  } else if (v.y >= area.maxY) {
    v.y = area.maxY - 1;
  }
}

bool PlaneOfBlocks::Allowed(const WorkingArea& area, int x, int y) const {
  return area.minX <= x && x < area.maxX && area.minY <= y && y < area.maxY;
}

// Squared distance from the predictor times the weight, in 1/256: a weight of 1000 and a distance
// of (3, 4) cost 25000 >> 8 = 97. The differences are 64-bit so that the squares fit.
int64_t PlaneOfBlocks::CoherencePenalty(const WorkingArea& area, int x, int y) const {
  const int64_t dx = static_cast<int64_t>(area.predictor.x) - x;
  const int64_t dy = static_cast<int64_t>(area.predictor.y) - y;
  return (area.blockCoherenceWeight * (dx * dx + dy * dy)) >> 8;
}

const uint8_t* PlaneOfBlocks::ReferenceBlock(int plane, const WorkingArea& area, int x,
                                             int y) const {
  const PaddedPlane& ref = *refPlanes_[plane];
  const intptr_t pitch = refPitches_[plane];
  if (plane == 0) {
    if (pel_ == 2) {
      // At pel 2 positions count half samples. The low bits choose one of four sub-planes and the
      // rest the sample: planeX 16 with x = 5 gives 37, the horizontal half-sample plane at column
      // 18.
      const int X = 2 * area.planeX[0] + x;
      const int Y = 2 * area.planeY[0] + y;
      return ref.SubPlane(((Y & 1) << 1) | (X & 1)) + (Y >> 1) * pitch + (X >> 1);
    }
    // Holds the position at the first row and column, which matters for the zero vector because
    // SearchBlock measures it without a bounds check.
    return ref.SubPlane(0) + std::max(0, area.planeY[0] + y) * pitch +
           std::max(0, area.planeX[0] + x);
  }
  // The luma bounds keep a chroma block inside its plane only when the chroma grid is exactly
  // half the luma grid. With an odd overlap it falls behind, so the position is held inside.
  const int scale = pel_ == 2 ? 2 : 1;
  const int X = std::clamp(scale * area.planeX[plane] + (x >> chromaShiftX_), 0, chromaLimitX_);
  const int Y = std::clamp(scale * area.planeY[plane] + (y >> chromaShiftY_), 0, chromaLimitY_);
  if (pel_ == 2) return ref.SubPlane(((Y & 1) << 1) | (X & 1)) + (Y >> 1) * pitch + (X >> 1);
  return ref.SubPlane(0) + Y * pitch + X;
}

uint32_t PlaneOfBlocks::LumaSadAt(const WorkingArea& area, int x, int y) const {
  return lumaSad_(area.srcBlock[0], srcPitches_[0], ReferenceBlock(0, area, x, y), refPitches_[0]);
}

uint32_t PlaneOfBlocks::ChromaSadAt(const WorkingArea& area, int x, int y) const {
  // Without chroma the reference planes 1 and 2 are null, so this return has to come before they
  // are used.
  if (!chroma_) return 0;
  uint32_t sum =
      chromaSad_(area.srcBlock[1], srcPitches_[1], ReferenceBlock(1, area, x, y), refPitches_[1]) +
      chromaSad_(area.srcBlock[2], srcPitches_[2], ReferenceBlock(2, area, x, y), refPitches_[2]);
  // The shift can be as large as 32, which is undefined on a 32-bit value; in 64 bits it is valid
  // in both directions.
  const uint64_t wide = sum;
  return static_cast<uint32_t>(chromaSadShift_ >= 0 ? wide >> chromaSadShift_
                                                    : wide << -chromaSadShift_);
}

// Adds the cost terms from cheapest to dearest and stops once the best cost is reached, which
// saves SAD calls for hopeless vectors. A tie keeps the earlier vector. best.sad holds the plain
// SAD, while minCost includes the penalties.
bool PlaneOfBlocks::Evaluate(WorkingArea& area, int x, int y) {
  if (!Allowed(area, x, y)) return false;
  int64_t cost = CoherencePenalty(area, x, y);
  if (cost >= area.minCost) return false;
  const uint32_t luma = LumaSadAt(area, x, y);
  cost += Penalised(luma, newVectorPenalty_);
  if (cost >= area.minCost) return false;
  const uint32_t chroma = ChromaSadAt(area, x, y);
  cost += Penalised(chroma, newVectorPenalty_);
  if (cost >= area.minCost) return false;
  area.best = {x, y, static_cast<int32_t>(luma + chroma)};
  area.minCost = cost;
  return true;
}

// Like Evaluate(), but without the new-vector penalty, so a vector taken over from a neighbour is
// favoured over one found by searching.
bool PlaneOfBlocks::EvaluateNeighbour(WorkingArea& area, int x, int y) {
  if (!Allowed(area, x, y)) return false;
  int64_t cost = CoherencePenalty(area, x, y);
  if (cost >= area.minCost) return false;
  const uint32_t luma = LumaSadAt(area, x, y);
  cost += luma;
  if (cost >= area.minCost) return false;
  const uint32_t chroma = ChromaSadAt(area, x, y);
  if (cost + chroma >= area.minCost) return false;
  area.best = {x, y, static_cast<int32_t>(luma + chroma)};
  area.minCost = cost + chroma;
  return true;
}

// Collects the vectors of nearby blocks as candidates 1 to 3 and their median as candidate 0, then
// fixes the coherence weight of the block. It must run first in SearchBlock, since the cost
// functions depend on the predictor and weight set here.
void PlaneOfBlocks::GatherPredictors(WorkingArea& area) {
  const int dir = area.scanDirection;
  const bool ahead = (dir == 1 && area.blockX < blockCountX_ - 1) || (dir == -1 && area.blockX > 0);
  const bool behind =
      (dir == 1 && area.blockX > 0) || (dir == -1 && area.blockX < blockCountX_ - 1);
  const int index = area.blockIndex;
  BlockVector* c = area.candidates;

  // The block just finished in this row is read from blockVectors_, so it is a result of this
  // search; the other rows come from the copy.
  c[1] = behind ? blockVectors_[index - dir] : zeroVector_;
  c[2] = area.blockY != area.firstRow ? neighbourVectors_[index - blockCountX_] : zeroVector_;
  // Prefers the row below, whose vectors were predicted from the coarser level. The coarsest level
  // has no such prediction and uses the row above.
  if (area.blockY != area.endRow - 1 && !isCoarsest_ && ahead) {
    c[3] = neighbourVectors_[index + blockCountX_ + dir];
  } else if (area.blockY != area.firstRow && ahead) {
    c[3] = neighbourVectors_[index - blockCountX_ + dir];
  } else {
    c[3] = zeroVector_;
  }
  for (int i = 1; i <= 3; ++i) ClipToBounds(area, c[i]);

  // In the first row the vector above is just the zero vector, and a median would be pulled
  // towards it, so the neighbour in the row is used alone.
  if (area.blockY == area.firstRow) {
    c[0] = c[1];
  } else {
    c[0] = {Median(c[1].x, c[2].x, c[3].x), Median(c[1].y, c[2].y, c[3].y),
            std::max({c[1].sad, c[2].sad, c[3].sad})};
  }
  // With no coarser level to predict from, the median becomes the centre for the coherence
  // penalty.
  if (isCoarsest_) area.predictor = c[0];

  // The worse the predictor matched, the less a vector is held to it: the weight is multiplied
  // twice by limit / (limit + sad / 2). Weight 1000, limit 400 and SAD 800 give 1000 -> 500 ->
  // 250.
  const int64_t limit = weightSadLimit_;
  const int64_t d = limit + (area.predictor.sad >> 1);
  // A zero limit with a perfect predictor would divide by zero; the weight then vanishes, as it
  // does for any other predictor under a zero limit.
  area.blockCoherenceWeight =
      d == 0 ? 0
             : static_cast<int32_t>((static_cast<int64_t>(area.blockCoherenceWeight) * limit / d) *
                                    limit / d);
}

// Tries the zero, global and predicted vectors, then the neighbours, refines the winner, and falls
// back to a wide search when the match is still bad. The zero vector is taken unconditionally, so
// area.best is set before anything is compared with it.
void PlaneOfBlocks::SearchBlock(WorkingArea& area) {
  GatherPredictors(area);

  const uint32_t zeroChroma = ChromaSadAt(area, 0, 0);
  const uint32_t zeroLuma = LumaSadAt(area, zeroVector_.x, zeroVector_.y);
  area.best = {zeroVector_.x, zeroVector_.y, static_cast<int32_t>(zeroLuma + zeroChroma)};
  area.minCost = Penalised(area.best.sad, zeroPenalty_);

  BlockVector& global = area.globalPredictor;
  ClipToBounds(area, global);
  {
    const auto sad = static_cast<int32_t>(LumaSadAt(area, global.x, global.y) +
                                          ChromaSadAt(area, global.x, global.y));
    const int64_t cost = Penalised(sad, globalPenalty_);
    // Needs a strictly lower cost, so on a tie the zero vector stays.
    if (cost < area.minCost) {
      area.best = {global.x, global.y, sad};
      area.minCost = cost;
    }
  }
  {
    const BlockVector& p = area.predictor;
    const auto sad = static_cast<int32_t>(LumaSadAt(area, p.x, p.y) + ChromaSadAt(area, p.x, p.y));
    // The predictor competes with its plain SAD: its distance to itself is zero and no other
    // penalty applies.
    if (sad < area.minCost) {
      area.best = {p.x, p.y, sad};
      area.minCost = sad;
    }
  }
  for (int i = 0; i < 4; ++i) EvaluateNeighbour(area, area.candidates[i].x, area.candidates[i].y);

  RefineVector(area);

  const int found = area.best.sad;
  const int64_t bad = badCount_.load(std::memory_order_relaxed);
  // Each bad block so far raises the threshold by a sixteenth: 1000 becomes 1500 after 8. The wide
  // search therefore gets rarer as bad blocks pile up. The count is shared by the rows, and 64-bit
  // arithmetic holds the product.
  const int64_t threshold = badSadThreshold_ + static_cast<int64_t>(badSadThreshold_) * bad / 16;
  // The first two blocks of the level never start a wide search.
  if (area.blockIndex > area.firstRow * blockCountX_ + 1 && found > threshold) {
    badCount_.fetch_add(1);
    // The sign of badSearchRange_ picks the pattern, and 0 leaves the wide search out. Both are
    // centred on the zero vector rather than on the best one, to get away from a poor local match.
    if (badSearchRange_ > 0) {
      SearchMultiHexagon(area, badSearchRange_ * pel_, 0, 0);
    } else if (badSearchRange_ < 0) {
      // A range of -8 at pel 2 gives the radii 1, 3, and so on to 15. The rings stop early once
      // the SAD falls below a quarter of what it was.
      for (int r = 1; r < -badSearchRange_ * pel_; r += pel_) {
        SearchSquareRing(area, r, pel_, 0, 0);
        if (area.best.sad < found / 4) break;
      }
    }
    // The rings above move in steps of pel_, so the positions between are tried around the new
    // best. At pel 1 there are none and the loop does not run.
    const int bx = area.best.x, by = area.best.y;
    for (int r = 1; r < pel_; ++r) SearchSquareRing(area, r, 1, bx, by);
  }
  // Stored before the next block of the row starts, which reads it as its first candidate.
  blockVectors_[area.blockIndex] = area.best;
}

}  // namespace hqc::block_flow
