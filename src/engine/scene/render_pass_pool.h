// Offscreen render targets kept for reuse: a colour texture (with its own depth buffer when
// asked) and the pass that draws into it, owned together through a resource label. Items are
// fetched before drawing and returned afterwards; idle ones are handed out again for the same
// size, depth, sampling and wrap. Rendering thread only.
#pragma once

#include <cstddef>
#include <list>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/texture_setup.h"

namespace qelengine {

class AppContext;
class Gfx;

class RenderPassPool {
 public:
  struct PassItem {
    Id pass;
    TextureSetup textureSetup;
    // Colour attachment 0 names the texture to sample.
    PassSetup passSetup;
    // Invalid: the item holds nothing.
    ResourceLabel label;
  };

  RenderPassPool(AppContext* context, size_t capacity);
  ~RenderPassPool();
  RenderPassPool(const RenderPassPool&) = delete;
  RenderPassPool& operator=(const RenderPassPool&) = delete;

  // The filter is not part of the match: a reused texture keeps the filter it was made with.
  PassItem FetchPassItem(int width, int height, bool withDepth, bool multisample,
                         TextureWrapMode::Code wrap, TextureFilterMode::Code filter);
  // Returned items wait, newest last; the capacity is only enforced by fetches. An item already
  // waiting is not taken a second time.
  void ReturnPassItem(const PassItem& item);
  void Clear();
  size_t NumIdle() const { return items.size(); }

  Gfx& gfx() const;

 private:
  AppContext* appContext_;
  size_t capacity;
  std::list<PassItem> items;
};

}  // namespace qelengine
