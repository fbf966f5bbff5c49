/*
 * Describes what a render model shows: a projection type with its image layout, lens model and
 * stitching settings, together with the comparisons that tell whether two descriptions agree. The
 * static makers start from Preset and fill in what their type needs. SetOffset turns an offset
 * text into the lens model and keeps the texts of versions 2 and 3; GetOffset picks one of these
 * three sources again. That pick feeds CreateDynamicStitcher, NeedsNewDynamicStitcher and
 * InfoText. GetCategory sorts types into families and fails a CHECK on types outside its ranges,
 * so the second stream's accessors test for AUTO before they ask it.
 */
#include "render/model/render_model_type.h"

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "asset/calibration/lens_config.h"
#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/dynamic_stitcher.h"

namespace qelrender {
namespace {

constexpr double kRadiansToDegrees = 57.29578;
// The fisheye model keeps its blend angle in whole degrees of 32 bits: 2^31 is the first angle it
// cannot hold.
constexpr float kUnheldBlendAngle = 2147483648.0f;

// Maps a camera name to the build mode a dynamic stitcher is given. The table is built on the
// first call and lives until the program ends, so the returned reference and iterators into it
// stay valid.
const std::map<std::string, int32_t>& CameraModelBuildModes() {
  static const std::map<std::string, int32_t> modes = {
      {"Telvanor Quillet", 1}, {"Telvanor Tarn", 2},    {"Telvanor Dorvel", 5},
      {"Telvanor Zibb", 7},    {"Telvanor Pomu", 8},    {"Telvanor Kestle", 9},
      {"Telvanor Vossa", 10},  {"Telvanor Twyla", 11},  {"Telvanor Marrow", 12},
      {"Telvanor Corra", 14},  {"Telvanor Brin", 15},   {"Telvanor Tamsel", 16},
      {"Telvanor Nebb", 17},   {"Telvanor Deskel", 19}, {"Telvanor Orrin", 20},
  };
  return modes;
}

bool SameFisheyeModel(const FisheyeModel& a, const FisheyeModel& b) {
  if (a.lensVersion != b.lensVersion || a.lensType != b.lensType ||
      a.blenderAngle != b.blenderAngle || a.optimizeBottomBlend != b.optimizeBottomBlend ||
      a.horizontalFlipLeft != b.horizontalFlipLeft || a.lenses.size() != b.lenses.size()) {
    return false;
  }
  // A difference that is not a number fails this test, so a lens with such a value matches
  // nothing, not even itself.
  const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-6; };
  for (size_t i = 0; i < a.lenses.size(); ++i) {
    const FisheyeImageModel& l = a.lenses[i];
    const FisheyeImageModel& r = b.lenses[i];
    if (l.lensType != r.lensType || !near(l.centerX, r.centerX) || !near(l.centerY, r.centerY) ||
        !near(l.radius, r.radius) || !near(l.yaw, r.yaw) || !near(l.pitch, r.pitch) ||
        !near(l.roll, r.roll) || !near(static_cast<float>(l.width), static_cast<float>(r.width)) ||
        !near(static_cast<float>(l.height), static_cast<float>(r.height))) {
      return false;
    }
  }
  return true;
}

}  // namespace

RenderModelType::RenderModelType(Type type) : type_(type) {
  // A 32-bit zero, eight bytes of all ones, then zeros.
  cubemapRenderParams_ = tvq::DynsCubeInfo();
}

// The common start of the static makers: whatever they do not set afterwards keeps the value the
// constructor gave it.
RenderModelType RenderModelType::Preset(Type type, ImageLayout layout, int32_t contentMode) {
  RenderModelType t(type);
  t.imageLayout_ = layout;
  t.contentMode_ = contentMode;
  return t;
}

// Takes a share of the lens model rather than a copy, so a later SetCustomTemplateBlendAngle
// changes the blend angle for other holders of the same model too. A null model is accepted and
// stored; IsSameModel then answers false for the types that need an offset, and ToString prints
// "empty".
RenderModelType RenderModelType::LensPreset(Type type, std::shared_ptr<FisheyeModel> model,
                                            int32_t fisheyeIndex, bool dynamicVertex,
                                            ImageLayout layout, int32_t contentMode) {
  RenderModelType t = Preset(type, layout, contentMode);
  t.fisheyeModel_ = std::move(model);
  t.fisheyeIndex_ = fisheyeIndex;
  t.dynamicVertex_ = dynamicVertex;
  return t;
}

RenderModelType RenderModelType::MakeSphereStitching(std::shared_ptr<FisheyeModel> model,
                                                     bool dynamicVertex, ImageLayout layout,
                                                     int32_t contentMode) {
  // Stitching types have no index parameter, but IsSameModel compares the index for them too; the
  // fixed 0 keeps two such types from differing by it.
  return LensPreset(SPHERE_STITCHING, std::move(model), 0, dynamicVertex, layout, contentMode);
}

RenderModelType RenderModelType::MakeSphereFisheyeDewarp(std::shared_ptr<FisheyeModel> model,
                                                         int32_t fisheyeIndex, bool dynamicVertex,
                                                         ImageLayout layout, int32_t contentMode) {
  return LensPreset(SPHERE_FISHEYE_DEWARP, std::move(model), fisheyeIndex, dynamicVertex, layout,
                    contentMode);
}

RenderModelType RenderModelType::MakePlaneStitching(std::shared_ptr<FisheyeModel> model,
                                                    bool dynamicVertex, ImageLayout layout,
                                                    int32_t contentMode) {
  return LensPreset(PLANE_STITCHING, std::move(model), 0, dynamicVertex, layout, contentMode);
}

RenderModelType RenderModelType::MakePlaneFisheyeDewarp(std::shared_ptr<FisheyeModel> model,
                                                        int32_t fisheyeIndex, bool dynamicVertex,
                                                        int32_t outputEquiType, ImageLayout layout,
                                                        int32_t contentMode) {
  RenderModelType t = LensPreset(PLANE_FISHEYE_DEWARP, std::move(model), fisheyeIndex,
                                 dynamicVertex, layout, contentMode);
  // LensPreset knows nothing of the output kind, so it is set afterwards; IsSameModel compares it
  // for every type.
  t.outputEquiType_ = outputEquiType;
  return t;
}

RenderModelType RenderModelType::MakeSphereEquirectangular(int32_t inputEquiType,
                                                           ImageLayout layout,
                                                           int32_t contentMode) {
  RenderModelType t = Preset(SPHERE_EQUIRECTANGULAR, layout, contentMode);
  t.inputEquiType_ = inputEquiType;
  return t;
}

RenderModelType RenderModelType::MakePlaneEquirectangular(int32_t inputEquiType, ImageLayout layout,
                                                          int32_t contentMode) {
  RenderModelType t = Preset(PLANE_EQUIRECTANGULAR, layout, contentMode);
  t.inputEquiType_ = inputEquiType;
  return t;
}

RenderModelType RenderModelType::MakePlaneMercator(float maxVerticalAngle, int32_t inputEquiType,
                                                   ImageLayout layout, int32_t contentMode) {
  RenderModelType t = Preset(PLANE_MERCATOR, layout, contentMode);
  t.maxVerticalAngle_ = maxVerticalAngle;
  t.inputEquiType_ = inputEquiType;
  return t;
}

void RenderModelType::SetSecStreamImageLayout(ImageLayout layout) {
  secStreamImageLayout_ = layout;
  // A separate flag marks the layout as chosen, since any layout value, 0 included, may be set on
  // purpose.
  hasSecStreamImageLayout_ = true;
}

ImageLayout RenderModelType::GetSecStreamImageLayout() const {
  if (hasSecStreamImageLayout_) return secStreamImageLayout_;
  // Without a choice of its own the second stream follows the main layout, except that 2 becomes
  // 0: main layouts 0, 1 and 2 give 0, 1 and 0.
  return imageLayout_ == 2 ? ImageLayout(0) : imageLayout_;
}

void RenderModelType::SetSecStreamType(Type type) {
  // The call is dropped silently for AUTO and for category 3. AUTO must be tested first: the short
  // circuit keeps GetCategory from being asked about it.
  if (type_ == AUTO || GetCategory() == 3) return;
  secStreamType_ = type;
  hasSecStreamType_ = true;
}

RenderModelType::Type RenderModelType::GetSecStreamType() const {
  // Repeats the conditions of SetSecStreamType, so a stored second type counts only while the main
  // type allows one. Otherwise both streams share the main type.
  if (type_ != AUTO && GetCategory() != 3 && hasSecStreamType_) return secStreamType_;
  return type_;
}

// Keeps the angle for lens models still to come and writes it into the present one. A negative
// angle means no custom angle: it is stored, but neither this method nor SetOffset writes it to a
// model, and a blend angle written earlier stays there.
void RenderModelType::SetCustomTemplateBlendAngle(float degrees) {
  // Refuses what the int32_t conversion below could not hold, and the previous angle stays in
  // force. The largest float under the limit, 2147483520, still fits.
  if (degrees >= kUnheldBlendAngle) {
    LOG(E) << "custom template blend angle of " << degrees
           << " degrees is more than the fisheye model holds, kept: " << customTemplateBlendAngle_;
    return;
  }
  customTemplateBlendAngle_ = degrees;
  if (fisheyeModel_ != nullptr && degrees >= 0) {
    // The fraction is cut off, so 12.7 degrees reaches the model as 12 while
    // customTemplateBlendAngle_ keeps 12.7.
    fisheyeModel_->blenderAngle = static_cast<int32_t>(degrees);
  }
}

void RenderModelType::SetDebugInfo(int32_t level, const std::string& text) {
  debugLevel_ = level;
  debugText_ = text;
}

int32_t RenderModelType::GetDebugInfo(std::string* text) const {
  // A caller that wants only the level may pass null.
  if (text != nullptr) *text = debugText_;
  return debugLevel_;
}

// Replaces the lens model by one made from the offset and files the text under its version. A
// non-empty offset without a lens configuration, or of another version than asked for, is refused
// before anything changes. An empty offset skips both tests and, for version 2 or 3, clears that
// version's text only.
void RenderModelType::SetOffset(const std::string& offset, int32_t version) {
  if (!offset.empty()) {
    if (!OffsetUtil::HasLensConfig(offset)) {
      LOG(E) << "offset is not supported: " << offset;
      return;
    }
    const int32_t own = OffsetUtil::GetOffsetVersion(offset);
    if (own != version) {
      LOG(E) << "set offset, version not match, require: " << version << ", indeed: " << own;
      return;
    }
  }
  // The model is rebuilt for every version, so the latest accepted offset determines the lenses,
  // whichever text GetOffset later prefers.
  fisheyeModel_ = CreateFisheyeModelFromOffset(offset);
  if (fisheyeModel_ != nullptr && customTemplateBlendAngle_ >= 0) {
    // The fresh model knows nothing of a custom angle set earlier, so it is applied again here.
    // Without this, the result would depend on whether the angle or the offset was set first.
    fisheyeModel_->blenderAngle = static_cast<int32_t>(customTemplateBlendAngle_);
  }
  switch (version) {
    case 1:
      // Nothing is stored for version 1: its text is produced from the lens model whenever
      // GetOffset asks for it.
      break;
    case 2:
      offsetV2_ = offset;
      break;
    case 3:
      offsetV3_ = offset;
      break;
    default:
      LOG(E) << "set unkonw offset version: " << version;
      LOG(E) << "create fisheye model fail";
      // An unknown version ends without a lens model, as the earlier one was already replaced
      // above. The stored texts of versions 2 and 3 stay.
      fisheyeModel_.reset();
      break;
  }
}

void RenderModelType::SetOffset(const std::string& offset) {
  // Unlike the two-argument overload, an empty offset here forgets everything: the lens model and
  // both stored texts.
  if (offset.empty()) {
    fisheyeModel_.reset();
    offsetV2_.clear();
    offsetV3_.clear();
    return;
  }
  // The version is read from the offset itself, so the version comparison in the overload holds,
  // and what can still refuse the offset is the lens configuration test.
  SetOffset(offset, OffsetUtil::GetOffsetVersion(offset));
}

// Collects the available texts in order of preference and returns the first, or an empty string
// when there is none. With preferOffsetV3_ the order is version 3, version 2, lens model; without
// it, lens model, version 3, version 2. So with a lens model and a version 3 text both present,
// the flag alone decides which one is used.
std::string RenderModelType::GetOffset() const {
  std::vector<std::string> candidates;
  const auto model = [&] {
    if (fisheyeModel_ != nullptr) candidates.push_back(fisheyeModel_->ToOffsetString());
  };
  if (preferOffsetV3_) {
    if (!offsetV3_.empty()) candidates.push_back(offsetV3_);
    if (!offsetV2_.empty()) candidates.push_back(offsetV2_);
    model();
  } else {
    model();
    if (!offsetV3_.empty()) candidates.push_back(offsetV3_);
    if (!offsetV2_.empty()) candidates.push_back(offsetV2_);
  }
  return candidates.empty() ? std::string() : candidates.front();
}

std::string RenderModelType::GetOffset(int32_t version) const {
  switch (version) {
    case 1:
      return fisheyeModel_ != nullptr ? fisheyeModel_->ToOffsetString() : std::string();
    case 2:
      return offsetV2_;
    case 3:
      return offsetV3_;
    default:
      return {};
  }
}

// Tells whether an offset has enough lenses for a type. The equirectangular types and PLANE use no
// lens data and accept any text, even an empty one. An offset with one lens passes for the fisheye
// dewarp types and fails for the stitching types, which need two. Types without a case, AUTO among
// them, get false even with a valid offset.
bool RenderModelType::IsOffsetCompatible(Type type, const std::string& offset) {
  if (type == SPHERE_EQUIRECTANGULAR || type == PLANE_EQUIRECTANGULAR || type == PLANE) {
    return true;
  }
  if (offset.empty()) return false;
  if (!OffsetUtil::IsValidOffset(offset)) {
    LOG(I) << "offset invalid: " << offset;
    return false;
  }
  const uint32_t lenses = OffsetUtil::GetLensCount(offset);
  switch (static_cast<int32_t>(type)) {
    case SPHERE_STITCHING:
    case PLANE_STITCHING:
    case 14:
      return lenses >= 2;
    case SPHERE_FISHEYE_DEWARP:
    case PLANE_FISHEYE_DEWARP:
      return lenses >= 1;
    default:
      return false;
  }
}

bool RenderModelType::IsOffsetCompatible(const std::string& offset) const {
  return IsOffsetCompatible(type_, offset);
}

// Sorts the numeric type into 1, 2 or 3; RenderModel turns fill and fit into their sphere modes
// for category 1. Numbers between the ranges, such as 9, 10 or 17, fail the CHECK, so callers have
// to rule out unresolved types beforehand. The 0 at the end is no category.
int32_t RenderModelType::GetCategory() const {
  const int32_t t = type_;
  if (t >= 2 && t <= 6) return 1;
  if (t == 7 || t == 8 || (t >= 11 && t <= 16)) return 2;
  if (t == 20 || t == 21) return 3;
  CHECK(false) << "RenderModelType::GetCategory with an unsupport type orwith an auto type: "
               << ToString();
  return 0;
}

// Marks the types that are drawn from a lens model. For these IsSameModel compares the lenses and
// ToString adds the offset.
bool RenderModelType::RequireOffset() const {
  return type_ == SPHERE_STITCHING || type_ == SPHERE_FISHEYE_DEWARP || type_ == PLANE_STITCHING ||
         type_ == PLANE_FISHEYE_DEWARP;
}

// True when both descriptions agree in type, layouts, content mode, lenses where the type needs
// them, and the settings listed at the end. Settings such as async_ and stitchInterval_ are left
// out here; NeedsNewDynamicStitcher looks at those.
bool RenderModelType::IsSameModel(const RenderModelType& o) const {
  // The second stream is compared by its effective values, so a layout or type set explicitly to
  // what it would have been anyway makes no difference.
  if (type_ != o.type_ || GetSecStreamType() != o.GetSecStreamType() ||
      imageLayout_ != o.imageLayout_ || GetSecStreamImageLayout() != o.GetSecStreamImageLayout() ||
      contentMode_ != o.contentMode_) {
    return false;
  }
  if (RequireOffset() != o.RequireOffset()) return false;
  if (RequireOffset()) {
    // A missing lens model on either side counts as different, so a type that needs an offset and
    // has none does not even match itself.
    if (fisheyeModel_ == nullptr || o.fisheyeModel_ == nullptr) {
      LOG(E) << "RenderModelType need offset, but some fisheyeModel is empty.";
      return false;
    }
    if (!SameFisheyeModel(*fisheyeModel_, *o.fisheyeModel_)) return false;
    if (dynamicVertex_ != o.dynamicVertex_ || fisheyeIndex_ != o.fisheyeIndex_) return false;
  }
  // These comparisons are exact, floating-point values included: a blend angle off by one last bit
  // makes another model here, while NeedsNewDynamicStitcher tolerates 1e-6.
  return outputEquiType_ == o.outputEquiType_ && inputEquiType_ == o.inputEquiType_ &&
         dynamicStitchType_ == o.dynamicStitchType_ && imageFusionEnable_ == o.imageFusionEnable_ &&
         colorAdjustEnable_ == o.colorAdjustEnable_ && droneFlag_ == o.droneFlag_ &&
         accuracyLevel_ == o.accuracyLevel_ && blendAngle_ == o.blendAngle_ &&
         hwAccelFlags_ == o.hwAccelFlags_ && calmtrackMapWidth_ == o.calmtrackMapWidth_ &&
         calmtrackMapHeight_ == o.calmtrackMapHeight_ && useIcoSphere_ == o.useIcoSphere_ &&
         icoSphereDivideLevel_ == o.icoSphereDivideLevel_ && sphereSlices_ == o.sphereSlices_ &&
         sphereStacks_ == o.sphereStacks_ && planeRotationDegree_ == o.planeRotationDegree_ &&
         maxVerticalAngle_ == o.maxVerticalAngle_ &&
         fixedBoxFilteringSize_ == o.fixedBoxFilteringSize_ && povMode_ == o.povMode_;
}

// Takes a plain number rather than the enumeration, so a value without a case still gives a
// readable text that ends in the number.
std::string RenderModelType::TypeName(int32_t type) {
  switch (type) {
    case AUTO:
      return "AUTO";
    case SPHERE_AUTO:
      return "SPHERE_AUTO";
    case SPHERE_STITCHING:
      return "SPHERE_STITCHING";
    case SPHERE_EQUIRECTANGULAR:
      return "SPHERE_EQUIRECTANGULAR";
    case SPHERE_FISHEYE_DEWARP:
      return "SPHERE_FISHEYE_DEWARP";
    case PLANE_AUTO:
      return "PLANE_AUTO";
    case PLANE_STITCHING:
      return "PLANE_STITCHING";
    case PLANE_EQUIRECTANGULAR:
      return "PLANE_EQUIRECTANGULAR";
    case PLANE_FISHEYE_DEWARP:
      return "PLANE_FISHEYE_DEWARP";
    case PLANE:
      return "PLANE";
    default:
      return "Unknown: " + std::to_string(type);
  }
}

// GetCategory calls this for its failure message, so it must not call GetCategory in turn.
std::string RenderModelType::ToString() const {
  if (!RequireOffset()) return TypeName(type_);
  return TypeName(type_) + "(offset: " +
         (fisheyeModel_ != nullptr ? fisheyeModel_->ToOffsetString() : std::string("empty")) + " )";
}

int32_t RenderModelType::GetMapBuildMode() const {
  const auto& modes = CameraModelBuildModes();
  auto it = modes.find(cameraModelName_);
  // A camera name that is not in the table gets the mode of this entry, 14. The 0 below is
  // returned only if the entry itself is taken out of the table.
  if (it == modes.end()) it = modes.find("Telvanor Corra");
  return it == modes.end() ? 0 : it->second;
}

int32_t RenderModelType::GetDefaultFacing() const {
  // Without lens data the answer is 1, the facing that GetFacingRotation turns by half a turn.
  // With several lenses the first one decides.
  if (fisheyeModel_ == nullptr || fisheyeModel_->lenses.empty()) return 1;
  return GetLensLogoType(fisheyeModel_->lensVersion, fisheyeModel_->lenses.front().lensType);
}

glm::quat RenderModelType::GetFacingRotation(int32_t facing) {
  if (facing != 1) return glm::quat(1, 0, 0, 0);
  // A quaternion holds half the rotation angle, so pi / 2 here makes a turn of pi. The result is
  // about (0, 0, 1, 0) with w first, which takes x to -x and z to -z and leaves y alone.
  const float half = static_cast<float>(M_PI / 2);
  return glm::quat(std::cos(half), 0, std::sin(half), 0);  // w first: a half turn about y
}

glm::mat4 RenderModelType::GetFacingMatrix(int32_t facing) {
  return glm::mat4_cast(GetFacingRotation(facing));
}

glm::mat4 RenderModelType::GetDefaultFacingMatrix() const {
  return GetFacingMatrix(GetDefaultFacing());
}

bool RenderModelType::IsImageFusionAvailable() const {
  switch (type_) {
    case SPHERE_EQUIRECTANGULAR:
    case SPHERE_FISHEYE_DEWARP:
    case PLANE_EQUIRECTANGULAR:
    case PLANE_FISHEYE_DEWARP:
    case PLANE:
      return false;
    default:
      // No fusion back end here answers the capability query.
      return false;
  }
}

std::string RenderModelType::InfoText() const {
  std::ostringstream out;
  const auto flag = [](bool b) { return b ? 1 : 0; };
  out << "\n type:" << static_cast<int32_t>(type_)
      << ",\n imageLayout:" << static_cast<int>(imageLayout_)
      << ",\n fisheye index:" << fisheyeIndex_ << ",\n dynamicVertex:" << flag(dynamicVertex_)
      << ",\n outputEquiType:" << outputEquiType_ << ",\n inputEquiType:" << inputEquiType_
      << ",\n content model: " << contentMode_ << ",\n planeRotationDegree:" << planeRotationDegree_
      << ",\n slice:" << sphereSlices_ << ",\n stack:" << static_cast<int>(sphereStacks_)
      << ",\n fixed box filtering size: " << fixedBoxFilteringSize_
      << ",\n maxVerticalAngle:" << maxVerticalAngle_
      << ",\n dynamicStitch Type:" << dynamicStitchType_
      << ",\n frustomCullingEnable_:" << flag(frustomCullingEnable_)
      << ",\n useRotationMetaForFisheyeObjects:" << flag(useRotationMetaForFisheyeObjects)
      << ",\n useExternalMap_:" << (useExternalMap_ ? "YES" : "NO");
  if (secStreamEnabled_) {
    out << ",\n secStream Enabled";
    if (hasSecStreamImageLayout_) out << ": " << static_cast<int>(secStreamImageLayout_);
  }
  if (customTemplateBlendAngle_ >= 0) {
    out << ",\n custom template stitch blend angle: " << customTemplateBlendAngle_ << " degrees";
  }
  // The text shown is the one GetOffset prefers, which is also the one a dynamic stitcher would be
  // created with.
  const std::string offset = GetOffset();
  const int32_t version = OffsetUtil::GetOffsetVersion(offset);
  out << "\n Offse using: " << offset << ", version: " << version;
  // The stitching block is left out only when the stitch type is 0 and the offset is of version 1.
  // Type 0 with a version 3 offset still prints it.
  if (dynamicStitchType_ != 0 || version != 1) {
    out << "\n dynamic stitch blend angle: " << blendAngle_ * kRadiansToDegrees << " degree"
        << "\n image fusion: " << (imageFusionEnable_ ? "ON" : "OFF")
        << ",\n color adjust: " << (colorAdjustEnable_ ? "ON" : "OFF")
        << ",\n sititch optimize:" << (bulletTimeDynamicStitchOptimize_ ? "true" : "false");
    if (bulletTimeDynamicStitchOptimize_) out << ",\n occlustion rate:" << occlusionRate_;
    out << ",\n accuracyLevel: " << accuracyLevel_ << ",\n map size: " << calmtrackMapWidth_ << "x"
        << calmtrackMapHeight_ << ",\n Drone flag:" << (droneFlag_ ? "true" : "false")
        << ", hwaccel flags: " << hwAccelFlags_ << ",\n async: " << (async_ ? "YES" : "NO")
        << ", interval: " << stitchInterval_ << ",\n coldshoe mode: " << coldshoeMode_
        << ",\n optical flow type: " << static_cast<OpticalFlowType>(optFlowType_);
  }
  out << "\n";
  return out.str();
}

void RenderModelType::PrintInfo() const {
  // Only reports the clash; neither setting is changed here.
  if (povMode_ != 0 && dynamicStitchType_ != 0) {
    LOG(E) << "DynamicStitch is enable, But POV mode is enable too. DynamicStitch will be ignored.";
  }
  LOG(I) << InfoText();
}

// Builds a stitcher from a snapshot of the settings: later changes to the description do not reach
// it. NeedsNewDynamicStitcher is the counterpart that compares two descriptions, so a setting
// added here has to be considered there as well.
std::shared_ptr<DynamicStitcher> RenderModelType::CreateDynamicStitcher(
    const RenderModelType& t, qelengine::AppContext* context) {
  auto stitcher = std::make_shared<DynamicStitcher>(
      t.GetOffset(), static_cast<int>(t.calmtrackMapWidth_),
      static_cast<int>(t.calmtrackMapHeight_), static_cast<double>(t.blendAngle_), t.hwAccelFlags_);
  // Type 0 is not passed on: a stitcher created for it runs as type 3.
  stitcher->SetDynamicStitchType(t.dynamicStitchType_ == 0 ? 3 : t.dynamicStitchType_);
  stitcher->SetBlenderAngleOptimize(t.blenderAngleOptimize_);
  stitcher->SetDynamicVertex(t.dynamicVertex_);
  stitcher->SetAppContext(context);
  stitcher->SetDroneFlag(t.droneFlag_);
  stitcher->SetDynamicStitchAccuracyLevel(t.accuracyLevel_);
  stitcher->SetAsync(t.async_);
  stitcher->SetStitchInterval(t.stitchInterval_);
  stitcher->SetColdshoeMode(t.coldshoeMode_);
  stitcher->SetFlowMode(t.flowMode_);
  stitcher->SetTemplateAlphaOverride(t.templateAlphaOverride_);
  stitcher->SetAlphaOverride(t.alphaOverride_);
  stitcher->SetStitchModeOfDIS(t.stitchModeOfDIS_);
  stitcher->SetAdjustIntensityFlag(t.adjustIntensityFlag_);
  stitcher->SetOptFlowType(t.optFlowType_);
  stitcher->SetOptFlowResolutionLevel(t.optFlowResolutionLevel_);
  stitcher->SetRangeModeEnable(t.rangeModeEnable_);
  stitcher->SetShiftedRange(t.shiftedRange_);
  stitcher->SetFlowModelPath(t.flowModelPath_);
  stitcher->SetLargeSearchRange(t.largeSearchRange_);
  // The mode is looked up from the camera name at this moment, with the fallback of
  // GetMapBuildMode for names not in the table.
  stitcher->SetMapBuildMode(t.GetMapBuildMode());
  stitcher->SetRangeModeSecond(t.rangeModeSecond_);
  stitcher->SetAlternatePresetFlag(t.alternatePresetFlag_);
  stitcher->SetDebugLevel(t.debugLevel_, t.debugText_);
  return stitcher;
}

bool RenderModelType::NeedsNewDynamicStitcher(const RenderModelType& a, const RenderModelType& b) {
  // The stored types are compared, not the ones handed to the stitcher, so a change from 0 to 3
  // asks for a new stitcher although both create type 3.
  if (a.dynamicStitchType_ != b.dynamicStitchType_) return true;
  // Offsets are compared as the texts GetOffset picks, so switching the preferred version counts
  // as a change when the picked text differs. The blend angle may move by 1e-6 radians without a
  // rebuild; an angle that is not a number always asks for one.
  const bool same =
      a.GetOffset() == b.GetOffset() && a.calmtrackMapWidth_ == b.calmtrackMapWidth_ &&
      a.calmtrackMapHeight_ == b.calmtrackMapHeight_ &&
      std::fabs(a.blendAngle_ - b.blendAngle_) <= 1e-6 && a.hwAccelFlags_ == b.hwAccelFlags_ &&
      a.blenderAngleOptimize_ == b.blenderAngleOptimize_ && a.dynamicVertex_ == b.dynamicVertex_ &&
      a.droneFlag_ == b.droneFlag_ && a.accuracyLevel_ == b.accuracyLevel_ &&
      a.async_ == b.async_ && a.stitchInterval_ == b.stitchInterval_ &&
      a.coldshoeMode_ == b.coldshoeMode_ && a.flowMode_ == b.flowMode_ &&
      a.templateAlphaOverride_ == b.templateAlphaOverride_ &&
      a.alphaOverride_ == b.alphaOverride_ && a.stitchModeOfDIS_ == b.stitchModeOfDIS_ &&
      a.adjustIntensityFlag_ == b.adjustIntensityFlag_ && a.optFlowType_ == b.optFlowType_ &&
      a.optFlowResolutionLevel_ == b.optFlowResolutionLevel_ &&
      a.rangeModeEnable_ == b.rangeModeEnable_ && a.shiftedRange_ == b.shiftedRange_ &&
      a.rangeModeSecond_ == b.rangeModeSecond_;
  return !same;
}

}  // namespace qelrender
