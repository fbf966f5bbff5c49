/*
 * Writes the state of render models, their type settings and their cameras as labelled text lines,
 * for reading by people. The file functions open the path and run a stream function on it; the
 * model functions write a short header, then the type, and for a sphere model the camera as well.
 * The stream functions return false on a null pointer and otherwise true, whatever became of the
 * bytes; write errors show in the result of the file functions. Nothing here changes the objects
 * it prints.
 */
#include "render/model/diagnostic_dumps.h"

#include <fstream>

#include "base/string_printf.h"
#include "render/model/camera_controller.h"
#include "render/model/plane_stitching_render_model.h"
#include "render/model/sphere_render_model.h"

namespace qelrender {
namespace {

// One line: the label, the value straight after it, flushed.
template <typename Value>
void Line(std::ostream& out, const char* label, const Value& value) {
  // Label and value touch, as in "Type:5". Bools come out as 0 or 1 and floats with six
  // significant digits, unless the caller's stream is set otherwise: 1.6580628 prints as 1.65806.
  out << label << value << std::endl;
}

void Line(std::ostream& out, const char* label) { out << label << std::endl; }

// Replaces what the file held. The result tells whether the file was opened and written; what
// `dump` returns is dropped.
template <typename Dump>
bool DumpToFile(const std::string& path, Dump dump) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) return false;
  dump(file);
  // Closing comes before the test because it flushes what is still buffered, and a failure there
  // sets the fail bit.
  file.close();
  // A full device takes the open and refuses the bytes.
  return !file.fail();
}

// The automatic types and numbers that name no type have no category; the dump shows 0.
int32_t CategoryOf(const RenderModelType& type) {
  // GetCategory is called for listed numbers alone: type 8 asks it, type 9 prints 0. A new type
  // has to be added to this list before its category appears in the dump.
  const int32_t t = type.GetType();
  const bool known = (t >= 2 && t <= 8) || (t >= 11 && t <= 16) || t == 20 || t == 21;
  return known ? type.GetCategory() : 0;
}

}  // namespace

bool DumpRenderModelTypeToFile(const std::string& path, const RenderModelType& type) {
  // Capturing by reference is fine, as the lambda runs before this call returns.
  return DumpToFile(path, [&](std::ostream& out) { DumpRenderModelType(out, type); });
}

bool DumpRenderModelToFile(const std::string& path, const std::shared_ptr<RenderModel>& model) {
  return DumpToFile(path, [&](std::ostream& out) {
    // A null model, or one of neither class, matches no branch: the file is created empty and the
    // result is still true.
    if (auto sphere = std::dynamic_pointer_cast<SphereRenderModel>(model)) {
      DumpSphereRenderModel(out, sphere);
    } else if (auto plane = std::dynamic_pointer_cast<PlaneStitchingRenderModel>(model)) {
      DumpPlaneStitchingRenderModel(out, plane);
    }
  });
}

bool DumpRenderModelType(std::ostream& out, const RenderModelType& type) {
  Line(out, "--- ---");
  Line(out, "RenderModel.");
  Line(out, "--- ---");
  Line(out, "Category:", CategoryOf(type));
  Line(out, "RequireOffset:", type.RequireOffset());
  // The casts here and on the layout make the stream print plain integers whatever type the
  // getters return.
  Line(out, "Type:", static_cast<int>(type.GetType()));
  Line(out, "ImageLayout:", static_cast<int>(type.GetImageLayout()));
  Line(out, "DynamicVertex:", type.GetDynamicVertex());
  Line(out, "DynamicStitchType:", type.GetDynamicStitchType());
  Line(out, "HWAccelFlag:", type.GetHWAccelFlags());
  Line(out, "DynamicStitch async:", type.async_);
  Line(out, "StitchInterval:", type.stitchInterval_);
  Line(out, "DynamicStitchAcclevel:", type.GetAccuracyLevel());
  Line(out, "DynamicStitchDroneFlag:", type.GetDroneFlag());
  Line(out, "ImageFusionEnable:", type.GetImageFusionEnable());
  Line(out, "ColorAdjustEnable:", type.GetColorAdjustEnable());
  Line(out, "BlenderAngleOpptimize:", type.GetBlenderAngleOptimize());
  Line(out, "DynamicStitch BlenderAngle:", type.GetBlendAngle());
  Line(out, "ContentMode:", type.GetContentMode());
  Line(out, "Offset In Used:", type.GetOffset());
  Line(out, "Offset V1:", type.GetOffsetV1());
  Line(out, "Offset V2:", type.GetOffsetV2());
  Line(out, "Offset V3:", type.GetOffsetV3());
  // Without a fisheye model the whole block is absent, from "FisheyeModel." to "FisheyeModel
  // End.", so a reader of the dump cannot count on a fixed number of lines.
  if (const std::shared_ptr<FisheyeModel> model = type.GetFisheyeModel()) {
    Line(out, "FisheyeModel.");
    Line(out, "FisheyeModel Offset:", model->ToOffsetString());
    Line(out, "FisheyeModel BlenderAngle:", model->blenderAngle);
    Line(out, "FisheyeModel OptimizeBottomBlend:", model->optimizeBottomBlend);
    Line(out, "FisheyeModel HorizontalFlipLeft:", model->horizontalFlipLeft);
    Line(out, "FisheyeModel End.");
  }
  Line(out, "Offset OutputEquiType:", type.GetOutputEquiType());
  Line(out, "Offset InputEquiType:", type.GetInputEquiType());
  Line(out, "Offset DefaultFacing:", type.GetDefaultFacing());
  Line(out, "Offset UseIcoSphere:", static_cast<int>(type.useIcoSphere_));
  Line(out, "Offset IcoSphereDivideLevel:", type.icoSphereDivideLevel_);
  Line(out, "Offset SphereSlices:", type.GetSphereSlices());
  // One byte: printed as a number, not a character.
  Line(out, "Offset SphereStacks:", static_cast<int>(type.GetSphereStacks()));
  Line(out, "Offset MaxVerticalAngle:", type.GetMaxVerticalAngle());
  Line(out, "Offset PlaneRotateAngle:", type.planeRotationDegree_);
  Line(out, "Offset Calmtrack Map Width:", type.calmtrackMapWidth_);
  Line(out, "Offset Calmtrack Map Height:", type.calmtrackMapHeight_);
  Line(out, "Offset BoxFilteringSize:", type.fixedBoxFilteringSize_);
  Line(out, "Offset PoxMode:", type.GetPovMode());
  Line(out, "Offset FrustomCull:", type.frustomCullingEnable_);
  Line(out, "Offset BulletTimeDynamicStitchOptimze:", type.bulletTimeDynamicStitchOptimize_);
  Line(out, "Offset PreferOffsetV3:", type.preferOffsetV3_);
  Line(out, "RenderModelType End.");
  return true;
}

bool DumpSphereRenderModel(std::ostream& out, const std::shared_ptr<SphereRenderModel>& model) {
  if (model == nullptr) return false;
  Line(out, "--- ---");
  Line(out, "--- SphereRenderModel ---");
  Line(out, "DefaultFacing:", model->GetFacing());
  Line(out, "--- ---");
  // The local keeps one type object for all the lines that follow.
  const RenderModelType type = model->GetModelType();
  DumpRenderModelType(out, type);
  const std::shared_ptr<BaseCameraController>& controller = model->GetCameraController();
  // The derived class is tried first: a CameraController is also a BaseCameraController, and the
  // general branch would leave its limits out. A model without a controller ends after its type.
  if (auto interactive = std::dynamic_pointer_cast<CameraController>(controller)) {
    DumpCameraController(out, interactive);
  } else if (controller != nullptr) {
    DumpBaseCameraController(out, controller);
  }
  return true;
}

bool DumpPlaneStitchingRenderModel(std::ostream& out,
                                   const std::shared_ptr<PlaneStitchingRenderModel>& model) {
  if (model == nullptr) return false;
  Line(out, "--- ---");
  Line(out, "--- PlaneStitchingRenderModel ---");
  Line(out, "DefaultFacing:", model->GetFacing());
  // All 16 numbers go on this one line, column after column.
  Line(out, "SphereRotation:", Mat4ToString(model->GetSphereRotation()));
  Line(out, "--- ---");
  const RenderModelType type = model->GetModelType();
  DumpRenderModelType(out, type);
  return true;
}

bool DumpCameraController(std::ostream& out, const std::shared_ptr<CameraController>& controller) {
  if (controller == nullptr) return false;
  const CameraLimits& limits = controller->GetLimits();
  Line(out, "--- ---");
  Line(out, "--- CameraController ---");
  // Limits that were never set show their defaults: minPitch prints as -3.40282e+38, and both fov
  // limits as 1.65806, which is 95 degrees in radians.
  Line(out, "minPitch:", limits.minPitch);
  Line(out, "maxPitch:", limits.maxPitch);
  Line(out, "minFov:", limits.minFov);
  Line(out, "maxFov:", limits.maxFov);
  Line(out, "minDistance:", limits.minDistance);
  Line(out, "maxDistance:", limits.maxDistance);
  Line(out, "minYaw:", limits.minYaw);
  Line(out, "--- ---");
  // The limits come first, then the pose through the base dump, so an interactive camera yields
  // two headed sections.
  return DumpBaseCameraController(out, controller);
}

bool DumpBaseCameraController(std::ostream& out,
                              const std::shared_ptr<BaseCameraController>& controller) {
  // Needed for direct callers; the two callers in this file have already ruled out null.
  if (controller == nullptr) return false;
  Line(out, "--- ---");
  Line(out, "--- BaseCameraController ---");
  Line(out, "Yaw:", controller->GetYaw());
  Line(out, "Pitch:", controller->GetPitch());
  Line(out, "Roll:", controller->GetRoll());
  Line(out, "Distance:", controller->GetDistance());
  Line(out, "Aspect:", controller->GetAspect());
  Line(out, "Fov:", controller->GetFov());
  Line(out, "--- ---");
  return true;
}

std::string Vec4ToString(float x, float y, float z, float w) {
  return StringPrintf(" %f %f %f %f", x, y, z, w);
}

// glm indexes by column first, so the text lists columns, not rows, and a translation appears in
// the last group of four.
std::string Mat4ToString(const glm::mat4& m) {
  std::string text;
  for (int column = 0; column < 4; ++column) {
    // This space adds to the one each group begins with, so columns are two spaces apart while the
    // text starts with one.
    if (column) text += ' ';
    text += Vec4ToString(m[column][0], m[column][1], m[column][2], m[column][3]);
  }
  return text;
}

}  // namespace qelrender
