// The CPU template blender: maps, seam alphas and templates built from a calibration offset, and
// the blend passes that apply them to every frame, row by row on the oneTBB workers.
//
// Panorama map convention: row r has polar angle r pi / (mapHeight - 1), so row 0 is the top pole;
// column c has longitude 2 pi - c 2 pi / mapWidth, so column 0 looks along +x and column
// mapWidth / 2 along -x. `sphereMap` holds the unit direction of every map pixel.
//
// Stacked lens layout: the fisheye-to-sphere map, the blend alphas and the gain maps hold one
// mapWidth x mapHeight region per lens, one above the other; lensRects[i] addresses lens i.
// Map entries are normalised positions in the input picture, (0, 0) where the lens does not see.
//
// The lens coverage mask is CV_8UC1 of map size, with bit k set where lens k's alpha is positive.
//
// Rotations are 3x3 CV_32F, applied as v' = R v; an empty matrix is no rotation.
//
// Not thread-safe: one call at a time, except `abortBlend`. The per-format classes derive from it.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stitch/template/template_blender_base.h"

namespace tvq {
class ColorAdjustment;
class SeamFinder;
class ColorAdjust;
}  // namespace tvq

namespace tvq::stitcher {

class ColorAdjustmentRaw;

// Runs `row` for every index in [first, last) on the oneTBB workers and returns when all are done.
void runRows(int first, int last, const std::function<void(int)>& row);

// Resamples a CV_8UC3 image through a CV_32FC2 map into the allocated CV_8UC3 `dst`, with the
// Vec3b sampler of mode `sampler` (0 to 3) plus 4 times `normalized`. Entries without both
// coordinates above 0 leave their pixel alone. A map of another size than `dst` is sampled.
void remapWithSampler(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int sampler,
                      int normalized);

class TemplateBlenderImpl : public TemplateBlenderBase {
 public:
  TemplateBlenderImpl();
  ~TemplateBlenderImpl() override;

  void setColorAdjustEnable(bool value) override;
  // The rotation, the maps and (in the formats) the logo are host matrices: a GPU matrix or a
  // list is refused with a log line (HostMatrixOf) and changes nothing.
  void setRotation(cv::InputArray rotation) override;
  void setLogoImage(cv::InputArray) override {}
  void getTemplateAlpha(cv::OutputArray out) override;
  void getLeftTemplateAlpha(cv::OutputArray out) override;
  void getRightTemplateAlpha(cv::OutputArray out) override;
  // -10 for an offset that is not a lens pair, a map smaller than 1 x 2 or a blend angle that is
  // not finite (NaN or an infinity would leave every seam alpha without its ramp); a refused text
  // or angle keeps the previous calibration.
  hqc::Status init(const std::string& offset) override;
  void setAlpha(cv::InputArray alphas) override;
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement) override;
  void setColorGainMap(cv::InputArray gains) override;
  using TemplateBlenderBase::blendImage;
  // 0, or -1 for an input of the wrong kind or lists that do not match.
  int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray output) override;
  // The abort flag: 0, or -1 after `abortBlend`.
  int blendImage(cv::InputArray input, cv::InputOutputArray output) override;
  void getLeftAlpha(cv::OutputArray out) override;
  void getRightAlpha(cv::OutputArray out) override;
  // The lens's region of the fisheye-to-sphere map, by header; empty while the map (one set by
  // the owner among them) does not hold the region.
  void getLeftMap(cv::OutputArray out) override;
  void getRightMap(cv::OutputArray out) override;
  virtual void compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& images);
  // Prepares the gain-map colour adjustment from a template of a 10-degree blend angle.
  virtual void initColorAdjustment();

  void setSmallestBlendAngle(float degrees) { smallestBlendAngle = degrees; }
  cv::Mat getSphereMap() const { return sphereMap; }
  cv::Mat getFisheye2SphereMap() const { return fisheye2SphereMap; }
  cv::Mat getBlendAlpha() const { return blendAlpha; }
  // False, changing nothing, for an index beyond the templates.
  bool selectTemplate(int n);
  void getAlphaTemplates(std::vector<cv::Mat>& out) const { out = alphaTemplates; }
  void getFisheyeMasks(std::vector<cv::Mat>& out) const { out = fisheyeMasks; }
  void setAIMap(cv::InputArray map) { aiMap = map.getMat(); }
  void setAIMask(cv::InputArray mask) { aiMask = mask.getMat(); }
  void setAILongitudeRange(float min, float max) {
    aiLongitudeMin = min;
    aiLongitudeMax = max;
  }
  // Cube face maps of the Y plane (used by the cube pass) and of the chroma planes, with the face
  // table.
  void setYUVCube2PanoMaps(const std::vector<cv::Mat>& yMaps, const std::vector<cv::Mat>& uvMaps,
                           const std::vector<int>& faceTable);
  void setLogoImages(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks);
  void setLogoImagesWithAlpha(const std::vector<cv::Mat>& images);

  // Blends one frame: the pair of lens images (one image holding both, or a list of two) into the
  // allocated `output`. 0, or -1 with the output untouched when the inputs cannot be blended.
  int blend(cv::InputArray inputs, cv::OutputArray output, int index);
  // Fills the panorama from the 8-bit BGR `aiImage` through `aiMap` wherever `aiMask` is set and
  // the position falls inside it, and from the lenses elsewhere. Pairing as the two-input
  // blendImage; 0, or -1 with the outputs untouched for inputs it cannot blend.
  int blendImageAI(cv::InputArray left, cv::InputArray right, cv::InputArray aiImage,
                   cv::InputOutputArray output);
  int blendPairAI(const std::vector<cv::Mat>& pair, const cv::Mat& aiImage, cv::Mat& output);
  // The share of lens 0 in the fisheye-mask weights, into `out`; always 0.
  int runOnTemplateRegions(cv::Mat map, cv::Mat alpha, cv::Mat& out, int width, int height,
                           int count);

  // Maps.
  void buildSphereMaps(int createParam);
  void convertMapToSeparate();
  void convertMapToStacked();
  static void fillSphereMap(cv::Mat& map);
  static void fillSphereAngleMap(cv::Mat& map);
  void mirrorMapX(cv::Mat& map) const;
  static void flipMapY(cv::Mat& map);
  // Each lens alone as a panorama of the blender's map size, for previews.
  static void renderLensPanoramas(const TemplateBlenderImpl& blender,
                                  const std::vector<cv::Mat>& images, cv::Mat& out0, cv::Mat& out1);

  // Two CV_32FC1 masks of the usable part of each lens's picture, with a feathered edge. A
  // negative maxAngle is the lens's half field of view less 2 degrees; flatten moves the trim
  // profiles towards 90.5 degrees. Lens types without a mask leave `masks` alone.
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float flatten,
                        float maxAngle) override;

  // 1, or 0 when the seam frame is optimised or the longitude range shifted.
  void resetSmallestBlendAngle() {
    smallestBlendAngle = blenderAngleOptimize || shiftedRange ? 0.0f : 1.0f;
  }
  // 0.5 (2x)^1.2 up to x = 0.5, then 1 - 0.5 (2 (1 - x))^1.2.
  static float easeInOutPow(float x);

  // Fisheye alphas: panorama alphas pulled back into each lens's own picture.
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& mask, int width,
                         int height) override;
  // The panorama position that every pixel of lens k's square shows, (-1, -1) where it shows
  // none. A fov of -1 is the lens's own.
  void buildFisheyeToPanoMap(cv::Mat& map, float fov, int width, int height, int lens) const;
  void panoAlphaToFisheye(const cv::Mat& panoImage, const cv::Mat& map, cv::Mat& out, int width,
                          int height) const;
  // Gains in the input picture's layout that brighten the rims of the lens types that need it.
  void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width, int height,
                                          bool edgeBoost) override;

  // Seam rotation and seam alphas.
  static void calcSeamRotationFromOffset(std::string offset, cv::Mat& rotation);
  static bool needsSeamRotation(int lensType, float third, float second, float first);
  void buildSeamAlpha(cv::Mat& alpha, const cv::Mat& rotation, float blendAngle, int headingIndex,
                      bool noBottomNarrowing, bool narrowToBottomAngle, float narrowingStartZ);
  void buildSeamAlphaWithBands(cv::Mat& alpha, const cv::Mat& rotation, float blendAngle,
                               float bandHalfAngle, float bandStart0, float bandEnd0,
                               float bandStart1, float bandEnd1, int headingIndex, bool bandsOnly);
  bool useBottomBlendAngle();

  // Templates.
  void buildTemplates(int createParam);
  void buildTemplateAlphas(int createParam, float blendAngle);
  static void buildLensMask(const std::vector<cv::Mat>& alphas, cv::Mat& mask);
  void buildPano3dCentreAlpha();
  int lensMaskBitsAt(float x, float y) const { return lensMaskBitsAtIn(lensMask, x, y); }
  static int lensMaskBitsAtIn(const cv::Mat& mask, float x, float y);

  // Map positions: through `rotation`, or a caller rotation.
  void rotateMapPoint(float& x, float& y) const { rotateMapPointBy(x, y, rotation); }
  void rotateMapPointBy(float& x, float& y, const cv::Mat& rotation) const;

  // Cube images: 3 x 2 faces of faceSize pixels. Each gives the panorama map position of a cube
  // pixel, after the rotation when it is not empty.
  void cubePixelToPano(float x, float y, float& outX, float& outY, int faceSize, int panoWidth,
                       int panoHeight, const cv::Mat& rotation) const;
  // Through `cubeFaceMaps` and `cubeFaceTable`; false, writing nothing, without them.
  bool cubePixelToPanoByMaps(int x, int y, int faceSize, float& outX, float& outY,
                             const cv::Mat& rotation) const;
  bool cubePixelToPanoDirect(int x, int y, int faceSize, float& outX, float& outY,
                             const cv::Mat& rotation, const std::vector<cv::Mat>& faceMaps) const;
  // A CV_32FC2 map whose second channel is an angle that grows across the right edge.
  static void sampleMapWrapAngle(const cv::Mat& map, float out[2], const float& x, const float& y);

  // Panorama passes: 0, or -1 with the output untouched for an output type that the pass does
  // not serve. The lens mask and the sphere map are the blender's own.
  int alphaBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                 const cv::Mat& alpha, const cv::Mat& mask, const cv::Mat& sphere,
                 const cv::Mat& rotation, int width, int height, int count);
  int alphaBlendWithMLP(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                        const cv::Mat& alpha, const cv::Mat& mask, const cv::Mat& gains,
                        const cv::Mat& sphere, const cv::Mat& rotation, int width, int height,
                        int count);
  int alphaBlendWithColorGain(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                              const cv::Mat& map, const cv::Mat& alpha, const cv::Mat& mask,
                              const cv::Mat& gains, const cv::Mat& sphere, const cv::Mat& rotation,
                              int width, int height, int count);
  // Weights times each lens's fisheye mask at the sampled position; -1 without the masks.
  int alphaBlendWithFishmask(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                             const cv::Mat& map, const cv::Mat& alpha, const cv::Mat& mask,
                             const cv::Mat& sphere, const cv::Mat& rotation, int width, int height,
                             int count);
  int alphaBlendWithFishAlpha(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                              const cv::Mat& map, const std::vector<cv::Mat>& alphas,
                              const cv::Mat& mask, const cv::Mat& sphere, const cv::Mat& rotation,
                              int width, int height, int count);
  // Per-lens per-channel gains (gain 1 where `gains` is empty), and the logo along the bottom of
  // the panorama. The logo applies to 8-bit output only.
  int alphaBlendLogo(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                     const cv::Mat& alpha, const cv::Mat& gains, const cv::Mat& mask,
                     const cv::Mat& sphere, const cv::Mat& rotation, const cv::Mat& logo,
                     const cv::Mat& logoMask, int width, int height, int count);

  // Stereo and cube passes: 0, or -1 with the output untouched for a type or size they do not
  // serve.
  int alphaBlend3d(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                   const cv::Mat& alpha, const cv::Mat& mask, const cv::Mat& sphere,
                   const cv::Mat& rotation, int width, int height, int count, int layout);
  int alphaBlend3d_PanoLeftRight(const std::vector<cv::Mat>& inputs, cv::Mat& output,
                                 const cv::Mat& fade, const cv::Mat& map, const cv::Mat& sphere,
                                 const cv::Mat& rotation, int width, int height, int count,
                                 int fill, int createParam);
  // Lens k's channel values pass through tables[k] (at least 256 entries) before the mean.
  int alphaBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                 const cv::Mat& alpha, const cv::Mat& mask, const std::vector<cv::Vec3b>& table0,
                 const std::vector<cv::Vec3b>& table1, const cv::Mat& sphere,
                 const cv::Mat& rotation, int width, int height, int count);
  int alphaCubeBlendLogo(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                         const cv::Mat& alpha, const cv::Mat& mask, const cv::Mat& sphere,
                         const cv::Mat& rotation, const cv::Mat& logo, const cv::Mat& logoMask,
                         int width, int height, int count);
  // `correction` is empty, or stacked per lens: CV_16SC1 offsets for 8UC1 output, CV_16SC2 for
  // 8UC2, CV_32FC3 gains for 8UC3.
  int alphaCubeBlend(const std::vector<cv::Mat>& inputs, cv::Mat& output, const cv::Mat& map,
                     const cv::Mat& alpha, const cv::Mat& mask, const cv::Mat& correction,
                     const cv::Mat& sphere, const cv::Mat& rotation, int width, int height,
                     int count);

  float smallestBlendAngle = 1.0f;
  std::vector<cv::Mat> logoImages;
  std::vector<cv::Mat> logoMasks;
  cv::Mat rotation;
  cv::Mat sphereMap;
  cv::Mat lensMask;
  cv::Mat fisheyeLensMask;
  cv::Mat blendAlpha;
  cv::Mat regionAlpha;
  int templateIndex = 0;
  std::vector<cv::Mat> alphaTemplates;
  std::vector<cv::Mat> lensMaskTemplates;
  cv::Mat leftAlpha, rightAlpha;
  cv::Mat fisheye2SphereMap;
  cv::Mat fisheyeToPanoMap;
  std::vector<cv::Rect> lensRects;
  std::shared_ptr<tvq::SeamFinder> seamFinder;
  std::shared_ptr<tvq::ColorAdjustment> colorAdjustment;
  std::shared_ptr<ColorAdjustmentRaw> colorAdjustmentRaw;
  std::shared_ptr<tvq::ColorAdjust> colorAdjust;
  cv::Mat templateAlpha;
  cv::Mat colorGainMap;
  std::vector<cv::Mat> colorGainMaps;
  cv::Mat pano3dAlpha;
  std::vector<cv::Mat> fisheyeMasks;
  std::vector<cv::Mat> fisheyeAlphas;
  std::vector<std::vector<cv::Mat>> cubeFaceMapSets;
  cv::Mat aiMap;
  cv::Mat aiMask;
  float aiLongitudeMin = -200.0f;
  float aiLongitudeMax = 200.0f;

 protected:
  // The refusal of a blend angle that is not finite, which every form's init makes first.
  std::optional<hqc::Status> blendAngleFault() const;

  // Whether the colour adjustment computed its gain map for the frame being blended.
  bool gainMapFresh = false;

 private:
  // The checks every blend makes before it touches the output.
  bool canBlend(const std::vector<cv::Mat>& pair, const cv::Mat& output) const;
  // The lens regions of a stacked image, or an empty list when it does not hold them all.
  std::vector<cv::Mat> lensViews(const cv::Mat& stacked, size_t count) const;
  // Forgets everything that the previous offset built.
  void dropOffsetState();
};

}  // namespace tvq::stitcher
