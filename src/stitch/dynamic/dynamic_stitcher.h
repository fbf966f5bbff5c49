// Seam offsets that follow scene depth, from the two belt images of a dual-fisheye seam.
//
// A belt is a strip of the panorama along the seam, resampled once from each lens: its rows run
// along the seam and its columns across it. Where the scene is not at the calibrated distance the
// two belts disagree by a displacement. Once per frame the stitcher measures that displacement
// band by band (block rows `rowStep` apart, each `blockHeight` high, overlapping by half), keeps it
// consistent along the seam and from frame to frame, and writes two offset maps: the first holds
// the (dx, dy) displacement in first-level belt pixels, the second its negation.
//
// Units: rectangles and offsets are in first-level belt pixels; thresholds given in degrees are
// divided by `degreesPerPixel`. With a second level, a three-times finer belt pair refines the
// first level's choices.
//
// Not thread-safe: one owner calls it from its frame loop. `stitch` runs parallel tasks inside
// and waits for them. Nothing is reported; bad belts are the caller's to avoid: belts of another
// size or type raise OpenCV's exception from the first pass that cannot take them, which the
// blenders turn into their failure.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stitch/dynamic/block_match.h"
#include "stitch/dynamic/block_matcher.h"

namespace tvq {

using dynamic_stitcher::BlockMatch;
using dynamic_stitcher::RowFlags;

// How a measurement of a tracked row ended.
enum TrackState : int32_t {
  kNoResult = -1,
  kBelowThreshold = 0,
  kConfirmed = 1,
  kSearched = 2,
  kRejected = 3,
};

struct TrackedMatch {
  float correlation = 0;
  float dx = 0;
  float dy = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  cv::Rect rect() const { return {x, y, width, height}; }
  void setRect(const cv::Rect& r) {
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
  }
};

struct TrackEntry {
  int32_t state = kNoResult;
  float correlation = 0;
};

// Consecutive rows, first and last inclusive, with similar offsets.
struct RowSegment {
  int32_t first = 0;
  int32_t last = 0;
  float dx = 0;
  float dy = 0;
};

struct RangeReference {
  float dx = 0;
  float dy = 0;
  int32_t row = 0;
};

struct ChainEntry {
  int32_t row = 0;
  BlockMatch match;
};

class DynamicSticher {
 public:
  DynamicSticher();
  virtual ~DynamicSticher();

  // The maps are the belts' sampling maps (CV_32FC2 at belt size, normalised coordinates); either
  // may be empty, and one of another type counts as empty. `beltWidth2` or `beltHeight2` at or
  // below 0 means one level. The offset string is accepted and not read. Calling it again
  // configures the stitcher afresh. A grid that the belt cannot hold leaves it unconfigured.
  void init(const cv::Mat& leftValidMap, const cv::Mat& rightValidMap, int paused,
            int refreshInterval, const std::string& offset, uint8_t wholeBlocksOnly,
            uint8_t keepSmallOffsets, uint8_t trackStability, uint8_t blurInput, int beltWidth,
            int beltHeight, int beltWidth2, int beltHeight2, int blockRows, int blocksPerRow,
            float degreesPerPixel);

  // Whether the last `init` took its grid; `stitch` does nothing until one does.
  bool configured() const { return !matchers.empty(); }
  void setLensType(int code) { lensType = code; }
  void setOffsetCheck(int rightColumn, int leftColumn, float scale);
  void setMapColumnRange(float start, float end);
  void setZeroOffsetRows(const std::vector<int>& rows);
  // Holds at zero every row whose centre lies in one of the belt ranges [start, end].
  void setZeroOffsetRanges(const std::vector<std::pair<int, int>>& ranges);
  void setRowSelection(const RowFlags& rows) { rowSelection = rows; }
  void setRegionRects(const std::vector<cv::Rect>& rects) { regionRects = rects; }
  void setMinSegmentRows(int rows) { minSegmentRows = rows; }
  void setDirectionThreshold(float cosine) { directionThreshold = cosine; }
  void setSegmentThreshold(float pixels) { segmentThreshold = pixels; }
  void setBuildMaps(uint8_t on) { buildMapsFlag = on; }
  void setMeasureTexture(uint8_t on) { measureTextureFlag = on; }
  // The setters below write tables that `init` sizes; entries for rows outside them are ignored.
  void setDisabledBlocks(const std::vector<std::pair<int, int>>& blocks);
  void setRowSlopeLimits(const std::vector<std::pair<float, float>>& limits);
  void setRowOffsetLimits(const std::vector<std::pair<float, float>>& limits);
  void setDefaultOffsetLimit(float limit);
  // 8-bit masks (CV_8UC1), zero where valid, used by `init` when it is given no sampling maps;
  // one of another type counts as none.
  void setValidRangeMaps(const cv::Mat& a, const cv::Mat& b);
  // (unused, first row, margin, row count) of the band whose valid ranges keep a margin.
  void setClipRegion(int unused, int firstRow, int margin, int rowCount);
  // The seamless blender hands its angle-optimise flag here. No step of the stitching reads it:
  // the optimised range reaches the stitcher already through the belt maps and row ranges.
  void setSecondFlag(uint8_t) {}
  void setLargeOffsetCheck(uint8_t on, float limit);
  void setTrackThreshold(float pixels) {
    trackThreshold = pixels;
    trackThresholdDerived = false;
  }

  void getRowMeans(std::vector<cv::Point2f>& out) const { out = rowMeans; }
  void getRowTexture(std::vector<float>& out) const { out = rowTextureDensity; }
  void getBlockRects(std::vector<std::vector<cv::Rect>>& out, int& perRow, int& rows) const;
  void getSearchRects(std::vector<std::vector<cv::Rect>>& out) const { out = searchRects; }
  const std::vector<int>& getZeroOffsetRows() const { return zeroOffsetRows; }
  int isOffsetOutOfRange() const { return offsetOutOfRange; }
  // Sets `isOffsetOutOfRange` when, inside the clip region, the offsets pull the seam past the
  // margin at the check columns.
  void checkOffsetRange();

  // One frame. Belts are single-channel 8-bit images of the configured size and come back
  // blurred when `blurInput` is set. The maps are written in place when they are CV_32FC2 (a
  // float map of other channels is reshaped); pass both allocated at the output size. `mode` 0
  // treats the frame alone; otherwise frames are a video, and mode 1 moves to tracking.
  void stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
              const cv::Mat& rightMap, int mode);
  // The same with the finer second-level belt pair.
  void stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& left2,
              const cv::Mat& right2, const cv::Mat& leftMap, const cv::Mat& rightMap, int mode);
  // Clears the running state; the next frame searches in full.
  void reset();

 private:
  using Histories = std::vector<std::deque<TrackEntry>>;
  // A chain of per-row matches grown from a seed row.
  struct WorkingChain {
    std::vector<ChainEntry> entries;
    std::vector<BlockMatch> perRow;
    RowFlags set;
    int first = 0;
    int last = -1;
  };

  // Configuration.
  void computeValidRanges(const cv::Mat& left, const cv::Mat& right, bool fromMasks);
  void buildRects();
  void resetRowState();
  void rebuildZeroOffsetRows();
  void handLimitsToMatchers();
  float pixels(float degrees) const { return degrees / degreesPerPixel; }

  // Per frame.
  void runFrame(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
                const cv::Mat& rightMap, int mode);
  void processOneLevel();
  void processTwoLevels();
  void process(bool twoLevel);
  // Blurs the belts, makes the masks of the left one and counts each block's texture.
  void prepareMasks(bool twoLevel);
  void blurWithMasks(std::span<cv::Mat* const> belts);
  void countBlockTexture();
  void countRowTexture(int row);
  void resetValidity();
  void commitChoices();
  void measureRowTexture();
  void remeasureTracked(int level);
  void findStableRows();
  void dropFailingRows();
  void applyRegionRects();
  void buildEnabledBlocks();
  void planSearch();
  void selectRowsToSearch(RowFlags& bits);
  void buildSearchRanges(const RowFlags& bits);
  std::vector<int> rangeRows() const;
  void takeBestCandidates(const std::vector<int>& rows);
  void searchRangesOneLevel(int level);
  void searchRangesTwoLevels();
  void refineSecondLevel(const std::vector<int>* rows);
  void updateTracks(const std::vector<int>& states);
  void buildMaps();
  void buildMapsTemporal();
  bool makeCoarseMap();
  void writeOutputMaps();
  // Writes the coarse rows between the centres of rows i - 1 and i mod `blockRows` (the last pair
  // wraps): the columns of the mapped range get `value`(w), w ramping 0 to 1 over the middle half.
  template <typename Value>
  void fillPairSpan(int i, Value value);
  void pushHistory(const TrackEntry& entry, int row, int index);
  void clearRow(int row);

  // Operations that complete the interface; the frame pipeline does not call them. Before a
  // successful `init` the ones on the row tables do nothing.
 public:
  void verifyAllRows(int level);
  void verifySearchRanges(int level);
  void updateRowSelection();

 private:
  void verifySymmetric(const std::vector<int>& rows, int level, bool update);

  // Match choice, segments and chains.
  void computeRowMeans(int source);
  template <typename Qualifies, typename Joins>
  void segmentRows(Qualifies qualifies, Joins joins);
  void segmentTracked(float threshold);
  void segmentChoicesByDx(float threshold);
  void segmentChoicesByDirection(float threshold, float cosThreshold);
  void segmentChoices();
  void selectFirstFrame();
  void buildChains();
  void resolveOverlaps(const std::vector<WorkingChain>& chains, const std::vector<int>& chosen);
  bool bestByReference(int row, cv::Point2f reference, BlockMatch& out) const;
  void extendChain(int from, int to, WorkingChain& chain) const;
  WorkingChain seedChain(int row, const BlockMatch& match) const;
  void growChain(WorkingChain& chain, int seed, int low, int high) const;
  void rerankChain(WorkingChain& chain) const;
  void checkLargeOffsets();
  void checkLargeOffsetsInRanges(std::vector<int>& states);
  void dropUntexturedLargeOffsets(float threshold, std::vector<int>* states);
  void chainRanges(std::vector<int>& states);
  void chainRangesOneLevel();
  void choicesFromTracked(const RowFlags& bits);
  void dropShortChoiceSegments(int minRows);
  // Rows of segments shorter than `minSegmentRows` that this frame touched lose their choices
  // and are marked rejected.
  void rejectShortSegmentRows(std::vector<int>& states);
  bool isStable(int row) const { return stableRows[row] != 0; }

 public:
  void segmentMeans(const std::vector<cv::Point2f>& values, const RowFlags& skip, float threshold,
                    std::vector<RowSegment>& out) const;
  void applyRowResults(const std::vector<dynamic_stitcher::RefinedOffset>& results);
  void refineSegmentEdges(RowFlags& bits);

 private:
  int32_t beltWidth = 60;
  int32_t beltHeight = 1080;
  int32_t beltWidth2 = 180;
  int32_t beltHeight2 = 3240;
  int32_t blockRows = 60;
  int32_t blocksPerRow = 7;
  int32_t blockWidth = 0;
  int32_t blockHeight = 0;
  int32_t rowStep = 0;
  int32_t searchWidth = 0;
  int32_t searchHeight = 0;
  int32_t offsetOutOfRange = 0;
  int32_t checkColumnRight = -1;
  int32_t checkColumnLeft = -1;
  float checkScale = -1.0f;
  float mapColumnStart = 0.25f;
  float mapColumnEnd = 0.75f;
  int32_t minSegmentRows = 3;
  float trackThreshold = -1.0f;
  // Set while `trackThreshold` is the one `init` derived rather than the caller's.
  bool trackThresholdDerived = false;
  float defaultOffsetLimit = 0.0f;
  float degreesPerPixel = 400.0f / 1080;
  float minMotion = 0;
  float largeOffsetLimit = 0.0f;
  int32_t lensType = 0;
  std::vector<std::vector<cv::Rect>> blockRects;
  std::vector<std::vector<cv::Rect>> searchRects;
  int32_t frameCount = 0;
  int32_t frameMode = 0;
  std::vector<cv::Rect> leftValidRects;
  std::vector<cv::Rect> rightValidRects;
  int32_t paused = 0;
  int32_t refreshInterval = 20;
  uint8_t trackStability = 1;
  uint8_t blurInput = 1;
  uint8_t keepSmallOffsets = 1;
  uint8_t wholeBlocksOnly = 0;
  uint8_t buildMapsFlag = 1;
  uint8_t measureTextureFlag = 0;
  uint8_t twoLevels = 0;
  uint8_t checkLargeOffsetsFlag = 0;
  uint8_t addEdgeBlock = 1;
  cv::Mat detailMask;
  cv::Mat textureMask;
  // Scratch of the blur and the masks, kept from frame to frame while the belt sizes stay: the
  // left belt as it came, and one blurred band of rows each.
  cv::Mat maskSource;
  std::vector<cv::Mat> blurBands;
  cv::Mat leftBelt;
  cv::Mat rightBelt;
  cv::Mat leftBelt2;
  cv::Mat rightBelt2;
  cv::Mat coarseMap;
  cv::Mat leftOffsetMap;
  cv::Mat rightOffsetMap;
  RowFlags invalidRows;
  RowFlags previousInvalidRows;
  RowFlags stableRows;
  std::vector<std::vector<float>> blockTexture;
  std::vector<float> rowTextureDensity;
  std::vector<std::vector<TrackedMatch>> trackedResults;
  std::vector<cv::Point2f> rowMeans;
  std::vector<cv::Point2f> previousRowMeans;
  std::vector<RowSegment> segments;
  std::vector<RowSegment> previousSegments;
  std::vector<Histories> rowHistories;
  int32_t historyLength = 10;
  std::vector<std::pair<int, int>> searchRanges;
  std::vector<std::vector<RangeReference>> rangeReferences;
  dynamic_stitcher::MatchLists candidates;
  dynamic_stitcher::MatchLists choices;
  std::vector<int> zeroOffsetRows;
  std::vector<std::pair<int, int>> zeroOffsetRanges;
  RowFlags pinnedRows;
  RowFlags rowSelection;
  RowFlags previousRowSelection;
  std::vector<int32_t> rowsInSelection;
  std::vector<int32_t> rowsOutOfSelection;
  std::vector<RowFlags> enabledBlocks;
  std::vector<std::pair<int, int>> disabledBlocks;
  std::vector<cv::Rect> regionRects;
  float directionThreshold = 0.87f;
  float segmentThreshold = -1.0f;
  std::vector<float> rowSlopeLimits;
  std::vector<float> rowOffsetLimits;
  cv::Mat validRangeMapA;
  cv::Mat validRangeMapB;
  std::array<int32_t, 4> clipRegion{};
  std::vector<std::shared_ptr<dynamic_stitcher::BlockMatcher>> matchers;
  int32_t taskCount = 6;
  // Zero-offset rows given as a list rather than computed from `zeroOffsetRanges`.
  std::vector<int> explicitZeroOffsetRows;
};

}  // namespace tvq
