#include "vision/blockflow/pyramid/super.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/log.h"

namespace hqc::block_flow {
namespace {

// Whether the planes of the pyramid, counted in 64 bits, stay within what int sizes, pitches and
// offsets address: every plane's rows * columns, and each padding in 1/pel units.
bool LayoutFits(int width, int height, int hPad, int vPad, int pel, int levels, int ratioX,
                int ratioY) {
  const int64_t limit = INT_MAX;
  const int64_t pel64 = std::llabs(pel);
  if (pel64 * pel64 > limit || std::llabs(int64_t{hPad}) * pel64 > limit ||
      std::llabs(int64_t{vPad}) * pel64 > limit) {
    return false;
  }
  // Luma, then chroma at its ratios.
  for (const bool luma : {true, false}) {
    const int ratio = luma ? 1 : ratioY, across = luma ? 1 : ratioX;
    const int pad = vPad / ratio;
    const int64_t columns = int64_t{width} / across + 2 * int64_t{hPad / across};
    int64_t rows = int64_t{height} / ratio + 2 * int64_t{pad};
    // A pel below 1 builds nothing, but its layout is held to the size of one of pel 1.
    const int64_t subPlanes = std::max<int64_t>(pel64 * pel64, 1);
    if (std::llabs(rows) > limit / subPlanes) return false;
    rows *= subPlanes;
    for (int k = 1; k < levels; ++k) {
      rows += LevelSize(height, k, ratioY, vPad) / ratio + 2 * int64_t{pad};
      if (std::llabs(rows) > limit) return false;
    }
    // One more row rounds a 4:2:0 luma buffer up to an even height.
    if (luma && ratioY == 2 && rows % 2 != 0) ++rows;
    if (std::llabs(columns) > limit || std::llabs(rows) > limit ||
        std::llabs(columns) * std::llabs(rows) > limit) {
      return false;
    }
  }
  return true;
}

}  // namespace

int Super::LargestLevelCount(int width, int height, int hPad, int vPad, int ratioX, int ratioY) {
  int count = 0;
  while (height >= 2 * ratioY && width >= 2 * ratioX) {
    ++count;
    height = CoarserLevelSize(height, ratioY, vPad);
    width = CoarserLevelSize(width, ratioX, hPad);
  }
  return count;
}

Super::Super(int width, int height, bool chroma, int hPad, int vPad, int levels, int pel,
             int interpolation, int reduceFilter)
    : hPad_(hPad),
      vPad_(vPad),
      pel_(pel),
      interpolation_(interpolation),
      reduceFilter_(reduceFilter),
      width_(width),
      height_(height),
      ratioY_(chroma ? 2 : 1),
      ratioX_(chroma ? 2 : 1),
      chroma_(chroma),
      planeSet_(chroma ? kPlanesYuv : kPlaneY) {
  const int largest = LargestLevelCount(width, height, hPad, vPad, ratioX_, ratioY_);
  levelCount_ = levels >= 1 && levels <= largest ? levels : largest;
  // A layout past the int range has no pyramid: one of no levels is built instead, which the
  // analysis refuses and GetFrame logs.
  fits_ = LayoutFits(width, height, hPad, vPad, pel, levelCount_, ratioX_, ratioY_);
  if (!fits_) {
    levelCount_ = 0;
    pyramid_ = std::make_unique<FramePyramid>(0, 0, 0, 1, 0, 0, kPlanesYuv, ratioX_, ratioY_);
    superWidth_ = superHeight_ = chromaSuperWidth_ = chromaSuperHeight_ = 0;
    return;
  }
  pyramid_ = std::make_unique<FramePyramid>(levelCount_, width, height, pel, hPad, vPad, kPlanesYuv,
                                            ratioX_, ratioY_);
  superWidth_ = pyramid_->LumaColumns();
  superHeight_ = pyramid_->LumaRows();
  if (ratioY_ == 2 && superHeight_ % 2 == 1) ++superHeight_;
  chromaSuperWidth_ = pyramid_->ChromaColumns();
  chromaSuperHeight_ = pyramid_->ChromaRows();
  pyramid_->SetInterpolation(planeSet_, reduceFilter, interpolation);
}

bool Super::HasLayout(const std::vector<cv::Mat>& planes) const {
  const size_t count = chroma_ ? 3 : 1;
  if (planes.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    const int rows = i == 0 ? superHeight_ : chromaSuperHeight_;
    const int cols = i == 0 ? superWidth_ : chromaSuperWidth_;
    if (planes[i].type() != CV_8UC1 || planes[i].rows != rows || planes[i].cols != cols) {
      return false;
    }
  }
  return true;
}

bool Super::GetFrame(const cv::Mat& image, std::vector<cv::Mat>& planes) {
  if (image.empty() || image.channels() != 1) {
    LOG(E) << "input image is empty or input channel is not equal to 1!";
    return false;
  }
  // Samples of another depth would be read as bytes of the rows.
  if (image.depth() != CV_8U) {
    LOG(E) << "blockflow: the image must have 8-bit samples";
    return false;
  }
  const bool sized = chroma_ ? image.cols == width_ && image.rows * 2 / 3 == height_
                             : image.cols == width_ && image.rows == height_;
  if (!sized) {
    LOG(E) << "input image size error!";
    return false;
  }
  // The chroma planes are read at half the row stride, across rows: a view into a wider matrix
  // would give them samples outside the view, and the last ones past its buffer.
  if (chroma_ && !image.isContinuous()) {
    LOG(E) << "blockflow: a 4:2:0 frame must have rows without gaps";
    return false;
  }
  if (!fits_) {
    LOG(E) << "blockflow: super frame too large to address";
    return false;
  }
  if (levelCount_ < 1) {
    LOG(E) << "blockflow: image too small for a pyramid level";
    return false;
  }
  // Level 0 holds pel * pel copies; without one it would spill over the levels below.
  if (pel_ < 1) {
    LOG(E) << "blockflow: pel must be at least 1";
    return false;
  }
  // A negative padding gives planes of no size that the levels could be laid over.
  if (hPad_ < 0 || vPad_ < 0) {
    LOG(E) << "blockflow: padding must not be negative";
    return false;
  }

  planes.resize(chroma_ ? 3 : 1);
  for (size_t i = 0; i < planes.size(); ++i) {
    const int rows = i == 0 ? superHeight_ : chromaSuperHeight_;
    const int cols = i == 0 ? superWidth_ : chromaSuperWidth_;
    if (planes[i].rows == rows && planes[i].cols == cols && planes[i].type() == CV_8UC1) {
      planes[i].setTo(0);
    } else {
      planes[i] = cv::Mat::zeros(rows, cols, CV_8UC1);
    }
  }

  const int pitch = static_cast<int>(image.step[0]);
  const uint8_t* sourceY = image.data;
  const uint8_t* sourceU = chroma_ ? sourceY + static_cast<intptr_t>(height_) * pitch : nullptr;
  const uint8_t* sourceV = chroma_ ? sourceU + static_cast<intptr_t>(pitch) * height_ / 4 : nullptr;
  auto start = [&](size_t i) { return i < planes.size() ? planes[i].data : nullptr; };
  auto pitchOf = [&](size_t i) {
    return i < planes.size() ? static_cast<int>(planes[i].step[0]) : 0;
  };
  pyramid_->Update(kPlanesYuv, start(0), pitchOf(0), start(1), pitchOf(1), start(2), pitchOf(2));

  pyramid_->SetPlane(sourceY, pitch, kPlaneY);
  if (chroma_) {
    pyramid_->SetPlane(sourceU, pitch / 2, kPlaneU);
    pyramid_->SetPlane(sourceV, pitch / 2, kPlaneV);
  }
  // Level 0 is padded before it is reduced: a level of odd size rounds its coarser level up, so
  // the reduction reads one row or column of padding.
  pyramid_->Pad(planeSet_);
  pyramid_->Reduce(planeSet_);
  pyramid_->Refine(planeSet_);
  return true;
}

}  // namespace hqc::block_flow
