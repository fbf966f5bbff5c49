// The per-frame entry points: inputs into lens pairs, the optional per-frame steps, and the choice
// of one pass per output.
#include <vector>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "stitch/dynamic/color_adjustment.h"
#include "stitch/template/color_adjustment_raw.h"
#include "stitch/template/pass_support.h"
#include "stitch/template/samplers.h"
#include "stitch/template/seam_finder.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

constexpr int kColorModeGainMaps = 0;
constexpr int kColorModeMlp = 4;
constexpr int kColorModeRaw = 5;
constexpr int kLogoLensType = 27;
// 128 is the zero point of 8-bit chroma, so a plane filled with it carries no colour.
constexpr int kNeutralChroma = 128;

// An unallocated matrix has 0 rows and 0 columns, so it fails here for a positive size and callers
// need no separate empty test.
bool HasSizeAndType(const cv::Mat& m, int rows, int cols, int type) {
  return m.rows == rows && m.cols == cols && m.type() == type;
}

// Reads a single image as the pair {image, image}, a list as it is.
bool ReadPair(cv::InputArray inputs, std::vector<cv::Mat>& pair) {
  if (inputs.isMat()) {
    const cv::Mat image = inputs.getMat();
    // Both entries are headers on the same pixels, so one image serves both lenses without a copy.
    pair = {image, image};
    return true;
  }
  if (inputs.isMatVector()) {
    inputs.getMatVector(pair);
    return true;
  }
  return false;
}

// Pairs the left and right inputs, two images or two lists, with their outputs and blends pair i
// into output i with `blend_pair(pair, output, i)`: -1 when the kinds or the list lengths do not
// fit, or when any pair is refused.
template <typename BlendPair>
int BlendPairs(const char* operation, cv::InputArray left, cv::InputArray right,
               cv::InputOutputArray output, BlendPair blend_pair) {
  if (left.isMat()) {
    if (!right.isMat() || !output.isMat()) return -1;
    const std::vector<cv::Mat> pair = {left.getMat(), right.getMat()};
    return blend_pair(pair, output.getMatRef(), 0) == 0 ? 0 : -1;
  }
  if (!left.isMatVector()) {
    LOG(I) << operation << "wrong input!";
    return -1;
  }
  std::vector<cv::Mat> lefts, rights;
  left.getMatVector(lefts);
  if (!right.isMatVector() || !output.isMatVector()) return -1;
  right.getMatVector(rights);
  // For a list, size() without an index is the element count by 1, so area() counts the outputs.
  // Surplus right images and outputs are ignored: 2 lefts with 3 rights and 3 outputs blend two
  // pairs.
  if (rights.size() < lefts.size() || output.size().area() < static_cast<double>(lefts.size())) {
    LOG(W) << "hqc: fewer right images or outputs than left images";
    return -1;
  }
  // A refused pair does not end the loop. The later pairs are still blended, and -1 only tells
  // that at least one output was not produced.
  int result = 0;
  for (size_t i = 0; i < lefts.size(); ++i) {
    const std::vector<cv::Mat> pair = {lefts[i], rights[i]};
    const int index = static_cast<int>(i);
    if (blend_pair(pair, output.getMatRef(index), index) != 0) result = -1;
  }
  return result;
}

}  // namespace

// Gate that blend and blendPairAI pass before they index lensRects, the maps or the inputs. It
// requires exactly two lenses, maps of the expected sizes and an allocated output of the inputs'
// type. The sizes of the input images are not compared with each other or with the output.
bool TemplateBlenderImpl::canBlend(const std::vector<cv::Mat>& pair, const cv::Mat& output) const {
  // Per-lens maps are stacked vertically, lens 0 on top: with mapHeight 1000 the stacked maps have
  // 2000 rows, while sphereMap and lensMask keep 1000.
  const int stacked = mapHeight * lensCount;
  const bool initialised = lensCount == 2 && static_cast<int>(lensRects.size()) == lensCount &&
                           HasSizeAndType(sphereMap, mapHeight, mapWidth, CV_32FC3) &&
                           HasSizeAndType(fisheye2SphereMap, stacked, mapWidth, CV_32FC2) &&
                           HasSizeAndType(blendAlpha, stacked, mapWidth, CV_32FC1) &&
                           HasSizeAndType(lensMask, mapHeight, mapWidth, CV_8UC1);
  if (!initialised) {
    LOG(W) << "hqc: blend before a successful init";
    return false;
  }
  // blendPairAI divides by output.rows - 1, which a single row would turn into a division by zero.
  if (output.empty() || output.rows < 2) {
    LOG(W) << "hqc: the output must be allocated with at least two rows";
    return false;
  }
  if (static_cast<int>(pair.size()) < lensCount) {
    LOG(W) << "hqc: " << pair.size() << " inputs for " << lensCount << " lenses";
    return false;
  }
  // Only the first lensCount inputs are checked, since further entries of a longer list are not
  // used as lenses.
  for (int k = 0; k < lensCount; ++k) {
    if (pair[k].empty() || pair[k].type() != output.type()) {
      LOG(W) << "hqc: input " << k << " is empty or of another type than the output";
      return false;
    }
  }
  return true;
}

int TemplateBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                    cv::InputOutputArray output) {
  return BlendPairs("tvq::stitcher::TemplateBlenderImpl::blendImage", left, right, output,
                    [&](const std::vector<cv::Mat>& pair, cv::Mat& out, int index) {
                      return blend(pair, out, index);
                    });
}

int TemplateBlenderImpl::blendImage(cv::InputArray input, cv::InputOutputArray output) {
  int result = 0;
  if (input.isMat()) {
    if (!output.isMat()) return -1;
    result = blend(input, output.getMatRef(), 0);
  } else if (input.isMatVector()) {
    std::vector<cv::Mat> inputs;
    input.getMatVector(inputs);
    if (!output.isMatVector() || output.size().area() < static_cast<double>(inputs.size())) {
      LOG(W) << "hqc: fewer outputs than inputs";
      return -1;
    }
    // Each element goes to blend as a single matrix, which ReadPair turns into a pair of itself.
    // The position i also selects the logo and, for cube output, the gain map.
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (blend(inputs[i], output.getMatRef(static_cast<int>(i)), static_cast<int>(i)) != 0) {
        result = -1;
      }
    }
  }
  // The flag is read once, after the blending, so it does not undo finished outputs. A nonzero
  // value replaces the result, even a -1 from a refused image.
  const int aborted = abortFlag.load();
  return aborted != 0 ? aborted : result;
}

// Runs the optional steps first, because they prepare what the passes read, then returns from the
// first pass that fits transformType, lens type, colour mode and createParam. The output must be
// an allocated matrix, as it is written through its reference and its type is checked against the
// inputs.
int TemplateBlenderImpl::blend(cv::InputArray inputs, cv::OutputArray output, int index) {
  std::vector<cv::Mat> pair;
  if (!ReadPair(inputs, pair)) {
    LOG(I) << "tvq::stitcher::TemplateBlenderImpl::blend"
           << "wrong input!";
    return -1;
  }
  if (!output.isMat()) return -1;
  cv::Mat& out = output.getMatRef();
  if (!canBlend(pair, out)) return -1;

  cv::Mat logo, logo_mask;
  // Logo and mask are taken together or not at all: an index outside either list leaves both
  // empty.
  if (index >= 0 && index < static_cast<int>(logoImages.size()) &&
      index < static_cast<int>(logoMasks.size())) {
    logo = logoImages[index];
    logo_mask = logoMasks[index];
  }

  const int stacked = mapHeight * lensCount;
  const bool color_on = colorAdjustEnable;
  // Gain 1 unless the adjustment computed this frame's gains in the stacked layout.
  cv::Mat adjustment_gains;
  // calcGainMaps has to come before getGainMap, which fetches what it computed for this pair.
  // Gains of another size or type are dropped, and the pass then gets an empty matrix. The clone
  // keeps this frame's gains apart from the adjuster's own storage.
  if (color_on && colorAdjustMode == kColorModeGainMaps) {
    if (colorAdjustment && colorAdjustment->isSetUp()) {
      colorAdjustment->calcGainMaps(pair);
      cv::Mat gains;
      colorAdjustment->getGainMap(gains);
      if (HasSizeAndType(gains, stacked, mapWidth, CV_32FC3)) adjustment_gains = gains.clone();
    } else {
      LOG(W) << "hqc: colour adjustment was not set up at init; blending without it";
    }
  }
  // Each obstacle here only skips the seam search and never fails the frame. Testing pair[0]
  // covers both lenses, because canBlend has already matched both types to the output.
  if (seamFinderEnable) {
    if (!seamFinder) {
      LOG(W) << "hqc: no seam finder was set up at init; blending with the template seams";
    } else if (pair[0].type() != CV_8UC3) {
      LOG(W) << "hqc: seams are found on 8-bit BGR images only; blending with the template seams";
    } else {
      seamFinder->find(pair);
    }
  }

  // Starts as a header on blendAlpha and switches to regionAlpha only when the fisheye masks
  // exist, so blendAlpha itself is not changed by the masking. The plain and raw-gain blends take
  // this alpha; the logo, MLP and cube passes take blendAlpha.
  cv::Mat working_alpha = blendAlpha;
  if (calcMaskAtInit && fisheyeMasks.size() >= static_cast<size_t>(lensCount)) {
    regionAlpha.create(blendAlpha.size(), blendAlpha.type());
    // first and second are views into regionAlpha that already have the right size and type, so
    // both steps write straight into it. Lens 1 gets the complement of lens 0, for example 0.3 and
    // 0.7, which makes the two weights add up to 1 at each position.
    cv::Mat first = regionAlpha(lensRects[0]);
    runOnTemplateRegions(fisheye2SphereMap, blendAlpha, first, mapWidth, mapHeight, 2);
    cv::Mat second = regionAlpha(lensRects[1]);
    cv::subtract(1.0, regionAlpha(lensRects[0]), second);
    working_alpha = regionAlpha;
  }

  const cv::Mat& map = fisheye2SphereMap;
  if (transformType == TRANSFORMTYPE::PANORAMA) {
    // Tested before the colour modes, so this lens type with blenderType 0 takes the logo pass
    // whatever colorAdjustMode says, with templateAlpha in place of the computed gains.
    if (!lensTypes.empty() && lensTypes[0] == kLogoLensType && blenderType == 0) {
      const cv::Mat gains =
          HasSizeAndType(templateAlpha, stacked, mapWidth, CV_32FC3) ? templateAlpha : cv::Mat();
      return alphaBlendLogo(pair, out, map, blendAlpha, gains, lensMask, sphereMap, rotation, logo,
                            logo_mask, mapWidth, mapHeight, lensCount);
    }
    if (color_on) {
      switch (colorAdjustMode) {
        case kColorModeGainMaps:
          return alphaBlendLogo(pair, out, map, blendAlpha, adjustment_gains, lensMask, sphereMap,
                                rotation, logo, logo_mask, mapWidth, mapHeight, lensCount);
        case kColorModeMlp:
          // The MLP pass reads colorGainMap as it stands; this method does not compute it for this
          // mode. The raw mode below writes the same member, so the size is checked before use.
          if (!HasSizeAndType(colorGainMap, stacked, mapWidth, CV_32FC3)) {
            LOG(W) << "hqc: no colour gain map of the stacked size for the MLP blend";
            return -1;
          }
          return alphaBlendWithMLP(pair, out, map, blendAlpha, lensMask, colorGainMap, sphereMap,
                                   rotation, mapWidth, mapHeight, lensCount);
        case kColorModeRaw:
          // The adjuster is created on the first frame that needs it. Creation can leave it null,
          // which is why the pointer is tested again before calcGainMaps refills colorGainMap for
          // this pair.
          if (!colorAdjustmentRaw) initColorAdjustment();
          if (colorAdjustmentRaw && colorAdjustmentRaw->calcGainMaps(pair, colorGainMap)) {
            return alphaBlendWithColorGain(pair, out, map, working_alpha, lensMask, colorGainMap,
                                           sphereMap, rotation, mapWidth, mapHeight, lensCount);
          }
          // Only the raw blender has the adjuster, and only with DNG parameters.
          LOG(W) << "hqc: no raw colour gains for this frame; blending without them";
          return alphaBlend(pair, out, map, working_alpha, lensMask, sphereMap, rotation, mapWidth,
                            mapHeight, lensCount);
        default:
          return 0;
      }
    }
    if (createParam == 0) {
      // The fisheye alphas come with their own coverage mask, which replaces lensMask in this
      // pass. If either is unusable, control falls through to the template blend below.
      if (calcAlphaAtInit) {
        if (fisheyeAlphas.size() >= static_cast<size_t>(lensCount) &&
            HasSizeAndType(fisheyeLensMask, mapHeight, mapWidth, CV_8UC1)) {
          return alphaBlendWithFishAlpha(pair, out, map, fisheyeAlphas, fisheyeLensMask, sphereMap,
                                         rotation, mapWidth, mapHeight, lensCount);
        }
        LOG(W) << "hqc: no fisheye alphas were built at init; blending with the template";
      }
      return alphaBlend(pair, out, map, working_alpha, lensMask, sphereMap, rotation, mapWidth,
                        mapHeight, lensCount);
    }
    // With blenderType 4 (NV12_CPU), index 0 fades to 0 and index 1 to 128; with blenderType 0
    // (BGR_CPU) each index fades to 0, as the index then counts images rather than planes.
    if (createParam == 7 || createParam == 9) {
      // Chroma planes of the YUV blenders fade to neutral.
      const int fill = index > 0 && blenderType != 0 ? kNeutralChroma : 0;
      return alphaBlend3d_PanoLeftRight(pair, out, pano3dAlpha, map, sphereMap, rotation, mapWidth,
                                        mapHeight, lensCount, fill, createParam);
    }
    return 0;
  }
  if (transformType == TRANSFORMTYPE::CUBE) {
    // An index beyond the gain maps has none.
    const cv::Mat correction = index >= 0 && index < static_cast<int>(colorGainMaps.size())
                                   ? colorGainMaps[index]
                                   : cv::Mat();
    return alphaCubeBlend(pair, out, map, blendAlpha, lensMask, correction, sphereMap, rotation,
                          mapWidth, mapHeight, lensCount);
  }
  return 0;
}

// Computes the normalised weight of lens 0 for each position of its region: template alpha times
// fisheye mask, divided by the sum over the lenses. Too few masks or rectangles leave out as it
// was and still return 0.
int TemplateBlenderImpl::runOnTemplateRegions(cv::Mat map, cv::Mat alpha, cv::Mat& out, int width,
                                              int height, int count) {
  if (fisheyeMasks.size() < static_cast<size_t>(count) || lensRects.size() < 2 ||
      static_cast<int>(lensRects.size()) < count) {
    return 0;
  }
  // target shares the pixels of out, so a matching matrix is filled in place. Otherwise create()
  // allocates a new buffer, which the assignment at the end hands to the caller.
  cv::Mat target = out;
  if (out.size() != lensRects[0].size() || out.type() != alpha.type()) {
    target.create(lensRects[0].size(), alpha.type());
  }
  std::vector<cv::Mat> alphas, maps;
  std::vector<SampledImage> masks;
  for (int k = 0; k < count; ++k) {
    alphas.push_back(alpha(lensRects[k]));
    maps.push_back(map(lensRects[k]));
    masks.emplace_back(fisheyeMasks[k]);
  }
  // Limits the loops to what both the target and lensMask hold, so a larger width or height
  // argument cannot index past them.
  const int rows = std::min({height, target.rows, lensMask.rows});
  const int cols = std::min({width, target.cols, lensMask.cols});
  const int arrangement = fisheyeArrangeType;
  runRows(0, rows, [&](int y) {
    auto* result = target.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const int bits =
          internal::CoverageBits(lensMask, static_cast<float>(x), static_cast<float>(y));
      float w[8] = {};
      float m[8] = {};
      for (int k = 0; k < count && k < 8; ++k) {
        // A lens that does not cover this position keeps weight 0. The test on w[k] below also
        // drops NaN and saves the mask lookup where the template gives the lens nothing.
        if (!(bits & (1 << k))) continue;
        w[k] = alphas[k].at<float>(y, x);
        if (!(w[k] > 0)) continue;
        const cv::Vec2f uv = internal::LensPosition(maps[k].at<cv::Vec2f>(y, x), arrangement, k);
        cv::Vec<float, 1> value(0.0f);
        SampleBilinearAt<SamplerMode(0, 1)>(masks[k], uv, value, 1);
        m[k] = value[0];
      }
      // The masks apply only if lens 0 or lens 1 keeps some weight. Weights 0.6 and 0.4 with masks
      // 0.5 and 1 become 0.3 and 0.4, so the result is about 0.43. With both masks 0 the template
      // weights stay, and the result is 0.6.
      if (w[0] * m[0] > 0 || w[1] * m[1] > 0) {
        for (int k = 0; k < count && k < 8; ++k) w[k] *= m[k];
      }
      float s = 0;
      for (int k = 0; k < count && k < 8; ++k) s += w[k];
      // Without any weight the divisor becomes 1 and the result 0, after which blend gives lens 1
      // the full weight.
      if (!(s > 0)) s = 1;
      result[x] = w[0] / s;
    }
  });
  out = target;
  return 0;
}

}  // namespace tvq::stitcher

namespace tvq::stitcher {

int TemplateBlenderImpl::blendImageAI(cv::InputArray left, cv::InputArray right,
                                      cv::InputArray aiImage, cv::InputOutputArray output) {
  // One AI image serves all the pairs, so a list is refused here.
  if (!aiImage.isMat()) return -1;
  const cv::Mat ai = aiImage.getMat();
  return BlendPairs("tvq::stitcher::TemplateBlenderImpl::blendImageAI", left, right, output,
                    [&](const std::vector<cv::Mat>& pair, cv::Mat& out, int) {
                      return blendPairAI(pair, ai, out);
                    });
}

// Works in two passes: the AI image first, where aiMask allows it, then the lens images for the
// pixels that filled still marks as 0.
int TemplateBlenderImpl::blendPairAI(const std::vector<cv::Mat>& pair, const cv::Mat& ai,
                                     cv::Mat& output) {
  if (!canBlend(pair, output)) return -1;
  if (output.type() != CV_8UC3 || ai.type() != CV_8UC3 || ai.empty()) {
    LOG(W) << "hqc: the AI blend takes 8-bit BGR images";
    return -1;
  }
  if (aiMap.type() != CV_32FC2 || aiMap.rows < 2 || aiMask.type() != CV_8UC1 ||
      aiMask.rows < aiMap.rows || aiMask.cols < aiMap.cols) {
    LOG(W) << "hqc: no AI map and mask of one size";
    return -1;
  }
  cv::Mat filled = cv::Mat::zeros(output.size(), CV_8UC1);
  // Columns scale by the full widths and rows by the last row numbers. With 1000 map rows and 500
  // output rows, row 499 lands on map row 999, so top and bottom edges coincide.
  const float ai_sx = static_cast<float>(aiMap.cols) / static_cast<float>(output.cols);
  const float ai_sy = static_cast<float>(aiMap.rows - 1) / static_cast<float>(output.rows - 1);
  // The rows of the AI image that 360 degrees of longitude span.
  const float d = aiLongitudeMax - aiLongitudeMin;
  const float per_degree = d != 0 ? static_cast<float>(ai.rows) / d : 0.0f;
  // The d / 2 terms cancel and leave 360 * per_degree: 900 image rows over 90 degrees give 10 rows
  // a degree and a period of 3600. Only the second map component, the row, gets this period.
  const float period = (d / 2 + 180) * per_degree - (d / 2 - 180) * per_degree;
  const float periods[2] = {0, period};
  const float thresholds[2] = {static_cast<float>(ai.cols), static_cast<float>(ai.rows / 2)};
  const float none[2] = {-1, -1};
  const SampledImage ai_image(ai);
  runRows(0, output.rows, [&](int r) {
    auto* out = output.ptr<cv::Vec3b>(r);
    auto* done = filled.ptr<uchar>(r);
    for (int c = 0; c < output.cols; ++c) {
      const float x = static_cast<float>(c) * ai_sx;
      const float y = static_cast<float>(r) * ai_sy;
      // The clamp keeps the lookup inside the map if float rounding pushes a scaled coordinate up
      // to its edge. The mask is read at this truncated position, while the map is interpolated.
      const int mx = std::min(static_cast<int>(x), aiMap.cols - 1);
      const int my = std::min(static_cast<int>(y), aiMap.rows - 1);
      if (aiMask.at<uchar>(my, mx) == 0) continue;
      const float at[2] = {x, y};
      float p[2] = {-1, -1};
      sampleBilinearVec2fEx(aiMap, at, p, none, periods, thresholds, true, false, false, true);
      // Written as a negated condition so that NaN is rejected too. Such a pixel stays unmarked
      // and is left to the lens pass.
      if (!(p[0] >= 0 && p[0] <= static_cast<float>(ai.cols - 1) && p[1] >= 0 &&
            p[1] <= static_cast<float>(ai.rows - 1))) {
        continue;
      }
      cv::Vec3b v(0, 0, 0);
      SampleBilinearAt<SamplerMode(0, 0)>(ai_image, {p[0], p[1]}, v, 3);
      out[c] = v;
      done[c] = 255;
    }
  });
  const internal::PassFrame frame(*this, output, cv::Mat(), lensMask, mapWidth, mapHeight);
  const internal::LensViews views =
      internal::ViewsOf(pair, fisheye2SphereMap, cv::Mat(), cv::Mat(), lensRects, lensCount);
  // Must follow the whole AI pass, since it reads the marks set there.
  runRows(0, output.rows, [&](int r) {
    auto* out = output.ptr<cv::Vec3b>(r);
    const auto* done = filled.ptr<uchar>(r);
    for (int c = 0; c < output.cols; ++c) {
      if (done[c]) continue;
      float x, y;
      frame.position(r, c, x, y);
      const int bits = frame.coverage(x, y);
      // No weights are used: each covering lens overwrites the one before, so lens 1 wins where
      // both cover. A pixel that no lens covers keeps what the output held.
      for (int k = 0; k < lensCount; ++k) {
        if (!(bits & (1 << k))) continue;
        cv::Vec2f uv(0, 0);
        SampleBilinearAt<internal::kMapMode>(views.map[k], {x, y}, uv, 2);
        cv::Vec3b v(0, 0, 0);
        SampleBilinearAt<internal::kImageMode>(views.image[k], uv, v, 3);
        out[c] = v;
      }
    }
  });
  return 0;
}

}  // namespace tvq::stitcher
