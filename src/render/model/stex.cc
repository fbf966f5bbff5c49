#include "render/model/stex.h"

#include "base/log.h"
#include "engine/gfx/gl/gl.h"

namespace qelrender {

STex::STex(STex&& other) noexcept
    : nativeId_(other.nativeId_), textureType_(other.textureType_), apiKind_(other.apiKind_) {
  other.nativeId_ = 0;
  other.textureType_ = 0;
  other.apiKind_ = kOwnedGlTexture;
}

STex& STex::operator=(STex&& o) {
  CHECK(&o != this);
  // An owned texture still held would otherwise leak; a borrowed one is its owner's to release.
  if (apiKind_ == kOwnedGlTexture) Release();
  nativeId_ = o.nativeId_;
  textureType_ = o.textureType_;
  apiKind_ = o.apiKind_;
  o.nativeId_ = 0;
  o.textureType_ = 0;
  o.apiKind_ = kOwnedGlTexture;
  return *this;
}

STex::~STex() { Release(); }

void STex::Release() {
  switch (apiKind_) {
    case kOwnedGlTexture:
      if (nativeId_ != 0) {
        glDeleteTextures(1, &nativeId_);
        nativeId_ = 0;
      }
      break;
    case kBorrowedTexture:
      CHECK(nativeId_ == 0);
      break;
    default:
      // Only GL textures are made or borrowed here: a handle of any other kind, which a host may
      // hand in, holds nothing this library can release, so it is logged with the render
      // library's long-standing line and left alone.
      LOG(E) << "TODO: support this api"
             << " (api kind " << apiKind_ << ", texture " << nativeId_ << " not released)";
  }
}

}  // namespace qelrender
