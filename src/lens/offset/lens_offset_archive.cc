/*
 * Writes a LensOffset to a byte archive and reads it back. The calls store no field names, so both
 * functions must go through the same fields in the same order.
 */
#include "geometry/byte_archive.h"
#include "lens/offset/lens_offset.h"

namespace tvq {

// Existing cache files have the fields in this order.
ByteArchiveWriter& WriteLensOffset(ByteArchiveWriter& writer, const LensOffset& lens) {
  writer.WriteVector2(lens.center).WriteVector(lens.distortion).WriteU64(lens.fx).WriteU64(lens.fy);
  writer.WriteInt32(lens.lensType).WriteInt32(lens.modelType);
  // Width and height travel as one integer vector, which the reader takes apart again.
  writer.WriteMatrix(Eigen::Vector2i(lens.width, lens.height));
  writer.WriteU64(lens.xi).WriteInt32(lens.mirrorFlag);
  return writer.WriteMatrix(lens.rotation).WriteVec3(lens.translation).WriteInt32(lens.cameraType);
}

// Fields go straight into `lens`, so a throw part-way leaves those already read in place.
ByteArchiveReader& ReadLensOffset(ByteArchiveReader& reader, LensOffset& lens) {
  reader.ReadVector2(lens.center).ReadVector(lens.distortion).ReadU64(lens.fx).ReadU64(lens.fy);
  reader.ReadInt32(lens.lensType).ReadInt32(lens.modelType);
  Eigen::Vector2i size;
  reader.ReadMatrix(size);
  lens.width = size.x();
  lens.height = size.y();
  reader.ReadU64(lens.xi).ReadInt32(lens.mirrorFlag);
  return reader.ReadMatrix(lens.rotation).ReadVec3(lens.translation).ReadInt32(lens.cameraType);
}

}  // namespace tvq
