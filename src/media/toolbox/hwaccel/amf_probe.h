// What AMD's media runtime says it can decode and encode. Callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/toolbox/hwaccel/hardware_provider.h"

namespace tvq {

inline constexpr uint64_t kMinimumAmfVersion = platform::amf::PackVersion(1, 4, 0, 0);

struct AmfCodecCapability {
  int codecId = 0;  // An `AVCodecID`.
  bool isEncoder = false;
  int maxWidth = 0;
  int maxHeight = 0;
  int accelerationType = 0;  // A `platform::amf::AccelerationType`.
  int64_t maxBitrate = 0;    // Of encoders only.
};

struct AmfCodecQuery : AmfCodecCapability {
  const wchar_t* componentId = nullptr;
};

struct AmfPlatformInfo {
  // The version and, when that is known, one line for each capability.
  std::string ToString() const;

  uint64_t version = 0;                          // Packed; 0 when unknown.
  std::vector<AmfCodecCapability> capabilities;  // Only what runs in hardware.
};

// Null, after a log line, when there is no runtime.
std::shared_ptr<platform::amf::Runtime> LoadAmfRuntime(const HardwareProvider& provider);

// Asks about H.264 and HEVC, decoders first. A codec that cannot be asked ends the list early, but
// is no failure. False without `info`.
bool QueryAmfPlatform(AmfPlatformInfo* info,
                      const HardwareProvider& provider = HardwareProvider::System());

// Fills in the limits of the component that `query` names. False without a query or a component.
bool QueryAmfCapForCodec(platform::amf::Context& context, AmfCodecQuery* query);

const char* AmfAccelerationTypeName(int acceleration_type);

}  // namespace tvq
