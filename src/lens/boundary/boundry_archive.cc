/*
 * Writes and reads a ProjectBoundry as a run of values without field names, so ReadFields() must
 * follow the order of Serialize() exactly. The second lens's values are not archived.
 */
#include "geometry/byte_archive.h"
#include "lens/boundary/project_boundry.h"

namespace tvq {

bool ProjectBoundry::Serialize(ByteArchiveWriter& writer) const {
  writer.WriteString(kTag);
  // On failure the tag has already been written, so the writer's content is incomplete.
  if (!model || !model->Serialize(writer)) return false;
  writer.WriteInt32(modelSlot);
  writer.WriteQuaternion(lensOrientation).WriteQuaternion(snappedLensOrientation);
  writer.WriteQuaternion(adjustOrientation).WriteQuaternion(referenceOrientation);
  writer.WriteU64(sourceFov).WriteU64(sourceHorizontalAngle).WriteU64(sourceVerticalAngle);
  writer.WriteU64(validRadius).WriteInt32(mode).WriteU64(tolerance).WriteInt32(lensRotationType);
  writer.WriteQuaternion(faceOrientation).WriteInt32(cameraFace).WriteVector2(identityMargin);
  writer.WriteU64(minimalRotateThreshold).WriteU64(rotateThreshold);
  writer.WriteVector2(sourceCenter).WriteVector2(destinationCenter);
  return true;
}

bool ProjectBoundry::Deserialize(ByteArchiveReader& reader) {
  // The left side runs first: one ReadTag() takes the boundary's tag, the next the model's.
  return reader.ReadTag() == kTag && ReadFields(reader.ReadTag(), reader);
}

// For a reader already past the boundary's own tag.
bool ProjectBoundry::DeserializeFields(ByteArchiveReader& reader) {
  return ReadFields(reader.ReadTag(), reader);
}

bool ProjectBoundry::ReadFields(std::string_view model_tag, ByteArchiveReader& reader) {
  model = DeserializeGeometryWrapper(model_tag, reader);
  // After a failure `model` is null, while the fields below keep their former values.
  if (!model) return false;
  // Not in the archive, so it is derived again from the new model.
  fold_ = FoldAngle::Of(*model);
  reader.ReadInt32(modelSlot);
  reader.ReadQuaternion(lensOrientation).ReadQuaternion(snappedLensOrientation);
  reader.ReadQuaternion(adjustOrientation).ReadQuaternion(referenceOrientation);
  reader.ReadU64(sourceFov).ReadU64(sourceHorizontalAngle).ReadU64(sourceVerticalAngle);
  reader.ReadU64(validRadius).ReadInt32(mode).ReadU64(tolerance).ReadInt32(lensRotationType);
  reader.ReadQuaternion(faceOrientation).ReadInt32(cameraFace).ReadVector2(identityMargin);
  reader.ReadU64(minimalRotateThreshold).ReadU64(rotateThreshold);
  reader.ReadVector2(sourceCenter).ReadVector2(destinationCenter);
  return true;
}

}  // namespace tvq
