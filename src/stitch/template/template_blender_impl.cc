/*
 * Takes a blender from an offset text to the point where it can blend, and lets owners replace
 * parts of the result afterwards. init checks the text, drops what the previous calibration left,
 * fills the lens lists through setOffset, builds maps and alphas, and then creates the helpers
 * that the settings and lens type ask for. Matrices are passed around as headers: blendAlpha and
 * lensMask refer to one entry of the template lists, and the per-lens alphas are crops of a
 * template. Settings that init reads must therefore be made before it, while setAlpha has an
 * effect only after it.
 */
#include "stitch/template/template_blender_impl.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "geometry/dual_fisheye_packing.h"
#include "stitch/dynamic/color_adjustment.h"
#include "stitch/template/color_adjust.h"
#include "stitch/template/seam_finder.h"

namespace tvq::stitcher {
namespace {

// Lens `lens`'s region of a stacked map; empty when the map does not hold it, as a map set by
// the owner in place of the one that init built may not.
cv::Mat LensRegion(const cv::Mat& map, const std::vector<cv::Rect>& rects, size_t lens) {
  // A rectangle equals its intersection with the map only when it lies wholly inside. For an 800 x
  // 400 map, a second lens at rows 400 to 799 yields an empty matrix, where cropping would throw.
  if (map.empty() || lens >= rects.size() ||
      (rects[lens] & cv::Rect(0, 0, map.cols, map.rows)) != rects[lens]) {
    return cv::Mat();
  }
  return map(rects[lens]);
}

constexpr int kGainMapSlots = 3;
constexpr int kFisheyeMaskSize = 800;
constexpr int kPanoMapCacheSize = 200;

bool IsLensType(int type, std::initializer_list<int> types) {
  for (const int t : types) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace

TemplateBlenderImpl::TemplateBlenderImpl() = default;
TemplateBlenderImpl::~TemplateBlenderImpl() = default;

// Narrower than the base class: types 1 to 3 and 14 to 16 come out disabled even when asked for.
// The type is read here, so setBlenderType must be called first.
void TemplateBlenderImpl::setColorAdjustEnable(bool value) {
  colorAdjustEnable = value && (blenderType == 0 || blenderType == 13);
}

void TemplateBlenderImpl::setRotation(cv::InputArray value) {
  HostMatrixOf(value, rotation, "tvq::stitcher::TemplateBlenderImpl::setRotation");
}

void TemplateBlenderImpl::getTemplateAlpha(cv::OutputArray out) {
  AssignHost(out, templateAlpha, __func__);
}

void TemplateBlenderImpl::getLeftTemplateAlpha(cv::OutputArray out) {
  // Before a gain map exists there is nothing to crop, so the caller gets an empty matrix instead
  // of an exception.
  if (templateAlpha.empty() || lensRects.empty()) return AssignHost(out, cv::Mat(), __func__);
  AssignHost(out, templateAlpha(lensRects[0]), __func__);
}

void TemplateBlenderImpl::getRightTemplateAlpha(cv::OutputArray out) {
  if (templateAlpha.empty() || lensRects.size() < 2) return AssignHost(out, cv::Mat(), __func__);
  AssignHost(out, templateAlpha(lensRects[1]), __func__);
}

// Clears state that init sets only under some conditions. Without this, a second init with another
// lens type or other settings could keep a helper, mask or map of the earlier calibration. The
// colour gain maps are left out because they come from the owner and outlive a new offset.
void TemplateBlenderImpl::dropOffsetState() {
  twoTemplates = false;
  fisheyeToPanoMap.release();
  templateAlpha.release();
  colorAdjust.reset();
  seamFinder.reset();
  colorAdjustment.reset();
  colorAdjustmentRaw.reset();
  fisheyeMasks.clear();
  fisheyeAlphas.clear();
  fisheyeLensMask.release();
  regionAlpha.release();
  pano3dAlpha.release();
}

// No value means the angle is usable; NaN and the infinities give a status that init returns as it
// is.
std::optional<hqc::Status> TemplateBlenderImpl::blendAngleFault() const {
  if (std::isfinite(blendAngle)) return std::nullopt;
  return hqc::Status(hqc::kInvalidParam, "the blend angle " + std::to_string(blendAngle) +
                                             " is not a finite number of degrees");
}

hqc::Status TemplateBlenderImpl::init(const std::string& offset) {
  // Called outside the try block, so an exception from an override reaches init's caller.
  onInitBegin(offset);
  try {
    // A refused text would leave the previous calibration's lists in place.
    if (hqc::CameraOffset::CheckOffsetString(offset) != 0) {
      return hqc::Status(hqc::kInvalidParam);
    }
    if (auto fault = blendAngleFault()) return *fault;
    // The refusals above leave the previous calibration in place. From here on it is gone, so
    // after any later failure the blender needs a successful init before it is used.
    dropOffsetState();
    offsetString = offset;
    setOffset(offset);
    // Later steps index entries 0 and 1 without checking, so each list must hold exactly two.
    const auto two = [](const auto& list) { return list.size() == 2; };
    if (!two(lensTypes) || !two(lensFov) || !two(lensCircleX) || !two(lensCircleY) ||
        !two(lensCircleRadius) || !two(lensRotX) || !two(lensRotY) || !two(lensRotZ) ||
        !two(lensImageWidths) || !two(lensImageHeights) || lensCount != 2) {
      return hqc::Status(hqc::kInvalidParam);
    }
    if (mapWidth < 1 || mapHeight < 2) return hqc::Status(hqc::kInvalidParam);
    // Must be decided before buildTemplates, because buildTemplateAlphas allocates one or two
    // templates by this flag.
    if (IsLensType(lensTypes[0], {33, 59}) && !blenderAngleOptimize && !largeSearchRange) {
      twoTemplates = true;
    }
    buildTemplates(createParam);
    // The alphas are back at the configured blend angle when this returns, so the seam finder and
    // colorAdjust below do not see the temporary ones.
    initColorAdjustment();
    if (seamFinderEnable) {
      seamFinder = std::make_shared<tvq::SeamFinder>();
      std::vector<cv::Mat> alphas, maps;
      for (int i = 0; i < lensCount; ++i) {
        alphas.push_back(blendAlpha(lensRects[i]));
        maps.push_back(fisheye2SphereMap(lensRects[i]));
      }
      seamFinder->setSphereMap(sphereMap);
      seamFinder->setAlphas(alphas);
      seamFinder->setFisheye2SphereMaps(maps);
    }
    if (IsLensType(lensTypes[0], {27, 17})) {
      colorAdjust = std::make_shared<tvq::ColorAdjust>();
      colorAdjust->setOffset(offsetString);
      colorAdjust->setSphereMap(sphereMap);
      colorAdjust->setAlphas({leftAlpha, rightAlpha});
      // Expects the lenses stacked at full map size: for 800 x 400, rows 0 to 399 and 400 to 799.
      // On a smaller map the crop throws, and init returns kException.
      colorAdjust->setFisheye2SphereMaps(
          {fisheye2SphereMap(cv::Rect(0, 0, mapWidth, mapHeight)),
           fisheye2SphereMap(cv::Rect(0, mapHeight, mapWidth, mapHeight))});
      colorAdjust->init();
      colorAdjust->getLuminanceGainMap(templateAlpha);
      fisheyeToPanoMap.create(2 * kPanoMapCacheSize, kPanoMapCacheSize, CV_32FC2);
      for (int lens = 0; lens < 2; ++lens) {
        // A header onto one lens's rows, 0 to 199 or 200 to 399, so the builder fills the shared
        // map through it.
        cv::Mat half =
            fisheyeToPanoMap.rowRange(lens * kPanoMapCacheSize, (lens + 1) * kPanoMapCacheSize);
        buildFisheyeToPanoMap(half, -1, kPanoMapCacheSize, kPanoMapCacheSize, lens);
      }
    }
    // Full weight everywhere for these two modes; dropOffsetState has emptied the matrix for the
    // others.
    if (createParam == 7 || createParam == 9) {
      pano3dAlpha = cv::Mat(mapHeight, mapWidth, CV_32FC1, cv::Scalar(1.0));
    }
    if (calcMaskAtInit) {
      calcFisheyeMaskv(fisheyeMasks, kFisheyeMaskSize, kFisheyeMaskSize, 0.0f, -1.0f);
    }
    if (calcAlphaAtInit) {
      calcFisheyeAlphav(fisheyeAlphas, fisheyeLensMask, kFisheyeMaskSize, kFisheyeMaskSize);
    }
    // One gain map per blend index of the three outputs; earlier entries stay.
    colorGainMaps.resize(kGainMapSlots);
  } catch (const std::exception& e) {
    // cv::Exception derives from std::exception.
    LOG(E) << "hqc: init failed: " << e.what() << " mapWidth: " << mapWidth
           << " mapHeight: " << mapHeight << " sphereMap.cols: " << sphereMap.cols
           << " sphereMap.rows: " << sphereMap.rows;
    return hqc::Status(hqc::kException);
  }
  // Reached only on success: a refused parameter or a caught exception returns earlier, so
  // onInitBegin can run without a matching onInitEnd.
  onInitEnd();
  return hqc::Status();
}

void TemplateBlenderImpl::setAlpha(cv::InputArray alphas) {
  // Anything but a list of cv::Mat is ignored without a log line, and so is a call before the
  // alphas are built.
  if (!alphas.isMatVector()) return;
  std::vector<cv::Mat> list;
  alphas.getMatVector(list);
  if (blendAlpha.empty()) return;
  const int count =
      std::min<int>({lensCount, static_cast<int>(list.size()), static_cast<int>(lensRects.size())});
  for (int i = 0; i < count; ++i) {
    // A skipped entry leaves that lens with its present alpha, and later entries still match their
    // lenses by index.
    if (list[i].empty() || list[i].channels() != 1) continue;
    cv::Mat region = blendAlpha(lensRects[i]);
    cv::Mat resized;
    cv::resize(list[i], resized, cv::Size(mapWidth, mapHeight), 0, 0, cv::INTER_LINEAR);
    // The region already has the map size and type, so the pixels go straight into the selected
    // template; with another size convertTo would allocate and the template would not change.
    // Values are not scaled: an 8-bit 255 becomes 255.0.
    resized.convertTo(region, CV_32F);
  }
}

void TemplateBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  HostMatrixOf(map, fisheye2SphereMap, "tvq::stitcher::TemplateBlenderImpl::setFisheye2SphereMap");
}

void TemplateBlenderImpl::setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement) {
  if (!HostMatrixOf(map, fisheye2SphereMap,
                    "tvq::stitcher::TemplateBlenderImpl::setFisheye2SphereMapForCalmtrack")) {
    return;
  }
  // The argument is the layout of the incoming map and the member is the layout this blender works
  // in. Equal layouts need no packing, and a blender that is neither side by side nor stacked
  // keeps the map as given.
  if (arrangement == fisheyeArrangeType) return;
  if (fisheyeArrangeType == kArrangeSideBySide) {
    hqc::PackMapToDualFisheyeHorizontal(fisheye2SphereMap, 4);
  } else if (fisheyeArrangeType == kArrangeStacked) {
    hqc::PackMapToDualFisheyeVertical(fisheye2SphereMap);
  }
}

// Both forms replace the whole list, so its length follows the caller: a single matrix leaves one
// entry, where init had made three. The next init extends it to three again with empty matrices. A
// list does not touch colorGainMap.
void TemplateBlenderImpl::setColorGainMap(cv::InputArray gains) {
  if (gains.isMatVector()) {
    gains.getMatVector(colorGainMaps);
  } else if (gains.isMat()) {
    colorGainMap = gains.getMat();
    colorGainMaps = {colorGainMap};
  }
}

void TemplateBlenderImpl::getLeftAlpha(cv::OutputArray out) {
  AssignHost(out, leftAlpha, __func__);
}
void TemplateBlenderImpl::getRightAlpha(cv::OutputArray out) {
  AssignHost(out, rightAlpha, __func__);
}

void TemplateBlenderImpl::getLeftMap(cv::OutputArray out) {
  AssignHost(out, LensRegion(fisheye2SphereMap, lensRects, 0), __func__);
}

void TemplateBlenderImpl::getRightMap(cv::OutputArray out) {
  AssignHost(out, LensRegion(fisheye2SphereMap, lensRects, 1), __func__);
}

void TemplateBlenderImpl::compensateFisheyeEdgeIntensity(std::vector<cv::Mat>&) {
  LOG(I) << "not supported function:"
         << "tvq::stitcher::TemplateBlenderImpl::compensateFisheyeEdgeIntensity";
}

// Switches headers without copying pixels. With a single template only index 0 is accepted; a
// refused index changes nothing. leftAlpha and rightAlpha do not follow the switch.
bool TemplateBlenderImpl::selectTemplate(int n) {
  if (n < 0 || n >= static_cast<int>(alphaTemplates.size()) ||
      n >= static_cast<int>(lensMaskTemplates.size())) {
    return false;
  }
  templateIndex = n;
  blendAlpha = alphaTemplates[n];
  lensMask = lensMaskTemplates[n];
  return true;
}

void TemplateBlenderImpl::setYUVCube2PanoMaps(const std::vector<cv::Mat>& yMaps,
                                              const std::vector<cv::Mat>& uvMaps,
                                              const std::vector<int>& faceTable) {
  // The luma maps are stored twice: alone, and as entry 0 of the sets, with the chroma maps as
  // entry 1.
  cubeFaceMaps = yMaps;
  cubeFaceMapSets = {yMaps, uvMaps};
  cubeFaceTable = faceTable;
}

void TemplateBlenderImpl::setLogoImages(const std::vector<cv::Mat>& images,
                                        const std::vector<cv::Mat>& masks) {
  logoImages.clear();
  logoMasks.clear();
  for (size_t i = 0; i < images.size(); ++i) {
    logoImages.push_back(images[i]);
    // An image without a mask gets an empty one, so both lists stay equally long and share an
    // index: two images with one mask give a second, empty mask.
    logoMasks.push_back(i < masks.size() ? masks[i] : cv::Mat());
  }
}

void TemplateBlenderImpl::setLogoImagesWithAlpha(const std::vector<cv::Mat>& images) {
  logoImages = images;
  logoMasks.clear();
  for (const cv::Mat& image : images) {
    if (image.depth() != CV_8U) continue;
    if (image.channels() == 4) {
      cv::Mat alpha;
      // Copies the fourth channel out as the mask; the stored image keeps all four channels.
      // Images with up to three channels get an opaque mask of 255 instead.
      cv::extractChannel(image, alpha, 3);
      logoMasks.push_back(alpha);
    } else if (image.channels() <= 3) {
      logoMasks.emplace_back(image.size(), CV_8UC1, cv::Scalar(255));
    }
  }
}

}  // namespace tvq::stitcher
