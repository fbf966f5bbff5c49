// The base of every render object that draws media textures: it takes a frame's textures over,
// picks the program variant of the frame's colour format, binds each plane to its sampler, and
// draws. A subclass supplies its program setups, its per-frame parameters and its fragment
// uniforms, and in SetupResources makes its mesh and calls SetupPipelineGroup.
//
// Rendering thread only. Media textures are held by weak reference between draws; the frame's
// owner keeps them alive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "engine/gfx/gfx.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/gfx/shader_setup.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_object.h"
#include "media/playlist/time/sample_time.h"
#include "render/model/frame_texture_data.h"
#include "render/model/graphics.h"
#include "render/model/media_texture.h"

namespace qelrender {

class TextureRenderObject : public qelengine::RenderObjectGroup {
 public:
  explicit TextureRenderObject(const std::string& name);
  ~TextureRenderObject() override;

  // The group's set-up, then a drawing helper of its own for the debug overlay.
  int Init(qelengine::AppContext* ctx) override;
  void OnBeforeRenderPass(qelengine::Camera* camera, const glm::vec4& viewport) override;
  void OnAfterRenderPass(qelengine::Camera* camera) override;
  // Draws the current frame, then the children; 0 without drawing when a texture has gone.
  int OnRender(qelengine::Camera* camera) override;

  // One texture entry, for this class.
  virtual bool IsFrameTextureDataValid(const std::shared_ptr<FrameTextureData>& frame);
  virtual int32_t NeedFlipTextureY() { return 0; }
  // Fragment sampler names of `count` image textures.
  virtual std::vector<std::string> TextureNames(int32_t count);
  // Box-filter size in texels for a texture of that size, under an orthographic camera.
  virtual glm::vec2 GetFilteringBoxSize(float width, float height);
  // Takes a frame over. A frame that cannot be drawn is refused whole: false, and the object keeps
  // the previous frame as it was. So is one that has no texture in an entry that a sampler reads.
  virtual bool UpdateMediaTextures(const std::shared_ptr<FrameTextureData>& frame,
                                   const tvq::ClipTime& clipTime);
  virtual glm::mat4 GetTexCoordMatrix();

  std::vector<int32_t> TextureIndices(const std::string& format, int32_t count);
  std::vector<int32_t> TextureIndicesSubPlane(const std::string& format, int32_t plane,
                                              int32_t count);
  // Puts a texture into the slot of the named sampler (stage 0 vertex, 1 fragment) in the setup
  // of the current frame's format.
  bool BindTexture(int32_t stage, const std::string& samplerName, qelengine::Id texture);

  // Draws the current frame's clip time, in whole milliseconds, as a QR code into the pass; the
  // overlays of all objects take three places across the output in turn. Initialised objects only.
  void DrawTimeQrCode();

  uint32_t GetTextureWidth() const { return textureWidth_; }
  uint32_t GetTextureHeight() const { return textureHeight_; }
  void SetViewportSize(float width, float height) { viewportSize_ = {width, height}; }
  glm::vec2 GetViewportSize() const { return viewportSize_; }
  qelengine::Camera* GetCamera() const { return camera_; }
  const std::string& GetColorFormat() const { return colorFormat_; }

  float fixedBoxFilteringSize_ = 0;
  int32_t fractionalBoxSize_ = 0;
  bool ignoreTextureRotation_ = false;

 protected:
  virtual void UpdateParams(qelengine::Camera* camera, bool paramsDirty) = 0;
  virtual void DrawMesh();
  // Colour-format name ("RGB", "NV12", "YUV") to the setup of that variant; never empty.
  virtual std::map<std::string, qelengine::ShaderSetup> ShaderSetups() = 0;
  virtual void ApplyUniforms(const std::shared_ptr<MediaTexture>& mediaTexture) = 0;

  // One shader and pipeline per format; false when none could be made.
  bool SetupPipelineGroup(const qelengine::PipelineSetup& pipelineSetup);

  // The shared texture-format block: coordinate matrix, colour matrix, chroma offset, box size and
  // luma size, applied at the fragment stage, slot 0. The first writes them into `block` (ten
  // vec4, the object's image of the block, whose other words it leaves) and applies it; the second
  // does so with a block of its own. Nothing happens without a media texture. The box size is
  // GetFilteringBoxSize's, at most the texture's larger side; one of no number is 0, one sample.
  void ApplyTexFormatBlock(glm::vec4* block, const std::shared_ptr<MediaTexture>& mediaTexture);
  void ApplyTexFormatParam(const std::shared_ptr<MediaTexture>& mediaTexture);
  // The texture-format block before its first frame: both matrices identity, the rest zero.
  static void ResetTexFormatBlock(glm::vec4* block);
  // Whether a frame entry's media texture has a texture to sample.
  static bool HasTexture(const std::shared_ptr<MediaTexture>& texture);

  // The setups, asked of the subclass once.
  const std::map<std::string, qelengine::ShaderSetup>& Setups();

  bool paramsDirty_ = false;
  bool flipTextureY_ = false;
  float textureRotation_ = 0;
  glm::mat4 textureMatrix_{1.0f};
  tvq::ClipTime clipTime_{0, 0.0};
  std::string colorFormat_;
  uint32_t textureWidth_ = 0;
  uint32_t textureHeight_ = 0;
  std::vector<std::weak_ptr<MediaTexture>> mediaTextures_;
  qelengine::DrawBindings drawResources_;
  std::map<std::string, qelengine::Id> pipelineGroup_;
  glm::vec2 viewportSize_{0.0f};
  qelengine::Camera* camera_ = nullptr;

  struct DebugOverlay {
    std::unique_ptr<Graphics> graphics;
    Graphics::BitmapCache qrTexture;
    std::vector<uint8_t> qrPixels;
    int32_t qrSize = 0;
  };
  DebugOverlay debugOverlay_;

 private:
  std::unique_ptr<std::map<std::string, qelengine::ShaderSetup>> setups_;
};

}  // namespace qelrender
