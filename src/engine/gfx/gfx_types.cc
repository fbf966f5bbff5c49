/*
 * Answers questions about the graphics codes from constant tables indexed by the code itself, so
 * the rows must stand in the order of the enumerators. A code that a caller passes in is
 * range-checked before it reaches a table; outside the range, some functions give a neutral answer
 * and others stop with a fatal error. The size functions build on one another: ImagePitch
 * multiplies RowPitch, which works out blocks for compressed formats and asks ByteSize for the
 * rest. Nothing here keeps state.
 */
#include "engine/gfx/gfx_types.h"

#include <algorithm>
#include <cstring>

#include "engine/core/check.h"

namespace qelengine {
namespace {

// Bytes per pixel (0: none, as for compressed formats) and bits per channel.
struct PixelFormatInfo {
  int8_t bytes;
  int8_t red, green, blue, alpha, depth, stencil;
};

// `RG16` and `ARGB8` carry their bytes (4 each) so that the size functions answer for them; their
// channel counts stay unlisted, as for `RG8`.
constexpr PixelFormatInfo kPixelFormats[PixelFormat::NumPixelFormats] = {
    {4, 8, 8, 8, 8, 0, 0},     {3, 8, 8, 8, 0, 0, 0},      {8, 16, 16, 16, 16, 0, 0},
    {6, 16, 16, 16, 0, 0, 0},  {2, 4, 4, 4, 4, 0, 0},      {2, 5, 6, 5, 0, 0, 0},
    {2, 5, 5, 5, 1, 0, 0},     {4, 10, 10, 10, 2, 0, 0},   {16, 32, 32, 32, 32, 0, 0},
    {8, 16, 16, 16, 16, 0, 0}, {8, 32, 32, 0, 0, 0, 0},    {4, 32, 0, 0, 0, 0, 0},
    {2, 16, 0, 0, 0, 0, 0},    {2, 0, 0, 0, 0, 0, 0},      {4, 0, 0, 0, 0, 0, 0},
    {1, 8, 0, 0, 0, 0, 0},     {2, 16, 0, 0, 0, 0, 0},     {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},     {0, 0, 0, 0, 0, 0, 0},      {2, 0, 0, 0, 0, 16, 0},
    {4, 0, 0, 0, 0, 24, 8},    {0, 0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},     {0, 0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},     {4, 8, 8, 8, 8, 0, 0},      {8, 16, 16, 16, 16, 0, 0},
    {2, 4, 4, 4, 4, 0, 0},     {2, 5, 5, 5, 1, 0, 0},      {4, 10, 10, 10, 2, 0, 0},
    {8, 16, 16, 16, 16, 0, 0}, {16, 32, 32, 32, 32, 0, 0}, {4, 0, 0, 0, 0, 0, 0},
};

// Reached for codes outside the table too, such as None (37), also by way of RowPitch. It does not
// return, so ByteSize goes on only with a size above 0.
[[noreturn]] void NoByteSize() {
  QEL_ERROR("PixelFormat::ByteSize(): cannot get byte size for compressed format!\n");
}

// FromString turns the index of a matching text into the code, so a row out of place would change
// both directions of the mapping.
constexpr const char* kVertexAttrNames[VertexAttr::NumVertexAttrs] = {
    "position",  "normal",    "texcoord0", "texcoord1", "texcoord2", "texcoord3",
    "tangent",   "binormal",  "weights",   "indices",   "color0",    "color1",
    "instance0", "instance1", "instance2", "instance3",
};

struct VertexFormatInfo {
  const char* name;
  int32_t bytes;
};
// UByte4N is a second name for Ubyte4N and has no row of its own. A vertex of Float3, UByte4N and
// Short2 takes 12 + 4 + 4 = 20 bytes.
constexpr VertexFormatInfo kVertexFormats[VertexFormat::NumVertexFormats] = {
    {"Float", 4},  {"Float2", 8},  {"Float3", 12},  {"Float4", 16}, {"Byte4", 4},
    {"Byte4N", 4}, {"UByte4", 4},  {"Ubyte4N", 4},  {"Short2", 4},  {"Short2N", 4},
    {"Short4", 8}, {"Short4N", 8}, {"Int10_2N", 4},
};

constexpr const char* kPrimitiveTypeNames[PrimitiveType::NumPrimitiveTypes] = {
    "Points", "Lines", "LineStrip", "Triangles", "TriangleStrip"};

constexpr const char* kResourceTypeNames[GfxResourceType::NumResourceTypes] = {
    "Texture", "Mesh", "Shader", "Pipeline", "RenderPass"};

}  // namespace

// The codes are unsigned, so one comparison covers the whole range: InvalidResourceType (0xFFFF)
// lies past the table.
const char* GfxResourceType::ToString(Code code) {
  return code < NumResourceTypes ? kResourceTypeNames[code] : "Invalid";
}

bool PixelFormat::IsRenderableColor(Code code) {
  switch (code) {
    case RGBA8:
    case R10G10B10A2:
    case RGBA32F:
    case RGBA16F:
    case BGRA8:
    case B10G10R10A2:
    case BGRA16F:
    case BGRA32F:
    case ARGB8:
      return true;
    default:
      return false;
  }
}

bool PixelFormat::IsDepth(Code code) { return code == DEPTH || code == DEPTHSTENCIL; }
bool PixelFormat::IsRenderableDepth(Code code) { return IsDepth(code); }
// Whatever is not a depth format counts as colour, compressed formats and None included;
// IsRenderableColor is the narrower test.
bool PixelFormat::IsColor(Code code) { return !IsDepth(code); }
bool PixelFormat::IsDepthStencil(Code code) { return code == DEPTHSTENCIL; }
// This range test and the one for PVRTC hold only while the codes of each family stay adjacent in
// the enumeration.
bool PixelFormat::IsDXT(Code code) { return code >= DXT1 && code <= DXT5; }
bool PixelFormat::IsPVRTC(Code code) { return code >= PVRTC_RGB_2BPP && code <= PVRTC_RGBA_4BPP; }
bool PixelFormat::IsETC2(Code code) { return code == ETC2_RGB8 || code == ETC2_SRGB8; }
bool PixelFormat::IsCompressed(Code code) { return IsDXT(code) || IsPVRTC(code) || IsETC2(code); }

int32_t PixelFormat::ByteSize(Code code) {
  if (!IsValid(code) || kPixelFormats[code].bytes == 0) NoByteSize();
  return kPixelFormats[code].bytes;
}

// A mask of several flags, such as RGB, matches no case and answers 0. So does a format whose
// channels the table leaves unlisted: RG16 has a byte size but no red bits.
int8_t PixelFormat::NumBits(Code code, PixelChannel::Mask channel) {
  if (!IsValid(code)) return 0;
  const PixelFormatInfo& info = kPixelFormats[code];
  switch (channel) {
    case PixelChannel::Red:
      return info.red;
    case PixelChannel::Green:
      return info.green;
    case PixelChannel::Blue:
      return info.blue;
    case PixelChannel::Alpha:
      return info.alpha;
    case PixelChannel::Depth:
      return info.depth;
    case PixelChannel::Stencil:
      return info.stencil;
    default:
      return 0;
  }
}

int32_t PixelFormat::RowPitch(Code code, int32_t width) {
  switch (code) {
    case DXT1:
    case ETC2_RGB8:
    case ETC2_SRGB8:
      // Blocks of 8 bytes, a partial block counted whole: width 5 gives (5 + 3) / 4 = 2 blocks, 16
      // bytes. The maximum keeps one block for width 0.
      return std::max(((width + 3) / 4) * 8, 8);
    case DXT3:
    case DXT5:
      return std::max(((width + 3) / 4) * 16, 16);
    case PVRTC_RGB_2BPP:
    case PVRTC_RGB_4BPP:
    case PVRTC_RGBA_2BPP:
    case PVRTC_RGBA_4BPP:
      // A row has at least two blocks of 8 bytes: width 4 gives max(1, 2) * 8 = 16 bytes, width 16
      // gives 32.
      return std::max(width / 4, 2) * 8;
    default:
      return width * ByteSize(code);
  }
}

int32_t PixelFormat::ImagePitch(Code code, int32_t width, int32_t height) {
  // A 5x5 DXT1 image has (5 + 3) / 4 = 2 block rows of 16 bytes, 32 in all; a 10x3 RGBA8 image has
  // 3 rows of 40, 120 in all. Height 0 still counts as one row.
  const int32_t rows = IsCompressed(code) ? (height + 3) / 4 : height;
  return RowPitch(code, width) * std::max(rows, 1);
}

int32_t IndexType::ByteSize(Code code) {
  switch (code) {
    case None:
      // None is a valid code, unlike InvalidIndexType, which is fatal below.
      return 0;
    case UInt16:
      return 2;
    case UInt32:
      return 4;
    default:
      QEL_ERROR("IndexType::ByteSize() called with invalid type!\n");
  }
}

const char* PrimitiveType::ToString(Code code) {
  // These codes are signed with -1 as the invalid one, so the lower bound is tested too; the
  // unsigned vertex codes below need only the upper one.
  if (code < 0 || code >= NumPrimitiveTypes)
    QEL_ERROR("PrimitiveType::ToString(): invalid value!\n");
  return kPrimitiveTypeNames[code];
}

const char* VertexAttr::ToString(Code code) {
  // InvalidVertexAttr (17) is fatal here, so a result of FromString has to be checked before it is
  // passed on.
  if (code >= NumVertexAttrs) QEL_ERROR("VertexAttr::ToString(): invalid value!\n");
  return kVertexAttrNames[code];
}

VertexAttr::Code VertexAttr::FromString(const char* str) {
  if (str == nullptr) return InvalidVertexAttr;
  for (int32_t i = 0; i < NumVertexAttrs; ++i)
    if (std::strcmp(str, kVertexAttrNames[i]) == 0) return static_cast<Code>(i);
  return InvalidVertexAttr;
}

int32_t VertexFormat::ByteSize(Code code) {
  if (code >= NumVertexFormats) QEL_ERROR("VertexFormat::ByteSize() called with invalid format!\n");
  return kVertexFormats[code].bytes;
}

const char* VertexFormat::ToString(Code code) {
  if (code >= NumVertexFormats) QEL_ERROR("VertexFormat::ToString(): invalid value!\n");
  return kVertexFormats[code].name;
}

}  // namespace qelengine
