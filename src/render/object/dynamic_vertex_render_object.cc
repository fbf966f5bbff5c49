/*
 * Draws fisheye footage on a sphere whose vertices are each turned by the orientation the camera
 * had when that part of the picture was read out. Setup fixes the positions, triangles and texture
 * coordinates and uploads a whole sphere. Each update then drops triangles outside the view,
 * derives a capture time for every remaining vertex from its texture row, asks the stabiliser for
 * all those times at once, and uploads the rotations with the shortened index list. The order
 * BeginUpdate, triangle loop, TurnTimedVertices, UploadUpdate matters, since they share the same
 * scratch arrays. When an update is refused nothing is uploaded, and the previous rotations and
 * index list are drawn again.
 */
#include "render/object/dynamic_vertex_render_object.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/core.hpp>

#include "base/log.h"
#include "base/performance_tracking.h"
#include "engine/scene/frustum.h"
#include "engine/scene/mesh_builder.h"
#include "render/model/projection_util.h"
#include "render/object/geometry_builder.h"
#include "render/object/model_importer.h"
#include "render/shaders/program_catalogue.h"
#include "stitch/facade/template_blender.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;
using qelengine::VertexAttr;
using qelengine::VertexFormat;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Vertices this close to the seam plane take both lenses' times.
constexpr float kSeamBand = 0.05f;
// Slack in mesh units around each tested vertex of the two-lens sphere. It keeps triangles whose
// corners lie just outside the view, and vertices whose own rotation differs a little from the
// single orientation that placed the frustum.
constexpr float kCullMargin = 0.2f;
// Half-angle, radians, that the camera may turn within 0.5 ms before culling is switched off.
constexpr float kMaxTurnPerSample = 0.002762f;
// Milliseconds. The sweep is the metadata's: a readout takes at most a frame, and one longer than
// this (or infinite) would ask for more orientations than memory holds.
constexpr double kLongestSampledSweepMs = 1000.0;

constexpr uint32_t kDoubleVsHash = 0xb61c3416;
constexpr uint32_t kOneTextureFsHash = 0x6ffa4285;
constexpr uint32_t kTwoTexturesFsHash = 0x193c7c6f;
constexpr uint32_t kMatrixHash = 0x9d16e7c6;
constexpr uint32_t kConeHash = 0x193c7c6f;

// Whether a grid of the given cells can be addressed by 16-bit indices; logs why not.
bool GridFits(int64_t columns, int64_t rows, const std::string& name) {
  if (columns <= 0 || rows <= 0) {
    LOG(E) << name << ": a sphere needs at least one slice and one stack, got " << columns << " x "
           << rows;
    return false;
  }
  // A grid has one more vertex than cells in each direction: 200 x 100 cells need 201 * 101 =
  // 20301 vertices. The 64-bit parameters keep the product of two 32-bit counts from overflowing.
  if ((columns + 1) * (rows + 1) > kMaxMeshVertices) {
    LOG(E) << name << ": " << (columns + 1) * (rows + 1)
           << " vertices exceed what 16-bit indices address";
    return false;
  }
  return true;
}

// Ring 0 is the +y pole and the last ring the -y pole. Column 0 lies towards +z and a quarter turn
// further the points lie towards -x, so the seam plane between the two lenses is z = 0.
glm::vec3 SpherePoint(int32_t ring, int32_t column, float thetaStep, float phiStep, float r) {
  const float theta = static_cast<float>(ring) * thetaStep;
  const float phi = static_cast<float>(column) * phiStep;
  return {-r * std::sin(theta) * std::sin(phi), r * std::cos(theta),
          r * std::sin(theta) * std::cos(phi)};
}

// The third component is 1 so that the translation in the matrix takes effect; there is no
// perspective divide, so the matrix has to be affine.
glm::vec2 Apply(const glm::mat3& m, float u, float v) {
  const glm::vec3 r = m * glm::vec3(u, v, 1.0f);
  return {r.x, r.y};
}

// Including the model matrix and the orientation puts the frustum planes in the mesh's own space.
// The stored positions can then be tested as they are, without transforming each one on every
// update.
qelengine::Frustum ViewFrustum(qelengine::PerspectiveCamera& camera, const glm::mat4& viewModel,
                               const glm::mat4& orientation) {
  qelengine::Frustum frustum;
  frustum.SetFromMatrix(camera.GetProjectionMatrix() * viewModel * orientation);
  return frustum;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared by both objects.

DynamicVertexSphereObject::~DynamicVertexSphereObject() = default;

bool DynamicVertexSphereObject::ViewChanged(const std::shared_ptr<Stabilizer>& stabilizer,
                                            const glm::mat4& viewModel,
                                            qelengine::PerspectiveCamera& camera, bool paramsDirty,
                                            bool cull) {
  // Asked on every call: it records the stabiliser's present state.
  const bool stabilizationChanged = CheckStablizationChanged();
  // New parameters with a per-vertex stabiliser can mean new capture times, so the rotations need
  // computing again even when the camera stands still.
  if (paramsDirty && stabilizer != nullptr) return true;
  if (stabilizationChanged) return true;
  // Camera values may differ by up to 1e-6 and still count as equal, while the view matrix below
  // is compared exactly, so the smallest movement there triggers an update.
  auto near = [](float a, float b) { return std::abs(a - b) <= 1e-6f; };
  // The culling switch counts too: a switch to Panini on a still frame must bring the culled
  // triangles back.
  if (viewModel == lastViewMatrix_ && near(camera.GetFov(), lastFov_) &&
      near(camera.GetAspect(), lastAspect_) && near(camera.GetFar(), lastFar_) &&
      near(camera.GetNear(), lastNear_) && near(camera.GetZoom(), lastZoom_) && cull == lastCull_) {
    return false;
  }
  lastViewMatrix_ = viewModel;
  lastFov_ = camera.GetFov();
  lastAspect_ = camera.GetAspect();
  lastFar_ = camera.GetFar();
  lastNear_ = camera.GetNear();
  lastZoom_ = camera.GetZoom();
  lastCull_ = cull;
  return true;
}

// Has to run before the triangle loop. seen_ holds one mark per vertex, so a vertex shared by
// several triangles is timed once although its index is listed for each of them. indexCount_ is
// left alone, which keeps the previous index list drawable if the update is refused.
void DynamicVertexSphereObject::BeginUpdate() {
  timed_.clear();
  indices_.clear();
  seen_.assign(positions_.size(), 0);
}

// Asks the stabiliser for all orientations in one call with ascending times, then puts the answers
// back in the order of timed_. For times 30, 10, 20 order_ becomes 1, 2, 0, so the first answer
// goes to entry 1. Both refusals come before stabMatrices_ is touched, so a failed call leaves the
// old rotations complete.
bool DynamicVertexSphereObject::TurnTimedVertices(const std::shared_ptr<Stabilizer>& stabilizer,
                                                  const char* function) {
  if (!CaptureTimesFinite(timed_, function)) return false;
  order_.resize(timed_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
  std::sort(order_.begin(), order_.end(),
            [&](int32_t a, int32_t b) { return timed_[a].time < timed_[b].time; });
  const glm::quat identity(1, 0, 0, 0);
  if (stabilizer) {
    times_.resize(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) times_[i] = timed_[order_[i]].time;
    const std::vector<glm::quat> answered = stabilizer->GetMultipleStabilizerQuaternions(times_);
    // Too few answers would leave some entries without an orientation, so the whole update is
    // refused. Surplus answers are ignored.
    if (answered.size() < order_.size()) {
      LOG(E) << "expect quat list size: " << order_.size() << ", got: " << answered.size();
      return false;
    }
    orientations_.resize(timed_.size());
    for (size_t i = 0; i < order_.size(); ++i) orientations_[order_[i]] = answered[i];
  } else {
    orientations_.assign(timed_.size(), identity);
  }
  for (size_t i = 0; i < timed_.size(); ++i) {
    const TimedVertex& entry = timed_[i];
    // The first entry of a seam pair only supplies an orientation; the matrix is written when its
    // partner, the entry right after it, comes up.
    if (entry.partner == TimedVertex::kFirstOfPair) continue;
    glm::quat q = orientations_[i];
    // Blends from the left lens's orientation to the right one's across the seam band. The weight
    // is 0 at z = -0.05, 0.5 at z = 0 and 1 at z = 0.05, so it meets the single-lens vertices on
    // both sides without a jump.
    if (entry.partner >= 0) {
      q = glm::slerp(orientations_[entry.partner], q, (entry.z + kSeamBand) * 10.0f);
    }
    // Vertices that were culled have no entry and keep an older matrix. That does not show,
    // because the new index list does not refer to them.
    stabMatrices_[entry.vertex] = glm::mat3_cast(q);
  }
  return true;
}

void DynamicVertexSphereObject::UploadUpdate() {
  UploadRotations();
  // With nothing in view the index buffer keeps its old contents, but the count becomes 0 and
  // DrawMesh then skips the draw.
  if (!indices_.empty()) {
    gfx().UpdateIndices(drawResources_.Meshes[0], indices_.data(),
                        static_cast<int32_t>(indices_.size() * sizeof(uint16_t)));
  }
  indexCount_ = static_cast<int32_t>(indices_.size());
}

// Used for both the mesh and the pipeline. The flag must match whether CreateMeshes was given a
// second set of texture coordinates, or the pipeline would read the vertices with the wrong
// stride.
qelengine::VertexLayout DynamicVertexSphereObject::SphereLayout(bool twoLenses) {
  qelengine::VertexLayout layout = TexturedMeshLayout();
  if (twoLenses) layout.Add(VertexAttr::TexCoord1, VertexFormat::Float2);
  return layout;
}

// Lays out (stacks + 1) rings of (slices + 1) vertices and splits each cell into two triangles.
// Callers check the grid with GridFits first, because the indices are narrowed to 16 bits without
// a test here.
void DynamicVertexSphereObject::UvSphere(int32_t slices, int32_t stacks, bool wrap) {
  const int32_t width = slices + 1;
  const float thetaStep = kPi / static_cast<float>(stacks);
  const float phiStep = kTwoPi / static_cast<float>(slices);
  positions_.clear();
  positions_.reserve(static_cast<size_t>(width) * (stacks + 1));
  for (int32_t i = 0; i <= stacks; ++i) {
    for (int32_t j = 0; j <= slices; ++j) {
      positions_.push_back(SpherePoint(i, j, thetaStep, phiStep, setup_.radius));
    }
  }
  triangles_.clear();
  triangles_.reserve(static_cast<size_t>(2 * slices * stacks));
  for (int32_t i = 0; i < stacks; ++i) {
    for (int32_t k = 0; k < slices; ++k) {
      // With `wrap` the last cell of a ring closes onto column 0 instead of the duplicate column
      // at the full turn. For 4 slices, the last cell of the first ring has b = 0 and d = 5;
      // without `wrap` it has b = 4 and d = 9. The duplicate vertices exist either way, so the
      // vertex count does not change.
      const bool last = wrap && k + 1 == slices;
      const auto a = static_cast<uint16_t>(k + width * i);
      const auto b = static_cast<uint16_t>(last ? width * i : a + 1);
      const auto c = static_cast<uint16_t>(k + width * (i + 1));
      const auto d = static_cast<uint16_t>(last ? width * (i + 1) : c + 1);
      triangles_.push_back({a, b, c});
      triangles_.push_back({b, d, c});
    }
  }
}

// Expects positions_ and triangles_ to be filled and each coordinate array to hold one entry per
// position. The index buffer is created for the full triangle list, which is the largest an update
// can need, since culling only removes triangles.
void DynamicVertexSphereObject::CreateMeshes(const std::vector<glm::vec2>& texCoord0,
                                             const std::vector<glm::vec2>* texCoord1) {
  const auto vertices = static_cast<int32_t>(positions_.size());
  const auto indices = static_cast<int32_t>(triangles_.size() * 3);
  qelengine::MeshBuilder builder;
  builder.Layout = SphereLayout(texCoord1 != nullptr);
  builder.NumVertices = vertices;
  builder.NumIndices = indices;
  builder.IndicesType = qelengine::IndexType::UInt16;
  // The vertices stay; the indices of the visible triangles are replaced by every update.
  builder.IndexUsage = qelengine::Usage::Dynamic;
  builder.PrimitiveGroups.Add(qelengine::PrimitiveGroup(0, indices));
  builder.Begin();
  for (int32_t n = 0; n < vertices; ++n) {
    const glm::vec3& p = positions_[n];
    builder.Vertex(n, VertexAttr::Position, p.x, p.y, p.z);
    builder.Vertex(n, VertexAttr::TexCoord0, texCoord0[n].x, texCoord0[n].y);
    if (texCoord1) builder.Vertex(n, VertexAttr::TexCoord1, (*texCoord1)[n].x, (*texCoord1)[n].y);
  }
  for (size_t t = 0; t < triangles_.size(); ++t) {
    builder.Triangle(static_cast<int32_t>(t), triangles_[t][0], triangles_[t][1], triangles_[t][2]);
  }
  const qelengine::SetupAndData<qelengine::MeshSetup> mesh = builder.Build();
  drawResources_.Meshes[0] = gfx().CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
  CreateRotationMesh(positions_.size());
}

bool DynamicVertexSphereObject::SetupPipelines(const qelengine::VertexLayout& sphereLayout) {
  return SetupRotationPipelines(sphereLayout, qelengine::Face::Back);
}

// Draws the first indexCount_ indices rather than the mesh's own full group, because the part of
// the buffer beyond the visible triangles still holds indices from earlier uploads.
void DynamicVertexSphereObject::DrawMesh() {
  if (indexCount_ <= 0) return;
  gfx().Draw(qelengine::PrimitiveGroup(0, indexCount_), 1);
}

// ---------------------------------------------------------------------------------------------
// Two lenses.

DynamicVertexDoubleFisheyeRenderObject::DynamicVertexDoubleFisheyeRenderObject(
    const Setup& setup, const std::string& name)
    : DynamicVertexSphereObject(setup, name) {
  // Sets the diagonals of the three matrices in the block to 1: the first projection at 0, the
  // seam rotation at 4 and the second projection at 9. Both variants are prepared, whichever the
  // frame layout makes active.
  for (glm::vec4* block : {vsParams_.oneTexture, vsParams_.twoTextures}) {
    for (int base : {0, 4, 9}) {
      for (int c = 0; c < 4; ++c) block[base + c][c] = 1.0f;
    }
  }
  ResetTexFormatBlock(texFormatParams_.oneTexture);
  ResetTexFormatBlock(texFormatParams_.twoTextures);
}

DynamicVertexDoubleFisheyeRenderObject::~DynamicVertexDoubleFisheyeRenderObject() = default;

bool DynamicVertexDoubleFisheyeRenderObject::IsFrameTextureDataValid(
    const std::shared_ptr<FrameTextureData>& frame) {
  return IsLensPairFrame(frame);
}

bool DynamicVertexDoubleFisheyeRenderObject::SetupDynamicDoubleFisheyeSphere() {
  if (!HasLensPair()) return false;
  const FisheyeModel* model = setup_.fisheyeModel.get();
  const int32_t slices = setup_.slices;
  const int32_t stacks = setup_.stacks;
  if (!GridFits(slices, stacks, Name())) return false;
  // The right lens gets an extra half turn about z between its own rotation and the axis swap; the
  // left one does not. Only the left picture can be flipped horizontally, hence the constant false
  // for the right.
  const glm::mat4 swap = FisheyeAxisSwapMatrix();
  const glm::mat4 left = model->lenses[0].RotateMatrix() * swap;
  const glm::mat4 right = model->lenses[1].RotateMatrix() * HalfTurnAboutZ() * swap;
  const glm::mat3 m0 = setup_.imageLayout.GetTextureTransform(0, model->horizontalFlipLeft);
  const glm::mat3 m1 = setup_.imageLayout.GetTextureTransform(1, false);

  UvSphere(slices, stacks, /*wrap=*/true);
  leftTexCoords_.resize(positions_.size());
  rightTexCoords_.resize(positions_.size());
  for (size_t n = 0; n < positions_.size(); ++n) {
    // A w of 0 makes the point a direction, so only the rotation part of the matrices acts on it.
    const glm::vec4 p(positions_[n], 0.0f);
    float u = 0, v = 0;
    model->ProjectToLeftImage(glm::vec3(left * p), &u, &v);
    leftTexCoords_[n] = Apply(m0, u, v);
    model->ProjectToRightImage(glm::vec3(right * p), &u, &v);
    rightTexCoords_[n] = Apply(m1, u, v);
  }
  CreateMeshes(leftTexCoords_, &rightTexCoords_);
  indexCount_ = static_cast<int32_t>(triangles_.size() * 3);
  return true;
}

int DynamicVertexDoubleFisheyeRenderObject::SetupResources() {
  if (!SetupDynamicDoubleFisheyeSphere()) return -1;
  const FisheyeModel& model = *setup_.fisheyeModel;
  if (setup_.imageLayout == 1) fsParams_.oneTexture[0].y = 1.0f;
  glm::vec4& fs = fsParams_[0];
  fs.x = model.optimizeBottomBlend ? 1.0f : 0.0f;
  const float blendAngle = static_cast<float>(static_cast<uint32_t>(model.blenderAngle));
  // The blend angle sits in a different component for each program: with one texture y already
  // holds the image layout flag, so the angle moves to z.
  if (TwoTextures()) {
    fs.y = blendAngle;
  } else {
    fs.z = blendAngle;
  }
  cv::Mat seam;
  tvq::stitcher::calcSeamRotation(model.ToOffsetString(), seam);
  glm::mat4 seamMatrix(1.0f);
  // Any other size or element type leaves the identity, so the shader receives a valid matrix even
  // when no seam rotation was produced.
  if (seam.rows == 3 && seam.cols == 3 && seam.type() == CV_32F) {
    for (int row = 0; row < 3; ++row) {
      // glm indexes by column first, so each row of the seam matrix becomes a column of the
      // uniform.
      for (int col = 0; col < 3; ++col) seamMatrix[row][col] = seam.at<float>(row, col);
    }
  }
  for (int c = 0; c < 4; ++c) vsParams_[4 + c] = seamMatrix[c];
  return SetupPipelines(SphereLayout(true)) ? 0 : -1;
}

std::map<std::string, qelengine::ShaderSetup>
DynamicVertexDoubleFisheyeRenderObject::ShaderSetups() {
  return FrameProgramSetups(TwoTextures() ? "DynamicVertexDoubleFisheye2TexturesRenderProgram"
                                          : "DynamicVertexDoubleFisheyeRenderProgram");
}

// The mesh is updated before the resources are bound and the uniforms written. The update may be
// skipped or refused; the matrices are still refreshed on each call, so the last accepted mesh is
// drawn with the current camera.
void DynamicVertexDoubleFisheyeRenderObject::UpdateParams(qelengine::Camera* camera,
                                                          bool paramsDirty) {
  const glm::mat4 model = GetWorldMatrix() * GetSphereRotation();
  glm::mat4 viewModel = camera->GetViewMatrix() * model;
  const std::shared_ptr<Stabilizer> stabilizer = DynamicStabilizer();
  // With a per-vertex stabiliser this stays identity, because the vertices already carry the
  // rotation and applying it here too would turn the picture twice.
  const glm::mat4 wholeFrame = stabilizer ? glm::mat4(1.0f) : GetStablizationMatrix();
  viewModel = viewModel * wholeFrame;
  const PaniniProjectionParams record = SceneProjectionRecord(camera);
  // A Panini picture is not bounded by the planes of a perspective frustum, so culling is off when
  // either end of a projection transition is Panini.
  const bool cull = record.projectionType != kProjectionPanini &&
                    record.secondProjectionType != kProjectionPanini;
  UpdateDynamicDoubleFisheyeSphere(stabilizer, clipTime_, viewModel, camera, paramsDirty, cull);
  gfx().ApplyDrawResources(drawResources_);

  const glm::mat4 first = record.matrix * model * wholeFrame;
  const glm::mat4 second = record.secondMatrix * model * wholeFrame;
  for (int c = 0; c < 4; ++c) {
    vsParams_[c] = first[c];
    vsParams_[9 + c] = second[c];
  }
  // The w component is carried over, since this update has no value of its own for it.
  vsParams_[8] = glm::vec4(static_cast<float>(record.projectionType),
                           static_cast<float>(record.secondProjectionType),
                           static_cast<float>(record.mix), vsParams_[8].w);
  vsParams_[13] = glm::vec4(record.scale, record.halfExtent);
  vsParams_[14].x = static_cast<float>(record.distance);
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kDoubleVsHash,
                          reinterpret_cast<const uint8_t*>(vsParams_.Active()),
                          BlockPair<15>::kBytes);
  gfx().ApplyUniformBlock(
      ShaderStage::FS, 1, TwoTextures() ? kTwoTexturesFsHash : kOneTextureFsHash,
      reinterpret_cast<const uint8_t*>(fsParams_.Active()), BlockPair<1>::kBytes);
  const glm::quat sphere = glm::quat_cast(glm::mat3(GetSphereRotation()));
  appliedStablizationQuat_ = glm::inverse(camera->Quaternion()) * sphere * GetStablizationQuat();
}

void DynamicVertexDoubleFisheyeRenderObject::UpdateDynamicDoubleFisheyeSphere(
    const std::shared_ptr<Stabilizer>& stabilizer, const tvq::ClipTime& clipTime,
    const glm::mat4& viewModel, qelengine::Camera* camera, bool paramsDirty, bool cull) {
  auto* perspective = dynamic_cast<qelengine::PerspectiveCamera*>(camera);
  if (perspective == nullptr) {
    LOG(E) << Name() << ": the per-vertex update needs a perspective camera";
    return;
  }
  if (!ViewChanged(stabilizer, viewModel, *perspective, paramsDirty, cull)) return;

  const double frameMs = clipTime.segmentSrcTime.ToMs();
  const double t0 = stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 0) : frameMs;
  // Unlike t0, this clock is not checked here. If it is not finite, the times of the vertices that
  // use it are not either, and TurnTimedVertices refuses the update.
  const double t1 = stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 1) : frameMs;
  constexpr const char* kFunction =
      "qelrender::DynamicVertexDoubleFisheyeRenderObject::UpdateDynamicDoubleFisheyeSphere";
  // The first lens's clock places the culling frustum too.
  if (!ClockFinite(t0, kFunction)) return;
  const double sweep = stabilizer ? stabilizer->GetSweepTimeMs() : 0.0;

  // The camera's projection without its own horizontal and vertical zoom.
  perspective->CopyProjectionTo(cullView_);
  cullView_.SetZoomX(1.0f);
  cullView_.SetZoomY(1.0f);
  const glm::mat4 orientation =
      stabilizer ? glm::mat4_cast(stabilizer->GetStabilizerQuaternion(t0)) : glm::mat4(1.0f);
  const qelengine::Frustum frustum = ViewFrustum(cullView_, viewModel, orientation);
  const bool dropHidden = cull && frustomCullingEnable_;

  BeginUpdate();
  for (const Triangle& triangle : triangles_) {
    // A triangle is dropped only when all three corners, each widened by the margin, are outside.
    // One corner in view keeps it whole.
    if (dropHidden && !frustum.IntersectsSphere(positions_[triangle[0]], kCullMargin) &&
        !frustum.IntersectsSphere(positions_[triangle[1]], kCullMargin) &&
        !frustum.IntersectsSphere(positions_[triangle[2]], kCullMargin)) {
      continue;
    }
    for (const uint16_t v : triangle) {
      indices_.push_back(v);
      if (seen_[v]) continue;
      seen_[v] = 1;
      const float z = positions_[v].z;
      // Rows are read out over the sweep, centred on the lens's clock. With t0 = 1000 ms and a
      // sweep of 20 ms, a vertex at v = 0 gets 990, v = 0.25 gets 995 and v = 1 gets 1010. Without
      // a stabiliser the sweep is 0 and all vertices share the frame time.
      const double leftTime = t0 - sweep / 2 + leftTexCoords_[v].y * sweep;
      const double rightTime = t1 - sweep / 2 + rightTexCoords_[v].y * sweep;
      if (z > kSeamBand) {
        timed_.push_back({v, TimedVertex::kNoPartner, z, rightTime});
      } else if (z < -kSeamBand) {
        timed_.push_back({v, TimedVertex::kNoPartner, z, leftTime});
      } else {
        // The left entry must be pushed right before the right one: the second push takes the
        // index of the element just added as its partner.
        timed_.push_back({v, TimedVertex::kFirstOfPair, z, leftTime});
        timed_.push_back({v, static_cast<int32_t>(timed_.size()) - 1, z, rightTime});
      }
    }
  }
  if (TurnTimedVertices(stabilizer, kFunction)) {
    UploadUpdate();
  }
}

void DynamicVertexDoubleFisheyeRenderObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParams_.Active(), mediaTexture);
}

// ---------------------------------------------------------------------------------------------
// One lens.

DynamicVertexSingleFisheyeRenderObject::DynamicVertexSingleFisheyeRenderObject(
    const Setup& setup, int32_t lensIndex, const std::string& name)
    : DynamicVertexSphereObject(setup, name), lensIndex_(lensIndex) {
  ResetTexFormatBlock(texFormatParam_);
}

DynamicVertexSingleFisheyeRenderObject::~DynamicVertexSingleFisheyeRenderObject() = default;

bool DynamicVertexSingleFisheyeRenderObject::SetupDynamicSingleFisheyeSphere() {
  const tvq::PerformanceTrackingObj timer("setup dynamic single");
  const auto start = std::chrono::steady_clock::now();
  if (!HasLens(lensIndex_)) return false;
  const FisheyeImageModel lens = DrawnLens();
  const glm::mat4 rotation = OneLensRotation(lensIndex_);

  if (setup_.useIcoSphere) {
    std::unique_ptr<ModelImporter> importer(
        ModelImporter::FromMeshBuffer(BuiltinIcoSphere(setup_.icoSphereLevel)));
    CHECK(importer->Parse());
    LOG(I) << "use ico sphere, vertex count: " << importer->GetVertices().size()
           << ", face count: " << importer->GetTriangles().size();
    // Tested before the indices are narrowed to 16 bits below; a larger mesh would wrap them round
    // and join the wrong vertices.
    if (importer->GetVertices().size() > static_cast<size_t>(kMaxMeshVertices)) {
      LOG(E) << Name() << ": the ico-sphere has more vertices than 16-bit indices address";
      return false;
    }
    positions_.clear();
    for (const ModelImporter::Vertex& v : importer->GetVertices()) {
      positions_.emplace_back(v[0], v[1], v[2]);
    }
    triangles_.clear();
    for (const ModelImporter::Triangle& f : importer->GetTriangles()) {
      triangles_.push_back(
          {static_cast<uint16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2])});
    }
  } else {
    if (!GridFits(setup_.slices, setup_.stacks, Name())) return false;
    // The duplicate column is used here, so the last cell of each ring refers to its own vertices
    // at the full turn.
    UvSphere(setup_.slices, setup_.stacks, /*wrap=*/false);
    LOG(I) << "use uv sphere, vertex count: " << positions_.size()
           << ", face count: " << triangles_.size();
  }
  texCoords_.resize(positions_.size());
  for (size_t n = 0; n < positions_.size(); ++n) {
    float u = 0, v = 0;
    lens.ProjectToImage(glm::vec3(rotation * glm::vec4(positions_[n], 0.0f)), &u, &v);
    texCoords_[n] = {u, v};
  }
  CreateMeshes(texCoords_, nullptr);
  // Whole until an update culls it, as the two-lens sphere: a first update that is refused still
  // shows the lens.
  indexCount_ = static_cast<int32_t>(triangles_.size() * 3);
  LOG(I)
      << "mesh build cost: "
      << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
      << "ms";
  return true;
}

int DynamicVertexSingleFisheyeRenderObject::SetupResources() {
  if (!SetupDynamicSingleFisheyeSphere()) return -1;
  if (!SetupPipelines(SphereLayout(false))) return -1;
  // The cone is centred on the hemisphere that the lens is drawn on, whatever its index: the
  // second lens of a pair, which its own rotation does not turn round, is drawn on +z like the
  // first, and a cone on -z would black out its picture and stretch its rim over the other half.
  fsParam_ = glm::vec4(OneLensCone(lensIndex_), 0.0f, 0.0f);
  return 0;
}

std::map<std::string, qelengine::ShaderSetup>
DynamicVertexSingleFisheyeRenderObject::ShaderSetups() {
  return FrameProgramSetups("DynamicVertexSingleFisheyeRenderProgram");
}

void DynamicVertexSingleFisheyeRenderObject::UpdateParams(qelengine::Camera* camera,
                                                          bool paramsDirty) {
  glm::mat4 viewModel = camera->GetViewMatrix() * GetWorldMatrix() * GetSphereRotation();
  const std::shared_ptr<Stabilizer> stabilizer = DynamicStabilizer();
  // Without a per-vertex stabiliser the whole-frame rotation goes into the view matrix, which
  // serves both the culling and the vertex uniform below.
  if (!stabilizer) viewModel = viewModel * GetStablizationMatrix();
  UpdateDynamicSingleFisheyeSphere(stabilizer, clipTime_, viewModel, camera, paramsDirty);
  gfx().ApplyDrawResources(drawResources_);
  vsParam_ = camera->GetProjectionMatrix() * viewModel;
  gfx().ApplyUniformBlock(ShaderStage::VS, 0, kMatrixHash,
                          reinterpret_cast<const uint8_t*>(&vsParam_), sizeof(vsParam_));
  gfx().ApplyUniformBlock(ShaderStage::FS, 1, kConeHash,
                          reinterpret_cast<const uint8_t*>(&fsParam_), sizeof(fsParam_));
}

void DynamicVertexSingleFisheyeRenderObject::UpdateDynamicSingleFisheyeSphere(
    const std::shared_ptr<Stabilizer>& stabilizer, const tvq::ClipTime& clipTime,
    const glm::mat4& viewModel, qelengine::Camera* camera, bool paramsDirty) {
  auto* perspective = dynamic_cast<qelengine::PerspectiveCamera*>(camera);
  if (perspective == nullptr) {
    LOG(E) << Name() << ": the per-vertex update needs a perspective camera";
    return;
  }
  if (!ViewChanged(stabilizer, viewModel, *perspective, paramsDirty, true)) return;

  const double t =
      stabilizer ? stabilizer->ToGyroTimeMs(clipTime, 0) : clipTime.segmentSrcTime.ToMs();
  constexpr const char* kFunction =
      "qelrender::DynamicVertexSingleFisheyeRenderObject::UpdateDynamicSingleFisheyeSphere";
  if (!ClockFinite(t, kFunction)) return;
  double sweep = 0.0;
  // Outside the range the stabiliser covers, the sweep stays 0, so all vertices are asked at the
  // same time t and the frame turns as one piece.
  if (stabilizer && !stabilizer->CheckIfOutofBoundry(clipTime, true)) {
    sweep = stabilizer->GetSweepTimeMs();
  }

  perspective->CopyProjectionTo(cullView_);
  // Opens the culling view wider than the drawn one. The corner test below has no margin of its
  // own, so this is what keeps triangles at the edge of the picture.
  cullView_.SetFov(cullView_.GetFov() + 0.17453292f);
  const glm::mat4 orientation =
      stabilizer ? glm::mat4_cast(stabilizer->GetStabilizerQuaternion(t)) : glm::mat4(1.0f);
  const qelengine::Frustum frustum = ViewFrustum(cullView_, viewModel, orientation);

  // Culling would cut triangles that the sweep turns into view when the camera turns fast.
  bool cull = true;
  const double span = std::abs(sweep);
  // An infinite sweep comes this way too, which keeps the sample count below from being computed
  // from it. Its capture times are not finite, so TurnTimedVertices then refuses the update.
  if (stabilizer && static_cast<float>(span) > 1e-6f && !(span <= kLongestSampledSweepMs)) {
    // No turn is measured over such a sweep: the whole sphere is drawn.
    cull = false;
  } else if (stabilizer && static_cast<float>(span) > 1e-6f) {
    // One sample every 0.5 ms from the start of the sweep: a span of 20 ms gives 40 samples, from
    // t - 10 to t + 9.5.
    const int samples = static_cast<int>(std::ceil(2 * span));
    times_.resize(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) times_[i] = t - span / 2 + i * 0.5;
    const std::vector<glm::quat> turns = stabilizer->GetMultipleStabilizerQuaternions(times_);
    float largest = 0;
    for (size_t i = 1; i < turns.size(); ++i) {
      // The w of the turn between two neighbouring samples is the cosine of half its angle, so the
      // acos is compared with a half-angle. The clamp keeps rounding slightly past 1 from giving
      // NaN. The limit of 0.002762 means a turn of about 0.0055 radians in 0.5 ms, roughly 630
      // degrees per second.
      const glm::quat relative = glm::inverse(turns[i - 1]) * turns[i];
      largest = std::max(largest, std::abs(std::acos(std::clamp(relative.w, -1.0f, 1.0f))));
    }
    if (largest > kMaxTurnPerSample) cull = false;
  }

  BeginUpdate();
  for (const Triangle& triangle : triangles_) {
    // The frustum stands for the orientation at t alone, which is why this test is bypassed when
    // the camera turns too fast during the sweep.
    if (cull && !frustum.IsPointInside(positions_[triangle[0]]) &&
        !frustum.IsPointInside(positions_[triangle[1]]) &&
        !frustum.IsPointInside(positions_[triangle[2]])) {
      continue;
    }
    for (const uint16_t v : triangle) {
      indices_.push_back(v);
      if (seen_[v]) continue;
      seen_[v] = 1;
      timed_.push_back(
          {v, TimedVertex::kNoPartner, positions_[v].z, t - sweep / 2 + texCoords_[v].y * sweep});
    }
  }
  // Uploading only after success keeps the index list and the rotations in step: both come from
  // this update or both from an earlier one.
  if (TurnTimedVertices(stabilizer, kFunction)) {
    UploadUpdate();
  }
}

void DynamicVertexSingleFisheyeRenderObject::ApplyUniforms(
    const std::shared_ptr<MediaTexture>& mediaTexture) {
  ApplyTexFormatBlock(texFormatParam_, mediaTexture);
}

}  // namespace qelrender
