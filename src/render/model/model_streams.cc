/*
 * Manages the main and secondary stream records of a render model: their objects, stitchers and
 * fusion instances. The records outlive the objects, so stitching state can carry over when
 * objects are rebuilt: SwitchModelType drops what the new type cannot reuse, then
 * SetUpFisheyeObject reuses or creates the rest. For display, the first frame of a list picks the
 * record, and CanStreamsRender and ShowFrames share that choice through RecordOf.
 */
#include "render/model/model_streams.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "render/object/fisheye_render_object.h"
#include "render/object/spherical_render_object.h"
#include "render/stabilization/stabilizer.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion.h"

namespace qelrender {

const char* StreamName(int32_t streamIndex) { return streamIndex != 0 ? "secondary" : "main"; }

// The main object is required, the secondary one only when the type enables that stream. If both
// are missing, the log names the main stream.
bool StreamsMade(const StreamRecord& main, const StreamRecord& secondary,
                 const RenderModelType& type, const void* model) {
  if (main.object && (!type.IsSecStreamEnabled() || secondary.object)) return true;
  LOG(E) << "render model: " << AddressText(model) << " has no object for its "
         << StreamName(main.object ? 1 : 0) << " stream";
  return false;
}

// Keeps stream objects ahead of the group's other children: [logo, main] becomes [main, logo]. The
// object must already be stored in its record, or it is not recognised as a stream and is not
// moved forward.
void AddStreamObject(qelengine::RenderObjectGroup& group,
                     const std::shared_ptr<TextureRenderObject>& object, const StreamRecord& main,
                     const StreamRecord& secondary) {
  if (!object) return;
  group.AddChild(object);
  const auto isStream = [&](const std::shared_ptr<qelengine::Object3D>& child) {
    return child == main.object || child == secondary.object;
  };
  const auto& children = group.Children();
  if (std::is_partitioned(children.begin(), children.end(), isStream)) return;
  // The returned vector holds the children alive while the group is empty; the stable partition
  // preserves the order within both parts.
  std::vector<std::shared_ptr<qelengine::Object3D>> all = group.RemoveAllChildren();
  std::stable_partition(all.begin(), all.end(), isStream);
  for (const auto& child : all) group.AddChild(child);
}

void RemoveStreamObjects(qelengine::RenderObjectGroup& group, StreamRecord& main,
                         StreamRecord& secondary) {
  for (StreamRecord* record : {&main, &secondary}) {
    if (record->object) group.RemoveChild(record->object);
    record->object.reset();
  }
}

void SetStreamViewportSize(const StreamRecord& main, const StreamRecord& secondary,
                           const glm::vec4& viewport) {
  for (const StreamRecord* record : {&main, &secondary}) {
    if (!record->object) continue;
    // The casts drop fractions, so a width of 1279.8 is passed on as 1279.
    record->object->SetViewportSize(static_cast<float>(static_cast<int32_t>(viewport.z)),
                                    static_cast<float>(static_cast<int32_t>(viewport.w)));
  }
}

// Gives the object the stitcher and fusion it asks for, reusing those in the record, and resets
// the record's copy of what it does not need.
std::shared_ptr<TextureRenderObject> SetUpFisheyeObject(
    std::shared_ptr<FisheyeRenderObject> object, StreamRecord& record,
    const RenderModelType& modelType, qelengine::AppContext* context,
    const std::shared_ptr<Stabilizer>& stabilizer) {
  if (!object) return nullptr;
  if (object->NeedStitcher()) {
    if (record.stitcher) {
      LOG(I) << "use existing stitcher";
    } else {
      record.stitcher = RenderModelType::CreateDynamicStitcher(modelType, context);
    }
  } else {
    record.stitcher.reset();
  }
  if (object->NeedImageFusion()) {
    if (record.fusion) {
      LOG(I) << "use existing fusion instance";
    } else {
      record.fusion = std::make_shared<StitchFusion>(modelType.GetHWAccelFlags());
    }
  } else {
    record.fusion.reset();
  }
  // Applied to reused stitchers as well, since the stabiliser, vertex setting or flow estimator
  // may have changed since they were made.
  if (record.stitcher) {
    record.stitcher->SetStabilizer(stabilizer);
    record.stitcher->SetDynamicVertex(modelType.GetDynamicVertex());
    record.stitcher->SetFlowEstimator(record.savedFlowEstimator);
  }
  object->stitcher_ = record.stitcher;
  object->fusion_ = record.fusion;
  return object;
}

// Only the first texture's sample is consulted; a frame without textures or sample counts as main.
bool IsSecondaryStreamFrame(const FrameTextureData& frame) {
  if (frame.GetTextureCount() == 0) return false;
  const std::shared_ptr<tvq::MediaSample>& sample = frame.GetTextureData(0).sample;
  return sample && sample->GetMeta()->secondaryTarget == 1;
}

namespace {

// The secondary record only while it has an object: without one the main object takes every
// frame.
template <typename Record>
Record& RecordOf(Record& main, Record& secondary, const FrameList& frames) {
  // Reads the front frame, so callers must rule out an empty list first.
  const bool toSecondary =
      secondary.object && frames.front() && IsSecondaryStreamFrame(*frames.front());
  return toSecondary ? secondary : main;
}

}  // namespace

// Tests the whole list against the one object chosen by the first frame. An empty list passes,
// whereas ShowFrames returns false for it.
bool CanStreamsRender(const StreamRecord& main, const StreamRecord& secondary,
                      const FrameList& frames) {
  if (frames.empty()) return true;
  TextureRenderObject* target = RecordOf(main, secondary, frames).object.get();
  for (const std::shared_ptr<FrameTextureData>& frame : frames) {
    if (!frame || frame->GetTextureCount() == 0) return false;
    if (target == nullptr || !target->IsFrameTextureDataValid(frame)) return false;
  }
  return true;
}

void KeepReusableStitching(StreamRecord& main, StreamRecord& secondary,
                           const RenderModelType& current, const RenderModelType& next) {
  // Estimators are saved before stitchers are dropped below, so a replacement stitcher can take
  // over the old one's estimator unless the flow model path changed.
  for (StreamRecord* record : {&main, &secondary}) {
    if (record->stitcher) record->savedFlowEstimator = record->stitcher->GetFlowEstimator();
  }
  const bool newFlowModel = next.flowModelPath_ != current.flowModelPath_;
  const bool newStitcher = RenderModelType::NeedsNewDynamicStitcher(current, next);
  const bool newFusion = next.GetHWAccelFlags() != current.GetHWAccelFlags();
  for (StreamRecord* record : {&main, &secondary}) {
    if (newFlowModel) record->savedFlowEstimator.reset();
    if (newStitcher) record->stitcher.reset();
    if (newFusion) record->fusion.reset();
  }
}

bool SwitchModelType(StreamRecord& main, StreamRecord& secondary, RenderModelType& current,
                     const RenderModelType& next) {
  // A refused switch returns before the records or the current type are touched.
  if (next.GetImageLayout() != current.GetImageLayout()) {
    LOG(E) << "ImageLayout cannot be updated via UpdateModel()! Create new RenderModel instead.";
    return false;
  }
  // Must precede the assignment: it compares the old type with the new one, and afterwards they
  // would be equal.
  KeepReusableStitching(main, secondary, current, next);
  current = next;
  return true;
}

// Uploads only the first frame of the list and makes its stream the visible one, even when the
// upload reports failure.
bool ShowFrames(StreamRecord& main, StreamRecord& secondary, const FrameList& frames,
                const tvq::ClipTime& clipTime, int32_t& activeStream) {
  if (frames.empty()) return false;
  StreamRecord& target = RecordOf(main, secondary, frames);
  StreamRecord& other = &target == &main ? secondary : main;
  // Set before the object check, so it names the chosen stream even if nothing can be shown; an
  // empty list leaves it untouched.
  activeStream = &target == &main ? 0 : 1;
  if (!target.object) return false;
  const bool result = target.object->UpdateMediaTextures(frames.front(), clipTime);
  target.object->visible = true;
  if (other.object) other.object->visible = false;
  return result;
}

void SetStitcherStabilizers(const StreamRecord& main, const StreamRecord& secondary,
                            const std::shared_ptr<Stabilizer>& stabilizer) {
  for (const StreamRecord* record : {&main, &secondary}) {
    if (record->stitcher) record->stitcher->SetStabilizer(stabilizer);
  }
}

// A null object or one that is not spherical fails the cast and yields the identity, written with
// w first.
glm::quat AppliedContentRotation(TextureRenderObject* object) {
  auto* spherical = dynamic_cast<SphericalRenderObject*>(object);
  return spherical ? spherical->GetAppliedStablizationQuat() : glm::quat(1, 0, 0, 0);
}

}  // namespace qelrender
