#pragma once

#include "base/buffer_ref.h"

namespace qelrender {

// The bare samples in the gyro record of a version-2 trailer, which is a protobuf message. Empty if
// it does not decode.
chisel::WritableBufferRef UnwrapGyroSamples(const chisel::BufferRef& wrapped, bool is_raw);

}  // namespace qelrender
