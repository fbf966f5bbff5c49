// Map replacement, conversions, getters and the forwarders of the CPU seamless blender.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "stitch/seamless/remap_drivers.h"
#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {
namespace {

// Replaces the fisheye-to-sphere map and hands out maps, alphas, masks, gains and belt images
// derived from it or from the lens settings. A new map passes a check of type and size, is
// converted to the blender's fisheye arrangement if needed, and then goes to the belt maps and the
// template blender, in that order, so that all of them describe the same calibration. Map
// coordinates are normalised, and a position counts only when both lie above 0 and at most at 1.
// Most getters leave their output alone when the data they need is not there yet. The remaining
// methods pass their arguments on to the template blender, if there is one.
constexpr char kSource[] = "seamless_blender_maps.cc";
constexpr int kGainTableSize = 102;
constexpr int kGainTableGiven = 84;

// Radial gains of each lens in hundredths of the image circle's radius. Below 84 hundredths the
// gains lie under 1 and clamp to 1; only the rim is brightened.
constexpr std::array<float, kGainTableSize - kGainTableGiven> kRimGainsA = {
    0.9888001f, 0.9914706f, 0.9944238f, 0.997186f,  1.0004969f, 1.0038652f,
    1.0070415f, 1.0107986f, 1.0153465f, 1.0203136f, 1.0250018f, 1.0311896f,
    1.0392673f, 1.047842f,  1.0579075f, 1.0707375f, 1.0861704f, 1.1053284f};
constexpr std::array<float, kGainTableSize - kGainTableGiven> kRimGainsB = {
    0.9860704f, 0.98861974f, 0.9908176f, 0.9937512f, 0.99655104f, 1.0001158f,
    1.0036582f, 1.0066749f,  1.0096905f, 1.0144712f, 1.0200859f,  1.026696f,
    1.0338225f, 1.0421408f,  1.052764f,  1.0641918f, 1.0795199f,  1.104434f};

// The index is the distance in hundredths of the radius: 84 copies of the centre value fill 0 to
// 83, and the 18 rim values fill 84 to 101.
std::vector<float> GainTable(float centre,
                             const std::array<float, kGainTableSize - kGainTableGiven>& rim) {
  std::vector<float> table(kGainTableGiven, centre);
  table.insert(table.end(), rim.begin(), rim.end());
  return table;
}

// Blocks until every row is done. The rows run in parallel, so a body may write only to its own
// row.
template <typename Body>
void ForEachRow(int rows, const Body& body) {
  if (rows <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, rows, 1), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) body(r);
  });
}

// Moves the lens of each half into its half of a joined frame, on the channel given.
void HalveIntoFrame(cv::Mat& map, int channel) {
  // The lens blocks lie one above the other in the map, so the row alone tells which lens a pixel
  // belongs to.
  const int half = map.rows / 2;
  ForEachRow(map.rows, [&](int r) {
    auto* row = map.ptr<cv::Vec2f>(r);
    const float offset = r < half ? 0.0f : 0.5f;
    for (int c = 0; c < map.cols; ++c) {
      // A coordinate of 0.6 becomes 0.3 in the upper block and 0.8 in the lower one. The pair (0,
      // 0) has no source and must stay so; with the offset it would turn into a real position. A
      // second run would halve the values again, so a map may be converted only once.
      if (row[c][0] > 0 || row[c][1] > 0) row[c][channel] = row[c][channel] * 0.5f + offset;
    }
  });
}

// A copy of `image` with one more column that repeats column 0: it closes the panorama's wrap.
cv::Mat WithWrapColumn(const cv::Mat& image) {
  cv::Mat out = cv::Mat::zeros(image.rows, image.cols + 1, image.type());
  image.copyTo(out.colRange(0, image.cols));
  out.col(0).copyTo(out.col(image.cols));
  return out;
}

}  // namespace

// The current map serves as the pattern, so everything is refused while there is none.
bool SeamlessBlenderImpl::acceptsFisheye2SphereMap(const cv::Mat& map) const {
  return !fish2SphereMap.empty() && map.type() == CV_32FC2 && map.size() == fish2SphereMap.size();
}

bool SeamlessBlenderImpl::adoptFisheye2SphereMap(cv::InputArray map, int arrangeType) {
  // Any input other than a plain matrix becomes an empty one, which the check below then refuses.
  const cv::Mat given = map.kind() == cv::_InputArray::MAT ? map.getMat() : cv::Mat();
  // Another layout would be read past its end by the blend and the refinement.
  if (!acceptsFisheye2SphereMap(given)) return false;
  // Only the header is taken. The conversion below therefore writes into the caller's pixels, and
  // handing in the same matrix again with a differing arrangement would convert it twice.
  fish2SphereMap = given;
  if (arrangeType != fisheyeArrangeType) {
    // Only the two joined arrangements need a conversion; for any other the map is taken as given.
    if (fisheyeArrangeType == kArrangeSideBySide) convertFisheye2SphereMap_57KTo4K(fish2SphereMap);
    if (fisheyeArrangeType == kArrangeStacked) {
      convertFisheye2SphereMap_57KTo4K_Vertical(fish2SphereMap);
    }
  }
  return true;
}

void SeamlessBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  // Passing the blender's own arrangement rules out a conversion. The class name in the call
  // bypasses an override in a derived class.
  SeamlessBlenderImpl::setFisheye2SphereMapForCalmtrack(map, fisheyeArrangeType);
}

void SeamlessBlenderImpl::setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) {
  if (!adoptFisheye2SphereMap(map, arrangeType)) return;
  // The belt maps do not follow fish2SphereMap by themselves, so each change of it needs this
  // call. The template blender is used without a null test, which rests on init having filled
  // fish2SphereMap from it.
  getFisheye2LineMap();
  templateBlender->setFisheye2SphereMap(fish2SphereMap);
}

// Combines each lens's block with its sphere-to-line map, so that a belt pixel leads straight to a
// fisheye position. Without exactly two lens blocks the old belt maps stay.
void SeamlessBlenderImpl::getFisheye2LineMap() {
  if (lensRects.size() != 2) {
    LogMessage(kSource, "tvq::stitcher::SeamlessBlenderImpl::getFisheye2LineMap", __LINE__, VERBOSE)
        << "mapROI is not initialized";
    return;
  }
  composeFisheye2LineMaps(fish2SphereMap(lensRects[0]), fish2SphereMap(lensRects[1]),
                          leftSphere2LineMap, rightSphere2LineMap, leftFish2LineMap,
                          rightFish2LineMap);
}

void SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K(cv::Mat& map) {
  // Channel 0 is x, so the lenses end up side by side. A map of another type is left alone.
  if (map.type() == CV_32FC2) HalveIntoFrame(map, 0);
}

void SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K_Vertical(cv::Mat& map) {
  if (map.type() != CV_32FC2) {
    LogMessage(kSource,
               "tvq::stitcher::SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K_Vertical",
               __LINE__, VERBOSE)
        << "f2smap.type() == CV_32FC2";
    return;
  }
  // Channel 1 is y, so the lenses end up one above the other.
  HalveIntoFrame(map, 1);
}

void SeamlessBlenderImpl::calcInvalidMasks(const cv::Mat& leftMap, const cv::Mat& rightMap,
                                           std::vector<cv::Mat>& invalid) const {
  invalid.assign(2, cv::Mat());
  const cv::Mat* maps[] = {&leftMap, &rightMap};
  for (int lens = 0; lens < 2; ++lens) {
    cv::Mat channels[2];
    cv::split(*maps[lens], channels);
    // Zero is invalid and 1 is valid, the same limits as in calcFisheyeValidMasks, but here 255
    // marks the bad pixels. A position of (0.5, 0) is marked because of its y alone.
    invalid[static_cast<size_t>(lens)] =
        (channels[1] > 1) | (channels[1] <= 0) | (channels[0] > 1) | (channels[0] <= 0);
  }
}

// Looks up each belt pixel's fisheye position and reads a small mask of that lens there. A size
// that is not positive leaves the list untouched, while a missing belt map gives a mask of zeros.
void SeamlessBlenderImpl::calcFisheyeValidMasks(std::vector<cv::Mat>& valid, int width,
                                                int height) {
  if (width <= 0 || height <= 0) return;
  std::vector<cv::Mat> fisheye;
  // Positions are normalised, so a mask of 100 by 100 serves any image size.
  calcFisheyeMaskv(fisheye, 100, 100, 0.0f, -1.0f);
  // Without a template blender the list stays empty, and the whole fisheye then counts as usable.
  // Both entries share one matrix, which is fine because it is only read.
  if (fisheye.size() < 2) fisheye.assign(2, cv::Mat(100, 100, CV_32FC1, cv::Scalar(1)));
  valid.assign(2, cv::Mat());
  const cv::Mat* maps[] = {&leftFish2LineMap, &rightFish2LineMap};
  for (int lens = 0; lens < 2; ++lens) {
    const cv::Mat& map = *maps[lens];
    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    if (!map.empty()) {
      // Steps from mask pixels to map pixels: a map of 400 rows and a height of 100 give sy = 4,
      // so row 10 reads map row 40.
      const float sx = static_cast<float>(map.cols) / static_cast<float>(width);
      const float sy = static_cast<float>(map.rows) / static_cast<float>(height);
      const bool same_rows = map.rows == height;
      const SampledImage lens_mask(fisheye[static_cast<size_t>(lens)]);
      ForEachRow(height, [&](int r) {
        auto* bits = mask.ptr<uchar>(r);
        for (int c = 0; c < width; ++c) {
          cv::Vec2f p(0, 0);
          if (same_rows && c < map.cols) {
            p = map.at<cv::Vec2f>(r, c);
          } else {
            sampleBilinearClampVec2f(
                map, cv::Vec2f(static_cast<float>(c) * sx, static_cast<float>(r) * sy), p, 2);
          }
          // Written as a negated test so that NaN is left out as well.
          if (!(p[0] > 0 && p[0] <= 1 && p[1] > 0 && p[1] <= 1)) continue;
          cv::Vec<float, 1> value(0.0f);
          SampleBilinearAt<4>(lens_mask, p, value, 1);
          // Any positive weight is enough, so pixels on a soft edge of the lens mask count as
          // usable.
          if (value[0] > 0) bits[c] = 255;
        }
      });
    }
    valid[static_cast<size_t>(lens)] = mask;
  }
}

// Writes only the pixels that the table reaches; the others keep what the caller put there, so the
// output must be filled beforehand.
void SeamlessBlenderImpl::calcRadialGainMap(const std::vector<float>& table, cv::Mat& out,
                                            int numerator, float cx, float cy, float radius) {
  if (table.size() < 2 || radius <= 0) return;
  const float scale = static_cast<float>(numerator) / radius;
  const auto last = static_cast<float>(table.size() - 1);
  ForEachRow(out.rows, [&](int r) {
    auto* row = out.ptr<float>(r);
    const float dy = static_cast<float>(r) - cy;
    for (int c = 0; c < out.cols; ++c) {
      const float dx = static_cast<float>(c) - cx;
      const float rho = std::sqrt(dy * dy + dx * dx) * scale;
      // Keeps k + 1 inside the table and also skips NaN. With 102 entries and hundredths, the
      // reach ends just before 1.01 radii.
      if (!(rho < last)) continue;
      const int k = static_cast<int>(rho);
      // Linear interpolation between two entries. With a radius of 500 in hundredths, a distance
      // of 452.5 gives rho = 90.5, and kRimGainsA gives the middle of 1.0070415 and 1.0107986,
      // about 1.0089.
      const float g = (static_cast<float>(k + 1) - rho) * table[static_cast<size_t>(k)] +
                      (rho - static_cast<float>(k)) * table[static_cast<size_t>(k + 1)];
      row[c] = std::clamp(g, 1.0f, 1.5f);
    }
  });
}

void SeamlessBlenderImpl::calcFisheyeColorAdjustMap(cv::OutputArray out, int width, int height) {
  if (out.kind() != cv::_InputArray::MAT || width <= 0 || height <= 0 || circleRadius.size() < 2 ||
      offsetImageHeights.empty() || offsetImageHeights[0] <= 0) {
    return;
  }
  // Starts at gain 1, which is what remains outside the circles and, for an odd width, in the last
  // column.
  cv::Mat gains(height, width, CV_32F, cv::Scalar(1));
  const int half = width / 2;
  // Both halves are views into gains, so filling them fills the result.
  cv::Mat left = gains(cv::Rect(0, 0, half, height));
  cv::Mat right = gains(cv::Rect(half, 0, half, height));
  // Only the height sets the scale, also for x, so the output should have the proportions of the
  // calibration's picture.
  const float e = static_cast<float>(height) / static_cast<float>(offsetImageHeights[0]);
  calcRadialGainMap(GainTable(0.9732732f, kRimGainsA), left, 100, e * circleCentreX[0],
                    e * circleCentreY[0], e * circleRadius[0]);
  // The second centre is scaled first and then moved into the right half: with e = 0.5 and half =
  // 1500, an x of 4500 becomes 2250 - 1500 = 750.
  calcRadialGainMap(GainTable(0.9465154f, kRimGainsB), right, 100,
                    e * circleCentreX[1] - static_cast<float>(half), e * circleCentreY[1],
                    e * circleRadius[1]);
  AssignHost(out, gains, __func__);
}

void SeamlessBlenderImpl::getLeftMap(cv::OutputArray map) {
  if (lensRects.size() >= 1) AssignHost(map, fish2SphereMap(lensRects[0]), __func__);
}

void SeamlessBlenderImpl::getRightMap(cv::OutputArray map) {
  // The second block needs both rectangles, whereas getLeftMap manages with one.
  if (lensRects.size() >= 2) AssignHost(map, fish2SphereMap(lensRects[1]), __func__);
}

void SeamlessBlenderImpl::getShiftedMap(cv::OutputArray out, int lens, int mode) {
  if (lensRects.size() < 2) return;
  if (mode != 1 && mode != 2) {
    AssignHost(out, fish2SphereMap(lensRects[static_cast<size_t>(lens)]), __func__);
    return;
  }
  // The half-pixel shift needs the input size.
  if (inputWidths.empty() || inputHeights.empty() || inputWidths[0] <= 0 || inputHeights[0] <= 0) {
    return;
  }
  const cv::Mat block = fish2SphereMap(lensRects[static_cast<size_t>(lens)]);
  // Working on a new matrix keeps the shift out of fish2SphereMap. It is also continuous, which
  // the kernels need, as they get a bare pointer and no row stride.
  cv::Mat wide = cv::Mat::zeros(block.rows, block.cols + 1, CV_32FC2);
  block.copyTo(wide.colRange(0, block.cols));
  // Half a pixel in normalised units: an input width of 4000 gives 0.000125.
  const float dx = 0.5f / static_cast<float>(inputWidths[0]);
  const float dy = 0.5f / static_cast<float>(inputHeights[0]);
  auto* data = wide.ptr<float>();
  if (mode == 1) {
    shiftNormalisedMap(data, wide.rows, wide.cols, dx, dy);
  } else if (lens == 0) {
    unpackLeftHalfMap(data, wide.rows, wide.cols, dx, dy);
  } else {
    unpackRightHalfMap(data, wide.rows, wide.cols, dx, dy);
  }
  // Done after the shift, so that the last column repeats the shifted column 0 and both ends of
  // the panorama agree.
  wide.col(0).copyTo(wide.col(block.cols));
  AssignHost(out, wide, __func__);
}

void SeamlessBlenderImpl::getLeftMap(cv::OutputArray map, int mode) { getShiftedMap(map, 0, mode); }
void SeamlessBlenderImpl::getRightMap(cv::OutputArray map, int mode) {
  getShiftedMap(map, 1, mode);
}

void SeamlessBlenderImpl::getRightTemplateAlpha(cv::OutputArray alpha, int mode) {
  if (alpha.kind() != cv::_InputArray::MAT || templateRightAlpha.empty()) return;
  AssignHost(alpha,
             (mode == 1 || mode == 2) ? WithWrapColumn(templateRightAlpha) : templateRightAlpha,
             __func__);
}

// Fills a single matrix or a list of them, whereas getRightTemplateAlpha takes only a single
// matrix.
void SeamlessBlenderImpl::getLeftTemplateAlpha(cv::OutputArray alpha, int mode) {
  const bool wrapped = mode == 1 || mode == 2;
  // Nothing to hand out before init.
  if (templateLeftAlpha.empty()) return;
  if (alpha.kind() == cv::_InputArray::MAT) {
    AssignHost(alpha, wrapped ? WithWrapColumn(templateLeftAlpha) : templateLeftAlpha, __func__);
    return;
  }
  if (alpha.kind() != cv::_InputArray::STD_VECTOR_MAT) return;
  auto& list = *static_cast<std::vector<cv::Mat>*>(alpha.getObj());
  // Only an empty list is resized. A caller that passes a list of one gets just the first alpha.
  if (list.empty()) list.resize(templateAlphas.size());
  if (list.empty()) return;
  list[0] = wrapped ? WithWrapColumn(templateLeftAlpha) : templateLeftAlpha;
  if (templateAlphas.size() > 1 && list.size() > 1 && !lensRects.empty()) {
    // The second alpha covers both lenses and is cut to the block of lens 0 here.
    const cv::Mat second = templateAlphas[1](lensRects[0]);
    list[1] = wrapped ? WithWrapColumn(second) : second;
  }
  if (templateAlphaOverride && alphaOverride && templateBlender && !templateAlphas.empty()) {
    // Without the wrap column, list[0] shares its storage with templateLeftAlpha, so whatever is
    // written through it reaches the member too; with the column it is a copy.
    templateBlender->runOnTemplateRegions(fish2SphereMap, templateAlphas[0], list[0], 200, 100, 2);
  }
}

void SeamlessBlenderImpl::getBeltImages(cv::InputArray left, cv::InputArray right,
                                        cv::OutputArray leftBelt, cv::OutputArray rightBelt) {
  constexpr char kFunction[] = "tvq::stitcher::SeamlessBlenderImpl::getBeltImages";
  cv::Mat a, b;
  // Both inputs must hold an image, even in the arrangements where the second one is not read.
  if (!takeImage(left, a, kFunction) || !takeImage(right, b, kFunction)) return;
  // Joined frames are refused: this form serves only the arrangements from kArrangeSeparate on.
  if (fisheyeArrangeType < kArrangeSeparate || a.type() != CV_8UC3 || leftFish2LineMap.empty()) {
    return;
  }
  // Only kArrangeSeparate has the second lens in an image of its own; in later arrangements both
  // lenses are read from the first.
  const cv::Mat& right_source = fisheyeArrangeType == kArrangeSeparate ? b : a;
  if (right_source.type() != CV_8UC3) return;
  // The refinement keeps one-channel belts in the same members: reallocate on any difference.
  const auto reallocate = [](cv::Mat& image, cv::Size size) {
    if (image.size() != size || image.type() != CV_8UC3) image = cv::Mat::zeros(size, CV_8UC3);
  };
  reallocate(leftBeltImage, overlapRect.size());
  reallocate(rightBeltImage, overlapRect.size());
  // Cutting the maps to the overlap makes belt column 0 correspond to column overlapRect.x of the
  // full maps.
  const cv::Mat left_map = leftFish2LineMap(overlapRect);
  const cv::Mat right_map = rightFish2LineMap(overlapRect);
  const cv::Vec3b fill(0, 0, 0);
  // The second-level belt is sampled at its full size first, and the working belts are scaled from
  // it, so both sizes hold the same picture.
  if (usesSecondLevelBelt()) {
    reallocate(leftBeltImageFull, fullBeltSize());
    reallocate(rightBeltImageFull, fullBeltSize());
    remapByMap(a, leftBeltImageFull, left_map, fill, 0, 0, 0, 1);
    remapByMap(right_source, rightBeltImageFull, right_map, fill, 0, 0, 0, 1);
    cv::resize(leftBeltImageFull, leftBeltImage, overlapRect.size());
    cv::resize(rightBeltImageFull, rightBeltImage, overlapRect.size());
  } else {
    remapByMap(a, leftBeltImage, left_map, fill, 0, 0, 0, 1);
    remapByMap(right_source, rightBeltImage, right_map, fill, 0, 0, 0, 1);
  }
  AssignHost(leftBelt, leftBeltImage, __func__);
  AssignHost(rightBelt, rightBeltImage, __func__);
}

// Forwarders -------------------------------------------------------------------------------------

void SeamlessBlenderImpl::setTemplateAlpha(cv::InputArray alpha) {
  // Nothing is stored here, so a call before the template blender exists has no effect. The same
  // holds for the gain map and the logo below.
  if (templateBlender) templateBlender->setAlpha(alpha);
}

void SeamlessBlenderImpl::setColorGainMap(cv::InputArray map) {
  if (templateBlender) templateBlender->setColorGainMap(map);
}

void SeamlessBlenderImpl::setLogoImage(cv::InputArray logo) {
  if (templateBlender) templateBlender->setLogoImage(logo);
}

void SeamlessBlenderImpl::calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width,
                                                             int height) {
  if (templateBlender)
    templateBlender->calcFisheyeLuminaceCompensateAlpha(alpha, width, height, false);
}

void SeamlessBlenderImpl::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& image, int width,
                                            int height) {
  if (templateBlender) templateBlender->calcFisheyeAlphav(alphas, image, width, height);
}

void SeamlessBlenderImpl::calcFisheyeMaskv(std::vector<cv::Mat>& maskList, int width, int height,
                                           float angle, float secondAngle) {
  // Without a template blender the list stays as it was; calcFisheyeValidMasks relies on this to
  // notice the missing masks.
  if (templateBlender)
    templateBlender->calcFisheyeMaskv(maskList, width, height, angle, secondAngle);
}

int SeamlessBlenderImpl::fetchAndResetIndex() {
  // The template blender's flag stops every blend for the rest of its life.
  return templateBlender ? templateBlender->abortBlend() : -1;
}

void SeamlessBlenderImpl::setCube2PanoMaps(const std::vector<cv::Mat>& maps,
                                           const std::vector<int>& list) {
  // Kept in the members before being passed on, so a call without a template blender is not lost.
  cubeToPanoMaps = maps;
  cubeToPanoList = list;
  if (templateBlender) templateBlender->setCubeFaceMaps(cubeToPanoMaps, cubeToPanoList);
}

void SeamlessBlenderImpl::setYUVCube2PanoMaps(const std::vector<cv::Mat>& maps,
                                              const std::vector<cv::Mat>& second,
                                              const std::vector<int>& list) {
  cubeToPanoMaps = maps;
  cubeToPanoList = list;
  // The second list of maps is not stored, so it reaches only a template blender that already
  // exists.
  if (templateBlender) templateBlender->setYUVCube2PanoMaps(cubeToPanoMaps, second, cubeToPanoList);
}

}  // namespace tvq::stitcher
