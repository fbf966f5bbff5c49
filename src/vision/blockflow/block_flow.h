// Motion between two 8-bit images of one fixed size, by hierarchical block matching.
//
// The first image of a pair is the source, whose blocks are matched; the second is the reference,
// searched for each block. Vectors come out per block as CV_32SC3 (x, y in units of 1/pel pixel,
// then the SAD of the match), one row per block row, or as a dense CV_32FC2 flow in pixels. Images
// are grey, or with `chroma` planar YUV 4:2:0 in one continuous single-channel matrix of
// height * 3 / 2 rows.
//
// Not thread-safe: one call at a time per object, since every call rewrites its plane buffers and
// vectors. Two block flows share nothing. The search spreads block rows over oneTBB workers.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace hqc {
namespace block_flow {
class Analyse;
class Recalculate;
class Super;
}  // namespace block_flow

class BlockFlow {
 public:
  // Blocks are blockSize square and overlap their neighbours by `overlap` samples, which without
  // recalculation also pads the pyramid. With `recalculate` the pyramid is searched on a grid
  // without overlap and the finest level searched again on the `recalcOverlap` grid, with the
  // SAD threshold recalcSadThreshold per 8x8 block. `pel` is 1 (whole pixels) or 2 (half pixels).
  // Parameters that cannot be searched (a 4:2:0 frame of odd height among them) are logged, and
  // leave an object whose calculations log an error and return without output.
  BlockFlow(int width, int height, bool chroma, int blockSize, int overlap, bool recalculate,
            int recalcOverlap, int recalcSadThreshold, int pel);
  ~BlockFlow();
  BlockFlow(const BlockFlow&) = delete;
  BlockFlow& operator=(const BlockFlow&) = delete;

  // False when `image` is usable: non-empty, 8-bit, one channel, `width` columns and `height`
  // rows (height * 3 / 2 with chroma). Otherwise logs and returns true.
  bool InputValid(const cv::Mat& image) const;

  // Fills `planes` with the super frame of `image`; leaves them untouched for a refused image.
  void GetSuperFrame(const cv::Mat& image, std::vector<cv::Mat>& planes);

  // The vectors from `first` to `second`. With `toFlow` the output is the flow in pixels on the
  // block grid, resized bilinearly to the image size with `resize` (keeping pixel units); without
  // it, the block vectors. A refused input leaves `flow` untouched.
  void Calc(const cv::Mat& first, const cv::Mat& second, cv::Mat& flow, bool toFlow, bool resize);
  // The same from super frames made by GetSuperFrame of this object; planes of another layout are
  // refused.
  void CalcFromSuper(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                     cv::Mat& flow, bool toFlow, bool resize);

  // Whether the parameters allow a calculation.
  bool Usable() const { return usable_; }
  // The grid of the returned vectors.
  int BlockCountX() const { return blockCountX_; }
  int BlockCountY() const { return blockCountY_; }
  int LevelCount() const { return levelCount_; }

 private:
  bool chroma_;
  int width_;
  int height_;
  int blockCountX_ = 0;
  int blockCountY_ = 0;
  int blockWidth_;
  int blockHeight_;
  int overlapX_;
  int overlapY_;
  int pel_;
  int levelCount_ = 0;
  int recalcSadThreshold_;
  bool usable_ = true;
  std::vector<cv::Mat> firstSuper_;
  std::vector<cv::Mat> secondSuper_;
  cv::Mat vectors_;
  std::shared_ptr<block_flow::Super> super_;
  std::shared_ptr<block_flow::Analyse> analyse_;
  std::shared_ptr<block_flow::Recalculate> recalculate_;
};

}  // namespace hqc
