// The interface of every template blender, and the configuration and per-lens calibration that
// all of them share.
//
// A template blender turns the two fisheye images of a dual-lens camera into one panorama (or cube
// image) through maps and blend weights computed once from a calibration offset. Owners configure
// it with the setters, call `init` with the offset text, then blend any number of frames.
//
// Angles are degrees. Map sizes are panorama pixels. The per-lens lists hold one entry per lens of
// the offset; the blenders work on exactly two lenses.
//
// The setters are plain stores and must not race with a blend. `abortBlend` is the exception: it
// may come from any thread, and once called it stops every blend pass for the rest of the
// blender's life.
#pragma once

#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "lens/offset/camera_offset.h"
#include "stitch/template/fisheye_arrangement.h"
#include "vision/isp/raw_params.h"

namespace hqc::cud {
class CudTexture;
class CudBuffer2D;
}  // namespace hqc::cud

namespace tvq::stitcher {

using CudTextures = std::vector<std::shared_ptr<hqc::cud::CudTexture>>;
using CudBuffers = std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>>;

// The one host matrix an argument holds, by header, into `matrix`. False, with a log line naming
// `function` and `matrix` left alone, for a GPU matrix or a list of matrices: a setter that reads
// one host matrix then changes nothing.
bool HostMatrixOf(cv::InputArray array, cv::Mat& matrix, const char* function);
// Hands a host matrix to a getter's output by header. An output that cannot hold it (a GPU
// matrix, a list, a cv::Matx of another size or type, a cv::Mat_ of another type) is left alone
// with a log line naming `function`; cv::noArray() takes nothing.
void AssignHost(cv::OutputArray out, const cv::Mat& value, const char* function);

namespace TRANSFORMTYPE {
inline constexpr int PANORAMA = 0;
inline constexpr int CUBE = 1;
}  // namespace TRANSFORMTYPE

class TemplateBlenderBase {
 public:
  TemplateBlenderBase() = default;
  TemplateBlenderBase(const TemplateBlenderBase&) = delete;
  TemplateBlenderBase& operator=(const TemplateBlenderBase&) = delete;
  virtual ~TemplateBlenderBase();

  void setCalcMaskAtInit(bool value) { calcMaskAtInit = value; }
  void setCalcAlphaAtInit(bool value) { calcAlphaAtInit = value; }
  void setBlenderAngleOptimize(bool value) { blenderAngleOptimize = value; }
  void setShiftedRange(bool value) { shiftedRange = value; }
  void setTemplateMode(int value) { templateMode = value; }
  // The maps share their pixels with the caller's; the table is copied.
  void setCubeFaceMaps(const std::vector<cv::Mat>& maps, const std::vector<int>& faceTable) {
    cubeFaceMaps = maps;
    cubeFaceTable = faceTable;
  }
  std::pair<int, int> getMapSize() const { return {mapWidth, mapHeight}; }

  // Parses the offset into the per-lens lists. A text that the parser refuses changes nothing;
  // init checks the lists.
  virtual void setOffset(std::string offset);
  virtual void setMapBuildMode(int value) { mapBuildMode = value; }
  virtual void setBlendAngle(float degrees) { blendAngle = degrees; }
  virtual void setBlenderType(int value) { blenderType = value; }
  virtual void setFisheyeArrangeType(int value) { fisheyeArrangeType = value; }
  virtual void setCreateParam(int value) { createParam = value; }
  virtual void setSeamFinderEnable(bool value) { seamFinderEnable = value; }
  // Kept only for blender types that have a colour adjustment (0 to 3 and 13 to 16 here).
  virtual void setColorAdjustEnable(bool value);
  virtual void setColorAdjustMode(int value) { colorAdjustMode = value; }
  virtual void setReservedFloat(const float& value) { reservedFloat = value; }
  virtual void setTransformType(int value) { transformType = value; }
  virtual void setReservedInt(int value) { reservedInt = value; }
  virtual void setMapSize(int width, int height) {
    mapWidth = width;
    mapHeight = height;
  }
  virtual void setRotation(cv::InputArray rotation) = 0;
  virtual void setLogoImage(cv::InputArray) {}
  virtual void setDngImageParams(const hqc::DngImageParams&) {}
  virtual void setDroneFlag(bool value) { droneFlag = value; }
  virtual void setLargeSearchRange(bool value) { largeSearchRange = value; }
  virtual int rawPreprocess(const cv::Mat&, cv::Mat&) { return 0; }
  virtual void getTemplateAlpha(cv::OutputArray) {}
  virtual void getLeftTemplateAlpha(cv::OutputArray) {}
  virtual void getRightTemplateAlpha(cv::OutputArray) {}
  virtual hqc::Status init(const std::string& offset) = 0;
  virtual void setAlpha(cv::InputArray alphas);
  virtual void setFisheye2SphereMap(cv::InputArray map);
  virtual void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement);
  virtual void setAlphaOverride(bool value) { alphaOverride = value; }
  virtual void setAlternatePresetFlag(bool value) { alternatePreset = value; }
  virtual void setCudaAsBlenderFlag(int flag);
  virtual void setColorGainMap(cv::InputArray gains);
  virtual void setCube2PanoMaps(const CudTextures& yFaces, const CudTextures& uvFaces);
  // The previous value of the abort flag: 0 the first time, -1 after.
  virtual int abortBlend() { return abortFlag.exchange(-1); }
  virtual hqc::Status blendImage(const CudBuffers& input, CudBuffers& output, bool flag);
  virtual hqc::Status blendImage(const CudBuffers& input0, const CudBuffers& input1,
                                 CudBuffers& output);
  virtual int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray output);
  virtual int blendImage(cv::InputArray input, cv::InputOutputArray output);
  virtual void getLeftAlpha(cv::OutputArray out);
  virtual void getRightAlpha(cv::OutputArray out);
  virtual void getLeftMap(cv::OutputArray out);
  virtual void getRightMap(cv::OutputArray out);
  virtual void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width, int height,
                                                  bool flag);
  virtual void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& mask, int width,
                                 int height);
  virtual void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float value,
                                float feather);
  // The white level of an output plane, (m, m, m, 0): m is 1023 or 4095 for bit-depth selector 1
  // or 2 and 255 otherwise. Raw blenders (type 13) have no such level: it throws.
  cv::Scalar getMaxVal(int plane) const;
  // The fill of an output plane: mid-grey chroma for the YUV types (0 in a luma plane), black
  // otherwise. Throws for the raw types 13 to 15.
  cv::Scalar getBlackVal(int plane) const;

  virtual void onInitBegin(const std::string&) {}
  virtual void onInitEnd() {}

  bool seamFinderEnable = false;
  bool colorAdjustEnable = false;
  bool calcMaskAtInit = false;
  bool calcAlphaAtInit = false;
  bool blenderAngleOptimize = false;
  bool twoTemplates = false;
  bool shiftedRange = false;
  bool rawFlag = false;
  bool largeSearchRange = false;
  bool alphaOverride = false;
  bool alternatePreset = false;
  int templateMode = 0;
  int transformType = TRANSFORMTYPE::PANORAMA;
  int createParam = 0;
  int blenderType = 4;
  int fisheyeArrangeType = kArrangeSideBySide;
  int colorAdjustMode = 0;
  hqc::CameraOffset cameraOffset;
  std::string offsetString;
  std::vector<int> lensTypes;
  std::vector<float> lensFov;
  std::vector<float> lensCircleX, lensCircleY, lensCircleRadius;
  // The third, second and first angle of each lens in the offset text.
  std::vector<float> lensRotX, lensRotY, lensRotZ;
  std::vector<int> lensImageWidths, lensImageHeights;
  int cameraType = -1;
  int mapBuildMode = 0;
  int offsetVersion = 0;
  int mapWidth = 800;
  int mapHeight = 400;
  int reservedInt = 256;
  int lensCount = 0;
  int bitDepthSelector = 0;  // 0: 8 bits, 1: 10 bits, 2: 12 bits.
  float blendAngle = 10.0f;
  float bottomBlendAngle = 2.0f;
  bool droneFlag = false;
  float reservedFloat = 5.0f;
  std::atomic<int> abortFlag{0};
  std::vector<cv::Mat> cubeFaceMaps;
  std::vector<int> cubeFaceTable;
};

}  // namespace tvq::stitcher
