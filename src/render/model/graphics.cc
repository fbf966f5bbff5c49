/*
 * Draws a texture on one shared quad: plain, box filtered, with repeated or mirrored padding, or
 * from pixels in memory. Each draw first checks its input, and logs and returns when it is
 * unusable. It then asks for a pipeline that fits the current display, packs its uniform values
 * into float arrays, binds, uploads and draws. The padded draws fall back to DrawQuad when the
 * sizes leave nothing to pad, and DrawBitmap ends in DrawQuad once its texture is filled. The quad
 * is made in the constructor and destroyed by Release, so drawing must happen between the two.
 */
#include "render/model/graphics.h"

#include <cmath>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>

#include "base/log.h"
#include "engine/core/check.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/pipeline_setup.h"
#include "render/object/geometry_builder.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

// The mesh and the pipelines are both built from this one layout, because their vertex formats
// must agree: three position floats and two texture coordinates, 20 bytes a vertex.
const qelengine::VertexLayout& QuadLayout() {
  static const qelengine::VertexLayout layout(
      {{qelengine::VertexAttr::Position, qelengine::VertexFormat::Float3},
       {qelengine::VertexAttr::TexCoord0, qelengine::VertexFormat::Float2}});
  return layout;
}

// Runs for each draw, so a change of display formats or sample count is picked up by the next one.
// These values come from the display because a pipeline has to match the target it renders to.
qelengine::Id PipelineFor(qelengine::Gfx* gfx, const qelengine::ShaderSetup& program,
                          const qelengine::DisplayInfo& display) {
  const qelengine::Id shader = gfx->FindOrCreateShader(program);
  qelengine::PipelineSetup setup = qelengine::PipelineSetup::FromVertexLayout(QuadLayout(), shader);
  setup.BlendState.ColorFormat = display.ColorFormat;
  setup.BlendState.DepthFormat = display.DepthFormat;
  setup.RasterizerState.SampleCount = display.SampleCount;
  setup.DepthStencilState.DepthWriteEnabled = true;
  // With this comparison the quad is never rejected by depth already in the buffer, and it
  // overwrites that depth wherever it lands.
  setup.DepthStencilState.DepthCmpFunc = qelengine::CompareFunc::Always;
  setup.PrimType = qelengine::PrimitiveType::Triangles;
  return gfx->FindOrCreatePipeline(setup);
}

// Position transform, then texture matrix: 128 bytes.
std::vector<float> QuadVertexParams(const Graphics::DrawParams& params, bool withTextureMatrix) {
  glm::mat4 position(1.0f);
  // Negating the y scale turns the quad upside down: a vertex at y = 1 goes to y = -1.
  if (params.flipY.value_or(false)) position[1][1] = -1.0f;
  // The padded draws pass false, so a texture matrix in their params has no effect on them.
  const glm::mat4 texture =
      withTextureMatrix ? params.textureMatrix.value_or(glm::mat4(1.0f)) : glm::mat4(1.0f);
  // Each matrix goes in column by column, 16 floats apiece. The callers pass the total of 32
  // floats as a fixed 128 bytes, so a change of length here must be made there too.
  std::vector<float> values(glm::value_ptr(position), glm::value_ptr(position) + 16);
  values.insert(values.end(), glm::value_ptr(texture), glm::value_ptr(texture) + 16);
  return values;
}

float SwapFlag(const Graphics::DrawParams& params) {
  return params.swapRedBlue.value_or(false) ? 1.0f : 0.0f;
}

// Whether a draw has a live texture to sample and a viewport of pixels that an int holds; logs,
// naming `call`, why not. The engine stops the program at an id that names no texture.
bool CanDraw(qelengine::Gfx* g, const qelengine::Id& texture, const Graphics::DrawParams& params,
             const char* call) {
  // The order matters: the state is queried only once the id is known to be valid and to name a
  // texture.
  if (!texture.IsValid() || texture.type() != qelengine::GfxResourceType::Texture ||
      g->QueryResourceInfo(texture).State != qelengine::ResourceState::Valid) {
    LOG(E) << call << ": no texture to draw";
    return false;
  }
  if (params.viewport.has_value() && !IsPixelRectangle(*params.viewport)) {
    const glm::vec4& v = *params.viewport;
    LOG(E) << call << ": a viewport of " << v.x << ", " << v.y << ", " << v.z << ", " << v.w
           << " is no rectangle of pixels";
    return false;
  }
  return true;
}

// Padding kinds of CreatePaddingPipeline.
constexpr int kRepeatPadding = 1;
constexpr int kMirrorPadding = 2;

// Whether both sizes of a padded draw are positive; logs the refusal when not.
bool PaddingSizesPositive(const glm::vec2& imageSize, const glm::vec2& bufferSize) {
  // Written as a negated "all positive" so that a NaN, which fails every comparison, is refused as
  // well.
  if (!(imageSize.x > 0 && imageSize.y > 0 && bufferSize.x > 0 && bufferSize.y > 0)) {
    LOG(E) << "Error: image/buffer size should greater than zero. Please check.";
    return false;
  }
  // The pads are whole pixels in an int: sizes from 2^31 on, infinite ones too, have none.
  constexpr float kBeyondInt = 2147483648.0f;
  // The largest float below 2^31 is 2147483520, which an int holds. The difference of two positive
  // sizes under the limit stays in range too, so the callers can cast their pads to int.
  if (imageSize.x < kBeyondInt && imageSize.y < kBeyondInt && bufferSize.x < kBeyondInt &&
      bufferSize.y < kBeyondInt) {
    return true;
  }
  LOG(E) << "padding of a " << imageSize.x << "x" << imageSize.y << " image in a " << bufferSize.x
         << "x" << bufferSize.y << " buffer: sizes past 2^31 pixels draw nothing";
  return false;
}

}  // namespace

// The negated comparison also refuses NaN and infinities. BindQuad depends on this answer, because
// converting a float beyond the int range is undefined in C++. Negative positions and sizes of
// zero pass.
bool IsPixelRectangle(const glm::vec4& viewport) {
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(viewport[i]) < 2147483648.0f)) return false;
  }
  return true;
}

Graphics::Graphics(qelengine::AppContext* context) : appContext_(context) {
  qelengine::Gfx* g = gfx();
  // What is created between the push and the pop belongs to one label, which lets Release destroy
  // it in a single call.
  g->PushResourceLabel();
  const MeshData plane = BuildPlane(1.0f, 1, 1, QuadLayout(), glm::mat3(1.0f));
  quadMesh_ = g->CreateMesh(plane.Setup, plane.Data.Data(), plane.Data.Size());
  label_ = static_cast<int32_t>(g->PopResourceLabel().Value());
}

Graphics::~Graphics() { Release(); }

// A second call does nothing, so the destructor may follow an explicit Release. The first call
// reaches the engine through the app context, which must therefore still be alive.
void Graphics::Release() {
  if (label_ == -1) return;
  gfx()->DestroyResources(qelengine::ResourceLabel(static_cast<uint32_t>(label_)));
  label_ = -1;
}

qelengine::Gfx* Graphics::gfx() const {
  QEL_ASSERT(this->appContext_);
  return appContext_->gfx();
}

qelengine::Id Graphics::CreateQuadPipeline(const qelengine::DisplayInfo& display) {
  return PipelineFor(gfx(), QuadProgram::Setup(), display);
}

qelengine::Id Graphics::CreateNormalPipeline(const qelengine::DisplayInfo& display) {
  return PipelineFor(gfx(), NormalProgram::Setup(), display);
}

// An unknown kind yields an invalid id rather than a default pipeline; DrawPadded is given just
// the two constants above.
qelengine::Id Graphics::CreatePaddingPipeline(const qelengine::DisplayInfo& display, int kind) {
  switch (kind) {
    case kRepeatPadding:
      return PipelineFor(gfx(), RepeatPaddingProgram::Setup(), display);
    case kMirrorPadding:
      return PipelineFor(gfx(), MirrorPaddingProgram::Setup(), display);
    default:
      return qelengine::Id::InvalidId();
  }
}

// Leaves the pipeline, quad, texture and viewport set, after which the callers upload uniforms and
// draw. Without a viewport in the params the quad covers the whole framebuffer.
void Graphics::BindQuad(const qelengine::Id& pipeline, const qelengine::Id& texture,
                        const DrawParams& params) {
  qelengine::Gfx* g = gfx();
  qelengine::DrawBindings bindings;
  bindings.Pipeline = pipeline;
  bindings.Meshes[0] = quadMesh_;
  bindings.FSTextures[0] = texture;
  g->ApplyDrawResources(bindings);
  const qelengine::DisplayInfo& display = g->GetDisplayInfo();
  if (params.viewport.has_value()) {
    const glm::vec4& v = *params.viewport;
    // The casts drop the fraction, so 10.7 becomes 10 and -0.5 becomes 0. CanDraw must have
    // accepted the viewport before this point.
    g->ApplyViewPort(static_cast<int32_t>(v.x), static_cast<int32_t>(v.y),
                     static_cast<int32_t>(v.z), static_cast<int32_t>(v.w), false);
  } else {
    g->ApplyViewPort(0, 0, display.FramebufferWidth, display.FramebufferHeight, false);
  }
}

// Both parameter blocks are read as raw bytes, so each buffer must hold at least the count passed
// with it. One block per stage is all this handles, which is why DrawQuadBoxFiltered, with two
// fragment blocks, makes its own calls.
void Graphics::Draw(const qelengine::Id& pipeline, const qelengine::Id& texture,
                    const DrawParams& params, const void* vsParams, int vsBytes, int fsSlot,
                    const void* fsParams, int fsBytes) {
  BindQuad(pipeline, texture, params);
  qelengine::Gfx* g = gfx();
  g->ApplyUniformBlock(ShaderStage::VS, 0, 0, static_cast<const uint8_t*>(vsParams), vsBytes);
  g->ApplyUniformBlock(ShaderStage::FS, fsSlot, 0, static_cast<const uint8_t*>(fsParams), fsBytes);
  g->Draw(0, 1);
}

void Graphics::DrawQuad(const qelengine::Id& texture, const DrawParams& params) {
  if (!CanDraw(gfx(), texture, params, "DrawQuad")) return;
  const qelengine::Id pipeline = CreateQuadPipeline(gfx()->GetDisplayInfo());
  const std::vector<float> vs = QuadVertexParams(params, true);
  // The flag takes the first of four floats and zeros fill the rest, making the 16 bytes passed
  // below.
  const float fs[4] = {SwapFlag(params), 0, 0, 0};
  Draw(pipeline, texture, params, vs.data(), 128, 0, fs, 16);
}

void Graphics::DrawQuadBoxFiltered(const qelengine::Id& texture, const DrawParams& params) {
  qelengine::Gfx* g = gfx();
  if (!CanDraw(g, texture, params, "DrawQuadBoxFiltered")) return;
  const qelengine::DisplayInfo& display = g->GetDisplayInfo();
  const qelengine::Id pipeline = CreateNormalPipeline(display);
  // Position transform, projection type 1 without transition, identity transition matrix.
  std::vector<float> vs(44, 0.0f);
  glm::mat4 position(1.0f);
  if (params.flipY.value_or(false)) position[1][1] = -1.0f;
  std::copy(glm::value_ptr(position), glm::value_ptr(position) + 16, vs.begin());
  vs[16] = 1.0f;
  const glm::mat4 identity(1.0f);
  std::copy(glm::value_ptr(identity), glm::value_ptr(identity) + 16, vs.begin() + 20);
  // Two identity matrices, the box size in texels, the texture size.
  const qelengine::TextureSetup tex = g->QueryTextureSetup(texture);
  std::vector<float> format(40, 0.0f);
  std::copy(glm::value_ptr(identity), glm::value_ptr(identity) + 16, format.begin());
  std::copy(glm::value_ptr(identity), glm::value_ptr(identity) + 16, format.begin() + 16);
  // A texture 4000 texels wide on a framebuffer 1000 pixels wide gives a box 4 texels wide.
  format[34] = static_cast<float>(tex.Width) / static_cast<float>(display.FramebufferWidth);
  format[35] = static_cast<float>(tex.Height) / static_cast<float>(display.FramebufferHeight);
  format[36] = static_cast<float>(tex.Width);
  format[37] = static_cast<float>(tex.Height);
  const float fs[4] = {-1.0f, SwapFlag(params), 0, 0};

  BindQuad(pipeline, texture, params);
  g->ApplyUniformBlock(ShaderStage::VS, 0, 0, reinterpret_cast<const uint8_t*>(vs.data()), 176);
  g->ApplyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(format.data()), 160);
  g->ApplyUniformBlock(ShaderStage::FS, 1, 0, reinterpret_cast<const uint8_t*>(fs), 16);
  g->Draw(0, 1);
}

void Graphics::DrawQuadWithRepeatPadding(const qelengine::Id& texture, const DrawParams& params,
                                         const glm::vec2& imageSize, const glm::vec2& bufferSize) {
  if (!CanDraw(gfx(), texture, params, "DrawQuadWithRepeatPadding")) return;
  if (!PaddingSizesPositive(imageSize, bufferSize)) return;
  const int d = static_cast<int>(bufferSize.x - imageSize.x);
  // Repeat padding only widens the image, by at least one whole pixel, and the heights must be
  // exactly equal. Widths of 1920 and 1920.5 give d = 0 and so the plain draw.
  if (d < 1 || imageSize.y != bufferSize.y) {
    LOG(E) << "Error: repeat-padding-drawQuad failed by size-not-match, fallback to no-padding "
              "drawQuad.";
    DrawQuad(texture, params);
    return;
  }
  // The pads are fractions of the image width. An image of 1920 in a buffer of 1925 has d = 5,
  // split into 2 and 3, giving 2/1920 and 3/1920. Taking the second pad as d - d / 2 keeps the odd
  // pixel, so the two always add up to d.
  const float fs[4] = {static_cast<float>(d / 2) / imageSize.x,
                       static_cast<float>(d - d / 2) / imageSize.x, SwapFlag(params), 0};
  DrawPadded(kRepeatPadding, texture, params, fs);
}

void Graphics::DrawQuadWithMirrorPadding(const qelengine::Id& texture, const DrawParams& params,
                                         const glm::vec2& imageSize, const glm::vec2& bufferSize) {
  if (!CanDraw(gfx(), texture, params, "DrawQuadWithMirrorPadding")) return;
  if (!PaddingSizesPositive(imageSize, bufferSize)) return;
  const int dx = static_cast<int>(bufferSize.x - imageSize.x);
  const int dy = static_cast<int>(bufferSize.y - imageSize.y);
  // One padded axis is enough to go on; the plain draw takes over when neither axis has a whole
  // pixel to add.
  if (dx <= 0 && dy <= 0) {
    LOG(E) << "Error: mirror-padding-drawQuad failed with negative size, fallback to no-padding "
              "drawQuad.";
    DrawQuad(texture, params);
    return;
  }
  // Here the whole pad of each axis is passed, not two halves as for repeat padding. A 1920x1080
  // image in a 1920x1088 buffer gives 0 and 8/1080, about 0.0074.
  const float fs[4] = {dx / imageSize.x, dy / imageSize.y, SwapFlag(params), 0};
  DrawPadded(kMirrorPadding, texture, params, fs);
}

// The parameter is a reference to an array of four floats, so sizeof gives 16; with a plain
// pointer it would give the size of the pointer.
void Graphics::DrawPadded(int kind, const qelengine::Id& texture, const DrawParams& params,
                          const float (&fsParams)[4]) {
  const qelengine::Id pipeline = CreatePaddingPipeline(gfx()->GetDisplayInfo(), kind);
  const std::vector<float> vs = QuadVertexParams(params, false);
  Draw(pipeline, texture, params, vs.data(), 128, 0, fsParams, sizeof(fsParams));
}

// With a cache, the first call creates the texture and stores it, and later calls only upload new
// pixels into it. Without one, the texture lasts for this single draw. A cached texture has its
// own label, so Release of this object does not destroy it.
void Graphics::DrawBitmap(const uint8_t* pixels, int width, int height, int channels,
                          float xFraction, float yFraction, BitmapCache* cache) {
  qelengine::Gfx* g = gfx();
  // The engine reads the whole texture from the pixels: one byte per pixel for one channel, four
  // otherwise, at the texture's own size.
  if ((channels != 1 && channels != 4) || width <= 0 || height <= 0 || pixels == nullptr) {
    LOG(E) << "bitmap of " << width << "x" << height << " with " << channels
           << " channels cannot be drawn";
    return;
  }
  const qelengine::PixelFormat::Code format =
      channels == 1 ? qelengine::PixelFormat::R8 : qelengine::PixelFormat::RGBA8;
  qelengine::Id texture;
  qelengine::ResourceLabel label;
  if (cache != nullptr && cache->texture.IsValid()) {
    texture = cache->texture;
    const qelengine::TextureSetup cached = g->QueryTextureSetup(texture);
    // A cached texture keeps its first size and format, so a bitmap that differs in either is
    // refused rather than given a new texture.
    if (cached.Width != width || cached.Height != height || cached.ColorFormat != format) {
      LOG(E) << "bitmap of " << width << "x" << height << " does not fit its cached texture of "
             << cached.Width << "x" << cached.Height;
      return;
    }
  } else {
    // The texture gets a label of its own so that it can be destroyed alone, without touching the
    // quad.
    g->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::Empty2D(width, height, 1, format, qelengine::Usage::Stream);
    // The viewport below has the bitmap's own size in pixels, so one texel falls on one pixel and
    // no blending between texels is wanted.
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Nearest;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Nearest;
    setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
    setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
    texture = g->CreateTexture(setup);
    label = g->PopResourceLabel();
    // GL refuses a texture larger than the device's: its id stays, in a failed state. Neither it
    // nor its label goes into the cache.
    if (!texture.IsValid() ||
        g->QueryResourceInfo(texture).State != qelengine::ResourceState::Valid) {
      LOG(E) << "bitmap texture could not be created";
      // A failed texture still occupies its id, so it is destroyed through its label before giving
      // up.
      if (label.IsValid()) g->DestroyResources(label);
      return;
    }
    if (cache != nullptr) {
      cache->texture = texture;
      cache->label = static_cast<int32_t>(label.Value());
      cache->gfx = g;
    }
  }
  qelengine::ImageDataInfo info;
  info.NumFaces = 1;
  info.NumMipMaps = 1;
  // The size is in bytes: a 64x32 bitmap of four channels takes 8192.
  info.Sizes[0][0] = channels * width * height;
  g->UpdateTexture(texture, pixels, info);
  const qelengine::DisplayInfo& display = g->GetDisplayInfo();
  DrawParams params;
  // The fractions place the bitmap's corner relative to the framebuffer, while its size stays in
  // pixels. Rounding puts the corner on a whole pixel: 0.5 of a width of 333 is 166.5, which
  // becomes 167.
  params.viewport = glm::vec4(std::round(display.FramebufferWidth * xFraction),
                              std::round(display.FramebufferHeight * yFraction), width, height);
  DrawQuad(texture, params);
  // Without a cache the creating branch has always run, so the label is set here. With a cache the
  // texture must outlive the call.
  if (cache == nullptr) g->DestroyResources(label);
}

}  // namespace qelrender
