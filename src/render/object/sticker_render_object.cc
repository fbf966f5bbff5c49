/*
 * Blends a sticker picture over the scene, centred on a direction from the sphere's centre. The
 * object holds the parameters and one of two meshes: a flat plane, whose shader gets the inverse
 * placement, or a sphere patch, which the placement itself moves. SetupResources takes mesh,
 * shader and pipeline changes from that mesh, then makes the texture; OnRender works out the
 * placement anew and hands it to ApplyUniforms. The define has to precede the glm includes, since
 * glm's gtx headers ask for it.
 */
#define GLM_ENABLE_EXPERIMENTAL
#include "render/object/sticker_render_object.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "base/log.h"
#include "engine/gfx/gfx_module_state.h"
#include "engine/scene/camera.h"
#include "render/model/texture_util.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr int32_t kPlaneColumns = 100;
constexpr int32_t kPlaneRows = 50;
constexpr int32_t kPatchCells = 20;
constexpr uint32_t kVsHash = 0x6cafa8a9;
constexpr uint32_t kPlaneFsHash = 0x4a77c471;
constexpr float kHalfPi = 1.5707964f;
constexpr float kEpsilon = 1.1920929e-7f;

// An empty mesh becomes an invalid id, which SetupResources reports as a failure.
qelengine::Id CreateFrom(qelengine::Gfx& gfx, const MeshData& mesh) {
  if (mesh.Setup.NumVertices == 0) return qelengine::Id::InvalidId();
  return gfx.CreateMesh(mesh.Setup, mesh.Data.Data(), mesh.Data.Size());
}

// Turns the nadir (0, -1, 0) onto `location`, a unit vector. The shortest rotation, or yaw and
// pitch, which keeps the sticker upright about the vertical axis.
glm::mat4 Placement(const float location[3], bool shortestArc) {
  const float x = location[0], y = location[1], z = location[2];
  if (shortestArc) {
    // Cosine of the angle between the nadir and `location`: their dot product.
    const float d = -y;
    glm::quat q;
    // Here s would be 0 or nearly so, and the divisions below would fail; every horizontal axis is
    // equally short, so one is picked.
    if (d < -1.0f + kEpsilon) {
      // Straight up: half a turn about x.
      q = glm::quat(std::cos(kHalfPi), std::sin(kHalfPi), 0.0f, 0.0f);
    } else {
      // s is twice the cosine of half the angle, and (-z, 0, x) is the cross product of nadir and
      // location. For (1, 0, 0), s = 1.414 and the quaternion is 0.707 + 0.707 k, a quarter turn
      // about z that takes (0, -1, 0) to (1, 0, 0).
      const float s = std::sqrt((1.0f + d) * 2.0f);
      q = glm::quat(s / 2.0f, -z / s, 0.0f, x / s);
    }
    return glm::mat4_cast(q);
  }
  // alpha lifts the nadir towards -z, then beta turns it to the heading. For (1, 0, 0) both are 90
  // degrees: (0, -1, 0) goes to (0, 0, -1) and then to (1, 0, 0).
  const float alpha = std::atan2(std::sqrt(x * x + z * z), -y);
  const float beta = std::atan2(x, -z);
  return glm::rotate(glm::mat4(1.0f), -beta, glm::vec3(0, 1, 0)) *
         glm::rotate(glm::mat4(1.0f), alpha, glm::vec3(1, 0, 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Flat picture.

qelengine::Id PlaneStickerMesh::CreateShader(qelengine::Gfx& gfx) {
  return gfx.CreateShader(StickerFlattenProgram::Setup());
}

// The plane is the same for every radius and span; the spans reach the fragment shader through
// fsParam_, so this has to run before ApplyUniforms.
qelengine::Id PlaneStickerMesh::CreateMesh(qelengine::Gfx& gfx, float /*radius*/, float widthAngle,
                                           float heightAngle) {
  // A span of no number or infinite covers nothing, as its sphere patch has no vertex to draw.
  fsParam_.x = std::isfinite(widthAngle) ? widthAngle : 0.0f;
  fsParam_.y = std::isfinite(heightAngle) ? heightAngle : 0.0f;
  return CreateFrom(
      gfx, BuildPlane(1.0f, kPlaneColumns, kPlaneRows, TexturedMeshLayout(), glm::mat3(1.0f)));
}

void PlaneStickerMesh::SetupPipeline(qelengine::PipelineSetup& /*setup*/) {}

void PlaneStickerMesh::ApplyUniforms(qelengine::Gfx& gfx, const glm::mat4& mvp,
                                     const glm::mat4& model) {
  vsParam_[0] = mvp;
  // Scaling on the right mirrors the sticker in its own axes, before it is placed, so its location
  // does not move.
  const glm::mat4 placed = mirror_ ? glm::scale(model, glm::vec3(-1.0f, 1.0f, 1.0f)) : model;
  // Equals the inverse of transform_ * placed: it takes a scene direction back into the sticker's
  // own frame. Both matrices must be invertible.
  vsParam_[1] = glm::inverse(placed) * glm::inverse(transform_);
  gfx.ApplyUniformBlock(ShaderStage::VS, 0, kVsHash, reinterpret_cast<const uint8_t*>(vsParam_),
                        sizeof(vsParam_));
  gfx.ApplyUniformBlock(ShaderStage::FS, 0, kPlaneFsHash,
                        reinterpret_cast<const uint8_t*>(&fsParam_), sizeof(fsParam_));
}

// ---------------------------------------------------------------------------------------------
// Sphere patch.

MeshData SphereStickerMesh::BuildMesh(float radius, float widthAngle, float heightAngle) {
  return BuildSpherePatch(radius, widthAngle, heightAngle, kPatchCells, kPatchCells,
                          TexturedMeshLayout(), glm::mat4(1.0f));
}

qelengine::Id SphereStickerMesh::CreateShader(qelengine::Gfx& gfx) {
  return gfx.CreateShader(NormalProgram2::Setup());
}

qelengine::Id SphereStickerMesh::CreateMesh(qelengine::Gfx& gfx, float radius, float widthAngle,
                                            float heightAngle) {
  return CreateFrom(gfx, BuildMesh(radius, widthAngle, heightAngle));
}

// Shows the patch from its back side only; the flat mesh leaves the cull state as it was given.
void SphereStickerMesh::SetupPipeline(qelengine::PipelineSetup& setup) {
  setup.RasterizerState.CullFaceEnabled = true;
  setup.RasterizerState.CullFace = qelengine::Face::Front;
}

void SphereStickerMesh::ApplyUniforms(qelengine::Gfx& gfx, const glm::mat4& mvp,
                                      const glm::mat4& model) {
  // The patch is moved by its vertices, so the placement joins the projection. The second matrix
  // is the texture transform that SetMirror stored, uploaded with it.
  vsParam_[0] = mvp * model;
  gfx.ApplyUniformBlock(ShaderStage::VS, 0, kVsHash, reinterpret_cast<const uint8_t*>(vsParam_),
                        sizeof(vsParam_));
}

void SphereStickerMesh::SetMirror(bool mirror) {
  // u' = 1 - u.
  vsParam_[1] = mirror ? glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f)) *
                             glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f))
                       : glm::mat4(1.0f);
}

// ---------------------------------------------------------------------------------------------
// The object.

StickerRenderObject::StickerRenderObject(float radius, const StickerParam& param, int32_t meshKind,
                                         const std::string& name)
    : qelengine::RenderObject(name, glm::vec3(0, 1, 0)),
      radius_(radius),
      param_(param),
      meshKind_(meshKind) {
  // Any kind other than kSphereMesh gets the flat mesh.
  if (meshKind_ == kSphereMesh) {
    mesh_ = std::make_unique<SphereStickerMesh>();
  } else {
    mesh_ = std::make_unique<PlaneStickerMesh>();
  }
  // The mesh keeps its own mirror state, so it is told here and again on each SetMirror.
  mesh_->SetMirror(param_.mirrored);
}

StickerRenderObject::~StickerRenderObject() {
  // Tested in this order because gfx() is only asked for once there is a context. The label stands
  // for everything made along with the texture.
  if (textureLabel_.IsValid() && appContext_ != nullptr && gfx().IsValid()) {
    gfx().DestroyResources(textureLabel_);
  }
}

int StickerRenderObject::SetupResources() {
  // The same angle is used for width and height, so the sticker spans a square.
  drawResources_.Meshes[0] = mesh_->CreateMesh(gfx(), radius_, param_.size, param_.size);
  const qelengine::Id shader = mesh_->CreateShader(gfx());
  if (!shader.IsValid()) return -1;
  if (!drawResources_.Meshes[0].IsValid()) {
    LOG(E) << Name() << ": the sticker mesh could not be built";
    return -1;
  }
  qelengine::PipelineSetup setup =
      qelengine::PipelineSetup::FromVertexLayout(TexturedMeshLayout(), shader);
  const qelengine::_priv::gfxModuleState* state = gfx().GetState();
  setup.RasterizerState.SampleCount = state ? state->gfxSetup.SampleCount : 1;
  setup.BlendState.BlendEnabled = true;
  setup.BlendState.SrcFactorRGB = qelengine::BlendFactor::SrcAlpha;
  setup.BlendState.DstFactorRGB = qelengine::BlendFactor::OneMinusSrcAlpha;
  setup.BlendState.OpRGB = qelengine::BlendOperation::Add;
  // The destination keeps its alpha.
  setup.BlendState.SrcFactorAlpha = qelengine::BlendFactor::Zero;
  setup.BlendState.DstFactorAlpha = qelengine::BlendFactor::One;
  setup.BlendState.OpAlpha = qelengine::BlendOperation::Add;
  setup.BlendState.ColorWriteMask = qelengine::PixelChannel::RGBA;
  setup.BlendState.DepthFormat = qelengine::PixelFormat::DEPTH;
  // The default depth state: always passes, writes nothing, so the sticker covers what is drawn.
  setup.PrimType = qelengine::PrimitiveType::Triangles;
  // Comes after the shared settings and before the pipeline is made, so that the mesh can override
  // them.
  mesh_->SetupPipeline(setup);
  drawResources_.Pipeline = gfx().CreatePipeline(setup);
  // Makes the texture for an image that was given before there was a context. Without an image
  // setup still succeeds, and OnRender draws nothing until one is set.
  SetImageAsset(param_.image);
  return 0;
}

// May be called before or after setup. A null image leaves the current texture in place.
void StickerRenderObject::SetImageAsset(const std::shared_ptr<ImageAsset>& image) {
  param_.image = image;
  // Before Init the texture is made by SetupResources.
  if (image == nullptr || appContext_ == nullptr) return;
  if (textureLabel_.IsValid()) gfx().DestroyResources(textureLabel_);
  // Whatever is created up to the matching pop shares one label, so a single DestroyResources call
  // releases it. The push and pop must stay paired.
  gfx().PushResourceLabel();
  qelengine::TextureSetup hint = qelengine::TextureSetup::FromPixelData(
      1, 1, 1, qelengine::PixelFormat::RGBA8, qelengine::TextureSetup());
  // Clamping keeps linear filtering from mixing in the opposite edge of the picture.
  hint.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
  hint.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
  hint.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
  hint.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
  qelengine::TextureSetup used;
  const qelengine::Id texture = CreateTextureWithAsset(&gfx(), image, hint, used, true);
  textureLabel_ = gfx().PopResourceLabel();
  drawResources_.FSTextures[0] = texture;
}

// Placement expects a unit vector and nothing here normalises it. The next OnRender picks the new
// values up.
void StickerRenderObject::SetLocation(float x, float y, float z) {
  param_.location[0] = x;
  param_.location[1] = y;
  param_.location[2] = z;
}

// In radians, as glm::rotate takes it.
void StickerRenderObject::SetAngle(float angle) { param_.angle = angle; }

void StickerRenderObject::SetMirror(bool mirror) {
  param_.mirrored = mirror;
  mesh_->SetMirror(mirror);
}

void StickerRenderObject::SetRotation(const glm::mat4& rotation) {
  if (meshKind_ == kSphereMesh) {
    // The node's own decomposition keeps only the translation; the turn and the scale are the
    // point of the call.
    SetFromMatrix(rotation);
    glm::vec3 scale, translation, skew;
    glm::quat turn;
    glm::vec4 perspective;
    // When the matrix cannot be decomposed, for instance a singular one, the node keeps its
    // previous turn and scale.
    if (glm::decompose(rotation, scale, turn, translation, skew, perspective)) {
      SetQuaternion(turn);
      SetScale(scale);
    }
  } else {
    // The flat mesh needs the inverse of this matrix in its shader, so it goes to the mesh and not
    // into the node's world matrix.
    mesh_->SetTransform(rotation);
  }
}

// The angle is applied first, about the vertical axis. That axis passes through the nadir, so the
// sticker spins in place and Placement then carries it to its location.
glm::mat4 StickerRenderObject::ModelMatrix() const {
  return Placement(param_.location, param_.alignToLocation) *
         glm::rotate(glm::mat4(1.0f), param_.angle, glm::vec3(0, 1, 0));
}

int StickerRenderObject::OnRender(qelengine::Camera* camera) {
  // No texture yet, or its creation failed: nothing is drawn.
  if (!drawResources_.FSTextures[0].IsValid()) return -1;
  gfx().ApplyDrawResources(drawResources_);
  // The world matrix carries what SetRotation stored in the node; the placement is passed
  // separately because the two meshes use it differently.
  const glm::mat4 mvp = camera->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix();
  mesh_->ApplyUniforms(gfx(), mvp, ModelMatrix());
  gfx().Draw(0, 1);
  return 0;
}

}  // namespace qelrender
