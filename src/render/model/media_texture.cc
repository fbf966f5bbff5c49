/*
 * Presents a frame's native planes, or textures made elsewhere, as one main texture plus up to two
 * chroma planes. A valid external texture takes precedence: the frame then still supplies
 * rotation, flip and texture matrix, but BuiltFromFrame is false, so colour, converter and
 * draw-submission calls fall back to neutral answers. Resources made or adopted are tracked
 * through label_, which Release destroys, so gfx_ must outlive this object.
 */
#include "render/model/media_texture.h"

#include <cmath>

#include "base/log.h"
#include "engine/gfx/gfx.h"
#include "render/model/color_converter.h"
#include "render/model/texture_frame.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

constexpr int kExternalImage = 4;

// The width and height must be those of the plane itself, not of the whole picture; the texture
// type comes from the plane.
qelengine::Id WrapNative(qelengine::Gfx* gfx, int width, int height, const STex& plane,
                         PixelFormat::Code format) {
  const auto setup = qelengine::TextureSetup::FromNativeTexture(
      width, height, 1, static_cast<qelengine::TextureType::Code>(plane.GetTextureType()), format,
      qelengine::Usage::Dynamic, plane.GetNativeId());
  return gfx->CreateTexture(setup);
}

}  // namespace

MediaTexture::MediaTexture(qelengine::Gfx* gfx, int width, int height,
                           std::shared_ptr<TextureFrame> frame, qelengine::Id externalTexture)
    : gfx_(gfx),
      width_(width),
      height_(height),
      frame_(std::move(frame)),
      externalTexture_(externalTexture) {
  CHECK(gfx_ != nullptr);
  // Without an external texture the frame is mandatory: WrapFramePlanes checks it. With one, no
  // planes are wrapped and label_ stays unset.
  if (!externalTexture_.IsValid()) WrapFramePlanes();
  if (frame_ != nullptr) {
    rotation_ = frame_->GetRotation();
    flipY_ = frame_->IsFlipY();
    textureMatrix_ = frame_->GetTextureMatrix();
  }
}

MediaTexture::MediaTexture(qelengine::Gfx* gfx, int width, int height, qelengine::Id texture,
                           qelengine::ResourceLabel label)
    : gfx_(gfx), width_(width), height_(height), externalTexture_(texture), label_(label) {
  // The label is the only handle through which Release can destroy the adopted resources.
  CHECK(label_.IsValid());
}

// Needs at least the main plane and ignores entries past the third. The frame's texture matrix is
// not copied, so GetTextureMatrix stays the identity here.
MediaTexture::MediaTexture(qelengine::Gfx* gfx, int width, int height,
                           const std::vector<qelengine::Id>& texPlanes,
                           qelengine::ResourceLabel label, std::shared_ptr<TextureFrame> frame)
    : gfx_(gfx), width_(width), height_(height), frame_(std::move(frame)), label_(label) {
  CHECK(!texPlanes.empty());
  mainTexture_ = texPlanes[0];
  for (size_t i = 1; i < texPlanes.size() && i < 3; ++i) subPlanes_.push_back(texPlanes[i]);
  if (frame_ != nullptr) {
    rotation_ = frame_->GetRotation();
    flipY_ = frame_->IsFlipY();
  }
}

MediaTexture::~MediaTexture() { Release(); }

// Packed formats become one main texture. Formats that reach the default case become a luma
// texture plus one two-channel or two one-channel chroma textures, as the sub-plane count decides.
void MediaTexture::WrapFramePlanes() {
  CHECK(frame_ != nullptr);
  const TextureFrame* frame = frame_.get();
  const auto& planes = frame_->GetNativeTextures();
  const ColorFormat format = frame_->GetColorFormat();
  const bool wide = Is16BitColorFormat(format);
  const PixelFormat::Code one = wide ? PixelFormat::R16 : PixelFormat::R8;
  const PixelFormat::Code two = wide ? PixelFormat::RG16 : PixelFormat::RG8;
  // Chroma planes are wrapped at half size in both directions, rounded down: 1920x1080 gives
  // 960x540.
  const int chromaWidth = width_ / 2;
  const int chromaHeight = height_ / 2;
  // Textures created between this push and the matching pop are gathered under the label that
  // Release later destroys.
  gfx_->PushResourceLabel();
  switch (format) {
    case ColorFormat::RGB8:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], PixelFormat::RGB8);
      break;
    case ColorFormat::RGBA8:
    case ColorFormat::OES_YUV:  // sampled through the YUV target
    case ColorFormat::OES_YUV_FULL:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], PixelFormat::RGBA8);
      break;
    case ColorFormat::RGB16:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], PixelFormat::RGB16);
      break;
    case ColorFormat::RGBA16:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], PixelFormat::RGBA16);
      break;
    case ColorFormat::BGRA8_PACKED:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], PixelFormat::BGRA8);
      break;
    case ColorFormat::FLOAT4:
    case ColorFormat::FORMAT_19:
      // Pops before the failing check so that the label stack stays balanced on this path too.
      gfx_->PopResourceLabel();
      CHECK(false) << "color format for rgb texture not support: " << static_cast<int>(format);
      return;
    default:
      mainTexture_ = WrapNative(gfx_, width_, height_, *planes[0], one);
      if (frame_->GetSubPlaneCount() == 1) {
        subPlanes_.push_back(WrapNative(gfx_, chromaWidth, chromaHeight, *planes[1], two));
      } else if (frame_->GetSubPlaneCount() == 2) {
        subPlanes_.push_back(WrapNative(gfx_, chromaWidth, chromaHeight, *planes[1], one));
        subPlanes_.push_back(WrapNative(gfx_, chromaWidth, chromaHeight, *planes[2], one));
      } else {
        gfx_->PopResourceLabel();
        CHECK_EQ(frame->GetSubPlaneCount(), 2);
      }
      break;
  }
  label_ = gfx_->PopResourceLabel();
}

// Clearing label_ after the destroy is what keeps a second call, such as the destructor's after an
// explicit Release, from destroying again. Dropping the frame and invalidating the ids also makes
// the getters return their empty answers.
void MediaTexture::Release() {
  if (label_.IsValid()) {
    gfx_->DestroyResources(label_);
    label_ = qelengine::ResourceLabel();
  }
  frame_.reset();
  subPlanes_.clear();
  externalTexture_.Invalidate();
  mainTexture_.Invalidate();
  width_ = 0;
  height_ = 0;
  valid_ = false;
}

qelengine::Id MediaTexture::GetTextureId() const {
  return externalTexture_.IsValid() ? externalTexture_ : mainTexture_;
}

qelengine::Id MediaTexture::GetSubPlaneTextureId(int index) const {
  if (index < 0 || index >= GetSubPlaneCount()) return qelengine::Id::InvalidId();
  return subPlanes_[index];
}

// The external image type is tested first because such a frame has no sub-planes here and would
// otherwise be reported as RGB.
std::string MediaTexture::GetColorFormatName() const {
  if (BuiltFromFrame() && frame_->GetNativeTextures()[0]->GetTextureType() == kExternalImage) {
    return "OES";
  }
  switch (GetSubPlaneCount()) {
    case 1:
      return "NV12";
    case 2:
      return "YUV";
    default:
      return "RGB";
  }
}

glm::mat4 MediaTexture::GetColorMatrix() const {
  return BuiltFromFrame() ? frame_->GetColorMatrix() : glm::mat4(1.0f);
}

float MediaTexture::GetChromaOffset() const {
  return BuiltFromFrame() ? frame_->GetChromaOffset() : 0.0f;
}

// Answers 0 when there is no frame to ask or it holds no native textures.
int MediaTexture::GetTextureType() const {
  if (!BuiltFromFrame() || frame_->GetNativeTextures().empty()) return 0;
  return frame_->GetNativeTextures()[0]->GetTextureType();
}

void MediaTexture::SubmitDraw() {
  if (BuiltFromFrame()) frame_->SubmitDraw();
}

std::shared_ptr<ColorConverterFactory> MediaTexture::GetConverterFactory() const {
  return BuiltFromFrame() ? frame_->GetConverterFactory() : nullptr;
}

// The converter receives the main texture first, then the chroma planes in their stored order.
void MediaTexture::SetConverterInput(const std::shared_ptr<ColorConverter>& converter) const {
  if (!BuiltFromFrame() || converter == nullptr) return;
  std::vector<qelengine::Id> textures{mainTexture_};
  textures.insert(textures.end(), subPlanes_.begin(), subPlanes_.end());
  frame_->SetConverterInput(converter, textures);
}

// Without a frame in use there is nothing to convert, so only a null converter matches.
bool MediaTexture::IsConverterCompatible(const std::shared_ptr<ColorConverter>& converter) const {
  return BuiltFromFrame() ? frame_->IsConverterCompatible(converter) : converter == nullptr;
}

bool MediaTexture::IsSameFormat(const std::shared_ptr<MediaTexture>& a,
                                const std::shared_ptr<MediaTexture>& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  // Chroma offsets may differ slightly, so 0.5 and 0.500005 match, but the colour matrices must be
  // exactly equal. Size, rotation and flip play no part.
  return a->GetTextureType() == b->GetTextureType() &&
         a->GetSubPlaneCount() == b->GetSubPlaneCount() &&
         std::fabs(a->GetChromaOffset() - b->GetChromaOffset()) < 0.00001f &&
         a->GetColorMatrix() == b->GetColorMatrix();
}

}  // namespace qelrender
