// How a mesh is created: from a file, from a data block, empty (filled later), or as the
// full-screen quad.
#pragma once

#include <cstdint>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/vertex_layout.h"

namespace qelengine {

class MeshSetup {
 public:
  MeshSetup() = default;

  static MeshSetup FromFile(const qelengine::Locator& loc, Id placeholder = Id::InvalidId());
  // The caller fills layout, counts, index type, primitive groups and data offsets.
  static MeshSetup FromData(Usage::Code vertexUsage = Usage::Immutable,
                            Usage::Code indexUsage = Usage::Immutable);
  static MeshSetup FromData(const MeshSetup& blueprint);
  // Without data (both offsets -1); the buffers are filled later through the graphics facade.
  static MeshSetup Empty(int32_t numVertices, Usage::Code vertexUsage,
                         IndexType::Code indexType = IndexType::None, int32_t numIndices = 0,
                         Usage::Code indexUsage = Usage::InvalidUsage);
  // Position as Float3 followed by TexCoord0 as Float2.
  static MeshSetup FullScreenQuad(bool flipV = false);

  bool ShouldSetupFromFile() const { return setupFromFile; }
  bool ShouldSetupFromData() const { return setupFromData; }
  bool ShouldSetupEmpty() const { return setupEmpty; }
  bool ShouldSetupFullScreenQuad() const { return setupFullScreenQuad; }

  // Only on from-data and empty setups, at most eight.
  void AddPrimitiveGroup(const qelengine::PrimitiveGroup& group);
  int32_t NumPrimitiveGroups() const { return numPrimGroups; }
  // Any of the eight slots, used or not.
  const qelengine::PrimitiveGroup& PrimitiveGroup(int32_t index) const;

  Usage::Code VertexUsage = Usage::InvalidUsage;
  Usage::Code IndexUsage = Usage::InvalidUsage;
  VertexLayout Layout;
  int32_t NumVertices = 0;
  int32_t NumIndices = 0;
  IndexType::Code IndicesType = IndexType::None;
  bool FullScreenQuadFlipV = false;
  qelengine::Locator Locator;
  // Shown while an asynchronous load is pending.
  Id Placeholder;
  // Byte offsets of the vertex and the index data inside the block passed at creation.
  int32_t VertexDataOffset = 0;
  int32_t IndexDataOffset = 0;

 private:
  int32_t numPrimGroups = 0;
  qelengine::PrimitiveGroup PrimGroups[GfxConfig::MaxNumPrimGroups];
  bool setupFromFile = false;
  bool setupFromData = false;
  bool setupEmpty = false;
  bool setupFullScreenQuad = false;
};

}  // namespace qelengine
