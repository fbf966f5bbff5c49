#include "render/object/geometry_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "support/log_capture.h"

namespace qelrender {
namespace {

using qelengine::VertexAttr;
using qelengine::VertexFormat;

qelengine::VertexLayout Layout(bool texCoord1 = false) {
  qelengine::VertexLayout layout;
  layout.Add(VertexAttr::Position, VertexFormat::Float3);
  layout.Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  if (texCoord1) layout.Add(VertexAttr::TexCoord1, VertexFormat::Float2);
  return layout;
}

// Reads back what a builder wrote.
struct Mesh {
  explicit Mesh(const MeshData& data) : setup(data.Setup) {
    const auto& layout = setup.Layout;
    const int32_t stride = layout.ByteSize();
    const uint8_t* bytes = static_cast<const uint8_t*>(data.Data.Data());
    for (int32_t v = 0; v < setup.NumVertices; ++v) {
      std::vector<float> values(static_cast<size_t>(stride / 4));
      std::memcpy(values.data(), bytes + static_cast<size_t>(v) * stride, stride);
      vertices.push_back(values);
    }
    const size_t indexStart = (static_cast<size_t>(stride) * setup.NumVertices + 3) / 4 * 4;
    indices.resize(static_cast<size_t>(setup.NumIndices));
    std::memcpy(indices.data(), bytes + indexStart, indices.size() * 2);
  }
  glm::vec3 Position(int v) const { return {vertices[v][0], vertices[v][1], vertices[v][2]}; }
  glm::vec2 Tex(int v, int k = 0) const { return {vertices[v][3 + 2 * k], vertices[v][4 + 2 * k]}; }

  qelengine::MeshSetup setup;
  std::vector<std::vector<float>> vertices;
  std::vector<uint16_t> indices;
};

TEST(GeometryBuilderTest, PlaneOfOneCellAndItsIgnoredSize) {
  const MeshData a = BuildPlane(1.0f, 1, 1, Layout(), glm::mat3(1.0f));
  const MeshData b = BuildPlane(37.0f, 1, 1, Layout(), glm::mat3(1.0f));
  Mesh mesh(a);
  ASSERT_EQ(mesh.setup.NumVertices, 4);
  EXPECT_EQ(mesh.setup.IndicesType, qelengine::IndexType::UInt16);
  const glm::vec3 want[] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
  for (int v = 0; v < 4; ++v) EXPECT_EQ(mesh.Position(v), want[v]);
  EXPECT_EQ(mesh.indices, (std::vector<uint16_t>{0, 3, 2, 0, 1, 3}));
  ASSERT_EQ(a.Data.Size(), b.Data.Size());
  EXPECT_EQ(std::memcmp(a.Data.Data(), b.Data.Data(), a.Data.Size()), 0);

  // The texture transform applies to (s, t, 1): layout 2's second stream.
  Mesh shifted(BuildPlane(1.0f, 2, 1, Layout(), ImageLayout(2).GetTextureTransform(1, false)));
  EXPECT_FLOAT_EQ(shifted.Tex(2).x, 1.0f);   // s = 1 -> 2s - 1
  EXPECT_FLOAT_EQ(shifted.Tex(1).x, 0.0f);   // s = 0.5
  EXPECT_FLOAT_EQ(shifted.Tex(0).x, -1.0f);  // s = 0
}

TEST(GeometryBuilderTest, SphereCountsPolesHalfModeAndOutwardWinding) {
  Mesh full(BuildSphere(2.0f, 100, 50, Layout(), 0, ImageLayout(0), glm::mat4(1.0f)));
  EXPECT_EQ(full.setup.NumVertices, 5151);
  EXPECT_EQ(full.setup.NumIndices, 30000);
  EXPECT_NEAR(glm::distance(full.Position(0), glm::vec3(0, 2, 0)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(full.Position(5150), glm::vec3(0, -2, 0)), 0.0f, 1e-5f);
  EXPECT_EQ(full.Tex(5150), glm::vec2(1, 1));
  // Seen from the centre the triangles turn one way; the objects cull the matching face.
  int outward = 0, inward = 0;
  for (size_t t = 0; t < full.indices.size(); t += 3) {
    const glm::vec3 a = full.Position(full.indices[t]), b = full.Position(full.indices[t + 1]),
                    c = full.Position(full.indices[t + 2]);
    const float side = glm::dot(glm::cross(b - a, c - a), a + b + c);
    if (std::abs(side) < 1e-6f) continue;  // degenerate at the poles
    (side > 0 ? outward : inward)++;
  }
  EXPECT_TRUE(outward == 0 || inward == 0) << outward << " " << inward;

  Mesh half(BuildSphere(1.0f, 4, 2, Layout(), 1, ImageLayout(0), glm::mat4(1.0f)));
  // Equator row: longitudes pi/2 .. 3pi/2, i.e. from -x through -z to +x; u still 0..1.
  EXPECT_NEAR(glm::distance(half.Position(5), glm::vec3(-1, 0, 0)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(half.Position(7), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
  EXPECT_NEAR(glm::distance(half.Position(9), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(half.Tex(9).x, 1.0f);

  // The sub-image transform of layout 6 moves v into the upper half; the transform moves points.
  Mesh upper(BuildSphere(1.0f, 4, 2, Layout(), 0, ImageLayout(6),
                         glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5))));
  EXPECT_FLOAT_EQ(upper.Tex(0).y, 0.5f);
  EXPECT_FLOAT_EQ(upper.Tex(14).y, 1.0f);
  EXPECT_NEAR(upper.Position(0).z, 5.0f, 1e-6f);
}

FisheyeImageModel LinearLens() {
  // Radius grows linearly with the angle: 0.9 of the circle at 90 degrees.
  FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
  lens.centerX = 400;
  lens.centerY = 300;
  lens.radius = 250;
  lens.width = 1000;
  lens.height = 600;
  return lens;
}

// Distance of a coordinate from the lens centre in pixels.
float PixelRadius(const FisheyeImageModel& lens, glm::vec2 uv) {
  return std::hypot(uv.x * lens.width - lens.centerX, uv.y * lens.height - lens.centerY);
}

float AngleDegrees(glm::vec3 a, glm::vec3 b) {
  return glm::degrees(
      std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0f, 1.0f)));
}

TEST(GeometryBuilderTest, DoubleSphereProjectsEachLensByItsAngleAndWrapsTheLastColumn) {
  FisheyeModel model({LinearLens(), LinearLens()});
  Mesh mesh(
      BuildDoubleFisheyeSphere(1.0f, 16, 8, Layout(true), model, glm::mat4(1.0f), ImageLayout(0)));
  ASSERT_EQ(mesh.setup.NumVertices, 17 * 9);
  // Unrotated, lens 0 looks along -z and lens 1 along +z.
  for (int v = 0; v < mesh.setup.NumVertices; ++v) {
    const glm::vec3 d = mesh.Position(v);
    const float left = std::min(AngleDegrees(d, {0, 0, -1}), 100.0f);
    const float right = std::min(AngleDegrees(d, {0, 0, 1}), 100.0f);
    EXPECT_NEAR(PixelRadius(model.lenses[0], mesh.Tex(v, 0)), left / 100 * 250, 0.05f) << v;
    EXPECT_NEAR(PixelRadius(model.lenses[1], mesh.Tex(v, 1)), right / 100 * 250, 0.05f) << v;
  }

  Mesh small(
      BuildDoubleFisheyeSphere(1.0f, 4, 2, Layout(true), model, glm::mat4(1.0f), ImageLayout(0)));
  const std::vector<uint16_t> lastCell(small.indices.begin() + 18, small.indices.begin() + 24);
  EXPECT_EQ(lastCell, (std::vector<uint16_t>{3, 0, 8, 0, 5, 8}));

  // Dual layout: each lens into its half, the left one mirrored by the model's flag.
  model.horizontalFlipLeft = true;
  Mesh dual(
      BuildDoubleFisheyeSphere(1.0f, 4, 2, Layout(true), model, glm::mat4(1.0f), ImageLayout(2)));
  for (int v = 0; v < dual.setup.NumVertices; ++v) {
    EXPECT_NEAR(dual.Tex(v, 0).x, 1.0f - 2.0f * small.Tex(v, 0).x, 1e-5f);
    EXPECT_NEAR(dual.Tex(v, 1).x, 2.0f * small.Tex(v, 1).x - 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(dual.Tex(v, 1).y, small.Tex(v, 1).y);
  }

  FisheyeModel oneLens({LinearLens()});
  EXPECT_THROW(
      BuildDoubleFisheyeSphere(1.0f, 4, 2, Layout(true), oneLens, glm::mat4(1.0f), ImageLayout(0)),
      std::out_of_range);
}

TEST(GeometryBuilderTest, SingleSphereAppliesTheMatrixToProjectedDirectionsOnly) {
  const FisheyeImageModel lens = LinearLens();
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 3.1415927f / 2, glm::vec3(0, 1, 0));
  Mesh mesh(BuildSingleFisheyeSphere(1.0f, 16, 8, Layout(), lens, turn));
  for (int v = 0; v < mesh.setup.NumVertices; ++v) {
    const glm::vec3 d = mesh.Position(v);
    EXPECT_NEAR(glm::length(d), 1.0f, 1e-5f);
    const glm::vec3 turned = glm::vec3(turn * glm::vec4(d, 0));
    const float angle = std::min(AngleDegrees(turned, {0, 0, -1}), 100.0f);
    EXPECT_NEAR(PixelRadius(lens, mesh.Tex(v)), angle / 100 * 250, 0.05f) << v;
  }
}

// Rotation by `degrees` about axis 0 (x), 1 (y) or 2 (z), right-handed, row-major.
using Rows = std::array<std::array<double, 3>, 3>;
Rows Turn(int axis, double degrees) {
  const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  Rows m{};
  m[axis][axis] = 1;
  m[i][i] = c, m[i][j] = -s, m[j][i] = s, m[j][j] = c;
  return m;
}
Rows operator*(const Rows& a, const Rows& b) {
  Rows m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}
std::array<double, 3> operator*(const Rows& a, const std::array<double, 3>& v) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = a[r][0] * v[0] + a[r][1] * v[1] + a[r][2] * v[2];
  return out;
}

// The picture position, in pixels, where a lens sees direction d of the sphere, in double
// precision: the lens turned by Ry(pitch + 90) Rz(yaw) Rx(roll) after the sphere's base turn
// Rx(90) Ry(90) (and, for the second lens of a pair, a half turn about z between them), the polar
// angle held at half the field of view, the radius by the lens curve.
glm::dvec2 ReferencePixel(const FisheyeImageModel& lens, bool secondOfPair, const Rows& matrix,
                          const glm::vec3& d) {
  Rows turn = Turn(1, lens.pitch + 90) * Turn(2, lens.yaw) * Turn(0, lens.roll);
  if (secondOfPair) turn = turn * Turn(2, 180);
  turn = turn * Turn(0, 90) * Turn(1, 90) * matrix;
  const std::array<double, 3> q = turn * std::array<double, 3>{d.x, d.y, d.z};
  const double theta =
      std::min(std::atan2(std::hypot(q[0], q[1]), q[2]) * 180 / 3.14159265358979, 100.0);
  const double radius = theta / 100 * lens.radius;  // the linear lens's curve
  const double azimuth = std::atan2(q[1], q[0]);
  return {radius * std::cos(azimuth) + lens.centerX, radius * std::sin(azimuth) + lens.centerY};
}

// Lenses turned about all three axes: a coordinate turned about a lens's own axis, or a turn
// composed in another order, lands elsewhere on the picture at the same distance from its centre,
// which the distance checks above cannot see.
TEST(GeometryBuilderTest, FisheyeSpheresPlaceEveryDirectionWhereTheTurnedLensSeesIt) {
  FisheyeImageModel left = LinearLens(), right = LinearLens();
  left.yaw = 10, left.pitch = -5, left.roll = 30;
  right.yaw = -7, right.pitch = 3, right.roll = -20;
  right.centerX = 600;
  const FisheyeModel model({left, right});
  const Rows identity = Turn(0, 0);
  auto pixel = [](const FisheyeImageModel& lens, glm::vec2 uv) {
    return glm::dvec2(uv.x * lens.width, uv.y * lens.height);
  };
  double worst = 0;
  Mesh pair(
      BuildDoubleFisheyeSphere(1.0f, 16, 8, Layout(true), model, glm::mat4(1.0f), ImageLayout(0)));
  for (int v = 0; v < pair.setup.NumVertices; ++v) {
    const glm::vec3 d = pair.Position(v);
    worst = std::max(worst, glm::distance(pixel(left, pair.Tex(v, 0)),
                                          ReferencePixel(left, false, identity, d)));
    worst = std::max(worst, glm::distance(pixel(right, pair.Tex(v, 1)),
                                          ReferencePixel(right, true, identity, d)));
  }
  // The single sphere turns the direction by the caller's matrix before the lens sees it.
  const Rows tilt = Turn(0, 25) * Turn(2, -40);
  glm::mat4 matrix(1.0f);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) matrix[c][r] = float(tilt[r][c]);
  Mesh single(BuildSingleFisheyeSphere(1.0f, 16, 8, Layout(), left, matrix));
  for (int v = 0; v < single.setup.NumVertices; ++v) {
    const glm::vec3 d = single.Position(v);
    worst = std::max(
        worst, glm::distance(pixel(left, single.Tex(v)), ReferencePixel(left, false, tilt, d)));
  }
  EXPECT_LT(worst, 0.01);
}

TEST(GeometryBuilderTest, SpherePatchCentresOnMinusYAndStaysFiniteWhenTooWide) {
  Mesh patch(BuildSpherePatch(1.0f, 1.0f, 0.5f, 2, 2, Layout(), glm::mat4(1.0f)));
  EXPECT_NEAR(glm::distance(patch.Position(4), glm::vec3(0, -1, 0)), 0.0f, 1e-6f);
  EXPECT_EQ(patch.Tex(8), glm::vec2(1, 1));
  EXPECT_EQ(std::vector<uint16_t>(patch.indices.begin(), patch.indices.begin() + 6),
            (std::vector<uint16_t>{0, 3, 4, 0, 4, 1}));
  Mesh wide(BuildSpherePatch(1.0f, 3.0f, 3.0f, 4, 4, Layout(), glm::mat4(1.0f)));
  for (int v = 0; v < wide.setup.NumVertices; ++v) {
    const glm::vec3 p = wide.Position(v);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
  }
}

TEST(GeometryBuilderTest, RefusesEmptyAndOversizedGrids) {
  const support::LogCapture log;
  FisheyeModel model({LinearLens(), LinearLens()});
  const struct {
    const char* name;
    MeshData mesh;
  } cases[] = {
      {"plane 0 columns", BuildPlane(1, 0, 4, Layout(), glm::mat3(1))},
      {"plane 256 x 256", BuildPlane(1, 256, 256, Layout(), glm::mat3(1))},
      {"sphere 0 stacks", BuildSphere(1, 10, 0, Layout(), 0, ImageLayout(0), glm::mat4(1))},
      {"sphere negative", BuildSphere(1, -4, 4, Layout(), 0, ImageLayout(0), glm::mat4(1))},
      {"sphere 400 x 200", BuildSphere(1, 400, 200, Layout(), 0, ImageLayout(0), glm::mat4(1))},
      {"double 0 slices",
       BuildDoubleFisheyeSphere(1, 0, 4, Layout(true), model, glm::mat4(1), ImageLayout(0))},
      {"single too large",
       BuildSingleFisheyeSphere(1, 1000, 1000, Layout(), LinearLens(), glm::mat4(1))},
      {"patch 0 rows", BuildSpherePatch(1, 1, 1, 4, 0, Layout(), glm::mat4(1))},
      // Counts whose vertex product overflows 64 bits, to zero or below zero.
      {"plane of the largest counts",
       BuildPlane(1, UINT32_MAX, UINT32_MAX, Layout(), glm::mat3(1))},
      {"patch of a wrapping product",
       BuildSpherePatch(1, 1, 1, UINT32_MAX, 1u << 31, Layout(), glm::mat4(1))},
      {"double of the largest counts",
       BuildDoubleFisheyeSphere(1, UINT32_MAX, UINT32_MAX, Layout(true), model, glm::mat4(1),
                                ImageLayout(0))},
      {"single of the largest counts",
       BuildSingleFisheyeSphere(1, UINT32_MAX, UINT32_MAX, Layout(), LinearLens(), glm::mat4(1))},
      {"plane 65536 x 1", BuildPlane(1, 65536, 1, Layout(), glm::mat3(1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mesh.Setup.NumVertices, 0) << c.name;
    EXPECT_EQ(c.mesh.Setup.NumIndices, 0) << c.name;
  }
  EXPECT_TRUE(log.Contains("exceed what 16-bit indices address"));
  // The largest grid that fits: 255 x 255 cells, 65,536 vertices, the last index 65535.
  Mesh largest(BuildPlane(1, 255, 255, Layout(), glm::mat3(1)));
  EXPECT_EQ(largest.setup.NumVertices, 65536);
  EXPECT_EQ(*std::max_element(largest.indices.begin(), largest.indices.end()), 65535);
  // And the longest one: a single row of 32,767 cells.
  EXPECT_EQ(BuildPlane(1, 32767, 1, Layout(), glm::mat3(1)).Setup.NumVertices, 65536);
}

}  // namespace
}  // namespace qelrender
