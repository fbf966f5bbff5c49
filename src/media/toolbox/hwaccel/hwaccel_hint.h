#pragma once

#include <mutex>
#include <optional>

#include "media/toolbox/hwaccel/amf_probe.h"
#include "media/toolbox/hwaccel/hwaccel_type.h"

namespace tvq {

// What a host found out by probing the machine its own way. The fields without a codec in their
// names are about H.264.
struct HwaccelHint {
  bool hasOpenGL = true;       // Only logged.
  bool zeroCopyRender = true;  // Only logged.
  bool disableHwaccelDecoder = false;
  bool disableHwaccelDecoderH265 = false;
  bool disableHwaccelEncoder = false;
  bool disableHwaccelEncoderH265 = false;
  HWVideoAccelType decoderHwaccel = kHwaccelNone;
  HWVideoAccelType decoderHwaccelH265 = kHwaccelNone;
  HWVideoAccelType encoderHwaccel = kHwaccelNone;
  HWVideoAccelType encoderHwaccelH265 = kHwaccelNone;
  AmfPlatformInfo amfPlatform = {};
};

// Holds the hint that steers the choice of hardware. Thread-safe.
class GlobalHwaccelHint {
 public:
  static GlobalHwaccelHint& GetInstance();

  // A hint can be replaced, but not withdrawn.
  void UpdataProbeHint(const HwaccelHint& hint);
  std::optional<HwaccelHint> Get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<HwaccelHint> hint_;
};

}  // namespace tvq
