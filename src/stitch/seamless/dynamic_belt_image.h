// Chooses, frame by frame, the rectangles of the belt images that need sampling, so that a frame
// can update only part of the belt.
//
// View mode: only the row blocks whose seam point a virtual fisheye view sees (and one block on
// each side) are sampled, over the full width. Update mode: full-width bands where the previous
// displacement measurement reported large values, and the central third of the columns elsewhere.
// Row blocks are (first, end) belt rows, end exclusive; they may overlap.
//
// Not thread-safe: used from the thread that drives the blender.
#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

namespace hqc::dynamic_stitcher {

class DynamicBeltImage {
 public:
  using Blocks = std::vector<std::pair<int, int>>;

  // `map` is the belt's sphere-to-line map (CV_32FC2), shared; the sizes are those of the sphere
  // grid. A map of another type counts as none.
  void setSphere2LineMap(const cv::Mat& map, int sphereWidth, int sphereHeight);
  // The default blocks when `rowBlocks` is empty.
  void initBlocksForView(const Blocks& rowBlocks, int beltWidth, int beltHeight);
  // The central band is `centre` when it is not empty, else the column blocks that hold the
  // middle third of the belt, widened by `margin` columns each side.
  void initBlocksForUpdate(const Blocks& rowBlocks, const Blocks& columnBlocks, int beltWidth,
                           int beltHeight, std::pair<int, int> centre);
  // Eight column blocks a seventh wide, the last flush with the edge; 60 row blocks at the pitch
  // of the block matcher's rows, each reaching a quarter block beyond it on either side.
  void makeDefaultBlocks(Blocks& rowBlocks, Blocks& columnBlocks) const;
  // The unit sphere direction of each belt point (x, y).
  void calcBlockDirections(const std::vector<cv::Point2f>& points,
                           std::vector<cv::Vec3f>& out) const;
  // The normalised position of a direction in the virtual view of the unified fisheye model with
  // fields of view fovX, fovY (degrees; fovY <= 0 takes fovX's scale), turned by rotationZ and
  // rotationY degrees, projection offset xi. (-2, -2) behind the view.
  static cv::Point2f projectDirectionToView(const cv::Vec3f& direction, float fovX, float fovY,
                                            float rotationZ, float rotationY, float xi);
  void updateRoisForView(float fovX, float fovY, float rotationZ, float rotationY, float xi);
  // Scores are one per row block; the first value counts. A negative threshold is half the
  // central band's width.
  void updateRoisFromBlockScores(const std::vector<cv::Point2f>& scores, float threshold);

  void getActiveBlocks(std::vector<uint8_t>& out) const { out = activeBlocks; }
  void getRois(std::vector<cv::Rect>& out) const { out = rois; }

 private:
  int width = 0;
  int height = 0;
  cv::Mat sphere2LineMap;
  int mapWidth = 0, mapHeight = 0;
  Blocks rowBlocks;
  Blocks columnBlocks;
  std::vector<cv::Vec3f> blockDirections;
  std::vector<uint8_t> activeBlocks;
  std::vector<cv::Rect> rois;
  int roiColumnStart = 0, roiColumnWidth = 0;
  int margin = 2;
};

}  // namespace hqc::dynamic_stitcher
