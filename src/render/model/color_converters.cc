/*
 * Draws a quad over the whole viewport with a fragment program that turns YUV planes into RGB. The
 * base class builds mesh, shader and pipeline in Setup, asking the subclass for its program,
 * vertex usage and fragment parameters; SetInputTextures fills the texture slots, and Draw binds
 * it all and uploads the two parameter blocks kept on the CPU. A subclass's program, texture count
 * and parameter layout must agree, since nothing here checks one against the other.
 */
#include "render/model/color_converters.h"

#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "base/log.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/pipeline_setup.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

// The rectangle and external programs subtract this from the chroma themselves.
constexpr float kShaderChromaOffset = 0.50196f;

const qelengine::VertexLayout& QuadLayout() {
  static const qelengine::VertexLayout layout(
      {{qelengine::VertexAttr::Position, qelengine::VertexFormat::Float2},
       {qelengine::VertexAttr::TexCoord0, qelengine::VertexFormat::Float2}});
  return layout;
}

// (x, y, u, v) of the strip's four corners; texture coordinates scaled by the size.
std::vector<float> QuadVertices(float uScale, float vScale) {
  return {-1, -1, 0, 0, -1, 1, 0, vScale, 1, -1, uScale, 0, 1, 1, uScale, vScale};
}

// glm stores a matrix column by column, so floats 12 to 15 are the constant column.
std::vector<float> MatrixFloats(const glm::mat4& m) {
  const float* p = glm::value_ptr(m);
  return std::vector<float>(p, p + 16);
}

void Upload(qelengine::Gfx* gfx, const qelengine::ShaderSetup& setup, ShaderStage::Code stage,
            const std::vector<float>& values) {
  // A program with no uniform block at slot 0 of this stage gives a negative index and gets no
  // upload.
  const int index = setup.FindUniformBlockIndex(stage, 0);
  if (index < 0) return;
  // The byte count comes from the vector, 64 for a bare matrix and 80 with the chroma row, so the
  // vector must fill the block the program declares.
  gfx->ApplyUniformBlock(stage, 0, setup.UniformBlockLayoutHash(index),
                         reinterpret_cast<const uint8_t*>(values.data()),
                         static_cast<int32_t>(values.size() * sizeof(float)));
}

bool HasTextures(const std::vector<qelengine::Id>& textures, size_t count) {
  // Surplus textures pass; callers read the first `count` and ignore the rest.
  if (textures.size() >= count) return true;
  LOG(E) << "converter needs " << count << " textures, got " << textures.size();
  return false;
}

}  // namespace

QuadConverter::QuadConverter(int inputTextureType, bool nv12Input, const glm::mat4& colorMatrix,
                             float chromaOffset)
    : ColorConverter(inputTextureType, nv12Input, colorMatrix, chromaOffset),
      vertexParams_(MatrixFloats(glm::mat4(1.0f))) {}

QuadConverter::~QuadConverter() {
  // A valid label means Setup ran to its end. The stored context is used once more here, so it
  // must outlive the converter.
  if (label_.IsValid() && appContext_ != nullptr) appContext_->gfx()->DestroyResources(label_);
}

// The virtual hooks are called here because a base constructor cannot reach a subclass's
// overrides. A null context leaves the label invalid, so Setup can be called again with a real
// one.
void QuadConverter::Setup(qelengine::AppContext* context) {
  // A second set of GPU objects would replace the label of the first, which nothing would free.
  if (label_.IsValid()) {
    LOG(E) << "colour converter is set up already";
    return;
  }
  ColorConverter::Setup(context);
  qelengine::Gfx* g = gfx("Setup");
  if (g == nullptr) return;
  fragmentParams_ = FragmentParams();
  // Everything created up to the pop shares one label; a return in between would leave the push
  // unmatched and the objects without an owner.
  g->PushResourceLabel();
  qelengine::MeshSetup mesh = qelengine::MeshSetup::FromData(VertexUsage());
  mesh.Layout = QuadLayout();
  mesh.NumVertices = 4;
  mesh.AddPrimitiveGroup(qelengine::PrimitiveGroup(0, 4));
  const std::vector<float> vertices = QuadVertices(1.0f, 1.0f);
  bindings_.Meshes[0] =
      g->CreateMesh(mesh, vertices.data(), static_cast<int32_t>(vertices.size() * sizeof(float)));
  setup_ = ProgramSetup();
  const qelengine::Id shader = g->CreateShader(setup_);
  qelengine::PipelineSetup pipeline =
      qelengine::PipelineSetup::FromVertexLayout(QuadLayout(), shader);
  pipeline.BlendState.DepthFormat = qelengine::PixelFormat::InvalidPixelFormat;
  // As a strip the four corners make two triangles; a triangle list would need six vertices.
  pipeline.PrimType = qelengine::PrimitiveType::TriangleStrip;
  bindings_.Pipeline = g->CreatePipeline(pipeline);
  label_ = g->PopResourceLabel();
}

void QuadConverter::Draw() {
  qelengine::Gfx* g = gfx("Draw");
  if (g == nullptr) return;
  g->ApplyDrawResources(bindings_);
  Upload(g, setup_, ShaderStage::VS, vertexParams_);
  Upload(g, setup_, ShaderStage::FS, fragmentParams_);
  g->Draw(0, 1);
}

void YuvToRgbConverter::SetInputTextures(const std::vector<qelengine::Id>& textures, int, int) {
  const size_t count = IsNV12Input() ? 2 : 3;
  if (!HasTextures(textures, count)) return;
  for (size_t i = 0; i < count; ++i) bindings_.FSTextures[i] = textures[i];
}

qelengine::ShaderSetup YuvToRgbConverter::ProgramSetup() const {
  return IsNV12Input() ? NV12ToRGBProgram::Setup() : YUV420PToRGBProgram::Setup();
}

std::vector<float> YuvToRgbConverter::FragmentParams() const {
  std::vector<float> params = MatrixFloats(GetColorMatrix());
  // The offset takes the first float of a padded row of four: 16 + 4 = 20 floats, 80 bytes.
  params.insert(params.end(), {GetChromaOffset(), 0.0f, 0.0f, 0.0f});
  return params;
}

void OpenGLTextureRectNV12ToRgbConverter::SetInputTextures(
    const std::vector<qelengine::Id>& textures, int width, int height) {
  if (!HasTextures(textures, 2)) return;
  bindings_.FSTextures[0] = textures[0];
  bindings_.FSTextures[1] = textures[1];
  // A 1 by 1 frame matches the starting size, and the quad from Setup already has coordinates 0 to
  // 1.
  if (width == inputWidth_ && height == inputHeight_) return;
  // Without the quad there is nothing to rewrite: the size stays, so that the first frame after
  // Setup rewrites it.
  qelengine::Gfx* g = gfx("SetInputTextures");
  if (g == nullptr) return;
  inputWidth_ = width;
  inputHeight_ = height;
  const std::vector<float> vertices =
      QuadVertices(static_cast<float>(width), static_cast<float>(height));
  // Replaces all 16 floats in place; a 1920 by 1080 frame puts the last corner at (1920, 1080).
  g->UpdateVertices(bindings_.Meshes[0], vertices.data(),
                    static_cast<int32_t>(vertices.size() * sizeof(float)));
}

qelengine::ShaderSetup OpenGLTextureRectNV12ToRgbConverter::ProgramSetup() const {
  return TextureRectNV12ToRGBProgram::Setup();
}

std::vector<float> OpenGLTextureRectNV12ToRgbConverter::FragmentParams() const {
  // The program subtracts a fixed offset; a frame with another one (low-bit 10-bit samples) has
  // the difference folded into the matrix's constant column, keeping the 64-byte block.
  glm::mat4 m = GetColorMatrix();
  // The program computes u - 0.50196; adding the shift gives u - offset. With an offset of 0.5 the
  // shift is 0.00196, and it reaches the result through the U and V columns, m[1] and m[2].
  const float shift = kShaderChromaOffset - GetChromaOffset();
  m[3] += (m[1] + m[2]) * shift;
  return MatrixFloats(m);
}

void OpenGLOESToRgbConverter::SetInputTextures(const std::vector<qelengine::Id>& textures, int,
                                               int) {
  if (!HasTextures(textures, 1)) return;
  bindings_.FSTextures[0] = textures[0];
}

qelengine::ShaderSetup OpenGLOESToRgbConverter::ProgramSetup() const {
  return OESToRGBProgram::Setup();
}

std::vector<float> OpenGLOESToRgbConverter::FragmentParams() const {
  return MatrixFloats(GetColorMatrix());
}

}  // namespace qelrender
