/*
 * Builds the plain descriptions from which graphics resources, passes and the display are created;
 * nothing here touches GL. A static factory starts from defaults or a caller's blueprint, fills in
 * the fields for one kind of resource and, for most meshes and textures, raises a flag that
 * records where the content comes from. The caller may then adjust the public fields before
 * handing the setup on, and ResourcePool::Assign stores a copy of it in the slot. Shader setups
 * are instead filled step by step, each call appending an entry or filling a language slot that is
 * later found by stage, bind slot or name.
 */
#include "engine/core/check.h"
#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/gfx/shader_setup.h"
#include "engine/gfx/texture_setup.h"

namespace qelengine {

// ---- PassClearValues

PassClearValues::PassClearValues() {
  // Opaque black is the starting colour for every attachment, so factories that set only some
  // colours leave the others at a defined value.
  for (glm::vec4& color : Colors) color = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
}

// Gives all attachments the same colour. Flags are not written, so they stay as a
// default-constructed object has them.
PassClearValues PassClearValues::Clear(const glm::vec4& color, float depth, uint8_t stencil) {
  PassClearValues values;
  for (glm::vec4& c : values.Colors) c = color;
  values.Depth = depth;
  values.Stencil = stencil;
  return values;
}

// Colours go to attachments in list order. With two colours, attachments 0 and 1 take them and the
// rest keep the constructor's opaque black; an empty list leaves them all black.
PassClearValues PassClearValues::Clear(std::initializer_list<glm::vec4> colors, float depth,
                                       uint8_t stencil) {
  QEL_ASSERT(colors.size() <= GfxConfig::MaxNumColorAttachments);
  PassClearValues values;
  int32_t i = 0;
  for (const glm::vec4& color : colors) values.Colors[i++] = color;
  values.Depth = depth;
  values.Stencil = stencil;
  return values;
}

// Replaces the whole flag word, so no clear bit survives. The colours, depth and stencil keep
// their defaults and matter only if a clear bit is set again afterwards.
PassClearValues PassClearValues::Load() {
  PassClearValues values;
  values.Flags = LoadColorBits | LoadDepthStencilBit;
  return values;
}

// With no bit set, an attachment is neither cleared nor loaded. This is also a blank start for
// chaining: DontCare().ClearColor(0, c) ends with Flags at 0x01, so only attachment 0 is cleared.
PassClearValues PassClearValues::DontCare() {
  PassClearValues values;
  values.Flags = 0;
  return values;
}

// Clear and load exclude each other per attachment, so setting one bit drops the other. Returning
// the object allows chaining, but a chain begun on a temporary must be copied, since a reference
// to it would dangle after the statement.
PassClearValues& PassClearValues::ClearColor(int32_t index, const glm::vec4& color) {
  QEL_ASSERT((index >= 0) && (index < GfxConfig::MaxNumColorAttachments));
  Colors[index] = color;
  // Clear bits start at bit 0 and load bits at bit 4. For index 1, Flags 0x20 becomes 0x22 and
  // then 0x02. The layout has room for four colour attachments; a fifth clear bit would fall on
  // the load bit of attachment 0.
  Flags = static_cast<uint16_t>((Flags | (1 << index)) & ~(1 << (4 + index)));
  return *this;
}

PassClearValues& PassClearValues::ClearDepthStencil(float depth, uint8_t stencil) {
  Depth = depth;
  Stencil = stencil;
  Flags = static_cast<uint16_t>((Flags | ClearDepthStencilBit) & ~LoadDepthStencilBit);
  return *this;
}

PassClearValues& PassClearValues::DontCareColor(int32_t index) {
  QEL_ASSERT((index >= 0) && (index < GfxConfig::MaxNumColorAttachments));
  // Drops both bits of the attachment, for index 1 the mask 0x22, and leaves the stored colour as
  // it was.
  Flags = static_cast<uint16_t>(Flags & ~((1 << index) | (1 << (4 + index))));
  return *this;
}

PassClearValues& PassClearValues::DontCareDepthStencil() {
  Flags = static_cast<uint16_t>(Flags & ~(ClearDepthStencilBit | LoadDepthStencilBit));
  return *this;
}

PassClearValues& PassClearValues::LoadColor(int32_t index) {
  QEL_ASSERT((index >= 0) && (index < GfxConfig::MaxNumColorAttachments));
  // Mirror image of ClearColor: for index 2, Flags 0x04 becomes 0x44 and then 0x40.
  Flags = static_cast<uint16_t>((Flags | (1 << (4 + index))) & ~(1 << index));
  return *this;
}

PassClearValues& PassClearValues::LoadDepthStencil() {
  // The depth and stencil values stay stored but are no longer selected for clearing. One bit
  // covers both, so depth cannot be loaded while stencil is cleared.
  Flags = static_cast<uint16_t>((Flags | LoadDepthStencilBit) & ~ClearDepthStencilBit);
  return *this;
}

// ---- PassSetup

PassSetup PassSetup::From(Id colorTexture, Id depthStencilTexture) {
  PassSetup setup;
  setup.ColorAttachments[0].Texture = colorTexture;
  setup.DepthStencilTexture = depthStencilTexture;
  return setup;
}

// The position in the list is the attachment index, so shader outputs must follow the same order.
// Attachments beyond the list keep their default texture Id.
PassSetup PassSetup::From(std::initializer_list<Id> colorTextures, Id depthStencilTexture) {
  QEL_ASSERT(colorTextures.size() <= GfxConfig::MaxNumColorAttachments);
  PassSetup setup;
  int32_t i = 0;
  for (const Id& texture : colorTextures) setup.ColorAttachments[i++].Texture = texture;
  setup.DepthStencilTexture = depthStencilTexture;
  return setup;
}

// ---- MeshSetup

MeshSetup MeshSetup::FromFile(const qelengine::Locator& loc, Id placeholder) {
  // The counts and layout stay at their defaults here. Both usages are fixed to Immutable, so a
  // mesh that will be updated needs FromData or Empty.
  MeshSetup setup;
  setup.VertexUsage = Usage::Immutable;
  setup.IndexUsage = Usage::Immutable;
  setup.Locator = loc;
  setup.Placeholder = placeholder;
  setup.setupFromFile = true;
  return setup;
}

MeshSetup MeshSetup::FromData(Usage::Code vertexUsage, Usage::Code indexUsage) {
  MeshSetup setup;
  setup.VertexUsage = vertexUsage;
  setup.IndexUsage = indexUsage;
  setup.setupFromData = true;
  return setup;
}

MeshSetup MeshSetup::FromData(const MeshSetup& blueprint) {
  // The blueprint is copied whole, including its primitive groups and any origin flag it already
  // carries; this call only adds its own flag.
  MeshSetup setup(blueprint);
  setup.setupFromData = true;
  return setup;
}

MeshSetup MeshSetup::Empty(int32_t numVertices, Usage::Code vertexUsage, IndexType::Code indexType,
                           int32_t numIndices, Usage::Code indexUsage) {
  MeshSetup setup;
  setup.NumVertices = numVertices;
  setup.VertexUsage = vertexUsage;
  setup.IndicesType = indexType;
  setup.NumIndices = numIndices;
  setup.IndexUsage = indexUsage;
  // Zero would be a usable offset into a data block, so -1 is what says that neither vertices nor
  // indices have data there.
  setup.VertexDataOffset = -1;
  setup.IndexDataOffset = -1;
  setup.setupEmpty = true;
  return setup;
}

MeshSetup MeshSetup::FullScreenQuad(bool flipV) {
  MeshSetup setup;
  setup.setupFullScreenQuad = true;
  setup.FullScreenQuadFlipV = flipV;
  // Each vertex is five floats: three for position, then two for the texture coordinate. Code that
  // generates the quad's vertices has to match this layout.
  setup.Layout.Add(VertexAttr::Position, VertexFormat::Float3);
  setup.Layout.Add(VertexAttr::TexCoord0, VertexFormat::Float2);
  return setup;
}

void MeshSetup::AddPrimitiveGroup(const qelengine::PrimitiveGroup& group) {
  // Groups can be added only after Empty or FromData has set its flag; a mesh from a file or a
  // full-screen quad fails this check.
  QEL_ASSERT(this->setupEmpty || this->setupFromData);
  QEL_ASSERT(this->numPrimGroups < GfxConfig::MaxNumPrimGroups);
  PrimGroups[numPrimGroups++] = group;
}

const qelengine::PrimitiveGroup& MeshSetup::PrimitiveGroup(int32_t index) const {
  // The bound is the capacity of the array, not the number of groups added, so callers iterate up
  // to the group count themselves.
  QEL_ASSERT((index >= 0) && (index < GfxConfig::MaxNumPrimGroups));
  return PrimGroups[index];
}

// ---- TextureSetup

TextureSetup::TextureSetup() = default;

TextureSetup TextureSetup::FromFile(const qelengine::Locator& loc, Id placeholder) {
  return FromFile(loc, TextureSetup(), placeholder);
}

TextureSetup TextureSetup::FromFile(const qelengine::Locator& loc, const TextureSetup& blueprint,
                                    Id placeholder) {
  // The blueprint supplies everything else, such as the sampler state; its own locator and
  // placeholder are overwritten by the arguments.
  TextureSetup setup(blueprint);
  setup.Locator = loc;
  setup.Placeholder = placeholder;
  setup.setupFromFile = true;
  return setup;
}

// Common base of the pixel-data and empty factories. It sets no origin flag, so each caller must
// raise its own. Fields without a parameter, such as usage and sampler, come from the blueprint.
TextureSetup TextureSetup::Sized(TextureType::Code type, int32_t w, int32_t h, int32_t d,
                                 int32_t numMipMaps, PixelFormat::Code fmt,
                                 const TextureSetup& blueprint) {
  TextureSetup setup(blueprint);
  setup.Type = type;
  setup.Width = w;
  setup.Height = h;
  // Depth means slices for a 3D texture and layers for an array. For 2D and cube textures d is
  // ignored and the blueprint's Depth stays, so the 1 passed by those factories is never stored.
  if (type == TextureType::Texture3D || type == TextureType::TextureArray) setup.Depth = d;
  setup.NumMipMaps = numMipMaps;
  setup.ColorFormat = fmt;
  return setup;
}

TextureSetup TextureSetup::FromPixelData(int32_t w, int32_t h, int32_t numMipMaps,
                                         PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::Texture2D, w, h, 1, numMipMaps, fmt, blueprint);
  setup.setupFromPixelData = true;
  // ImageData must describe the same mip count as the texture. Only the counts are set here; where
  // each image lies in the data block is left as the blueprint has it.
  setup.ImageData.NumFaces = 1;
  setup.ImageData.NumMipMaps = numMipMaps;
  return setup;
}

TextureSetup TextureSetup::FromPixelDataCube(int32_t w, int32_t h, int32_t numMipMaps,
                                             PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::TextureCube, w, h, 1, numMipMaps, fmt, blueprint);
  setup.setupFromPixelData = true;
  // A cube needs its own image per face and mip level, so ImageData covers MaxNumFaces x
  // numMipMaps images, against numMipMaps for the other types.
  setup.ImageData.NumFaces = GfxConfig::MaxNumFaces;
  setup.ImageData.NumMipMaps = numMipMaps;
  return setup;
}

TextureSetup TextureSetup::FromPixelData3D(int32_t w, int32_t h, int32_t d, int32_t numMipMaps,
                                           PixelFormat::Code fmt, const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::Texture3D, w, h, d, numMipMaps, fmt, blueprint);
  setup.setupFromPixelData = true;
  setup.ImageData.NumFaces = 1;
  setup.ImageData.NumMipMaps = numMipMaps;
  return setup;
}

TextureSetup TextureSetup::FromPixelDataArray(int32_t w, int32_t h, int32_t layers,
                                              int32_t numMipMaps, PixelFormat::Code fmt,
                                              const TextureSetup& blueprint) {
  // The layer count travels in Depth: eight layers give Depth 8. ImageData still counts one face,
  // so layers are not described as separate images.
  TextureSetup setup = Sized(TextureType::TextureArray, w, h, layers, numMipMaps, fmt, blueprint);
  setup.setupFromPixelData = true;
  setup.ImageData.NumFaces = 1;
  setup.ImageData.NumMipMaps = numMipMaps;
  return setup;
}

TextureSetup TextureSetup::Empty2D(int32_t w, int32_t h, int32_t numMipMaps, PixelFormat::Code fmt,
                                   Usage::Code usage, const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::Texture2D, w, h, 1, numMipMaps, fmt, blueprint);
  // The usage argument replaces the blueprint's usage, unlike in the pixel-data factories, which
  // keep it. ImageData is left alone, as there is no content to describe.
  setup.TextureUsage = usage;
  setup.setupEmpty = true;
  return setup;
}

TextureSetup TextureSetup::EmptyCube(int32_t w, int32_t h, int32_t numMipMaps,
                                     PixelFormat::Code fmt, Usage::Code usage,
                                     const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::TextureCube, w, h, 1, numMipMaps, fmt, blueprint);
  setup.TextureUsage = usage;
  setup.setupEmpty = true;
  return setup;
}

TextureSetup TextureSetup::Empty3D(int32_t w, int32_t h, int32_t d, int32_t numMipMaps,
                                   PixelFormat::Code fmt, Usage::Code usage,
                                   const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::Texture3D, w, h, d, numMipMaps, fmt, blueprint);
  setup.TextureUsage = usage;
  setup.setupEmpty = true;
  return setup;
}

TextureSetup TextureSetup::EmptyArray(int32_t w, int32_t h, int32_t layers, int32_t numMipMaps,
                                      PixelFormat::Code fmt, Usage::Code usage,
                                      const TextureSetup& blueprint) {
  TextureSetup setup = Sized(TextureType::TextureArray, w, h, layers, numMipMaps, fmt, blueprint);
  setup.TextureUsage = usage;
  setup.setupEmpty = true;
  return setup;
}

// Common base of the render-target factories. It takes no blueprint and raises IsRenderTarget
// instead of an origin flag. Unlike Sized, it stores d for every type, which is why the 2D and
// cube factories pass 1.
TextureSetup TextureSetup::Target(TextureType::Code type, int32_t w, int32_t h, int32_t d,
                                  PixelFormat::Code colorFmt, PixelFormat::Code depthFmt) {
  TextureSetup setup;
  setup.Type = type;
  setup.IsRenderTarget = true;
  setup.Width = w;
  setup.Height = h;
  setup.Depth = d;
  setup.ColorFormat = colorFmt;
  setup.DepthFormat = depthFmt;
  // Sampling at the border of a rendered image must not wrap round and blend in texels from the
  // opposite edge.
  setup.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  setup.Sampler.WrapV = TextureWrapMode::ClampToEdge;
  return setup;
}

TextureSetup TextureSetup::RenderTarget2D(int32_t w, int32_t h, PixelFormat::Code colorFmt,
                                          PixelFormat::Code depthFmt) {
  return Target(TextureType::Texture2D, w, h, 1, colorFmt, depthFmt);
}

TextureSetup TextureSetup::RenderTargetCube(int32_t w, int32_t h, PixelFormat::Code colorFmt,
                                            PixelFormat::Code depthFmt) {
  return Target(TextureType::TextureCube, w, h, 1, colorFmt, depthFmt);
}

TextureSetup TextureSetup::RenderTarget3D(int32_t w, int32_t h, int32_t d,
                                          PixelFormat::Code colorFmt, PixelFormat::Code depthFmt) {
  return Target(TextureType::Texture3D, w, h, d, colorFmt, depthFmt);
}

TextureSetup TextureSetup::RenderTargetArray(int32_t w, int32_t h, int32_t layers,
                                             PixelFormat::Code colorFmt,
                                             PixelFormat::Code depthFmt) {
  return Target(TextureType::TextureArray, w, h, layers, colorFmt, depthFmt);
}

TextureSetup TextureSetup::FromNativeTexture(int32_t w, int32_t h, int32_t numMipMaps,
                                             TextureType::Code type, PixelFormat::Code fmt,
                                             Usage::Code usage, int64_t h0, int64_t h1) {
  QEL_ASSERT((numMipMaps > 0) && (numMipMaps < GfxConfig::MaxNumTextureMipMaps));
  TextureSetup setup;
  setup.setupFromNativeTexture = true;
  setup.Type = type;
  setup.Width = w;
  setup.Height = h;
  setup.NumMipMaps = numMipMaps;
  setup.ColorFormat = fmt;
  setup.TextureUsage = usage;
  // Handles are stored as given. There are two because a texture slot can hold two GL names, as
  // stream textures do; a texture with one name uses the first.
  setup.NativeHandle[0] = h0;
  setup.NativeHandle[1] = h1;
  return setup;
}

// ---- ShaderSetup

void ShaderSetup::SetSources(int32_t slot, const String& vertexSource,
                             const String& fragmentSource) {
  // There is one slot per shader language. Setting a slot again replaces both of its sources, so
  // the vertex and fragment source of a slot always come from the same call.
  QEL_ASSERT((slot >= 0) && (slot < GfxConfig::MaxNumShaderLangs));
  VertexSources[slot] = vertexSource;
  FragmentSources[slot] = fragmentSource;
}

void ShaderSetup::SetByteCode(int32_t slot, const void* vertexCode, int32_t vertexSize,
                              const void* fragmentCode, int32_t fragmentSize,
                              const char* vertexFunc, const char* fragmentFunc) {
  QEL_ASSERT((slot >= 0) && (slot < GfxConfig::MaxNumShaderLangs));
  // Only the pointer and the size are kept, and copies of the setup share them. The caller's byte
  // code must therefore stay alive until the shader has been created.
  VertexByteCode_[slot] = {vertexCode, vertexSize};
  FragmentByteCode_[slot] = {fragmentCode, fragmentSize};
  // A null function name keeps the name already in the slot, so callers need to pass one only when
  // the entry point differs.
  if (vertexFunc) VertexFuncs[slot] = StringAtom(vertexFunc);
  if (fragmentFunc) FragmentFuncs[slot] = StringAtom(fragmentFunc);
}

// Appends one block. Its index is the order of the calls, and that index is what
// FindUniformBlockIndex returns.
void ShaderSetup::AddUniformBlock(const StringAtom& name, const StringAtom& varName,
                                  uint32_t layoutHash, int32_t byteSize,
                                  ShaderStage::Code bindStage, int32_t bindSlot) {
  QEL_ASSERT(this->NumUniformBlocks_ < GfxConfig::MaxNumUniformBlocks);
  // The program's uniform locations are kept per stage and bind slot.
  QEL_ASSERT((bindStage == ShaderStage::VS) || (bindStage == ShaderStage::FS));
  // shader::uniformIndex computes stage x 4 + slot, so slot 4 of stage 0 would give index 4, which
  // is slot 0 of the next stage. The limit keeps the stages apart.
  QEL_ASSERT((bindSlot >= 0) && (bindSlot < GfxConfig::MaxNumUniformBlocksPerStage));
  UniformBlockEntry& entry = UniformBlocks[NumUniformBlocks_++];
  entry.Name = name;
  entry.BlockVarName = varName;
  entry.LayoutHash = layoutHash;
  entry.ByteSize = byteSize;
  entry.BindStage = bindStage;
  entry.BindSlot = bindSlot;
}

void ShaderSetup::AddTexture(const StringAtom& name, qelengine::TextureType::Code type,
                             ShaderStage::Code bindStage, int32_t bindSlot) {
  QEL_ASSERT(this->NumTextures_ < GfxConfig::MaxNumShaderTextures);
  // The program's texture units are kept per stage and bind slot.
  QEL_ASSERT((bindStage == ShaderStage::VS) || (bindStage == ShaderStage::FS));
  // The limit depends on the stage because shader::samplerIndex puts the vertex slots first.
  // Fragment slots 0 to 15 map to 8 to 23, so a vertex slot 8 would collide with fragment slot 0.
  QEL_ASSERT((bindSlot >= 0) &&
             (bindSlot < (bindStage == ShaderStage::VS ? GfxConfig::MaxNumVertexTextures
                                                       : GfxConfig::MaxNumFragmentTextures)));
  TextureEntry& entry = Textures[NumTextures_++];
  entry.Name = name;
  entry.Type = type;
  entry.BindStage = bindStage;
  entry.BindSlot = bindSlot;
}

const String& ShaderSetup::emptyString() {
  // A function-local static lives until the program ends, so the returned reference never points
  // to a temporary.
  static const String empty;
  return empty;
}

const StringAtom& ShaderSetup::emptyAtom() {
  static const StringAtom empty;
  return empty;
}

const ShaderSetup::UniformBlockEntry& ShaderSetup::block(int32_t i) const {
  static const UniformBlockEntry empty;
  // An index out of range gives the shared empty entry instead of failing, so the -1 of a failed
  // FindUniformBlockIndex can be passed straight in. Indices between the added count and the
  // capacity give an entry not yet filled.
  return i >= 0 && i < GfxConfig::MaxNumUniformBlocks ? UniformBlocks[i] : empty;
}

const ShaderSetup::TextureEntry& ShaderSetup::texture(int32_t i) const {
  static const TextureEntry empty;
  // Same rule as for uniform blocks: -1 from a failed lookup is harmless and yields the empty
  // entry.
  return i >= 0 && i < GfxConfig::MaxNumShaderTextures ? Textures[i] : empty;
}

void ShaderSetup::VertexByteCode(int32_t slot, const void*& outPtr, int32_t& outSize) const {
  // An invalid language slot yields a default ByteCode, so both outputs are written in either case
  // and never keep the caller's old values.
  const ByteCode code = langSlot(slot) ? VertexByteCode_[slot] : ByteCode();
  outPtr = code.Ptr;
  outSize = code.Size;
}

void ShaderSetup::FragmentByteCode(int32_t slot, const void*& outPtr, int32_t& outSize) const {
  const ByteCode code = langSlot(slot) ? FragmentByteCode_[slot] : ByteCode();
  outPtr = code.Ptr;
  outSize = code.Size;
}

// Scans only the entries added so far. If two share a stage and slot, the one added first is
// returned.
int32_t ShaderSetup::FindUniformBlockIndex(ShaderStage::Code bindStage, int32_t bindSlot) const {
  for (int32_t i = 0; i < NumUniformBlocks_; ++i)
    if (UniformBlocks[i].BindStage == bindStage && UniformBlocks[i].BindSlot == bindSlot) return i;
  return -1;
}

int32_t ShaderSetup::FindTextureIndex(ShaderStage::Code bindStage, int32_t bindSlot) const {
  for (int32_t i = 0; i < NumTextures_; ++i)
    if (Textures[i].BindStage == bindStage && Textures[i].BindSlot == bindSlot) return i;
  return -1;
}

// The name alone is not enough: a texture used in both stages has one entry per stage, possibly at
// different bind slots, so the stage must match as well.
int32_t ShaderSetup::FindTexture(ShaderStage::Code bindStage, const StringAtom& name) const {
  for (int32_t i = 0; i < NumTextures_; ++i)
    if (Textures[i].BindStage == bindStage && Textures[i].Name == name) return i;
  return -1;
}

// ---- PipelineSetup

PipelineSetup PipelineSetup::FromShader(Id shader) {
  PipelineSetup setup;
  setup.Shader = shader;
  return setup;
}

PipelineSetup PipelineSetup::FromVertexLayout(const VertexLayout& layout, Id shader) {
  PipelineSetup setup;
  // Only the layout of mesh slot 0 is set; a pipeline that reads from further mesh slots needs
  // their layouts filled in afterwards.
  setup.Layouts[0] = layout;
  setup.Shader = shader;
  return setup;
}

// ---- GfxSetup and DisplayInfo

GfxSetup::GfxSetup() : Title("Engine"), HtmlElement("#canvas") {
  // ResourcePool::Setup accepts 1 to 65,535 slots, so a caller who overrides an entry has to stay
  // within that range.
  for (int32_t& size : ResourcePoolSize) size = DefaultPoolSize;
  for (int32_t& throttle : ResourceThrottling) throttle = 0;
}

GfxSetup GfxSetup::Window(int32_t width, int32_t height, const String& title) {
  GfxSetup setup;
  setup.Width = width;
  setup.Height = height;
  setup.Title = title;
  setup.Windowed = true;
  return setup;
}

GfxSetup GfxSetup::Fullscreen(int32_t width, int32_t height, const String& title) {
  GfxSetup setup = Window(width, height, title);
  // Window has just set Windowed to true, so this must come after it.
  setup.Windowed = false;
  return setup;
}

GfxSetup GfxSetup::WindowMSAA4(int32_t width, int32_t height, const String& title) {
  GfxSetup setup = Window(width, height, title);
  setup.SampleCount = 4;
  return setup;
}

GfxSetup GfxSetup::FullscreenMSAA4(int32_t width, int32_t height, const String& title) {
  GfxSetup setup = Fullscreen(width, height, title);
  setup.SampleCount = 4;
  return setup;
}

GfxSetup GfxSetup::Offscreen(QOpenGLContext* shareContext, int64_t nativeHandle) {
  GfxSetup setup;
  setup.Width = 1;
  setup.Height = 1;
  setup.Windowed = true;
  setup.Offscreen_ = true;
  // Replaces the title that the constructor put in, as there is no window to show it. The 1 x 1
  // size keeps the dimensions above zero.
  setup.Title = String();
  setup.ShareContext = shareContext;
  setup.NativeHandle = nativeHandle;
  return setup;
}

DisplayInfo GfxSetup::GetDisplayInfo() const {
  DisplayInfo info;
  // Window and framebuffer get the same requested size: 1280 x 720 is reported for both, with no
  // display scaling applied.
  info.WindowWidth = info.FramebufferWidth = Width;
  info.WindowHeight = info.FramebufferHeight = Height;
  info.ColorFormat = ColorFormat;
  info.DepthFormat = DepthFormat;
  info.SampleCount = SampleCount;
  info.Windowed = Windowed;
  info.SwapInterval = SwapInterval;
  info.WindowTitle = Title;
  return info;
}

// Describes a render-target texture in the terms used for the display, so code can treat both
// alike. Windowed and SwapInterval have no counterpart in a texture and get fixed values; the
// window title is left at its default.
DisplayInfo DisplayInfo::FromTexture(const TextureAttrs& attrs) {
  DisplayInfo info;
  info.WindowWidth = info.FramebufferWidth = attrs.Width;
  info.WindowHeight = info.FramebufferHeight = attrs.Height;
  info.ColorFormat = attrs.ColorFormat;
  info.DepthFormat = attrs.DepthFormat;
  info.SampleCount = attrs.SampleCount;
  info.Windowed = false;
  info.SwapInterval = 1;
  return info;
}

}  // namespace qelengine
