/*
 * Lays out one block for vertices and indices, lets callers write into it in any order, then moves
 * it out with its setup. Begin validates the description, copies it into the setup and reserves
 * the bytes; Vertex and Triangle compute addresses inside them; Build ends the cycle. The public
 * description survives Build, so the next Begin reuses whatever was not changed.
 */
#include "engine/scene/mesh_builder.h"

#include <cstring>
#include <utility>

#include "engine/core/check.h"
#include "engine/scene/vertex_pack.h"

namespace qelengine {

MeshBuilder& MeshBuilder::Begin() {
  QEL_ASSERT(!this->inBegin);
  QEL_ASSERT(this->NumVertices > 0);
  QEL_ASSERT(!this->Layout.Empty());
  QEL_ASSERT(this->NumIndices >= 0);
  // The block is counted in 32 bits, like the setup's offsets.
  const int64_t vertexBytes = (int64_t{Layout.ByteSize()} * NumVertices + 3) & ~int64_t{3};
  const int64_t indexBytes = int64_t{IndexType::ByteSize(IndicesType)} * NumIndices;
  QEL_ASSERT_MSG(vertexBytes + indexBytes <= INT32_MAX, "the mesh's bytes count past 32 bits");
  inBegin = true;

  meshSetup = MeshSetup::FromData(VertexUsage, IndexUsage);
  // The setup takes a copy here, while Vertex and Triangle read Layout and IndicesType from the
  // builder itself. Changing either between Begin and Build would make the written bytes disagree
  // with the setup.
  meshSetup.Layout = Layout;
  meshSetup.NumVertices = NumVertices;
  meshSetup.NumIndices = NumIndices;
  meshSetup.IndicesType = IndicesType;
  for (const PrimitiveGroup& group : PrimitiveGroups) meshSetup.AddPrimitiveGroup(group);

  meshSetup.VertexDataOffset = 0;
  if (indexBytes > 0) meshSetup.IndexDataOffset = static_cast<int32_t>(vertexBytes);

  vertexPointer = data.Add(static_cast<int32_t>(vertexBytes + indexBytes));
  // Thanks to the padding the indices start at a multiple of 4 from the block's start: three
  // vertices of 6 bytes fill 18, so the indices begin at 20.
  indexPointer = vertexPointer + vertexBytes;
  endPointer = indexPointer + indexBytes;
  return *this;
}

SetupAndData<MeshSetup> MeshBuilder::Build() {
  QEL_ASSERT(this->inBegin);
  inBegin = false;
  SetupAndData<MeshSetup> result;
  result.Setup = meshSetup;
  result.Data = std::move(data);
  // The block now belongs to the result, so the write pointers into it must not outlive this call.
  vertexPointer = indexPointer = endPointer = nullptr;
  meshSetup = MeshSetup::FromData(Usage::Immutable, Usage::Immutable);
  return result;
}

// The address is the block's start plus whole vertices plus the component's offset: with 20-byte
// vertices and an attribute at offset 12, vertex 2 gives 2 * 20 + 12 = 52. The format goes back to
// the caller to choose the packing.
uint8_t* MeshBuilder::attrPointer(int32_t vertexIndex, VertexAttr::Code attr,
                                  VertexFormat::Code& format) {
  QEL_ASSERT(this->inBegin);
  const int32_t component = Layout.ComponentIndexByAttr(attr);
  QEL_ASSERT_MSG(component >= 0, "vertex attribute not in the layout");
  format = Layout.ComponentAt(component).Format;
  return vertexPointer + vertexIndex * Layout.ByteSize() + Layout.ComponentByteOffset(component);
}

MeshBuilder& MeshBuilder::Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x) {
  VertexFormat::Code format;
  uint8_t* dst = attrPointer(vertexIndex, attr, format);
  PackVertexAttr1(dst, format, x);
  return *this;
}

MeshBuilder& MeshBuilder::Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y) {
  VertexFormat::Code format;
  uint8_t* dst = attrPointer(vertexIndex, attr, format);
  PackVertexAttr2(dst, format, x, y);
  return *this;
}

MeshBuilder& MeshBuilder::Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y,
                                 float z) {
  VertexFormat::Code format;
  uint8_t* dst = attrPointer(vertexIndex, attr, format);
  PackVertexAttr3(dst, format, x, y, z);
  return *this;
}

MeshBuilder& MeshBuilder::Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y,
                                 float z, float w) {
  VertexFormat::Code format;
  uint8_t* dst = attrPointer(vertexIndex, attr, format);
  PackVertexAttr4(dst, format, x, y, z, w);
  return *this;
}

MeshBuilder& MeshBuilder::Triangle(int32_t triangleIndex, uint32_t index0, uint32_t index1,
                                   uint32_t index2) {
  QEL_ASSERT(this->inBegin);
  QEL_ASSERT(this->IndicesType != IndexType::None);
  const uint32_t indices[3] = {index0, index1, index2};
  // Triangle 2 fills indices 6 to 8, from byte 12 here or byte 24 in the 32-bit branch. Values
  // must stay below 65536 here, since the cast keeps only the low 16 bits.
  if (IndicesType == IndexType::UInt16) {
    uint16_t* dst = reinterpret_cast<uint16_t*>(indexPointer) + 3 * triangleIndex;
    for (int i = 0; i < 3; ++i) dst[i] = static_cast<uint16_t>(indices[i]);
  } else {
    std::memcpy(indexPointer + 3 * triangleIndex * sizeof(uint32_t), indices, sizeof indices);
  }
  return *this;
}

}  // namespace qelengine
