// How one piece of footage is drawn: the kind of render model and object, the layout of the
// frame, the calibration offset and camera model, the dynamic stitcher's configuration and the
// sphere's mesh settings. A plain value: copies share one fisheye model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "asset/fisheye/fisheye_model.h"
#include "media/playlist/multitile/video_layer.h"
#include "render/model/image_layout.h"

namespace qelengine {
class AppContext;
}  // namespace qelengine

namespace qelrender {

// Only a shared_ptr to it appears in a declaration here, so the forward declaration is enough.
class DynamicStitcher;

// Stored as a plain int32_t in povMode_, so comparing needs a cast. SphereRenderModel reports 16:9
// as its preferred aspect for value 1 and the camera controller's own aspect for 0.
enum class PovMode : int32_t { NONE = 0, ASPECT_4x3_TO_16x9 = 1 };

// type_ has no setter: a different type means building a new object or assigning one over it. A
// copy duplicates the strings and settings but only the pointer to the fisheye model, so a change
// inside that model, such as the blend angle written by SetCustomTemplateBlendAngle, shows in the
// other copies too.
class RenderModelType {
 public:
  // The values are explicit and have gaps, with nothing between 8 and 10 or between 15 and 20, so
  // don't use them as array indexes. The enum is unscoped and converts to int32_t by itself, which
  // lets a Type go straight to TypeName.
  enum Type : int32_t {
    AUTO = 0,
    SPHERE_AUTO = 1,
    SPHERE_STITCHING = 2,
    SPHERE_EQUIRECTANGULAR = 3,
    SPHERE_FISHEYE_DEWARP = 4,
    SPHERE_CUBE_TILE = 5,
    SPHERE_CUBEMAP = 6,
    PLANE_CUBEMAP = 7,
    PLANE_CUBE_TILE = 8,
    PLANE_AUTO = 10,
    PLANE_STITCHING = 11,
    PLANE_EQUIRECTANGULAR = 12,
    PLANE_FISHEYE_DEWARP = 13,
    PLANE_MERCATOR = 15,
    PLANE = 20,
  };

  // Explicit, so a bare Type isn't turned into a whole RenderModelType by accident.
  // SphereRenderModel does not accept the default AUTO; it must be settled to a concrete type
  // first.
  explicit RenderModelType(Type type = AUTO);
  RenderModelType(const RenderModelType& other) = default;
  RenderModelType& operator=(const RenderModelType& other) = default;

  static RenderModelType MakeSphereStitching(std::shared_ptr<FisheyeModel> model,
                                             bool dynamicVertex, ImageLayout layout,
                                             int32_t contentMode);
  static RenderModelType MakeSphereFisheyeDewarp(std::shared_ptr<FisheyeModel> model,
                                                 int32_t fisheyeIndex, bool dynamicVertex,
                                                 ImageLayout layout, int32_t contentMode);
  static RenderModelType MakePlaneStitching(std::shared_ptr<FisheyeModel> model, bool dynamicVertex,
                                            ImageLayout layout, int32_t contentMode);
  static RenderModelType MakePlaneFisheyeDewarp(std::shared_ptr<FisheyeModel> model,
                                                int32_t fisheyeIndex, bool dynamicVertex,
                                                int32_t outputEquiType, ImageLayout layout,
                                                int32_t contentMode);
  static RenderModelType MakeSphereEquirectangular(int32_t inputEquiType, ImageLayout layout,
                                                   int32_t contentMode);
  static RenderModelType MakePlaneEquirectangular(int32_t inputEquiType, ImageLayout layout,
                                                  int32_t contentMode);
  // The angle is in radians, as in SetMaxVerticalAngle. It comes first, next to the integer
  // equirectangular type, and a swap of the two would still compile.
  static RenderModelType MakePlaneMercator(float maxVerticalAngle, int32_t inputEquiType,
                                           ImageLayout layout, int32_t contentMode);

  Type GetType() const { return type_; }
  ImageLayout GetImageLayout() const { return imageLayout_; }
  void SetImageLayout(ImageLayout layout) { imageLayout_ = layout; }
  void SetSecStreamImageLayout(ImageLayout layout);
  // The secondary stream's own layout, else the main one (a dual layout reads as 0).
  ImageLayout GetSecStreamImageLayout() const;
  bool IsSecStreamEnabled() const { return secStreamEnabled_; }
  void SetSecStreamEnabled(bool enabled) { secStreamEnabled_ = enabled; }
  // Ignored for AUTO and the flat plane family.
  void SetSecStreamType(Type type);
  // SphereRenderModel::CreateObject asks this for stream 1 and GetType for stream 0, so the two
  // streams may be drawn by different kinds of object.
  Type GetSecStreamType() const;
  int32_t GetContentMode() const { return contentMode_; }
  void SetContentMode(int32_t mode) { contentMode_ = mode; }
  std::shared_ptr<FisheyeModel> GetFisheyeModel() const { return fisheyeModel_; }
  // Swaps the pointer only. The stored offset strings stay as they were, so use SetOffset when the
  // offset and the model must change together.
  void SetFisheyeModel(std::shared_ptr<FisheyeModel> model) { fisheyeModel_ = std::move(model); }
  int32_t GetFisheyeIndex() const { return fisheyeIndex_; }
  void SetFisheyeIndex(int32_t index) { fisheyeIndex_ = index; }
  bool GetDynamicVertex() const { return dynamicVertex_; }
  void SetDynamicVertex(bool enable) { dynamicVertex_ = enable; }
  int32_t GetDynamicStitchType() const { return dynamicStitchType_; }
  void SetDynamicStitchType(int32_t type) { dynamicStitchType_ = type; }
  int32_t GetAccuracyLevel() const { return accuracyLevel_; }
  void SetAccuracyLevel(int32_t level) { accuracyLevel_ = level; }
  bool GetDroneFlag() const { return droneFlag_; }
  void SetDroneFlag(bool drone) { droneFlag_ = drone; }
  bool GetImageFusionEnable() const { return imageFusionEnable_; }
  void SetImageFusionEnable(bool enable) { imageFusionEnable_ = enable; }
  bool GetColorAdjustEnable() const { return colorAdjustEnable_; }
  void SetColorAdjustEnable(bool enable) { colorAdjustEnable_ = enable; }
  bool GetBlenderAngleOptimize() const { return blenderAngleOptimize_; }
  void SetBlenderAngleOptimize(bool enable) { blenderAngleOptimize_ = enable; }
  bool GetFlowMode() const { return flowMode_; }
  void SetFlowMode(bool enable) { flowMode_ = enable; }
  bool GetTemplateAlphaOverride() const { return templateAlphaOverride_; }
  void SetTemplateAlphaOverride(bool enable) { templateAlphaOverride_ = enable; }
  bool GetAlphaOverride() const { return alphaOverride_; }
  void SetAlphaOverride(bool enable) { alphaOverride_ = enable; }
  int32_t GetStitchModeOfDIS() const { return stitchModeOfDIS_; }
  void SetStitchModeOfDIS(int32_t mode) { stitchModeOfDIS_ = mode; }
  bool GetAdjustIntensityFlag() const { return adjustIntensityFlag_; }
  void SetAdjustIntensityFlag(bool enable) { adjustIntensityFlag_ = enable; }
  int32_t GetOptFlowType() const { return optFlowType_; }
  void SetOptFlowType(int32_t type) { optFlowType_ = type; }
  float GetBlendAngle() const { return blendAngle_; }
  // In radians, unlike SetCustomTemplateBlendAngle, which takes degrees.
  void SetBlendAngle(float radians) { blendAngle_ = radians; }
  int32_t GetHWAccelFlags() const { return hwAccelFlags_; }
  // Replaces the whole word. To change one bit, start from GetHWAccelFlags: the default 15 has the
  // four lowest bits on, and passing 1 alone would turn the other three off.
  void SetHWAccelFlags(int32_t flags) { hwAccelFlags_ = flags; }
  int32_t GetOutputEquiType() const { return outputEquiType_; }
  void SetOutputEquiType(int32_t type) { outputEquiType_ = type; }
  int32_t GetInputEquiType() const { return inputEquiType_; }
  void SetInputEquiType(int32_t type) { inputEquiType_ = type; }
  uint32_t GetSphereSlices() const { return sphereSlices_; }
  void SetSphereSlices(uint32_t slices) { sphereSlices_ = slices; }
  uint8_t GetSphereStacks() const { return sphereStacks_; }
  // A uint8_t, so the largest count is 255 and a bigger integer wraps without an error: 300 would
  // arrive as 44. Slices are 32 bits wide, so the same number passes there.
  void SetSphereStacks(uint8_t stacks) { sphereStacks_ = stacks; }
  float GetMaxVerticalAngle() const { return maxVerticalAngle_; }
  void SetMaxVerticalAngle(float radians) { maxVerticalAngle_ = radians; }
  int32_t GetPovMode() const { return povMode_; }
  // Degrees; negative means unset. Also sets the fisheye model's blend angle, truncated to whole
  // degrees; an angle of 2^31 degrees or more, which that cannot hold, is refused and changes
  // nothing.
  void SetCustomTemplateBlendAngle(float degrees);
  void SetDebugInfo(int32_t level, const std::string& text);
  int32_t GetDebugInfo(std::string* text) const;

  // Version 1, 2 or 3; an offset without a lens configuration, or of another version, is refused.
  void SetOffset(const std::string& offset, int32_t version);
  // The offset's own version; an empty offset clears the model and the stored offsets.
  void SetOffset(const std::string& offset);
  // The three shorthands go through SetOffset(offset, version), so its refusals apply to them as
  // well.
  void SetOffsetV1(const std::string& offset) { SetOffset(offset, 1); }
  void SetOffsetV2(const std::string& offset) { SetOffset(offset, 2); }
  void SetOffsetV3(const std::string& offset) { SetOffset(offset, 3); }
  // The offset in use, by `preferOffsetV3_`.
  std::string GetOffset() const;
  std::string GetOffset(int32_t version) const;
  std::string GetOffsetV1() const { return GetOffset(1); }
  std::string GetOffsetV2() const { return GetOffset(2); }
  std::string GetOffsetV3() const { return GetOffset(3); }
  // Static, so an offset can be tried against a type before a RenderModelType is built for it.
  static bool IsOffsetCompatible(Type type, const std::string& offset);
  bool IsOffsetCompatible(const std::string& offset) const;

  // 1 sphere family, 2 plane family, 3 flat plane; the automatic and unknown types are a caller's
  // error.
  int32_t GetCategory() const;
  bool RequireOffset() const;
  bool IsSameModel(const RenderModelType& other) const;
  std::string ToString() const;
  static std::string TypeName(int32_t type);
  int32_t GetMapBuildMode() const;
  // SphereRenderModel's constructor passes this to its camera controller and keeps it, so that a
  // controller set later starts with the same facing.
  int32_t GetDefaultFacing() const;
  glm::mat4 GetDefaultFacingMatrix() const;
  static glm::mat4 GetFacingMatrix(int32_t facing);
  static glm::quat GetFacingRotation(int32_t facing);
  bool IsImageFusionAvailable() const;
  void PrintInfo() const;
  // The text PrintInfo logs.
  std::string InfoText() const;

  static std::shared_ptr<DynamicStitcher> CreateDynamicStitcher(const RenderModelType& type,
                                                                qelengine::AppContext* context);
  static bool NeedsNewDynamicStitcher(const RenderModelType& oldType,
                                      const RenderModelType& newType);

  // Read and written directly by the render models and objects.
  bool frustomCullingEnable_ = true;
  bool useExternalMap_ = false;
  // Degrees, with a negative value for unset. Writing this field directly skips what
  // SetCustomTemplateBlendAngle does besides: the refusal of huge angles and the update of the
  // fisheye model's own blend angle. An angle of 12.7 given to the method reaches the model as 12.
  float customTemplateBlendAngle_ = -1.0f;
  bool async_ = false;
  int32_t stitchInterval_ = 0;
  int32_t coldshoeMode_ = 0;
  bool useIcoSphere_ = false;
  uint32_t icoSphereDivideLevel_ = 1;
  int32_t planeRotationDegree_ = 0;
  uint32_t calmtrackMapWidth_ = 200;
  uint32_t calmtrackMapHeight_ = 100;
  uint32_t renderMapWidth_ = 800;
  uint32_t renderMapHeight_ = 800;
  float fixedBoxFilteringSize_ = 0.0f;
  int32_t boxFilteringParam_ = 0;
  // Holds a PovMode value as an integer and has no setter. With a number other than 0 or 1,
  // SphereRenderModel::PreferredContentAspectRatio fails its CHECK.
  int32_t povMode_ = 0;
  bool bulletTimeDynamicStitchOptimize_ = false;
  float occlusionRate_ = 0.0f;
  bool preferOffsetV3_ = true;
  bool useRotationMetaForFisheyeObjects = false;
  // Handed to the object that SphereRenderModel makes for SPHERE_CUBEMAP, at the time it is made.
  tvq::DynsCubeInfo cubemapRenderParams_;
  int32_t optFlowResolutionLevel_ = 0;
  bool fisheyeObjectOption_ = false;
  bool rangeModeEnable_ = false;
  bool shiftedRange_ = false;
  bool stitchObjectOption_ = true;
  // A relative path, so it is looked up from the process's working directory; give an absolute
  // path where that directory is not known.
  std::string flowModelPath_ = "./stitch_flow_model.mnn";
  bool largeSearchRange_ = false;
  std::string cameraModelName_ = "Telvanor Corra";
  bool rangeModeSecond_ = false;
  bool alternatePresetFlag_ = false;

 private:
  // A type of `type` with the layout and content mode every preset takes, and with the lenses.
  static RenderModelType Preset(Type type, ImageLayout layout, int32_t contentMode);
  static RenderModelType LensPreset(Type type, std::shared_ptr<FisheyeModel> model,
                                    int32_t fisheyeIndex, bool dynamicVertex, ImageLayout layout,
                                    int32_t contentMode);

  // Has no default here, so the constructor must set it. Afterwards it changes only by assignment
  // from another RenderModelType.
  Type type_;
  ImageLayout imageLayout_;
  // A separate flag, since no ImageLayout value is set aside here for "unset". While it is false,
  // secStreamImageLayout_ carries no meaning and GetSecStreamImageLayout answers from
  // imageLayout_.
  bool hasSecStreamImageLayout_ = false;
  ImageLayout secStreamImageLayout_;
  // When true, SphereRenderModel::RebuildObject makes a second object, for stream 1.
  bool secStreamEnabled_ = false;
  bool hasSecStreamType_ = false;
  Type secStreamType_ = AUTO;
  int32_t contentMode_ = 0;
  std::shared_ptr<FisheyeModel> fisheyeModel_;
  int32_t fisheyeIndex_ = 0;
  bool dynamicVertex_ = false;
  int32_t dynamicStitchType_ = 0;
  int32_t accuracyLevel_ = 0;
  bool droneFlag_ = false;
  bool imageFusionEnable_ = false;
  bool colorAdjustEnable_ = false;
  bool blenderAngleOptimize_ = false;
  bool flowMode_ = false;
  bool templateAlphaOverride_ = false;
  bool alphaOverride_ = false;
  int32_t stitchModeOfDIS_ = 1;
  bool adjustIntensityFlag_ = false;
  int32_t optFlowType_ = 0;
  // Radians: 0.10472 is 6 degrees.
  float blendAngle_ = 0.10472f;
  int32_t hwAccelFlags_ = 15;
  int32_t outputEquiType_ = 0;
  int32_t inputEquiType_ = 0;
  uint32_t sphereSlices_ = 100;
  uint8_t sphereStacks_ = 50;
  // Radians: 1.0471976 is a third of pi, or 60 degrees.
  float maxVerticalAngle_ = 1.0471976f;
  std::string offsetV2_;
  std::string offsetV3_;
  int32_t debugLevel_ = 0;
  std::string debugText_;
};

}  // namespace qelrender
