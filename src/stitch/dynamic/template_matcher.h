// Template matching with the six methods of cv::TemplateMatchModes, by block-wise DFT correlation
// and normalisation from 32-bit integral images.
//
// Results are single-channel CV_32F, (image - template + 1) elements each way; element (i, j)
// scores the template with its top-left corner at column j, row i. Inputs are CV_8U or CV_32F
// with 1 to 4 channels; CV_32F works only with TM_CCORR, since the integral images are 32-bit
// integers of 8-bit sources. Failures are OpenCV errors (cv::Exception) with the failed condition
// as text.
//
// The multi-rectangle run matches many equal-size templates cut from one image against one
// search image; it computes the search image's tile spectra and integral images once per run and
// keeps the DFT plans from run to run. Its templates are correlated in parallel on the calling
// thread's TBB arena, each in a slot of its own plans and planes, so that no plan serves two
// threads and a template's scores do not depend on the threads. Not thread-safe: each worker owns
// its matcher. The single-template run touches no member and may be called at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#include <vector>

#include "stitch/dynamic/split_spectrum.h"

namespace tvq {

// The transforms across of a run's rows (see split_spectrum.h), one CV_32FC1 row of the width
// of `myMatchTemplate::transformSize` per image row, made from this run's pixels. Where given, the
// spectra are made from them by the column pass alone, to the same values. For callers that match
// many overlapping templates or search images, which then share their rows' transforms.
struct MatchRowTransforms {
  // Per rectangle, its rows'.
  const std::vector<cv::Mat>* templates = nullptr;
  // The search image's, read when it is a single tile.
  const cv::Mat* image = nullptr;
};

class myMatchTemplate {
 public:
  // `mask` is accepted and never read.
  void run(cv::InputArray _img, cv::InputArray _templ, cv::OutputArray result, int method,
           cv::InputArray mask = cv::noArray());

  // One result per rectangle of `templImage`; every rectangle must have the first one's size.
  // Results of the right size and type are written in place; others are created.
  void run(cv::InputArray img, cv::InputArray templImage, std::vector<cv::Mat>& results,
           const std::vector<cv::Rect>& trects, int method, const MatchRowTransforms& rows = {});

  // The size of the transforms that a multi-rectangle run with these sizes makes.
  static cv::Size transformSize(cv::Size imgSize, cv::Size templSize);

  // Makes the next multi-rectangle run prepare its geometry and plans.
  void setNeedPrepare(bool need) { m_needPrepare = need; }

  // Drops the plans, spectra and integral images; the scratch buffer keeps its capacity. The
  // slots of the second and further templates (their plans and planes, some 60 KB each at the
  // block matcher's sizes) are kept: an owner releases at the end of every batch, once a frame,
  // and making them again each time would cost that time and those allocations on every frame.
  // They are freed when a batch of another geometry starts and when the matcher is destroyed.
  void release();

 private:
  void crossCorr(const cv::Mat& img, const cv::Mat& templ, cv::Mat& corr, cv::Size corrsize,
                 int ctype);
  static void crossCorrSameSize(const cv::Mat& img, const cv::Mat& templ, cv::Mat& corr);
  static void common_matchTemplate(const cv::Mat& img, const cv::Mat& templ, cv::Mat& result,
                                   int method, int cn);

  void prepareDFT2D(cv::Size imgSize, cv::Size templSize, int imgType, int templType, int corrType);
  void prepareSearchImgDFT(const cv::Mat& img, const cv::Mat* rows = nullptr);
  void prepareSearchImgSum(const cv::Mat& img);
  // What one template of a multi-rectangle run needs to itself: its spectra, the transform
  // planes and plans, and scratch space.
  struct TemplateSlot {
    std::shared_ptr<cv::hal::DFT2D> templDFT2D;
    std::shared_ptr<cv::hal::DFT2D> corrIDFT2D;
    cv::Mat dftTempl;
    cv::Mat planeIn;
    cv::Mat planeOut;
    std::vector<uint8_t> buf;
    internal::ColumnSpectra columns;
  };
  void prepareSlots(size_t count);
  // The two halves of one template's correlation: its spectra, then per tile the product with
  // the search image's spectrum, transformed back.
  void prepareTemplDFT(const cv::Mat& templ, TemplateSlot& slot) const;
  void prepareTemplDFTFromRows(const cv::Mat& rows, TemplateSlot& slot) const;
  void crossCorrWithSameSearchImg(const cv::Mat& templ, cv::Mat& corr, TemplateSlot& slot) const;
  void common_matchTemplate_SameSearchImg(const cv::Mat& templ, cv::Mat& result, int method,
                                          int cn) const;
  bool isPrepared(cv::Size imgSize, cv::Size templSize, int imgType, int templType) const;

  std::shared_ptr<cv::hal::DFT2D> m_templDFT2D;
  std::shared_ptr<cv::hal::DFT2D> m_imgDFT2D;
  std::shared_ptr<cv::hal::DFT2D> m_corrIDFT2D;
  cv::Mat m_dftTempl;
  cv::Mat m_dftImg;
  int m_tileCountX = 0;
  int m_tileCountY = 0;
  int m_tileCount = 0;
  cv::Size m_blocksz;
  cv::Size m_dftsz;
  cv::Size m_corrsz;
  cv::Size m_templsz;
  int m_maxDepth = 0;
  int m_sdepth = 0;
  std::vector<uint8_t> m_buf;
  bool m_needPrepare = false;
  cv::Mat m_sum;
  cv::Mat m_sqsum;
  cv::Size m_sumsz;
  // Transform input and output planes: the plans work only between two buffers.
  cv::Mat m_planeIn;
  cv::Mat m_planeOut;
  internal::ColumnSpectra m_imgColumns;
  // Slot 0 holds the two template plans above, m_dftTempl and m_planeOut; further slots have
  // their own, made for this geometry.
  struct SlotGeometry {
    cv::Size dft;
    int depth = -1;
    int templRows = 0;
    int blockRows = 0;
    int spectrumRows = 0;
    bool operator==(const SlotGeometry&) const = default;
  };
  std::vector<TemplateSlot> m_slots;
  SlotGeometry m_slotGeometry;
  // Per template of a run, how many of its spectra and the search image's are still to be made.
  std::unique_ptr<std::atomic<int>[]> m_pending;
  size_t m_pendingSize = 0;
  // What the prepared geometry was made for; a run with other inputs prepares again.
  int m_imgType = -1;
  int m_templType = -1;
  int m_imgChannels = 0;
  int m_templChannels = 0;
};

}  // namespace tvq
