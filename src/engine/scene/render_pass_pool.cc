/*
 * Keeps idle render targets in a list and hands them out by exact match of size, depth, sample
 * count and wrap. A fetch takes the item off the list or, on a miss, builds a new one, so the list
 * holds only what callers have given back. Each item's texture and pass are released together
 * through its label.
 */
#include "engine/scene/render_pass_pool.h"

#include "engine/core/app_context.h"
#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/gfx.h"

namespace qelengine {

RenderPassPool::RenderPassPool(AppContext* context, size_t capacity)
    : appContext_(context), capacity(capacity) {}

// Releases idle items only; an item still out with a caller is not tracked here.
RenderPassPool::~RenderPassPool() { Clear(); }

Gfx& RenderPassPool::gfx() const {
  QEL_ASSERT(this->appContext_);
  return *appContext_->gfx();
}

RenderPassPool::PassItem RenderPassPool::FetchPassItem(int width, int height, bool withDepth,
                                                       bool multisample, TextureWrapMode::Code wrap,
                                                       TextureFilterMode::Code filter) {
  Gfx& graphics = gfx();
  const PixelFormat::Code depth = withDepth ? PixelFormat::DEPTH : PixelFormat::None;
  // Without the feature a multisample request becomes a single-sample one, and so also matches
  // idle single-sample items.
  const int32_t samples =
      multisample && graphics.QueryFeature(GfxFeature::MSAARenderTargets) ? 4 : 1;

  for (auto it = items.begin(); it != items.end(); ++it) {
    const TextureSetup& setup = it->textureSetup;
    if (setup.Width == width && setup.Height == height && setup.DepthFormat == depth &&
        setup.SampleCount == samples && setup.Sampler.WrapU == wrap &&
        setup.Sampler.WrapV == wrap) {
      // Copied before the erase, which ends the life of the list node that `it` and `setup` refer
      // to.
      PassItem item = *it;
      items.erase(it);
      if (!item.label.IsValid()) Log::Warn("fetch passitem invalid\n");
      return item;
    }
  }
  // The empty test matters for a capacity of 0, where front() would be called on an empty list.
  // One item goes per miss: with capacity 4 and 6 idle, 5 remain.
  if (!items.empty() && items.size() >= capacity) {
    if (items.front().label.IsValid()) graphics.DestroyResources(items.front().label);
    items.pop_front();
  }

  PassItem item;
  // What is created up to the matching pop is gathered under one label, so the pair must enclose
  // both the texture and the pass.
  graphics.PushResourceLabel();
  item.textureSetup = TextureSetup::RenderTarget2D(width, height, PixelFormat::RGBA8, depth);
  item.textureSetup.Sampler.WrapU = wrap;
  item.textureSetup.Sampler.WrapV = wrap;
  item.textureSetup.Sampler.MagFilter = filter;
  item.textureSetup.Sampler.MinFilter = filter;
  item.textureSetup.SampleCount = samples;
  const Id texture = graphics.CreateTexture(item.textureSetup);
  // One texture id serves as both colour and depth attachment when depth is asked for.
  item.passSetup = PassSetup::From(texture, withDepth ? texture : Id::InvalidId());
  item.pass = graphics.CreateRenderPass(item.passSetup);
  item.label = graphics.PopResourceLabel();
  return item;
}

void RenderPassPool::ReturnPassItem(const PassItem& item) {
  if (!item.label.IsValid()) {
    Log::Warn("return passitem invalid\n");
    return;
  }
  // Kept twice, the one pass would go to two callers at once, each drawing over the other.
  for (const PassItem& idle : items) {
    if (idle.label == item.label) {
      Log::Warn("return passitem twice\n");
      return;
    }
  }
  items.push_back(item);
}

void RenderPassPool::Clear() {
  for (PassItem& item : items) {
    if (!item.label.IsValid()) continue;
    gfx().DestroyResources(item.label);
    item.label = ResourceLabel();
  }
  items.clear();
}

}  // namespace qelengine
