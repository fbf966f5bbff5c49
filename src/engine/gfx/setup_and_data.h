// A resource's setup together with the data block it is created from.
#pragma once

#include "engine/core/containers/buffer.h"

namespace qelengine {

template <class SETUP>
struct SetupAndData {
  SETUP Setup;
  Buffer Data;
};

}  // namespace qelengine
