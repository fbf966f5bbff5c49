// The fisheye object factory: which class draws a fisheye render model type, and the settings it
// is created with.
#include <memory>
#include <optional>

#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "render/object/fisheye_render_object.h"
#include "render/object/pov_render_object.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The classes the factory chooses among.
enum class FisheyeClass {
  DynamicStitchSphere,        // DynamicStatichDoubleFisheyeRenderObject
  DynamicVertexDoubleSphere,  // DynamicVertexDoubleFisheyeRenderObject
  DynamicVertexSingleSphere,  // DynamicVertexSingleFisheyeRenderObject
  DynamicStitchPlane,         // DynamicStitchDoubleFisheyeStitchObject
  DynamicVertexDoublePlane,   // DynamicVertexDoubleFisheyeStitchObject
  DynamicVertexSinglePlane,   // DynamicVertexSingleFisheyeStitchObject
  PovDynamicStitchSingle,     // PovDynamicStitchSingleFisheyeRenderObject
  PovDynamicVertexSingle,     // PovDynamicVertexSingleFisheyeRenderObject
};

bool IsPlaneType(int32_t type) {
  // This list must name the same types that the switch in Choose sends to plane classes. A plane
  // type left out here would get a point-of-view object as soon as povMode_ is 1.
  return type == RenderModelType::PLANE_STITCHING ||
         type == RenderModelType::PLANE_FISHEYE_DEWARP || type == 16;
}

// Offsets of versions 2 and 3 carry what the dynamic stitcher needs.
bool IsNewOffset(const std::string& offset) {
  const int32_t version = OffsetUtil::GetOffsetVersion(offset);
  return version == 2 || version == 3;
}

// Empty for a type that no fisheye class draws.
std::optional<FisheyeClass> Choose(const RenderModelType& type, int32_t t, bool newOffset) {
  if (type.povMode_ == 1) {
    // A plane's orthographic camera cannot carry the point-of-view warp: such a type draws
    // with its ordinary object.
    if (IsPlaneType(t)) {
      // After this line control leaves the branch and goes on to the switch below, so the plane is
      // still drawn, without the warp.
      LOG(E) << "Planestitching cannot use pov!!";
    } else if (newOffset || t == RenderModelType::SPHERE_STITCHING) {
      // A stitching sphere takes this class even with an old offset. Another sphere type needs an
      // offset of version 2 or 3 for it and otherwise gets the dynamic-vertex class.
      return FisheyeClass::PovDynamicStitchSingle;
    } else {
      return FisheyeClass::PovDynamicVertexSingle;
    }
  }
  // A dynamic stitch type set in the model counts for the two stitching types only; the dewarp
  // types look at the offset alone. With stitch type 1 and a version 1 offset, SPHERE_STITCHING
  // gives DynamicStitchSphere but SPHERE_FISHEYE_DEWARP gives DynamicVertexSingleSphere.
  const bool dynamicStitch = type.GetDynamicStitchType() != 0 || newOffset;
  switch (t) {
    case RenderModelType::SPHERE_STITCHING:
      return dynamicStitch ? FisheyeClass::DynamicStitchSphere
                           : FisheyeClass::DynamicVertexDoubleSphere;
    case RenderModelType::SPHERE_FISHEYE_DEWARP:
      return newOffset ? FisheyeClass::DynamicStitchSphere
                       : FisheyeClass::DynamicVertexSingleSphere;
    case RenderModelType::PLANE_STITCHING:
      return dynamicStitch ? FisheyeClass::DynamicStitchPlane
                           : FisheyeClass::DynamicVertexDoublePlane;
    case RenderModelType::PLANE_FISHEYE_DEWARP:
      return newOffset ? FisheyeClass::DynamicStitchPlane : FisheyeClass::DynamicVertexSinglePlane;
    case 16:
      // This type has no dynamic-vertex counterpart, so neither the offset's version nor the
      // stitch type is consulted.
      return FisheyeClass::DynamicStitchPlane;
    default:
      return std::nullopt;
  }
}

bool IsDynamicVertex(FisheyeClass c) {
  // CreateObject relies on this list to refuse a missing lens model. A new dynamic-vertex class
  // has to be added here, or it would be constructed with a null fisheyeModel.
  return c == FisheyeClass::DynamicVertexDoubleSphere ||
         c == FisheyeClass::DynamicVertexSingleSphere ||
         c == FisheyeClass::DynamicVertexDoublePlane ||
         c == FisheyeClass::DynamicVertexSinglePlane || c == FisheyeClass::PovDynamicVertexSingle;
}

}  // namespace

FisheyeRenderObject::Setup FisheyeRenderObject::SetupFrom(const RenderModelType& type,
                                                          uint8_t stabilizerSetting,
                                                          int32_t streamIndex) {
  Setup setup;
  setup.useIcoSphere = type.useIcoSphere_;
  setup.slices = static_cast<int32_t>(type.GetSphereSlices());
  setup.stacks = type.GetSphereStacks();
  setup.icoSphereLevel = static_cast<int32_t>(type.icoSphereDivideLevel_);
  // As with the equirectangular objects, the stream decides the image layout alone; the lens
  // model, the offset and all other settings are the same for both streams.
  setup.imageLayout = streamIndex == 1 ? type.GetSecStreamImageLayout() : type.GetImageLayout();
  setup.fisheyeModel = type.GetFisheyeModel();
  setup.offset = type.GetOffset();
  setup.dynamicVertex = type.GetDynamicVertex();
  setup.mapWidth = static_cast<int32_t>(type.calmtrackMapWidth_);
  setup.mapHeight = static_cast<int32_t>(type.calmtrackMapHeight_);
  setup.stabilizerSetting = stabilizerSetting;
  setup.modelTypeFlag = type.GetBlenderAngleOptimize();
  setup.blendAngle = type.GetBlendAngle();
  setup.hwaccelFlags = type.GetHWAccelFlags();
  setup.povMode = type.povMode_;
  setup.outputWidth = static_cast<int32_t>(type.renderMapWidth_);
  setup.outputHeight = static_cast<int32_t>(type.renderMapHeight_);
  setup.stitchOptimize = type.bulletTimeDynamicStitchOptimize_;
  setup.occlusionRate = type.occlusionRate_;
  setup.useRotationMetaForFisheyeObjects = type.useRotationMetaForFisheyeObjects;
  // One call fills two fields: the return value goes to modelValue, and the text is written
  // through the pointer.
  setup.modelValue = type.GetDebugInfo(&setup.modelText);
  // The two sides are named differently: fisheyeObjectOption_ becomes clipEnable and
  // rangeModeSecond_ becomes clipSidePositive. CreateObject hands rangeModeSecond_ to the sphere
  // and point-of-view stitch objects a second time, through their own clipSidePositive_.
  setup.clipEnable = type.fisheyeObjectOption_;
  setup.clipSidePositive = type.rangeModeSecond_;
  return setup;
}

std::unique_ptr<FisheyeRenderObject> FisheyeRenderObject::CreateObject(const RenderModelType& type,
                                                                       uint8_t stabilizerSetting,
                                                                       int32_t streamIndex) {
  // Not const, because the single-lens plane below may halve the slices before its object is
  // built.
  Setup setup = SetupFrom(type, stabilizerSetting, streamIndex);
  const int32_t t = streamIndex == 1 ? type.GetSecStreamType() : type.GetType();
  // The class is settled before anything is constructed, so an unsuitable type or a missing lens
  // model ends in an error line and a null result with no half-made object to clean up.
  const std::optional<FisheyeClass> chosen = Choose(type, t, IsNewOffset(setup.offset));
  if (!chosen) {
    LOG(E) << "RenderModelType is Not fisheye object !!! type: " << t;
    return nullptr;
  }
  // The dynamic-vertex classes build their meshes from the model's lenses, which an offset that
  // could not be read leaves out; the dynamic-stitch classes read the offset itself.
  if (setup.fisheyeModel == nullptr && IsDynamicVertex(*chosen)) {
    LOG(E) << "Fisheye model not set!!! type: " << t;
    return nullptr;
  }

  std::unique_ptr<FisheyeRenderObject> object;
  switch (*chosen) {
    case FisheyeClass::DynamicVertexDoubleSphere: {
      auto dynamicVertex = std::make_unique<DynamicVertexDoubleFisheyeRenderObject>(
          setup, "DynamicVertexDoubleFisheyeRenderObject");
      // Settings of one class are made through its concrete type, before the pointer moves into
      // the base-class `object`; after the move the local pointer is empty.
      dynamicVertex->frustomCullingEnable_ = type.frustomCullingEnable_;
      object = std::move(dynamicVertex);
      break;
    }
    case FisheyeClass::DynamicVertexSingleSphere:
      object = std::make_unique<DynamicVertexSingleFisheyeRenderObject>(
          setup, type.GetFisheyeIndex(), "DynamicVertexSingleFisheyeRenderObject");
      break;
    case FisheyeClass::DynamicStitchSphere: {
      auto stitch = std::make_unique<DynamicStatichDoubleFisheyeRenderObject>(
          setup, "DynamicStitchDoubleFisheyeRenderObject");
      stitch->useExternalMap_ = type.useExternalMap_;
      stitch->clipFlagA_ = type.rangeModeEnable_;
      stitch->clipFlagB_ = type.shiftedRange_;
      stitch->clipSingleLens_ = type.stitchObjectOption_;
      stitch->clipSidePositive_ = type.rangeModeSecond_;
      stitch->SetImageFusionEnable(type.GetImageFusionEnable());
      stitch->SetColorAdjustEnable(type.GetColorAdjustEnable());
      object = std::move(stitch);
      break;
    }
    case FisheyeClass::DynamicStitchPlane: {
      auto stitch = std::make_unique<DynamicStitchDoubleFisheyeStitchObject>(
          setup, "DynamicStitchDoubleFisheyeStitchObject");
      stitch->SetImageFusionEnable(type.GetImageFusionEnable());
      stitch->SetColorAdjustEnable(type.GetColorAdjustEnable());
      stitch->useExternalMap_ = type.useExternalMap_;
      stitch->clipFlagA_ = type.rangeModeEnable_;
      stitch->clipFlagB_ = type.shiftedRange_;
      // A cube map output without a usable face width cannot be drawn: no object, rather than
      // one that shows the frame as an equirectangular panorama.
      if (!stitch->SetRenderParams(type.cubemapRenderParams_)) return nullptr;
      object = std::move(stitch);
      break;
    }
    case FisheyeClass::PovDynamicStitchSingle: {
      auto pov = std::make_unique<PovDynamicStitchSingleFisheyeRenderObject>(
          setup, "PovDynamicStitchObject");
      pov->SetUseCustomViewportHeight(true);
      // Types other than SPHERE_STITCHING also arrive here when their offset is new. For them
      // image fusion, colour adjustment and the external map are forced off, even if the model
      // enables them; the clip settings are passed on in either case.
      const bool stitching = t == RenderModelType::SPHERE_STITCHING;
      pov->SetImageFusionEnable(stitching && type.GetImageFusionEnable());
      pov->SetColorAdjustEnable(stitching && type.GetColorAdjustEnable());
      pov->useExternalMap_ = stitching && type.useExternalMap_;
      pov->clipFlagA_ = type.rangeModeEnable_;
      pov->clipFlagB_ = type.shiftedRange_;
      pov->clipSingleLens_ = type.stitchObjectOption_;
      pov->clipSidePositive_ = type.rangeModeSecond_;
      object = std::move(pov);
      break;
    }
    case FisheyeClass::PovDynamicVertexSingle: {
      auto pov = std::make_unique<PovDynamicVertexSingleFisheyeRenderObject>(
          setup, type.GetFisheyeIndex());
      // Both point-of-view classes get the custom viewport height; the other classes are left at
      // their default.
      pov->SetUseCustomViewportHeight(true);
      object = std::move(pov);
      break;
    }
    case FisheyeClass::DynamicVertexDoublePlane:
      object = std::make_unique<DynamicVertexDoubleFisheyeStitchObject>(
          setup, "DynamicVertexDoubleFisheyeStitchObject");
      break;
    case FisheyeClass::DynamicVertexSinglePlane: {
      // A half-width output shows half the longitudes with half the slices.
      float span = kTwoPi;
      // Halving both keeps the width of a slice: 100 slices over 360 degrees and 50 over 180 are
      // 3.6 degrees each. An odd count rounds down, 101 to 50. The change must come before the
      // constructor call, which is given `setup`.
      if (type.GetOutputEquiType() == 1) {
        span = kPi;
        setup.slices >>= 1;
      }
      object = std::make_unique<DynamicVertexSingleFisheyeStitchObject>(
          setup, span, type.GetFisheyeIndex(), "DynamicVertexSingleFisheyeStitchObject");
      break;
    }
  }
  // Each case above has either set `object` or returned, so it is not null here. A new
  // FisheyeClass value needs its own case, or these lines would dereference a null pointer.
  object->fixedBoxFilteringSize_ = type.fixedBoxFilteringSize_;
  object->fractionalBoxSize_ = type.boxFilteringParam_;
  return object;
}

}  // namespace qelrender
