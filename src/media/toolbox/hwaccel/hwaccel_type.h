// The hardware paths that a decoder or an encoder can take.
#pragma once

#include <string>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace tvq {

enum HWVideoAccelType : int {
  kHwaccelNone = 0,  // Software.
  kHwaccelCUDA = 1,
  kHwaccelD3D11VA = 2,
  kHwaccelDXVA2 = 3,
  kHwaccelQSV = 4,
  kHwaccelAMF = 5,
};

// "CUDA" and so on; "UNKNOWN-" and the number for `kHwaccelNone` and for values without a name.
std::string HwaccelTypeName(HWVideoAccelType type);
// Case-sensitive. Any other text gives `kHwaccelNone`.
HWVideoAccelType HwaccelTypeFromName(const std::string& name);

// AMF has no device type of its own in FFmpeg.
AVHWDeviceType HwaccelTypeToAVHWDeviceType(HWVideoAccelType type);

}  // namespace tvq
