// Fills the vertex and index data of one mesh into a single block and hands it over with the
// matching setup. Describe the mesh, Begin, write every attribute and index, Build; the builder
// can then be described and begun again. Not thread-safe: one builder per thread.
//
// The block holds the vertices, padded to a multiple of 4 bytes, then the indices. Writes are
// not bounds-checked: stay below NumVertices and NumIndices. Begin is fatal for a count of
// indices below 0 and for a block whose bytes do not count in 32 bits.
#pragma once

#include <cstdint>

#include "engine/core/containers/array.h"
#include "engine/core/containers/buffer.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/setup_and_data.h"
#include "engine/gfx/vertex_layout.h"

namespace qelengine {

class MeshBuilder {
 public:
  MeshBuilder() = default;

  MeshBuilder& Begin();
  SetupAndData<MeshSetup> Build();

  // One attribute of one vertex, packed into the attribute's format in Layout.
  MeshBuilder& Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x);
  MeshBuilder& Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y);
  MeshBuilder& Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y, float z);
  MeshBuilder& Vertex(int32_t vertexIndex, VertexAttr::Code attr, float x, float y, float z,
                      float w);
  // Indices 3t, 3t + 1 and 3t + 2, in the width of IndicesType.
  MeshBuilder& Triangle(int32_t triangleIndex, uint32_t index0, uint32_t index1, uint32_t index2);

  int32_t NumVertices = 0;
  int32_t NumIndices = 0;
  IndexType::Code IndicesType = IndexType::UInt16;
  VertexLayout Layout;
  Array<PrimitiveGroup> PrimitiveGroups;
  Usage::Code VertexUsage = Usage::Immutable;
  Usage::Code IndexUsage = Usage::Immutable;

 private:
  // Where `attr` of vertex `vertexIndex` goes, and its format.
  uint8_t* attrPointer(int32_t vertexIndex, VertexAttr::Code attr, VertexFormat::Code& format);

  MeshSetup meshSetup = MeshSetup::FromData(Usage::Immutable, Usage::Immutable);
  Buffer data;
  bool inBegin = false;
  uint8_t* vertexPointer = nullptr;
  uint8_t* indexPointer = nullptr;
  uint8_t* endPointer = nullptr;
};

}  // namespace qelengine
