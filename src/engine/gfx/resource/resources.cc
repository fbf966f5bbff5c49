/*
 * Returns slot objects to their empty state. The constructors call Clear too, since many fields
 * have no initializer of their own. Clear makes no GL call and simply forgets the names, so GL
 * objects must be deleted first; Id, State and StateFrame stay untouched for the pool to manage.
 */
#include "engine/gfx/resource/resources.h"

namespace qelengine::_priv {

void texture::Clear() {
  clearBase();
  textureAttrs = TextureAttrs();
  nativeHandles = false;
  glTarget = 0;
  glDepthRenderbuffer = 0;
  glMSAARenderbuffer = 0;
  glMSAATexture = false;
  updateFrameIndex = -1;
  numSlots = 1;
  activeSlot = 0;
  glTextures[0] = glTextures[1] = 0;
}

void renderPass::Clear() {
  clearBase();
  for (texture*& tex : colorTextures) tex = nullptr;
  depthStencilTexture = nullptr;
  glFramebuffer = 0;
  for (uint32_t& fb : glMSAAResolveFramebuffers) fb = 0;
}

void mesh::Clear() {
  clearBase();
  vertexBufferAttrs = VertexBufferInfo();
  indexBufferAttrs = IndexBufferInfo();
  numPrimGroups = 0;
  for (PrimitiveGroup& group : primGroups) group = PrimitiveGroup();
  for (buffer& buf : buffers) buf = buffer();
}

void shader::Clear() {
  clearBase();
  glProgram = 0;
  // Zero is a real uniform location and a real texture unit, so unset entries need -1.
  for (int32_t& location : uniformMappings) location = -1;
  for (int32_t& unit : samplerMappings) unit = -1;
}

void pipeline::Clear() {
  clearBase();
  shd = nullptr;
  for (vertexAttr& attr : glAttrs) attr = vertexAttr();
  glPrimType = 0;
}

}  // namespace qelengine::_priv
