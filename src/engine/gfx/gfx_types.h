// The codes that the graphics module, its resource container and the OpenGL back end pass between
// them: limits, pixel and vertex formats, texture kinds, usages and render-state enumerations.
// Every enumeration is a struct with a nested `Code`; the engine and its callers use these codes,
// never GL values.
#pragma once

#include <cstdint>

namespace qelengine {

struct GfxConfig {
  static constexpr int32_t MaxNumPrimGroups = 8;
  static constexpr int32_t MaxNumTextureMipMaps = 12;
  static constexpr int32_t MaxNumVertexLayoutComponents = 16;
  // Offsets and the stride of a vertex layout are 8-bit.
  static constexpr int32_t MaxVertexByteSize = 255;
  static constexpr int32_t MaxNumInputMeshes = 4;
  static constexpr int32_t MaxNumVertexTextures = 8;
  static constexpr int32_t MaxNumFragmentTextures = 16;
  static constexpr int32_t MaxNumUniformBlocks = 8;
  static constexpr int32_t MaxNumUniformBlocksPerStage = 4;
  static constexpr int32_t MaxNumShaderTextures = 24;
  static constexpr int32_t MaxNumShaderLangs = 5;
  static constexpr int32_t MaxNumColorAttachments = 4;
  static constexpr int32_t MaxNumFaces = 6;
};

struct GfxResourceType {
  enum Code : uint16_t {
    Texture = 0,
    Mesh,
    Shader,
    Pipeline,
    RenderPass,
    NumResourceTypes,
    InvalidResourceType = 0xFFFF,
  };
  // The name that the container's messages print; "Invalid" for any other code.
  static const char* ToString(Code code);
};

// Channel flags: asked for one channel's bit count, and the bit order of colour write masks.
struct PixelChannel {
  enum Mask : uint8_t {
    None = 0,
    Alpha = 1,
    Blue = 2,
    Green = 4,
    Red = 8,
    Depth = 16,
    Stencil = 32,
    RGB = Red | Green | Blue,
    RGBA = Red | Green | Blue | Alpha,
    DepthStencil = Depth | Stencil,
  };
};

struct PixelFormat {
  enum Code : int32_t {
    RGBA8 = 0,
    RGB8,
    RGBA16,
    RGB16,
    RGBA4,
    R5G6B5,
    R5G5B5A1,
    R10G10B10A2,
    RGBA32F,
    RGBA16F,
    RG32F,
    R32F,
    R16F,
    RG8,
    RG16,
    R8,
    R16,
    DXT1,
    DXT3,
    DXT5,
    DEPTH,
    DEPTHSTENCIL,
    PVRTC_RGB_2BPP,
    PVRTC_RGB_4BPP,
    PVRTC_RGBA_2BPP,
    PVRTC_RGBA_4BPP,
    ETC2_RGB8,
    ETC2_SRGB8,
    BGRA8,
    BGRA16,
    BGRA4,
    B5G5R5A1,
    B10G10R10A2,
    BGRA16F,
    BGRA32F,
    ARGB8,
    NumPixelFormats,
    // No format: "no depth buffer", and a format not yet known.
    InvalidPixelFormat = 37,
    None = InvalidPixelFormat,
  };

  static bool IsValid(Code code) { return code >= 0 && code < NumPixelFormats; }
  static bool IsRenderableColor(Code code);
  static bool IsRenderableDepth(Code code);
  static bool IsColor(Code code);
  static bool IsDepth(Code code);
  static bool IsDepthStencil(Code code);
  static bool IsCompressed(Code code);
  static bool IsPVRTC(Code code);
  static bool IsDXT(Code code);
  static bool IsETC2(Code code);

  // Bytes per pixel of an uncompressed format; any other code is fatal.
  static int32_t ByteSize(Code code);
  // Bits of one channel (a single PixelChannel flag); 0 where the format has no such channel.
  static int8_t NumBits(Code code, PixelChannel::Mask channel);
  // Bytes per row of `width` pixels, or per row of 4x4 blocks of a compressed format.
  static int32_t RowPitch(Code code, int32_t width);
  // Bytes of one image: the row pitch times the rows of pixels or of blocks, at least one row.
  static int32_t ImagePitch(Code code, int32_t width, int32_t height);
};

struct TextureType {
  enum Code : int32_t {
    Texture2D = 0,
    TextureCube,
    Texture3D,
    TextureArray,
    // The last two exist only as textures wrapped from native GL names.
    TextureExternal,
    TextureRectangle,
    NumTextureTypes,
    InvalidTextureType = -1,
  };
};

struct Usage {
  enum Code : int32_t {
    Immutable = 0,  // contents set once, at creation
    Dynamic,        // replaced now and then
    Stream,         // replaced every frame; the back end alternates two buffers
    NumUsages,
    InvalidUsage = -1,
  };
};

struct IndexType {
  enum Code : int32_t {
    None = 0,
    UInt16,
    UInt32,
    NumIndexTypes,
    InvalidIndexType = -1,
  };
  static int32_t ByteSize(Code code);
};

struct PrimitiveType {
  enum Code : int32_t {
    Points = 0,
    Lines,
    LineStrip,
    Triangles,
    TriangleStrip,
    NumPrimitiveTypes,
    InvalidPrimitiveType = -1,
  };
  static const char* ToString(Code code);
};

// The texts are also the attribute names in shader programs.
struct VertexAttr {
  enum Code : uint8_t {
    Position = 0,
    Normal,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    Tangent,
    Binormal,
    Weights,
    Indices,
    Color0,
    Color1,
    Instance0,
    Instance1,
    Instance2,
    Instance3,
    NumVertexAttrs,
    InvalidVertexAttr = 17,
  };
  static const char* ToString(Code code);
  // The code whose text equals `str` exactly; InvalidVertexAttr for null or an unknown text.
  static Code FromString(const char* str);
};

struct VertexFormat {
  enum Code : uint8_t {
    Float = 0,
    Float2,
    Float3,
    Float4,
    Byte4,
    Byte4N,
    UByte4,
    Ubyte4N,
    UByte4N = Ubyte4N,
    Short2,
    Short2N,
    Short4,
    Short4N,
    Int10_2N,
    NumVertexFormats,
    InvalidVertexFormat = 14,
  };
  static int32_t ByteSize(Code code);
  static const char* ToString(Code code);
};

struct TextureFilterMode {
  enum Code : uint8_t {
    Nearest = 0,
    Linear,
    NearestMipmapNearest,
    NearestMipmapLinear,
    LinearMipmapNearest,
    LinearMipmapLinear,
  };
};

struct TextureWrapMode {
  enum Code : uint8_t { ClampToEdge = 0, Repeat, MirroredRepeat };
};

struct ShaderStage {
  enum Code : int32_t { VS = 0, FS, NumShaderStages, InvalidShaderStage = -1 };
};

struct CompareFunc {
  enum Code : uint8_t {
    Never = 0,
    Less,
    Equal,
    LessEqual,
    Greater,
    NotEqual,
    GreaterEqual,
    Always
  };
};

struct StencilOp {
  enum Code : uint8_t { Keep = 0, Zero, Replace, IncrClamp, DecrClamp, Invert, IncrWrap, DecrWrap };
};

struct BlendFactor {
  enum Code : uint8_t {
    Zero = 0,
    One,
    SrcColor,
    OneMinusSrcColor,
    SrcAlpha,
    OneMinusSrcAlpha,
    DstColor,
    OneMinusDstColor,
    DstAlpha,
    OneMinusDstAlpha,
    SrcAlphaSaturated,
    BlendColor,
    OneMinusBlendColor,
    BlendAlpha,
    OneMinusBlendAlpha,
  };
};

struct BlendOperation {
  enum Code : uint8_t { Add = 0, Subtract, ReverseSubtract };
};

struct Face {
  enum Code : uint8_t { Front = 0, Back, Both };
};

// Optional capabilities that the graphics facade answers; codes 7, 8, 10 and 14 have fixed answers.
struct GfxFeature {
  enum Code : int32_t {
    TextureCompressionDXT = 0,
    TextureCompressionPVRTC,
    TextureCompressionATC,
    TextureCompressionETC2,
    TextureFloat,
    TextureHalfFloat,
    RepeatedDraws,
    AlwaysSupported7,
    NeverSupported8,
    MSAARenderTargets,
    Reserved10,
    MultipleRenderTargets,
    Texture3D,
    TextureArray,
    AlwaysSupported14,
    TextureFormatBGRA8,
    YUVTarget,
    TextureExternalImage,
    NumFeatures,
  };
};

// The transform that a blit applies: turns about the screen axis, or half turns about the
// vertical (FlipHorizontal) or horizontal (FlipVertical) axis.
struct BlitTransMode {
  enum Code : int32_t {
    None = 0,
    Rotate90,
    Rotate180,
    Rotate270,
    FlipHorizontal,
    FlipVertical,
    NumModes,
  };
};

// The channel order that a blit writes.
struct ColorChannelPolicy {
  enum Code : int32_t {
    Keep = 0,      // as sampled
    SwapRB,        // b, g, r, a
    RotateToARGB,  // a, r, g, b
    NumPolicies,
  };
};

struct SyncWaitState {
  enum Code : int32_t {
    ConditionSatisfied = 0,
    TimeoutExpired,
    WaitFailed,
    AlreadySignaled,
  };
};

}  // namespace qelengine
