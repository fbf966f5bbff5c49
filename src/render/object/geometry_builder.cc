/*
 * Computes the vertices and 16-bit indices of spheres, sphere patches and planes as regular grids.
 * Each builder first passes its counts to GridFits, then StartGrid sizes the buffers, one loop
 * writes the vertices row by row, and a second writes two triangles per cell. The index arithmetic
 * relies on that order: the vertex in row i and column j has the number i * (columns + 1) + j. The
 * fisheye spheres get their texture coordinates by projecting directions into a lens, the other
 * meshes from the place in the grid.
 */
#include "render/object/geometry_builder.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "base/log.h"
#include "engine/core/check.h"
#include "engine/scene/mesh_builder.h"

namespace qelrender {
namespace {

using qelengine::VertexAttr;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Whether a grid of the given cells can be built; logs why not.
bool GridFits(int64_t columns, int64_t rows, const char* function) {
  // This also keeps the builders from dividing by a zero count when they work out their steps.
  // BuildSphere passes signed counts, so negative ones end here too.
  if (columns <= 0 || rows <= 0) {
    LOG(E) << function << ": a mesh needs at least one cell each way, got " << columns << " x "
           << rows;
    return false;
  }
  // Either count alone past the limit is refused before the product, which could overflow.
  if (columns >= kMaxMeshVertices || rows >= kMaxMeshVertices) {
    LOG(E) << function << ": " << columns << " x " << rows
           << " cells exceed what 16-bit indices address";
    return false;
  }
  // The extra row and column close the grid: 100 x 50 cells need 101 * 51 = 5151 vertices. 255 x
  // 255 cells give exactly 65536 and pass, while 256 x 255 give 65792 and are refused.
  const int64_t vertices = (columns + 1) * (rows + 1);
  if (vertices > kMaxMeshVertices) {
    LOG(E) << function << ": " << vertices << " vertices exceed what 16-bit indices address";
    return false;
  }
  return true;
}

// The builder writes into its own block, so it is begun where it lives.
void StartGrid(qelengine::MeshBuilder& builder, const qelengine::VertexLayout& layout,
               int64_t columns, int64_t rows) {
  builder.Layout = layout;
  // GridFits must have accepted the counts before this. The casts then lose nothing: there are at
  // most 65536 vertices and fewer than 6 * 65536 indices.
  builder.NumVertices = static_cast<int32_t>((columns + 1) * (rows + 1));
  builder.NumIndices = static_cast<int32_t>(columns * rows * 6);
  builder.IndicesType = qelengine::IndexType::UInt16;
  builder.PrimitiveGroups.Add(qelengine::PrimitiveGroup(0, builder.NumIndices));
  builder.Begin();
}

// Two triangles per cell of a closed sphere, the last column of cells wrapping to column 0.
void SphereIndices(qelengine::MeshBuilder& builder, uint32_t slices, uint32_t stacks) {
  int32_t triangle = 0;
  for (uint32_t i = 0; i < stacks; ++i) {
    for (uint32_t j = 0; j < slices; ++j) {
      // a is the cell's corner in row i, and c is the vertex below it in the next row.
      const uint32_t a = j + (slices + 1) * i;
      const uint32_t c = a + slices + 1;
      // With 4 slices, the last cell of row 0 has a = 3 and c = 8, and wraps to b = 0 and e = 5.
      // The vertices of the extra column (4 and 9 here) are written but not indexed. That works
      // because their direction, and so their lens coordinate, matches column 0 up to rounding.
      const bool last = j == slices - 1;
      const uint32_t b = last ? (slices + 1) * i : a + 1;
      const uint32_t e = last ? (slices + 1) * (i + 1) : c + 1;
      // Both triangles run counter-clockwise when the sphere is seen from outside.
      builder.Triangle(triangle++, a, b, c);
      builder.Triangle(triangle++, b, e, c);
    }
  }
}

// theta is measured down from the +y pole and phi around the y axis, starting at +z and turning
// towards -x. On the equator, phi = 0 gives (0, 0, radius) and a quarter turn gives (-radius, 0,
// 0).
glm::vec3 SphereDirection(uint32_t i, uint32_t j, float thetaStep, float phiStep, float radius) {
  const float theta = static_cast<float>(i) * thetaStep;
  const float phi = static_cast<float>(j) * phiStep;
  return {-std::sin(phi) * std::sin(theta) * radius, std::cos(theta) * radius,
          std::cos(phi) * std::sin(theta) * radius};
}

// The UV sphere of the fisheye builders: `perVertex` writes each vertex from its direction d
// (times the radius), row 0 at the top pole; indices wrap the last column of cells.
template <typename PerVertex>
MeshData FisheyeSphere(float radius, uint32_t slices, uint32_t stacks,
                       const qelengine::VertexLayout& layout, PerVertex perVertex) {
  qelengine::MeshBuilder builder;
  StartGrid(builder, layout, slices, stacks);
  const float thetaStep = kPi / static_cast<float>(stacks);
  const float phiStep = kTwoPi / static_cast<float>(slices);
  // vertex counts straight through the rows and is not reset per row, which is the numbering
  // SphereIndices expects.
  int32_t vertex = 0;
  for (uint32_t i = 0; i <= stacks; ++i) {
    for (uint32_t j = 0; j <= slices; ++j, ++vertex) {
      perVertex(builder, vertex, SphereDirection(i, j, thetaStep, phiStep, radius));
    }
  }
  SphereIndices(builder, slices, stacks);
  return builder.Build();
}

// The 1 lets the third column of m act as an offset. The third component of the result is dropped
// without a division, so m has to be affine.
glm::vec2 Apply(const glm::mat3& m, float u, float v) {
  const glm::vec3 r = m * glm::vec3(u, v, 1.0f);
  return {r.x, r.y};
}

// Stands for a refused mesh, which callers recognise by its vertex count of 0.
MeshData Refused() { return MeshData{}; }

}  // namespace

qelengine::VertexLayout TexturedMeshLayout() {
  qelengine::VertexLayout layout;
  layout.Add(qelengine::VertexAttr::Position, qelengine::VertexFormat::Float3);
  layout.Add(qelengine::VertexAttr::TexCoord0, qelengine::VertexFormat::Float2);
  return layout;
}

MeshData BuildDoubleFisheyeSphere(float radius, uint32_t slices, uint32_t stacks,
                                  const qelengine::VertexLayout& layout, const FisheyeModel& model,
                                  const glm::mat4& matrix, ImageLayout imageLayout) {
  QEL_ASSERT(layout.Contains(VertexAttr::TexCoord0));
  QEL_ASSERT(layout.Contains(VertexAttr::TexCoord1));
  if (!GridFits(slices, stacks, "BuildDoubleFisheyeSphere")) return Refused();
  const glm::mat4 base = FisheyeAxisSwapMatrix();
  // Products apply from right to left, so a direction is axis-swapped first and then turned by the
  // lens's own rotation. at() throws when the lens does not exist.
  const glm::mat4 left = model.lenses.at(0).RotateMatrix() * base;
  // The right lens gets an extra half turn about z between the two steps, which negates x and y of
  // the swapped direction.
  const glm::mat4 right = model.lenses.at(1).RotateMatrix() *
                          glm::rotate(glm::mat4(1.0f), kPi, glm::vec3(0, 0, 1)) * base;
  // The flip setting reaches the left lens only; the right one is fixed to false.
  const glm::mat3 t0 = imageLayout.GetTextureTransform(0, model.horizontalFlipLeft);
  const glm::mat3 t1 = imageLayout.GetTextureTransform(1, false);

  return FisheyeSphere(radius, slices, stacks, layout,
                       [&](qelengine::MeshBuilder& builder, int32_t vertex, const glm::vec3& d) {
                         // The zero w keeps a translation in matrix from having any effect. The
                         // same p is stored as the position and projected into both lenses, so a
                         // vertex shows the picture that belongs to its direction after the
                         // transform.
                         const glm::vec4 p = matrix * glm::vec4(d, 0);
                         builder.Vertex(vertex, VertexAttr::Position, p.x, p.y, p.z);
                         float u = 0, v = 0;
                         model.ProjectToLeftImage(glm::vec3(left * p), &u, &v);
                         const glm::vec2 uvLeft = Apply(t0, u, v);
                         builder.Vertex(vertex, VertexAttr::TexCoord0, uvLeft.x, uvLeft.y);
                         model.ProjectToRightImage(glm::vec3(right * p), &u, &v);
                         const glm::vec2 uvRight = Apply(t1, u, v);
                         builder.Vertex(vertex, VertexAttr::TexCoord1, uvRight.x, uvRight.y);
                       });
}

MeshData BuildSingleFisheyeSphere(float radius, uint32_t slices, uint32_t stacks,
                                  const qelengine::VertexLayout& layout,
                                  const FisheyeImageModel& lens, const glm::mat4& matrix) {
  QEL_ASSERT(layout.Contains(VertexAttr::TexCoord0));
  if (!GridFits(slices, stacks, "BuildSingleFisheyeSphere")) return Refused();
  // Here matrix acts on the projected direction while the stored position stays d, so it turns the
  // picture over a sphere that does not move. The product does not depend on the vertex and is
  // formed once, ahead of the loop.
  const glm::mat4 n = lens.RotateMatrix() * FisheyeAxisSwapMatrix() * matrix;
  return FisheyeSphere(radius, slices, stacks, layout,
                       [&](qelengine::MeshBuilder& builder, int32_t vertex, const glm::vec3& d) {
                         builder.Vertex(vertex, VertexAttr::Position, d.x, d.y, d.z);
                         float u = 0, v = 0;
                         lens.ProjectToImage(glm::vec3(n * glm::vec4(d, 0.0f)), &u, &v);
                         // The projected coordinate is stored as it is, with no image layout
                         // transform.
                         builder.Vertex(vertex, VertexAttr::TexCoord0, u, v);
                       });
}

MeshData BuildPlane(float /*size*/, uint32_t columns, uint32_t rows,
                    const qelengine::VertexLayout& layout, const glm::mat3& texTransform) {
  if (!GridFits(columns, rows, "BuildPlane")) return Refused();
  // A layout without the coordinate is allowed here, unlike in the fisheye spheres, and gives
  // positions only.
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);
  qelengine::MeshBuilder builder;
  StartGrid(builder, layout, columns, rows);
  int32_t vertex = 0;
  for (uint32_t i = 0; i <= rows; ++i) {
    for (uint32_t j = 0; j <= columns; ++j, ++vertex) {
      const float s = static_cast<float>(j) / static_cast<float>(columns);
      const float t = static_cast<float>(i) / static_cast<float>(rows);
      // Maps 0..1 to -1..1: with 4 columns, column 1 has s = 0.25 and lies at x = -0.5. Row 0 is
      // the edge at y = -1 and carries t = 0.
      builder.Vertex(vertex, VertexAttr::Position, (s - 0.5f) * 2.0f, (t - 0.5f) * 2.0f, 0.0f);
      if (texCoord) {
        const glm::vec2 uv = Apply(texTransform, s, t);
        builder.Vertex(vertex, VertexAttr::TexCoord0, uv.x, uv.y);
      }
    }
  }
  int32_t triangle = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) {
      const uint32_t v = j + (columns + 1) * i;
      // With 2 columns the first cell becomes (0, 4, 3) and (0, 1, 4), counter-clockwise when seen
      // from +z.
      builder.Triangle(triangle++, v, v + columns + 2, v + columns + 1);
      builder.Triangle(triangle++, v, v + 1, v + columns + 2);
    }
  }
  return builder.Build();
}

MeshData BuildSpherePatch(float radius, float horizontalSpan, float verticalSpan, uint32_t columns,
                          uint32_t rows, const qelengine::VertexLayout& layout,
                          const glm::mat4& matrix) {
  if (!GridFits(columns, rows, "BuildSpherePatch")) return Refused();
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);
  qelengine::MeshBuilder builder;
  StartGrid(builder, layout, columns, rows);
  const float rowStep = verticalSpan / static_cast<float>(rows);
  const float columnStep = horizontalSpan / static_cast<float>(columns);
  int32_t vertex = 0;
  for (uint32_t i = 0; i <= rows; ++i) {
    // Subtracting half the span centres the patch, so beta runs from -verticalSpan / 2 to
    // +verticalSpan / 2.
    const float beta = static_cast<float>(i) * rowStep - verticalSpan / 2.0f;
    for (uint32_t j = 0; j <= columns; ++j, ++vertex) {
      const float alpha = static_cast<float>(j) * columnStep - horizontalSpan / 2.0f;
      // The sines are used directly as x and z on the unit sphere, so the two angles are not
      // longitude and latitude. The depth follows from the unit length: at 30 degrees each way a =
      // e = 0.5 and the depth is sqrt(0.5), about 0.707.
      const float a = std::sin(alpha);
      const float e = std::sin(beta);
      // Wide spans leave the sphere at the corners; those vertices stay on its rim.
      const float z = std::sqrt(std::max(0.0f, 1.0f - a * a - e * e));
      // With w = 1 a translation in matrix moves the patch.
      const glm::vec4 p = matrix * glm::vec4(a * radius, -z * radius, e * radius, 1.0f);
      builder.Vertex(vertex, VertexAttr::Position, p.x, p.y, p.z);
      if (texCoord) {
        builder.Vertex(vertex, VertexAttr::TexCoord0,
                       static_cast<float>(j) / static_cast<float>(columns),
                       static_cast<float>(i) / static_cast<float>(rows));
      }
    }
  }
  int32_t triangle = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) {
      const uint32_t v = j + (columns + 1) * i;
      // The corners run counter-clockwise as seen from the centre of the sphere, so before matrix
      // the patch faces inwards, unlike the full spheres.
      builder.Triangle(triangle++, v, v + columns + 1, v + columns + 2);
      builder.Triangle(triangle++, v, v + columns + 2, v + 1);
    }
  }
  return builder.Build();
}

MeshData BuildSphere(float radius, int32_t slices, int32_t stacks,
                     const qelengine::VertexLayout& layout, int32_t halfSphereMode,
                     ImageLayout imageLayout, const glm::mat4& transform) {
  if (!GridFits(slices, stacks, "BuildSphere")) return Refused();
  const bool texCoord = layout.Contains(VertexAttr::TexCoord0);
  qelengine::MeshBuilder builder;
  StartGrid(builder, layout, slices, stacks);
  const float polarStep = kPi / static_cast<float>(stacks);
  const bool half = halfSphereMode == 1;
  // Half mode spreads the same number of slices over half the circle: 100 slices are 1.8 degrees
  // apart instead of 3.6. Any mode other than 1 builds the full sphere.
  const float longitudeStep = (half ? kPi : kTwoPi) / static_cast<float>(slices);
  const float longitudeStart = half ? kPi / 2.0f : 0.0f;
  const glm::mat3 sub = imageLayout.GetSubImageTransform();
  int32_t vertex = 0;
  for (int32_t i = 0; i <= stacks; ++i) {
    const float theta = static_cast<float>(i) * polarStep;
    for (int32_t j = 0; j <= slices; ++j, ++vertex) {
      const float phi = longitudeStart + static_cast<float>(j) * longitudeStep;
      const glm::vec4 p =
          transform * glm::vec4(-std::sin(phi) * std::sin(theta) * radius, std::cos(theta) * radius,
                                std::cos(phi) * std::sin(theta) * radius, 1.0f);
      builder.Vertex(vertex, VertexAttr::Position, p.x, p.y, p.z);
      if (texCoord) {
        // u covers the whole 0..1 in half mode as well, so the half sphere shows the complete
        // sub-image.
        const glm::vec2 uv = Apply(sub, static_cast<float>(j) / static_cast<float>(slices),
                                   static_cast<float>(i) / static_cast<float>(stacks));
        builder.Vertex(vertex, VertexAttr::TexCoord0, uv.x, uv.y);
      }
    }
  }
  int32_t triangle = 0;
  for (int32_t i = 0; i < stacks; ++i) {
    for (int32_t j = 0; j < slices; ++j) {
      // No wrap to column 0 here: the last cell uses the extra column, where u is 1. Wrapping
      // would squeeze the whole picture backwards into that cell, and would close the half sphere
      // with a wall.
      const uint32_t o = static_cast<uint32_t>((slices + 1) * i + j);
      const uint32_t t = static_cast<uint32_t>((slices + 1) * (i + 1) + j);
      builder.Triangle(triangle++, o, o + 1, t);
      builder.Triangle(triangle++, o + 1, t + 1, t);
    }
  }
  return builder.Build();
}

}  // namespace qelrender
