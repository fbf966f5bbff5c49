/*
 * Hands converters the graphics interface of their stored context, or logs the call and returns
 * null.
 */
#include "render/model/color_converter.h"

#include "base/log.h"

namespace qelrender {

qelengine::Gfx* ColorConverter::gfx(const char* call) const {
  if (appContext_ == nullptr) {
    LOG(E) << "colour converter: " << call << " without a context";
    return nullptr;
  }
  return appContext_->gfx();
}

}  // namespace qelrender
