// Text dumps of a render model's whole configuration, for diagnosis: its RenderModelType, its own
// state and its camera controller, one "label value" line each.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <glm/mat4x4.hpp>

#include "render/model/render_model_type.h"

namespace qelrender {

class BaseCameraController;
class CameraController;
class PlaneStitchingRenderModel;
class RenderModel;
class SphereRenderModel;

// Both truncate the file; false when it cannot be opened or written.
bool DumpRenderModelTypeToFile(const std::string& path, const RenderModelType& type);
// A model of neither the sphere nor the plane-stitching class leaves the file empty.
bool DumpRenderModelToFile(const std::string& path, const std::shared_ptr<RenderModel>& model);

// The automatic types, which have no category, show category 0. The dumps below write nothing and
// answer false for a null model or controller.
bool DumpRenderModelType(std::ostream& out, const RenderModelType& type);
bool DumpSphereRenderModel(std::ostream& out, const std::shared_ptr<SphereRenderModel>& model);
bool DumpPlaneStitchingRenderModel(std::ostream& out,
                                   const std::shared_ptr<PlaneStitchingRenderModel>& model);
bool DumpCameraController(std::ostream& out, const std::shared_ptr<CameraController>& controller);
bool DumpBaseCameraController(std::ostream& out,
                              const std::shared_ptr<BaseCameraController>& controller);

// " x y z w", each "%f".
std::string Vec4ToString(float x, float y, float z, float w);
// The four columns, first to last, each as Vec4ToString, one space between them.
std::string Mat4ToString(const glm::mat4& m);

}  // namespace qelrender
