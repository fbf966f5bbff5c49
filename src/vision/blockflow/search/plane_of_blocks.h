// The block grid of one pyramid level and its search.
//
// Vectors are in units of 1/pel sample of the level. A candidate's cost is the coherence penalty
// (weight * squared distance to the block's predictor) >> 8, plus the luma and chroma SADs, each
// penalised as t + ((t * w) >> 8); weights and penalties are in 1/256 units. A candidate replaces
// the best only at a strictly lower cost, so the first of equal candidates stays. Costs are formed
// in 64 bits, the same for every candidate.
//
// A level search runs its block rows as oneTBB tasks and returns when all are done. Rows meander:
// even rows left to right, odd rows right to left. A block reads its neighbours in other rows from
// a copy of the vectors taken before the search, so the result does not depend on the order in
// which rows run, apart from the bad-block count. One search at a time per plane.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "vision/blockflow/block_vector.h"
#include "vision/blockflow/kernels/blit.h"
#include "vision/blockflow/kernels/sad.h"
#include "vision/blockflow/pyramid/level_frame.h"

namespace hqc::block_flow {

class Motions;

// Bits of a plane's search flags.
inline constexpr uint32_t kSearchBackward = 64;
inline constexpr uint32_t kSearchCoarsest = 128;
inline constexpr uint32_t kSearchChroma = 2048;

class PlaneOfBlocks {
 public:
  // The state of one row task, copied from a template per row.
  struct WorkingArea {
    virtual ~WorkingArea() = default;

    // The block's top-left sample in the Y, U and V planes, padding included.
    int planeX[3] = {};
    int planeY[3] = {};
    int blockX = 0;
    int blockY = 0;
    int blockIndex = 0;
    int scanDirection = 1;
    BlockVector globalPredictor;
    int firstRow = 0;
    int endRow = 0;
    const uint8_t* srcBlock[3] = {};
    BlockVector best;
    int64_t minCost = 0;
    BlockVector predictor;
    // The median, left, upper and third candidates; the rest is spare room.
    BlockVector candidates[20];
    // An allowed vector has minX <= x < maxX and minY <= y < maxY.
    int minX = 0;
    int minY = 0;
    int maxX = 0;
    int maxY = 0;
    int blockCoherenceWeight = 0;
  };

  PlaneOfBlocks(int blockCountX, int blockCountY, int blockWidth, int blockHeight, int pel,
                int level, int searchFlags, int overlapX, int overlapY, int chromaRatioX,
                int chromaRatioY, int chromaSadScale);
  ~PlaneOfBlocks();
  PlaneOfBlocks(const PlaneOfBlocks&) = delete;
  PlaneOfBlocks& operator=(const PlaneOfBlocks&) = delete;

  // Whether a search can run: a pel of 1 or 2 and the kernels that a search calls, the luma SAD
  // and with chroma the chroma SAD. A grid of negative counts, or of more blocks than a level
  // array of int length holds, has no blocks.
  bool HasKernels() const;

  // Finds a vector for every block of the level and writes the level array at `output`: its
  // length 1 + 3 * BlockCount(), then x, y and sad per block in raster order. The frames must be of
  // this level, with the chroma planes when chroma takes part.
  void SearchLevel(const LevelFrame* srcFrame, const LevelFrame* refFrame, int searchType,
                   int searchRange, int coherenceWeight, int weightSadLimit, int newVectorPenalty,
                   int levelWeightScaling, int searchFlags, int* output,
                   const BlockVector* globalVector, int verticalOffset, int zeroPenalty,
                   int globalPenalty, int badSadThreshold, int badSearchRange);

  // Searches the level again on this plane's grid, starting from vectors of another grid. Runs on
  // the calling thread. `searchType` is a bit set here: each pattern in it runs in turn.
  void RecalculateLevel(const Motions* oldVectors, const LevelFrame* srcFrame,
                        const LevelFrame* refFrame, int searchType, int searchRange,
                        int coherenceWeight, int weightSadLimit, int newVectorPenalty,
                        int searchFlags, int* output, int verticalOffset, int recalcSadThreshold,
                        int predictorSmoothing);

  int VectorArraySize() const { return 1 + 3 * blockCount_; }
  // Writes the length, then (0, 0, emptySad) per block; returns the length.
  int WriteEmptyVectors(int* output) const;
  std::vector<BlockVector> CopyVectors() const { return blockVectors_; }

  // Fills this plane's vectors from the coarser level's, scaled to this level. The wide form takes
  // the SAD sum in 64 bits, for blocks of 280 samples and more.
  void PredictFromCoarserLevel(const PlaneOfBlocks& coarser);
  void PredictFromCoarserLevelWide(const PlaneOfBlocks& coarser);
  // Refines the x and y of `globalVector` to the mode of this level's vectors, in units of the
  // finer level; its sad is left alone. Components past +-pel * 8192 are not counted; with none
  // counted in x or in y (no blocks, or all of them past that) the vector is left as it was.
  void EstimateGlobalVector(BlockVector* globalVector);

  // The search of one block, and the parts of it.
  void SearchBlock(WorkingArea& area);
  void GatherPredictors(WorkingArea& area);
  void RefineVector(WorkingArea& area);
  void SearchAxisWalk(WorkingArea& area, int step);
  void SearchShrinkingStep(WorkingArea& area, int firstStep);
  void SearchDiamond(WorkingArea& area, int step);
  void SearchSquareRing(WorkingArea& area, int radius, int step, int cx, int cy);
  void SearchHexagon(WorkingArea& area, int range);
  void SearchMultiHexagon(WorkingArea& area, int range, int cx, int cy);
  void SearchCross(WorkingArea& area, int start, int rangeX, int rangeY, int cx, int cy);

  // The full evaluation of a vector, with the new-vector penalty; true when it became the best.
  bool Evaluate(WorkingArea& area, int x, int y);
  // The evaluation of a neighbour candidate, without that penalty.
  bool EvaluateNeighbour(WorkingArea& area, int x, int y);

  int BlockCountX() const { return blockCountX_; }
  int BlockCountY() const { return blockCountY_; }
  int BlockCount() const { return blockCount_; }
  int Pel() const { return pel_; }
  int Level() const { return level_; }
  uint32_t SearchFlags() const { return searchFlags_; }
  int LevelCoherenceWeight() const { return levelCoherenceWeight_; }
  int BadCount() const { return badCount_.load(std::memory_order_relaxed); }
  const std::vector<BlockVector>& Vectors() const { return blockVectors_; }
  std::vector<BlockVector>& Vectors() { return blockVectors_; }
  SadFunction LumaSad() const { return lumaSad_; }
  SadFunction ChromaSad() const { return chromaSad_; }
  BlitFunction LumaBlit() const { return lumaBlit_; }
  BlitFunction ChromaBlit() const { return chromaBlit_; }
  // Replaces the luma kernel, so that a test can see which vectors a search measures.
  void SetLumaSadForTesting(SadFunction sad) { lumaSad_ = sad; }

 private:
  template <bool Wide>
  void Predict(const PlaneOfBlocks& coarser);
  void SetFrames(const LevelFrame* srcFrame, const LevelFrame* refFrame);
  void SearchRow(int row, const WorkingArea& pattern, const int stepX[3], const int stepY[3]);
  void ClipToBounds(const WorkingArea& area, BlockVector& v) const;
  bool Allowed(const WorkingArea& area, int x, int y) const;
  int64_t CoherencePenalty(const WorkingArea& area, int x, int y) const;
  const uint8_t* ReferenceBlock(int plane, const WorkingArea& area, int x, int y) const;
  uint32_t LumaSadAt(const WorkingArea& area, int x, int y) const;
  uint32_t ChromaSadAt(const WorkingArea& area, int x, int y) const;

  int blockCountX_;
  int blockCountY_;
  int blockWidth_;
  int blockHeight_;
  int blockCount_;
  int pel_;
  int pelShift_;
  int levelScale_;
  int level_;
  uint32_t searchFlags_;
  int overlapX_;
  int overlapY_;
  int chromaRatioX_;
  int chromaShiftX_;
  int chromaRatioY_;
  int chromaShiftY_;
  int chromaSadScale_;
  int chromaSadShift_;
  SadFunction lumaSad_ = nullptr;
  BlitFunction lumaBlit_ = nullptr;
  BlitFunction chromaBlit_ = nullptr;
  SadFunction chromaSad_ = nullptr;
  std::vector<BlockVector> blockVectors_;
  // The vectors as they were before the search in progress, which rows read of each other.
  std::vector<BlockVector> neighbourVectors_;
  bool isCoarsest_;
  bool chroma_;
  std::vector<int32_t> histograms_[2];
  int emptySad_;

  // The search in progress.
  const LevelFrame* srcFrame_ = nullptr;
  const LevelFrame* refFrame_ = nullptr;
  const PaddedPlane* refPlanes_[3] = {};
  int srcPitches_[3] = {};
  int refPitches_[3] = {};
  // The last chroma block positions inside the reference planes, in 1/pel units.
  int chromaLimitX_ = 0;
  int chromaLimitY_ = 0;
  BlockVector zeroVector_;
  int searchType_ = 0;
  int searchRange_ = 0;
  int weightSadLimit_ = 0;
  int newVectorPenalty_ = 0;
  int zeroPenalty_ = 0;
  int globalPenalty_ = 0;
  int badSadThreshold_ = 0;
  int badSearchRange_ = 0;
  std::atomic<int32_t> badCount_ = 0;
  BlockVector globalPredictor_;
  int levelCoherenceWeight_ = 0;
  int* output_ = nullptr;
  const Motions* oldVectors_ = nullptr;
  int predictorSmoothing_ = 0;
  int recalcSadThreshold_ = 0;
};

}  // namespace hqc::block_flow
