// Block-wise displacement search between the two belt images of a seam.
//
// The left belt is cut into block rows of equal-size blocks; each block is matched by normalised
// correlation (TM_CCOEFF_NORMED) inside its search window of the right belt. A full search gives,
// per row, ranked candidates of runs of neighbouring blocks that agree on one displacement; a
// refinement improves one given displacement per row inside a small window; a single measurement
// scores one pair of rectangles. Rows are spread over parallel tasks, each with its own template
// matcher: `taskCount` of them or, where the calling arena has more threads, one per thread up to
// one per listed row. The full search hands its rows out in short runs, whose belt rows each task
// transforms once.
//
// Not thread-safe, except that `measureAt` may run from several threads at once with different
// slots while no other call runs. Errors of the template matcher (cv::Exception) reach the caller.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <span>
#include <vector>

#include "stitch/dynamic/block_match.h"
#include "stitch/dynamic/split_spectrum.h"
#include "stitch/dynamic/template_matcher.h"

namespace tvq::dynamic_stitcher {

class BlockMatcher {
 public:
  virtual ~BlockMatcher() = default;

  // Call after `setBlockLayout`; `validRanges` and `searchStarts` (one rectangle per row) are read
  // only when no layout of `blockRows` rows was given, and then the blocks are cut from the belt
  // again at every init. A negative row or block count, or without a layout a belt or grid
  // without size or blocks of no size in the belt, changes nothing.
  // Before the first init that takes, the searches do nothing. Every init keeps `taskCount`
  // template matchers.
  void init(int beltWidth, int beltHeight, int blockRows, int blocksPerRow, float minMotion,
            float trackThreshold, float degreesPerPixel, uint8_t wholeBlocksOnly,
            const std::vector<cv::Rect>& validRanges, const std::vector<cv::Rect>& searchStarts);
  // Per block row, the blocks of the left belt and one search window of the right belt each. Blocks
  // past init's `blocksPerRow`, or past the row's windows, are not searched.
  void setBlockLayout(const RectLists& blocks, const RectLists& searches);

  // Shares the images' pixels; no copy.
  void setImages(const cv::Mat& left, const cv::Mat& right);
  void setBlockTexture(const std::vector<std::vector<float>>& texture) { blockTexture = texture; }
  void setStableRows(const RowFlags& rows) { stableRows = rows; }
  void setEnabledBlocks(const std::vector<RowFlags>& blocks) { enabledBlocks = blocks; }
  void setRowSlopeLimits(const std::vector<float>& limits) { rowSlopeLimits = limits; }
  void setRowOffsetLimits(const std::vector<float>& limits) { rowOffsetLimits = limits; }
  void setPriors(const MatchLists& priors);
  // Copies, then scales rectangles (truncated) and displacements by (sx, sy).
  void setPriors(const MatchLists& priors, float sx, float sy);
  void getCandidates(MatchLists& out) const { out = candidates; }
  void nextFrame();

  // Full search of every row that is not stable, or of the listed rows.
  void matchAll(const cv::Mat& left, const cv::Mat& right);
  void matchRows(const cv::Mat& left, const cv::Mat& right, const std::vector<int>& rows);
  // Refines the first prior of every row that is not stable, or of the listed rows. `out` gets one
  // entry per block row; rows without a result keep their entry.
  void refineAll(const cv::Mat& left, const cv::Mat& right, std::vector<RefinedOffset>& out);
  void refineRows(const cv::Mat& left, const cv::Mat& right, const std::vector<int>& rows,
                  std::vector<RefinedOffset>& out);
  // Scores the left-belt `templateRect` at the right-belt `searchRect` of the same size with the
  // template matcher of `slot`; state is 1 when the score is above `threshold`. A slot it does not
  // have, or an empty rectangle, scores 0 with state 0.
  void measureAt(const cv::Rect& templateRect, const cv::Rect& searchRect, float threshold,
                 int& state, float& score, int slot);
  // The span of consecutive textured blocks of `row` that holds the middle of `ref`; `out` stays
  // when there is none, or no such row.
  void findTexturedSpan(const cv::Rect& ref, int row, cv::Rect& out) const;

  const RectLists& getBlockRects() const { return blockRects; }
  const RectLists& getSearchRects() const { return searchRects; }
  const std::vector<BlockPeak>& getBlockPeaks(int row) const { return blockPeaks[row]; }
  int getBlocksPerRow() const { return blocksPerRow; }
  size_t getTemplateMatcherCount() const { return templateMatchers.size(); }

 private:
  using Buffer = std::vector<cv::Mat>;

  void buildBlockLayout(uint8_t wholeBlocksOnly, const std::vector<cv::Rect>& validRanges,
                        const std::vector<cv::Rect>& searchStarts);
  // The transforms across of the belt rows (split_spectrum.h) that the strips and templates of
  // one task's run of rows cover. Strips and templates of neighbouring rows overlap, so each of
  // those belt rows is transformed once for the run where every plane's own transform would
  // repeat it; a run's rows need not be neighbours. The matrices stay from search to search.
  struct RunRows {
    // Belt rows [first, last) of a band, at `offset` in `spectra`. Band -1 is the strips'
    // columns of the right belt; a band of the left belt is named by its blocks' column.
    struct Span {
      int band;
      int first;
      int last;
      int offset;
    };
    tvq::internal::RowSpectra pass;
    cv::Mat input;
    cv::Mat spectra;
    std::vector<Span> planes;
    std::vector<Span> spans;
    // Per row of the run, whether its planes are made from `spectra`.
    std::vector<uint8_t> shared;
    std::vector<int> selected;
    Buffer templates;
  };
  // Where the geometry lets the full search share row transforms (8-bit single-channel belts, a
  // transform one tile across the whole strip; rows whose blocks are whole and inside the belts),
  // readies each task's RunRows for runs of `run` rows.
  bool prepareRunRows(int tasks, size_t run);
  // Transforms the belt rows that the shared rows of `run` need, in task k.
  void transformRunRows(std::span<const int> run, const cv::Mat& left_belt,
                        const cv::Mat& right_belt, int k);
  // The spectra rows of belt rows [y, y + height) of `band` in task k's run.
  cv::Mat runRowsOf(int k, int band, int y, int height) const;
  // The blocks of row r that the full search matches.
  void selectBlocks(int r, std::vector<int>& selected) const;
  // Fills blockPeaks[r] and leaves in `maps` the correlation of each block over its own window;
  // with `shared`, the row's spectra are made from task k's run rows.
  void searchRow(int r, const cv::Mat& left, const cv::Mat& right, Buffer& buffer, Buffer& maps,
                 int k, bool shared);
  void chainRow(int r, const Buffer& maps);
  // How many tasks `runTasks` starts for `rows` listed rows, and the template matcher of task k.
  int tasksFor(size_t rows) const;
  tvq::myMatchTemplate& taskMatcher(int k);
  // Makes the template matchers of tasks past `taskCount` up to `tasks`, before they are used.
  void addTaskMatchers(int tasks);
  // Runs `work(take, task)` in each of `tasks` tasks; `take(row)` hands the task the next listed
  // row that no task has taken, `take(run)` the next `run` listed rows (fewer at the end), or
  // returns false when none is left.
  template <typename Work>
  void runTasks(const std::vector<int>& rows, int tasks, size_t run, Work work);

  int beltWidth = 60;
  int beltHeight = 1080;
  int blockRows = 60;
  int blocksPerRow = 7;
  int blockWidth = 0;
  int blockHeight = 0;
  int rowStep = 0;
  int searchWidth = 0;
  int searchHeight = 0;
  RectLists blockRects;
  RectLists searchRects;
  // Whether `blockRects` and `searchRects` came from setBlockLayout, not from an init's cut.
  bool layoutGiven = false;
  std::vector<RowFlags> enabledBlocks;
  std::vector<std::vector<float>> blockTexture;
  RowFlags stableRows;
  std::vector<std::vector<BlockPeak>> blockPeaks;
  MatchLists candidates;
  float slopeLimit = 1.0f;
  std::vector<float> rowSlopeLimits;
  std::vector<float> rowOffsetLimits;
  float textureThreshold = 5.0f;
  float minMotion = 0;
  float trackThreshold = 0;
  float degreesPerPixel = 0;
  MatchLists priors;
  bool addEdgeBlock = true;
  cv::Mat leftBelt;
  cv::Mat rightBelt;
  std::vector<std::shared_ptr<tvq::myMatchTemplate>> templateMatchers;
  int taskCount = 6;
  // The template matchers of the tasks after the first `taskCount`, made when first needed and
  // kept.
  std::vector<std::shared_ptr<tvq::myMatchTemplate>> moreMatchers;
  // One correlation buffer per task of the full search.
  std::vector<Buffer> taskBuffers;
  // Per task of the full search, its run's row transforms.
  std::vector<RunRows> taskRuns;
};

// The largest value of a CV_32FC1 map and its first place in row-major order, as cv::minMaxLoc
// finds them, without its dispatch: the search asks this of every block's map and the chaining of
// many small windows. Like it, the search starts below every number, so that a NaN is never the
// maximum and a map of NaNs and minus infinities gives minus infinity at (0, 0); an empty map
// gives 0 at (-1, -1).
void MaxLoc(const cv::Mat& map, double& max, cv::Point& at);

namespace internal {
// Whether the full search builds its planes' spectra from row transforms shared within a run of
// rows (the default), or transforms each plane whole; both give the same values. For tests.
void EnableSharedRowTransforms(bool enabled);
bool SharedRowTransformsEnabled();
}  // namespace internal

// A header over the pixels of a 2-D image that does not share their ownership (other images are
// returned as they are), so that the many regions which parallel tasks take of one image at once
// touch no common reference count. Valid while `image` lives.
cv::Mat Unowned(const cv::Mat& image);

}  // namespace tvq::dynamic_stitcher
