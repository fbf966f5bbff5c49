/*
 * Runs a block search from the coarsest pyramid level to the finest, with one PlaneOfBlocks per
 * level and planes_[0] the finest. Each level takes predictions from the level just searched, so
 * the order of levels matters. Results are kept in the planes, for export as matrices, and also
 * written to a flat int array: two header ints, then one part per level, coarsest first.
 * DivideFinest extends such an array with the finest level split into quarter blocks.
 */
#include "vision/blockflow/search/group_of_planes.h"

#include <algorithm>
#include <cstdint>

namespace hqc::block_flow {
namespace {

// Blocks of at least this many samples predict with the SAD sum in 64 bits.
constexpr int kWidePredictionArea = 280;
// No pyramid of int sizes has more levels.
constexpr int kMostLevels = 31;

// For 3, 9 and 5 this is max(3, min(9, 5)) = 5.
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

// Taking the median of x and y separately can mix two vectors into one that none of the inputs
// has. (1, 5), (2, 1) and (3, 3) give (2, 3), which matches none, so the first vector (1, 5) is
// returned; the order of arguments therefore matters.
void MedianVector(int& x, int& y, int ax, int ay, int bx, int by, int cx, int cy) {
  x = Median(ax, bx, cx);
  y = Median(ay, by, cy);
  const bool isOne = (x == ax && y == ay) || (x == bx && y == by) || (x == cx && y == cy);
  if (!isOne) {
    x = ax;
    y = ay;
  }
}

GroupOfPlanes::GroupOfPlanes(int blockWidth, int blockHeight, int levelCount, int pel,
                             int searchFlags, int overlapX, int overlapY, int blockCountX,
                             int blockCountY, int ratioX, int ratioY, int chromaSadScale)
    : blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      levelCount_(std::clamp(levelCount, 0, kMostLevels)),
      searchFlags_(static_cast<uint32_t>(searchFlags)) {
  // Counted in 64 bits, so that grids far outside a searchable one stay defined.
  const int64_t stepX = int64_t{blockWidth} - overlapX, stepY = int64_t{blockHeight} - overlapY;
  const int64_t coveredWidth = stepX * blockCountX + overlapX;
  const int64_t coveredHeight = stepY * blockCountY + overlapY;
  auto count = [](int64_t covered, int overlap, int64_t step, int level) {
    if (step <= 0) return 0;
    // Same rule as LargestLevelCount, so a level count within that limit leaves at least one block
    // per level. A covered width of 1920 with overlap 8 and step 8 gives (960 - 8) / 8 = 119
    // columns at level 1.
    const int64_t blocks = ((covered >> std::min(level, 62)) - overlap) / step;
    return static_cast<int>(std::clamp<int64_t>(blocks, 0, INT32_MAX));
  };
  for (int i = 0; i < levelCount_; ++i) {
    const int countX = count(coveredWidth, overlapX, stepX, i);
    const int countY = count(coveredHeight, overlapY, stepY, i);
    // Only the last level carries the coarsest flag, and only level 0 works at the given pel; the
    // levels above it use 1. With a single level, both apply to the same plane.
    const int flags = searchFlags | (i == levelCount_ - 1 ? static_cast<int>(kSearchCoarsest) : 0);
    planes_.push_back(std::make_unique<PlaneOfBlocks>(countX, countY, blockWidth, blockHeight,
                                                      i == 0 ? pel : 1, i, flags, overlapX,
                                                      overlapY, ratioX, ratioY, chromaSadScale));
  }
}

GroupOfPlanes::~GroupOfPlanes() = default;

bool GroupOfPlanes::HasKernels() const {
  return std::all_of(planes_.begin(), planes_.end(),
                     [](const auto& plane) { return plane->HasKernels(); });
}

int GroupOfPlanes::ArraySize() const {
  // Starts at 2 for the header ints that Search and WriteDefaults fill before the first part.
  int size = 2;
  for (const auto& plane : planes_) size += plane->VectorArraySize();
  return size;
}

int GroupOfPlanes::FinestArraySize() const {
  return planes_.empty() ? 0 : planes_[0]->VectorArraySize();
}

void GroupOfPlanes::Search(const FramePyramid& src, const FramePyramid& ref, int searchType,
                           int searchRange, int finestSearchRange, int coherenceWeight,
                           int weightSadLimit, int newVectorPenalty, int levelWeightScaling,
                           bool useGlobalPredictor, int searchFlags, int* vectors,
                           int verticalOffset, int zeroPenalty, int globalPenalty,
                           int badSadThreshold, int badSearchRange) {
  searchFlags_ |= static_cast<uint32_t>(searchFlags);
  // The header is written even when there are no levels, so `vectors` must have room for at least
  // two ints.
  vectors[0] = ArraySize();
  vectors[1] = 1;
  if (levelCount_ == 0) return;
  int* part = vectors + 2;

  BlockVector global{0, 0, -1};
  // Without the global predictor `global` stays at (0, 0), and its penalty is then the one for the
  // zero vector.
  const int globalPredictorPenalty = useGlobalPredictor ? globalPenalty : zeroPenalty;
  auto levelSearchType = [&](int level) {
    if (level == 0 || levelCount_ == 1) return searchType;
    // Coarser levels use pattern 8 whatever was asked, except that 64 and 128 are kept on every
    // level.
    return searchType == 64 || searchType == 128 ? searchType : 8;
  };
  auto searchLevel = [&](int level) {
    planes_[level]->SearchLevel(src.Level(level), ref.Level(level), levelSearchType(level),
                                level == 0 ? finestSearchRange : searchRange, coherenceWeight,
                                weightSadLimit, newVectorPenalty, levelWeightScaling, searchFlags,
                                part, &global, level == 0 ? verticalOffset : 0, zeroPenalty,
                                globalPredictorPenalty, badSadThreshold, badSearchRange);
    // Moves on by the size of the part just written, so calling this out of order would misplace
    // the parts in the array.
    part += planes_[level]->VectorArraySize();
  };

  // The coarsest level has nothing above it to predict from, so it is searched before the loop.
  searchLevel(levelCount_ - 1);
  // A 16x16 block has 256 samples and takes the narrow path, a 24x12 block has 288 and takes the
  // wide one.
  const bool wide = blockWidth_ * blockHeight_ >= kWidePredictionArea;
  for (int level = levelCount_ - 2; level >= 0; --level) {
    // Both the global vector and the predictions read the results of level + 1, so they must come
    // after its search and before the search of this level.
    if (useGlobalPredictor) planes_[level + 1]->EstimateGlobalVector(&global);
    if (wide) {
      planes_[level]->PredictFromCoarserLevelWide(*planes_[level + 1]);
    } else {
      planes_[level]->PredictFromCoarserLevel(*planes_[level + 1]);
    }
    searchLevel(level);
  }
}

int GroupOfPlanes::RecalculateFinest(const Motions& motions, const FramePyramid& src,
                                     const FramePyramid& ref, int searchType, int searchRange,
                                     int coherenceWeight, int weightSadLimit, int newVectorPenalty,
                                     int searchFlags, int* vectors, int verticalOffset,
                                     int recalcSadThreshold, int predictorSmoothing) {
  searchFlags_ |= static_cast<uint32_t>(searchFlags);
  vectors[0] = ArraySize();
  vectors[1] = 1;
  if (levelCount_ == 0) return 0;
  // Searches the finest level alone, starting from `motions`; the coarser planes are left
  // untouched.
  planes_[0]->RecalculateLevel(&motions, src.Level(0), ref.Level(0), searchType, searchRange,
                               coherenceWeight, weightSadLimit, newVectorPenalty, searchFlags,
                               vectors + 2, verticalOffset, recalcSadThreshold, predictorSmoothing);
  return FinestArraySize();
}

void GroupOfPlanes::WriteDefaults(int* vectors) const {
  vectors[0] = ArraySize();
  // A 0 here, where Search writes 1, marks an array of defaults. The parts follow in the same
  // order as after a search, coarsest first.
  vectors[1] = 0;
  int* part = vectors + 2;
  for (int level = levelCount_ - 1; level >= 0; --level) {
    part += planes_[level]->WriteEmptyVectors(part);
  }
}

std::vector<BlockVector> GroupOfPlanes::FinestVectors() const {
  return planes_.empty() ? std::vector<BlockVector>() : planes_[0]->CopyVectors();
}

cv::Mat GroupOfPlanes::ExportLevel(int level) const {
  // A level outside the group yields an empty matrix instead of an error.
  if (level < 0 || level >= static_cast<int>(planes_.size())) return {};
  const PlaneOfBlocks& plane = *planes_[level];
  cv::Mat out = cv::Mat::zeros(plane.BlockCountY(), plane.BlockCountX(), CV_32SC3);
  const std::vector<BlockVector>& v = plane.Vectors();
  for (int row = 0; row < plane.BlockCountY(); ++row) {
    auto* line = out.ptr<cv::Vec3i>(row);
    for (int column = 0; column < plane.BlockCountX(); ++column) {
      // Vectors are stored row by row: in a grid 4 blocks wide, row 1, column 2 is entry 6.
      const BlockVector& b = v[static_cast<size_t>(row) * plane.BlockCountX() + column];
      line[column] = {b.x, b.y, b.sad};
    }
  }
  return out;
}

std::vector<cv::Mat> GroupOfPlanes::ExportLevels() const {
  std::vector<cv::Mat> levels;
  for (int level = 0; level < levelCount_; ++level) levels.push_back(ExportLevel(level));
  return levels;
}

size_t GroupOfPlanes::DividedArraySize() const {
  const size_t blocks = planes_.empty() ? 0 : static_cast<size_t>(planes_[0]->BlockCount());
  // Every block becomes four of 3 ints each, hence 12, plus one int that precedes them; 100 blocks
  // add 1201 ints.
  return static_cast<size_t>(ArraySize()) + 1 + 12 * blocks;
}

// `vectors` must already hold the array of a search or of WriteDefaults, since the finest part is
// read from it. `length` counts ints, and a short buffer is refused before anything is written.
bool GroupOfPlanes::DivideFinest(int* vectors, size_t length) const {
  if (planes_.empty() || length < DividedArraySize()) return false;
  const PlaneOfBlocks& finest = *planes_[0];
  const int* part = vectors + 2;
  // Skips the coarser parts, because the finest one is stored last.
  for (int level = levelCount_ - 1; level > 0; --level) part += planes_[level]->VectorArraySize();
  int* out = vectors + (part - vectors) + finest.VectorArraySize();
  *out++ = -1;
  const int countX = finest.BlockCountX(), countY = finest.BlockCountY();
  const int dividedX = 2 * countX;
  for (int by = 0; by < countY; ++by) {
    for (int bx = 0; bx < countX; ++bx) {
      // Each part opens with one int before its vectors, hence the 1; block 6 starts at part + 19.
      const int* v = part + 1 + 3 * (by * countX + bx);
      for (int sub = 0; sub < 4; ++sub) {
        // Bit 0 of `sub` picks the column and bit 1 the row, so block (2, 1) fills columns 4 and 5
        // of rows 2 and 3.
        const int sx = 2 * bx + (sub & 1), sy = 2 * by + (sub >> 1);
        int* d = out + 3 * (static_cast<size_t>(sy) * dividedX + sx);
        d[0] = v[0];
        d[1] = v[1];
        // A quarter of the area gets a quarter of the SAD, 400 becoming 100, while the vector is
        // passed on unchanged.
        d[2] = v[2] >> 2;
      }
    }
  }
  return true;
}

}  // namespace hqc::block_flow
