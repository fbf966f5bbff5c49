/*
 * Turns the parameters of a block search into a checked configuration and runs it on pairs of
 * super frames. The constructor derives the image size from a Super, settles the block grid and
 * level count, and builds two pyramids plus the GroupOfPlanes that does the searching. Problems
 * that rule out a search clear usable_, which nothing sets again, and Search then refuses to run.
 * A calculation lays the two pyramids over the callers' planes, lets the group search them, and
 * exports vectors from the group. Pyramids, group and result array are reused by each calculation,
 * so calls must not overlap.
 */
#include "vision/blockflow/search/analyse.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/log.h"

namespace hqc::block_flow {
namespace {

// Width comes first and only exact pairs count: 48x24 is listed, 48x32 is not, and 8x1 does not
// admit 1x8. Keep the array length equal to the number of pairs, because a missing entry would be
// filled with {0, 0} and a 0x0 block would be accepted.
constexpr std::array<std::pair<int, int>, 48> kAllowedBlockSizes = {{
    {64, 64}, {64, 48}, {64, 32}, {64, 16},                             //
    {48, 64}, {48, 48}, {48, 24}, {48, 12},                             //
    {32, 64}, {32, 32}, {32, 24}, {32, 16}, {32, 8},                    //
    {24, 48}, {24, 32}, {24, 24}, {24, 12}, {24, 6},                    //
    {16, 64}, {16, 32}, {16, 16}, {16, 12}, {16, 8}, {16, 4}, {16, 2},  //
    {12, 48}, {12, 24}, {12, 16}, {12, 12}, {12, 6}, {12, 3},           //
    {8, 32},  {8, 16},  {8, 8},   {8, 4},   {8, 2},  {8, 1},            //
    {6, 24},  {6, 12},  {6, 6},   {6, 3},                               //
    {4, 8},   {4, 4},   {4, 2},                                         //
    {3, 6},   {3, 3},                                                   //
    {2, 4},   {2, 2},
}};

// Fields of the pyramid's parameter record and the widths the analysis reads them with.
bool FitsBits(int value, int bits) {
  // The shift is done in 64 bits so that 31 bits stays defined and admits every non-negative int;
  // 8 bits admits 0 to 255.
  return value >= 0 && static_cast<int64_t>(value) < (int64_t{1} << bits);
}

int SaturatedInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// Each block after the first adds one step, so the count is (size - overlap) / step. For 1920x1080
// with 16x16 blocks and overlap 8 the step is 8, giving (1920 - 8) / 8 = 239 columns and (1080 -
// 8) / 8 = 134 rows.
void SearchGrid(int width, int height, int blockWidth, int blockHeight, int& overlapX,
                int& overlapY, int& blockCountX, int& blockCountY) {
  // Counted in 64 bits, so that sizes and overlaps far outside a searchable grid stay defined.
  const int64_t stepX = int64_t{blockWidth} - overlapX, stepY = int64_t{blockHeight} - overlapY;
  blockCountX = stepX > 0 ? SaturatedInt((int64_t{width} - overlapX) / stepX) : 0;
  blockCountY = stepY > 0 ? SaturatedInt((int64_t{height} - overlapY) / stepY) : 0;
  // One short direction drops the overlap of both. A 20x20 area with 16x16 blocks and overlap 8
  // counts (20 - 8) / 8 = 1, so the overlaps become 0 and the grid is 20 / 16 = 1 block each way.
  // Callers must use the overlaps as they come back.
  if (blockCountX < 2 || blockCountY < 2) {
    overlapX = overlapY = 0;
    blockCountX = blockWidth > 0 ? width / blockWidth : 0;
    blockCountY = blockHeight > 0 ? height / blockHeight : 0;
  }
}

int LargestLevelCount(int blockCountX, int blockCountY, int blockWidth, int blockHeight,
                      int overlapX, int overlapY) {
  const int64_t stepX = int64_t{blockWidth} - overlapX, stepY = int64_t{blockHeight} - overlapY;
  if (stepX <= 0 || stepY <= 0) return 0;
  // The area actually covered by blocks is halved, not the image, so a remainder at the right or
  // bottom edge adds no level. GroupOfPlanes sizes its levels by the same formula, and the two
  // must stay in step.
  const int64_t coveredWidth = blockCountX * stepX + overlapX;
  const int64_t coveredHeight = blockCountY * stepY + overlapY;
  int levels = 0;
  // With 239x134 blocks of 16 and overlap 8 the covered area is 1920x1080. At shift 6 the height
  // is 16 and (16 - 8) / 8 = 1 still holds a block, at shift 7 it is 8 and holds none, so shifts 0
  // to 6 give 7 levels.
  while (levels < 31 && ((coveredWidth >> levels) - overlapX) / stepX >= 1 &&
         ((coveredHeight >> levels) - overlapY) / stepY >= 1) {
    ++levels;
  }
  return levels;
}

bool ScalePerBlock(int value, int blockWidth, int blockHeight, int& scaled) {
  int64_t product = 0;
  // The block area of two ints fits in 64 bits, but its product with a third may not, hence the
  // overflow check on this step alone.
  if (__builtin_mul_overflow(static_cast<int64_t>(blockWidth) * blockHeight, value, &product)) {
    return false;
  }
  // Dividing last keeps small blocks from losing the value: 10 on a 4x4 block gives 160 / 64 = 2,
  // where 16 / 64 first would give 0. A 16x16 block turns 400 into 1600.
  const int64_t result = product / 64;
  if (result < INT32_MIN || result > INT32_MAX) return false;
  scaled = static_cast<int>(result);
  return true;
}

bool IsAllowedBlockSize(int width, int height) {
  return std::find(kAllowedBlockSizes.begin(), kAllowedBlockSizes.end(),
                   std::make_pair(width, height)) != kAllowedBlockSizes.end();
}

// The flag is 1 shifted left by the method for 0 to 7. Method 2 has no case of its own and shares
// 4 with every value outside that range.
int SearchTypeOf(int searchMethod) {
  switch (searchMethod) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 3:
      return 8;
    case 4:
      return 16;
    case 5:
      return 32;
    case 6:
      return 64;
    case 7:
      return 128;
    default:
      return 4;
  }
}

int SearchRangeOf(int searchMethod, int range) {
  // Only method 1 may run with a range of 0; the others are raised to at least 1, and negative
  // ranges are lifted to the same floors.
  return std::max(range, searchMethod == 1 ? 0 : 1);
}

bool LoadSuperFrame(FramePyramid& pyramid, int planeSet, const std::vector<cv::Mat>& planes) {
  const bool needsChroma = (planeSet & (kPlaneU | kPlaneV)) != 0;
  bool fits = planes.size() == 1 || planes.size() == 3;
  fits = fits && (!needsChroma || planes.size() == 3);
  // Testing `fits` before the index keeps planes[i] within the vector when the count was already
  // refused. Columns must match exactly, while extra rows are accepted.
  for (size_t i = 0; fits && i < (needsChroma ? 3u : 1u); ++i) {
    const int columns = i == 0 ? pyramid.LumaColumns() : pyramid.ChromaColumns();
    const int rows = i == 0 ? pyramid.LumaRows() : pyramid.ChromaRows();
    const cv::Mat& plane = planes[i];
    fits = plane.type() == CV_8UC1 && plane.cols == columns && plane.rows >= rows;
  }
  if (!fits) {
    LOG(E) << "super error!";
    return false;
  }
  // Each plane with its own row stride: a plane may be a view into a wider matrix.
  const bool three = planes.size() == 3;
  auto pitchOf = [&](size_t i) { return three ? static_cast<int>(planes[i].step[0]) : 0; };
  pyramid.Update(planeSet, planes[0].data, static_cast<int>(planes[0].step[0]),
                 three ? planes[1].data : nullptr, pitchOf(1), three ? planes[2].data : nullptr,
                 pitchOf(2));
  return true;
}

// Construction runs to its end even after a refused parameter, so the getters and the group exist
// in every case; check Usable() before relying on them.
Analyse::Analyse(const std::shared_ptr<Super>& super, int blockWidth, int blockHeight, int overlapX,
                 int overlapY, bool chroma, int requestedLevels, bool backward, int chromaSadScale,
                 int searchMethod, int searchRange, int finestSearchRange, int coherenceWeight,
                 int weightSadLimit, int levelWeightScaling, bool useGlobalPredictor,
                 int newVectorPenalty, int zeroPenalty, int globalPenalty, int badSadThreshold,
                 int badSearchRange)
    : blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      overlapX_(overlapX),
      overlapY_(overlapY),
      ratioY_(1 + chroma),
      ratioX_(1 + chroma),
      chromaSadScale_(chromaSadScale) {
  const int superPel = super->Pel(), superWidth = super->SuperWidth(),
            superHeight = super->Height(), superHPad = super->HPad(), superVPad = super->VPad(),
            superPlanes = super->GetPlaneSet(), superLevels = super->LevelCount();
  const bool readable = FitsBits(superPel, 8) && FitsBits(superWidth, 31) &&
                        FitsBits(superHeight, 16) && FitsBits(superHPad, 8) &&
                        FitsBits(superVPad, 8) && FitsBits(superPlanes, 8) &&
                        FitsBits(superLevels, 8);
  // A Super whose layout could not be built reports no levels and sizes of 0, and is caught here.
  // Padding of half the super width or more leaves no image: 64 columns with pads of 32 leave 64 -
  // 2 * 32 = 0.
  if (!readable || superHeight == 0 || superHPad >= superWidth / 2 || superPel < 1 ||
      superPel > 4 || superPlanes > kPlanesYuv || superLevels == 0) {
    LOG(V) << "BlockAnalysis: wrong super clip parameters";
    usable_ = false;
  }
  height_ = superHeight;
  width_ = superWidth - 2 * superHPad;

  srcPyramid_ = std::make_unique<FramePyramid>(superLevels, width_, height_, superPel, superHPad,
                                               superVPad, superPlanes, ratioX_, ratioY_);
  refPyramid_ = std::make_unique<FramePyramid>(superLevels, width_, height_, superPel, superHPad,
                                               superVPad, superPlanes, ratioX_, ratioY_);

  if (!IsAllowedBlockSize(blockWidth, blockHeight)) {
    LOG(V) << "BlockAnalysis: Invalid block size: " << blockWidth << " x " << blockHeight;
    usable_ = false;
  }
  pel_ = superPel;
  // Stricter than the range check above: a pel of 3 or 4 passes there and is refused here.
  if (pel_ != 1 && pel_ != 2) {
    LOG(V) << "BlockAnalysis: pel has to be 1 or 2";
    usable_ = false;
  }
  if (overlapX < 0 || overlapY < 0 || overlapX > blockWidth / 2 || overlapY > blockHeight / 2) {
    LOG(V) << "BlockAnalysis: overlap must be less or equal than half block size";
    // A larger overlap is still searched; a negative one, or one of a whole block, is not.
    if (overlapX < 0 || overlapY < 0 || overlapX >= blockWidth || overlapY >= blockHeight) {
      usable_ = false;
    }
  }
  // This check and the two after it only log; usable_ is left as it is.
  if (overlapX % ratioX_ != 0 || overlapY % ratioY_ != 0) {
    LOG(V) << "BlockAnalysis: wrong overlap for the colorspace subsampling";
  }
  if (blockWidth < 8 || blockHeight < 8) {
    LOG(V) << "BlockAnalysis: Block sizes must be 8 or more for divide mode";
  }
  if (overlapX % (2 * ratioX_) != 0 || overlapY % (2 * ratioY_) != 0) {
    LOG(V) << "BlockAnalysis: wrong overlap for the colorspace subsampling for divide mode";
  }

  // May set overlapX_ and overlapY_ to 0, so everything from here on has to read the members and
  // not the constructor's arguments.
  SearchGrid(width_, height_, blockWidth_, blockHeight_, overlapX_, overlapY_, blockCountX_,
             blockCountY_);
  const int largest = LargestLevelCount(blockCountX_, blockCountY_, blockWidth_, blockHeight_,
                                        overlapX_, overlapY_);
  // A request below 1 counts back from the largest possible number: with 7 levels possible, 0 asks
  // for 7 and -2 for 5. The result can drop below 1, which the check on the range refuses.
  levelCount_ = requestedLevels >= 1 ? requestedLevels : largest + requestedLevels;
  if (superLevels < levelCount_) {
    LOG(V) << "BlockAnalysis: it is not enough levels  in super clip (" << superLevels
           << "), while BlockAnalysis asks " << levelCount_;
    usable_ = false;
  }
  if (levelCount_ < 1 || levelCount_ > largest) {
    LOG(V) << "BlockAnalysis: non-valid number of levels (" << levelCount_ << ")";
    usable_ = false;
  }

  backward_ = backward;
  // Evaluation stops at the first value that does not fit, leaving the later members at 0; that is
  // harmless to a search because the analysis becomes unusable. The penalties below are taken as
  // given, without scaling to the block.
  if (!ScalePerBlock(coherenceWeight, blockWidth_, blockHeight_, coherenceWeight_) ||
      !ScalePerBlock(weightSadLimit, blockWidth_, blockHeight_, weightSadLimit_) ||
      !ScalePerBlock(badSadThreshold, blockWidth_, blockHeight_, badSadThreshold_)) {
    LOG(V) << "BlockAnalysis: a weight or threshold scaled to the block leaves the int range";
    usable_ = false;
  }
  newVectorPenalty_ = newVectorPenalty;
  levelWeightScaling_ = levelWeightScaling;
  useGlobalPredictor_ = useGlobalPredictor;
  globalPenalty_ = globalPenalty;
  zeroPenalty_ = zeroPenalty;
  badSearchRange_ = badSearchRange;
  searchType_ = SearchTypeOf(searchMethod);
  searchRange_ = SearchRangeOf(searchMethod, searchRange);
  // Without a range of its own the finest level searches a range equal to the pel, so 2 at pel 2.
  finestSearchRange_ = finestSearchRange >= 1 ? finestSearchRange : pel_;

  searchFlags_ = (backward ? static_cast<int>(kSearchBackward) : 0) |
                 (chroma ? static_cast<int>(kSearchChroma) : 0);
  planeSet_ = chroma ? kPlanesYuv : kPlaneY;
  // The super may hold more planes than needed: a search on luma alone accepts a colour super,
  // while a chroma search needs all three planes.
  if ((superPlanes & planeSet_) != planeSet_) {
    LOG(V) << "BlockAnalysis: super clip does not contain needed color data";
    usable_ = false;
  }

  // An unusable analysis never searches; its group is kept within the levels that exist.
  const int groupLevels = usable_ ? levelCount_ : std::clamp(levelCount_, 0, largest);
  groupOfPlanes_ = std::make_shared<GroupOfPlanes>(blockWidth_, blockHeight_, groupLevels, pel_,
                                                   searchFlags_, overlapX_, overlapY_, blockCountX_,
                                                   blockCountY_, ratioX_, ratioY_, chromaSadScale_);
  // Can be asked only once the group has built its planes. A group with no levels answers true,
  // but a level count below 1 has already cleared usable_.
  if (!groupOfPlanes_->HasKernels()) usable_ = false;

  hPad_ = superHPad;
  vPad_ = superVPad;
  ownSuper_ =
      std::make_shared<Super>(width_, height_, chroma, hPad_, vPad_, levelCount_, pel_, 2, 2);
}

bool Analyse::loadSrcFrame(FramePyramid& pyramid, const std::vector<cv::Mat>& planes) {
  return LoadSuperFrame(pyramid, planeSet_, planes);
}

bool Analyse::Search(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second) {
  if (!usable_) {
    LOG(E) << "BlockAnalysis: parameters unusable, nothing searched";
    return false;
  }
  // Both pyramids are laid over the new planes before anything is searched, so a refused frame
  // leaves the previous result array as it was.
  if (!loadSrcFrame(*srcPyramid_, first) || !loadSrcFrame(*refPyramid_, second)) return false;
  // Resized and zeroed for each search, since the group writes through a bare pointer and relies
  // on ArraySize() ints being there.
  vectorArray_.assign(static_cast<size_t>(groupOfPlanes_->ArraySize()), 0);
  groupOfPlanes_->Search(*srcPyramid_, *refPyramid_, searchType_, searchRange_, finestSearchRange_,
                         coherenceWeight_, weightSadLimit_, newVectorPenalty_, levelWeightScaling_,
                         useGlobalPredictor_, searchFlags_, vectorArray_.data(), 0, zeroPenalty_,
                         globalPenalty_, badSadThreshold_, badSearchRange_);
  return true;
}

bool Analyse::Calc(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                   cv::Mat& vectors) {
  if (!Search(first, second)) return false;
  // The vectors come from the group's own planes, not from vectorArray_, and `vectors` is assigned
  // only after a successful search.
  vectors = groupOfPlanes_->ExportLevel(0);
  return true;
}

bool Analyse::CalcLevels(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                         std::vector<cv::Mat>& levels) {
  if (!Search(first, second)) return false;
  levels = groupOfPlanes_->ExportLevels();
  return true;
}

void Analyse::GetFrame(const cv::Mat& first, const cv::Mat& second, cv::Mat& vectors) {
  if (first.empty() || second.empty()) {
    LOG(E) << "input image is empty!";
    return;
  }
  // A 4:2:0 matrix carries its chroma below the luma, so 1080 rows stand for a height of 1080 * 2
  // / 3 = 720. The rows of `second` are not compared here; that is left to the super frame
  // builder.
  const bool sized =
      planeSet_ == kPlanesYuv && first.channels() == 1 && second.channels() == 1
          ? first.cols == width_ && second.cols == width_ && first.rows * 2 / 3 == height_
          : first.cols == width_ && second.cols == width_ && first.rows == height_;
  if (!sized) {
    LOG(E) << "input image size error!";
    return;
  }
  std::vector<cv::Mat> firstPlanes, secondPlanes;
  // The results need no check here: a refused image leaves its vector of planes empty, and
  // LoadSuperFrame turns down a count of 0, so Calc returns with `vectors` untouched.
  ownSuper_->GetFrame(first, firstPlanes);
  ownSuper_->GetFrame(second, secondPlanes);
  Calc(firstPlanes, secondPlanes, vectors);
}

}  // namespace hqc::block_flow
