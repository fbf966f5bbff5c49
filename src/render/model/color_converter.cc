#include "render/model/color_converter.h"

#include "base/log.h"

namespace qelrender {

qelengine::Gfx* ColorConverter::gfx() const {
  CHECK(this->appContext_);
  return appContext_->gfx();
}

}  // namespace qelrender
