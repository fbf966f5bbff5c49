// What the graphics device can do, probed once per process on an offscreen context of its own
// thread. Thread-safe: concurrent first callers wait for the one probe; later calls only read.
#pragma once

#include <cstdint>

namespace qelrender {

class GPULimits {
 public:
  static constexpr int kMaxTextureSize = 0;
  static constexpr int kGraphicsAvailable = 65533;  // 1 when the offscreen set-up succeeded
  static constexpr int kReserved = 65534;           // always 0

  // The value of a limit code, or -1 for an unknown code.
  static int QueryGPULimit(int code);
  // Whether the engine reported the feature code as supported.
  static bool IsFeatureSupport(int feature);
};

}  // namespace qelrender
