// What the sphere and plane render models share about their stream objects: the per-stream
// record, the choice of the stream a frame belongs to, the frame check, and the reuse of
// stitchers, fusions and flow estimators across a change of model type.
//
// Render thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "base/log.h"
#include "base/performance_tracking.h"
#include "engine/scene/render_object.h"
#include "render/model/render_model.h"
#include "render/model/render_model_type.h"
#include "render/object/texture_render_object.h"

namespace hqz::flow {
class NeuralFlowContext;
}  // namespace hqz::flow

namespace qelrender {

class DynamicStitcher;
class FisheyeRenderObject;
class Stabilizer;
class StitchFusion;

struct StreamRecord {
  std::shared_ptr<TextureRenderObject> object;
  // Present only while the object needs them.
  std::shared_ptr<DynamicStitcher> stitcher;
  std::shared_ptr<StitchFusion> fusion;
  // Taken from the stitcher before a rebuild and handed to the next one.
  std::shared_ptr<hqz::flow::NeuralFlowContext> savedFlowEstimator;
};

// "main" for stream 0, "secondary" for any other, as the models' log lines name them.
const char* StreamName(int32_t streamIndex);

// Adds a stream object to the group ahead of the children that are not stream objects: the
// stickers draw without depth test over whatever was drawn before them.
void AddStreamObject(qelengine::RenderObjectGroup& group,
                     const std::shared_ptr<TextureRenderObject>& object, const StreamRecord& main,
                     const StreamRecord& secondary);

// Takes both stream objects out of the group and releases them; stitchers and fusions stay.
void RemoveStreamObjects(qelengine::RenderObjectGroup& group, StreamRecord& main,
                         StreamRecord& secondary);

// Gives each stream object the viewport's size, truncated to whole pixels.
void SetStreamViewportSize(const StreamRecord& main, const StreamRecord& secondary,
                           const glm::vec4& viewport);

// Gives a fisheye object the stitcher and the fusion it asks for: the record's own when it has
// them ("use existing ..."), else new ones made from `modelType`; releases those it does not ask
// for. The record's stitcher gets the stabiliser, the dynamic-vertex switch and the saved flow
// estimator. An empty object leaves the record as it is.
std::shared_ptr<TextureRenderObject> SetUpFisheyeObject(
    std::shared_ptr<FisheyeRenderObject> object, StreamRecord& record,
    const RenderModelType& modelType, qelengine::AppContext* context,
    const std::shared_ptr<Stabilizer>& stabilizer);

// Whether every stream that `type` asks for has its object; logs, naming `model`, the stream that
// has none (its factory has logged why).
bool StreamsMade(const StreamRecord& main, const StreamRecord& secondary,
                 const RenderModelType& type, const void* model);

// Whether a frame goes to the secondary object: its first entry's sample names stream 1.
bool IsSecondaryStreamFrame(const FrameTextureData& frame);

// Whether every frame has textures and the object that the first frame selects accepts them all.
bool CanStreamsRender(const StreamRecord& main, const StreamRecord& secondary,
                      const FrameList& frames);

// Before a rebuild for `next`: keep the flow estimators unless the model path changes, the
// stitchers unless their settings change, the fusions unless the acceleration flags change.
void KeepReusableStitching(StreamRecord& main, StreamRecord& secondary,
                           const RenderModelType& current, const RenderModelType& next);

// Makes `next` the current type before a rebuild, keeping the stitching it allows. The image
// layout cannot change: false, after an error line, with nothing changed.
bool SwitchModelType(StreamRecord& main, StreamRecord& secondary, RenderModelType& current,
                     const RenderModelType& next);

// Hands the frames to the object of their stream, shows it and hides the other; returns the
// object's answer and writes the stream shown. False without an object for the stream, and for no
// frames, which change nothing.
bool ShowFrames(StreamRecord& main, StreamRecord& secondary, const FrameList& frames,
                const tvq::ClipTime& clipTime, int32_t& activeStream);

// Gives the stitcher of each stream that has one the stabiliser.
void SetStitcherStabilizers(const StreamRecord& main, const StreamRecord& secondary,
                            const std::shared_ptr<Stabilizer>& stabilizer);

// The rotation the object turned its content by at its last draw; the identity for an object
// that is not spherical.
glm::quat AppliedContentRotation(TextureRenderObject* object);

// The set-up both render models run from OnInit, timed as `timerName`: a new group named
// `groupName` with the main stream's object and, when the type enables it, the secondary one's,
// added to the scene and handed on by FinishObjectSetup. True when every stream has its object.
// A friend of each model, for its stream records, group and AddStream.
template <typename Model>
bool InitStreamObjects(Model& model, const char* timerName, const char* groupName) {
  const tvq::PerformanceTrackingObj timer(timerName);
  model.group_ = std::make_shared<qelengine::RenderObjectGroup>(groupName, glm::vec3(0, 1, 0));
  const bool stabilize = model.features_.StabilizationEnabled();
  model.AddStream(model.modelType_, stabilize, 0);
  if (model.modelType_.IsSecStreamEnabled()) model.AddStream(model.modelType_, stabilize, 1);
  model.scene_.AddChild(model.group_);
  model.FinishObjectSetup();
  return StreamsMade(model.main_, model.secondary_, model.modelType_, &model);
}

// The type change both render models make in UpdateModel: after the base's refusals and the
// switch of type, the objects are rebuilt and handed on. True when every stream has its object.
template <typename Model>
bool UpdateStreamObjects(Model& model, const RenderModelType& type) {
  if (!model.CanUpdateModel(type)) return false;
  LOG(I) << "update model " << AddressText(&model) << ", info:\n ";
  type.PrintInfo();
  if (!SwitchModelType(model.main_, model.secondary_, model.modelType_, type)) return false;
  model.RebuildObject(type, model.features_.StabilizationEnabled());
  model.FinishObjectSetup();
  return StreamsMade(model.main_, model.secondary_, model.modelType_, &model);
}

}  // namespace qelrender
