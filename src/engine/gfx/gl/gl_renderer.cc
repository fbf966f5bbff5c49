/*
 * Turns pipelines, meshes, textures and passes into OpenGL calls, and keeps copies of GL state so
 * that the apply methods can skip calls that would change nothing. The order of use is setup, then
 * per pass applyRenderTarget, applyDrawState, textures and uniforms, draw and endPass, with
 * commitFrame closing the frame. applyDrawState decides whether a draw can happen: it leaves
 * curPipeline null on failure, and the calls after it then return early. Each cached value must
 * change together with GL, so code that alters GL elsewhere has to call an invalidate or reset
 * method. Updates of buffers and textures rotate through slots, and later binds read the active
 * one. The glFence methods at the end wrap a GL sync object and share none of this state.
 */
#include "engine/gfx/gl/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/display/qt_display_mgr.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_caps.h"
#include "engine/gfx/gl/gl_types.h"

namespace qelengine::_priv {
namespace {

bool isGLES2() { return glCaps::GetFlavour() == glCaps::GLES2; }

void enableIf(GLenum cap, bool on) {
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

// The name is looked up at each use and must not be kept by callers, because updateTexture turns
// activeSlot and a stored name would then point at an older image.
GLuint activeGLName(const texture& tex) { return tex.glTextures[tex.activeSlot]; }

// Here which is mesh::vb or mesh::ib. The two buffers of a mesh turn their slots independently, so
// each has its own activeSlot.
GLuint activeBuffer(const mesh& msh, int32_t which) {
  const mesh::buffer& buf = msh.buffers[which];
  return buf.glBuffers[buf.activeSlot];
}

// The colour-attachment-0 texture carries a multisample renderbuffer that endPass resolves.
bool resolvesOnEnd(const renderPass* pass) {
  // A null pass, meaning the default framebuffer, gives false here, so endPass can ask without
  // checking curRenderPass first.
  const texture* color = pass ? pass->colorTextures[0] : nullptr;
  return color != nullptr && color->glMSAARenderbuffer != 0 && !color->glMSAATexture;
}

// The bottom edge of a rectangle given from the top, kept within the int range: a caller's
// extreme origin and height would overflow it.
int32_t flippedOrigin(int32_t framebufferHeight, int32_t y, int32_t height) {
  // With a framebuffer 600 high, a rectangle at y 10 from the top and 100 high has its bottom edge
  // 490 above the framebuffer's bottom: 600 - 10 - 100.
  const int64_t flipped = int64_t{framebufferHeight} - y - height;
  return static_cast<int32_t>(std::clamp<int64_t>(flipped, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Needs a current context with its entry points loaded, and must not be called twice without a
// discard between. The state set-ups put GL and the cached copies into the same known state, which
// the comparisons in the apply methods depend on.
void glRenderer::setup(const GfxSetup& setup, const gfxPointers& ptrs) {
  QEL_ASSERT(!this->valid);
  valid = true;
  pointers = ptrs;
  gfxSetup = setup;
  // Attribute settings and the index buffer binding live in the vertex array object, and a core
  // profile refuses attribute calls without one. It is therefore bound before resetMeshState
  // touches the attributes, and one object serves all meshes.
  if (!isGLES2()) {
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
  }
  glEnable(GL_PROGRAM_POINT_SIZE);
  setupDepthStencilState();
  setupBlendState();
  setupRasterizerState();
  resetMeshState();
  blitter.setup(ptrs);
}

// Needs the same context current as setup, since it deletes GL objects. The pointers go last,
// after the blitter and the GL state have been let go.
void glRenderer::discard() {
  QEL_ASSERT(this->valid);
  blitter.discard();
  resetMeshState();
  glUseProgram(0);
  invalidateShaderState();
  invalidateTextureState();
  curRenderPass = nullptr;
  curPipeline = nullptr;
  curPrimaryMesh = nullptr;
  // resetMeshState has already run on this vertex array while it was still bound. Zeroing the name
  // lets a later setup start afresh.
  if (!isGLES2() && vertexArray != 0) {
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
  }
  valid = false;
  pointers = gfxPointers();
}

// For use after other code has changed GL behind the caches. GL is forced back to the known state
// instead of being queried.
void glRenderer::resetStateCache() {
  // The vertex array comes first: resetMeshState changes the attributes and index binding of
  // whichever one is bound, and would otherwise alter the other code's object and leave this one
  // as it was.
  if (!isGLES2()) glBindVertexArray(vertexArray);
  setupDepthStencilState();
  setupBlendState();
  setupRasterizerState();
  resetMeshState();
  glUseProgram(0);
  invalidateShaderState();
  invalidateTextureState();
}

// Sets the cached struct and GL together. The calls have to agree with what a default
// DepthStencilState holds: if a default changes there without the matching call here,
// applyDepthStencilState sees no difference and skips a call that is needed.
void glRenderer::setupDepthStencilState() {
  depthStencilState = DepthStencilState();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_FALSE);
  glDisable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilMask(0xFFFFFFFF);
}

void glRenderer::setupBlendState() {
  blendState = BlendState();
  glDisable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The blend colour is cached apart from blendState because the pipeline setup carries it as a
  // separate value, which applyDrawState compares on its own.
  blendColor = glm::vec4(1.0f);
  glBlendColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void glRenderer::setupRasterizerState() {
  rasterizerState = RasterizerState();
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DITHER);
  glEnable(GL_MULTISAMPLE);
}

bool glRenderer::queryFeature(GfxFeature::Code feature) const {
  return glCaps::HasFeature(feature);
}

int32_t glRenderer::queryCapability(int32_t number) const {
  if (number == 0) return glCaps::MaxTextureSize();
  QEL_ERROR("capabilityNumber :%d has no implementation\n", number);
}

std::string glRenderer::rendererName() const { return glCaps::RendererName(); }

// Advancing frameIndex is what lets updateSlot tell a new frame from a second update in the same
// one. Clearing the current pipeline and mesh makes a draw do nothing until applyDrawState has run
// in the new frame.
void glRenderer::commitFrame() {
  ++frameIndex;
  curRenderPass = nullptr;
  curPipeline = nullptr;
  curPrimaryMesh = nullptr;
  rpValid = false;
}

void glRenderer::bindDefaultFramebuffer(uint32_t target) {
  pointers.displayManager->glBindDefaultFramebuffer(target);
}

// A null pass means the default framebuffer. A pass must have a colour texture in slot 0, since
// its attributes supply the size and formats in rpAttrs. Those are used later to flip viewports
// and scissors given from the top.
void glRenderer::applyRenderTarget(renderPass* pass, const PassClearValues& clearValues) {
  if (pass != nullptr) {
    const texture* color = pass->colorTextures[0];
    rpAttrs = DisplayInfo::FromTexture(color->textureAttrs);
    if (pass->depthStencilTexture)
      rpAttrs.DepthFormat = pass->depthStencilTexture->textureAttrs.DepthFormat;
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    if (!isGLES2()) {
      // The draw buffer list belongs to the framebuffer object, so it is set after the bind.
      // Counting stops at the first empty slot: with textures in slots 0 and 2 only, just
      // attachment 0 would be drawn to, so attachments must be packed from 0.
      GLenum drawBuffers[GfxConfig::MaxNumColorAttachments];
      int32_t count = 0;
      while (count < GfxConfig::MaxNumColorAttachments && pass->colorTextures[count]) {
        drawBuffers[count] = GL_COLOR_ATTACHMENT0 + count;
        ++count;
      }
      glDrawBuffers(count, drawBuffers);
    }
  } else {
    rpAttrs = pointers.displayManager->GetDisplayInfo();
    bindDefaultFramebuffer(GL_FRAMEBUFFER);
  }
  curRenderPass = pass;
  rpValid = true;

  // Each pass starts with a viewport over the whole target, so a smaller one from the pass before
  // does not carry over.
  const rect full{0, 0, rpAttrs.FramebufferWidth, rpAttrs.FramebufferHeight};
  if (!(viewportRect == full)) {
    viewportRect = full;
    glViewport(full.x, full.y, full.width, full.height);
  }
  // A clear is cut to the scissor rectangle while the test is on, so it is turned off first. The
  // cached flag changes too, which makes the next applyRasterizerState turn the test on again if
  // its pipeline wants it.
  if (rasterizerState.ScissorTestEnabled) {
    rasterizerState.ScissorTestEnabled = false;
    glDisable(GL_SCISSOR_TEST);
  }

  // Clearing honours the write masks.
  if (blendState.ColorWriteMask != PixelChannel::RGBA) {
    // The cached mask is opened along with GL's. The next applyBlendState then sees a difference
    // from a pipeline with a narrower mask and narrows it again; the depth and stencil masks below
    // work the same way.
    blendState.ColorWriteMask = PixelChannel::RGBA;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  if (!depthStencilState.DepthWriteEnabled) {
    depthStencilState.DepthWriteEnabled = true;
    glDepthMask(GL_TRUE);
  }
  if (depthStencilState.StencilWriteMask != 0xFF) {
    depthStencilState.StencilWriteMask = 0xFF;
    glStencilMask(0xFF);
  }

  // Each attachment can have a colour of its own here, chosen by bit: flags with bits 0 and 2 set
  // clear attachments 0 and 2 and leave 1 as it was. glClear has a single clear colour and could
  // not do that.
  if (pass != nullptr && !isGLES2()) {
    for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments; ++i)
      if (pass->colorTextures[i] && (clearValues.Flags & (1 << i)))
        glClearBufferfv(GL_COLOR, i, &clearValues.Colors[i][0]);
    if (pass->depthStencilTexture && (clearValues.Flags & PassClearValues::ClearDepthStencilBit))
      glClearBufferfi(GL_DEPTH_STENCIL, 0, clearValues.Depth, clearValues.Stencil);
    return;
  }
  // The default framebuffer and GLES2 take this path, where bit 0 and Colors[0] stand for the
  // whole colour clear. Nothing is sent to GL when no flag is set.
  GLbitfield bits = 0;
  if (clearValues.Flags & 1) {
    const glm::vec4& c = clearValues.Colors[0];
    glClearColor(c.r, c.g, c.b, c.a);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (clearValues.Flags & PassClearValues::ClearDepthStencilBit) {
    glClearDepth(clearValues.Depth);
    glClearStencil(clearValues.Stencil);
    bits |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  }
  if (bits) glClear(bits);
}

void glRenderer::endPass() {
  // The resolve copies the multisampled contents into textures that can be sampled, so it has to
  // happen before curRenderPass is forgotten below.
  if (!isGLES2() && resolvesOnEnd(curRenderPass)) {
    const texture* color = curRenderPass->colorTextures[0];
    const GLint w = color->textureAttrs.Width, h = color->textureAttrs.Height;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, curRenderPass->glFramebuffer);
    for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments && curRenderPass->colorTextures[i];
         ++i) {
      // Each attachment has a resolve framebuffer of its own, with the target texture at its
      // attachment 0. Only the read buffer moves with i. Source and destination rectangles are
      // equal because a multisample resolve cannot scale.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, curRenderPass->glMSAAResolveFramebuffers[i]);
      glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
      const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
      glDrawBuffers(1, &drawBuffer);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  bindDefaultFramebuffer(GL_FRAMEBUFFER);
  curRenderPass = nullptr;
  rpValid = false;
}

// Flipping uses the height of the target from the last applyRenderTarget, so that call must come
// first. The comparison is made after the flip, in GL's bottom-up coordinates, which is also how
// applyRenderTarget stores viewportRect.
void glRenderer::applyViewPort(int32_t x, int32_t y, int32_t width, int32_t height,
                               bool originTopLeft) {
  if (originTopLeft) y = flippedOrigin(rpAttrs.FramebufferHeight, y, height);
  const rect r{x, y, width, height};
  if (r == viewportRect) return;
  viewportRect = r;
  glViewport(x, y, width, height);
}

// Sets only the rectangle. Whether it cuts anything depends on the scissor test, which
// applyRasterizerState switches from the pipeline's state.
void glRenderer::applyScissorRect(int32_t x, int32_t y, int32_t width, int32_t height,
                                  bool originTopLeft) {
  if (originTopLeft) y = flippedOrigin(rpAttrs.FramebufferHeight, y, height);
  const rect r{x, y, width, height};
  if (r == scissorRect) return;
  scissorRect = r;
  glScissor(x, y, width, height);
}

// Compares the wanted state with depthStencilState, which must still hold the old values. The
// caller may therefore store the new state only after both faces are done.
void glRenderer::applyStencilFace(uint32_t face, const StencilState& state,
                                  const StencilState& cached, const DepthStencilState& dss) {
  if (state.CmpFunc != cached.CmpFunc || dss.StencilReadMask != depthStencilState.StencilReadMask ||
      dss.StencilRef != depthStencilState.StencilRef)
    glStencilFuncSeparate(face, glTypes::asGLCompareFunc(CompareFunc::Code(state.CmpFunc)),
                          dss.StencilRef, dss.StencilReadMask);
  if (state.FailOp != cached.FailOp || state.DepthFailOp != cached.DepthFailOp ||
      state.PassOp != cached.PassOp)
    glStencilOpSeparate(face, glTypes::asGLStencilOp(StencilOp::Code(state.FailOp)),
                        glTypes::asGLStencilOp(StencilOp::Code(state.DepthFailOp)),
                        glTypes::asGLStencilOp(StencilOp::Code(state.PassOp)));
  if (dss.StencilWriteMask != depthStencilState.StencilWriteMask)
    glStencilMaskSeparate(face, dss.StencilWriteMask);
}

// Sends GL just the groups of settings that differ, then stores the whole struct. An early return
// between the GL calls and the store would leave the cache describing a state GL no longer has.
void glRenderer::applyDepthStencilState(const DepthStencilState& dss) {
  if (dss == depthStencilState) return;
  if (dss.DepthCmpFunc != depthStencilState.DepthCmpFunc)
    glDepthFunc(glTypes::asGLCompareFunc(CompareFunc::Code(dss.DepthCmpFunc)));
  if (dss.DepthWriteEnabled != depthStencilState.DepthWriteEnabled)
    glDepthMask(dss.DepthWriteEnabled ? GL_TRUE : GL_FALSE);
  if (dss.StencilEnabled != depthStencilState.StencilEnabled)
    enableIf(GL_STENCIL_TEST, dss.StencilEnabled);
  // The struct has one reference and one pair of masks for both faces, while GL keeps them per
  // face. A change in any of them therefore has to go to front and back, even when the operations
  // of a face are unchanged.
  const bool sharedDiffer = dss.StencilRef != depthStencilState.StencilRef ||
                            dss.StencilReadMask != depthStencilState.StencilReadMask ||
                            dss.StencilWriteMask != depthStencilState.StencilWriteMask;
  if (sharedDiffer || dss.StencilFront != depthStencilState.StencilFront)
    applyStencilFace(GL_FRONT, dss.StencilFront, depthStencilState.StencilFront, dss);
  if (sharedDiffer || dss.StencilBack != depthStencilState.StencilBack)
    applyStencilFace(GL_BACK, dss.StencilBack, depthStencilState.StencilBack, dss);
  depthStencilState = dss;
}

void glRenderer::applyBlendState(const BlendState& bs) {
  if (bs == blendState) return;
  if (bs.BlendEnabled != blendState.BlendEnabled) enableIf(GL_BLEND, bs.BlendEnabled);
  // GL takes all four factors in one call, so a change in one resends the others as well. The
  // equations below go as a pair for the same reason.
  if (bs.SrcFactorRGB != blendState.SrcFactorRGB || bs.DstFactorRGB != blendState.DstFactorRGB ||
      bs.SrcFactorAlpha != blendState.SrcFactorAlpha ||
      bs.DstFactorAlpha != blendState.DstFactorAlpha)
    glBlendFuncSeparate(glTypes::asGLBlendFactor(BlendFactor::Code(bs.SrcFactorRGB)),
                        glTypes::asGLBlendFactor(BlendFactor::Code(bs.DstFactorRGB)),
                        glTypes::asGLBlendFactor(BlendFactor::Code(bs.SrcFactorAlpha)),
                        glTypes::asGLBlendFactor(BlendFactor::Code(bs.DstFactorAlpha)));
  if (bs.OpRGB != blendState.OpRGB || bs.OpAlpha != blendState.OpAlpha)
    glBlendEquationSeparate(glTypes::asGLBlendOp(BlendOperation::Code(bs.OpRGB)),
                            glTypes::asGLBlendOp(BlendOperation::Code(bs.OpAlpha)));
  // Write masks are compared here even when blending is off, since they apply to unblended drawing
  // too.
  if (bs.ColorWriteMask != blendState.ColorWriteMask) {
    const uint32_t m = bs.ColorWriteMask;
    glColorMask((m & PixelChannel::Red) != 0, (m & PixelChannel::Green) != 0,
                (m & PixelChannel::Blue) != 0, (m & PixelChannel::Alpha) != 0);
  }
  blendState = bs;
}

void glRenderer::applyRasterizerState(const RasterizerState& rs) {
  if (rs == rasterizerState) return;
  if (rs.CullFaceEnabled != rasterizerState.CullFaceEnabled)
    enableIf(GL_CULL_FACE, rs.CullFaceEnabled);
  if (rs.CullFace != rasterizerState.CullFace)
    glCullFace(glTypes::asGLCullFace(Face::Code(rs.CullFace)));
  if (rs.ScissorTestEnabled != rasterizerState.ScissorTestEnabled)
    enableIf(GL_SCISSOR_TEST, rs.ScissorTestEnabled);
  if (rs.DitherEnabled != rasterizerState.DitherEnabled) enableIf(GL_DITHER, rs.DitherEnabled);
  if (rs.SampleCount != rasterizerState.SampleCount) enableIf(GL_MULTISAMPLE, rs.SampleCount > 1);
  rasterizerState = rs;
}

// Binds what the next draws need, and must run again after a mesh update turns a slot, because
// draw itself does not look up buffers. A rejected call changes no GL state, since the checks come
// before the first apply.
void glRenderer::applyDrawState(pipeline* pip, mesh** meshes, int32_t numMeshes) {
  // The pipeline holds its shader by pointer: a shader destroyed since leaves a cleared slot, or
  // one that another shader took, which its Id no longer resolves to.
  bool complete = pip != nullptr && pip->shd != nullptr && numMeshes > 0 &&
                  pointers.shaderPool->Lookup(pip->Setup.Shader) == pip->shd;
  // The loop conditions carry complete so that checking stops at the first failure. The attribute
  // loop below then never reads a null pipeline, and the binding code never meets a null mesh.
  for (int32_t i = 0; complete && i < numMeshes; ++i) complete = meshes[i] != nullptr;
  // Every attribute the pipeline reads needs a mesh in its slot.
  for (int32_t a = 0; complete && a < VertexAttr::NumVertexAttrs; ++a)
    if (pip->glAttrs[a].enabled && pip->glAttrs[a].meshSlot >= numMeshes) complete = false;
  // With curPipeline null, applyTextures, applyUniformBlock and draw all return at once, so an
  // incomplete setup draws nothing instead of drawing with the state of the previous pipeline.
  if (!complete) {
    curPipeline = nullptr;
    return;
  }
  curPipeline = pip;
  const PipelineSetup& setup = pip->Setup;
  applyDepthStencilState(setup.DepthStencilState);
  applyBlendState(setup.BlendState);
  const glm::vec4& bc = setup.BlendColor;
  if (!(bc == blendColor)) {
    blendColor = bc;
    glBlendColor(bc.r, bc.g, bc.b, bc.a);
  }
  applyRasterizerState(setup.RasterizerState);
  useProgram(pip->shd->glProgram);

  // The first mesh alone supplies the index buffer, the index type and the primitive groups; the
  // others add only vertex attributes.
  curPrimaryMesh = meshes[0];
  bindIndexBuffer(activeBuffer(*meshes[0], mesh::ib));

  for (int32_t a = 0; a < VertexAttr::NumVertexAttrs; ++a) {
    const pipeline::vertexAttr& attr = pip->glAttrs[a];
    pipeline::vertexAttr& cached = vertexAttribs[a];
    const GLuint vb = attr.enabled ? activeBuffer(*meshes[attr.meshSlot], mesh::vb) : 0;
    // The layout alone is not enough to compare: a mesh whose slot has turned keeps the same attr
    // but has another buffer, and the attribute would go on reading the old one.
    if (attr == cached && vb == attribVertexBuffers[a]) continue;
    if (attr.enabled) {
      attribVertexBuffers[a] = vb;
      // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment,
      // so the bind must come before it.
      bindVertexBuffer(vb);
      glVertexAttribPointer(attr.index, attr.size, attr.type, attr.normalized, attr.stride,
                            reinterpret_cast<const void*>(uintptr_t{attr.offset}));
      if (!cached.enabled) glEnableVertexAttribArray(attr.index);
    } else if (cached.enabled) {
      glDisableVertexAttribArray(attr.index);
      attribVertexBuffers[a] = 0;
    }
    if (attr.divisor != cached.divisor) glCaps::VertexAttribDivisor(attr.index, attr.divisor);
    cached = attr;
  }
}

// Works on the shader of the pipeline from applyDrawState, so it has to follow that call. Null
// entries are skipped and leave their unit as it was.
void glRenderer::applyTextures(ShaderStage::Code stage, texture** texs, int32_t numTextures) {
  if (curPipeline == nullptr) return;
  const shader* shd = curPipeline->shd;
  for (int32_t i = 0; i < numTextures; ++i) {
    const texture* tex = texs[i];
    if (tex == nullptr) continue;
    // The mapping turns a stage and slot into a texture unit. A negative entry means there is no
    // unit for this slot, and the texture is passed over.
    const int32_t unit = shd->samplerMappings[shader::samplerIndex(stage, i)];
    if (unit < 0) continue;
    bindTexture(unit, tex->glTarget, activeGLName(*tex));
  }
}

void glRenderer::applyUniformBlock(ShaderStage::Code stage, int32_t slot, const uint8_t* data,
                                   int32_t byteSize) {
  if (curPipeline == nullptr) return;
  // A stage or slot outside the per-stage tables names no block; its index would land on another
  // stage's block or past the table.
  if (stage < 0 || stage >= ShaderStage::NumShaderStages || slot < 0 ||
      slot >= GfxConfig::MaxNumUniformBlocksPerStage)
    return;
  const int32_t location = curPipeline->shd->uniformMappings[shader::uniformIndex(stage, slot)];
  // Without data or one whole vector there is nothing to upload, and GL would read through the
  // null pointer or refuse a negative count.
  if (location == -1 || data == nullptr || byteSize < 16) return;
  // A block is uploaded as an array of four-float vectors, 16 bytes each: 64 bytes become 4
  // vectors. The division rounds down, so bytes after the last whole vector are not sent.
  glUniform4fv(location, byteSize / 16, reinterpret_cast<const GLfloat*>(data));
}

// Looks up the element range in the primary mesh and hands it to the overload below. An index
// outside the mesh's groups draws nothing.
void glRenderer::draw(int32_t primGroupIndex, int32_t numRepeats) {
  if (curPipeline == nullptr || curPrimaryMesh == nullptr) return;
  if (primGroupIndex >= curPrimaryMesh->numPrimGroups || primGroupIndex < 0) return;
  const PrimitiveGroup& group = curPrimaryMesh->primGroups[primGroupIndex];
  draw(group.BaseElement, group.NumElements, numRepeats);
}

void glRenderer::draw(int32_t baseElement, int32_t numElements, int32_t numRepeats) {
  if (curPipeline == nullptr || curPrimaryMesh == nullptr) return;
  const GLenum primType = curPipeline->glPrimType;
  const IndexType::Code indexType = curPrimaryMesh->indexBufferAttrs.Type;
  if (indexType == IndexType::UInt16 || indexType == IndexType::UInt32) {
    const GLenum glType = glTypes::asGLIndexType(indexType);
    // With an index buffer bound, GL takes the start as a byte offset passed in a pointer: base
    // element 6 with 16-bit indices gives 12. The unindexed calls below take the base as a vertex
    // number instead.
    const void* offset = reinterpret_cast<const void*>(uintptr_t(baseElement) *
                                                       uintptr_t(IndexType::ByteSize(indexType)));
    if (numRepeats == 1)
      glDrawElements(primType, numElements, glType, offset);
    else
      glCaps::DrawElementsRepeated(primType, numElements, glType, offset, numRepeats);
  } else {
    if (numRepeats == 1)
      glDrawArrays(primType, baseElement, numElements);
    else
      glCaps::DrawArraysRepeated(primType, baseElement, numElements, numRepeats);
  }
}

// Turns to the next slot so that new data does not overwrite what earlier frames may still be
// drawing from. With 2 slots the active one goes 0, 1, 0; with 1 slot it stays 0.
bool glRenderer::updateSlot(int32_t& updateFrameIndex, uint8_t& activeSlot, uint8_t numSlots,
                            const char* warning) {
  const int32_t frame = static_cast<int32_t>(frameIndex & 0xFFFFFFFF);
  // A second update in one frame is only warned about and still turns the slot. With 2 slots it
  // comes back to the one in use before the first update, which the GPU may still be reading, so
  // GL may have to wait.
  if (updateFrameIndex == frame) Log::Warn("%s", warning);
  if (++activeSlot >= numSlots) activeSlot = 0;
  updateFrameIndex = frame;
  return true;
}

namespace {

// GL refuses an update past its buffer's end, but the slot would have turned already: the next
// draw would show the contents of frames before.
bool updateFits(const void* data, int32_t numBytes, int64_t bufferBytes, const char* what) {
  // GL takes no bytes from nowhere either, and the slot would turn to older contents all the same.
  if (data == nullptr) {
    Log::Warn("%s: no data for %d bytes\n", what, numBytes);
    return false;
  }
  if (numBytes >= 0 && numBytes <= bufferBytes) return true;
  Log::Warn("%s: %d bytes do not fit the buffer of %lld\n", what, numBytes,
            static_cast<long long>(bufferBytes));
  return false;
}

}  // namespace

// The size is checked before updateSlot, so a refused update leaves the mesh drawing its current
// contents. An update shorter than the buffer replaces only its start; the rest of the new slot
// keeps what was last written there.
void glRenderer::updateVertices(mesh* msh, const void* data, int32_t numBytes) {
  const VertexBufferInfo& attrs = msh->vertexBufferAttrs;
  if (!updateFits(data, numBytes, int64_t{attrs.NumVertices} * attrs.Layout.ByteSize(),
                  "updateVertices"))
    return;
  mesh::buffer& buf = msh->buffers[mesh::vb];
  updateSlot(buf.updateFrameIndex, buf.activeSlot, buf.numSlots,
             "Update buffer data more than once per buffer and frame!\n");
  bindVertexBuffer(buf.glBuffers[buf.activeSlot]);
  glBufferSubData(GL_ARRAY_BUFFER, 0, numBytes, data);
}

void glRenderer::updateIndices(mesh* msh, const void* data, int32_t numBytes) {
  const IndexBufferInfo& attrs = msh->indexBufferAttrs;
  // A mesh without indices counts as a buffer of 0 bytes, so an update with any bytes is refused
  // before a slot turns.
  const int64_t bufferBytes =
      attrs.NumIndices > 0 ? int64_t{attrs.NumIndices} * IndexType::ByteSize(attrs.Type) : 0;
  if (!updateFits(data, numBytes, bufferBytes, "updateIndices")) return;
  mesh::buffer& buf = msh->buffers[mesh::ib];
  updateSlot(buf.updateFrameIndex, buf.activeSlot, buf.numSlots,
             "Update buffer data more than once per buffer and frame!\n");
  // The bind goes through the cache, so indexBuffer follows the change and a later applyDrawState
  // with this mesh can skip it.
  bindIndexBuffer(buf.glBuffers[buf.activeSlot]);
  glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, numBytes, data);
}

// Replaces the levels the description lists, starting at level 0. All checks come before
// updateSlot, so a refused update leaves the active image as it was.
void glRenderer::updateTexture(texture* tex, const void* data, const ImageDataInfo& info) {
  // Without data the offsets of the levels past the first would make pointers out of nothing,
  // which GL would read.
  if (data == nullptr) return;
  const TextureAttrs& attrs = tex->textureAttrs;
  const TextureType::Code type = attrs.Type;
  if (type != TextureType::Texture2D && type != TextureType::Texture3D &&
      type != TextureType::TextureCube && type != TextureType::TextureArray)
    return;
  // A depth-only target is a renderbuffer: it has no GL texture and no pixel format to take.
  if (tex->numSlots == 0 || !PixelFormat::IsValid(attrs.ColorFormat)) {
    Log::Warn("updateTexture: the texture has no colour image to update\n");
    return;
  }
  const bool compressed = PixelFormat::IsCompressed(attrs.ColorFormat);
  // The count is capped because levelBytes and the description's tables are indexed by level
  // below; levels past the cap are ignored.
  const int32_t numLevels = std::min(info.NumMipMaps, GfxConfig::MaxNumTextureMipMaps);
  // Nothing would go up, but a stream texture would still turn to its older image.
  if (numLevels <= 0) {
    Log::Warn("updateTexture: the update describes no level\n");
    return;
  }
  const int32_t numFaces = type == TextureType::TextureCube ? GfxConfig::MaxNumFaces : 1;
  // The bytes GL reads for each level: packed rows, or the whole blocks of a compressed format.
  int64_t levelBytes[GfxConfig::MaxNumTextureMipMaps] = {};
  for (int32_t i = 0; i < numLevels; ++i) {
    // Each level halves the one before but never drops under 1: a width of 10 gives 10, 5, 2, 1,
    // and then stays at 1 while a larger height goes on shrinking.
    const int64_t w = std::max(attrs.Width >> i, 1), h = std::max(attrs.Height >> i, 1);
    const int64_t d = glTypes::levelDepth(type, attrs.Depth, i);
    // A level before its data, or one described as fewer bytes than it has, would be read from
    // outside what the caller handed over: the whole update is refused before anything changes.
    // A size left at 0 describes nothing.
    bool fits = glTypes::levelByteSize(attrs.ColorFormat, w, h, d, levelBytes[i]) &&
                levelBytes[i] <= std::numeric_limits<GLsizei>::max();
    for (int32_t face = 0; fits && face < numFaces; ++face) {
      const int32_t size = info.Sizes[face][i];
      fits = info.Offsets[face][i] >= 0 && size >= 0 && (size == 0 || size >= levelBytes[i]);
    }
    if (!fits) {
      Log::Warn("updateTexture: level %d lies outside the bytes its description gives\n", i);
      return;
    }
  }
  updateSlot(tex->updateFrameIndex, tex->activeSlot, tex->numSlots,
             "Update texture data more than once per texture and frame!\n");
  // The upload goes to the texture bound on the active unit: select unit 0 even when the cache
  // finds the texture already bound there, since the last bind may have made another unit active.
  glActiveTexture(GL_TEXTURE0);
  // Must follow updateSlot, so that the upload goes into the newly active slot and not into the
  // image drawn until now.
  bindTexture(0, tex->glTarget, activeGLName(*tex));

  const GLenum format = glTypes::asGLTexImageFormat(attrs.ColorFormat);
  // Compressed formats have no pixel type: their levels go up as their blocks, the one size GL
  // takes.
  const GLenum glType = compressed ? 0 : glTypes::asGLTexImageType(attrs.ColorFormat);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Both helpers find a level by its offset from the start of data. Cube faces have their own row
  // of offsets, while 3D and array textures use row 0 and send all their slices in one call.
  auto upload2D = [&](GLenum target, int32_t level, GLsizei w, GLsizei h, int32_t face) {
    const uint8_t* pixels = bytes + info.Offsets[face][level];
    if (compressed)
      glCompressedTexSubImage2D(target, level, 0, 0, w, h, format,
                                static_cast<GLsizei>(levelBytes[level]), pixels);
    else
      glTexSubImage2D(target, level, 0, 0, w, h, format, glType, pixels);
  };
  auto upload3D = [&](GLenum target, int32_t level, GLsizei w, GLsizei h, GLsizei d) {
    const uint8_t* pixels = bytes + info.Offsets[0][level];
    if (compressed)
      glCompressedTexSubImage3D(target, level, 0, 0, 0, w, h, d, format,
                                static_cast<GLsizei>(levelBytes[level]), pixels);
    else
      glTexSubImage3D(target, level, 0, 0, 0, w, h, d, format, glType, pixels);
  };
  // Rows of RGB8 or R8 pixels need not be 4-byte aligned.
  GLint unpackAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int32_t i = 0; i < numLevels; ++i) {
    const GLsizei w = std::max(attrs.Width >> i, 1), h = std::max(attrs.Height >> i, 1);
    switch (type) {
      case TextureType::Texture2D:
        upload2D(GL_TEXTURE_2D, i, w, h, 0);
        break;
      case TextureType::TextureCube:
        for (int32_t face = 0; face < GfxConfig::MaxNumFaces; ++face)
          upload2D(glTypes::asGLCubeFace(face), i, w, h, face);
        break;
      case TextureType::Texture3D:
        upload3D(GL_TEXTURE_3D, i, w, h, glTypes::levelDepth(type, attrs.Depth, i));
        break;
      // Only TextureArray gets here, as the check at the top turned the other types away. A new
      // type admitted there needs its own case, or it would be uploaded as an array.
      default:
        upload3D(GL_TEXTURE_2D_ARRAY, i, w, h, glTypes::levelDepth(type, attrs.Depth, i));
        break;
    }
  }
  // Put back because the alignment is global GL state that other uploads in this context may rely
  // on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
}

// Writes tightly packed rows to dst, which must have room for width * height pixels in the given
// format. The coordinates go to GL as they are, counted from the bottom, and are not flipped as in
// applyViewPort.
bool glRenderer::readPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                            PixelFormat::Code format, void* dst, renderPass* pass,
                            int32_t attachmentIndex) {
  // GL reads pixels, not blocks: a compressed format, or a code that names none, has no GL type.
  if (!PixelFormat::IsValid(format) || PixelFormat::IsCompressed(format)) {
    Log::Warn("readPixels: pixel format %d cannot be read back\n", static_cast<int>(format));
    return false;
  }
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  // A pass without a first colour texture is treated like no pass: the default framebuffer is read
  // and attachmentIndex is not used.
  if (pass == nullptr || pass->colorTextures[0] == nullptr) {
    bindDefaultFramebuffer(GL_FRAMEBUFFER);
  } else if (resolvesOnEnd(pass)) {
    // Multisampled contents cannot be read directly, so the resolved copy is read. endPass writes
    // that copy, so pixels drawn in a pass can be read this way only after it has ended.
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glMSAAResolveFramebuffers[attachmentIndex]);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, pass->glFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0 + attachmentIndex);
  }
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  // With the default alignment of 4, a row of five 3-byte pixels would be padded from 15 to 16
  // bytes, and GL would write past a tightly packed dst.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, glTypes::asGLTexImageFormat(format),
               glTypes::asGLTexImageType(format), dst);
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
  return true;
}

// Gathers both sides into BlitArgs and leaves the copying to the blitter. A null pass means the
// default framebuffer, and at least one side must be a pass.
void glRenderer::blit(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
                      int32_t dstY0, int32_t dstX1, int32_t dstY1, renderPass* srcPass,
                      renderPass* dstPass, BlitTransMode::Code mode,
                      ColorChannelPolicy::Code policy) {
  QEL_ASSERT(srcPass != nullptr || dstPass != nullptr);
  const DisplayInfo& display = pointers.displayManager->GetDisplayInfo();
  auto describe = [&display](renderPass* pass, OpenGLBlitter::BlitArgs::Attachment& side) {
    if (pass == nullptr) {
      side.fbo = 0;
      side.colorTextureType = GL_TEXTURE_2D;
      side.width = display.FramebufferWidth;
      side.height = display.FramebufferHeight;
      side.sampleCount = display.SampleCount;
      return;
    }
    const texture* color = pass->colorTextures[0];
    if (color == nullptr) {
      Log::Warn("blit error: source framebuffer has no texture\n");
      return;
    }
    side.colorTexture = activeGLName(*color);
    // A texture with a multisample renderbuffer is taken from its resolve framebuffer, which holds
    // single-sampled pixels. That is why sampleCount below is 1 unless the texture itself is
    // multisampled.
    side.fbo =
        color->glMSAARenderbuffer != 0 ? pass->glMSAAResolveFramebuffers[0] : pass->glFramebuffer;
    side.colorTextureType = color->glTarget;
    side.width = color->textureAttrs.Width;
    side.height = color->textureAttrs.Height;
    side.sampleCount = color->glMSAATexture ? color->textureAttrs.SampleCount : 1;
  };
  OpenGLBlitter::BlitArgs args;
  describe(srcPass, args.source);
  describe(dstPass, args.destination);
  args.source.x0 = srcX0;
  args.source.y0 = srcY0;
  args.source.x1 = srcX1;
  args.source.y1 = srcY1;
  args.destination.x0 = dstX0;
  args.destination.y0 = dstY0;
  args.destination.x1 = dstX1;
  args.destination.y1 = dstY1;
  args.filter = GL_LINEAR;
  args.transMode = mode;
  args.colorChannelPolicy = policy;
  blitter.blit(args);
}

void glRenderer::finish() { glFinish(); }
void glRenderer::flush() { glFlush(); }

// Something else bound buffers, or deleted some whose names may come back: the bindings are no
// longer known, so the next apply sets them again. Attribute enables are only ever changed here.
void glRenderer::invalidateMeshState() {
  // UnknownName is used and not 0, because 0 is a real binding that the cache may rightly hold; a
  // later bind of 0 would then be skipped while GL still had another buffer bound.
  vertexBuffer = UnknownName;
  indexBuffer = UnknownName;
  for (uint32_t& buffer : attribVertexBuffers) buffer = UnknownName;
}

// Unlike invalidateMeshState this changes GL too, so the caches hold known values afterwards. It
// acts on the bound vertex array, so the renderer's own must be bound where there is one.
void glRenderer::resetMeshState() {
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  vertexBuffer = indexBuffer = 0;
  for (int32_t a = 0; a < VertexAttr::NumVertexAttrs; ++a) {
    glDisableVertexAttribArray(a);
    glCaps::VertexAttribDivisor(a, 0);
    vertexAttribs[a] = pipeline::vertexAttr();
    attribVertexBuffers[a] = 0;
  }
}

// Forces the next useProgram to call GL, even for the program used last. It is also needed after a
// program is deleted, since GL may give the same name to a new one.
void glRenderer::invalidateShaderState() { program = UnknownName; }

void glRenderer::invalidateTextureState() {
  for (uint32_t& name : textures) name = UnknownName;
}

void glRenderer::bindVertexBuffer(uint32_t buffer) {
  if (buffer == vertexBuffer) return;
  vertexBuffer = buffer;
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
}

void glRenderer::bindIndexBuffer(uint32_t buffer) {
  if (buffer == indexBuffer) return;
  indexBuffer = buffer;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
}

void glRenderer::useProgram(uint32_t prog) {
  if (prog == program) return;
  program = prog;
  glUseProgram(prog);
}

// One name per unit is enough to compare without the target, since GL ties a texture name to its
// target at the first bind. A unit outside the table is ignored. The unit bound last stays active,
// and nothing restores the one before.
void glRenderer::bindTexture(int32_t unit, uint32_t target, uint32_t name) {
  if (unit < 0 || unit >= MaxTextureUnits || textures[unit] == name) return;
  textures[unit] = name;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(target, name);
}

// Marks the point in the command stream that a later wait looks for. An earlier sync object is
// deleted first, so inserting repeatedly does not leak one each time.
void glFence::Insert() {
  Clear();
  // Before any display has loaded the entry points there is no GL to put a fence into.
  if (glFenceSync == nullptr) {
    Log::Warn("glFence: no GL entry points to insert a fence with\n");
    return;
  }
  glSync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Can be called repeatedly, since the pointer is null after the first time. The context the fence
// belongs to, or one sharing with it, must be current for the delete.
void glFence::Clear() {
  if (glSync_ == nullptr) return;
  glDeleteSync(static_cast<GLsync>(glSync_));
  glSync_ = nullptr;
}

namespace {

SyncWaitState::Code waitState(GLenum answer) {
  switch (answer) {
    case GL_CONDITION_SATISFIED:
      return SyncWaitState::ConditionSatisfied;
    case GL_TIMEOUT_EXPIRED:
      return SyncWaitState::TimeoutExpired;
    case GL_ALREADY_SIGNALED:
      return SyncWaitState::AlreadySignaled;
    // GL_WAIT_FAILED ends here together with any answer not listed above.
    default:
      return SyncWaitState::WaitFailed;
  }
}

}  // namespace

// Blocks for at most timeout nanoseconds, then deletes the sync object whatever the answer, even
// after a timeout. Use CpuWaitKeep to poll the same fence again.
SyncWaitState::Code glFence::CpuWait(uint64_t timeout) {
  // A fence waits once: a second wait, or one before Insert, has nothing to wait on.
  if (glSync_ == nullptr) {
    Log::Warn("glFence: wait on a fence that holds no sync object\n");
    return SyncWaitState::WaitFailed;
  }
  // The flush bit sends off pending commands, including the fence itself. Without it the fence
  // could still sit unsent in the command queue, and the wait could only time out.
  const GLenum answer =
      glClientWaitSync(static_cast<GLsync>(glSync_), GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
  Clear();
  return waitState(answer);
}

// Differs from CpuWait in keeping the sync object after a timeout, so a caller can poll with a
// timeout of 0 until the answer changes. Any other answer, failure included, is final and deletes
// it.
SyncWaitState::Code glFence::CpuWaitKeep(uint64_t timeout) {
  if (glSync_ == nullptr) {
    Log::Warn("glFence: wait on a fence that holds no sync object\n");
    return SyncWaitState::WaitFailed;
  }
  const SyncWaitState::Code state = waitState(
      glClientWaitSync(static_cast<GLsync>(glSync_), GL_SYNC_FLUSH_COMMANDS_BIT, timeout));
  if (state != SyncWaitState::TimeoutExpired) Clear();
  return state;
}

}  // namespace qelengine::_priv
