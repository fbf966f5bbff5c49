// The per-frame pipeline of the dynamic stitcher: masks, the full search or tracking, the
// bookkeeping of row histories and the offset maps.
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <span>

#include "stitch/dynamic/detail_masks.h"
#include "stitch/dynamic/dynamic_stitcher.h"

namespace tvq {
namespace {

constexpr double kBlurSigma = 1.0;
constexpr double kTextureThreshold = 8;
constexpr double kEdgeThreshold = 10;
constexpr float kRemeasureThreshold = 0.8f;
// Share of a full history that must confirm a row, and the largest mean correlation change.
constexpr double kStableShare = 0.9;
constexpr float kStableJitter = 0.03f;

// In the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int Round(float v) { return static_cast<int>(std::nearbyint(v)); }

// The masks and the blur are computed in bands of rows in parallel; a band's results are those of
// the whole image.
constexpr int kBandRows = 64;

void GaussianBlurWhole(const cv::Mat& src, cv::Mat& dst) {
  cv::GaussianBlur(src, dst, {5, 5}, kBlurSigma);
}

// Runs `work(band, image, first row, end row)` over bands of rows of images of `rows` rows each,
// the bands numbered through all the images in turn; `extra` more items, numbered on from the
// bands, run beside them as `more(item)`.
template <typename Work, typename More>
void ForBands(std::span<const int> rows, Work work, size_t extra, More more) {
  size_t total = 0;
  // Rounds up, so 130 rows make three bands: 0 to 63, 64 to 127 and 128 to 129. An image of zero
  // rows gets no band, which callers use to leave it out.
  for (const int n : rows) total += static_cast<size_t>((n + kBandRows - 1) / kBandRows);
  tbb::parallel_for(size_t{0}, total + extra, [&](size_t b) {
    if (b >= total) {
      more(b - total);
      return;
    }
    size_t i = 0;
    size_t first = 0;
    // Finds the image that owns band b. With images of 130 and 64 rows, band 3 is past the first
    // image's three bands and becomes row 0 of the second. The loop ends because b is below the
    // total.
    for (;; ++i) {
      const size_t bands = static_cast<size_t>((rows[i] + kBandRows - 1) / kBandRows);
      if (b < first + bands) break;
      first += bands;
    }
    const int y = static_cast<int>(b - first) * kBandRows;
    work(b, i, y, std::min(y + kBandRows, rows[i]));
  });
}

template <typename Work>
void ForBands(std::span<const int> rows, Work work) {
  ForBands(rows, work, 0, [](size_t) {});
}

size_t BandCount(std::span<cv::Mat* const> belts) {
  size_t count = 0;
  for (const cv::Mat* belt : belts) {
    // Must round as `ForBands` does, since the buffers sized by this count are indexed with its
    // band numbers.
    count += static_cast<size_t>((belt->rows + kBandRows - 1) / kBandRows);
  }
  return count;
}

// Blurs the belts in place, each as one GaussianBlur of the whole belt would. Belts that are
// regions of larger images are blurred whole, since GaussianBlur then reads the pixels around
// them. Every band is blurred into its own buffer of `bands` before any is written back, since a
// band reads its neighbours' rows; the buffers are kept from frame to frame.
void BlurInPlace(std::span<cv::Mat* const> belts, std::vector<cv::Mat>& bands) {
  constexpr size_t kMaxBelts = 4;
  CV_Assert(belts.size() <= kMaxBelts);
  std::array<int, kMaxBelts> rows{};
  size_t count = 0;
  for (size_t i = 0; i < belts.size(); ++i) {
    // Empty belts, and those blurred whole below, leave their entry in `rows` at 0, so neither
    // banded pass touches them.
    if (belts[i]->empty()) continue;
    if (belts[i]->isSubmatrix()) {
      GaussianBlurWhole(*belts[i], *belts[i]);
      continue;
    }
    rows[i] = belts[i]->rows;
    count += static_cast<size_t>((rows[i] + kBandRows - 1) / kBandRows);
  }
  // The list only grows, so later frames find their buffers in place.
  if (bands.size() < count) bands.resize(count);
  const std::span<const int> sizes(rows.data(), belts.size());
  ForBands(sizes, [&](size_t b, size_t i, int y0, int y1) {
    const cv::Mat& belt = *belts[i];
    bands[b].create(y1 - y0, belt.cols, CV_8UC1);
    for (int y = y0; y < y1; ++y)
      dynamic_stitcher::GaussianRow(belt, y, bands[b].ptr<uchar>(y - y0));
  });
  // This pass may start only after the first has finished, which `parallel_for` ensures by
  // returning when its work is done.
  ForBands(sizes, [&](size_t b, size_t i, int y0, int y1) {
    bands[b].copyTo(belts[i]->rowRange(y0, y1));
  });
}

// Whether two images may share pixels: regions of one image, or headers over overlapping memory.
bool ShareData(const cv::Mat& a, const cv::Mat& b) {
  // For a region, these pointers span the whole parent image, so two separate regions of one image
  // count as sharing even if their pixels do not overlap.
  return !a.empty() && !b.empty() && a.datastart < b.dataend && b.datastart < a.dataend;
}

// The belts that the banded passes are made for. Any other input takes the whole-image passes,
// so that it fails, or passes, exactly as they do.
bool Banded(const cv::Mat& belt) { return !belt.empty() && belt.type() == CV_8UC1; }

// The texture mask (the blur's large changes) and the detail mask (those and the strong edges of
// the blurred image). `blurred` may be a band of a belt: its Sobel reads the rows around it.
void DetailMasks(const cv::Mat& copy, const cv::Mat& blurred, cv::Mat& texture, cv::Mat& detail) {
  cv::absdiff(copy, blurred, texture);
  cv::threshold(texture, texture, kTextureThreshold, 255, cv::THRESH_BINARY);
  cv::Mat gx;
  cv::Mat gy;
  // Depth -1 keeps the depth of the input. For 8-bit images negative gradients are therefore
  // clipped to 0, and only changes that rise to the right or downwards reach the threshold.
  cv::Sobel(blurred, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(blurred, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(gx, gx);
  cv::convertScaleAbs(gy, gy);
  cv::threshold(gx, gx, kEdgeThreshold, 255, cv::THRESH_BINARY);
  cv::threshold(gy, gy, kEdgeThreshold, 255, cv::THRESH_BINARY);
  cv::bitwise_or(gx, gy, detail);
  cv::bitwise_or(detail, texture, detail);
}

// cv::countNonZero, without its dispatch for the many small blocks of an 8-bit mask.
int CountNonZero(const cv::Mat& mask) {
  if (mask.type() != CV_8UC1) return cv::countNonZero(mask);
  int count = 0;
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    int x = 0;
#if CV_SIMD128
    {
      using namespace cv;
      const v_uint8x16 one = v_setall_u8(1);
      for (; x + 16 <= mask.cols; x += 16) {
        // Taking the minimum with 1 turns any non-zero byte into exactly 1, so the sum of the
        // lanes is the number of set pixels.
        count += static_cast<int>(v_reduce_sum(v_min(v_load(row + x), one)));
      }
      // Eight bytes widened to eight lanes: v_load_low leaves the upper lanes undefined, and some
      // processors fill them with other bytes.
      const v_uint16x8 one16 = v_setall_u16(1);
      for (; x + 8 <= mask.cols; x += 8) {
        count += static_cast<int>(v_reduce_sum(v_min(v_load_expand(row + x), one16)));
      }
    }
#endif
    for (; x < mask.cols; ++x) count += row[x] != 0;
  }
  return count;
}

// Binds a caller's map as CV_32FC2 where possible; other maps become copies of their own.
cv::Mat BindMap(const cv::Mat& map) {
  // Returned as a header, the map still shares the caller's pixels, and so does the reshaped one
  // below; writes to either reach the caller's data.
  if (map.empty() || map.type() == CV_32FC2) return map;
  // Floats can be regrouped in pairs only if a row holds an even number of them: 100
  // single-channel columns become 50 two-channel ones.
  if (map.depth() == CV_32F && map.isContinuous() && (map.cols * map.channels()) % 2 == 0) {
    return map.reshape(2, map.rows);
  }
  cv::Mat copy;
  map.convertTo(copy, CV_32F);
  if ((copy.cols * copy.channels()) % 2 == 0) return copy.reshape(2, copy.rows);
  return cv::Mat::zeros(map.size(), CV_32FC2);
}

}  // namespace

namespace dynamic_stitcher {

// The exact 8-bit Gaussian of 5 x 5 and sigma 1 that cv::GaussianBlur computes for an 8-bit image
// that is not a region of a larger one: weights in 256ths each way, and the sum over both ways, in
// 65536ths, rounded half up. Borders reflect without repeating the edge pixel. The arithmetic is
// exact in integers, so the two ways may be summed in either order.
constexpr uint32_t kBlurOuter = 14;
// The five weights 14, 62, 104, 62 and 14 add up to 256, so a flat area keeps its value after the
// final shift by 16 bits.
constexpr uint32_t kBlurInner = 62;
constexpr uint32_t kBlurCentre = 104;
constexpr uint32_t kBlurHalf = 1u << 15;
constexpr int kBlurShift = 16;

// Row y of the single-channel 8-bit `src`, blurred, into `out`. No sum overflows its lanes: each
// partial sum is at most the whole, 255 * 256 down the columns and 255 * 65536 along the row.
void GaussianRow(const cv::Mat& src, int y, uchar* __restrict out) {
  // The vertical sums of the whole row are made first and the horizontal pass then reads them.
  // `out` must not overlap `src`, both because of the `__restrict` promise and because
  // neighbouring rows still need the unblurred pixels.
  const int cols = src.cols;
  const auto row = [&](int offset) {
    const int i = y + offset;
    return src.ptr<uchar>(
        i >= 0 && i < src.rows ? i : cv::borderInterpolate(i, src.rows, cv::BORDER_REFLECT_101));
  };
  const uchar* __restrict r0 = row(-2);
  const uchar* __restrict r1 = row(-1);
  const uchar* __restrict r2 = row(0);
  const uchar* __restrict r3 = row(1);
  const uchar* __restrict r4 = row(2);
  cv::AutoBuffer<uint16_t, 1024> buffer(cols);
  uint16_t* __restrict column = buffer.data();
  int x = 0;
#if CV_SIMD128
  {
    using namespace cv;
    const v_uint16x8 outer = v_setall_u16(kBlurOuter);
    const v_uint16x8 inner = v_setall_u16(kBlurInner);
    const v_uint16x8 centre = v_setall_u16(kBlurCentre);
    for (; x + 8 <= cols; x += 8) {
      v_store(column + x, v_mul_wrap(v_load_expand(r0 + x) + v_load_expand(r4 + x), outer) +
                              v_mul_wrap(v_load_expand(r1 + x) + v_load_expand(r3 + x), inner) +
                              v_mul_wrap(v_load_expand(r2 + x), centre));
    }
  }
#endif
  for (; x < cols; ++x) {
    column[x] = static_cast<uint16_t>(kBlurOuter * (r0[x] + r4[x]) + kBlurInner * (r1[x] + r3[x]) +
                                      kBlurCentre * r2[x]);
  }
  const auto blur = [&](int a, int b, int c, int d, int e) {
    return static_cast<uchar>((kBlurOuter * (column[a] + column[e]) +
                               kBlurInner * (column[b] + column[d]) + kBlurCentre * column[c] +
                               kBlurHalf) >>
                              kBlurShift);
  };
  // With so few columns both borders can affect the same pixel, so every index goes through the
  // reflection. The fixed indices further down need the wider row.
  if (cols < 5) {
    for (x = 0; x < cols; ++x) {
      const auto at = [&](int i) { return cv::borderInterpolate(i, cols, cv::BORDER_REFLECT_101); };
      out[x] = blur(at(x - 2), at(x - 1), x, at(x + 1), at(x + 2));
    }
    return;
  }
  // At x = 0 the columns -2 and -1 reflect to 2 and 1, and at x = 1 column -1 reflects to 1.
  out[0] = blur(2, 1, 0, 1, 2);
  out[1] = blur(1, 0, 1, 2, 3);
  x = 2;
#if CV_SIMD128
  {
    using namespace cv;
    const v_uint16x8 outer = v_setall_u16(kBlurOuter);
    const v_uint16x8 inner = v_setall_u16(kBlurInner);
    const v_uint16x8 centre = v_setall_u16(kBlurCentre);
    const v_uint32x4 half = v_setall_u32(kBlurHalf);
    // Eight results read the column sums up to x + 9, hence the 10. Starting at x = 2 keeps the
    // read at x - 2 inside the buffer.
    for (; x + 10 <= cols; x += 8) {
      v_uint32x4 lo, hi, more_lo, more_hi;
      v_mul_expand(v_load(column + x), centre, lo, hi);
      const auto add = [&](int offset, const v_uint16x8& weight) {
        v_mul_expand(v_load(column + x + offset), weight, more_lo, more_hi);
        lo += more_lo;
        hi += more_hi;
      };
      add(-2, outer);
      add(2, outer);
      add(-1, inner);
      add(1, inner);
      // At most 255 after the shift, so the signed packs keep every value.
      const v_int16x8 packed = v_pack(v_reinterpret_as_s32((lo + half) >> kBlurShift),
                                      v_reinterpret_as_s32((hi + half) >> kBlurShift));
      v_store_low(out + x, v_pack_u(packed, packed));
    }
  }
#endif
  for (; x < cols - 2; ++x) out[x] = blur(x - 2, x - 1, x, x + 1, x + 2);
  // Here x + 2 equals `cols` and reflects to `cols - 2`. For the last pixel, x + 1 and x + 2
  // reflect to `cols - 2` and `cols - 3`.
  out[cols - 2] = blur(cols - 4, cols - 3, cols - 2, cols - 1, cols - 2);
  out[cols - 1] = blur(cols - 3, cols - 2, cols - 1, cols - 2, cols - 3);
}

// One row of the masks, with the values of the whole-image DetailMasks: `above`, `here` and `below`
// are the rows of the blurred belt around it, the edge rows repeated at its ends.
void DetailMaskRow(const uchar* __restrict source, const uchar* __restrict above,
                   const uchar* __restrict here, const uchar* __restrict below,
                   uchar* __restrict tex, uchar* __restrict det, int cols) {
  const int texture_limit = static_cast<int>(kTextureThreshold);
  const int edge_limit = static_cast<int>(kEdgeThreshold);
  const auto pixel = [&](int x, int left, int right) {
    // The Sobel sums are compared without taking absolute values, so falling edges leave the mask
    // clear just as the clipped 8-bit Sobel does. A step from 0 on the left to 10 on the right
    // gives 10 + 20 + 10 = 40 and passes the limit of 10.
    const int gx = (above[right] - above[left]) + 2 * (here[right] - here[left]) +
                   (below[right] - below[left]);
    const int gy =
        (below[left] + 2 * below[x] + below[right]) - (above[left] + 2 * above[x] + above[right]);
    const int diff = source[x] - here[x];
    const uchar t = std::abs(diff) > texture_limit ? 255 : 0;
    tex[x] = t;
    det[x] = (gx > edge_limit || gy > edge_limit) ? 255 : t;
  };
  // A single column is its own left and right neighbour, which makes the horizontal gradient 0.
  if (cols == 1) {
    pixel(0, 0, 0);
    return;
  }
  pixel(0, 0, 1);
  int x = 1;
#if CV_SIMD128
  {
    // The same sums in 16-bit lanes, which hold them (at most 4 * 255 either way) without
    // saturating; all-ones lanes pack to 255.
    using namespace cv;
    const auto load = [](const uchar* p) { return v_reinterpret_as_s16(v_load_expand(p)); };
    const v_int16x8 edge = v_setall_s16(static_cast<short>(edge_limit));
    const v_uint16x8 limit = v_setall_u16(static_cast<ushort>(texture_limit));
    // The right neighbours of eight pixels reach x + 8, so nine columns must remain from x.
    for (; x + 9 <= cols; x += 8) {
      const v_int16x8 al = load(above + x - 1), ac = load(above + x), ar = load(above + x + 1);
      const v_int16x8 hl = load(here + x - 1), hc = load(here + x), hr = load(here + x + 1);
      const v_int16x8 bl = load(below + x - 1), bc = load(below + x), br = load(below + x + 1);
      const v_int16x8 gx = (ar - al) + (hr - hl) + (hr - hl) + (br - bl);
      const v_int16x8 gy = (bl + bc + bc + br) - (al + ac + ac + ar);
      const v_uint16x8 t = v_abs(load(source + x) - hc) > limit;
      const v_uint16x8 d = v_reinterpret_as_u16((gx > edge) | (gy > edge)) | t;
      v_store_low(tex + x, v_pack(t, t));
      v_store_low(det + x, v_pack(d, d));
    }
  }
#endif
  for (; x < cols - 1; ++x) pixel(x, x - 1, x + 1);
  // The last column stands in for the missing one to its right, as column 0 did on the left.
  pixel(cols - 1, cols - 2, cols - 1);
}

// One integer pass over the rows, with the values of the whole-image DetailMasks.
void DetailMaskRows(const cv::Mat& copy, const cv::Mat& blurred, cv::Mat& texture, cv::Mat& detail,
                    int y0, int y1) {
  // Clamping the neighbour rows to the image repeats the edge rows. Bands read one row beyond
  // their own on either side, so the blurred image has to be complete before any band runs.
  const int last = blurred.rows - 1;
  for (int y = y0; y < y1; ++y) {
    DetailMaskRow(copy.ptr<uchar>(y), blurred.ptr<uchar>(std::max(y - 1, 0)), blurred.ptr<uchar>(y),
                  blurred.ptr<uchar>(std::min(y + 1, last)), texture.ptr<uchar>(y),
                  detail.ptr<uchar>(y), blurred.cols);
  }
}

}  // namespace dynamic_stitcher

void DynamicSticher::stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
                            const cv::Mat& rightMap, int mode) {
  // The one-level call carries no finer pair; one left from an earlier call is not this frame's.
  leftBelt2.release();
  rightBelt2.release();
  runFrame(left, right, leftMap, rightMap, mode);
}

void DynamicSticher::stitch(const cv::Mat& left, const cv::Mat& right, const cv::Mat& left2,
                            const cv::Mat& right2, const cv::Mat& leftMap, const cv::Mat& rightMap,
                            int mode) {
  leftBelt2 = left2;
  rightBelt2 = right2;
  runFrame(left, right, leftMap, rightMap, mode);
}

void DynamicSticher::runFrame(const cv::Mat& left, const cv::Mat& right, const cv::Mat& leftMap,
                              const cv::Mat& rightMap, int mode) {
  // Assigning a `cv::Mat` copies its header and not its pixels, so with `blurInput` set the
  // caller's belts are themselves blurred.
  leftBelt = left;
  rightBelt = right;
  leftOffsetMap = BindMap(leftMap);
  rightOffsetMap = BindMap(rightMap);
  if (leftOffsetMap.empty()) leftOffsetMap = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  if (rightOffsetMap.empty()) rightOffsetMap = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
  frameMode = mode;

  // While paused or not configured, the matching is skipped, but the frame count and the clearing
  // below still take place.
  if (paused == 0 && !matchers.empty()) {
    // Two levels need the second matcher and this frame's finer belts; without them one runs.
    const bool two = twoLevels && matchers.size() > 1 && !leftBelt2.empty() && !rightBelt2.empty();
    if (two) {
      processTwoLevels();
    } else {
      processOneLevel();
    }
  }

  // Only mode 1 advances the count, and `process` tracks only when it is above zero. The first
  // frame of mode 1 therefore runs the full search and later ones track.
  if (mode == 1) ++frameCount;
  candidates.assign(blockRows, {});
  choices.assign(blockRows, {});
  for (const auto& matcher : matchers) matcher->nextFrame();
  if (mode == 0) resetRowState();
}

void DynamicSticher::processOneLevel() { process(false); }
void DynamicSticher::processTwoLevels() { process(true); }

void DynamicSticher::process(bool twoLevel) {
  // This has to come first: it blurs the belts that are matched afterwards and fills the
  // `blockTexture` handed to the matchers.
  prepareMasks(twoLevel);
  for (const auto& matcher : matchers) {
    matcher->setStableRows(stableRows);
    matcher->setBlockTexture(blockTexture);
  }

  if (frameCount > 0) {
    // The order matters. Stability is judged on the history before this frame, the measurement
    // then adds this frame's entries, and `planSearch` reads those entries to pick the rows to
    // search.
    if (trackStability) findStableRows();
    remeasureTracked(0);
    // With two levels every tracked match gets a second history entry, and its stored correlation
    // is then the one from the finer belts.
    if (twoLevel) remeasureTracked(1);
    planSearch();
    if (twoLevel) {
      searchRangesTwoLevels();
    } else {
      searchRangesOneLevel(0);
    }
  } else {
    // `selectFirstFrame` adds to the invalid flags and `commitChoices` obeys them, so they must be
    // reset before either runs.
    resetValidity();
    matchers[0]->matchAll(leftBelt, rightBelt);
    matchers[0]->getCandidates(candidates);
    selectFirstFrame();
    // A null list refines the whole belt. It has to happen before `commitChoices`, which copies
    // the offsets into the tracked results.
    if (twoLevel) refineSecondLevel(nullptr);
    commitChoices();
  }

  if (buildMapsFlag) {
    if (frameMode != 0) {
      buildMapsTemporal();
    } else {
      buildMaps();
    }
  }
}

void DynamicSticher::prepareMasks(bool twoLevel) {
  std::array<cv::Mat*, 4> all{&leftBelt, &rightBelt, &leftBelt2, &rightBelt2};
  const std::span<cv::Mat* const> belts(all.data(), twoLevel ? 4 : 2);
  // Belts that share pixels are blurred one after another, as the caller would see them.
  bool shared = false;
  for (size_t i = 0; i < belts.size(); ++i) {
    for (size_t j = i + 1; j < belts.size(); ++j)
      shared = shared || ShareData(*belts[i], *belts[j]);
  }
  const bool banded =
      std::all_of(belts.begin(), belts.end(), [](const cv::Mat* b) { return Banded(*b); });
  const bool whole =
      std::all_of(belts.begin(), belts.end(), [](const cv::Mat* b) { return !b->isSubmatrix(); });
  // The combined pass reads unblurred belts while others are being blurred, so it needs separate
  // 8-bit images that are not regions of larger ones. Other input takes the slower steps below.
  if (blurInput && banded && whole && !shared) {
    blurWithMasks(belts);
    return;
  }

  // The texture mask is the difference between the belt before and after the blur, so the pixels
  // are copied first. Without `blurInput` the two are equal, the texture mask is empty and the
  // detail mask holds edges only.
  leftBelt.copyTo(maskSource);
  const cv::Mat& copy = maskSource;
  if (blurInput) {
    if (!banded) {
      for (cv::Mat* belt : belts) GaussianBlurWhole(*belt, *belt);
    } else if (shared) {
      // Handles the belts one by one, so that each sees the pixels already changed through the
      // belts before it.
      for (size_t i = 0; i < belts.size(); ++i) BlurInPlace(belts.subspan(i, 1), blurBands);
    } else {
      BlurInPlace(belts, blurBands);
    }
  }
  if (!Banded(leftBelt)) {
    DetailMasks(copy, leftBelt, textureMask, detailMask);
  } else {
    textureMask.create(leftBelt.size(), CV_8UC1);
    detailMask.create(leftBelt.size(), CV_8UC1);
    const int rows = leftBelt.rows;
    ForBands(std::span<const int>(&rows, 1), [&](size_t, size_t, int y0, int y1) {
      dynamic_stitcher::DetailMaskRows(copy, leftBelt, textureMask, detailMask, y0, y1);
    });
  }
  countBlockTexture();
}

void DynamicSticher::blurWithMasks(std::span<cv::Mat* const> belts) {
  // The left belt's bands are blurred a row further each way, from the belt as it came, so that
  // each band makes its own rows of the masks; every band is written back after all are blurred.
  const cv::Mat& left = leftBelt;
  const int last = left.rows - 1;
  // Band 1 of the left belt covers rows 64 to 127 but is blurred from 63 to 128, because the edge
  // test of a row reads the rows above and below it. The other belts need no masks and so no extra
  // rows.
  const auto first_blurred = [&](size_t i, int y0) { return i == 0 ? std::max(y0 - 1, 0) : y0; };
  textureMask.create(left.size(), CV_8UC1);
  detailMask.create(left.size(), CV_8UC1);
  std::array<int, 4> rows{};
  for (size_t i = 0; i < belts.size(); ++i) rows[i] = belts[i]->rows;
  const std::span<const int> sizes(rows.data(), belts.size());
  const size_t count = BandCount(belts);
  if (blurBands.size() < count) blurBands.resize(count);
  ForBands(sizes, [&](size_t b, size_t i, int y0, int y1) {
    const cv::Mat& belt = *belts[i];
    const int from = first_blurred(i, y0);
    const int to = i == 0 ? std::min(y1 + 1, rows[i]) : y1;
    cv::Mat& band = blurBands[b];
    band.create(to - from, belt.cols, CV_8UC1);
    for (int y = from; y < to; ++y)
      dynamic_stitcher::GaussianRow(belt, y, band.ptr<uchar>(y - from));
    if (i != 0) return;
    for (int y = y0; y < y1; ++y) {
      // The belt still holds its unblurred pixels here, which the texture test needs as its
      // source. The band's rows are addressed relative to its first blurred row.
      dynamic_stitcher::DetailMaskRow(
          left.ptr<uchar>(y), band.ptr<uchar>(std::max(y - 1, 0) - from), band.ptr<uchar>(y - from),
          band.ptr<uchar>(std::min(y + 1, last) - from), textureMask.ptr<uchar>(y),
          detailMask.ptr<uchar>(y), left.cols);
    }
  });
  // Sized before the parallel pass, since its extra items write to separate rows of this vector
  // and must not resize it.
  blockTexture.resize(blockRows);
  ForBands(
      sizes,
      [&](size_t b, size_t i, int y0, int y1) {
        const int from = first_blurred(i, y0);
        // Copies the band's own rows and leaves out the extra ones. Counting texture beside this
        // is possible because it reads `detailMask`, which the first pass completed, and not the
        // belts being written.
        blurBands[b].rowRange(y0 - from, y1 - from).copyTo(belts[i]->rowRange(y0, y1));
      },
      static_cast<size_t>(blockRows), [&](size_t r) { countRowTexture(static_cast<int>(r)); });
}

void DynamicSticher::countBlockTexture() {
  blockTexture.resize(blockRows);
  tbb::parallel_for(0, blockRows, [&](int r) { countRowTexture(r); });
}

void DynamicSticher::countRowTexture(int r) {
  const cv::Rect belt(0, 0, detailMask.cols, detailMask.rows);
  // Rows are counted in parallel: regions of a header that owns nothing touch no shared reference
  // count.
  const cv::Mat mask = dynamic_stitcher::Unowned(detailMask);
  auto& counts = blockTexture[r];
  counts.clear();
  for (const cv::Rect& block : blockRects[r]) {
    const cv::Rect inside = block & belt;
    // A block outside the mask still gets a 0, so that positions in the counts keep matching those
    // in `blockRects`.
    counts.push_back(inside.empty() ? 0.0f : static_cast<float>(CountNonZero(mask(inside))));
  }
}

// Makes every row valid again except those in `zeroOffsetRows`; indices outside the belt are
// ignored.
void DynamicSticher::resetValidity() {
  invalidRows.assign(blockRows, 0);
  for (const int r : zeroOffsetRows) {
    if (r >= 0 && r < blockRows) invalidRows[r] = 1;
  }
}

void DynamicSticher::pushHistory(const TrackEntry& entry, int row, int index) {
  auto& histories = rowHistories[row];
  // Histories run parallel to the tracked matches of a row, and a new index extends the list with
  // empty ones.
  if (index >= static_cast<int>(histories.size())) histories.resize(index + 1);
  auto& history = histories[index];
  // Dropping the oldest entry first keeps at most `historyLength` of them, with the newest at the
  // back.
  if (static_cast<int>(history.size()) >= historyLength) history.pop_front();
  history.push_back(entry);
}

// Results, history and the invalid flag go together. With an empty history the row can no longer
// show a failed measurement, so `selectRowsToSearch` picks it up again only through the refresh
// interval or on entering the selection.
void DynamicSticher::clearRow(int row) {
  trackedResults[row].clear();
  rowHistories[row].clear();
  invalidRows[row] = 1;
}

void DynamicSticher::commitChoices() {
  for (int i = 0; i < blockRows; ++i) {
    // Stable rows keep the result they are tracking, and invalid rows are passed over without
    // touching what they hold.
    if (isStable(i) || invalidRows[i]) continue;
    trackedResults[i].clear();
    // Starts one empty history per choice, so entries from an earlier match do not count towards
    // the new one.
    rowHistories[i].assign(choices[i].size(), {});
    if (choices[i].empty()) {
      invalidRows[i] = 1;
      continue;
    }
    for (size_t l = 0; l < choices[i].size(); ++l) {
      const BlockMatch& c = choices[i][l];
      TrackedMatch t;
      t.correlation = c.correlation;
      t.dx = c.dx;
      t.dy = c.dy;
      t.setRect(c.rect());
      trackedResults[i].push_back(t);
      pushHistory({kSearched, c.correlation}, i, static_cast<int>(l));
    }
  }
  computeRowMeans(0);
  if (measureTextureFlag) measureRowTexture();
}

void DynamicSticher::measureRowTexture() {
  rowTextureDensity.resize(blockRows, 0.0f);
  for (int r = 0; r < blockRows; ++r) {
    if (trackedResults[r].empty() || blockWidth <= 0) continue;
    const cv::Rect rect = trackedResults[r][0].rect();
    // Finds the block columns under the first match. With blocks 50 wide, a rect at 100 of width
    // 200 gives e = 2 and f = 6, so blocks 2 to 5 are summed.
    const int e = rect.x / blockWidth;
    const int f = (rect.x + rect.width) / blockWidth;
    // A match that spans no block boundary leaves the density from before in place.
    if (e >= f) continue;
    float sum = 0;
    for (int j = std::max(e, 0); j < f && j < static_cast<int>(blockTexture[r].size()); ++j) {
      sum += blockTexture[r][j];
    }
    rowTextureDensity[r] = sum / static_cast<float>(blockWidth * blockHeight * (f - e));
  }
}

void DynamicSticher::remeasureTracked(int level) {
  if (!regionRects.empty()) applyRegionRects();
  // Runs before the measurement so that rows given up here have no results left to measure.
  dropFailingRows();
  auto& matcher = *matchers[level];
  if (level == 0) {
    matcher.setImages(leftBelt, rightBelt);
  } else {
    matcher.setImages(leftBelt2, rightBelt2);
  }
  std::vector<int> rows;
  for (int r = 0; r < blockRows; ++r) {
    // An empty selection means all rows; otherwise rows beyond its end count as not selected.
    if (rowSelection.empty() || (r < static_cast<int>(rowSelection.size()) && rowSelection[r])) {
      rows.push_back(r);
    }
  }
  const int n = static_cast<int>(rows.size());
  // The added 1 makes the chunks cover every row. With 40 rows and 8 tasks a chunk is 6: six tasks
  // take 6 rows, the seventh takes 4 and the last finds none.
  const int chunk = n / taskCount + 1;
  const float scale = static_cast<float>(beltHeight2) / static_cast<float>(beltHeight);
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  const auto scaled = [&](const cv::Rect& r) {
    return cv::Rect(static_cast<int>(r.x * scale), static_cast<int>(r.y * scale),
                    static_cast<int>(r.width * scale), static_cast<int>(r.height * scale));
  };

  tbb::task_group group;
  for (int task = 0; task < taskCount; ++task) {
    // A row belongs to exactly one task, so its results and history are written without a lock.
    // `task` is captured by value because the loop goes on changing it.
    group.run([&, task] {
      for (int index = task * chunk; index < std::min(task * chunk + chunk, n); ++index) {
        const int r = rows[index];
        auto& results = trackedResults[r];
        for (size_t j = 0; j < results.size(); ++j) {
          TrackedMatch& t = results[j];
          const cv::Rect block = t.rect();
          const cv::Point shift(Round(t.dx), Round(t.dy));
          const cv::Rect shifted = (block + shift) & belt;
          // Nothing of the block lands on the belt: the offset cannot be confirmed, so it counts
          // as a failed measurement and the row is searched again.
          if (shifted.empty()) {
            t.correlation = 0;
            pushHistory({kBelowThreshold, 0}, r, static_cast<int>(j));
            continue;
          }
          cv::Rect templ = block;
          if (shifted.width < block.width || shifted.height < block.height) {
            // Shifts the visible part back to find the matching part of the block. A block at x =
            // 0 of width 100 moved by -20 is visible from 0 to 80, so the template becomes 20 to
            // 100.
            templ = shifted - shift;
          }
          int state = 0;
          float score = 0;
          if (level == 1) {
            matcher.measureAt(scaled(templ), scaled(shifted), kRemeasureThreshold, state, score,
                              task);
          } else {
            matcher.measureAt(templ, shifted, kRemeasureThreshold, state, score, task);
          }
          // The state is set from the score by one rule for both levels, and a score exactly at
          // the threshold does not confirm.
          state = score > kRemeasureThreshold ? kConfirmed : kBelowThreshold;
          t.correlation = score;
          // The clipped rect is what the next frame starts from, so a template that lost part of
          // its width here does not regain it by being measured again.
          t.setRect(templ);
          pushHistory({state, score}, r, static_cast<int>(j));
        }
      }
    });
  }
  // The tasks refer to locals of this function, so it must not return before they finish.
  group.wait();
}

void DynamicSticher::findStableRows() {
  stableRows.assign(blockRows, 0);
  // Truncated to whole entries: a history length of 25 gives 22.5 and so asks for 22
  // confirmations.
  const int needed = static_cast<int>(kStableShare * historyLength);
  for (int r = 0; r < blockRows; ++r) {
    const auto& histories = rowHistories[r];
    if (histories.empty()) continue;
    bool stable = true;
    for (const auto& history : histories) {
      const int n = static_cast<int>(history.size());
      // A history that is not yet full cannot show stability, whatever it holds.
      if (n < historyLength) {
        stable = false;
        break;
      }
      const int confirmed =
          static_cast<int>(std::count_if(history.begin(), history.end(), [](const TrackEntry& e) {
            return e.state == kConfirmed;
          }));
      float change = 0;
      for (int j = 2; j < n; ++j) {
        change += std::fabs(history[j].correlation - history[j - 1].correlation);
      }
      // Enough confirmations are not sufficient: a correlation that swings from entry to entry
      // also makes the row unstable. Every match of the row must pass.
      if (confirmed < needed || change / static_cast<float>(n) > kStableJitter) {
        stable = false;
        break;
      }
    }
    stableRows[r] = stable ? 1 : 0;
  }
  if (!rowSelection.empty()) {
    for (int r = 0; r < blockRows; ++r) {
      if (r >= static_cast<int>(rowSelection.size()) || !rowSelection[r]) stableRows[r] = 0;
    }
  }
  // Short stable runs inside the belt are not trusted; one that reaches the last row is.
  for (int r = 0; r < blockRows;) {
    if (!stableRows[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && stableRows[end + 1]) ++end;
    // With 20 rows, a stable run over 5 to 7 is cleared, while one over 17 to 19 ends at the last
    // row and stays.
    if (end - r + 1 <= 3 && end < blockRows - 1) {
      for (int k = r; k <= end; ++k) stableRows[k] = 0;
    }
    r = end + 1;
  }
}

void DynamicSticher::dropFailingRows() {
  RowFlags failing(blockRows, 0);
  for (int r = 0; r < blockRows; ++r) {
    for (const auto& history : rowHistories[r]) {
      int rejected = 0;
      // Walks back from the newest entry until one that is neither below the threshold nor
      // rejected. Entries below the threshold do not end the walk but do not count either, so
      // rejected, below, rejected, below, rejected makes three and marks the row.
      for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->state != kBelowThreshold && it->state != kRejected) break;
        if (it->state == kRejected) ++rejected;
      }
      if (rejected > 2) {
        failing[r] = 1;
        break;
      }
    }
  }
  for (int r = 0; r < blockRows;) {
    if (!failing[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && failing[end + 1]) ++end;
    // Only runs of three or more failing rows are cleared, and not one that reaches the last row;
    // other failing rows keep their results.
    if (end - r + 1 >= 3 && end < blockRows - 1) {
      for (int k = r; k <= end; ++k) clearRow(k);
    }
    r = end + 1;
  }
}

void DynamicSticher::buildEnabledBlocks() {
  if (blockRects.empty()) return;
  // Rebuilt from scratch with everything enabled, so limits set by the regions of an earlier frame
  // do not pile up. Disabled entries outside the grid are ignored.
  enabledBlocks.assign(blockRows, RowFlags(blocksPerRow, 1));
  for (const auto& [row, block] : disabledBlocks) {
    if (row >= 0 && row < blockRows && block >= 0 && block < blocksPerRow) {
      enabledBlocks[row][block] = 0;
    }
  }
}

void DynamicSticher::applyRegionRects() {
  buildEnabledBlocks();
  // The regions are snapped to whole blocks for this frame; the caller's rectangles stay as set,
  // so that snapping does not move them a block further every frame.
  std::vector<cv::Rect> regions = regionRects;
  int n = 0;
  int a = 0;
  for (cv::Rect& region : regions) {
    if (region.width >= beltWidth) continue;
    // The block columns come from the first region narrower than the belt and then serve the other
    // narrow ones. With blocks 50 wide, a region at 130 of width 200 gives n = 3 and a = 7, which
    // is 150 to 350.
    if (n == a) {
      n = region.x / blockWidth + 1;
      a = n + region.width / blockWidth;
    }
    region.x = n * blockWidth;
    region.width = (a - n) * blockWidth;
  }

  const int half = blockWidth / 2;
  for (int r = 0; r < blockRows; ++r) {
    if (trackedResults[r].empty()) continue;
    TrackedMatch& t = trackedResults[r][0];
    const cv::Rect rect = t.rect();
    const cv::Rect* stop = nullptr;
    cv::Rect overlap;
    for (const cv::Rect& region : regions) {
      const bool rows_overlap =
          rect.y < region.y + region.height && region.y < rect.y + rect.height;
      const bool inside = rect.y >= region.y && rect.y + rect.height <= region.y + region.height;
      // A region as wide as the belt matters only if it holds all the match's rows; a narrower one
      // matters as soon as some rows overlap.
      if (!rows_overlap || !(inside || region.width != beltWidth)) continue;
      if (region.width < beltWidth && n < a) {
        for (int b = 0; b < static_cast<int>(enabledBlocks[r].size()); ++b) {
          // In rows met by a narrow region, blocks outside columns n to a - 1 are switched off, so
          // the matchers do not look there.
          if (b < n || b >= a) enabledBlocks[r][b] = 0;
        }
      }
      overlap = rect & region;
      if (overlap != rect) {
        stop = &region;
        break;
      }
    }
    // No region cuts the match, so it stays as it is.
    if (!stop) continue;
    const cv::Rect& region = *stop;
    cv::Rect moved;
    // If less than half a block of width is left, the match takes the region's full width. If the
    // overlap is wide enough but lower than a block, only the width is clipped and the height is
    // kept.
    if (overlap.width < half) {
      moved = {region.x, rect.y, region.width, rect.height};
    } else if (overlap.height < blockHeight) {
      moved = {overlap.x, rect.y, overlap.width, rect.height};
    } else {
      moved = overlap;
    }
    t.setRect(moved);
    const cv::Point shift(Round(t.dx), Round(t.dy));
    cv::Rect s = (moved + shift) & region;
    const int g = s.width;
    if (s.height < blockHeight) {
      s.y = moved.y;
      s.height = moved.height;
    }
    // The shifted match must land in the region as well. When less than half a block does, the
    // offset is given up and the match restarts at zero over the region's width; otherwise it is
    // trimmed to the part that lands inside.
    if (g < half) {
      t.setRect({region.x, moved.y, region.width, moved.height});
      t.dx = 0;
      t.dy = 0;
    } else if (g < moved.width || s.height < moved.height) {
      t.setRect({s.x - shift.x, s.y - shift.y, g, s.height});
    }
  }
  // Handed over after the loop, when the regions have finished switching off blocks.
  for (const auto& matcher : matchers) matcher->setEnabledBlocks(enabledBlocks);
}

void DynamicSticher::planSearch() {
  RowFlags bits(blockRows, 0);
  selectRowsToSearch(bits);
  buildSearchRanges(bits);
}

void DynamicSticher::selectRowsToSearch(RowFlags& bits) {
  for (int r = 0; r < blockRows; ++r) {
    // One failed measurement sends an ordinary row to the search, while a stable row needs three
    // in succession, so a brief disturbance does not discard a good track.
    const size_t c = isStable(r) ? 3 : 1;
    for (const auto& history : rowHistories[r]) {
      if (history.size() < c) continue;
      if (std::all_of(history.end() - static_cast<long>(c), history.end(),
                      [](const TrackEntry& e) { return e.state == kBelowThreshold; })) {
        bits[r] = 1;
        break;
      }
    }
  }
  // An interval of 0 turns the refresh off. With 30, rows that are not stable are searched again
  // at frame counts 30, 60 and so on.
  if (refreshInterval > 0 && frameCount % refreshInterval == 0) {
    for (int r = 0; r < blockRows; ++r) {
      if (!isStable(r)) bits[r] = 1;
    }
  }
  for (const int r : zeroOffsetRows) {
    if (r >= 0 && r < blockRows) bits[r] = 0;
  }
  for (int r = 0; r < std::min(blockRows, static_cast<int>(rowSelection.size())); ++r) {
    if (!rowSelection[r]) {
      bits[r] = 0;
    } else if (invalidRows[r] && !rowsInSelection.empty() &&
               r < static_cast<int>(rowsInSelection.size()) && rowsInSelection[r] == 1) {
      // A counter of 1 marks a row that has only just come into the selection. Without a valid
      // result it has no history to trigger a search, so it is requested here.
      bits[r] = 1;
    }
  }
}

void DynamicSticher::buildSearchRanges(const RowFlags& bits) {
  // The tracked segments built here provide the reference offsets for the ranges below.
  computeRowMeans(0);
  segmentTracked(pixels(1.4815f));
  searchRanges.clear();
  for (int r = 0; r < blockRows;) {
    if (!bits[r]) {
      ++r;
      continue;
    }
    int end = r;
    while (end + 1 < blockRows && bits[end + 1]) ++end;
    // Both ends are inclusive, and the ranges come out in rising order without overlaps.
    searchRanges.emplace_back(r, end);
    r = end + 1;
  }
  rangeReferences.assign(searchRanges.size(), {});
  for (size_t i = 0; i < searchRanges.size(); ++i) {
    const auto [e, f] = searchRanges[i];
    const int t = (e + f) / 2;
    auto& refs = rangeReferences[i];
    for (const RowSegment& s : segments) {
      const int l = s.first;
      const int m = s.last;
      if (f >= l && m >= e) {
        // The reference is placed on a row that the segment and the range share. For a range of 10
        // to 20, segment 5 to 14 gives row 10, 16 to 30 gives 20, 12 to 16 gives 14, and 5 to 25
        // gives the middle, 15.
        int row = t;
        if (l < e && m < f) {
          row = e;
        } else if (l < e && m >= f) {
          row = t;
        } else if (l > e && f < m) {
          row = f;
        } else if (l > e && m < f) {
          row = (l + m) / 2;
        }
        refs.push_back({s.dx, s.dy, row});
      }
      // A segment that only touches the range lends its offset to the nearest row inside: for 10
      // to 20, a segment starting at 21 gives a reference at row 20.
      if (l == f + 1) refs.push_back({s.dx, s.dy, f});
      if (m == e - 1) refs.push_back({s.dx, s.dy, e});
    }
  }
}

std::vector<int> DynamicSticher::rangeRows() const {
  std::vector<int> rows;
  for (const auto& [e, f] : searchRanges) {
    for (int r = e; r <= f; ++r) rows.push_back(r);
  }
  return rows;
}

void DynamicSticher::takeBestCandidates(const std::vector<int>& rows) {
  RowFlags all(blockRows, 1);
  // Every row starts from its tracked matches; the searched rows are then replaced by their best
  // candidate, or emptied if they have none. Segments built afterwards can thus span tracked and
  // searched rows.
  choicesFromTracked(all);
  for (const int r : rows) {
    choices[r].clear();
    if (candidates[r].empty()) continue;
    auto sorted = candidates[r];
    // A stable sort leaves equal ranks in the matcher's order, so the result is repeatable.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BlockMatch& a, const BlockMatch& b) { return a.rank > b.rank; });
    choices[r].push_back(sorted.front());
  }
}

void DynamicSticher::searchRangesOneLevel(int level) {
  const std::vector<int> rows = rangeRows();
  if (!rows.empty()) {
    matchers[level]->matchRows(leftBelt, rightBelt, rows);
    matchers[level]->getCandidates(candidates);
  }
  takeBestCandidates(rows);
  // Runs even when no row was searched, because `updateTracks` still clears tracked segments that
  // have become too short.
  chainRangesOneLevel();
}

void DynamicSticher::searchRangesTwoLevels() {
  const std::vector<int> rows = rangeRows();
  if (!rows.empty()) {
    matchers[0]->matchRows(leftBelt, rightBelt, rows);
    matchers[0]->getCandidates(candidates);
  }
  takeBestCandidates(rows);
  std::vector<int> states(blockRows, kNoResult);
  chainRanges(states);
  // Chaining comes first so that only chosen offsets are refined, and `updateTracks` comes after
  // because it copies the refined choices into the tracked results.
  if (!rows.empty()) refineSecondLevel(&rows);
  updateTracks(states);
}

void DynamicSticher::refineSecondLevel(const std::vector<int>* rows) {
  // The offsets are scaled up as priors and the results scaled back. With belt heights of 256 and
  // 512, s is 2 and `back` is 0.5, so a refined offset of 21 is stored as 10.5, finer than a whole
  // pixel of the first level.
  const float s = static_cast<float>(beltHeight2) / static_cast<float>(beltHeight);
  auto& matcher = *matchers[1];
  matcher.setPriors(choices, s, s);
  std::vector<dynamic_stitcher::RefinedOffset> out;
  if (rows) {
    matcher.refineRows(leftBelt2, rightBelt2, *rows, out);
  } else {
    matcher.refineAll(leftBelt2, rightBelt2, out);
  }
  const float back = static_cast<float>(beltHeight) / static_cast<float>(beltHeight2);
  for (int k = 0; k < static_cast<int>(out.size()) && k < blockRows; ++k) {
    // Only a row with a choice has something to refine.
    if (choices[k].empty() || !(out[k].score > 0)) continue;
    // Only the offset is replaced; the rect and the correlation remain those of the first level.
    choices[k][0].dx = out[k].dx * back;
    choices[k][0].dy = out[k].dy * back;
  }
}

void DynamicSticher::updateTracks(const std::vector<int>& states) {
  for (int r = 0; r < blockRows; ++r) {
    const int state = states[r];
    if (state == kNoResult) continue;
    // A row without a history can start only from a fresh search result, which also makes it valid
    // again. A rejected row without one is left alone.
    if (rowHistories[r].empty()) {
      if (state != kSearched || choices[r].empty()) continue;
      rowHistories[r].assign(choices[r].size(), {});
      invalidRows[r] = 0;
    }
    if (state == kSearched && !choices[r].empty()) {
      const BlockMatch& c = choices[r][0];
      TrackedMatch t;
      t.correlation = c.correlation;
      t.dx = c.dx;
      t.dy = c.dy;
      t.setRect(c.rect());
      trackedResults[r] = {t};
    }
    if (trackedResults[r].empty()) continue;
    // A rejected row keeps its old match and correlation but records the rejection, which
    // `dropFailingRows` counts on later frames.
    pushHistory({state, trackedResults[r][0].correlation}, r, 0);
  }
  computeRowMeans(0);
  segmentTracked(pixels(5.926f));
  for (const RowSegment& s : segments) {
    // The wider threshold here tolerates larger steps between rows, so what still forms a short
    // segment stands apart from its neighbours and is cleared.
    if (s.last - s.first + 1 >= minSegmentRows) continue;
    for (int r = s.first; r <= s.last; ++r) clearRow(r);
  }
}

void DynamicSticher::verifyAllRows(int level) {
  std::vector<int> rows(blockRows);
  for (int r = 0; r < blockRows; ++r) rows[r] = r;
  verifySymmetric(rows, level, true);
}

void DynamicSticher::verifySearchRanges(int level) { verifySymmetric(rangeRows(), level, false); }

// Checks offsets near the middle of the belt by moving one window back and the other forward by
// half the offset. With `update` the score and state are recorded for the match; without it only
// failures enter the history, and the valid flag is adjusted.
void DynamicSticher::verifySymmetric(const std::vector<int>& rows, int level, bool update) {
  // The row tables exist only once `init` has configured the stitcher.
  if (matchers.empty()) return;
  dropFailingRows();
  if (level < 0 || level >= static_cast<int>(matchers.size())) return;
  auto& matcher = *matchers[level];
  if (update) {
    if (level == 0) {
      matcher.setImages(leftBelt, rightBelt);
    } else {
      matcher.setImages(leftBelt2, rightBelt2);
    }
  }
  const cv::Rect belt(0, 0, beltWidth, beltHeight);
  const int n = static_cast<int>(rows.size());
  const int chunk = n / taskCount + 1;
  // One task per matcher slot; `invalidRows` holds a byte per row, so rows never share a word.
  tbb::parallel_for(0, taskCount, [&](int task) {
    for (int index = task * chunk; index < std::min(n, task * chunk + chunk); ++index) {
      const int r = rows[index];
      if (r < 0 || r >= blockRows) continue;
      auto& results = trackedResults[r];
      for (size_t j = 0; j < results.size(); ++j) {
        TrackedMatch& t = results[j];
        const cv::Rect block = t.rect();
        int width = static_cast<int>(6 / degreesPerPixel);
        // Centres the window on the belt. Only the rows of the tracked rect are used, not its
        // horizontal position.
        int start = (beltWidth - width) / 2;
        const int half_dx = Round(t.dx * 0.5f);
        const int half_dy = Round(t.dy * 0.5f);
        // Narrows the window by a pixel on each side until both shifted copies lie fully on the
        // belt. A width of 12 allows six tries, from 12 down to 2; if none fits, the match is left
        // unmeasured.
        for (int retry = 0; retry < width / 2; ++retry, width -= 2, ++start) {
          const cv::Rect window(start, block.y, width, block.height);
          const cv::Rect a = window - cv::Point(half_dx, half_dy);
          const cv::Rect b = window + cv::Point(half_dx, half_dy);
          if (width <= 0 || (a & belt) != a || (b & belt) != b) continue;
          int state = 0;
          float score = 0;
          matcher.measureAt(a, b, kRemeasureThreshold, state, score, task);
          if (update) {
            t.correlation = score;
            pushHistory({state, score}, r, static_cast<int>(j));
          } else if (state == kBelowThreshold) {
            // Read before the push below, which would otherwise make the count 2.
            const bool single = j < rowHistories[r].size() && rowHistories[r][j].size() == 1;
            pushHistory({kRejected, score}, r, static_cast<int>(j));
            // A match with a single entry was never confirmed afterwards, so failing this check
            // invalidates the row at once.
            if (single) invalidRows[r] = 1;
          } else {
            invalidRows[r] = 0;
          }
          // Only the widest window that fits is measured.
          break;
        }
      }
    }
  });
}

void DynamicSticher::updateRowSelection() {
  if (rowsInSelection.size() != static_cast<size_t>(blockRows))
    rowsInSelection.assign(blockRows, 1);
  if (rowsOutOfSelection.size() != static_cast<size_t>(blockRows)) {
    rowsOutOfSelection.assign(blockRows, 1);
  }
  const auto in = [](const RowFlags& flags, int r) {
    return r < static_cast<int>(flags.size()) && flags[r];
  };
  for (int r = 0; r < blockRows; ++r) {
    const bool now = in(rowSelection, r);
    const bool before = in(previousRowSelection, r);
    // Counts the calls a row has spent inside the selection without a break and falls back to 1 on
    // any change, which `selectRowsToSearch` reads as newly entered. The counter below does the
    // same for time spent outside.
    rowsInSelection[r] = now && before ? rowsInSelection[r] + 1 : 1;
    rowsOutOfSelection[r] = !now && !before ? rowsOutOfSelection[r] + 1 : 1;
    // A row left out for this long is cleared, since its offset is likely to be out of date when
    // it returns.
    if (rowsOutOfSelection[r] > 20) clearRow(r);
  }
  // Stored after the loop, which still needs the earlier selection for its comparison.
  previousRowSelection = rowSelection;
}

}  // namespace tvq
