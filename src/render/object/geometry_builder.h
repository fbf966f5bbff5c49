// Static meshes of the render objects, built on the CPU into the engine's mesh setup and data.
//
// Every builder uses 16-bit indices and one primitive group over all of them. A grid of C x R
// cells has (C + 1) x (R + 1) vertices, numbered row by row. A count of 0, or a grid of more than
// 65,536 vertices (which 16-bit indices cannot address), is refused: the error is logged and the
// result has no vertices (Setup.NumVertices == 0).
#pragma once

#include <cstdint>

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include "asset/fisheye/fisheye_model.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/setup_and_data.h"
#include "engine/gfx/vertex_layout.h"
#include "render/model/image_layout.h"

namespace qelrender {

using MeshData = qelengine::SetupAndData<qelengine::MeshSetup>;

// Position (three floats) and texture coordinate 0 (two floats): the vertices of a textured mesh.
qelengine::VertexLayout TexturedMeshLayout();

// The most vertices a mesh may have: its indices are 16-bit.
inline constexpr int64_t kMaxMeshVertices = 65536;

// A UV sphere whose vertices carry a coordinate into each lens: TexCoord0 into the left lens
// (lens 0), TexCoord1 into the right one, each through the image layout's stream transform. The
// layout must hold both coordinates (an engine assertion); a model with fewer than two lenses
// throws std::out_of_range. Positions are `matrix` applied to the unit directions times `radius`.
MeshData BuildDoubleFisheyeSphere(float radius, uint32_t slices, uint32_t stacks,
                                  const qelengine::VertexLayout& layout, const FisheyeModel& model,
                                  const glm::mat4& matrix, ImageLayout imageLayout);

// The same sphere with one coordinate into `lens`; positions stay untransformed and `matrix`
// applies to the directions that are projected.
MeshData BuildSingleFisheyeSphere(float radius, uint32_t slices, uint32_t stacks,
                                  const qelengine::VertexLayout& layout,
                                  const FisheyeImageModel& lens, const glm::mat4& matrix);

// A flat grid over -1..1 in x and y; TexCoord0, when the layout has it, is `texTransform` applied
// to the grid coordinate (s, t) in 0..1. `size` is ignored.
MeshData BuildPlane(float size, uint32_t columns, uint32_t rows,
                    const qelengine::VertexLayout& layout, const glm::mat3& texTransform);

// A patch of the sphere centred on -y before `matrix`, spanning the given angles (radians), with
// grid texture coordinates. Spans beyond what the sphere holds fold onto its rim.
MeshData BuildSpherePatch(float radius, float horizontalSpan, float verticalSpan, uint32_t columns,
                          uint32_t rows, const qelengine::VertexLayout& layout,
                          const glm::mat4& matrix);

// A UV sphere with TexCoord0 through the image layout's sub-image transform. Half-sphere mode 1
// covers longitudes pi/2 to 3pi/2 only.
MeshData BuildSphere(float radius, int32_t slices, int32_t stacks,
                     const qelengine::VertexLayout& layout, int32_t halfSphereMode,
                     ImageLayout imageLayout, const glm::mat4& transform);

}  // namespace qelrender
