// The per-frame path of the CPU seamless blender: belt images, displacement, map refinement and
// the image, frame and blend entry points.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "lens/offset/offset_fault.h"
#include "stitch/seamless/lens_type_sets.h"
#include "stitch/seamless/remap_drivers.h"
#include "stitch/seamless/seamless_blender_impl.h"
#include "vision/flow/stitch/optical_flow.h"

namespace tvq::stitcher {
namespace {

constexpr char kSource[] = "seamless_blender_frame.cc";
// Lens types whose first flow mask keeps only a strip of columns around the middle of the overlap.
constexpr int kBandTypes[] = {17, 24, 27, 39, 40, 42, 43,  52,  59, 64,
                              76, 77, 78, 83, 86, 87, 106, 107, 108};
// Lens types whose flow masks are also tested against the lens image circle, in the rows near the
// seam.
constexpr int kRimTestTypes[] = {19, 27, 41, 71, 76, 77, 86, 87, 106, 107, 108};
// Lens types that lose whole mask rows depending on templateMode.
constexpr int kColdShoeTypes[] = {71, 77, 106, 107, 108};
constexpr int kWrapSmoothedType = 86;
// Width in degrees of longitude of the band that smoothMapWrapSeam mixes, half of it on each side
// of -180.
constexpr float kWrapBandDegrees = 2.0f;
constexpr int kSampleClamped = 0, kPixels = 0, kNormalized = 1;

using lens_types::IsOneOf;

hqc::Status Code(int code) { return hqc::Status(code); }

// The caller's output, an image or a list of images (one per plane), as the template blender
// takes it; false for anything else.
bool WritableOutput(cv::InputArray output, std::optional<cv::_InputOutputArray>& out) {
  const int kind = output.kind();
  if (kind != cv::_InputArray::MAT && kind != cv::_InputArray::STD_VECTOR_MAT) return false;
  // getObj() is the address of the caller's own Mat or vector, so the blender writes straight into
  // it. The wrapper must not outlive that object.
  out.emplace(kind, const_cast<void*>(output.getObj()));
  return true;
}

// Every source of a refinement is a non-empty single-channel 8-bit image.
bool IsGreySource(const cv::Mat& image) { return !image.empty() && image.type() == CV_8UC1; }

// The refinement takes only 8-bit grey, and the colour conversion throws on empty images and on
// some depths: anything else passes unchanged, to be refused there.
cv::Mat Grey(const cv::Mat& image) {
  if (image.channels() != 3 || image.empty() || image.depth() != CV_8U) return image;
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// A buffer that already fits keeps its old pixels; only a new one is zeroed. Code that needs a
// blank belt has to clear it itself, as the dynamic belt path does.
void Reallocate(cv::Mat& image, cv::Size size, int type) {
  if (image.size() == size && image.type() == type) return;
  image = cv::Mat::zeros(size, type);
}

}  // namespace

// Scales the full belt by the share of the normal belt that the overlap takes, rounding down. With
// fullBeltWidth 720, beltWidth 180 and an overlap 90 wide, the result is 720 * 0.5 = 360 columns.
// beltWidth and beltHeight must not be zero.
cv::Size SeamlessBlenderImpl::fullBeltSize() const {
  const int rows =
      static_cast<int>(static_cast<float>(fullBeltHeight) *
                       (static_cast<float>(overlapRect.height) / static_cast<float>(beltHeight)));
  const int cols =
      static_cast<int>(static_cast<float>(fullBeltWidth) *
                       (static_cast<float>(overlapRect.width) / static_cast<float>(beltWidth)));
  return {cols, rows};
}

bool SeamlessBlenderImpl::usesSecondLevelBelt() const {
  return twoLevelBeltFlag || (beltImgAccuracyLevel == 1 && speed != 2);
}

// Gives the rows near the seam as half-open pairs. The seam lies in the middle of the belt for
// rangeMode 1 or a shifted range, otherwise at both ends. For 400 rows that is 140 to 260 in the
// first case, and 0 to 80 with 320 to 400 in the default case; a large search range narrows the
// end bands to 60 rows each.
void SeamlessBlenderImpl::seamBandRows(int rows, std::vector<std::pair<int, int>>& ranges) const {
  ranges.clear();
  if (rangeMode == 1 || shiftedRange) {
    ranges.emplace_back(static_cast<int>(rows * 0.35),
                        static_cast<int>(static_cast<float>(rows) * 0.65f));
  } else if (largeSearchRange) {
    ranges.emplace_back(0, static_cast<int>(rows * 0.15));
    ranges.emplace_back(static_cast<int>(rows * 0.85), rows);
  } else {
    ranges.emplace_back(0, static_cast<int>(rows * 0.2));
    ranges.emplace_back(static_cast<int>(rows * 0.8), rows);
  }
}

// Clears mask pixels whose map entry falls outside the lens's image circle. The template blender
// draws one circle mask per lens, the masks are laid out like the source picture, and each map
// entry is looked up in them. Only rows inside the given ranges are visited, and the masks stay as
// they are when no circle masks are available.
void SeamlessBlenderImpl::clearMasksOutsideFisheye(std::vector<cv::Mat>& flowMaskList,
                                                   const std::vector<std::pair<int, int>>& ranges,
                                                   float lensImageParameter) {
  if (!templateBlender) return;
  std::vector<cv::Mat> fisheye;
  templateBlender->calcFisheyeMaskv(fisheye, 400, 400, 0, lensImageParameter);
  if (fisheye.size() < 2) return;
  std::vector<cv::Mat> lens_masks;
  if (fisheyeArrangeType == kArrangeSideBySide || fisheyeArrangeType == kArrangeStacked) {
    cv::Mat joined;
    if (fisheyeArrangeType == kArrangeSideBySide) {
      cv::hconcat(fisheye[0], fisheye[1], joined);
    } else {
      cv::vconcat(fisheye[0], fisheye[1], joined);
    }
    // In a joint picture the map entries of both lenses are normalized to the whole picture, so
    // both lenses read the same joined mask.
    lens_masks = {joined, joined};
  } else {
    lens_masks = {fisheye[0], fisheye[1]};
  }
  const cv::Mat* maps[] = {&leftFish2LineMap, &rightFish2LineMap};
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& map = *maps[lens];
    cv::Mat& mask = flowMaskList[static_cast<size_t>(lens)];
    // A mask of the overlap only does not line up with the whole belt map.
    if (map.size() != mask.size()) return;
    const SampledImage fisheye_mask(lens_masks[static_cast<size_t>(lens)]);
    const auto clear_row = [&](int r) {
      const auto* entries = map.ptr<cv::Vec2f>(r);
      auto* bits = mask.ptr<uchar>(r);
      for (int c = 0; c < mask.cols; ++c) {
        const cv::Vec2f p = entries[c];
        // Entries outside (0, 1] point at no picture, and calcFlowMasks has already zeroed their
        // mask pixels.
        if (!(p[0] > 0 && p[0] <= 1 && p[1] > 0 && p[1] <= 1)) continue;
        cv::Vec<float, 1> value(0.0f);
        SampleBilinearAt<4>(fisheye_mask, p, value, 1);
        // Only a sample with practically no share from inside the circle clears the pixel, so
        // interpolated values on the rim are kept.
        if (static_cast<double>(value[0]) < 1e-8) bits[c] = 0;
      }
    };
    for (const auto& [first, end] : ranges) {
      const int top = std::max(first, 0), bottom = std::min(end, mask.rows);
      if (top >= bottom) continue;
      // Rows can run in parallel because each one writes only its own mask row and the map and
      // circle mask are just read.
      tbb::parallel_for(tbb::blocked_range<int>(top, bottom, 1),
                        [&](const tbb::blocked_range<int>& rows) {
                          for (int r = rows.begin(); r != rows.end(); ++r) clear_row(r);
                        });
    }
  }
}

// Starts with every belt pixel whose map entry lies in the picture, then takes areas away by lens
// type and settings. Several rules cut the first mask alone; the second one gets those cuts only
// through the combine step at the end, so that step has to stay last.
void SeamlessBlenderImpl::calcFlowMasks(const cv::Mat& leftMap, const cv::Mat& rightMap,
                                        std::vector<cv::Mat>& flowMaskList, bool combine,
                                        bool erode) {
  flowMaskList.assign(2, cv::Mat());
  const cv::Mat* maps[] = {&leftMap, &rightMap};
  // Eroding with 9 pulls the mask edge in by 4 pixels, with 5 by 2.
  const int kernel = optFlowType == kFlowNeural ? 5 : 9;
  for (int lens = 0; lens < 2; ++lens) {
    cv::Mat channels[2];
    cv::split(*maps[lens], channels);
    const cv::Mat& x = channels[0];
    const cv::Mat& y = channels[1];
    // Each comparison yields 255 where it holds, so the subtraction turns "outside" into "usable".
    // A coordinate of exactly 0 counts as outside, exactly 1 as inside.
    cv::Mat mask = 255 - ((x <= 0) | (x > 1) | (y <= 0) | (y > 1));
    if (erode) {
      cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, {kernel, kernel}));
    }
    flowMaskList[static_cast<size_t>(lens)] = mask;
  }
  cv::Mat& first = flowMaskList[0];
  cv::Mat& second = flowMaskList[1];
  const cv::Rect image(0, 0, first.cols, first.rows);
  // Rectangles of the lens-type rules may reach beyond a narrow belt.
  const auto clear = [&](cv::Mat& mask, cv::Rect area) {
    area &= image;
    if (!area.empty()) mask(area).setTo(0);
  };
  const int type = firstLensType();
  const int width = overlapRect.width;
  const float rows_per_degree = static_cast<float>(leftMap.rows) / (longitudeMax - longitudeMin);

  // Between longitudes 40 and 152 the first mask loses its right part and the second its left
  // part. With a width of 100 and one row per degree k is 54: the first loses columns 54 to 99,
  // the second 0 to 45, and after combining only 46 to 53 remain.
  if (type == 33 && !blenderAngleOptimize && !droneFlag && !largeSearchRange) {
    const int y0 = static_cast<int>((40 - longitudeMin) * rows_per_degree + 0.5f);
    const int h = static_cast<int>(112 * rows_per_degree + 0.5f);
    const int k = static_cast<int>(static_cast<float>(width) * 0.5f + 4 * rows_per_degree + 0.5f);
    clear(first, {k, y0, width - k, h});
    clear(second, {0, y0, width - k, h});
  }
  if (IsOneOf(type, kBandTypes)) {
    float band = 8;
    // The band is chosen in steps, and the later tests win: types 77 and 107 end at 15 whichever
    // flow engine is used.
    if (type == 27 || type == 39 || type == 52 || IsOneOf(type, lens_types::kGuided)) {
      band = optFlowType == kFlowNeural ? 15.0f : 10.0f;
    }
    if (type == 77 || type == 107) band = 15;
    if (type == 83) band = 7;
    // Turns the band from degrees into belt rows and uses that count as a width in columns. With
    // beltHeight 800, a span of 400 degrees and a band of 8, b is 16; in an overlap 100 wide k is
    // 42, so columns 42 to 57 stay.
    const int b =
        static_cast<int>(static_cast<float>(beltHeight) * (band / (longitudeMax - longitudeMin)));
    const int k = (width - b) / 2;
    clear(first, {0, 0, k, beltHeight});
    clear(first, {width - k, 0, k, beltHeight});
  }
  if (IsOneOf(type, kRimTestTypes) || largeSearchRange) {
    std::vector<std::pair<int, int>> ranges;
    seamBandRows(first.rows, ranges);
    if (mapBuildMode == 20) {
      maskLensCircleByPolarTable(flowMaskList, ranges);
    } else {
      const bool wide = type == 77 || IsOneOf(type, lens_types::kGuided);
      clearMasksOutsideFisheye(flowMaskList, ranges, wide ? 96.0f : -1.0f);
    }
  }
  // Centre longitude for the row rules below; the angle optimization moves it a quarter turn.
  const float c = blenderAngleOptimize ? -90.0f : 0.0f;
  // Maps a longitude to a row, limited to the overlap. From longitudeMin -200 with one degree per
  // row, -122 becomes row 78, and anything below -200 becomes row 0.
  const auto row = [&](float longitude) {
    const float step = (longitudeMax - longitudeMin) / static_cast<float>(leftFish2LineMap.rows);
    const float last = static_cast<float>(std::max(overlapRect.height - 1, 0));
    return static_cast<int>(std::clamp((longitude - longitudeMin) / step, 0.0f, last));
  };
  // Clears whole rows of the first mask from one longitude up to, but not including, the other.
  const auto clear_rows = [&](float from, float to, bool skip_empty) {
    const int a = row(from), b = row(to);
    // Both ends land on the same row when the interval lies outside the belt and was clamped, so
    // there is nothing to clear.
    if (skip_empty && a == b) return;
    clear(first, {0, a, first.cols, b - a});
  };
  if (IsOneOf(type, kColdShoeTypes) && templateMode > 0) {
    // templateMode 1 clears the rows at both ends, 3 only the early ones and 2 only the late ones.
    if (templateMode == 1 || templateMode == 3) clear_rows(c - 180, c - 122, true);
    if (templateMode == 1 || templateMode == 2) clear_rows(c + 122, c + 180, true);
  }
  if (flowMaskFlag && !droneFlag) {
    // Half the band is laid on each side of -180 and +180 from the centre: flowMaskWidth 20 clears
    // -190 to -170 when c is 0. In the matching template modes the inner edge moves on to 122
    // degrees from the centre.
    const float d = flowMaskWidth * 0.5f;
    const bool early_first = templateMode == 1 || templateMode == 3;
    const bool late_second = templateMode == 1 || templateMode == 2;
    clear_rows(c - 180 - d, early_first ? c - 122 : c - 180 + d, false);
    clear_rows(late_second ? c + 122 : c + 180 - d, c + 180 + d, false);
  }
  // Leaves only pixels usable in both lenses. Afterwards the two entries share one buffer, so a
  // write to one shows in the other.
  if (combine) {
    first = first & second;
    second = first;
  }
  // Shares the buffer of the first mask for now; prepareAIFlowInputs later replaces it with the
  // core rows of the reduced mask.
  if (optFlowType == kFlowNeural) masks = first;
}

// Tells whether the measured flow crosses a limit at the probe columns, in which case the other
// alpha template is wanted. alphaProbeSpan serves as the column read in the left flow. With a left
// limit of 30, a span of 40 and a weight of 2 the lower bound is -5, and one row with a horizontal
// flow below -5 is enough. Negative probe settings or an empty row range give false.
bool SeamlessBlenderImpl::checkAlphaSwitch() const {
  if (alphaProbeFirstRow < 0 || alphaProbeColumn < 0 || alphaProbeSpan < 0 ||
      alphaProbeFirstRow >= alphaProbeEndRow) {
    return false;
  }
  const float lower = static_cast<float>(alphaProbeLeftLimit - alphaProbeSpan) / alphaProbeWeight;
  const float upper =
      static_cast<float>(alphaProbeRightLimit - alphaProbeColumn) / alphaProbeWeight;
  // The probe columns come from the whole belt; the flows may be narrower.
  if (alphaProbeSpan >= leftFlow.cols || alphaProbeColumn >= rightFlow.cols) return false;
  const int end = std::min({alphaProbeEndRow, leftFlow.rows, rightFlow.rows});
  for (int r = alphaProbeFirstRow; r < end; ++r) {
    if (leftFlow.at<cv::Vec2f>(r, alphaProbeSpan)[0] < lower ||
        rightFlow.at<cv::Vec2f>(r, alphaProbeColumn)[0] > upper) {
      return true;
    }
  }
  return false;
}

// Makes the belt agree with itself where it covers the same direction twice: longitude L and L +
// 360 are two rows of one belt, and both receive the same mix. The weight g grows from 0 to 1 over
// the band. With a band of 2 it starts at -181 with the late row alone, takes half of each at -180
// and ends at -179 with the early row alone.
void SeamlessBlenderImpl::smoothMapWrapSeam(cv::Mat& map, float band) const {
  const float step = (longitudeMax - longitudeMin) / static_cast<float>(beltHeight - 1);
  const float start = -180 - band / 2;
  const int first = static_cast<int>((start - longitudeMin) / step);
  const int end = static_cast<int>((band / 2 - 180 - longitudeMin) / step);
  // A span of less than a full turn starts before the first row.
  for (int i = std::max(first, 0); i < std::min(end, map.rows); ++i) {
    const float longitude = static_cast<float>(i) * step + longitudeMin;
    const int twin = static_cast<int>((longitude + 360 - longitudeMin) / step);
    // The twin row only grows with i, so once it passes the end no later row has a twin either.
    if (twin >= beltHeight - 1 || twin >= map.rows) break;
    const float g = std::abs(longitude - start) / band;
    auto* a = map.ptr<cv::Vec2f>(i);
    auto* b = map.ptr<cv::Vec2f>(twin);
    for (int col = 0; col < map.cols; ++col) {
      // Computed before either row is written, because both rows are inputs of the mix.
      const cv::Vec2f mixed = (1 - g) * b[col] + g * a[col];
      a[col] = mixed;
      b[col] = mixed;
    }
  }
}

// Refines the two lens parts of the sphere map at once. Each lens uses its own belt map and alpha
// but the flow named after the other side. Both tasks write into views of the same image, so out
// must already be allocated and the two lens rectangles must not overlap.
void SeamlessBlenderImpl::refineBothLenses(cv::Mat& out) {
  cv::Mat left = out(lensRects[0]);
  cv::Mat right = out(lensRects[1]);
  tbb::parallel_invoke(
      [&] {
        refineSphereMapWithFlow(rightFish2LineMap, leftFlow, rightAlpha, line2SphereMap, right);
      },
      [&] {
        refineSphereMapWithFlow(leftFish2LineMap, rightFlow, leftAlpha, line2SphereMap, left);
      });
}

void SeamlessBlenderImpl::equaliseBeltIntensity(const cv::Mat& leftMap, const cv::Mat& rightMap,
                                                cv::Mat& leftBelt, cv::Mat& rightBelt) {
  // The grids are computed from the first belts' common area, without erosion, and then reused for
  // as long as the list is not empty. After a change of the maps they have to be emptied to be
  // computed again.
  if (intensityGrids.empty()) {
    std::vector<cv::Mat> overlap_masks;
    calcFlowMasks(leftMap, rightMap, overlap_masks, true, false);
    calcIntensityGrids(overlap_masks[0], intensityGrids);
  }
  adjustIntensityOfInputImage(leftBelt, rightBelt, intensityGrids);
}

void SeamlessBlenderImpl::smoothFlowWrapSeams() {
  // Other lens types keep their flows as measured.
  if (firstLensType() != kWrapSmoothedType) return;
  smoothMapWrapSeam(leftFlow, kWrapBandDegrees);
  smoothMapWrapSeam(rightFlow, kWrapBandDegrees);
}

// Reads the flows, so it has to come after they are measured and smoothed. alphaIndex is updated
// even with a single alpha, but the blender is told to switch only when there are at least two.
void SeamlessBlenderImpl::applyAlphaSwitch() {
  if (!templateInitFlag) return;
  alphaIndex = checkAlphaSwitch() ? 1 : 0;
  if (templateAlphas.size() > 1 && templateBlender) templateBlender->selectTemplate(alphaIndex);
}

// Runs the refinement and turns what OpenCV and the standard library throw into a status, so entry
// points only look at ok(). After a failure the map may already be partly rewritten.
hqc::Status SeamlessBlenderImpl::getOpFisheye2SphereMap(cv::InputArray images, cv::Mat& out,
                                                        int temporal) {
  try {
    return refineFromImages(images, out, temporal);
  } catch (const std::exception& error) {
    LogMessage(kSource, "tvq::stitcher::SeamlessBlenderImpl::getOpFisheye2SphereMap", __LINE__,
               INFO)
        << error.what();
    return Code(hqc::kException);
  }
}

// Samples each lens into a belt image, measures the displacement between the belts and writes the
// refined map into out. With the neural engine it stops after preparing and starting the
// measurement; setFlow then finishes the map.
hqc::Status SeamlessBlenderImpl::refineFromImages(cv::InputArray images, cv::Mat& out,
                                                  int temporal) {
  if (optFlowType == kFlowDynamicStitcher && !dynamicStitcherReady) return Code(hqc::kUninited);
  // The map holds one mapHeight part per lens, one above the other, and is refined in place, so it
  // must already have its full size: mapWidth 1000 with mapHeight 500 needs 1000 by 1000.
  if (out.cols != mapWidth || out.rows != 2 * mapHeight) return Code(hqc::kException);

  cv::Mat left_source, right_source;
  // Joint arrangements need a single image and the separate one a list. A mismatch leaves the
  // sources empty, and the grey test below refuses them.
  if (fisheyeArrangeType == kArrangeSideBySide || fisheyeArrangeType == kArrangeStacked) {
    if (images.kind() == cv::_InputArray::MAT) left_source = right_source = images.getMat();
  } else if (fisheyeArrangeType == kArrangeSeparate) {
    if (images.kind() == cv::_InputArray::STD_VECTOR_MAT) {
      std::vector<cv::Mat> list;
      images.getMatVector(list);
      if (list.size() >= 2) {
        left_source = list[0];
        right_source = list[1];
      }
    }
  }
  if (!IsGreySource(left_source) || !IsGreySource(right_source)) return Code(hqc::kInvalidParam);
  // Checked before any belt work, because refineBothLenses indexes both rectangles.
  if (lensRects.size() < 2) return Code(hqc::kUninited);

  const cv::Size overlap = overlapRect.size();
  const bool neural = optFlowType == kFlowNeural;
  Reallocate(leftBeltImage, overlap, CV_8UC1);
  Reallocate(rightBeltImage, overlap, CV_8UC1);
  // The neural flow always works on belts reduced to its own size, sampled at full size first.
  const bool second_level = usesSecondLevelBelt() || neural;
  if (second_level) {
    // When only the neural engine asks for the extra level, the larger belt is just the overlap
    // itself.
    const cv::Size full = usesSecondLevelBelt() ? fullBeltSize() : overlap;
    Reallocate(leftBeltImageFull, full, CV_8UC1);
    Reallocate(rightBeltImageFull, full, CV_8UC1);
  }

  const bool dynamic_belt = beltImageParamsSet || beltUpdateFlag;
  if (dynamic_belt) {
    // Built on first use from the settings in force at that moment and kept by this method from
    // then on.
    if (!dynamicBeltImage) createDynamicBeltImage();
    // A partial update samples only some rectangles, so clearing keeps the last frame's pixels out
    // of the rest. The flows are cleared for the same reason: blocks that are skipped then mean no
    // displacement.
    leftBeltImage.setTo(0);
    rightBeltImage.setTo(0);
    if (optFlowType == kFlowDynamicStitcher) {
      leftFlow.setTo(cv::Scalar::all(0));
      rightFlow.setTo(cv::Scalar::all(0));
    }
  }

  const cv::Mat left_map = leftFish2LineMap(overlapRect);
  const cv::Mat right_map = rightFish2LineMap(overlapRect);
  // The first frame has no earlier flow from which to pick regions, so it is sampled whole.
  // dumpCounter advances only after a map has been refined, which makes it the count of completed
  // frames.
  if (!second_level && dynamic_belt && dumpCounter != 0) {
    std::vector<cv::Rect> rois;
    selectBeltImageRois(rois);
    remapByMapInRects(left_source, leftBeltImage, left_map, rois, 0, kSampleClamped, kPixels,
                      kSampleClamped, kNormalized);
    remapByMapInRects(right_source, rightBeltImage, right_map, rois, 0, kSampleClamped, kPixels,
                      kSampleClamped, kNormalized);
  } else if (second_level) {
    remapByMap<unsigned char>(left_source, leftBeltImageFull, left_map, 0, kSampleClamped, kPixels,
                              kSampleClamped, kNormalized);
    remapByMap<unsigned char>(right_source, rightBeltImageFull, right_map, 0, kSampleClamped,
                              kPixels, kSampleClamped, kNormalized);
    if (neural) {
      const cv::Size ai(aiFlowWidth, aiFlowHeight);
      leftBeltImage = cv::Mat(ai, CV_8UC1);
      rightBeltImage = cv::Mat(ai, CV_8UC1);
      cv::resize(leftBeltImageFull, leftBeltImage, ai, 0, 0, cv::INTER_AREA);
      cv::resize(rightBeltImageFull, rightBeltImage, ai, 0, 0, cv::INTER_AREA);
      // Overlap pixels per neural pixel, needed when the flow arrives: an overlap 180 wide with
      // aiFlowWidth 90 gives 2.
      aiFlowScaleX = static_cast<float>(overlap.width) / static_cast<float>(aiFlowWidth);
      aiFlowScaleY = static_cast<float>(overlap.height) / static_cast<float>(aiFlowHeight);
    } else {
      cv::resize(leftBeltImageFull, leftBeltImage, overlap, 0, 0, cv::INTER_AREA);
      cv::resize(rightBeltImageFull, rightBeltImage, overlap, 0, 0, cv::INTER_AREA);
    }
  } else {
    remapByMap<unsigned char>(left_source, leftBeltImage, left_map, 0, kSampleClamped, kPixels,
                              kSampleClamped, kNormalized);
    remapByMap<unsigned char>(right_source, rightBeltImage, right_map, 0, kSampleClamped, kPixels,
                              kSampleClamped, kNormalized);
  }

  // Written before the intensity is equalised, so the images show the belts as sampled.
  if (dumpEnable) dumpBeltImages();

  if (adjustIntensityFlag) {
    equaliseBeltIntensity(left_map, right_map, leftBeltImage, rightBeltImage);
  }

  if (optFlowType == kFlowDynamicStitcher) {
    // Views of the members, so the stitcher's results land directly in the flows that the
    // refinement reads.
    cv::Mat left_flow = leftFlow(overlapRect);
    cv::Mat right_flow = rightFlow(overlapRect);
    if (twoLevelBeltFlag) {
      dynamicStitcher.stitch(leftBeltImage, rightBeltImage, leftBeltImageFull, rightBeltImageFull,
                             left_flow, right_flow, temporal);
    } else {
      dynamicStitcher.stitch(leftBeltImage, rightBeltImage, left_flow, right_flow, temporal);
    }
  } else {
    if (!opticalFlow) return Code(hqc::kUninited);
    // Computed once and kept while the list is not empty; the engine holds on to the masks it was
    // given. Guided lens types go without erosion.
    if (flowMasks.empty()) {
      calcFlowMasks(left_map, right_map, flowMasks, true,
                    !IsOneOf(firstLensType(), lens_types::kGuided));
      opticalFlow->SetFlowMasks(flowMasks);
    }
    // Only from the second completed frame on, since the masks of the first one have just been
    // computed.
    if (dumpCounter != 0 && mapBuildMode == 20) refreshFlowMasksByLensCircle(flowMasks, true);
    if (neural) {
      measureNeuralStrips(temporal != 0);
      // The map follows when the neural flow arrives through setFlow.
      return Code(hqc::kOk);
    }
    measureDenseFlow(leftBeltImage, rightBeltImage, temporal != 0);
  }

  // The order matters: smoothing changes the flows, the alpha switch judges the smoothed ones, and
  // the refinement applies them.
  smoothFlowWrapSeams();
  applyAlphaSwitch();
  refineBothLenses(out);
  ++dumpCounter;
  return Code(hqc::kOk);
}

// Runs the engine on the two belts and copies both directions into the overlap part of the flow
// members.
void SeamlessBlenderImpl::measureDenseFlow(const cv::Mat& leftBelt, const cv::Mat& rightBelt,
                                           bool temporal) {
  // The engine may rewrite its inputs; the belts stay as they were sampled.
  cv::Mat left = leftBelt.clone();
  cv::Mat right = rightBelt.clone();
  cv::Mat forward, backward;
  if (temporal) {
    opticalFlow->CalcFlowTemporal(left, right, forward, backward);
  } else {
    opticalFlow->singleFrame = true;
    opticalFlow->CalcFlow(left, right, forward, backward);
  }
  // The engine measures on the overlap; the refinement reads the whole belt.
  const cv::Size overlap = overlapRect.size();
  // A result of another size or type is dropped, and the flow already held stays in use.
  if (forward.size() == overlap && forward.type() == CV_32FC2) {
    forward.copyTo(leftFlow(overlapRect));
  }
  if (backward.size() == overlap && backward.type() == CV_32FC2) {
    backward.copyTo(rightFlow(overlapRect));
  }
}

void SeamlessBlenderImpl::measureNeuralStrips(bool temporal) {
  cv::Mat left_strip, right_strip;
  prepareAIFlowInputs(left_strip, right_strip, leftBeltImage, rightBeltImage, aiLeftFlow,
                      aiRightFlow, masks, flowMasks);
  // In this mode the belts are only cut to their core rows and no strips exist, so there is
  // nothing to measure here.
  if (rangeMode == 2) return;
  if (temporal) {
    opticalFlow->CalcFlowTemporal(left_strip, right_strip, aiLeftFlow, aiRightFlow);
  } else {
    opticalFlow->singleFrame = true;
    opticalFlow->CalcFlow(left_strip, right_strip, aiLeftFlow, aiRightFlow);
  }
}

// Cuts the belts down for the neural engine: strips around the seam to measure at once, and the
// core rows that stay in the belt images. The belts must come in at aiFlowWidth by aiFlowHeight.
// The strip mask is built only on the first call, recognised by the empty flow outputs.
void SeamlessBlenderImpl::prepareAIFlowInputs(cv::Mat& leftStrip, cv::Mat& rightStrip,
                                              cv::Mat& leftBelt, cv::Mat& rightBelt,
                                              cv::Mat& leftOut, cv::Mat& rightOut,
                                              cv::Mat& coreMask, std::vector<cv::Mat>& maskList) {
  const int wf = aiFlowWidth, hf = aiFlowHeight, hc = aiFlowValidHeight;
  // The core is centred in the belt: with heights 400 and 360 it covers rows 20 to 379.
  const cv::Rect core(0, (hf - hc) / 2, wf, hc);
  // The mask is first brought to the belt's size so that the same core rows fit it. This replaces
  // the caller's first mask, and linear scaling leaves values between 0 and 255 along its edges.
  const auto cut_mask = [&] {
    if (maskList.empty() || maskList[0].empty()) return;
    cv::resize(maskList[0], maskList[0], cv::Size(wf, hf), 0, 0, cv::INTER_LINEAR);
    coreMask = maskList[0](core);
  };
  if (rangeMode == 2) {
    if (coreMask.rows != hc || coreMask.cols != wf) cut_mask();
    leftBelt = leftBelt(core);
    rightBelt = rightBelt(core);
    return;
  }
  const float span = longitudeMax - longitudeMin;
  // k is the number of rows the belt has beyond a full turn, plus one. For a span of 400 degrees
  // over 400 rows it is 41, which makes h 20 and the strip 81 rows.
  const int k = static_cast<int>((span - 360.0f) / (span / static_cast<float>(hf)) + 1.0f);
  const int h = k / 2;
  const int strip_rows = k + 2 * h;
  leftStrip.create(strip_rows, wf, leftBelt.type());
  rightStrip.create(strip_rows, wf, rightBelt.type());
  bool fresh = false;
  // Allocating the flows also marks the first call, so later frames keep the strip mask they have.
  if (leftOut.empty() || rightOut.empty()) {
    leftOut = cv::Mat::zeros(strip_rows, wf, CV_32FC2);
    rightOut = cv::Mat::zeros(strip_rows, wf, CV_32FC2);
    cut_mask();
    fresh = true;
  }
  // The strip runs across the place where the ends of the belt meet, or, with the seam at the
  // back in the middle of the range, is the belt's middle.
  const bool centred = shiftedRange || rangeMode == 1;
  const auto cut = [&](const cv::Mat& belt, cv::Mat& strip) {
    if (centred) {
      const int first = (hf - strip_rows) / 2;
      belt.rowRange(first, first + strip_rows).copyTo(strip);
    } else {
      // Puts the belt's start after the rows that precede it one turn earlier. With k 41, h 20 and
      // 400 rows, belt rows 0 to 60 go to strip rows 20 to 80, and rows 339 to 358 to strip rows 0
      // to 19, which brings the seam inside the strip.
      belt.rowRange(0, h + k).copyTo(strip.rowRange(h, strip_rows));
      belt.rowRange(hf - h - k, hf - k).copyTo(strip.rowRange(0, h));
    }
  };
  cut(leftBelt, leftStrip);
  cut(rightBelt, rightStrip);
  // The size test skips a mask that cut_mask could not bring to the belt's size; cutting it by
  // belt rows would go wrong.
  if (fresh && !maskList.empty() && maskList[0].rows == hf && maskList[0].cols == wf) {
    cv::Mat strip_mask(strip_rows, wf, CV_8UC1);
    cut(maskList[0], strip_mask);
    // From here on the caller's list holds strip-sized masks, both entries sharing one buffer. It
    // is not empty, so refineFromImages does not compute the masks again.
    maskList = {strip_mask, strip_mask};
    if (opticalFlow) opticalFlow->SetFlowMasks(maskList);
  }
  // Narrowed last, because the strips above are cut by row numbers of the whole belt.
  leftBelt = leftBelt(core);
  rightBelt = rightBelt(core);
}

// Hands the neural flows to the engine together with the belts, masks and scales of the last
// frame, and passes the flow members that refineBothLenses reads next.
void SeamlessBlenderImpl::measureFlowMaps(const cv::Mat& first, const cv::Mat& second,
                                          bool temporal) {
  if (!temporal) opticalFlow->singleFrame = true;
  int range_code = 0;
  // A shifted range takes precedence over rangeMode; with neither set the code stays 0.
  if (shiftedRange) {
    range_code = 1;
  } else if (rangeMode == 1) {
    range_code = 2;
  } else if (rangeMode == 2) {
    range_code = -1;
  }
  // The engine rewrites the flows it is given.
  cv::Mat forward = first.clone(), backward = second.clone();
  opticalFlow->CalcFlowMaps(leftBeltImage, rightBeltImage, leftFlow, rightFlow, forward, backward,
                            aiLeftFlow, aiRightFlow, masks, aiFlowHeight, aiFlowScaleX,
                            aiFlowScaleY, true, cudaKernelFlag, range_code);
}

// Completes the frame that refineFromImages left open for the neural engine, including the count
// in dumpCounter. It uses opticalFlow without a test, so setFlow checks it beforehand.
hqc::Status SeamlessBlenderImpl::updateFisheye2SphereMapFromFlows(const cv::Mat& first,
                                                                  const cv::Mat& second,
                                                                  cv::Mat& out, bool temporal) {
  measureFlowMaps(first, second, temporal);
  applyAlphaSwitch();
  refineBothLenses(out);
  ++dumpCounter;
  return Code(hqc::kOk);
}

int SeamlessBlenderImpl::setFlow(const cv::Mat& first, const cv::Mat& second, bool flag) {
  // The flows are read against the strips and masks of the last frame, at a quarter of the core.
  if (!opticalFlow || optFlowType != kFlowNeural || leftBeltImage.empty() || masks.empty() ||
      fish2SphereMap.empty() || first.type() != CV_32FC2 || second.size() != first.size() ||
      second.type() != CV_32FC2 || first.rows * 4 > masks.rows || first.cols * 4 > masks.cols) {
    return -1;
  }
  return updateFisheye2SphereMapFromFlows(first, second, fish2SphereMap, flag).ok() ? 0 : -1;
}

int SeamlessBlenderImpl::setFlowFrame(const cv::Mat& first, const cv::Mat& second, bool flag) {
  return setFlow(first, second, flag);
}

// Builds the helper that decides which blocks of the belt are sampled. With view parameters the
// blocks are found through the sphere map; otherwise they follow the rows in which the active flow
// engine works.
void SeamlessBlenderImpl::createDynamicBeltImage() {
  dynamicBeltImage = std::make_shared<hqc::dynamic_stitcher::DynamicBeltImage>();
  using Blocks = hqc::dynamic_stitcher::DynamicBeltImage::Blocks;
  std::vector<std::vector<cv::Rect>> layout;
  int per_row = 0, block_rows = 0;
  dynamicStitcher.getBlockRects(layout, per_row, block_rows);
  Blocks stitcher_rows;
  for (const auto& row : layout) {
    // Blocks of one row share their vertical extent here, so the first one stands for the row.
    if (!row.empty()) stitcher_rows.emplace_back(row[0].y, row[0].y + row[0].height);
  }
  const int width = overlapRect.width;
  if (beltImageParamsSet) {
    dynamicBeltImage->setSphere2LineMap(leftSphere2LineMap, mapWidth, mapHeight);
    dynamicBeltImage->initBlocksForView(stitcher_rows, width, overlapRect.height);
    return;
  }
  Blocks rows, columns;
  std::pair<int, int> centre{0, 0};
  if (optFlowType == kFlowDynamicStitcher) {
    rows = stitcher_rows;
    for (const auto& row : layout) {
      // Rows with fewer blocks than a full one add no columns.
      if (static_cast<int>(row.size()) != per_row) continue;
      for (const cv::Rect& block : row) columns.emplace_back(block.x, block.x + block.width);
    }
  } else if ((optFlowType == kFlowDense || optFlowType == kFlowNeural) && opticalFlow) {
    std::vector<cv::Vec2i> spans;
    opticalFlow->GetPatchRowSpans(spans, overlapRect.height);
    for (const cv::Vec2i& span : spans) rows.emplace_back(span[0], span[1]);
    // The middle third of the belt: for a width of 180 it runs from 60 to 120.
    centre = {width / 2 - width / 6, width / 2 - width / 6 + width / 3};
  }
  dynamicBeltImage->initBlocksForUpdate(rows, columns, width, overlapRect.height, centre);
}

// Picks the rectangles to sample in this frame and tells the flow engine about the same choice,
// since the rest of the belt is blank. View parameters take precedence over the choice by motion.
void SeamlessBlenderImpl::selectBeltImageRois(std::vector<cv::Rect>& out) {
  const bool dense = optFlowType == kFlowDense || optFlowType == kFlowNeural;
  if (beltImageParamsSet) {
    dynamicBeltImage->updateRoisForView(beltImageParams[0], beltImageParams[1], beltImageParams[2],
                                        beltImageParams[3], beltImageParams[4]);
    dynamicBeltImage->getRois(out);
    if (optFlowType == kFlowDynamicStitcher) {
      std::vector<uint8_t> active;
      dynamicBeltImage->getActiveBlocks(active);
      // The stitcher is told which blocks are active instead of getting rectangles, so the common
      // end of the method is skipped.
      dynamicStitcher.setRowSelection(active);
      return;
    }
  } else if (beltUpdateFlag) {
    // Every twentieth completed frame takes the whole belt, so motion in rows that were left out
    // is noticed again. In between, the rows are chosen by the motion of the previous measurement.
    if (dumpCounter % 20 == 0) {
      out = {cv::Rect(0, 0, leftBeltImage.cols, leftBeltImage.rows)};
    } else {
      std::vector<cv::Point2f> scores;
      if (optFlowType == kFlowDynamicStitcher) {
        dynamicStitcher.getRowMeans(scores);
      } else if (dense && opticalFlow) {
        opticalFlow->GetPatchRowMotion(scores);
      }
      dynamicBeltImage->updateRoisFromBlockScores(scores, -1);
      dynamicBeltImage->getRois(out);
    }
    if (optFlowType == kFlowDynamicStitcher) {
      dynamicStitcher.setRegionRects(out);
      return;
    }
  } else {
    // Neither mode is on, so out stays as it came; refineFromImages calls this only when one of
    // them is set.
    return;
  }
  if (dense && opticalFlow) {
    opticalFlow->SetRegions(out);
    opticalFlow->suppressOutsideRegions = true;
  }
}

void SeamlessBlenderImpl::dumpBeltImages() const {
  // With dumpSameName every frame overwrites the same pair. The path is used as a plain prefix:
  // "out/" at frame 3 gives out/3L.jpg and out/3R.jpg, so a directory needs its trailing slash.
  const std::string number = std::to_string(dumpSameName ? 0 : dumpCounter);
  const auto pick = [](const cv::Mat& belt, const cv::Mat& full) {
    // Prefers the larger belt where one exists, except when the normal belt is 180 columns wide.
    return (belt.cols == 180 || full.empty()) ? belt : full;
  };
  // A failed write is not reported: the images are for looking at, nothing reads them back.
  cv::imwrite(dumpPath + number + "L.jpg", pick(leftBeltImage, leftBeltImageFull));
  cv::imwrite(dumpPath + number + "R.jpg", pick(rightBeltImage, rightBeltImageFull));
}

// Entry points ------------------------------------------------------------------------------------

bool SeamlessBlenderImpl::takeImage(cv::InputArray input, cv::Mat& image, const char* function) {
  const auto kind = input.kind();
  if (kind == cv::_InputArray::MAT) {
    image = input.getMat();
    return true;
  }
  if (kind == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> list;
    input.getMatVector(list);
    // Only the first image of a list counts. An empty list still returns true with an empty image,
    // which holdsLenses then refuses.
    image = list.empty() ? cv::Mat() : list[0];
    return true;
  }
  LogMessage(kSource, function, __LINE__, INFO) << function << "wrong input!";
  return false;
}

// Compares the picture with the calibrated size so that the lens circles fit it. A lens of 0 or 1
// means one picture of a pair, -1 a picture with both lenses. Without calibration sizes nothing
// passes.
bool SeamlessBlenderImpl::holdsLenses(const cv::Mat& picture, int lens) const {
  if (picture.empty() || offsetImageWidths.empty() || offsetImageHeights.empty()) return false;
  // The share of the calibration's picture that one of two pictures of a pair holds.
  double width = offsetImageWidths[0], height = offsetImageHeights[0];
  // A 6000 by 3000 side-by-side calibration is compared as 3000 by 3000 for each picture of a
  // pair.
  if (lens >= 0 && fisheyeArrangeType == kArrangeSideBySide) width /= 2;
  if (lens >= 0 && fisheyeArrangeType == kArrangeStacked) height /= 2;
  return !hqc::ImageCircleFault(circleRadius, width, height, picture.cols, picture.rows, lens);
}

int SeamlessBlenderImpl::setImage(cv::InputArray left, cv::InputArray right, bool isFrame) {
  constexpr char kFunction[] = "tvq::stitcher::SeamlessBlenderImpl::setImage";
  cv::Mat a, b;
  if (!takeImage(left, a, kFunction) || !takeImage(right, b, kFunction)) return -1;
  if (!holdsLenses(a, 0) || !holdsLenses(b, 1)) return -1;
  if (a.channels() == 3) {
    a = Grey(a);
    b = Grey(b);
  }
  // Goes on as a list, which the refinement takes only in the separate arrangement; in a joint one
  // the call ends with -1.
  const std::vector<cv::Mat> pair = {a, b};
  return getOpFisheye2SphereMap(pair, fish2SphereMap, isFrame).ok() ? 0 : -1;
}

int SeamlessBlenderImpl::setImage(cv::InputArray input, bool isFrame) {
  cv::Mat image;
  if (!takeImage(input, image, "tvq::stitcher::SeamlessBlenderImpl::setImage")) return -1;
  if (!holdsLenses(image, -1)) return -1;
  return getOpFisheye2SphereMap(Grey(image), fish2SphereMap, isFrame).ok() ? 0 : -1;
}

int SeamlessBlenderImpl::setImage(cv::InputArray input) { return setImage(input, false); }
int SeamlessBlenderImpl::setFrame(cv::InputArray input) { return setImage(input, true); }

int SeamlessBlenderImpl::setFrame(cv::InputArray left, cv::InputArray right) {
  return setImage(left, right, true);
}

int SeamlessBlenderImpl::setFrame(const SharedMemoryFrames& /*frames*/) {
  LogMessage(kSource, "tvq::stitcher::SeamlessBlenderImpl::setFrame", __LINE__, INFO)
      << "not supported function:"
      << "tvq::stitcher::SeamlessBlenderImpl::setFrame";
  return -1;
}

// Joins the first image of each list side by side and refines from the result. There is no
// conversion to grey here, so the images must already be single-channel 8-bit, and the arrangement
// must be a joint one.
int SeamlessBlenderImpl::setFrame(InputLists inputs) {
  if (inputs.lists.size() < 2) return -1;
  std::vector<cv::Mat> first, second;
  inputs.lists[0].getMatVector(first);
  inputs.lists[1].getMatVector(second);
  // hconcat throws on different heights or types, and it is called outside the try block of
  // getOpFisheye2SphereMap.
  if (first.empty() || second.empty() || first[0].rows != second[0].rows ||
      first[0].type() != second[0].type()) {
    return -1;
  }
  cv::Mat joined;
  cv::hconcat(first[0], second[0], joined);
  return getOpFisheye2SphereMap(joined, fish2SphereMap, 1).ok() ? 0 : -1;
}

int SeamlessBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                    cv::OutputArray output, bool isFrame) {
  std::optional<cv::_InputOutputArray> out;
  if (!templateBlender || !WritableOutput(output, out)) return -1;
  cv::Mat a, b;
  // The pictures are checked here although setImage checks them again: its result is ignored
  // below, so this is what keeps a picture of the wrong shape from being blended.
  if (!takeImage(left, a, "tvq::stitcher::SeamlessBlenderImpl::blendImage") ||
      !takeImage(right, b, "tvq::stitcher::SeamlessBlenderImpl::blendImage") ||
      !holdsLenses(a, 0) || !holdsLenses(b, 1)) {
    return -1;
  }
  // The blend goes ahead with the current map when the refinement fails.
  setImage(left, right, isFrame);
  return templateBlender->blendImage(left, right, *out);
}

int SeamlessBlenderImpl::blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) {
  std::optional<cv::_InputOutputArray> out;
  if (!templateBlender || !WritableOutput(output, out)) return -1;
  cv::Mat image;
  if (!takeImage(input, image, "tvq::stitcher::SeamlessBlenderImpl::blendImage") ||
      !holdsLenses(image, -1)) {
    return -1;
  }
  // A failed refinement is ignored here as well, and the blend uses the map as it stands.
  setImage(input, isFrame);
  return templateBlender->blendImage(input, *out);
}

int SeamlessBlenderImpl::blendImage(cv::InputArray input, cv::OutputArray output) {
  return blendImage(input, output, false);
}

int SeamlessBlenderImpl::blendFrame(cv::InputArray left, cv::InputArray right,
                                    cv::OutputArray output) {
  return blendImage(left, right, output, true);
}

int SeamlessBlenderImpl::blendFrame(cv::InputArray input, cv::OutputArray output) {
  return blendImage(input, output, true);
}

int SeamlessBlenderImpl::blendImageAI(cv::InputArray left, cv::InputArray right,
                                      cv::InputArray aiImage, cv::InputArray output) {
  // The interface hands the panorama in as an input array: the image or list behind it is
  // written.
  std::optional<cv::_InputOutputArray> out;
  if (!templateBlender || !WritableOutput(output, out)) return -1;
  // No refinement takes place on this path.
  return templateBlender->blendImageAI(left, right, aiImage, *out);
}

// Blends with the map left by the last setImage or setFrame. It neither refines nor compares the
// picture with the calibration.
int SeamlessBlenderImpl::blendImageWithNotSetImage(cv::InputArray input, cv::OutputArray output) {
  std::optional<cv::_InputOutputArray> out;
  if (!templateBlender || !WritableOutput(output, out)) return -1;
  return templateBlender->blendImage(input, *out);
}

// Hands out the belts as the last frame left them. With the neural engine these are only the core
// rows, because prepareAIFlowInputs narrows the members.
void SeamlessBlenderImpl::getBeltImages(cv::OutputArray leftBelt, cv::OutputArray rightBelt) {
  AssignHost(leftBelt, leftBeltImage, __func__);
  AssignHost(rightBelt, rightBeltImage, __func__);
}

// calcFlowMasks fills these only for the neural engine.
void SeamlessBlenderImpl::getMasks(cv::OutputArray out) { AssignHost(out, masks, __func__); }

}  // namespace tvq::stitcher
