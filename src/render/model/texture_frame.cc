/*
 * Carries the native planes of one decoded frame together with the matrix and chroma offset that
 * turn its YUV samples into RGB. Both are worked out once, at construction, after the planes have
 * been checked against the format. The converter a frame needs is then made from them, or an
 * existing one is tested for reuse, and drawing is tracked through one sync event.
 */
#include "render/model/texture_frame.h"

#include "base/log.h"
#include "render/model/color_converters.h"
#include "render/model/gpu_limits.h"
#include "render/model/gpu_sync_event.h"

namespace qelrender {
namespace {

constexpr int kColorSpaceBt709 = 1;
constexpr int kExternalImage = 4;
constexpr int kRectangleTexture = 5;

constexpr float kLimitedLumaScale = 1.1643835f;    // 255 / 219
constexpr float kLimitedChromaScale = 1.1383928f;  // 255 / 224
constexpr float kLimitedLumaOffset = -0.0627451f;  // -16 / 255
constexpr float kLowBitScale = 64.0f;
constexpr float kChromaOffset = 0.50196f;
constexpr float kLowBitChromaOffset = 0.0078431247f;  // 0.50196 / 64

}  // namespace

YuvColorParams ComputeYuvColorParams(ColorFormat format, int colorSpace, bool lowBitAligned) {
  const bool lowBit = lowBitAligned && Is16BitColorFormat(format);
  // Columns multiply Y, U', V' and 1.
  glm::mat4 m(1.0f);
  // Any colour space code other than 1 takes the second set. Column 1 is what U' adds to red,
  // green and blue, column 2 what V' adds.
  if (colorSpace == kColorSpaceBt709) {
    m[1] = glm::vec4(0.0f, -0.1873f, 1.8556f, 0.0f);
    m[2] = glm::vec4(1.5748f, -0.4681f, 0.0f, 0.0f);
  } else {
    m[1] = glm::vec4(0.0f, -0.344f, 1.772f, 0.0f);
    m[2] = glm::vec4(1.402f, -0.714f, 0.0f, 0.0f);
  }
  m[0] = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
  if (!IsFullRangeColorFormat(format)) {
    glm::mat4 scale(1.0f);
    scale[0][0] = kLimitedLumaScale;
    scale[1][1] = kLimitedChromaScale;
    scale[2][2] = kLimitedChromaScale;
    glm::mat4 shift(1.0f);
    shift[3][0] = kLimitedLumaOffset;
    // The rightmost factor acts first, so the black level is taken off before the stretch: luma
    // 235 / 255 = 0.9216 becomes 0.8588 and then 1.0, and 16 / 255 becomes 0.
    m = m * scale * shift;
  }
  // Multiplied in last so that it acts first, because the shift above expects full-scale samples:
  // 1023 in a 16-bit texture reads as 0.0156 and becomes 0.999. The chroma offset stays in raw
  // sample units, hence its own division by 64.
  if (lowBit) {
    glm::mat4 scale(1.0f);
    scale[0][0] = scale[1][1] = scale[2][2] = kLowBitScale;
    m = m * scale;
  }
  return {m, lowBit ? kLowBitChromaOffset : kChromaOffset};
}

TextureFrame::TextureFrame(std::vector<std::unique_ptr<STex>> nativeTextures, int width, int height,
                           ColorFormat format, int colorSpace, int colorAttribute,
                           bool lowBitAligned, bool flipY)
    : nativeTexures_(std::move(nativeTextures)),
      width_(width),
      height_(height),
      format_(format),
      colorSpace_(colorSpace),
      colorAttribute_(colorAttribute),
      flipY_(flipY),
      lowBitAligned_(lowBitAligned),
      syncEvent_(std::make_shared<GPUSyncEvent>(true)) {
  CHECK(nativeTexures_.size() > 0);
  // The chroma planes are read by index later; a frame must bring them.
  CHECK(nativeTexures_.size() >= static_cast<size_t>(1 + GetSubPlaneCount()))
      << "format " << static_cast<int>(format_) << " needs " << 1 + GetSubPlaneCount()
      << " planes, frame has " << nativeTexures_.size();
  for (const auto& plane : nativeTexures_) CHECK(plane != nullptr);
  // An external image gets its parameters even when the format is RGB, although
  // GetConverterFactory makes no converter for that format.
  if (!IsRGBFormat() || nativeTexures_[0]->GetTextureType() == kExternalImage) {
    const YuvColorParams params = ComputeYuvColorParams(format_, colorSpace_, lowBitAligned_);
    colorMatrix_ = params.matrix;
    chromaOffset_ = params.chromaOffset;
  }
}

TextureFrame::~TextureFrame() {
  // The handles go before the attachment, which may keep what they need alive.
  nativeTexures_.clear();
}

// An empty result has two meanings: an RGB frame needs no converter, while for another format none
// fits. Only the lack of the YUV target is logged.
std::shared_ptr<ColorConverterFactory> TextureFrame::GetConverterFactory() {
  if (IsRGBFormat()) return nullptr;
  const int textureType = nativeTexures_[0]->GetTextureType();
  // The YUV codes are told apart by their chroma planes: one interleaved plane, or two.
  switch (GetSubPlaneCount()) {
    case 1:
      if (textureType == kRectangleTexture) {
        return std::make_shared<OpenGLTextureRectNV12ToRgbConverterFactory>(colorMatrix_,
                                                                            chromaOffset_);
      }
      return std::make_shared<YuvToRgbConverterFactory>(0, true, colorMatrix_, chromaOffset_);
    case 2:
      return std::make_shared<YuvToRgbConverterFactory>(0, false, colorMatrix_, chromaOffset_);
    default:
      break;
  }
  if (IsExternalYUVColorFormat(format_)) {
    if (!GPULimits::IsFeatureSupport(qelengine::GfxFeature::YUVTarget)) {
      LOG(E) << "no converter for an external image without the device's YUV target";
      return nullptr;
    }
    return std::make_shared<OpenGLOESToRgbConverterFactory>(colorMatrix_, chromaOffset_);
  }
  return nullptr;
}

void TextureFrame::SubmitDraw() { syncEvent_->SubmitDraw(); }

bool TextureFrame::WaitSubmitedDraw(int timeoutMs) {
  return syncEvent_->WaitSubmitedDraw(timeoutMs);
}

void TextureFrame::SetConverterInput(const std::shared_ptr<ColorConverter>& converter,
                                     const std::vector<qelengine::Id>& textures) const {
  if (converter != nullptr) converter->SetInputTextures(textures, width_, height_);
}

// An RGB frame goes only with no converter at all. The matrices are compared exactly, which works
// because equal inputs give equal floats. The chroma offset needs no test of its own: it changes
// only with the low-bit scale of 64, which changes the matrix as well.
bool TextureFrame::IsConverterCompatible(const std::shared_ptr<ColorConverter>& converter) const {
  if (IsRGBFormat()) return converter == nullptr;
  if (converter == nullptr) return false;
  return converter->IsNV12Input() == (GetSubPlaneCount() == 1) &&
         converter->GetInputTextureType() == nativeTexures_[0]->GetTextureType() &&
         converter->GetColorMatrix() == colorMatrix_;
}

}  // namespace qelrender
