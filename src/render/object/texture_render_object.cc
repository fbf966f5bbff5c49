/*
 * Turns a frame's media textures into draw bindings and draws with them, holding the textures only
 * weakly between passes. SetupPipelineGroup has to run first, since it fills the
 * format-to-pipeline map. UpdateMediaTextures then finds the frame's colour format there, resolves
 * sampler names to bind slots through the cached setups, and commits pipeline, textures and
 * matrices together. OnRender locks the textures, has the subclass update parameters and apply
 * uniforms, draws, and goes on to the children. The box-filter size in the uniform block depends
 * on camera_, which is set only between OnBeforeRenderPass and OnAfterRenderPass.
 */
#include "render/object/texture_render_object.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "base/log.h"
#include "render/object/qr_code_bitmap.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;

constexpr uint32_t kTexFormatHash = 0x9ad44a8d;

// Maps y to 1 - y and leaves x alone: the second column negates y and the fourth adds 1, so (0.25,
// 0.2) becomes (0.25, 0.8).
const glm::mat4& VerticalFlip() {
  static const glm::mat4 flip(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1);
  return flip;
}

// Null for an unknown format. The pointer leads into the map itself, so it holds only while that
// map lives unchanged; Setups() builds its map once and keeps it as long as the object.
const qelengine::ShaderSetup* FindSetup(const std::map<std::string, qelengine::ShaderSetup>& setups,
                                        const std::string& format) {
  auto found = setups.find(format);
  return found == setups.end() ? nullptr : &found->second;
}

std::string LocatorName(const qelengine::ShaderSetup& setup) {
  const qelengine::String name = setup.Locator.Name().AsString();
  return name.Length() > 0 ? name.CStr() : "null";
}

}  // namespace

TextureRenderObject::TextureRenderObject(const std::string& name)
    : qelengine::RenderObjectGroup(name, glm::vec3(0, 1, 0)) {}

// The QR texture is released through the Gfx recorded in its cache entry. A null gfx or a label of
// -1 means there is nothing to release.
TextureRenderObject::~TextureRenderObject() {
  if (debugOverlay_.qrTexture.gfx != nullptr && debugOverlay_.qrTexture.label != -1) {
    debugOverlay_.qrTexture.gfx->DestroyResources(
        qelengine::ResourceLabel(static_cast<uint32_t>(debugOverlay_.qrTexture.label)));
    debugOverlay_.qrTexture.label = -1;
    debugOverlay_.qrTexture.texture = qelengine::Id();
  }
  debugOverlay_.graphics.reset();
}

int TextureRenderObject::Init(qelengine::AppContext* ctx) {
  const int status = qelengine::RenderObjectGroup::Init(ctx);
  // Made whatever status the group returned; until then DrawTimeQrCode does nothing.
  debugOverlay_.graphics = std::make_unique<Graphics>(ctx);
  return status;
}

void TextureRenderObject::DrawTimeQrCode() {
  if (debugOverlay_.graphics == nullptr) return;
  static uint32_t overlays = 0;  // rendering thread only
  // Rounded to the nearest millisecond, so 1234.6 ms is encoded as the text 1235.
  const int32_t ms = static_cast<int32_t>(std::lround(clipTime_.clipSrcTime.ToMs()));
  const qrcodegen::QrCode code =
      qrcodegen::QrCode::encodeText(std::to_string(ms).c_str(), qrcodegen::QrCode::Ecc::HIGH);
  // A failed bitmap returns before the counter moves, so it uses up none of the three places.
  if (!QrCodeToGrayBitmap(code, 10, 16, debugOverlay_.qrSize, debugOverlay_.qrPixels,
                          debugOverlay_.qrSize)) {
    return;
  }
  // Successive overlays start at x 0, 0.3 and 0.6, then at 0 again. The counter is shared by all
  // objects, so two that draw one after the other do not cover each other.
  const float x = static_cast<float>(overlays % 3) * 0.3f;
  ++overlays;
  debugOverlay_.graphics->DrawBitmap(debugOverlay_.qrPixels.data(), debugOverlay_.qrSize,
                                     debugOverlay_.qrSize, 1, x, 0.1f, &debugOverlay_.qrTexture);
}

// Built on first use and not in the constructor, where the subclass's ShaderSetups() could not be
// reached yet. Later calls return the same map, which keeps pointers from FindSetup good; a
// subclass that would answer differently later is not asked again.
const std::map<std::string, qelengine::ShaderSetup>& TextureRenderObject::Setups() {
  if (!setups_) {
    setups_ = std::make_unique<std::map<std::string, qelengine::ShaderSetup>>(ShaderSetups());
  }
  return *setups_;
}

void TextureRenderObject::OnBeforeRenderPass(qelengine::Camera* camera, const glm::vec4& viewport) {
  qelengine::RenderObjectGroup::OnBeforeRenderPass(camera, viewport);
  camera_ = camera;
}

void TextureRenderObject::OnAfterRenderPass(qelengine::Camera* camera) {
  // Dropped so that no camera pointer outlives its pass. Outside a pass GetFilteringBoxSize finds
  // null and, without a fixed size, gives 0.
  camera_ = nullptr;
  qelengine::RenderObjectGroup::OnAfterRenderPass(camera);
}

bool TextureRenderObject::IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame) {
  return frame != nullptr && frame->GetTextureCount() == 1;
}

std::vector<std::string> TextureRenderObject::TextureNames(int32_t count) {
  const auto& shaderSetups = Setups();
  CHECK(!shaderSetups.empty());
  // Names are probed in the RGB setup whatever the frame's format is, so the other variants must
  // declare their image samplers under the same names. A subclass without an RGB setup has to
  // override this method.
  const qelengine::ShaderSetup* rgb = FindSetup(shaderSetups, "RGB");
  const qelengine::ShaderSetup empty;
  const qelengine::ShaderSetup& setup = rgb ? *rgb : empty;
  auto declared = [&](const std::string& name) {
    return setup.FindTexture(ShaderStage::FS, qelengine::StringAtom(name.c_str())) != -1;
  };
  if (count <= 0) return {};
  if (count == 1) {
    for (const char* base : {"samplerImage", "tex"}) {
      if (declared(base)) return {base};
    }
  } else if (count == 2) {
    // The plain name comes before the one with Right, and this order decides which frame entry
    // feeds which sampler: entry 0 goes to samplerImage, entry 1 to samplerImageRight. A total
    // other than two ends in the error below.
    std::vector<std::string> names;
    for (const char* suffix : {"", "Right"}) {
      for (const char* base : {"samplerImage", "tex"}) {
        if (declared(std::string(base) + suffix)) names.push_back(std::string(base) + suffix);
      }
    }
    if (names.size() == 2) return names;
  }
  LOG(E) << "texture render object: " << Name()
         << " no pre-defined texture name, require override TextureNames()";
  return {};
}

std::vector<int32_t> TextureRenderObject::TextureIndices(const std::string& format, int32_t count) {
  const qelengine::ShaderSetup* setup = FindSetup(Setups(), format);
  if (setup == nullptr) {
    LOG(E) << "texture render object: " << Name() << " not support texture format: " << format;
    return {};
  }
  // Element j is the slot for frame entry j. One missing sampler empties the whole list, so a
  // caller never gets a list whose positions have shifted.
  std::vector<int32_t> slots;
  for (const std::string& name : TextureNames(count)) {
    const int32_t index = setup->FindTexture(ShaderStage::FS, qelengine::StringAtom(name.c_str()));
    if (index == -1) return {};
    slots.push_back(setup->TextureBindSlot(index));
  }
  return slots;
}

std::vector<int32_t> TextureRenderObject::TextureIndicesSubPlane(const std::string& format,
                                                                 int32_t plane, int32_t count) {
  const qelengine::ShaderSetup* setup = FindSetup(Setups(), format);
  if (setup == nullptr) {
    LOG(E) << "texture render object: " << Name() << " not support texture format: " << format;
    return {};
  }
  // Plane 0 of samplerImage is looked up as samplerImage_sub0. An empty list is normal for a
  // format without that plane; UpdateMediaTextures then binds nothing for it.
  std::vector<int32_t> slots;
  for (const std::string& base : TextureNames(count)) {
    const std::string name = base + "_sub" + std::to_string(plane);
    const int32_t index = setup->FindTexture(ShaderStage::FS, qelengine::StringAtom(name.c_str()));
    if (index == -1) return {};
    slots.push_back(setup->TextureBindSlot(index));
  }
  return slots;
}

// Searches the setup of the last accepted frame, so a frame has to be taken over first.
// UpdateMediaTextures clears every fragment slot, so a fragment texture bound here must be bound
// again after each accepted frame; vertex slots keep theirs.
bool TextureRenderObject::BindTexture(int32_t stage, const std::string& samplerName,
                                      qelengine::Id texture) {
  const qelengine::ShaderSetup* setup = FindSetup(Setups(), colorFormat_);
  if (setup == nullptr) {
    LOG(E) << "can't bind texture: " << samplerName << ", texture render object: " << Name()
           << " not support texture format: " << colorFormat_;
    return false;
  }
  if (stage != ShaderStage::VS && stage != ShaderStage::FS) return false;
  const int32_t index = setup->FindTexture(static_cast<ShaderStage::Code>(stage),
                                           qelengine::StringAtom(samplerName.c_str()));
  if (index == -1) {
    LOG(E) << "can't bind texture: " << samplerName << ", texture symbol not found";
    return false;
  }
  if (!texture.IsValid()) {
    LOG(E) << "can't bind texture: " << samplerName << ", qelengine::Id is invaild";
    return false;
  }
  const int32_t slot = setup->TextureBindSlot(index);
  if (stage == ShaderStage::FS) {
    if (slot < 0 || slot >= qelengine::GfxConfig::MaxNumFragmentTextures) return false;
    drawResources_.FSTextures[slot] = texture;
  } else {
    if (slot < 0 || slot >= qelengine::GfxConfig::MaxNumVertexTextures) return false;
    drawResources_.VSTextures[slot] = texture;
  }
  return true;
}

// A format whose shader or pipeline fails is logged and left out, and the others still count: with
// RGB built and NV12 failed the result is true, and UpdateMediaTextures later refuses NV12 frames.
bool TextureRenderObject::SetupPipelineGroup(const qelengine::PipelineSetup& pipelineSetup) {
  for (const auto& [format, setup] : Setups()) {
    // Either feature is enough to try the OES program; only a device with neither skips it.
    if (format == "OES" && !gfx().QueryFeature(qelengine::GfxFeature::YUVTarget) &&
        !gfx().QueryFeature(qelengine::GfxFeature::TextureExternalImage)) {
      LOG(W) << "current device doesn't support oes yuv texture, skip oes shader program create";
      continue;
    }
    const qelengine::Id shader = gfx().CreateShader(setup);
    if (!shader.IsValid()) {
      LOG(E) << "failed create shader, " << LocatorName(setup);
      continue;
    }
    // A fresh copy for each format, since the variants share the whole pipeline set-up except the
    // shader.
    qelengine::PipelineSetup pipeline = pipelineSetup;
    pipeline.Shader = shader;
    const qelengine::Id id = gfx().CreatePipeline(pipeline);
    if (!id.IsValid()) {
      LOG(E) << "failed create pipeline, " << LocatorName(setup);
      continue;
    }
    pipelineGroup_[format] = id;
  }
  if (pipelineGroup_.empty()) {
    LOG(E) << "texture render object: " << Name() << " has no program it could build";
    return false;
  }
  return true;
}

bool TextureRenderObject::HasTexture(const std::shared_ptr<MediaTexture>& texture) {
  return texture != nullptr && texture->GetTextureId().IsValid();
}

bool TextureRenderObject::UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                              const tvq::ClipTime& clipTime) {
  // This only logs. With no pipelines the format lookup below finds nothing, and that refuses the
  // frame.
  if (pipelineGroup_.empty()) {
    LOG(E) << "Must call SetupPipelineGroup before render (!pipelineGroup_.empty())";
  }
  if (frame == nullptr || frame->GetTextureCount() < 1 ||
      frame->GetTextureData(0).mediaTexture == nullptr) {
    LOG(E) << "texture render object: " << Name() << " got a frame without textures";
    return false;
  }
  const int32_t n = frame->GetTextureCount();
  const std::shared_ptr<MediaTexture>& first = frame->GetTextureData(0).mediaTexture;
  // One pipeline serves the whole frame, so each entry has to match the first one's format.
  for (int32_t i = 1; i < n; ++i) {
    if (!MediaTexture::IsSameFormat(first, frame->GetTextureData(i).mediaTexture)) {
      LOG(E) << "texture frames has different format";
      return false;
    }
  }
  // Everything is checked before the object changes, so a refused frame leaves the previous one
  // drawable as it was.
  const std::string format = first->GetColorFormatName();
  auto pipeline = pipelineGroup_.find(format);
  if (pipeline == pipelineGroup_.end()) {
    LOG(E) << "current render object " << Name() << " not support texture frame format: " << format;
    return false;
  }
  const std::vector<int32_t> indices = TextureIndices(format, n);
  if (indices.empty()) {
    LOG(E) << "current render object " << Name() << " has no samplers for " << n << " textures";
    return false;
  }
  // The base TextureNames() gives one name per texture or none, so this matters to an override
  // that names more: three samplers cannot be fed from two entries. Surplus entries are accepted
  // and not read.
  if (n < static_cast<int32_t>(indices.size())) {
    LOG(E) << "required texture count: " << indices.size() << ", current have: " << n;
    return false;
  }
  for (size_t j = 0; j < indices.size(); ++j) {
    if (!HasTexture(frame->GetTextureData(static_cast<int>(j)).mediaTexture)) {
      LOG(E) << "Check failed (textureData.mediaTexture->GetTexture().IsValid()), entry " << j
             << " of the frame has no texture to draw";
      return false;
    }
  }
  const std::vector<int32_t> sub0 = TextureIndicesSubPlane(format, 0, n);
  const std::vector<int32_t> sub1 = TextureIndicesSubPlane(format, 1, n);

  textureWidth_ = static_cast<uint32_t>(frame->GetTextureWidth());
  textureHeight_ = static_cast<uint32_t>(frame->GetTextureHeight());
  colorFormat_ = format;
  // Without this, slots of the previous frame would stay bound: an RGB frame after a YUV one
  // writes no sub-plane slots.
  for (qelengine::Id& slot : drawResources_.FSTextures) slot = qelengine::Id();
  drawResources_.Pipeline = pipeline->second;
  // Sized by samplers and not by frame entries, so OnRender depends only on textures that are
  // sampled.
  mediaTextures_.assign(indices.size(), {});
  for (size_t j = 0; j < indices.size(); ++j) {
    const std::shared_ptr<MediaTexture>& texture =
        frame->GetTextureData(static_cast<int>(j)).mediaTexture;
    mediaTextures_[j] = texture;
    drawResources_.FSTextures[indices[j]] = texture->GetTextureId();
    // Both the texture and the program must have the plane. A texture with one sub-plane fills its
    // sub0 slot and leaves sub1 empty.
    if (texture->GetSubPlaneCount() >= 1 && j < sub0.size()) {
      drawResources_.FSTextures[sub0[j]] = texture->GetSubPlaneTextureId(0);
    }
    if (texture->GetSubPlaneCount() >= 2 && j < sub1.size()) {
      drawResources_.FSTextures[sub1[j]] = texture->GetSubPlaneTextureId(1);
    }
  }
  clipTime_ = clipTime;
  // Stays set until a draw takes place, so renders skipped in between do not lose the update for
  // UpdateParams.
  paramsDirty_ = true;
  // The first entry's flip, rotation and matrix stand for the whole frame, because
  // GetTexCoordMatrix makes a single matrix.
  flipTextureY_ = first->IsFlipY();
  textureRotation_ = first->GetRotation();
  textureMatrix_ = first->GetTextureMatrix();
  return true;
}

int TextureRenderObject::OnRender(qelengine::Camera* camera) {
  // Strong references that keep the textures alive through the draw and SubmitDraw, even if the
  // frame's owner lets go meanwhile.
  std::vector<std::shared_ptr<MediaTexture>> locked;
  locked.reserve(mediaTextures_.size());
  // Having no textures counts as not locked, so locked.front() below is reached only with at least
  // one element.
  bool allLocked = !mediaTextures_.empty();
  for (const std::weak_ptr<MediaTexture>& weak : mediaTextures_) {
    std::shared_ptr<MediaTexture> texture = weak.lock();
    if (texture == nullptr) {
      allLocked = false;
      break;
    }
    if (!texture->IsValid()) {
      LOG(E) << "invalid media texture, skip render";
      return 0;
    }
    if (!texture->GetTextureId().IsValid()) {
      LOG(E) << "Check failed (mediaTexture->GetTexture().IsValid())";
    }
    locked.push_back(std::move(texture));
  }
  if (allLocked) {
    UpdateParams(camera, paramsDirty_);
    ApplyUniforms(locked.front());
    paramsDirty_ = false;
    DrawMesh();
  }
  // Also runs for the textures locked before a missing one, although nothing was drawn. In that
  // case the return below skips the children too.
  for (const std::shared_ptr<MediaTexture>& texture : locked) texture->SubmitDraw();
  if (!allLocked) {
    LOG(E) << "not all texture vaild, skip render";
    return 0;
  }
  return qelengine::RenderObjectGroup::OnRender(camera);
}

void TextureRenderObject::DrawMesh() { gfx().Draw(0, 1); }

// The factors act on a coordinate from right to left: the NeedFlipTextureY() flip first, then the
// rotation, then the media texture's own matrix, and last the flipTextureY_ flip. The two flips
// are not interchangeable, since a quarter turn between them swaps the axes.
glm::mat4 TextureRenderObject::GetTexCoordMatrix() {
  const float angle = ignoreTextureRotation_ ? 0.0f : textureRotation_ * 0.017453292f;
  // Moves the picture's centre to the origin, turns, and moves it back. At 90 degrees (1, 0.5)
  // goes to (0.5, 1); without the moves the picture would turn about its corner, out of the 0 to 1
  // range.
  glm::mat4 centreRotation = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.5f, 0.0f));
  centreRotation = glm::rotate(centreRotation, angle, glm::vec3(0, 0, 1));
  centreRotation = glm::translate(centreRotation, glm::vec3(-0.5f, -0.5f, 0.0f));
  glm::mat4 m = textureMatrix_ * centreRotation;
  if (NeedFlipTextureY() != 0) m = m * VerticalFlip();
  if (flipTextureY_) m = VerticalFlip() * m;
  return m;
}

// Estimates how many texels one output row covers and uses that for both directions. The answer is
// 0, a single sample, when the camera is not orthographic, when there is no scene, or when the
// viewport height is 0, which would otherwise be a divisor below.
glm::vec2 TextureRenderObject::GetFilteringBoxSize(float width, float height) {
  if (fixedBoxFilteringSize_ != 0.0f) return glm::vec2(fixedBoxFilteringSize_);
  auto* camera = dynamic_cast<qelengine::OrthographicCamera*>(camera_);
  auto* scene = dynamic_cast<qelengine::Scene*>(FindScene());
  if (camera == nullptr || scene == nullptr || scene->viewport[3] == 0) return glm::vec2(0.0f);
  const int32_t viewportHeight = scene->viewport[3];
  // The texture side that runs along the view's vertical. A quarter turn of the texture makes it
  // the width, and a quarter roll of the camera swaps it once more, so both together are back at
  // the height.
  float d = height, alternate = width;
  if (!ignoreTextureRotation_ && (textureRotation_ == 90.0f || textureRotation_ == 270.0f)) {
    d = width;
    alternate = height;
  }
  const glm::quat& q = camera->Quaternion();
  // For a camera turned only about z by an angle a, t is sin(a) / 2 and atan2 receives sin(a) and
  // cos(a), which gives a back. At 90 degrees t is 0.5 and the first branch sets the roll
  // outright.
  const float t = q.x * q.y + q.z * q.w;
  float roll = 0;
  if (t > 0.499999f) {
    roll = 90;
  } else if (t < -0.499999f) {
    roll = -90;
  } else {
    roll = std::atan2(2 * t, 1 - 2 * (q.x * q.x + q.z * q.z)) * 57.29578f;
  }
  if (std::abs(std::abs(roll) - 90) < 0.1f || std::abs(std::abs(roll) - 270) < 0.1f) d = alternate;
  // A view 2 units high counts as one full texture side, hence the 0.5 below. With top 1, bottom
  // -1, zoom 1, a texture 2160 high and a viewport 1080 high, the span is 2160 texels and the box
  // 2; zoom 2 halves both.
  const float span = std::abs(camera->GetTop() - camera->GetBottom()) / camera->GetZoom();
  // Zoomed far out the view spans more texels than an int counts; a zoom of 0 spans infinitely
  // many, and the box is as large (the texture-format block takes it down to the texture).
  const float spanTexels = span * 0.5f * d;
  // The negated less-than also sends NaN this way, since converting NaN or a value beyond int64_t
  // to an integer is undefined. ApplyTexFormatBlock turns a NaN box into 0.
  if (!(std::fabs(spanTexels) < 9.2e18f)) return glm::vec2(spanTexels / viewportHeight);
  const int64_t texels = static_cast<int64_t>(spanTexels);
  if (texels == 0) return glm::vec2(0.0f);
  // With fractionalBoxSize_ at 0 the division is between integers: 2160 texels over 1440 rows give
  // 1, where the other branch gives 1.5.
  const float size = fractionalBoxSize_ == 0
                         ? static_cast<float>(texels / viewportHeight)
                         : static_cast<float>(texels) / static_cast<float>(viewportHeight);
  return glm::vec2(size);
}

void TextureRenderObject::ApplyTexFormatBlock(glm::vec4* block,
                                              const std::shared_ptr<MediaTexture>& mediaTexture) {
  if (mediaTexture == nullptr) return;
  const glm::mat4 texCoord = GetTexCoordMatrix();
  const glm::mat4 colour = mediaTexture->GetColorMatrix();
  // Stored column by column, the order in which the shared GLSL helpers rebuild the matrices from
  // elements 0 to 3 and 4 to 7.
  for (int c = 0; c < 4; ++c) {
    block[c] = texCoord[c];
    block[4 + c] = colour[c];
  }
  const float width = static_cast<float>(mediaTexture->GetWidth());
  const float height = static_cast<float>(mediaTexture->GetHeight());
  // The programs' box loop runs over the whole box: a box past the texture averages no more than
  // the texture, and an infinite one would never end. A box of no number is one sample.
  const float largest = std::max(width, height);
  glm::vec2 box = GetFilteringBoxSize(width, height);
  // NaN has to be tested first, because std::min(NaN, largest) hands the NaN back. An infinite box
  // on a 4096 x 2048 texture becomes 4096 in both directions.
  for (int i = 0; i < 2; ++i) box[i] = std::isnan(box[i]) ? 0.0f : std::min(box[i], largest);
  block[8].x = mediaTexture->GetChromaOffset();
  block[8].z = box.x;
  block[8].w = box.y;
  block[9].x = width;
  block[9].y = height;
  gfx().ApplyUniformBlock(ShaderStage::FS, 0, kTexFormatHash,
                          reinterpret_cast<const uint8_t*>(block), 10 * sizeof(glm::vec4));
}

void TextureRenderObject::ResetTexFormatBlock(glm::vec4* block) {
  for (int i = 0; i < 10; ++i) block[i] = glm::vec4(0.0f);
  for (int c = 0; c < 4; ++c) {
    block[c][c] = 1.0f;
    block[4 + c][c] = 1.0f;
  }
}

void TextureRenderObject::ApplyTexFormatParam(const std::shared_ptr<MediaTexture>& mediaTexture) {
  // Zeroed, because ApplyTexFormatBlock leaves block[8].y and block[9].zw unwritten and all ten
  // elements are uploaded.
  glm::vec4 block[10] = {};
  ApplyTexFormatBlock(block, mediaTexture);
}

}  // namespace qelrender
